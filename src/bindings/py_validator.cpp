// The Python classes Corvane and ValidationResult.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bindings/py_classes.hpp"
#include "bindings/result_blocks.hpp"
#include "parser/parser.hpp"
#include "validator/corvane.hpp"
#include "validator/packed_record.hpp"
#include "validator/worker_pool.hpp"

namespace corvane::bindings {

namespace {

struct PyCorvane {
    PyObject_HEAD
    corvane::Corvane validator;
};

// A result keeps its packed record in the object itself, and lives in memory of the
// project's own (bindings/result_blocks.hpp) rather than Python's: a batch's threads
// allocate and fill their results while the calling thread waits, which then only makes
// them objects. Dropping a result is one atomic decrement, and a batch's results share
// blocks that go back to the C allocator with their last result.
// (Python's raw allocator would do, but under tracemalloc it takes the GIL for each
// allocation, which would have the batch's threads wait on one another.)
struct PyValidationResult {
    PyObject_VAR_HEAD
    ResultBlock* block;
    char packed[1];  // ob_size bytes
};

// How often a running batch lets the calling thread run signal handlers, which bounds how
// long Ctrl-C takes to stop it.
constexpr std::chrono::milliseconds signal_check_interval{20};

// Owned for the life of the process; the module holds the same classes.
PyTypeObject* corvane_type = nullptr;
PyTypeObject* validation_result_type = nullptr;

const corvane::Corvane& validator_of(PyObject* self) { return reinterpret_cast<PyCorvane*>(self)->validator; }
corvane::PackedRecordView record_of(PyObject* self) {
    return corvane::PackedRecordView({reinterpret_cast<PyValidationResult*>(self)->packed,
                                      static_cast<std::size_t>(Py_SIZE(self))});
}

std::size_t result_bytes(std::size_t packed_size) { return offsetof(PyValidationResult, packed) + packed_size; }

// Gives back a result's memory, an object's (the class's tp_free) or not yet one.
void free_result(void* memory) {
    auto* result = static_cast<PyValidationResult*>(memory);
    release_result_memory(result, result_bytes(static_cast<std::size_t>(Py_SIZE(result))), result->block);
}
struct FreeResult {
    void operator()(PyValidationResult* result) const { free_result(result); }
};
using UnadoptedResult = std::unique_ptr<PyValidationResult, FreeResult>;

// The memory of a result, with `record` packed into it, from `result_memory` (one of
// result_blocks.hpp); on any thread, GIL held or not.
UnadoptedResult packed_result(const corvane::ValidationRecord& record, ResultMemory (*result_memory)(std::size_t)) {
    const std::size_t size = corvane::packed_size(record);
    const ResultMemory memory = result_memory(result_bytes(size));
    auto* result = static_cast<PyValidationResult*>(memory.bytes);
    result->block = memory.block;
    Py_SET_SIZE(result, static_cast<Py_ssize_t>(size));
    corvane::pack(record, result->packed);
    return UnadoptedResult(result);
}

// The result as an object; with the GIL.
PyRef adopt_result(UnadoptedResult result) {
    auto* memory = reinterpret_cast<PyVarObject*>(result.release());
    return PyRef::steal(reinterpret_cast<PyObject*>(PyObject_InitVar(memory, validation_result_type, Py_SIZE(memory))));
}

// A result made alone shares its block with no other, as it may well be kept alone.
PyRef wrap_record(const corvane::ValidationRecord& record) {
    return adopt_result(packed_result(record, own_result_memory));
}

// ---- Corvane ----

PyRef wrap_validator(PyTypeObject* type, const corvane::Schema& schema, parser::Dialect dialect) {
    corvane::Corvane validator(schema, dialect);  // a copy: the Schema object may go
    PyRef self = PyRef::steal(type->tp_alloc(type, 0));
    if (!self) return {};
    new (&reinterpret_cast<PyCorvane*>(self.get())->validator) corvane::Corvane(std::move(validator));
    return self;
}

PyObject* corvane_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static const Signature<2> signature{"Corvane", {"schema", "dialect"}, 1};
        std::array<PyObject*, 2> bound;
        if (!signature.bind_call(args, kwargs, bound)) return nullptr;
        const corvane::Schema* schema = schema_of(bound[0]);
        if (schema == nullptr) {
            PyErr_Format(PyExc_TypeError, "Corvane() argument 'schema' must be Schema, not %s",
                         type_name_for_message(bound[0]));
            return nullptr;
        }
        const auto dialect = dialect_arg(bound[1], "Corvane");
        if (!dialect) return nullptr;
        return wrap_validator(type, *schema, *dialect).release();
    });
}

