// Schema-free inspection of a query: is it well formed, and what does it use.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "error/finding.hpp"
#include "parser/dialect.hpp"

namespace corvane {

namespace parser {
class Parser;
}

struct QueryInfo {
    bool is_valid = false;
    std::vector<std::string> errors;           // empty when valid, else one display text
    std::vector<FindingPlace> places;          // where each error points
    std::vector<std::string> labels_used;      // unique, sorted by code point
    std::vector<std::string> rel_types_used;   // unique, sorted by code point
    std::vector<std::string> properties_used;  // unique, sorted by code point
};

// `parser` is scratch space; one per thread.
QueryInfo inspect_query(std::string_view text, parser::Parser& parser, parser::Dialect dialect = parser::Dialect::core);

}  // namespace corvane
