#include "bindings/py_support.hpp"

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "error/cypher_error.hpp"

namespace corvane::bindings {

// The class name users know: heap types are named "builtins.X", and like
// CPython's own messages we say "None" rather than "NoneType".
const char* type_name_for_message(PyObject* obj) {
    if (obj == Py_None) return "None";
    const char* name = Py_TYPE(obj)->tp_name;
    constexpr std::string_view builtins_prefix = "builtins.";
    if (std::strncmp(name, builtins_prefix.data(), builtins_prefix.size()) == 0) {
        return name + builtins_prefix.size();
    }
    return name;
}

namespace {

bool intern_names(const char* const* names, PyObject** interned, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (interned[i] != nullptr) continue;
        // Deliberately never released: the signature lives as long as the process.
        interned[i] = PyUnicode_InternFromString(names[i]);
        if (interned[i] == nullptr) return false;
    }
    return true;
}

// Index of the parameter called `key`, or `count` when there is none. Keyword
// names from call sites are almost always interned, so identity settles most
// lookups without comparing characters.
std::size_t find_parameter(PyObject* key, const char* const* names, PyObject* const* interned,
                           std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (key == interned[i]) return i;
    }
    if (!PyUnicode_Check(key)) return count;
    for (std::size_t i = 0; i < count; ++i) {
        if (PyUnicode_CompareWithASCIIString(key, names[i]) == 0) return i;
    }
    return count;
}

// Decodes text that the core produced. The core only slices valid UTF-8, but
// an error path must not fail on a stray byte, so undecodable bytes are replaced.
PyRef decode_lenient(std::string_view text) {
    return PyRef::steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()),
                                             "replace"));
}

void set_internal_error(const char* what) noexcept {
    PyObject* cls = internal_error_class();
    PyRef message = decode_lenient(what);
    if (!message) return;  // the decoding error (MemoryError) stays set
    PyErr_SetObject(cls, message.get());
}

}  // namespace

namespace detail {

bool bind_arguments(const char* function, const char* const* names, PyObject** interned,
                    std::size_t count, std::size_t required, PyObject* const* args,
                    Py_ssize_t nargs, PyObject* kwnames, PyObject** out) {
    for (std::size_t i = 0; i < count; ++i) out[i] = nullptr;

    if (static_cast<std::size_t>(nargs) > count) {
        if (count == 0) {
            PyErr_Format(PyExc_TypeError, "%s() takes no arguments (%zd given)", function, nargs);
        } else {
            PyErr_Format(PyExc_TypeError, "%s() takes at most %zu argument%s (%zd given)",
                         function, count, count == 1 ? "" : "s", nargs);
        }
        return false;
    }
    for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];

    const Py_ssize_t nkw = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    if (nkw > 0 && !intern_names(names, interned, count)) return false;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, k);
        const std::size_t index = find_parameter(key, names, interned, count);
        if (index == count) {
            if (PyUnicode_Check(key)) {
                PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'",
                             function, key);
            } else {
                PyErr_Format(PyExc_TypeError, "%s() keywords must be strings", function);
            }
            return false;
        }
        if (out[index] != nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", function,
                         names[index]);
            return false;
        }
        out[index] = args[nargs + k];
    }

    for (std::size_t i = 0; i < required; ++i) {
        if (out[i] == nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos %zu)",
                         function, names[i], i + 1);
            return false;
        }
    }
    return true;
}

bool bind_call_arguments(const char* function, const char* const* names, PyObject** interned,
                         std::size_t count, std::size_t required, PyObject* args, PyObject* kwargs,
                         PyObject** out) {
    // A class call arrives as a tuple and a dict; laid out as a vectorcall it goes
    // through the same keyword matcher as every method.
    const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    const Py_ssize_t nkw = kwargs == nullptr ? 0 : PyDict_GET_SIZE(kwargs);
    std::vector<PyObject*> stack(static_cast<std::size_t>(nargs + nkw));
    for (Py_ssize_t i = 0; i < nargs; ++i) stack[static_cast<std::size_t>(i)] = PyTuple_GET_ITEM(args, i);
    PyRef kwnames;
    if (nkw > 0) {
        kwnames = PyRef::steal(PyTuple_New(nkw));
        if (!kwnames) return false;
        Py_ssize_t pos = 0;
        Py_ssize_t k = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        while (k < nkw && PyDict_Next(kwargs, &pos, &key, &value)) {
            PyTuple_SET_ITEM(kwnames.get(), k, Py_NewRef(key));
            stack[static_cast<std::size_t>(nargs + k)] = value;
            ++k;
        }
    }
    return bind_arguments(function, names, interned, count, required, stack.data(), nargs, kwnames.get(), out);
}

}  // namespace detail