void corvane_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    reinterpret_cast<PyCorvane*>(self)->validator.~Corvane();
    type->tp_free(self);
    Py_DECREF(type);
}

PyObject* corvane_validate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        static const Signature<1> signature{"validate", {"query"}, 1};
        std::array<PyObject*, 1> bound;
        if (!signature.bind(args, nargs, kwnames, bound)) return nullptr;
        const auto query = query_text_arg(bound[0], "validate", "query");
        if (!query) return nullptr;
        PyRef result = wrap_record(validator_of(self).validate(query->text, thread_parser()));
        corvane::parser::release_freed_memory_after({&query->text, 1});
        return result.release();
    });
}

PyObject* corvane_validate_batch(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        static const Signature<1> signature{"validate_batch", {"queries"}, 1};
        std::array<PyObject*, 1> bound;
        if (!signature.bind(args, nargs, kwnames, bound)) return nullptr;
        // Every text is read before any is validated: a bad element validates nothing.
        const auto queries = text_views_arg(bound[0], "validate_batch", "queries");
        if (!queries) return nullptr;

        const corvane::Corvane& validator = validator_of(self);
        // Made whole on the workers: the calling thread only makes them objects.
        const auto validate = [&validator](std::string_view query) {
            return packed_result(validator.validate(query, thread_parser()), carve_result_memory);
        };
        PyThreadState* thread_state = PyEval_SaveThread();
        // While the batch runs, this thread takes the GIL back now and then to run the
        // handlers of signals that have arrived. One that raises (Ctrl-C's, by default)
        // cancels the batch, and its exception is what the call raises.
        const auto no_signal_raised = [&thread_state] {
            PyEval_RestoreThread(thread_state);
            const bool raised = PyErr_CheckSignals() != 0;
            thread_state = PyEval_SaveThread();
            return !raised;
        };
        const Interruption interruption{signal_check_interval, FunctionRef<bool()>(no_signal_raised)};
        std::optional<std::vector<UnadoptedResult>> made;
        std::exception_ptr failure;
        try {
            made = parallel_map<UnadoptedResult, std::string_view>(queries->texts, validate, interruption);
        } catch (...) {
            failure = std::current_exception();
        }
        PyEval_RestoreThread(thread_state);
        if (failure) std::rethrow_exception(failure);  // translated with the GIL held again
        corvane::parser::release_freed_memory_after(queries->texts);
        if (!made) return nullptr;  // a signal handler raised, and its exception is set

        PyRef results = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(made->size())));
        if (!results) return nullptr;
        // A batch's results outgrow the caches, and making each an object writes to its
        // head: asking for the heads a few results ahead overlaps their misses, which
        // took most of this loop's time.
        constexpr std::size_t prefetch_distance = 16;
        for (std::size_t i = 0; i < made->size(); ++i) {
            if (i + prefetch_distance < made->size()) __builtin_prefetch((*made)[i + prefetch_distance].get(), 1);
            PyList_SET_ITEM(results.get(), static_cast<Py_ssize_t>(i), adopt_result(std::move((*made)[i])).release());
        }
        return results.release();
    });
}

// The default dialect goes unnamed, as a call that wants it would leave it out.
PyObject* corvane_repr(PyObject* self) {
    return guarded([&]() -> PyObject* {
        const parser::Dialect dialect = validator_of(self).dialect();
        if (dialect == parser::Dialect::core) return new_text("Corvane()").release();
        std::string text = "Corvane(dialect='";
        text += parser::dialect_name(dialect);
        text += "')";
        return new_text(text).release();
    });
}

// Pickling: a validator holds nothing but its schema and its dialect, so it
// travels as that schema's whole-schema dict and the dialect's name, and is built
// anew from them. Pickles made before validators had a dialect hold only the
// dict; they were core validators, which is what an absent name gives.

PyObject* corvane_reconstruct(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        static const Signature<2> signature{"corvane", {"d", "dialect"}, 1};
        std::array<PyObject*, 2> bound;
        if (!signature.bind(args, nargs, kwnames, bound)) return nullptr;
        PyRef schema = schema_from_whole_dict(bound[0], "corvane");
        if (!schema) return nullptr;
        const auto dialect = dialect_arg(bound[1], "corvane");
        if (!dialect) return nullptr;
        return wrap_validator(corvane_type, *schema_of(schema.get()), *dialect).release();
    });
}

PyMethodDef corvane_reconstructor_def = {
    "corvane",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(corvane_reconstruct)),
    METH_FASTCALL | METH_KEYWORDS,
    "corvane(d, dialect='core')\n--\n\n"
    "Rebuild a pickled Corvane from the ``to_dict()`` form of its schema and the name of its dialect.",
};
PyObject* corvane_reconstructor = nullptr;

