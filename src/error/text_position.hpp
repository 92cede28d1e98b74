// Lines and columns in a query text, as every message and finding gives them: 1-based, a
// line ending at each "\n", columns counted in characters (UTF-8 code points).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace corvane {

inline bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Counted eight bytes at a time: a continuation byte is one whose top bits are 10.
inline std::size_t code_points(std::string_view text) {
    constexpr std::uint64_t top_bits = 0x8080808080808080ull;
    std::size_t continuations = 0;
    std::size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + at, 8);
        // Bit 7 of a byte set and bit 6 (shifted to bit 7) clear.
        continuations += static_cast<std::size_t>(std::popcount(word & ~(word << 1) & top_bits));
    }
    for (; at < text.size(); ++at) continuations += is_continuation_byte(text[at]);
    return text.size() - continuations;
}

// The line and column of offsets visited in increasing order, counted in one pass over
// the text however many offsets there are.
class PositionCounter {
public:
    explicit PositionCounter(std::string_view text) : text_(text) {}

    // Moves to `offset` (at most the text's size), which must not lie before the last one
    // and must start a code point.
    void advance_to(std::size_t offset) {
        std::string_view passed = text_.substr(counted_, offset - counted_);
        counted_ = offset;
        while (const void* line_break = std::memchr(passed.data(), '\n', passed.size())) {
            ++line_;
            column_ = 1;
            passed.remove_prefix(static_cast<const char*>(line_break) - passed.data() + 1);
        }
        column_ += code_points(passed);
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
