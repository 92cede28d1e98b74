// The Python class Schema.
#include <algorithm>
#include <array>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "bindings/py_classes.hpp"
#include "schema/schema.hpp"

namespace corvane::bindings {

namespace {

// Wraps a corvane::Schema as a Python heap type that stores the C++ value inline after the object
// header. The constructor, from_dict and the pickle reconstructor all end in build_schema, which
// fills a local Schema through read_nodes and read_relationships and allocates the Python object
// only once both have succeeded. The accessors read the stored value through core_of and return
// newly built Python objects. to_dict and __reduce__ share new_schema_dict, whose output
// schema_from_whole_dict reads back. register_schema must have run before an instance can be
// built, because schema_type is null until then.
struct PySchema {
    // Must stay the first member: the casts between PyObject* and PySchema* rely on the header
    // sitting at offset zero.
    PyObject_HEAD
    corvane::Schema schema;
};

// Wrapping must not fail half-way: an object whose schema was never constructed
// would be destroyed in dealloc all the same.
static_assert(std::is_nothrow_move_constructible_v<corvane::Schema>);

// Owned for the life of the process; the module holds the same class.
PyTypeObject* schema_type = nullptr;

// An unchecked cast, so the caller must already know that self is a Schema, as a method call
// guarantees and schema_of tests. The reference is good only while self is alive.
const corvane::Schema& core_of(PyObject* self) {
    return reinterpret_cast<PySchema*>(self)->schema;
}

// The order matters. The type is read before the memory goes, since tp_free is reached through it
// and it is released last. The destructor is called by hand because tp_free only returns raw
// memory and knows nothing of the C++ member.
void schema_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    reinterpret_cast<PySchema*>(self)->schema.~Schema();
    type->tp_free(self);
    Py_DECREF(type);  // instances of heap types own a reference to their class
}

// ---------------------------------------------------------------------------
// Reading the node and relationship descriptions.

bool require_dict(PyObject* obj, const char* function, const char* param) {
    // Subclasses of dict pass too. The walks below then use PyDict_Next, which reads the
    // underlying storage and bypasses any overridden items() or __iter__.
    if (PyDict_Check(obj)) return true;
    PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be dict, not %s", function, param,
                 type_name_for_message(obj));
    return false;
}

// A malformed entry is reported with one fixed message, whatever the conversion
// complained about; but an interrupt, an exit, exhausted memory or an internal
// failure says nothing about the entry and must reach the caller as it is.
bool is_malformed_value_error() {
    // Needs an exception to be set. KeyboardInterrupt, SystemExit and the internal error class
    // derive from BaseException, so the first test leaves them out; MemoryError does derive from
    // Exception and needs the second test.
    return PyErr_ExceptionMatches(PyExc_Exception) && !PyErr_ExceptionMatches(PyExc_MemoryError);
}

// Converting a value can run user code (a sequence's __len__ or __getitem__),
// and that code may add to or remove from the dict being walked: the walk's
// position would then no longer mean anything.
bool size_changed(PyObject* dict, Py_ssize_t size) {
    // On a mismatch the internal error replaces whatever exception the conversion had set, so
    // callers ask this before they look at the conversion's result.
    if (PyDict_GET_SIZE(dict) == size) return false;
    PyErr_SetString(internal_error_class(),
                    "a schema dict changed size while it was being read");
    return true;
}

// The text of a label or type key. Copied at once: nothing may keep a view into
// a Python object across user code.
std::optional<std::string> key_text(PyObject* key, const char* function, const char* param) {
    std::optional<std::string_view> text = text_arg(key, function, param);
    if (!text) return std::nullopt;
    return std::string(*text);
}

