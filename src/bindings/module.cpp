// The module entry: creates _corvane and registers its classes and function.
#include "bindings/py_classes.hpp"

#include <exception>
#include <new>

namespace corvane::bindings {

namespace {

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_corvane",
    nullptr,  // no module docstring
    0,        // no per-module state; 0 rather than -1 so that CPython calls the init
              // function again for another interpreter instead of copying the module
    nullptr,  // no module-level methods: the functions are registered in order below
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// The classes are process-wide statics, so the module may live in one
// interpreter only; it is made once and handed out again on re-import.
PyObject* the_module = nullptr;
PyInterpreterState* the_interpreter = nullptr;

using RegisterStep = bool (*)(PyObject*);

constexpr RegisterStep registration_order[] = {
    register_schema,
    register_corvane,
    register_validation_result,
    register_cypher_generator,
    register_query_info,
    register_parse_query,
    register_diagnostic,
    register_split_statements,
};

PyObject* init_module() {
    PyInterpreterState* interpreter = PyInterpreterState_Get();
    if (the_module != nullptr) {
        if (interpreter == the_interpreter) return Py_NewRef(the_module);
        PyErr_SetString(PyExc_ImportError,
                        "_corvane cannot be imported in a second interpreter: it is already "
                        "loaded by another interpreter of this process");
        return nullptr;
    }
    PyRef module = PyRef::steal(PyModule_Create(&module_def));
    if (!module) return nullptr;
    for (RegisterStep step : registration_order) {
        if (!step(module.get())) return nullptr;
    }
    the_module = Py_NewRef(module.get());
    the_interpreter = interpreter;
    return module.release();
}

}  // namespace

}  // namespace corvane::bindings

PyMODINIT_FUNC PyInit__corvane() {
    try {
        return corvane::bindings::init_module();
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    } catch (...) {
        // A broken invariant before the module exists leaves nothing sane to
        // hand back to the importer.
        Py_FatalError("_corvane: internal failure while creating the module");
    }
}
