// The function _split_statements, which the command line splits its files with. Its name
// is private: the tuples it returns serve that one caller, not the public API.
#include <array>
#include <string_view>

#include "bindings/py_classes.hpp"
#include "parser/statement_split.hpp"

namespace corvane::bindings {

namespace {

// Cuts a Python str into statements and returns them as a list of (text, line, column) tuples.
// split_statements checks the arguments and views the text as UTF-8, the parser finds the spans,
// and new_statement copies each span out of those same bytes. The str and its encoded form must
// therefore outlive the loop over the spans.
PyRef new_statement(std::string_view text, const parser::StatementSpan& span) {
    // The offsets count bytes of the UTF-8 text, not characters. The error handler has to match
    // the encoding side: a lone U+D800 is encoded as the bytes ED A0 80, which a strict decode
    // would refuse.
    PyRef statement_text = PyRef::steal(PyUnicode_DecodeUTF8(
        text.data() + span.begin, static_cast<Py_ssize_t>(span.end - span.begin), "surrogatepass"));
    if (!statement_text) return {};
    PyRef line = PyRef::steal(PyLong_FromSize_t(span.line));
    if (!line) return {};
    PyRef column = PyRef::steal(PyLong_FromSize_t(span.column));
    if (!column) return {};
    return PyRef::steal(PyTuple_Pack(3, statement_text.get(), line.get(), column.get()));
}

PyObject* split_statements(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        static const Signature<2> signature{"_split_statements", {"text", "dialect"}, 2};
        std::array<PyObject*, 2> bound;
        if (!signature.bind(args, nargs, kwnames, bound)) return nullptr;
        if (!PyUnicode_Check(bound[0])) {
            PyErr_Format(PyExc_TypeError, "_split_statements() argument 'text' must be str, not %s",
                         type_name_for_message(bound[0]));
            return nullptr;
        }
        // dialect_arg would read a null as the core dialect, but both parameters are required, so
        // leaving it out already fails in bind.
        const auto dialect = dialect_arg(bound[1], "_split_statements");
        if (!dialect) return nullptr;
        // Lone surrogates pass through, so that every str splits as its characters say.
        PyRef encoded;
        // For ASCII text `encoded` stays empty and the view points into the str itself; otherwise
        // `encoded` owns the bytes.
        const auto text = utf8_of(bound[0], encoded, LoneSurrogates::encode);
        if (!text) return nullptr;

        const auto spans = parser::split_statements(*text, *dialect);
        PyRef statements = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(spans.size())));
        if (!statements) return nullptr;
        for (std::size_t i = 0; i < spans.size(); ++i) {
            PyRef statement = new_statement(*text, spans[i]);
            if (!statement) return nullptr;
            // Hands the tuple's reference to the list, hence the release().
            PyList_SET_ITEM(statements.get(), static_cast<Py_ssize_t>(i), statement.release());
        }
        return statements.release();
    });
}

// Must have static lifetime, since the function object keeps a pointer to it.
PyMethodDef split_statements_def = {
    "_split_statements",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(split_statements)),
    METH_FASTCALL | METH_KEYWORDS,
    "_split_statements(text, dialect)\n--\n\n"
    "Split a file's text into its statements at the semicolons outside strings, backticked\n"
    "names and comments, read by the rules of the dialect. Each statement comes as\n"
    "``(text, line, column)``: where it starts, 1-based, the column counted in characters.\n"
    "Statements holding only blanks and comments are left out.",
};

}  // namespace

bool register_split_statements(PyObject* module) {
    // Becomes the function's __module__.
    PyRef module_name = PyRef::steal(PyModule_GetNameObject(module));
    if (!module_name) return false;
    PyRef function = PyRef::steal(PyCFunction_NewEx(&split_statements_def, module, module_name.get()));
    // Not in __all__: the name is private.
    return function && PyModule_AddObjectRef(module, "_split_statements", function.get()) == 0;
}

}  // namespace corvane::bindings