// Adds the labels to schema in the dict's order. On false an exception is set and schema may
// already hold the earlier labels; build_schema then drops the whole local value.
bool read_nodes(PyObject* nodes, const char* function, corvane::Schema& schema) {
    const Py_ssize_t size = PyDict_GET_SIZE(nodes);
    Py_ssize_t pos = 0;
    PyObject* borrowed_key = nullptr;
    PyObject* borrowed_value = nullptr;
    while (PyDict_Next(nodes, &pos, &borrowed_key, &borrowed_value)) {
        // Held strongly: user code below may drop the dict's own references.
        PyRef key = PyRef::new_ref(borrowed_key);
        PyRef value = PyRef::new_ref(borrowed_value);
        // A key that is not a str keeps the TypeError of text_arg, which names the parameter. Only
        // faults in the value are folded into the fixed message below.
        std::optional<std::string> label = key_text(key.get(), function, "nodes key");
        if (!label) return false;
        std::optional<std::vector<std::string>> properties =
            text_list_arg(value.get(), function, "nodes value");
        // Tested before the result of the conversion and before the next PyDict_Next, so that a
        // resized dict is neither walked further nor reported as a malformed entry.
        if (size_changed(nodes, size)) return false;
        if (!properties) {
            // For {"Person": "name"}, text_list_arg refuses the bare str with a TypeError; that is
            // cleared and the caller sees "Expected list[str] for node properties of label
            // 'Person'". A tuple of str is accepted, since the conversion takes any sequence but a
            // str.
            if (is_malformed_value_error()) {
                PyErr_Clear();
                PyErr_Format(PyExc_TypeError, "Expected list[str] for node properties of label '%U'",
                             key.get());
            }
            return false;
        }
        // The property names are handed over as given, in order and with repeats.
        schema.add_node_label(std::move(*label), std::move(*properties));
    }
    return true;
}

// What one relationship type's value amounts to. The keys are pooled over the pairs, so which pair
// brought which key is not recorded.
struct Relationship {
    std::vector<corvane::Schema::Endpoints> endpoints;
    std::vector<std::string> properties;
};

// (source, target, properties) from a 3-tuple; an exception is set on failure.
bool read_triple(PyObject* value, const char* function, bool in_list, Relationship& relationship) {
    // Only a tuple will do: a list of three elements is refused here. read_relationships replaces
    // this message with its own, which names the relationship type.
    if (!PyTuple_Check(value) || PyTuple_GET_SIZE(value) != 3) {
        PyErr_SetString(PyExc_TypeError, "expected a tuple of three elements");
        return false;
    }
    // The tuple is immutable and held by the caller, so its items stay alive.
    std::optional<std::string> source =
        key_text(PyTuple_GET_ITEM(value, 0), function, "relationships source");
    if (!source) return false;
    std::optional<std::string> target =
        key_text(PyTuple_GET_ITEM(value, 1), function, "relationships target");
    if (!target) return false;
    std::optional<std::vector<std::string>> properties =
        text_list_arg(PyTuple_GET_ITEM(value, 2), function, "relationships properties");
    if (!properties) return false;
    // Appended only after all three parts have been converted, so a malformed tuple adds neither a
    // pair nor keys.
    relationship.endpoints.push_back({std::move(*source), std::move(*target)});
    // One tuple's keys stand as given; a list's are those of all its pairs, each once,
    // in the order first seen.
    if (!in_list) {
        // Repeats survive on this path: ("A", "B", ["x", "x"]) keeps both, while the same tuple
        // inside a list yields a single "x".
        relationship.properties = std::move(*properties);
        return true;
    }
    for (std::string& key : *properties) {
        // Keys ["role", "since"] from the first pair and ["since", "year"] from the second give
        // role, since, year. The search is linear and runs against what has been gathered so far,
        // so it also catches a repeat within one tuple.
        if (std::find(relationship.properties.begin(), relationship.properties.end(), key) ==
            relationship.properties.end()) {
            relationship.properties.push_back(std::move(key));
        }
    }
    return true;
}

// One (source, target, properties) tuple, or a non-empty list of them, one per endpoint
// pair; an exception is set on failure.
std::optional<Relationship> relationship_value(PyObject* value, const char* function) {
    Relationship relationship;
    // The list type alone decides between the two forms. ["Person", "Movie", ["role"]] is
    // therefore taken as a list of tuples and fails at its first item, which is a str.
    if (!PyList_Check(value)) {
        if (!read_triple(value, function, false, relationship)) return std::nullopt;
        return relationship;
    }
    // Without this test an empty list would produce a type with no endpoints. The ValueError is
    // itself replaced by the fixed TypeError in read_relationships.
    if (PyList_GET_SIZE(value) == 0) {
        PyErr_SetString(PyExc_ValueError, "expected at least one endpoint pair");
        return std::nullopt;
    }
    // By index, with each item held: reading an item runs user code, which may change the list.
    for (Py_ssize_t index = 0; index < PyList_GET_SIZE(value); ++index) {
        // The loop reads the size anew on each turn: items appended meanwhile are read as well,
        // and a shortened list ends the loop early instead of being indexed past its end.
        PyRef item = PyRef::new_ref(PyList_GET_ITEM(value, index));
        if (!read_triple(item.get(), function, true, relationship)) return std::nullopt;
    }
    return relationship;
}

