// The function parse_query and the Python class QueryInfo it returns.
#include <array>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "bindings/py_classes.hpp"
#include "parser/inspect.hpp"
#include "parser/parser.hpp"

namespace corvane::bindings {

namespace {

// The C++ record lives inside the Python object. Python allocates only raw memory for it, so
// wrap_query_info constructs the record in place and query_info_dealloc destroys it explicitly.
struct PyQueryInfo {
    // Must stay first, so that a PyObject* and a PyQueryInfo* to the same object have the same
    // address.
    PyObject_HEAD
    corvane::QueryInfo info;
};

// Wrapping must not fail half-way: an object whose record was never constructed
// would be destroyed in dealloc all the same.
static_assert(std::is_nothrow_move_constructible_v<corvane::QueryInfo>);

// Owned for the life of the process; the module holds the same class.
PyTypeObject* query_info_type = nullptr;

// An unchecked cast, valid only for a QueryInfo. The reference lives as long as self does.
const corvane::QueryInfo& info_of(PyObject* self) {
    return reinterpret_cast<PyQueryInfo*>(self)->info;
}

// Every QueryInfo object is made here, whether parsed or unpickled. It needs query_info_type, so
// register_query_info must have run. On allocation failure the result is empty and info has not
// been moved from.
PyRef wrap_query_info(corvane::QueryInfo&& info) {
    PyRef self = PyRef::steal(query_info_type->tp_alloc(query_info_type, 0));
    if (!self) return {};
    // Placement new, because tp_alloc only zero-fills the memory and assigning to a record that
    // was never constructed would be undefined.
    new (&reinterpret_cast<PyQueryInfo*>(self.get())->info) corvane::QueryInfo(std::move(info));
    return self;
}

void query_info_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    // tp_free knows nothing of C++ members, so the strings and vectors would leak without this
    // call.
    reinterpret_cast<PyQueryInfo*>(self)->info.~QueryInfo();
    type->tp_free(self);
    Py_DECREF(type);  // instances of heap types own a reference to their class
}

// The second parameter is the closure from the getset table, which is null for these getters.
PyObject* query_info_is_valid(PyObject* self, void*) {
    return PyBool_FromLong(info_of(self).is_valid);
}

// One getter body for all the string lists; the getset table picks the vector through the member
// pointer. Each read builds a new Python list, so a caller who changes it does not change the
// record.
template <std::vector<std::string> corvane::QueryInfo::*Field>
PyObject* query_info_list(PyObject* self, void*) {
    return guarded([&]() -> PyObject* { return new_text_list(info_of(self).*Field).release(); });
}

// Built afresh on each read from errors and places, which must be of equal length. A result
// rebuilt with an error but no diagnostics raises ValueError here, while its other attributes
// still work.
PyObject* query_info_diagnostics(PyObject* self, void*) {
    return guarded([&]() -> PyObject* {
        const corvane::QueryInfo& info = info_of(self);
        return new_diagnostics(info.errors, info.places).release();
    });
}

// Lets callers write if parse_query(text). The slot returns 1 or 0, and -1 would signal an
// exception.
int query_info_bool(PyObject* self) {
    return info_of(self).is_valid ? 1 : 0;
}

// Validity is printed as lowercase true or false, so the text is for reading and is not a Python
// expression. Diagnostics are left out.
PyObject* query_info_repr(PyObject* self) {
    return guarded([&]() -> PyObject* {
        const corvane::QueryInfo& info = info_of(self);
        std::string text = "QueryInfo(is_valid=";
        text += info.is_valid ? "true" : "false";
        text += ", labels=";
        text += debug_list(info.labels_used);
        text += ", rel_types=";
        text += debug_list(info.rel_types_used);
        text += ", properties=";
        text += debug_list(info.properties_used);
        text += ", errors=";
        text += debug_list(info.errors);
        text += ')';
        return new_text(text).release();
    });
}

// Pickling. Like a ValidationResult, a QueryInfo can only come from parsing a
// text it does not keep, so its record travels as its lists and this
// reconstructor, reachable only through __reduce__ and corvane._pickle, rebuilds
// it; it refuses lists that no inspection could have produced.

// Unique and ascending by bytes, as inspection sorts them.
bool strictly_ascending(const std::vector<std::string>& names) {
    // Starts at 1 so that each name has a predecessor; empty and one-element lists pass. Movie,
    // Person passes, Person, Movie fails, and so does Movie, Movie because equal names are not
    // less. Uppercase ASCII sorts before lowercase.
    for (std::size_t i = 1; i < names.size(); ++i) {
        if (!(names[i - 1] < names[i])) return false;
    }
    return true;
}

// Checks the lists first and builds the record only once they agree with each other, so a bad
// pickle ends in an exception and not in an inconsistent QueryInfo.
PyObject* query_info_reconstruct(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        // The first four names are in the order of lists below, which lets one index serve bound,
        // lists and signature.name. diagnostics is optional, so a call with only the four lists is
        // still accepted.
        static const Signature<5> signature{
            "query_info", {"errors", "labels_used", "rel_types_used", "properties_used", "diagnostics"}, 4};
        std::array<PyObject*, 5> bound;
        if (!signature.bind(args, nargs, kwnames, bound)) return nullptr;
        std::array<std::vector<std::string>, 4> lists;
        for (std::size_t i = 0; i < lists.size(); ++i) {
            auto list = text_list_arg(bound[i], "query_info", signature.name(i));
            if (!list) return nullptr;
            lists[i] = std::move(*list);
        }
        // These are references into lists, not copies: the checks below see the same vectors, and
        // the moves at the end empty them.
        auto& [errors, labels, rel_types, properties] = lists;
        if (errors.size() > 1) {
            PyErr_SetString(PyExc_ValueError, "a QueryInfo holds at most one error");
            return nullptr;
        }
        // With a syntax error there are no names to report, so an error beside a label, type or
        // property is refused.
        if (!errors.empty() && !(labels.empty() && rel_types.empty() && properties.empty())) {
            PyErr_SetString(PyExc_ValueError,
                            "a QueryInfo with an error lists no labels, relationship types or properties");
            return nullptr;
        }
        // Starts at 1 to skip errors, which hold at most one entry and have no sort order to
        // check.
        for (std::size_t i = 1; i < lists.size(); ++i) {
            if (!strictly_ascending(lists[i])) {
                PyErr_Format(PyExc_ValueError, "query_info() argument '%s' must be sorted and unique",
                             signature.name(i));
                return nullptr;
            }
        }
        corvane::QueryInfo info;
        // Without diagnostics, places stays empty. For a valid query that is complete; for one
        // with an error, query_info_reduce later notices the differing sizes and passes None
        // again.
        if (bound[4] != nullptr && bound[4] != Py_None) {
            // Must run while errors still holds its text, since each diagnostic is compared with
            // its message; errors is moved away below.
            auto places = places_arg(bound[4], errors, "query_info");
            if (!places) return nullptr;
            info.places = std::move(*places);
        }
        // Validity is derived rather than pickled, so it cannot contradict the errors. It has to
        // be read before the next line moves them out.
        info.is_valid = errors.empty();
        info.errors = std::move(errors);
        info.labels_used = std::move(labels);
        info.rel_types_used = std::move(rel_types);
        info.properties_used = std::move(properties);
        return wrap_query_info(std::move(info)).release();
    });
}

