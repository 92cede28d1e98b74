/*
 * Renders a parse failure as a position, the source line, a caret and the expected rules. The byte
 * offset is first turned into a line and column; the same offset then bounds the quoted line, and
 * the column sets how far the caret is indented. Everything is appended to one string.
 */
#include "parser/syntax_error.hpp"

#include <algorithm>

#include "error/text_position.hpp"

namespace corvane::parser {
namespace {

std::uint32_t line_start_of(std::string_view text, std::uint32_t offset) {
    // The search stops before the offset, so an offset on a newline belongs to the line that
    // newline ends.
    const auto newline = text.substr(0, offset).rfind('\n');
    return newline == std::string_view::npos ? 0 : static_cast<std::uint32_t>(newline) + 1;
}

// Appends "expected " and the rules, each named once, in rule order.
void append_expected(std::string& out, std::vector<Rule>& expected) {
    // Sorting brings repeats together, which unique needs since it only drops adjacent ones. This
    // reorders the caller's vector.
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    out += "expected ";
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Two rules read "a or b", three read "a, b, or c".
        if (i > 0) out += expected.size() == 2 ? " or " : (i + 1 == expected.size() ? ", or " : ", ");
        out += rule_name(expected[i]);
    }
}

}  // namespace

TextPosition position_of(std::string_view text, std::uint32_t offset) {
    PositionCounter counter(text);
    // An offset past the end is clamped, giving the position at the end of the text.
    counter.advance_to(std::min<std::size_t>(offset, text.size()));
    return {static_cast<std::uint32_t>(counter.line()), static_cast<std::uint32_t>(counter.column())};
}

std::string syntax_error_text(std::string_view text, std::uint32_t offset, std::vector<Rule> expected) {
    const TextPosition at = position_of(text, offset);

    // The line holding the offset, shown without its line break or any carriage return.
    const std::uint32_t line_start = line_start_of(text, offset);
    const auto newline = text.find('\n', offset);
    const std::string_view line = text.substr(line_start, newline == std::string_view::npos ? std::string_view::npos
                                                                                             : newline - line_start);
    const std::string number = std::to_string(at.line);
    const std::string column = std::to_string(at.column);
    std::size_t names = 0;
    for (const Rule rule : expected) names += rule_name(rule).size() + 2;

    // Written in place: a failing query's text costs a good part of its parse otherwise.
    std::string result;
    result.reserve(6 * number.size() + column.size() + line.size() + at.column + names + 48);
    // Pads to the width of the line number, so the bars line up beneath it.
    const auto gutter = [&result, &number] { result.append(number.size(), ' '); };
    gutter();
    result.append("--> ").append(number).append(":").append(column).append("\n");
    gutter();
    result.append(" |\n").append(number).append(" | ");
    for (std::string_view rest = line;;) {
        const auto cr = rest.find('\r');
        result.append(rest.substr(0, cr));
        if (cr == std::string_view::npos) break;
        rest.remove_prefix(cr + 1);
    }
    result.append("\n");
    gutter();
    result.append(" | ");
    // One blank per character before the column, a tab kept as a tab so the caret lines up.
    const std::size_t caret_start = result.size();
    // Sized for the most blanks the caret can need, before the pointers are taken, as a later
    // resize could invalidate them. For "\tab" at column 3 the loop writes a tab and a space,
    // putting the caret under b.
    result.resize(caret_start + at.column - 1);
    char* caret = result.data() + caret_start;
    const char* const caret_end = caret + at.column - 1;
    for (std::size_t i = 0; i < line.size() && caret != caret_end; ++i) {
        // These bytes take no column of their own: a two-byte character yields one blank.
        if (line[i] == '\r' || is_continuation_byte(line[i])) continue;
        *caret++ = line[i] == '\t' ? '\t' : ' ';
    }
    // Drops the unused blanks when the line ran out before the column was reached.
    result.resize(static_cast<std::size_t>(caret - result.data()));
    result.append("^---\n");
    gutter();
    result.append(" |\n");
    gutter();
    result.append(" = ");
    append_expected(result, expected);
    return result;
}

}  // namespace corvane::parser
