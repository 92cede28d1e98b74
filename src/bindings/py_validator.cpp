// The Python classes Corvane and ValidationResult.
#include "bindings/py_classes.hpp"

namespace corvane::bindings {

namespace {

struct PyCorvane {
    PyObject_HEAD
};

struct PyValidationResult {
    PyObject_HEAD
};

// Instantiation stays disallowed until the class wraps a core validator: an
// object that cannot hold one must not be constructible.
PyType_Slot corvane_slots[] = {
    {Py_tp_doc, const_cast<char*>("Corvane(schema)\n--\n\n")},
    {0, nullptr},
};

PyType_Spec corvane_spec = {
    "builtins.Corvane",
    sizeof(PyCorvane),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    corvane_slots,
};

// Results are only ever made by validation, never by calling the class.
PyType_Slot validation_result_slots[] = {
    {0, nullptr},
};

PyType_Spec validation_result_spec = {
    "builtins.ValidationResult",
    sizeof(PyValidationResult),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    validation_result_slots,
};

}  // namespace

bool register_corvane(PyObject* module) {
    PyRef type = new_class(module, &corvane_spec);
    return type && add_to_module(module, "Corvane", type.get());
}

bool register_validation_result(PyObject* module) {
    PyRef type = new_class(module, &validation_result_spec);
    return type && add_to_module(module, "ValidationResult", type.get());
}

}  // namespace corvane::bindings
