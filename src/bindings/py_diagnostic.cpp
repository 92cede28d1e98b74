// The Python class Diagnostic: one finding with its kind, place and suggestion.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "bindings/py_classes.hpp"

#include <structmember.h>  // after Python.h, which py_classes.hpp brings in
#include "error/finding.hpp"

namespace corvane::bindings {

namespace {

// A plain value: str fields hold exact str objects and positions are C integers, so a
// Diagnostic can refer to nothing that refers back to it and needs no cycle collection.
struct PyDiagnostic {
    // Must stay the first member: the casts between PyObject* and PyDiagnostic* rely on the object
    // header sitting at offset zero.
    PyObject_HEAD
    PyObject* kind;
    // An owned reference, like kind and suggestion. places_arg later compares this text with the
    // error it belongs to, so it has to stay identical to that error.
    PyObject* message;
    PyObject* suggestion;  // a str or None
    // Positions built from Python are at least 1, which diagnostic_new enforces before anything is
    // stored.
    Py_ssize_t line;
    Py_ssize_t column;
    Py_ssize_t end_line;
    // Exclusive, so a five-character name that starts at column 10 has end_column 15.
    Py_ssize_t end_column;
};

// Owned for the life of the process; the module holds the same class.
PyTypeObject* diagnostic_type = nullptr;

// An unchecked cast: the caller must already know that self is a Diagnostic, either because Python
// dispatched through this type's slots or because of a type check such as the one in places_arg.
PyDiagnostic& fields_of(PyObject* self) { return *reinterpret_cast<PyDiagnostic*>(self); }

// The single place where a Diagnostic is filled, used by both diagnostic_new and new_diagnostics.
// It takes its references by value, so they are dropped if allocation fails and handed to the
// object if it succeeds. It checks nothing itself: the three references must be non-null, and
// place holds line, column, end_line and end_column in that order.
PyRef wrap_diagnostic(PyRef kind, PyRef message, PyRef suggestion, std::array<Py_ssize_t, 4> place) {
    // tp_alloc zero-fills the object and takes a reference to the heap type, which
    // diagnostic_dealloc gives back.
    PyRef self = PyRef::steal(diagnostic_type->tp_alloc(diagnostic_type, 0));
    if (!self) return {};
    PyDiagnostic& fields = fields_of(self.get());
    // Nothing from here on can fail, so no caller ever sees a Diagnostic with only some of its
    // fields set.
    fields.kind = kind.release();
    fields.message = message.release();
    fields.suggestion = suggestion.release();
    fields.line = place[0];
    fields.column = place[1];
    fields.end_line = place[2];
    fields.end_column = place[3];
    return self;
}

void diagnostic_dealloc(PyObject* self) {
    // Read the class before tp_free, since the object's header is gone afterwards and the
    // reference to the class must be dropped last.
    PyTypeObject* type = Py_TYPE(self);
    PyDiagnostic& fields = fields_of(self);
    Py_XDECREF(fields.kind);
    Py_XDECREF(fields.message);
    Py_XDECREF(fields.suggestion);
    type->tp_free(self);
    Py_DECREF(type);  // instances of heap types own a reference to their class
}

// An exact str with the text of `obj`, which must be a str.
PyRef exact_text(PyObject* obj, const char* param) {
    // Checked here rather than left to PyUnicode_FromObject, so that the error can name the
    // parameter.
    if (!PyUnicode_Check(obj)) {
        PyErr_Format(PyExc_TypeError, "Diagnostic() argument '%s' must be str, not %s", param,
                     type_name_for_message(obj));
        return {};
    }
    // An exact str is shared. An instance of a str subclass is copied to a plain str, because it
    // could carry attributes that lead back to the Diagnostic, and this type takes no part in
    // cycle collection.
    if (PyUnicode_CheckExact(obj)) return PyRef::new_ref(obj);
    return PyRef::steal(PyUnicode_FromObject(obj));
}

// Validates the arguments in order and then hands them to wrap_diagnostic. The class argument is
// ignored because the type does not allow subclassing. Unpickling comes through here too, as
// __reduce__ returns the class with its arguments.
PyObject* diagnostic_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        // This order must match field_tuple, whose result __reduce__ passes back positionally.
        // Only suggestion may be left out, in which case its slot in bound is null.
        static const Signature<7> signature{
            "Diagnostic", {"kind", "message", "line", "column", "end_line", "end_column", "suggestion"}, 6};
        std::array<PyObject*, 7> bound;
        if (!signature.bind_call(args, kwargs, bound)) return nullptr;
        PyRef kind = exact_text(bound[0], "kind");
        if (!kind) return nullptr;
        PyRef message = exact_text(bound[1], "message");
        if (!message) return nullptr;
        std::array<Py_ssize_t, 4> place{};
        // The four positions sit in slots 2 to 5 of bound. For i = 3 the value is bound[5] and the
        // name reported in an error is end_column.
        for (std::size_t i = 0; i < place.size(); ++i) {
            PyObject* value = bound[2 + i];
            if (!PyLong_Check(value) || PyBool_Check(value)) {
                PyErr_Format(PyExc_TypeError, "Diagnostic() argument '%s' must be int, not %s", signature.name(2 + i),
                             type_name_for_message(value));
                return nullptr;
            }
            place[i] = PyLong_AsSsize_t(value);
            // -1 is both a legal result and the error mark, so the pending exception decides. A
            // value too large for Py_ssize_t keeps its OverflowError, while a real -1 goes on to
            // the range check below and raises ValueError.
            if (place[i] == -1 && PyErr_Occurred()) return nullptr;
            if (place[i] < 1) {
                PyErr_Format(PyExc_ValueError, "Diagnostic() argument '%s' must be at least 1", signature.name(2 + i));
                return nullptr;
            }
        }
        // An absent suggestion and an explicit None are stored alike, so the field is never null
        // and repr, comparison and pickling need no special case.
        PyRef suggestion = bound[6] == nullptr || bound[6] == Py_None ? PyRef::new_ref(Py_None)
                                                                      : exact_text(bound[6], "suggestion");
        if (!suggestion) return nullptr;
        return wrap_diagnostic(std::move(kind), std::move(message), std::move(suggestion), place).release();
    });
}

