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

// Eight bytes as one number, the first lowest, on any host.
inline std::uint64_t eight_bytes_at(const char* at) {
    std::uint64_t word;
    std::memcpy(&word, at, 8);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    return word;
}

// How many of the bytes of `marks` have their top bit set, and no other bit: a sum of
// the bytes in one multiplication, where a population count is a library call on the
// oldest x86-64.
inline std::size_t marked_bytes(std::uint64_t marks) {
    return static_cast<std::size_t>(((marks >> 7) * 0x0101010101010101ull) >> 56);
}

// The top bit of each continuation byte of `word`: bit 7 set and bit 6 (shifted to bit
// 7) clear.
inline std::uint64_t continuation_bytes(std::uint64_t word) { return word & ~(word << 1) & 0x8080808080808080ull; }

// The top bit of each "\n" of `word`, exactly: after the XOR a line break is the only
// zero byte, and adding 0x7F to a byte's low seven bits sets its top bit unless they are
// all clear, with no carry into the next byte.
inline std::uint64_t line_break_bytes(std::uint64_t word) {
    constexpr std::uint64_t low_bits = 0x7F7F7F7F7F7F7F7Full;
    const std::uint64_t x = word ^ 0x0A0A0A0A0A0A0A0Aull;
    return ~(((x & low_bits) + low_bits) | x | low_bits);
}

// The line and column of offsets visited in increasing order, counted in one pass over
// the text however many offsets there are.
class PositionCounter {
public:
    explicit PositionCounter(std::string_view text) : text_(text) {}

    // Moves to `offset` (at most the text's size), which must not lie before the last one
    // and must start a code point. Eight bytes at a time, each word's line breaks and
    // characters found together: the stretches between offsets are short, and a search
    // for the next break and a count behind it each cost a call and a tail byte by byte.
    void advance_to(std::size_t offset) {
        const char* const data = text_.data();
        std::size_t at = counted_;
        counted_ = offset;
        for (; at + 8 <= offset; at += 8) count(eight_bytes_at(data + at), 8);
        if (at == offset) return;
        // The last few bytes, as the top of the word that ends at `offset` where the text
        // has one.
        const auto rest = static_cast<unsigned>(offset - at);
        std::uint64_t word = 0;
        if (offset >= 8) {
            word = eight_bytes_at(data + offset - 8) >> (8 * (8 - rest));
        } else {
            for (unsigned i = 0; i < rest; ++i) {
                word |= std::uint64_t{static_cast<unsigned char>(data[at + i])} << (8 * i);
            }
        }
        count(word, rest);
    }
    std::size_t line() const { return line_; }
    std::size_t column() const { return column_; }

private:
    // Counts the `bytes` lowest bytes of `word` (one to eight), the rest of which are zero
    // and so neither line breaks nor continuation bytes.
    void count(std::uint64_t word, unsigned bytes) {
        const std::uint64_t breaks = line_break_bytes(word);
        if (breaks == 0) {
            column_ += bytes - marked_bytes(continuation_bytes(word));
            return;
        }
        line_ += marked_bytes(breaks);
        // The characters after the last break begin the new line.
        const auto last = static_cast<unsigned>(63 - std::countl_zero(breaks)) / 8;
        const std::uint64_t after = last == 7 ? 0 : word >> (8 * (last + 1));
        column_ = 1 + (bytes - 1 - last) - marked_bytes(continuation_bytes(after));
    }

    std::string_view text_;
    std::size_t counted_ = 0;
    std::size_t line_ = 1;
    std::size_t column_ = 1;
};

}  // namespace corvane