PyMethodDef query_info_reconstructor_def = {
    "query_info",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(query_info_reconstruct)),
    METH_FASTCALL | METH_KEYWORDS,
    "query_info(errors, labels_used, rel_types_used, properties_used, diagnostics=None)\n--\n\n"
    "Rebuild a pickled QueryInfo from its lists.",
};
// Starts null and is passed to reduce_value together with the definition above.
PyObject* query_info_reconstructor = nullptr;

// Turns the record into plain lists plus Diagnostic objects, which pickle through their own
// __reduce__.
PyObject* query_info_reduce(PyObject* self, PyObject*) {
    return guarded([&]() -> PyObject* {
        const corvane::QueryInfo& info = info_of(self);
        PyRef errors = new_text_list(info.errors);
        if (!errors) return nullptr;
        PyRef labels = new_text_list(info.labels_used);
        if (!labels) return nullptr;
        PyRef rel_types = new_text_list(info.rel_types_used);
        if (!rel_types) return nullptr;
        PyRef properties = new_text_list(info.properties_used);
        if (!properties) return nullptr;
        // A result unpickled from a version that kept no places passes on what it has.
        PyRef diagnostics = info.places.size() == info.errors.size() ? new_diagnostics(info.errors, info.places)
                                                                     : PyRef::new_ref(Py_None);
        if (!diagnostics) return nullptr;
        // The order must match the signature in query_info_reconstruct, because the arguments are
        // passed back by position. PyTuple_Pack takes its own references, so the local ones are
        // released as usual.
        PyRef args = PyRef::steal(
            PyTuple_Pack(5, errors.get(), labels.get(), rel_types.get(), properties.get(), diagnostics.get()));
        return reduce_value(query_info_reconstructor_def, query_info_reconstructor, std::move(args))
            .release();
    });
}