// The fields in constructor order, as __reduce__, comparison and hashing see them.
PyRef field_tuple(PyObject* self) {
    const PyDiagnostic& fields = fields_of(self);
    // The format O takes a new reference to each object and n converts a Py_ssize_t, so the tuple
    // owns its contents independently of self.
    return PyRef::steal(Py_BuildValue("(OOnnnnO)", fields.kind, fields.message, fields.line, fields.column,
                                      fields.end_line, fields.end_column, fields.suggestion));
}

PyObject* diagnostic_richcompare(PyObject* self, PyObject* other, int op) {
    return guarded([&]() -> PyObject* {
        // Ordering operators and foreign types get NotImplemented rather than an error: Python
        // then turns a < b into a TypeError and lets == with another type fall back to False.
        if ((op != Py_EQ && op != Py_NE) || Py_TYPE(other) != Py_TYPE(self)) Py_RETURN_NOTIMPLEMENTED;
        PyRef mine = field_tuple(self);
        if (!mine) return nullptr;
        PyRef theirs = field_tuple(other);
        if (!theirs) return nullptr;
        // Tuple comparison goes field by field, so two Diagnostics are equal only when all seven
        // fields are equal.
        return PyObject_RichCompare(mine.get(), theirs.get(), op);
    });
}

// Hashes the same tuple that comparison uses, so equal Diagnostics hash alike. A result of -1
// means an exception is set; PyObject_Hash does not return it for a real hash.
Py_hash_t diagnostic_hash(PyObject* self) {
    PyRef fields = field_tuple(self);
    if (!fields) return -1;
    return PyObject_Hash(fields.get());
}

// The output has the form of a constructor call. %R applies repr to the objects, so text appears
// quoted and escaped while a missing suggestion appears as None.
PyObject* diagnostic_repr(PyObject* self) {
    const PyDiagnostic& fields = fields_of(self);
    return PyUnicode_FromFormat(
        "Diagnostic(kind=%R, message=%R, line=%zd, column=%zd, end_line=%zd, end_column=%zd, suggestion=%R)",
        fields.kind, fields.message, fields.line, fields.column, fields.end_line, fields.end_column,
        fields.suggestion);
}