// Walks the dict under the same rules as read_nodes: both references held, the size checked right
// after the value is converted, and an exception set whenever it returns false.
bool read_relationships(PyObject* relationships, const char* function, corvane::Schema& schema) {
    const Py_ssize_t size = PyDict_GET_SIZE(relationships);
    Py_ssize_t pos = 0;
    PyObject* borrowed_key = nullptr;
    PyObject* borrowed_value = nullptr;
    while (PyDict_Next(relationships, &pos, &borrowed_key, &borrowed_value)) {
        PyRef key = PyRef::new_ref(borrowed_key);
        PyRef value = PyRef::new_ref(borrowed_value);
        std::optional<std::string> type = key_text(key.get(), function, "relationships key");
        if (!type) return false;
        std::optional<Relationship> relationship = relationship_value(value.get(), function);
        // Comes before the result is examined, because reading the value may have run user code
        // that altered this dict, whether or not the value was well formed.
        if (size_changed(relationships, size)) return false;
        if (!relationship) {
            // For example {"ACTED_IN": []} raises a ValueError inside relationship_value, yet
            // reaches the caller as the TypeError below with 'ACTED_IN' in it. MemoryError and the
            // exceptions outside Exception pass unchanged.
            if (is_malformed_value_error()) {
                // One message for a malformed tuple and a malformed list of them: each
                // item of a list is read as the single tuple is.
                PyErr_Clear();
                PyErr_Format(PyExc_TypeError,
                             "Expected (str, str, list[str]) for relationship '%U', "
                             "e.g. ('Person', 'Movie', ['role'])",
                             key.get());
            }
            return false;
        }
        // At least one pair is present here: a single tuple contributes one, and an empty list was
        // refused.
        schema.add_relationship_type(std::move(*type), std::move(relationship->endpoints),
                                     std::move(relationship->properties));
    }
    return true;
}

// Both arguments are already known to be dicts.
PyRef build_schema(PyObject* nodes, PyObject* relationships, const char* function) {
    // Filled as a plain C++ local, so a failure while reading leaves no Python object to take
    // apart. Nodes are read first, so their error is the one raised when both dicts are malformed.
    corvane::Schema schema;
    if (!read_nodes(nodes, function, schema)) return {};
    if (!read_relationships(relationships, function, schema)) return {};
    // For a heap type tp_alloc also takes a reference to the class, the one schema_dealloc gives
    // back.
    PyRef self = PyRef::steal(schema_type->tp_alloc(schema_type, 0));
    if (!self) return {};
    // Placement new, because tp_alloc returns zeroed memory in which no constructor has run.
    // Nothing that can fail may come between the allocation and this line: dropping self there
    // would run the destructor on a Schema that does not exist.
    new (&reinterpret_cast<PySchema*>(self.get())->schema) corvane::Schema(std::move(schema));
    return self;
}

// ---------------------------------------------------------------------------
// Construction.

PyObject* schema_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    // The class argument is ignored in favour of schema_type. The two cannot differ through
    // subclassing, as the type spec does not set Py_TPFLAGS_BASETYPE.
    return guarded([&]() -> PyObject* {
        static const Signature<2> signature{"Schema", {"nodes", "relationships"}, 2};
        std::array<PyObject*, 2> bound;
        // Both parameters are required, so after a successful bind neither slot is null and the
        // checks below may use them directly.
        if (!signature.bind_call(args, kwargs, bound)) return nullptr;
        // Both arguments are checked before either is read, so a wrong type for relationships is
        // reported without any node having been converted.
        if (!require_dict(bound[0], "Schema", "nodes")) return nullptr;
        if (!require_dict(bound[1], "Schema", "relationships")) return nullptr;
        return build_schema(bound[0], bound[1], "Schema").release();
    });
}