PyMethodDef query_info_methods[] = {
    {"__reduce__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(query_info_reduce)),
     METH_NOARGS, "__reduce__($self)\n--\n\nHelper for pickle."},
    {nullptr, nullptr, 0, nullptr},
};

// The null setters make every attribute read-only, so assigning to one raises AttributeError.
PyGetSetDef query_info_getset[] = {
    {"is_valid", query_info_is_valid, nullptr,
     "True if the query is syntactically valid.", nullptr},
    {"errors", query_info_list<&corvane::QueryInfo::errors>, nullptr,
     "Syntax error messages (empty if valid).", nullptr},
    {"labels_used", query_info_list<&corvane::QueryInfo::labels_used>, nullptr,
     "Node labels referenced in the query.", nullptr},
    {"rel_types_used", query_info_list<&corvane::QueryInfo::rel_types_used>, nullptr,
     "Relationship types referenced in the query.", nullptr},
    {"properties_used", query_info_list<&corvane::QueryInfo::properties_used>, nullptr,
     "Property keys accessed in the query (e.g. ``[\"name\", \"age\"]``).", nullptr},
    {"diagnostics", query_info_diagnostics, nullptr,
     "One Diagnostic per error, in the order of ``errors``: its kind, place and suggestion.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// There is no tp_new here, as objects come only from wrap_query_info. nb_bool is what makes a
// QueryInfo usable directly as a condition.
PyType_Slot query_info_slots[] = {
    {Py_tp_doc, const_cast<char*>("Information extracted from a parsed query without a schema.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(query_info_dealloc)},
    {Py_tp_methods, query_info_methods},
    {Py_tp_getset, query_info_getset},
    {Py_tp_repr, reinterpret_cast<void*>(query_info_repr)},
    {Py_nb_bool, reinterpret_cast<void*>(query_info_bool)},
    {0, nullptr},
};

// DISALLOW_INSTANTIATION makes calling the class from Python raise TypeError. Otherwise an object
// could exist whose record was never constructed, and dealloc would still destroy it.
// wrap_query_info is unaffected because it calls tp_alloc directly.
PyType_Spec query_info_spec = {
    "builtins.QueryInfo",
    sizeof(PyQueryInfo),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    query_info_slots,
};

// A query that does not parse is not an exception: the result comes back with is_valid false and
// its error listed. Exceptions are left for bad arguments and internal failures.
PyObject* parse_query(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        static const Signature<2> signature{"parse_query", {"query", "dialect"}, 1};
        std::array<PyObject*, 2> bound;
        if (!signature.bind(args, nargs, kwnames, bound)) return nullptr;
        const auto query = query_text_arg(bound[0], "parse_query", "query");
        if (!query) return nullptr;
        // bound[1] is null when the caller gives no dialect.
        const auto dialect = dialect_arg(bound[1], "parse_query");
        if (!dialect) return nullptr;
        PyRef info = wrap_query_info(corvane::inspect_query(query->text, thread_parser(), *dialect));
        // Runs after inspection has finished with the text, and before the result is known to be
        // non-null: if wrapping failed, release returns null and the exception stays set. The
        // single text is passed as a span of length one.
        corvane::parser::release_freed_memory_after({&query->text, 1});
        return info.release();
    });
}

// Static because the built-in function object keeps a pointer to its definition instead of copying
// it.
PyMethodDef parse_query_def = {
    "parse_query",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(parse_query)),
    METH_FASTCALL | METH_KEYWORDS,
    "parse_query(query, dialect='core')\n--\n\n"
    "Parse a Cypher query and return structural information without requiring a schema.\n"
    "\n"
    "Example::\n"
    "\n"
    "    info = parse_query(\"MATCH (p:Person)-[:ACTED_IN]->(m:Movie) RETURN p.name\")\n"
    "    info.is_valid         # True\n"
    "    info.labels_used      # [\"Movie\", \"Person\"]\n"
    "    info.rel_types_used   # [\"ACTED_IN\"]\n"
    "    info.properties_used  # [\"name\"]",
};

// The command line's syntax check: what parse_query says of each query that does not
// parse, and None for each that does, without collecting names it does not show.
PyObject* check_syntax(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        static const Signature<2> signature{"_check_syntax", {"queries", "dialect"}, 2};
        std::array<PyObject*, 2> bound;
        if (!signature.bind(args, nargs, kwnames, bound)) return nullptr;
        auto queries = text_views_arg(bound[0], "_check_syntax", "queries");
        if (!queries) return nullptr;
        const auto dialect = dialect_arg(bound[1], "_check_syntax");
        if (!dialect) return nullptr;
        PyRef outcomes = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(queries->texts.size())));
        if (!outcomes) return nullptr;
        // One parser serves the whole batch, for the quick parses test as well as for the second
        // look at a failing query.
        parser::Parser& parser = thread_parser();
        for (std::size_t i = 0; i < queries->texts.size(); ++i) {
            const std::string_view text = queries->texts[i];
            // Most queries parse; one that does not is inspected again for its error.
            PyRef outcome = parser.parses(text, *dialect)
                                ? PyRef::new_ref(Py_None)
                                : wrap_query_info(corvane::inspect_query(text, parser, *dialect));
            // A failure stops the batch and discards the outcomes so far, so the caller gets
            // either a full list, with each outcome at its query's index, or an exception.
            if (!outcome) return nullptr;
            PyList_SET_ITEM(outcomes.get(), static_cast<Py_ssize_t>(i), outcome.release());
        }
        // Called once for the whole batch, after the last text has been parsed.
        corvane::parser::release_freed_memory_after(queries->texts);
        return outcomes.release();
    });
}

