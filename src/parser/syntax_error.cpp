#include "parser/syntax_error.hpp"

#include <algorithm>
#include <initializer_list>

#include "error/text_position.hpp"

namespace corvane::parser {
namespace {

std::uint32_t line_start_of(std::string_view text, std::uint32_t offset) {
    const auto newline = text.substr(0, offset).rfind('\n');
    return newline == std::string_view::npos ? 0 : static_cast<std::uint32_t>(newline) + 1;
}

std::string expected_message(std::vector<Rule> expected) {
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    std::string message = "expected ";
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (i > 0) message += expected.size() == 2 ? " or " : (i + 1 == expected.size() ? ", or " : ", ");
        message += rule_name(expected[i]);
    }
    return message;
}

}  // namespace

TextPosition position_of(std::string_view text, std::uint32_t offset) {
    PositionCounter counter(text);
    counter.advance_to(std::min<std::size_t>(offset, text.size()));
    return {static_cast<std::uint32_t>(counter.line()), static_cast<std::uint32_t>(counter.column())};
}

std::string syntax_error_text(std::string_view text, std::uint32_t offset, std::vector<Rule> expected) {
    const TextPosition at = position_of(text, offset);

    // The line holding the offset, shown without its line break or any carriage return.
    const std::uint32_t line_start = line_start_of(text, offset);
    const auto newline = text.find('\n', offset);
    std::string_view raw_line = text.substr(line_start, newline == std::string_view::npos ? std::string_view::npos
                                                                                           : newline - line_start);
    std::string shown;
    shown.reserve(raw_line.size());
    for (auto cr = raw_line.find('\r'); cr != std::string_view::npos; cr = raw_line.find('\r')) {
        shown.append(raw_line.substr(0, cr));
        raw_line.remove_prefix(cr + 1);
    }
    shown.append(raw_line);

    // One blank per character before the column, a tab kept as a tab so the caret lines up.
    std::string caret;
    caret.reserve(at.column + 4);
    std::uint32_t characters = 0;
    for (std::size_t i = 0; i < shown.size() && characters < at.column - 1; ++i) {
        if (is_continuation_byte(shown[i])) continue;
        caret.push_back(shown[i] == '\t' ? '\t' : ' ');
        ++characters;
    }
    caret.append("^---");

    const std::string number = std::to_string(at.line);
    const std::string column = std::to_string(at.column);
    const std::string gutter(number.size(), ' ');
    const std::string expectation = expected_message(std::move(expected));
    std::string result;
    result.reserve(6 * gutter.size() + number.size() + column.size() + shown.size() + caret.size() +
                   expectation.size() + 32);
    const auto append = [&result](std::initializer_list<std::string_view> parts) {
        for (std::string_view part : parts) result.append(part);
    };
    append({gutter, "--> ", number, ":", column, "\n"});
    append({gutter, " |\n"});
    append({number, " | ", shown, "\n"});
    append({gutter, " | ", caret, "\n"});
    append({gutter, " |\n"});
    append({gutter, " = ", expectation});
    return result;
}

}  // namespace corvane::parser