namespace {

bool is_str_arg(PyObject* obj, const char* function, const char* param) {
    if (PyUnicode_Check(obj)) return true;
    PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be str, not %s", function, param, type_name_for_message(obj));
    return false;
}

}  // namespace

std::optional<std::string_view> text_arg(PyObject* obj, const char* function, const char* param) {
    if (!is_str_arg(obj, function, param)) return std::nullopt;
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(obj, &size);
    if (data == nullptr) return std::nullopt;
    return std::string_view(data, static_cast<std::size_t>(size));
}

std::optional<std::string_view> utf8_of(PyObject* str, PyRef& encoded, LoneSurrogates lone_surrogates) {
#if PY_VERSION_HEX < 0x030C0000  // strings are always ready from 3.12 on
    if (PyUnicode_READY(str) < 0) return std::nullopt;
#endif
    if (PyUnicode_IS_ASCII(str)) {
        Py_ssize_t size = 0;
        const char* data = PyUnicode_AsUTF8AndSize(str, &size);
        if (data == nullptr) return std::nullopt;
        return std::string_view(data, static_cast<std::size_t>(size));
    }
    encoded = PyRef::steal(lone_surrogates == LoneSurrogates::encode
                               ? PyUnicode_AsEncodedString(str, "utf-8", "surrogatepass")
                               : PyUnicode_AsUTF8String(str));
    if (!encoded) return std::nullopt;
    return std::string_view(PyBytes_AS_STRING(encoded.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.get())));
}

namespace {

// Adds which item of which argument could not be encoded to the reason of the
// UnicodeEncodeError being raised, whose position counts within that item only. Any other
// error is left as it is, and so is this one if the reason cannot be rewritten.
void name_item_in_encoding_error(const char* function, const char* param, Py_ssize_t index) {
    if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return;
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    PyRef owned_type = PyRef::steal(type);
    PyRef error = PyRef::steal(value);
    PyRef owned_traceback = PyRef::steal(traceback);
    PyRef reason = PyRef::steal(PyUnicodeEncodeError_GetReason(error.get()));
    PyRef located = reason ? PyRef::steal(PyUnicode_FromFormat("%U (%s() argument '%s' item %zd)", reason.get(),
                                                               function, param, index))
                           : PyRef();
    const char* located_text = located ? PyUnicode_AsUTF8(located.get()) : nullptr;
    if (located_text == nullptr || PyUnicodeEncodeError_SetReason(error.get(), located_text) < 0) PyErr_Clear();
    PyErr_Restore(owned_type.release(), error.release(), owned_traceback.release());
}

}  // namespace

std::optional<QueryText> query_text_arg(PyObject* obj, const char* function, const char* param) {
    if (!is_str_arg(obj, function, param)) return std::nullopt;
    QueryText query;
    const auto text = utf8_of(obj, query.encoded);
    if (!text) return std::nullopt;
    query.text = *text;
    return query;
}

std::optional<TextViews> text_views_arg(PyObject* obj, const char* function, const char* param) {
    // A str passes the sequence check but is one text, not a list of them; sets,
    // dicts and iterators fail it, so their order never leaks into results.
    if (PyUnicode_Check(obj) || !PySequence_Check(obj)) {
        PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be a sequence of str, not %s",
                     function, param, type_name_for_message(obj));
        return std::nullopt;
    }
    TextViews views{PyRef::steal(PySequence_Tuple(obj)), {}};
    if (!views.owner) return std::nullopt;
    const Py_ssize_t size = PyTuple_GET_SIZE(views.owner.get());
    views.texts.reserve(static_cast<std::size_t>(size));
    for (Py_ssize_t i = 0; i < size; ++i) {
        PyObject* item = PyTuple_GET_ITEM(views.owner.get(), i);
        if (!PyUnicode_Check(item)) {
            PyErr_Format(PyExc_TypeError, "%s() argument '%s' item %zd must be str, not %s",
                         function, param, i, type_name_for_message(item));
            return std::nullopt;
        }
        PyRef encoded;
        const auto text = utf8_of(item, encoded);
        if (!text) {
            name_item_in_encoding_error(function, param, i);
            return std::nullopt;
        }
        if (encoded) views.encoded.push_back(std::move(encoded));
        views.texts.push_back(*text);
    }
    return views;
}