PyObject* corvane_reduce(PyObject* self, PyObject*) {
    return guarded([&]() -> PyObject* {
        const corvane::Corvane& validator = validator_of(self);
        PyRef d = new_schema_dict(validator.schema());
        if (!d) return nullptr;
        PyRef dialect = new_text(parser::dialect_name(validator.dialect()));
        if (!dialect) return nullptr;
        PyRef args = PyRef::steal(PyTuple_Pack(2, d.get(), dialect.get()));
        return reduce_value(corvane_reconstructor_def, corvane_reconstructor, std::move(args)).release();
    });
}

PyMethodDef corvane_methods[] = {
    {"validate", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(corvane_validate)),
     METH_FASTCALL | METH_KEYWORDS, "validate($self, query)\n--\n\n"},
    {"validate_batch", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(corvane_validate_batch)),
     METH_FASTCALL | METH_KEYWORDS,
     "validate_batch($self, queries)\n--\n\n"
     "Validate multiple queries at once and return one ``ValidationResult`` per query.\n"
     "\n"
     "The queries are validated in parallel on a worker-thread pool and the Python GIL is released\n"
     "for the duration of the batch, so other Python threads can run concurrently. Ctrl-C, or any\n"
     "signal whose handler raises, stops the batch within a fraction of a second and the call raises\n"
     "that exception.\n"
     "\n"
     "Example::\n"
     "\n"
     "    results = validator.validate_batch([\n"
     "        \"MATCH (p:Person) RETURN p\",\n"
     "        \"MATCH (p:BadLabel) RETURN p\",\n"
     "    ])\n"
     "    for r in results:\n"
     "        print(r.is_valid, r.errors)"},
    {"__reduce__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(corvane_reduce)), METH_NOARGS,
     "__reduce__($self)\n--\n\nHelper for pickle."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot corvane_slots[] = {
    {Py_tp_doc, const_cast<char*>("Corvane(schema, dialect='core')\n--\n\n")},
    {Py_tp_new, reinterpret_cast<void*>(corvane_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(corvane_dealloc)},
    {Py_tp_methods, corvane_methods},
    {Py_tp_repr, reinterpret_cast<void*>(corvane_repr)},
    {0, nullptr},
};

PyType_Spec corvane_spec = {
    "builtins.Corvane",
    sizeof(PyCorvane),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    corvane_slots,
};

// ---- ValidationResult ----

void validation_result_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}

PyObject* validation_result_is_valid(PyObject* self, void*) { return PyBool_FromLong(record_of(self).is_valid()); }

PyObject* validation_result_errors(PyObject* self, void*) {
    return guarded([&]() -> PyObject* { return new_text_list(record_of(self).errors()).release(); });
}

template <std::vector<std::string_view> (corvane::PackedRecordView::*Messages)() const>
PyObject* validation_result_list(PyObject* self, void*) {
    return guarded([&]() -> PyObject* { return new_text_list((record_of(self).*Messages)()).release(); });
}

PyObject* validation_result_diagnostics(PyObject* self, void*) {
    return guarded([&]() -> PyObject* {
        const corvane::ValidationRecord record = record_of(self).unpack();
        return new_diagnostics(record.errors(), record.places).release();
    });
}

int validation_result_bool(PyObject* self) { return record_of(self).is_valid() ? 1 : 0; }

Py_ssize_t validation_result_len(PyObject* self) { return static_cast<Py_ssize_t>(record_of(self).error_count()); }

PyObject* validation_result_repr(PyObject* self) {
    return guarded([&]() -> PyObject* {
        const corvane::PackedRecordView record = record_of(self);
        std::string text = "ValidationResult(is_valid=";
        text += record.is_valid() ? "true" : "false";
        text += ", errors=";
        text += debug_list(record.errors());
        text += ')';
        return new_text(text).release();
    });
}

// Pickling. A result is made only by validation, and nothing that validation
// could be asked would give back exactly these findings (a syntax error quotes the
// query it came from). So the record itself travels, as its two lists, and this
// reconstructor, reachable only through __reduce__ and corvane._pickle, rebuilds
// it; it refuses lists that no validation could have produced. The diagnostics came
// later: a pickle without them loads, and its diagnostics say they were not kept.

PyObject* validation_result_reconstruct(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                        PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        static const Signature<3> signature{
            "validation_result", {"syntax_errors", "semantic_errors", "diagnostics"}, 2};
        std::array<PyObject*, 3> bound;
        if (!signature.bind(args, nargs, kwnames, bound)) return nullptr;
        auto syntax_errors = text_list_arg(bound[0], "validation_result", "syntax_errors");
        if (!syntax_errors) return nullptr;
        auto semantic_errors = text_list_arg(bound[1], "validation_result", "semantic_errors");
        if (!semantic_errors) return nullptr;
        if (syntax_errors->size() > 1) {
            PyErr_SetString(PyExc_ValueError, "a ValidationResult holds at most one syntax error");
            return nullptr;
        }
        if (!syntax_errors->empty() && !semantic_errors->empty()) {
            PyErr_SetString(PyExc_ValueError,
                            "a ValidationResult with a syntax error holds no semantic errors");
            return nullptr;
        }
        corvane::ValidationRecord record;
        record.syntax_errors = std::move(*syntax_errors);
        record.semantic_errors = std::move(*semantic_errors);
        if (bound[2] != nullptr && bound[2] != Py_None) {
            auto places = places_arg(bound[2], record.errors(), "validation_result");
            if (!places) return nullptr;
            record.places = std::move(*places);
        }
        return wrap_record(record).release();
    });
}

