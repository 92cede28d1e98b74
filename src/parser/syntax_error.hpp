// The six-line syntax-error text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "parser/rule.hpp"

namespace corvane::parser {

struct TextPosition {
    std::uint32_t line;    // 1-based; CR LF and a lone LF each end a line
    std::uint32_t column;  // 1-based, in characters
};

TextPosition position_of(std::string_view text, std::uint32_t offset);

// The text for a failure at `offset` where the rules in `expected` (any order, possibly
// repeated) were expected.
std::string syntax_error_text(std::string_view text, std::uint32_t offset, std::vector<Rule> expected);

}  // namespace corvane::parser