std::optional<std::vector<std::string>> text_list_arg(PyObject* obj, const char* function,
                                                      const char* param) {
    auto views = text_views_arg(obj, function, param);
    if (!views) return std::nullopt;
    return std::vector<std::string>(views->texts.begin(), views->texts.end());
}

std::optional<parser::Dialect> dialect_arg(PyObject* obj, const char* function) {
    if (obj == nullptr) return parser::Dialect::core;
    const auto name = text_arg(obj, function, "dialect");
    if (!name) return std::nullopt;
    const auto dialect = parser::dialect_named(*name);
    if (!dialect) {
        PyErr_Format(PyExc_ValueError, "Unknown dialect %R: expected 'core' or 'cypher5'", obj);
    }
    return dialect;
}

PyRef new_text(std::string_view text) {
    return PyRef::steal(
        PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

namespace {

template <class Text>
PyRef text_list(std::span<const Text> items) {
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
    if (!list) return {};
    for (std::size_t i = 0; i < items.size(); ++i) {
        PyRef item = new_text(items[i]);
        if (!item) return {};
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item.release());
    }
    return list;
}

}  // namespace

PyRef new_text_list(std::span<const std::string> items) { return text_list(items); }
PyRef new_text_list(std::span<const std::string_view> items) { return text_list(items); }

PyRef new_class(PyObject* module, PyType_Spec* type_spec) {
    PyRef type = PyRef::steal(PyType_FromModuleAndSpec(module, type_spec, nullptr));
    if (!type) return {};
    // A heap type keeps the text after the signature line as `__doc__`, which is
    // "" for a bare signature; built-in classes show None there.
    PyObject* dict = reinterpret_cast<PyTypeObject*>(type.get())->tp_dict;
    PyRef doc_key = PyRef::steal(PyUnicode_InternFromString("__doc__"));
    if (!doc_key) return {};
    PyObject* doc = PyDict_GetItemWithError(dict, doc_key.get());
    if (doc == nullptr && PyErr_Occurred()) return {};
    if (doc != nullptr && PyUnicode_Check(doc) && PyUnicode_GET_LENGTH(doc) == 0) {
        if (PyDict_SetItem(dict, doc_key.get(), Py_None) < 0) return {};
        PyType_Modified(reinterpret_cast<PyTypeObject*>(type.get()));
    }
    return type;
}

bool add_to_module(PyObject* module, const char* name, PyObject* value) {
    PyObject* dict = PyModule_GetDict(module);
    PyRef all_key = PyRef::steal(PyUnicode_InternFromString("__all__"));
    if (!all_key) return false;
    PyObject* all = PyDict_GetItemWithError(dict, all_key.get());
    if (all == nullptr) {
        if (PyErr_Occurred()) return false;
        PyRef fresh = PyRef::steal(PyList_New(0));
        if (!fresh || PyDict_SetItem(dict, all_key.get(), fresh.get()) < 0) return false;
        all = fresh.get();  // the module dict keeps it alive
    }
    if (PyModule_AddObjectRef(module, name, value) < 0) return false;
    PyRef entry = PyRef::steal(PyUnicode_FromString(name));
    return entry && PyList_Append(all, entry.get()) == 0;
}

PyRef pickle_reconstructor(PyMethodDef& def, PyObject*& made) {
    if (made == nullptr) {
        PyRef home = PyRef::steal(PyUnicode_InternFromString(reconstructor_home));
        if (!home) return {};
        made = PyCFunction_NewEx(&def, nullptr, home.get());
        if (made == nullptr) return {};
    }
    return PyRef::new_ref(made);
}

PyRef reduce_value(PyMethodDef& def, PyObject*& made, PyRef args) {
    if (!args) return {};
    PyRef function = pickle_reconstructor(def, made);
    if (!function) return {};
    return PyRef::steal(PyTuple_Pack(2, function.get(), args.get()));
}

PyObject* internal_error_class() {
    static PyObject* cls = nullptr;
    if (cls == nullptr) {
        cls = PyErr_NewExceptionWithDoc(
            "_corvane.InternalError",
            "An internal invariant of _corvane was broken; this is a bug, not a bad input.",
            PyExc_BaseException, nullptr);
        if (cls == nullptr) {
            Py_FatalError("_corvane: cannot create the internal-failure exception class");
        }
    }
    return cls;
}

void set_cypher_error(const CypherError& error) noexcept {
    try {
        PyRef text = decode_lenient(error.display());
        if (text) PyErr_SetObject(PyExc_ValueError, text.get());
    } catch (...) {
        PyErr_NoMemory();
    }
}

void set_error_from_current_exception() noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const CypherError& error) {
        set_cypher_error(error);
    } catch (const std::exception& error) {
        set_internal_error(error.what());
    } catch (...) {
        set_internal_error("unknown C++ exception");
    }
}

