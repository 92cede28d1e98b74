// Shared plumbing of the binding layer: reference ownership, argument binding,
// conversions, error translation and the debug rendering used by every __repr__.
//
// Reference rules, followed by every file in src/bindings:
//  1. A raw `PyObject*` is always a borrowed reference. Code that holds a raw
//     pointer never decrements it and never keeps it past the owner's lifetime.
//  2. A strong (owned) reference lives in a `PyRef`, and nowhere else. A `PyRef`
//     is made with `PyRef::steal(p)` when `p` came from an API that returns a new
//     reference, or with `PyRef::new_ref(p)` to take an extra reference to a
//     borrowed object.
//  3. Ownership leaves a `PyRef` only through `release()`, at the point where a
//     new reference is handed to CPython (a return value, or an API that steals).
//  4. Functions that return a new reference return `PyRef`; an empty `PyRef`
//     means a Python exception is set.
//  5. No C++ exception crosses into CPython: every entry point runs its body
//     through `guarded`, which turns whatever was thrown into a Python exception.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "parser/dialect.hpp"

namespace corvane {
struct CypherError;
}

namespace corvane::bindings {

// Owner of one strong reference (or of nothing).
class PyRef {
public:
    PyRef() noexcept = default;

    // Takes over a reference the caller owns; `p` may be null.
    [[nodiscard]] static PyRef steal(PyObject* p) noexcept { return PyRef(p); }
    // Adds a reference to a borrowed object; `p` may be null.
    [[nodiscard]] static PyRef new_ref(PyObject* p) noexcept {
        Py_XINCREF(p);
        return PyRef(p);
    }

    PyRef(const PyRef&) = delete;
    PyRef& operator=(const PyRef&) = delete;
    PyRef(PyRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    PyRef& operator=(PyRef&& other) noexcept {
        if (this != &other) {
            PyObject* old = std::exchange(p_, std::exchange(other.p_, nullptr));
            Py_XDECREF(old);
        }
        return *this;
    }
    ~PyRef() { Py_XDECREF(p_); }

    // Borrowed view; the reference stays with this owner.
    PyObject* get() const noexcept { return p_; }
    // Hands the reference to the caller, leaving this owner empty.
    [[nodiscard]] PyObject* release() noexcept { return std::exchange(p_, nullptr); }
    explicit operator bool() const noexcept { return p_ != nullptr; }

private:
    explicit PyRef(PyObject* p) noexcept : p_(p) {}
    PyObject* p_ = nullptr;
};

// ---------------------------------------------------------------------------
// Argument binding for METH_FASTCALL | METH_KEYWORDS entries.

namespace detail {
bool bind_arguments(const char* function, const char* const* names, PyObject** interned,
                    std::size_t count, std::size_t required, PyObject* const* args,
                    Py_ssize_t nargs, PyObject* kwnames, PyObject** out);
bool bind_call_arguments(const char* function, const char* const* names, PyObject** interned,
                         std::size_t count, std::size_t required, PyObject* args, PyObject* kwargs,
                         PyObject** out);
}

// The parameters of one function, all positional-or-keyword; the first
// `required` of them must be given. Meant to be a function-local static: the
// interned names are made on first use and kept for the life of the process.
template <std::size_t N>
class Signature {
public:
    constexpr Signature(const char* function, std::array<const char*, N> names,
                        std::size_t required) noexcept
        : function_(function), names_(names), required_(required) {}

    // Fills `out` with borrowed arguments in parameter order (nullptr for an
    // absent optional one). On a binding error raises TypeError and returns false.
    bool bind(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
              std::array<PyObject*, N>& out) const {
        return detail::bind_arguments(function_, names_.data(), interned_.data(), N, required_,
                                      args, nargs, kwnames, out.data());
    }

    // The same for a class call, whose arguments come as a tuple and a dict.
    bool bind_call(PyObject* args, PyObject* kwargs, std::array<PyObject*, N>& out) const {
        return detail::bind_call_arguments(function_, names_.data(), interned_.data(), N, required_, args,
                                           kwargs, out.data());
    }

