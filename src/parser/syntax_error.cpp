#include "parser/syntax_error.hpp"

#include <algorithm>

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

    const std::uint32_t line_start = line_start_of(text, offset);
    const auto newline = text.find('\n', offset);
    const std::string_view raw_line =
        text.substr(line_start, newline == std::string_view::npos ? std::string_view::npos : newline + 1 - line_start);
    std::string shown;
    for (char c : raw_line) {
        if (c != '\r' && c != '\n') shown += c;
    }

    std::string caret;
    std::uint32_t characters = 0;
    for (std::size_t i = 0; i < shown.size() && characters < at.column - 1; ++i) {
        if (is_continuation_byte(shown[i])) continue;
        caret += shown[i] == '\t' ? '\t' : ' ';
        ++characters;
    }
    caret += "^---";

    const std::string number = std::to_string(at.line);
    const std::string gutter(number.size(), ' ');
    std::string result;
    result += gutter + "--> " + number + ":" + std::to_string(at.column) + "\n";
    result += gutter + " |\n";
    result += number + " | " + shown + "\n";
    result += gutter + " | " + caret + "\n";
    result += gutter + " |\n";
    result += gutter + " = " + expected_message(std::move(expected));
    return result;
}

}  // namespace corvane::parser
