// Registration of each class and function of the module, one per binding file.
// Each adds its object to the module and, unless its name is private, to `__all__`;
// the module entry calls them in a fixed order. On failure they return false with an exception set.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bindings/py_support.hpp"
#include "error/finding.hpp"

namespace corvane {
class Schema;
namespace parser {
class Parser;
}
}  // namespace corvane

namespace corvane::bindings {

// The core schema wrapped by a Python Schema instance, or nullptr (no exception set)
// when `obj` is not one. Corvane and CypherGenerator copy it in their constructors.
const Schema* schema_of(PyObject* obj);  // py_schema.cpp

// The whole-schema dict of `schema`, as Schema.to_dict() gives it.
PyRef new_schema_dict(const Schema& schema);  // py_schema.cpp

// A new Python Schema made from a whole-schema dict, with the checks and errors
// of Schema.from_dict; `function` names the caller in argument errors.
PyRef schema_from_whole_dict(PyObject* d, const char* function);  // py_schema.cpp

// This thread's parser. Its buffers are kept between calls, so a steady stream of
// queries parses without allocating; each pool worker gets its own.
parser::Parser& thread_parser();  // py_parser.cpp

bool register_schema(PyObject* module);             // py_schema.cpp
bool register_corvane(PyObject* module);            // py_validator.cpp
bool register_validation_result(PyObject* module);  // py_validator.cpp
bool register_cypher_generator(PyObject* module);   // py_generator.cpp
bool register_query_info(PyObject* module);         // py_parser.cpp
bool register_parse_query(PyObject* module);        // py_parser.cpp
bool register_diagnostic(PyObject* module);         // py_diagnostic.cpp
bool register_split_statements(PyObject* module);   // py_statement_split.cpp

// One Diagnostic per finding: `messages` are the findings' texts and `places` where
// they point, in the same order. A record unpickled from a version that kept no places
// has none, and ValueError says so.
PyRef new_diagnostics(std::span<const std::string> messages, std::span<const FindingPlace> places);  // py_diagnostic.cpp

// The places of a list of Diagnostic objects, which must match `messages` one for one
// (kind, text); for the reconstructors of pickled results.
std::optional<std::vector<FindingPlace>> places_arg(PyObject* obj, std::span<const std::string> messages,
                                                    const char* function);  // py_diagnostic.cpp

}  // namespace corvane::bindings
