// The function parse_query and the Python class QueryInfo it returns.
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

struct PyQueryInfo {
    PyObject_HEAD
    corvane::QueryInfo info;
};

// Wrapping must not fail half-way: an object whose record was never constructed
// would be destroyed in dealloc all the same.
static_assert(std::is_nothrow_move_constructible_v<corvane::QueryInfo>);

// Owned for the life of the process; the module holds the same class.
PyTypeObject* query_info_type = nullptr;

const corvane::QueryInfo& info_of(PyObject* self) {
    return reinterpret_cast<PyQueryInfo*>(self)->info;
}

PyRef wrap_query_info(corvane::QueryInfo&& info) {
    PyRef self = PyRef::steal(query_info_type->tp_alloc(query_info_type, 0));
    if (!self) return {};
    new (&reinterpret_cast<PyQueryInfo*>(self.get())->info) corvane::QueryInfo(std::move(info));
    return self;
}

void query_info_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    reinterpret_cast<PyQueryInfo*>(self)->info.~QueryInfo();
    type->tp_free(self);
    Py_DECREF(type);  // instances of heap types own a reference to their class
}

PyObject* query_info_is_valid(PyObject* self, void*) {
    return PyBool_FromLong(info_of(self).is_valid);
}

template <std::vector<std::string> corvane::QueryInfo::*Field>
PyObject* query_info_list(PyObject* self, void*) {
    return guarded([&]() -> PyObject* { return new_text_list(info_of(self).*Field).release(); });
}

int query_info_bool(PyObject* self) {
    return info_of(self).is_valid ? 1 : 0;
}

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
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot query_info_slots[] = {
    {Py_tp_doc, const_cast<char*>("Information extracted from a parsed query without a schema.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(query_info_dealloc)},
    {Py_tp_getset, query_info_getset},
    {Py_tp_repr, reinterpret_cast<void*>(query_info_repr)},
    {Py_nb_bool, reinterpret_cast<void*>(query_info_bool)},
    {0, nullptr},
};

PyType_Spec query_info_spec = {
    "builtins.QueryInfo",
    sizeof(PyQueryInfo),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    query_info_slots,
};

PyObject* parse_query(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        static const Signature<1> signature{"parse_query", {"query"}, 1};
        std::array<PyObject*, 1> bound;
        if (!signature.bind(args, nargs, kwnames, bound)) return nullptr;
        std::optional<std::string_view> query = text_arg(bound[0], "parse_query", "query");
        if (!query) return nullptr;
        return wrap_query_info(corvane::inspect_query(*query, thread_parser())).release();
    });
}

PyMethodDef parse_query_def = {
    "parse_query",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(parse_query)),
    METH_FASTCALL | METH_KEYWORDS,
    "parse_query(query)\n--\n\n"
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

}  // namespace

parser::Parser& thread_parser() {
    thread_local parser::Parser parser;
    return parser;
}

bool register_query_info(PyObject* module) {
    PyRef type = new_class(module, &query_info_spec);
    if (!type || !add_to_module(module, "QueryInfo", type.get())) return false;
    // A failed import may be retried; the class of the attempt that succeeds wins.
    auto* fresh = reinterpret_cast<PyTypeObject*>(type.release());
    Py_XDECREF(std::exchange(query_info_type, fresh));
    return true;
}

bool register_parse_query(PyObject* module) {
    PyRef module_name = PyRef::steal(PyModule_GetNameObject(module));
    if (!module_name) return false;
    PyRef function = PyRef::steal(PyCFunction_NewEx(&parse_query_def, module, module_name.get()));
    return function && add_to_module(module, "parse_query", function.get());
}

}  // namespace corvane::bindings