    const char* function() const noexcept { return function_; }
    const char* name(std::size_t i) const noexcept { return names_[i]; }

private:
    const char* function_;
    std::array<const char*, N> names_;
    std::size_t required_;
    mutable std::array<PyObject*, N> interned_{};
};

// The class name users know in argument errors: "Schema" for "builtins.Schema",
// "None" rather than "NoneType", as CPython's own messages say.
const char* type_name_for_message(PyObject* obj);

// ---------------------------------------------------------------------------
// Conversions. `function` and `param` only serve the TypeError messages.

// A str (or str subclass) as its UTF-8 text. The view lives as long as `obj`.
// Raises TypeError for any other object; an unencodable str keeps the
// interpreter's own encoding error.
std::optional<std::string_view> text_arg(PyObject* obj, const char* function, const char* param);

// What utf8_of does with a lone surrogate: raise the interpreter's encoding error, or
// encode it like a character (the "surrogatepass" error handler).
enum class LoneSurrogates { raise, encode };

// The UTF-8 of a str (or str subclass): its own data when it is ASCII, else a new bytes
// object put in `encoded`. The view lives as long as both do.
std::optional<std::string_view> utf8_of(PyObject* str, PyRef& encoded,
                                        LoneSurrogates lone_surrogates = LoneSurrogates::raise);

// A query text as UTF-8, which lives as long as the str and `encoded` do. An ASCII str
// is its own UTF-8; any other is encoded into a bytes object that `encoded` holds, not
// into the UTF-8 copy a str caches for the rest of its life, which would double the
// memory of every query the caller keeps. Errors as for text_arg.
struct QueryText {
    PyRef encoded;
    std::string_view text;
};
std::optional<QueryText> query_text_arg(PyObject* obj, const char* function, const char* param);

// A sequence of str as views of their UTF-8 texts, encoded as query_text_arg does.
// `owner` holds the items (a tuple of them) and `encoded` the bytes, so the views stay
// valid while they live, even with the GIL released and the sequence changed meanwhile.
// A bare str, and anything that is not a sequence (set, dict, iterator), raises TypeError;
// an item with a lone surrogate raises the encoding error, its reason naming the item.
struct TextViews {
    PyRef owner;
    std::vector<PyRef> encoded;
    std::vector<std::string_view> texts;
};
std::optional<TextViews> text_views_arg(PyObject* obj, const char* function, const char* param);

// The same, copied into owned texts.
std::optional<std::vector<std::string>> text_list_arg(PyObject* obj, const char* function,
                                                      const char* param);

// A dialect given by its name; an absent argument (nullptr) is the core dialect.
// Raises TypeError for anything but a str and ValueError for an unknown name.
std::optional<parser::Dialect> dialect_arg(PyObject* obj, const char* function);

PyRef new_text(std::string_view text);
PyRef new_text_list(std::span<const std::string> items);
PyRef new_text_list(std::span<const std::string_view> items);

// ---------------------------------------------------------------------------
// Types and module registration.

// Creates a heap type from `type_spec`, bound to `module`. A class whose docstring is
// only a signature line shows `__doc__` as None, as built-in classes do.
PyRef new_class(PyObject* module, PyType_Spec* type_spec);

// Sets the module attribute `name` and appends `name` to `__all__`, creating the
// list on first use. Returns false with an exception set on failure.
bool add_to_module(PyObject* module, const char* name, PyObject* value);

// ---------------------------------------------------------------------------
// Pickling.

// The module where pickles find the reconstructors that the classes' __reduce__
// return. The classes are named "builtins.X", so pickle cannot name them or their
// methods; it names these functions instead, as attributes of that pure-Python
// module, which binds them when it is imported.
inline constexpr const char* reconstructor_home = "corvane._pickle";

// The function for `def`, made on first use and stored in `made`; later calls
// give the same object, as pickle checks that a name leads back to it.
PyRef pickle_reconstructor(PyMethodDef& def, PyObject*& made);

// `(reconstructor, args)`, the value of a __reduce__. Takes over `args`.
PyRef reduce_value(PyMethodDef& def, PyObject*& made, PyRef args);

// ---------------------------------------------------------------------------
// Errors at the boundary.

// The class raised for internal failures: derives directly from BaseException,
// so `except Exception` lets it through. Made on first need; never null.
PyObject* internal_error_class();

// Sets the Python exception for a CypherError (ValueError with its display text).
void set_cypher_error(const CypherError& error) noexcept;

// Sets the Python exception for the C++ exception being handled. Only valid
// inside a catch block.
void set_error_from_current_exception() noexcept;

// The return value that tells CPython an exception is set.
template <class R>
constexpr R failure_value() noexcept {
    if constexpr (std::is_pointer_v<R>) {
        return nullptr;
    } else {
        static_assert(std::is_integral_v<R>, "entry points return a pointer or an integer");
        return static_cast<R>(-1);
    }
}

// Runs the body of an entry point, turning any C++ exception into a Python one.
template <class F>
auto guarded(F&& body) noexcept -> decltype(body()) {
    try {
        return std::forward<F>(body)();
    } catch (...) {
        set_error_from_current_exception();
        return failure_value<decltype(body())>();
    }
}

// ---------------------------------------------------------------------------
// Debug rendering of texts (pure C++, no interpreter calls).

// Appends `text` between double quotes with debug escapes.
void append_debug_quoted(std::string& out, std::string_view text);

// "[" then each item debug-quoted, separated by ", ", then "]".
std::string debug_list(std::span<const std::string> items);
std::string debug_list(std::span<const std::string_view> items);

}  // namespace corvane::bindings