// ---------------------------------------------------------------------------
// Debug rendering.

namespace {

struct CodeRange {
    char32_t first;
    char32_t last;
};

// Characters written as \u{...}: the general categories Cc, Cf, Cs, Co, Zl, Zp,
// and Zs other than the plain space. Two simplifications keep the table small:
// only the noncharacters of Cn are listed (other unassigned code points are
// shown as they are), and only the format characters of Cf that exist today.
constexpr CodeRange non_printable_ranges[] = {
    {0x0000, 0x001F},    // C0 controls
    {0x007F, 0x00A0},    // DEL, C1 controls, no-break space
    {0x00AD, 0x00AD},    // soft hyphen
    {0x0600, 0x0605},    // Arabic number signs
    {0x061C, 0x061C},    // Arabic letter mark
    {0x06DD, 0x06DD},    // Arabic end of ayah
    {0x070F, 0x070F},    // Syriac abbreviation mark
    {0x0890, 0x0891},    // Arabic pound and piastre marks above
    {0x08E2, 0x08E2},    // Arabic disputed end of ayah
    {0x1680, 0x1680},    // Ogham space mark
    {0x180E, 0x180E},    // Mongolian vowel separator
    {0x2000, 0x200F},    // typographic spaces, zero-width and direction marks
    {0x2028, 0x202F},    // line/paragraph separators, embeddings, narrow no-break space
    {0x205F, 0x206F},    // medium math space, invisible operators, isolates
    {0x3000, 0x3000},    // ideographic space
    {0xD800, 0xF8FF},    // surrogates and the private use area
    {0xFDD0, 0xFDEF},    // noncharacters
    {0xFEFF, 0xFEFF},    // byte order mark
    {0xFFF9, 0xFFFB},    // interlinear annotation controls
    {0x110BD, 0x110BD},  // Kaithi number sign
    {0x110CD, 0x110CD},  // Kaithi number sign above
    {0x13430, 0x1343F},  // Egyptian hieroglyph format controls
    {0x1BCA0, 0x1BCA3},  // shorthand format controls
    {0x1D173, 0x1D17A},  // musical symbol format controls
    {0xE0001, 0xE0001},  // language tag
    {0xE0020, 0xE007F},  // tag characters
    {0xF0000, 0x10FFFF},  // supplementary private use areas
};

bool is_printable(char32_t c) {
    if ((c & 0xFFFE) == 0xFFFE) return false;  // the two noncharacters ending each plane
    for (const CodeRange& range : non_printable_ranges) {
        if (c < range.first) return true;
        if (c <= range.last) return false;
    }
    return true;
}

constexpr char32_t replacement_character = 0xFFFD;

// Decodes one character at `pos`, advancing it. Malformed input (which the core
// never produces) decodes byte by byte to U+FFFD so the output stays valid UTF-8.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    std::size_t length = 0;
    char32_t c = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, c = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, c = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, c = lead & 0x07, minimum = 0x10000;
    } else {
        ++pos;
        return replacement_character;
    }
    if (pos + length > text.size()) {
        ++pos;
        return replacement_character;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char continuation = byte(pos + i);
        if ((continuation & 0xC0) != 0x80) {
            ++pos;
            return replacement_character;
        }
        c = (c << 6) | (continuation & 0x3F);
    }
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++pos;
        return replacement_character;
    }
    pos += length;
    return c;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

void append_debug_quoted(std::string& out, std::string_view text) {
    out += '"';
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t c = next_code_point(text, pos);
        switch (c) {
            case U'\\': out += "\\\\"; break;
            case U'"': out += "\\\""; break;
            case U'\n': out += "\\n"; break;
            case U'\r': out += "\\r"; break;
            case U'\t': out += "\\t"; break;
            case U'\0': out += "\\0"; break;
            default:
                if (is_printable(c)) {
                    append_utf8(out, c);
                } else {
                    char escape[16];
                    std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(c));
                    out += escape;
                }
        }
    }
    out += '"';
}

namespace {

template <class Text>
std::string quoted_list(std::span<const Text> items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        append_debug_quoted(out, items[i]);
    }
    out += ']';
    return out;
}

}  // namespace

std::string debug_list(std::span<const std::string> items) { return quoted_list(items); }
std::string debug_list(std::span<const std::string_view> items) { return quoted_list(items); }

}  // namespace corvane::bindings