// The value under `name` in `d`, or an empty PyRef with an exception set.
PyRef whole_schema_part(PyObject* d, const char* name) {
    PyRef key = PyRef::steal(PyUnicode_FromString(name));
    if (!key) return {};
    // Held strongly: a key's __eq__ run by the next lookup may remove this value.
    PyRef value = PyRef::new_ref(PyDict_GetItemWithError(d, key.get()));
    // A null without an exception means the key is absent; a null with one means that hashing or
    // comparing failed, and that exception is kept. from_dict({"nodes": {}}) thus ends in a
    // KeyError about 'relationships'.
    if (!value) {
        if (!PyErr_Occurred()) PyErr_Format(PyExc_KeyError, "'%s' key missing from dict", name);
        return {};
    }
    // Establishes what build_schema takes for granted, that both parts are dicts.
    if (!PyDict_Check(value.get())) {
        PyErr_Format(PyExc_TypeError, "'%s' must be a dict", name);
        return {};
    }
    return value;
}

PyObject* schema_from_dict(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // Registered with METH_STATIC, so the first C parameter carries no instance and goes unused.
    // Keys of d other than the two parts are not looked at.
    return guarded([&]() -> PyObject* {
        static const Signature<1> signature{"from_dict", {"d"}, 1};
        std::array<PyObject*, 1> bound;
        if (!signature.bind(args, nargs, kwnames, bound)) return nullptr;
        return schema_from_whole_dict(bound[0], "from_dict").release();
    });
}

// ---------------------------------------------------------------------------
// Accessors.

std::vector<std::string> node_label_names(const corvane::Schema& schema) {
    // Copies the labels in the order the core lists them; node_labels() and the repr both draw on
    // this.
    std::vector<std::string> names;
    names.reserve(schema.node_labels().size());
    for (const auto& node : schema.node_labels()) names.push_back(node.label);
    return names;
}

std::vector<std::string> rel_type_names(const corvane::Schema& schema) {
    std::vector<std::string> names;
    names.reserve(schema.relationship_types().size());
    for (const auto& relationship : schema.relationship_types()) names.push_back(relationship.type);
    return names;
}

PyObject* schema_node_labels(PyObject* self, PyObject*) {
    // Builds a new list on each call, so a caller may change the result without touching the
    // schema.
    return guarded([&]() -> PyObject* {
        return new_text_list(node_label_names(core_of(self))).release();
    });
}

PyObject* schema_rel_types(PyObject* self, PyObject*) {
    return guarded([&]() -> PyObject* {
        return new_text_list(rel_type_names(core_of(self))).release();
    });
}

// An accessor taking one text parameter: binds it and hands its text to `answer`.
template <class Answer>
PyObject* text_accessor(const Signature<1>& signature, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames, Answer&& answer) {
    return guarded([&]() -> PyObject* {
        std::array<PyObject*, 1> bound;
        if (!signature.bind(args, nargs, kwnames, bound)) return nullptr;
        // The view points into the UTF-8 form cached in the str, which the caller keeps alive for
        // the call. `answer` may use it freely but must not store it.
        std::optional<std::string_view> text =
            text_arg(bound[0], signature.function(), signature.name(0));
        if (!text) return nullptr;
        return answer(*text);
    });
}

PyObject* schema_has_node_label(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                PyObject* kwnames) {
    static const Signature<1> signature{"has_node_label", {"label"}, 1};
    // An argument that is not a str raises TypeError in text_accessor; it does not count as an
    // absent label.
    return text_accessor(signature, args, nargs, kwnames, [&](std::string_view label) {
        return PyBool_FromLong(core_of(self).has_node_label(label));
    });
}

PyObject* schema_has_rel_type(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames) {
    static const Signature<1> signature{"has_rel_type", {"rel_type"}, 1};
    return text_accessor(signature, args, nargs, kwnames, [&](std::string_view type) {
        return PyBool_FromLong(core_of(self).has_rel_type(type));
    });
}

PyObject* schema_node_properties(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                 PyObject* kwnames) {
    static const Signature<1> signature{"node_properties", {"label"}, 1};
    // An unknown label has no branch of its own: the answer is whatever list the core gives for
    // it, not None as in rel_endpoints.
    return text_accessor(signature, args, nargs, kwnames, [&](std::string_view label) {
        return new_text_list(core_of(self).node_properties(label)).release();
    });
}