PyObject* diagnostic_reduce(PyObject* self, PyObject*) {
    return guarded([&]() -> PyObject* {
        PyRef fields = field_tuple(self);
        if (!fields) return nullptr;
        // The pair tells pickle to call the class with these seven arguments, so a loaded
        // Diagnostic passes the same checks as one built by hand. PyTuple_Pack takes its own
        // references.
        return PyTuple_Pack(2, reinterpret_cast<PyObject*>(Py_TYPE(self)), fields.get());
    });
}

PyMethodDef diagnostic_methods[] = {
    {"__reduce__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(diagnostic_reduce)), METH_NOARGS,
     "__reduce__($self)\n--\n\nHelper for pickle."},
    {nullptr, nullptr, 0, nullptr},
};

// READONLY matters beyond tidiness: the hash is computed from these fields, so changing one would
// lose a Diagnostic already used as a dict key or set member.
PyMemberDef diagnostic_members[] = {
    {"kind", T_OBJECT, offsetof(PyDiagnostic, kind), READONLY,
     "What the finding is: \"syntax\", \"unknown_label\", \"unknown_rel_type\", \"unknown_property\", "
     "\"unbound_variable\", \"endpoint\", or in cypher5 a compile-time fault named after the error Neo4j "
     "raises, such as \"variable_type_conflict\" or \"invalid_argument_type\"."},
    {"message", T_OBJECT, offsetof(PyDiagnostic, message), READONLY, "The finding's text, exactly as in ``errors``."},
    {"line", T_PYSSIZET, offsetof(PyDiagnostic, line), READONLY,
     "The 1-based line where the offending name or token starts."},
    {"column", T_PYSSIZET, offsetof(PyDiagnostic, column), READONLY,
     "The 1-based column, in characters, where it starts."},
    {"end_line", T_PYSSIZET, offsetof(PyDiagnostic, end_line), READONLY, "The line just past its end."},
    {"end_column", T_PYSSIZET, offsetof(PyDiagnostic, end_column), READONLY,
     "The column, in characters, just past its end."},
    {"suggestion", T_OBJECT, offsetof(PyDiagnostic, suggestion), READONLY,
     "The did-you-mean name, or None."},
    {nullptr, 0, 0, 0, nullptr},
};

// Comparison and hash must be set together: a type that defines only rich comparison becomes
// unhashable.
PyType_Slot diagnostic_slots[] = {
    {Py_tp_doc, const_cast<char*>(
                    "Diagnostic(kind, message, line, column, end_line, end_column, suggestion=None)\n--\n\n"
                    "One finding about a query: its kind, its text, where the offending name or token\n"
                    "stands (1-based lines and columns, columns in characters, the end just past it)\n"
                    "and the did-you-mean name. Immutable; compares and hashes by value.")},
    {Py_tp_new, reinterpret_cast<void*>(diagnostic_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(diagnostic_dealloc)},
    {Py_tp_methods, diagnostic_methods},
    {Py_tp_members, diagnostic_members},
    {Py_tp_repr, reinterpret_cast<void*>(diagnostic_repr)},
    {Py_tp_richcompare, reinterpret_cast<void*>(diagnostic_richcompare)},
    {Py_tp_hash, reinterpret_cast<void*>(diagnostic_hash)},
    {0, nullptr},
};

// Named where users import it from, so that pickle finds the class itself.
PyType_Spec diagnostic_spec = {
    "corvane.Diagnostic",
    sizeof(PyDiagnostic),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    diagnostic_slots,
};

}  // namespace

// Joins the message at each index with the place at the same index, giving a new list in that
// order. Returns an empty PyRef with an exception set on failure.
PyRef new_diagnostics(std::span<const std::string> messages, std::span<const FindingPlace> places) {
    if (messages.size() != places.size()) {
        PyErr_SetString(PyExc_ValueError,
                        "this result was pickled by an earlier version of corvane, which kept no positions");
        return {};
    }
    // The slots start out null and are filled in order. On an early return the list is released
    // with its remaining slots still null, which list deallocation accepts.
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(places.size())));
    if (!list) return {};
    for (std::size_t i = 0; i < places.size(); ++i) {
        const FindingPlace& place = places[i];
        PyRef kind = new_text(finding_kind_name(place.kind));
        if (!kind) return {};
        PyRef message = new_text(messages[i]);
        if (!message) return {};
        // An empty suggestion in the record means there is none and becomes None; places_arg maps
        // None back to an empty string.
        PyRef suggestion = place.suggestion.empty() ? PyRef::new_ref(Py_None) : new_text(place.suggestion);
        if (!suggestion) return {};
        PyRef diagnostic = wrap_diagnostic(std::move(kind), std::move(message), std::move(suggestion),
                                           {place.line, place.column, place.end_line, place.end_column});
        if (!diagnostic) return {};
        // SET_ITEM steals the reference, hence release, and does not drop an old item, which is
        // fine only because the slot is still null.
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), diagnostic.release());
    }
    return list;
}

