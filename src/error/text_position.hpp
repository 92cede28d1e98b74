// Lines and columns in a query text, as every message and finding gives them: 1-based, a
// line ending at each "\n", columns counted in characters (UTF-8 code points).
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace corvane {

inline bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

inline std::size_t code_points(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return !is_continuation_byte(c); }));
}

// The line and column of offsets visited in increasing order, counted in one pass over
// the text however many offsets there are.
class PositionCounter {
public:
    explicit PositionCounter(std::string_view text) : text_(text) {}

    // Moves to `offset` (at most the text's size), which must not lie before the last one
    // and must start a code point.
    void advance_to(std::size_t offset) {
        const std::string_view passed = text_.substr(counted_, offset - counted_);
        counted_ = offset;
        const std::size_t last_break = passed.rfind('\n');
        if (last_break == std::string_view::npos) {
            column_ += code_points(passed);
            return;
        }
        line_ += static_cast<std::size_t>(std::count(passed.begin(), passed.end(), '\n'));
        column_ = 1 + code_points(passed.substr(last_break + 1));
    }
    std::size_t line() const { return line_; }
    std::size_t column() const { return column_; }

private:
    std::string_view text_;
    std::size_t counted_ = 0;
    std::size_t line_ = 1;
    std::size_t column_ = 1;
};

}  // namespace corvane