PyMethodDef check_syntax_def = {
    "_check_syntax",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(check_syntax)),
    METH_FASTCALL | METH_KEYWORDS,
    "_check_syntax(queries, dialect)\n--\n\n"
    "For each query, None when it parses, else the QueryInfo that parse_query gives for it.",
};

}  // namespace

// Each thread gets its own parser, built on the first call and destroyed when the thread ends, so
// calls in different threads share no parser state. Do not hand the reference to another thread or
// keep it past the thread's end.
parser::Parser& thread_parser() {
    thread_local parser::Parser parser;
    return parser;
}

// Has to succeed before parse_query or unpickling can create a result, since both need
// query_info_type. If adding the class to the module fails, the global is left as it was.
bool register_query_info(PyObject* module) {
    PyRef type = new_class(module, &query_info_spec);
    if (!type || !add_to_module(module, "QueryInfo", type.get())) return false;
    // A failed import may be retried; the class of the attempt that succeeds wins.
    auto* fresh = reinterpret_cast<PyTypeObject*>(type.release());
    // The global takes over the reference released above. The old class is dropped only after the
    // new one is in place, and is null the first time.
    Py_XDECREF(std::exchange(query_info_type, fresh));
    return true;
}

// Creates the functions by hand, giving each the module as its self and the module's name as its
// __module__.
bool register_parse_query(PyObject* module) {
    PyRef module_name = PyRef::steal(PyModule_GetNameObject(module));
    if (!module_name) return false;
    PyRef function = PyRef::steal(PyCFunction_NewEx(&parse_query_def, module, module_name.get()));
    if (!function || !add_to_module(module, "parse_query", function.get())) return false;
    // PyModule_AddObjectRef takes its own reference on success, so this one is released normally
    // when the function returns.
    PyRef syntax_check = PyRef::steal(PyCFunction_NewEx(&check_syntax_def, module, module_name.get()));
    // Not in __all__: the name is private, for the command line.
    return syntax_check && PyModule_AddObjectRef(module, "_check_syntax", syntax_check.get()) == 0;
}

}  // namespace corvane::bindings
