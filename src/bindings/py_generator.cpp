// The Python class CypherGenerator.
#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "bindings/py_classes.hpp"
#include "error/cypher_error.hpp"
#include "generator/mod.hpp"

namespace corvane::bindings {

namespace {

// `generate` advances the random state, so two calls on one object must not
// overlap. Under the GIL they cannot: generate holds it throughout and the core
// never calls back into the interpreter. The lock keeps the guarantee in builds
// without a GIL; uncontended it costs a few nanoseconds. Only core code runs
// while it is held, so no thread can block on it while holding the GIL, or the
// reverse.
struct PyCypherGenerator {
    PyObject_HEAD
    corvane::CypherGenerator core;
    std::mutex lock;
};

// The core value is built before the Python object is allocated and then moved
// in; a move that could throw would leave an object dealloc cannot tear down.
static_assert(std::is_nothrow_move_constructible_v<corvane::CypherGenerator>);

PyCypherGenerator* generator_of(PyObject* self) { return reinterpret_cast<PyCypherGenerator*>(self); }

// None or absent means unseeded. Anything with __index__ is taken as an int, as
// the interpreter's own integer parameters do; out of range raises OverflowError.
bool seed_arg(PyObject* obj, std::optional<std::uint64_t>& seed) {
    if (obj == nullptr || obj == Py_None) return true;
    if (!PyIndex_Check(obj)) {
        PyErr_Format(PyExc_TypeError, "CypherGenerator() argument 'seed' must be int or None, not %s",
                     type_name_for_message(obj));
        return false;
    }
    PyRef index = PyRef::steal(PyNumber_Index(obj));
    if (!index) return false;
    const unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
    seed = static_cast<std::uint64_t>(value);
    return true;
}

PyObject* generator_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static const Signature<2> signature{"CypherGenerator", {"schema", "seed"}, 1};
        std::array<PyObject*, 2> bound;
        if (!signature.bind_call(args, kwargs, bound)) return nullptr;
        const corvane::Schema* schema = schema_of(bound[0]);
        if (schema == nullptr) {
            PyErr_Format(PyExc_TypeError, "CypherGenerator() argument 'schema' must be Schema, not %s",
                         type_name_for_message(bound[0]));
            return nullptr;
        }
        std::optional<std::uint64_t> seed;
        if (!seed_arg(bound[1], seed)) return nullptr;

        std::string error;
        std::optional<corvane::CypherGenerator> core = corvane::CypherGenerator::create(*schema, seed, error);
        if (!core) {
            // The entropy source failed: nothing the caller passed is at fault.
            PyRef message = new_text(error);
            if (message) PyErr_SetObject(internal_error_class(), message.get());
            return nullptr;
        }

        PyRef self = PyRef::steal(type->tp_alloc(type, 0));
        if (!self) return nullptr;
        PyCypherGenerator* object = generator_of(self.get());
        new (&object->core) corvane::CypherGenerator(std::move(*core));
        new (&object->lock) std::mutex();
        return self.release();
    });
}

void generator_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    PyCypherGenerator* object = generator_of(self);
    object->lock.~mutex();
    object->core.~CypherGenerator();
    type->tp_free(self);
    Py_DECREF(type);  // instances of heap types own a reference to their class
}

PyObject* generator_generate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        static const Signature<1> signature{"generate", {"query_type"}, 1};
        std::array<PyObject*, 1> bound;
        if (!signature.bind(args, nargs, kwnames, bound)) return nullptr;
        const std::optional<std::string_view> query_type = text_arg(bound[0], "generate", "query_type");
        if (!query_type) return nullptr;

        PyCypherGenerator* object = generator_of(self);
        Result<std::string> query = [&] {
            std::lock_guard<std::mutex> hold(object->lock);
            return object->core.generate(*query_type);
        }();
        if (!query.ok()) {
            set_cypher_error(query.error());
            return nullptr;
        }
        return new_text(query.value()).release();
    });
}

PyObject* generator_supported_types(PyObject*, PyObject*) {
    return guarded([&]() -> PyObject* {
        const auto names = corvane::CypherGenerator::supported_types();
        PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(names.size())));
        if (!list) return nullptr;
        for (std::size_t i = 0; i < names.size(); ++i) {
            PyRef name = new_text(names[i]);
            if (!name) return nullptr;
            PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), name.release());
        }
        return list.release();
    });
}

PyObject* generator_repr(PyObject*) { return PyUnicode_FromString("CypherGenerator()"); }

PyMethodDef generator_methods[] = {
    {"generate", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(generator_generate)),
     METH_FASTCALL | METH_KEYWORDS, "generate($self, query_type)\n--\n\n"},
    {"supported_types", generator_supported_types, METH_NOARGS | METH_STATIC,
     "supported_types()\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot generator_slots[] = {
    {Py_tp_doc, const_cast<char*>("CypherGenerator(schema, seed=None)\n--\n\n")},
    {Py_tp_new, reinterpret_cast<void*>(generator_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(generator_dealloc)},
    {Py_tp_methods, generator_methods},
    {Py_tp_repr, reinterpret_cast<void*>(generator_repr)},
    {0, nullptr},
};

PyType_Spec generator_spec = {
    "builtins.CypherGenerator",
    sizeof(PyCypherGenerator),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    generator_slots,
};

}  // namespace

bool register_cypher_generator(PyObject* module) {
    PyRef type = new_class(module, &generator_spec);
    return type && add_to_module(module, "CypherGenerator", type.get());
}

}  // namespace corvane::bindings