PyObject* schema_rel_properties(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                PyObject* kwnames) {
    static const Signature<1> signature{"rel_properties", {"rel_type"}, 1};
    return text_accessor(signature, args, nargs, kwnames, [&](std::string_view type) {
        return new_text_list(core_of(self).rel_properties(type)).release();
    });
}

PyObject* schema_rel_endpoints(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames) {
    static const Signature<1> signature{"rel_endpoints", {"rel_type"}, 1};
    return text_accessor(signature, args, nargs, kwnames, [&](std::string_view type) -> PyObject* {
        // Yields a single pair, chosen by the core; rel_endpoint_pairs is the one that returns
        // them all. An unknown type is answered with None, not an exception.
        const auto endpoints = core_of(self).rel_src_tgt(type);
        if (!endpoints) Py_RETURN_NONE;
        PyRef source = new_text(endpoints->first);
        if (!source) return nullptr;
        PyRef target = new_text(endpoints->second);
        if (!target) return nullptr;
        return PyTuple_Pack(2, source.get(), target.get());
    });
}

PyObject* schema_rel_endpoint_pairs(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                    PyObject* kwnames) {
    static const Signature<1> signature{"rel_endpoint_pairs", {"rel_type"}, 1};
    return text_accessor(signature, args, nargs, kwnames, [&](std::string_view type) -> PyObject* {
        // Points into the schema owned by self, which stays alive through the call.
        const corvane::Schema::RelationshipType* relationship = core_of(self).find_relationship(type);
        if (relationship == nullptr) Py_RETURN_NONE;
        // The slots start out null. If a later step fails, dropping the half-filled list is fine,
        // since list deallocation skips null slots and no Python code has been given the list.
        PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(relationship->endpoints.size())));
        if (!list) return nullptr;
        for (std::size_t index = 0; index < relationship->endpoints.size(); ++index) {
            const corvane::Schema::Endpoints& pair = relationship->endpoints[index];
            PyRef source = new_text(pair.source);
            if (!source) return nullptr;
            PyRef target = new_text(pair.target);
            if (!target) return nullptr;
            PyObject* tuple = PyTuple_Pack(2, source.get(), target.get());
            if (tuple == nullptr) return nullptr;
            // Takes over the reference to the tuple, which is why it is held as a raw pointer and
            // not released afterwards.
            PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(index), tuple);
        }
        return list.release();
    });
}

PyRef nodes_dict(const corvane::Schema& schema) {
    PyRef dict = PyRef::steal(PyDict_New());
    if (!dict) return {};
    for (const auto& node : schema.node_labels()) {
        PyRef label = new_text(node.label);
        if (!label) return {};
        PyRef properties = new_text_list(node.properties);
        // PyDict_SetItem takes references of its own, unlike PyList_SET_ITEM, so label and
        // properties still release theirs. The || keeps a null list from reaching it.
        if (!properties || PyDict_SetItem(dict.get(), label.get(), properties.get()) < 0) return {};
    }
    return dict;
}

// (source, target, properties): each pair of a type carries all of the type's keys.
PyRef endpoint_triple(const corvane::Schema::Endpoints& endpoints, const std::vector<std::string>& properties) {
    PyRef source = new_text(endpoints.source);
    if (!source) return {};
    PyRef target = new_text(endpoints.target);
    if (!target) return {};
    // A new list for each triple, so that changing the keys of one exported pair does not alter
    // the others.
    PyRef keys = new_text_list(properties);
    if (!keys) return {};
    return PyRef::steal(PyTuple_Pack(3, source.get(), target.get(), keys.get()));
}

PyRef endpoint_triples(const corvane::Schema::RelationshipType& relationship) {
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(relationship.endpoints.size())));
    if (!list) return {};
    for (std::size_t index = 0; index < relationship.endpoints.size(); ++index) {
        PyRef triple = endpoint_triple(relationship.endpoints[index], relationship.properties);
        if (!triple) return {};
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(index), triple.release());
    }
    return list;
}

