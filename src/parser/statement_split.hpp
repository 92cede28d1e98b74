// Splitting a file of statements at its top-level semicolons: those outside strings,
// backticked names and comments, which are read by the rules of a dialect.
//
// core strings and names end at the first matching quote; in cypher5 a backslash in a
// string escapes the character after it and a doubled backtick in a name stands for one.
// A quote or "/*" that nothing closes is an ordinary character, as the parser treats it.
// A statement starts at its first character that is neither blank (space, tab, CR, LF)
// nor part of a comment, and runs up to its semicolon or the end of the text; statements
// with no such character are skipped.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "parser/dialect.hpp"

namespace corvane::parser {

struct StatementSpan {
    std::size_t begin;   // byte offsets into the text: the statement is [begin, end)
    std::size_t end;
    std::size_t line;    // 1-based; only LF ends a line, as the parser counts them
    std::size_t column;  // 1-based, in code points
};

// The statements of a UTF-8 text, in order. Linear in the length of the text.
std::vector<StatementSpan> split_statements(std::string_view text, Dialect dialect);

}  // namespace corvane::parser
