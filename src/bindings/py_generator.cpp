// The Python class CypherGenerator.
#include "bindings/py_classes.hpp"

namespace corvane::bindings {

namespace {

struct PyCypherGenerator {
    PyObject_HEAD
};

// Instantiation stays disallowed until the class wraps a core generator: an
// object that cannot hold one must not be constructible.
PyType_Slot generator_slots[] = {
    {Py_tp_doc, const_cast<char*>("CypherGenerator(schema, seed=None)\n--\n\n")},
    {0, nullptr},
};

PyType_Spec generator_spec = {
    "builtins.CypherGenerator",
    sizeof(PyCypherGenerator),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    generator_slots,
};

}  // namespace

bool register_cypher_generator(PyObject* module) {
    PyRef type = new_class(module, &generator_spec);
    return type && add_to_module(module, "CypherGenerator", type.get());
}

}  // namespace corvane::bindings