PyRef relationships_dict(const corvane::Schema& schema) {
    PyRef dict = PyRef::steal(PyDict_New());
    if (!dict) return {};
    for (const auto& relationship : schema.relationship_types()) {
        PyRef type = new_text(relationship.type);
        if (!type) return {};
        // One pair is written as a bare tuple, several as a list of triples. A type given as a
        // one-element list therefore comes back from to_dict as a plain tuple. With pairs that
        // brought ["x"] and ["y"], both triples carry ["x", "y"], and reading them back merges the
        // repeats into the same ["x", "y"].
        PyRef value = relationship.endpoints.size() == 1
                          ? endpoint_triple(relationship.endpoints.front(), relationship.properties)
                          : endpoint_triples(relationship);
        if (!value || PyDict_SetItem(dict.get(), type.get(), value.get()) < 0) return {};
    }
    return dict;
}

PyObject* schema_to_dict(PyObject* self, PyObject*) {
    return guarded([&]() -> PyObject* { return new_schema_dict(core_of(self)).release(); });
}

// ---------------------------------------------------------------------------
// Pickling: a Schema travels as its whole-schema dict.

PyObject* schema_reconstruct(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        static const Signature<1> signature{"schema", {"d"}, 1};
        std::array<PyObject*, 1> bound;
        if (!signature.bind(args, nargs, kwnames, bound)) return nullptr;
        return schema_from_whole_dict(bound[0], "schema").release();
    });
}

// pickle records a function by its module and name, so the name here is part of the stored format:
// renaming it would keep existing pickles from loading.
PyMethodDef schema_reconstructor_def = {
    "schema",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(schema_reconstruct)),
    METH_FASTCALL | METH_KEYWORDS,
    "schema(d)\n--\n\n"
    "Rebuild a pickled Schema from its ``to_dict()`` form.",
};
// Created by pickle_reconstructor on first use and then kept, so that repeated calls of __reduce__
// return the same function object.
PyObject* schema_reconstructor = nullptr;

PyObject* schema_reduce(PyObject* self, PyObject*) {
    return guarded([&]() -> PyObject* {
        PyRef d = new_schema_dict(core_of(self));
        if (!d) return nullptr;
        // The arguments must be a tuple even for one value. A failed pack needs no check here,
        // because reduce_value returns an empty reference when given one.
        PyRef args = PyRef::steal(PyTuple_Pack(1, d.get()));
        return reduce_value(schema_reconstructor_def, schema_reconstructor, std::move(args)).release();
    });
}

PyObject* schema_repr(PyObject* self) {
    // Shows names only, for example Schema(nodes=["Person", "Movie"], relationships=["ACTED_IN"]);
    // properties and endpoints are left out.
    return guarded([&]() -> PyObject* {
        const corvane::Schema& schema = core_of(self);
        std::string text = "Schema(nodes=";
        text += debug_list(node_label_names(schema));
        text += ", relationships=";
        text += debug_list(rel_type_names(schema));
        text += ')';
        return new_text(text).release();
    });
}

// Goes through void (*)() because a direct cast between unlike function types draws a compiler
// warning. The cast hides the real signature, so the flags in the method table must match it.
template <class F>
PyCFunction as_method(F* function) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

// Stands for the C signature (self, args, nargs, kwnames). Pairing it with a two-parameter
// function, or METH_NOARGS with a four-parameter one, would have the interpreter call through the
// wrong type.
constexpr int fast_keywords = METH_FASTCALL | METH_KEYWORDS;