// The reverse of new_diagnostics, used when a pickled result is rebuilt. It returns nullopt with
// an exception set if the list does not fit messages; an empty list is right when there are no
// messages.
std::optional<std::vector<FindingPlace>> places_arg(PyObject* obj, std::span<const std::string> messages,
                                                    const char* function) {
    if (!PyList_Check(obj)) {
        PyErr_Format(PyExc_TypeError, "%s() argument 'diagnostics' must be list, not %s", function,
                     type_name_for_message(obj));
        return std::nullopt;
    }
    // Equal lengths also keep the unchecked PyList_GET_ITEM below within bounds.
    if (static_cast<std::size_t>(PyList_GET_SIZE(obj)) != messages.size()) {
        PyErr_Format(PyExc_ValueError, "%s() needs one diagnostic per error", function);
        return std::nullopt;
    }
    std::vector<FindingPlace> places;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        PyObject* item = PyList_GET_ITEM(obj, static_cast<Py_ssize_t>(i));
        // Has to come before fields_of, which would read the memory of any other object as a
        // PyDiagnostic.
        if (!PyObject_TypeCheck(item, diagnostic_type)) {
            PyErr_Format(PyExc_TypeError, "%s() argument 'diagnostics' must hold Diagnostic objects", function);
            return std::nullopt;
        }
        const PyDiagnostic& fields = fields_of(item);
        const std::optional<std::string_view> kind = text_arg(fields.kind, function, "diagnostics");
        const std::optional<std::string_view> message = text_arg(fields.message, function, "diagnostics");
        if (!kind || !message) return std::nullopt;
        const std::optional<FindingKind> known = finding_kind_named(*kind);
        // The text must repeat its error exactly and the kind must be a known one, so a list in
        // the wrong order or from another result is refused.
        if (!known || *message != messages[i]) {
            PyErr_Format(PyExc_ValueError, "%s() diagnostic %zu does not match its error", function, i);
            return std::nullopt;
        }
        std::string suggestion;
        if (fields.suggestion != Py_None) {
            const std::optional<std::string_view> text = text_arg(fields.suggestion, function, "diagnostics");
            if (!text) return std::nullopt;
            // Copies the characters, since the string_view owns none and the place has to outlive
            // the Diagnostic.
            suggestion = *text;
        }
        const std::array<Py_ssize_t, 4> place{fields.line, fields.column, fields.end_line, fields.end_column};
        // Places keep 32-bit positions, so the narrowing below must lose nothing: 4294967295
        // passes and 4294967296 is refused. The lower bound was already checked when the
        // Diagnostic was constructed.
        if (std::any_of(place.begin(), place.end(), [](Py_ssize_t value) { return value > UINT32_MAX; })) {
            PyErr_Format(PyExc_ValueError, "%s() diagnostic %zu lies beyond any query text", function, i);
            return std::nullopt;
        }
        const auto position = [](Py_ssize_t value) { return static_cast<std::uint32_t>(value); };
        places.push_back({*known, position(fields.line), position(fields.column), position(fields.end_line),
                          position(fields.end_column), std::move(suggestion)});
    }
    return places;
}

// Must succeed before a Diagnostic can be created or checked, because wrap_diagnostic and
// places_arg both use diagnostic_type.
bool register_diagnostic(PyObject* module) {
    PyRef type = new_class(module, &diagnostic_spec);
    if (!type || !add_to_module(module, "Diagnostic", type.get())) return false;
    // A failed import may be retried; the class of the attempt that succeeds wins.
    auto* fresh = reinterpret_cast<PyTypeObject*>(type.release());
    // The exchange installs the new class before the old reference is dropped, so the global never
    // points at a released class. XDECREF covers the first registration, when the old value is
    // null.
    Py_XDECREF(std::exchange(diagnostic_type, fresh));
    return true;
}

}  // namespace corvane::bindings
