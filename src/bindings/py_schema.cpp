// The Python class Schema.
#include "bindings/py_classes.hpp"

namespace corvane::bindings {

namespace {

struct PySchema {
    PyObject_HEAD
};

// Instantiation stays disallowed until the class wraps a core schema: an
// object that cannot hold one must not be constructible.
PyType_Slot schema_slots[] = {
    {Py_tp_doc, const_cast<char*>("Schema(nodes, relationships)\n--\n\n")},
    {0, nullptr},
};

PyType_Spec schema_spec = {
    "builtins.Schema",
    sizeof(PySchema),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    schema_slots,
};

}  // namespace

bool register_schema(PyObject* module) {
    PyRef type = new_class(module, &schema_spec);
    return type && add_to_module(module, "Schema", type.get());
}

}  // namespace corvane::bindings