PyMethodDef validation_result_reconstructor_def = {
    "validation_result",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(validation_result_reconstruct)),
    METH_FASTCALL | METH_KEYWORDS,
    "validation_result(syntax_errors, semantic_errors, diagnostics=None)\n--\n\n"
    "Rebuild a pickled ValidationResult from its findings.",
};
PyObject* validation_result_reconstructor = nullptr;

PyObject* validation_result_reduce(PyObject* self, PyObject*) {
    return guarded([&]() -> PyObject* {
        const corvane::ValidationRecord record = record_of(self).unpack();
        PyRef syntax_errors = new_text_list(record.syntax_errors);
        if (!syntax_errors) return nullptr;
        PyRef semantic_errors = new_text_list(record.semantic_errors);
        if (!semantic_errors) return nullptr;
        const std::vector<std::string> errors = record.errors();
        // A result unpickled from a version that kept no places passes on what it has.
        PyRef diagnostics = record.places.size() == errors.size() ? new_diagnostics(errors, record.places)
                                                                   : PyRef::new_ref(Py_None);
        if (!diagnostics) return nullptr;
        PyRef args = PyRef::steal(PyTuple_Pack(3, syntax_errors.get(), semantic_errors.get(), diagnostics.get()));
        return reduce_value(validation_result_reconstructor_def, validation_result_reconstructor,
                            std::move(args))
            .release();
    });
}

PyMethodDef validation_result_methods[] = {
    {"__reduce__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(validation_result_reduce)),
     METH_NOARGS, "__reduce__($self)\n--\n\nHelper for pickle."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef validation_result_getset[] = {
    {"is_valid", validation_result_is_valid, nullptr, nullptr, nullptr},
    {"errors", validation_result_errors, nullptr, "All errors (syntax + semantic) combined.", nullptr},
    {"syntax_errors", validation_result_list<&corvane::PackedRecordView::syntax_errors>, nullptr,
     "Parse/syntax errors only.", nullptr},
    {"semantic_errors", validation_result_list<&corvane::PackedRecordView::semantic_errors>, nullptr,
     "Schema-level semantic errors only.", nullptr},
    {"diagnostics", validation_result_diagnostics, nullptr,
     "One Diagnostic per error, in the order of ``errors``: its kind, place and suggestion.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Results are only ever made by validation, never by calling the class.
PyType_Slot validation_result_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(validation_result_dealloc)},
    {Py_tp_free, reinterpret_cast<void*>(free_result)},
    {Py_tp_methods, validation_result_methods},
    {Py_tp_getset, validation_result_getset},
    {Py_tp_repr, reinterpret_cast<void*>(validation_result_repr)},
    {Py_nb_bool, reinterpret_cast<void*>(validation_result_bool)},
    {Py_sq_length, reinterpret_cast<void*>(validation_result_len)},
    {0, nullptr},
};

PyType_Spec validation_result_spec = {
    "builtins.ValidationResult",
    offsetof(PyValidationResult, packed),
    1,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    validation_result_slots,
};

}  // namespace

bool register_corvane(PyObject* module) {
    PyRef type = new_class(module, &corvane_spec);
    if (!type || !add_to_module(module, "Corvane", type.get())) return false;
    auto* fresh = reinterpret_cast<PyTypeObject*>(type.release());
    Py_XDECREF(std::exchange(corvane_type, fresh));
    return true;
}

bool register_validation_result(PyObject* module) {
    PyRef type = new_class(module, &validation_result_spec);
    if (!type || !add_to_module(module, "ValidationResult", type.get())) return false;
    auto* fresh = reinterpret_cast<PyTypeObject*>(type.release());
    Py_XDECREF(std::exchange(validation_result_type, fresh));
    return true;
}

}  // namespace corvane::bindings