// In each doc string the part before "--" becomes the text signature and the rest the __doc__. The
// null entry at the end stops the interpreter's walk of the table.
PyMethodDef schema_methods[] = {
    {"from_dict", as_method(schema_from_dict), fast_keywords | METH_STATIC,
     "from_dict(d)\n--\n\n"
     "Create a Schema from a plain Python dict (e.g. previously exported with ``to_dict()``).\n"
     "\n"
     "Example::\n"
     "\n"
     "    d = {\n"
     "        \"nodes\": {\"Person\": [\"name\", \"age\"], \"Movie\": [\"title\"]},\n"
     "        \"relationships\": {\"ACTED_IN\": (\"Person\", \"Movie\", [\"role\"])},\n"
     "    }\n"
     "    schema = Schema.from_dict(d)"},
    {"node_labels", as_method(schema_node_labels), METH_NOARGS, "node_labels($self)\n--\n\n"},
    {"rel_types", as_method(schema_rel_types), METH_NOARGS, "rel_types($self)\n--\n\n"},
    {"has_node_label", as_method(schema_has_node_label), fast_keywords,
     "has_node_label($self, label)\n--\n\n"},
    {"has_rel_type", as_method(schema_has_rel_type), fast_keywords,
     "has_rel_type($self, rel_type)\n--\n\n"},
    {"node_properties", as_method(schema_node_properties), fast_keywords,
     "node_properties($self, label)\n--\n\n"
     "Return the list of properties declared for a node label."},
    {"rel_properties", as_method(schema_rel_properties), fast_keywords,
     "rel_properties($self, rel_type)\n--\n\n"
     "Return the list of properties declared for a relationship type."},
    {"rel_endpoints", as_method(schema_rel_endpoints), fast_keywords,
     "rel_endpoints($self, rel_type)\n--\n\n"
     "Return `(src_label, tgt_label)` for a relationship type, or None if unknown."},
    {"rel_endpoint_pairs", as_method(schema_rel_endpoint_pairs), fast_keywords,
     "rel_endpoint_pairs($self, rel_type)\n--\n\n"
     "Return every `(src_label, tgt_label)` pair of a relationship type, or None if unknown."},
    {"to_dict", as_method(schema_to_dict), METH_NOARGS,
     "to_dict($self)\n--\n\n"
     "Export the schema as a plain Python dict compatible with the Schema constructor."},
    {"__reduce__", as_method(schema_reduce), METH_NOARGS, "__reduce__($self)\n--\n\nHelper for pickle."},
    {nullptr, nullptr, 0, nullptr},
};

// The doc string has nothing after its signature line, which new_class turns into a __doc__ of
// None.
PyType_Slot schema_slots[] = {
    {Py_tp_doc, const_cast<char*>("Schema(nodes, relationships)\n--\n\n")},
    {Py_tp_new, reinterpret_cast<void*>(schema_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(schema_dealloc)},
    {Py_tp_methods, schema_methods},
    {Py_tp_repr, reinterpret_cast<void*>(schema_repr)},
    {0, nullptr},
};

// The prefix makes __module__ "builtins", and type_name_for_message strips it again for error
// texts. The flags allow neither subclassing nor setting attributes on the class from Python.
PyType_Spec schema_spec = {
    "builtins.Schema",
    sizeof(PySchema),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    schema_slots,
};

}  // namespace

// The two key names must stay those that schema_from_whole_dict looks up, or exported dicts and
// pickles could no longer be read back.
PyRef new_schema_dict(const Schema& schema) {
    PyRef nodes = nodes_dict(schema);
    if (!nodes) return {};
    PyRef relationships = relationships_dict(schema);
    if (!relationships) return {};
    PyRef whole = PyRef::steal(PyDict_New());
    if (!whole || PyDict_SetItemString(whole.get(), "nodes", nodes.get()) < 0 ||
        PyDict_SetItemString(whole.get(), "relationships", relationships.get()) < 0) {
        return {};
    }
    return whole;
}

// `function` only names the caller in argument errors; a missing or mistyped part gives the same
// message whichever entry point was used. nodes is looked up first, so it is the part reported
// when both are absent.
PyRef schema_from_whole_dict(PyObject* d, const char* function) {
    if (!require_dict(d, function, "d")) return {};
    PyRef nodes = whole_schema_part(d, "nodes");
    if (!nodes) return {};
    PyRef relationships = whole_schema_part(d, "relationships");
    if (!relationships) return {};
    return build_schema(nodes.get(), relationships.get(), function);
}

// Returns null without setting an exception, both for other objects and before registration, so
// the caller decides what to raise. The pointer is borrowed from obj.
const Schema* schema_of(PyObject* obj) {
    if (schema_type == nullptr || !PyObject_TypeCheck(obj, schema_type)) return nullptr;
    return &core_of(obj);
}

bool register_schema(PyObject* module) {
    PyRef type = new_class(module, &schema_spec);
    // On failure the new class is released here and schema_type keeps its earlier value.
    if (!type || !add_to_module(module, "Schema", type.get())) return false;
    // A failed import may be retried; the class of the attempt that succeeds wins.
    auto* fresh = reinterpret_cast<PyTypeObject*>(type.release());
    // The new pointer is stored before the old reference is dropped, so schema_type does not point
    // at a released class in between. On the first registration the old value is null, which
    // Py_XDECREF accepts.
    Py_XDECREF(std::exchange(schema_type, fresh));
    return true;
}

}  // namespace corvane::bindings
