// Whitespace, comments, character classes and reserved words, shared by the matcher, the
// builders and the direct parser.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "error/text_position.hpp"

namespace corvane::parser {

// The classes of the ASCII bytes, looked up in one load: names and skips test every
// byte of a query, most of them more than once.
namespace char_class {
inline constexpr std::uint8_t whitespace = 1;
inline constexpr std::uint8_t letter = 2;
inline constexpr std::uint8_t digit = 4;
inline constexpr std::uint8_t underscore = 8;
// Where a skip may move on: whitespace and the "/" that may open a comment.
inline constexpr std::uint8_t skip_start = 16;
inline constexpr std::uint8_t identifier_start = letter | underscore;
inline constexpr std::uint8_t identifier_char = letter | digit | underscore;
}  // namespace char_class

inline constexpr std::array<std::uint8_t, 256> char_classes = [] {
    std::array<std::uint8_t, 256> classes{};
    for (unsigned char c : {' ', '\t', '\r', '\n'}) classes[c] = char_class::whitespace | char_class::skip_start;
    classes['/'] = char_class::skip_start;
    for (int c = 'a'; c <= 'z'; ++c) classes[c] = classes[c - 'a' + 'A'] = char_class::letter;
    for (int c = '0'; c <= '9'; ++c) classes[c] = char_class::digit;
    classes['_'] = char_class::underscore;
    return classes;
}();

inline bool in_class(unsigned char c, std::uint8_t classes) { return (char_classes[c] & classes) != 0; }
inline bool is_alpha(unsigned char c) { return in_class(c, char_class::letter); }
inline bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool is_identifier_start(unsigned char c) { return in_class(c, char_class::identifier_start); }
inline bool is_identifier_char(unsigned char c) { return in_class(c, char_class::identifier_char); }
inline bool is_whitespace(unsigned char c) { return in_class(c, char_class::whitespace); }

// How many of the sixteen bytes at `at` are name characters (ASCII letters, digits, "_")
// before the first that is not: all sixteen tested at once, where a loop byte by byte
// ends at a branch that words of every length make hard to predict.
inline std::uint32_t identifier_chars_in_16(const char* at) {
    using Block = unsigned char __attribute__((vector_size(16)));
    Block bytes;
    std::memcpy(&bytes, at, 16);
    // Folding in the lower-case bit takes each letter, and no other byte, to 'a'..'z'.
    const Block letter_places = (bytes | 0x20) - 'a';
    const Block digit_places = bytes - '0';
    const auto names = (letter_places < 26) | (digit_places < 10) | (bytes == '_');
    const char* const marks = reinterpret_cast<const char*>(&names);
    for (std::uint32_t half = 0; half < 2; ++half) {
        // The first byte that is no name character, counted from the lowest.
        const std::uint64_t word = eight_bytes_at(marks + 8 * half);
        if (~word != 0) return 8 * half + static_cast<std::uint32_t>(std::countr_one(word)) / 8;
    }
    return 16;
}

constexpr char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c; }

// Whether `text` is the keyword `upper` (written in upper case) in any letter case.
inline bool is_word(std::string_view text, std::string_view upper) {
    if (text.size() != upper.size()) return false;
    for (std::size_t i = 0; i < upper.size(); ++i) {
        if (ascii_upper(text[i]) != upper[i]) return false;
    }
    return true;
}

// A word's first eight bytes as one number, the first byte lowest, with ASCII letters in
// upper case: a word is compared with a keyword in one step. This is the code of a
// keyword written in upper case; word_code reads the same from a text.
constexpr std::uint64_t keyword_code(std::string_view upper) {
    std::uint64_t code = 0;
    for (std::size_t i = 0; i < upper.size() && i < 8; ++i) {
        code |= std::uint64_t{static_cast<unsigned char>(upper[i])} << (8 * i);
    }
    return code;
}

// The bytes of `code` with their letters in upper case. Folding clears the lower-case bit
// of every byte from 0x40 up: only a letter becomes an upper-case letter, so a word
// matches a keyword's code only where its letters match.
constexpr std::uint64_t upper_case_letters(std::uint64_t code) { return code & ~((code & 0x4040404040404040) >> 1); }

// The mask that keeps a code's first `count` bytes (all eight from eight on).
constexpr std::uint64_t first_bytes_mask(std::uint32_t count) {
    return count >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * count)) - 1;
}

// The `count` bytes at `at`, for 2 * sizeof(Half) > count >= sizeof(Half), as a number:
// two loads of a Half, which overlap where the bytes are fewer than two Halves.
template <class Half>
std::uint64_t overlapping_loads(const char* at, std::uint32_t count) {
    Half low = 0;
    Half high = 0;
    std::memcpy(&low, at, sizeof(Half));
    std::memcpy(&high, at + count - sizeof(Half), sizeof(Half));
    if constexpr (std::endian::native == std::endian::big) {
        low = static_cast<Half>(__builtin_bswap64(low) >> (64 - 8 * sizeof(Half)));
        high = static_cast<Half>(__builtin_bswap64(high) >> (64 - 8 * sizeof(Half)));
    }
    return low | (std::uint64_t{high} << (8 * (count - sizeof(Half))));
}

// The code of the `count` (1 to 8) bytes at `at`, read without touching a byte past them.
inline std::uint64_t word_code(const char* at, std::uint32_t count) {
    if (count >= 4) return upper_case_letters(overlapping_loads<std::uint32_t>(at, count));
    if (count >= 2) return upper_case_letters(overlapping_loads<std::uint16_t>(at, count));
    return upper_case_letters(static_cast<unsigned char>(at[0]));
}

// The words the core grammar's keyword rule rejects as identifiers. keyword tries ALL,
// AND, ANY, AS, ASC, ... in alphabetical order, takes the first that matches and then
// needs a boundary, so a word is rejected exactly when it is listed and no shorter listed
// word begins it: ASC, ASCENDING, DESCENDING, ENDS and ORDER stay identifiers (AS, DESC,
// END and OR come first and are followed by a letter).
inline constexpr std::size_t longest_reserved_word = 8;
inline constexpr std::string_view reserved_words[] = {
    "AS",     "BY",     "DO",     "IN",     "IS",     "ON",     "OR",                                   //
    "ALL",    "AND",    "ANY",    "END",    "FOR",    "NEW",    "NOT",    "SET",    "XOR",              //
    "CALL",   "CASE",   "DESC",   "DROP",   "ELSE",   "FROM",   "NONE",   "NULL",   "SKIP",   "THEN",   //
    "TRUE",   "WHEN",   "WITH",                                                                         //
    "COUNT",  "FALSE",  "LIMIT",  "MATCH",  "MERGE",  "UNION",  "WHERE",  "YIELD",                      //
    "CREATE", "DELETE", "DETACH", "EXISTS", "REMOVE", "RETURN", "SINGLE", "STARTS", "UNWIND",           //
    "CONTAINS", "DISTINCT", "OPTIONAL"};

// The reserved words' codes, hashed by one multiplication into slots of their own, so
// that a word is looked up with one comparison. The multiplier is the first odd multiple
// of the golden ratio's fraction that keeps them apart; an empty slot holds zero, which
// no word's code is.
struct ReservedWordTable {
    static constexpr int slot_bits = 8;
    std::uint64_t multiplier;
    std::array<std::uint64_t, std::size_t{1} << slot_bits> codes;

    constexpr std::size_t slot(std::uint64_t code) const { return (code * multiplier) >> (64 - slot_bits); }
};

inline constexpr ReservedWordTable reserved_word_table = [] {
    static_assert(std::size(reserved_words) < ReservedWordTable{}.codes.size());
    for (std::uint64_t step = 1;; ++step) {
        ReservedWordTable table{(0x9E3779B97F4A7C15 * step) | 1, {}};
        bool distinct = true;
        for (std::string_view word : reserved_words) {
            const std::uint64_t code = keyword_code(word);
            std::uint64_t& slot = table.codes[table.slot(code)];
            distinct = distinct && slot == 0;
            slot = code;
        }
        if (distinct) return table;
    }
}();

// Whether the word of `length` identifier characters whose first eight have `code`
// spells a reserved word, in any case.
inline bool is_reserved_word(std::uint64_t code, std::uint32_t length) {
    return length >= 2 && length <= longest_reserved_word &&
           reserved_word_table.codes[reserved_word_table.slot(code)] == code;
}

// Whether `length` identifier characters at `word` spell a reserved word, in any case.
inline bool is_reserved_word(const char* word, std::uint32_t length) {
    return length >= 2 && length <= longest_reserved_word && is_reserved_word(word_code(word, length), length);
}

// The implicit skip of normal rules: WHITESPACE* ~ (COMMENT ~ WHITESPACE*)*.
struct Skipper {
    std::string_view text;
    // A "/*" is a comment only when a "*/" follows it somewhere; knowing where the last
    // one is keeps an unterminated "/*" from costing a scan to the end at every skip. It
    // is searched for when a skip first meets a "/*", so that a text with none, as most
    // are, is not read an extra time for it.
    mutable std::uint32_t last_close = not_searched;

    static constexpr std::uint32_t not_searched = UINT32_MAX - 1;

    static std::uint32_t last_block_comment_close(std::string_view text) {
        // A text of unterminated comments has no "*/" to stop at, and this search reads it
        // all: sixteen places at a time, where a search place by place took most of its
        // parse.
        using Block = unsigned char __attribute__((vector_size(16)));
        const char* const data = text.data();
        // "*/" may start at each place before `places`, the first the search has not read.
        std::size_t places = text.size() < 2 ? 0 : text.size() - 1;
        for (; places >= 16; places -= 16) {
            Block stars, slashes;
            std::memcpy(&stars, data + places - 16, 16);
            std::memcpy(&slashes, data + places - 15, 16);
            const auto closes = (stars == '*') & (slashes == '/');
            std::uint64_t halves[2];
            std::memcpy(halves, &closes, 16);
            if ((halves[0] | halves[1]) != 0) break;
        }
        for (std::size_t at = places; at-- > 0;) {
            if (data[at] == '*' && data[at + 1] == '/') return static_cast<std::uint32_t>(at);
        }
        return UINT32_MAX;
    }

    // Whether a "*/" starts at `from` or after it.
    bool closes_after(std::uint32_t from) const {
        if (last_close == not_searched) last_close = last_block_comment_close(text);
        return last_close != UINT32_MAX && last_close >= from;
    }

    [[gnu::always_inline]] std::uint32_t skip(std::uint32_t pos) const {
        // Most elements follow each other directly or after one space.
        const auto next = [this](std::uint32_t at) {
            return at < text.size() ? static_cast<unsigned char>(text[at]) : 0;
        };
        if (!in_class(next(pos), char_class::skip_start)) return pos;
        if (is_whitespace(next(pos)) && !in_class(next(pos + 1), char_class::skip_start)) return pos + 1;
        return skip_whitespace_and_comments(pos);
    }

    std::uint32_t skip_whitespace_and_comments(std::uint32_t pos) const {
        const char* s = text.data();
        const auto n = static_cast<std::uint32_t>(text.size());
        for (;;) {
            while (pos < n && is_whitespace(static_cast<unsigned char>(s[pos]))) ++pos;
            if (pos + 1 >= n || s[pos] != '/') return pos;
            if (s[pos + 1] == '/') {
                const void* newline = std::memchr(s + pos + 2, '\n', n - pos - 2);
                pos = newline ? static_cast<std::uint32_t>(static_cast<const char*>(newline) - s) + 1 : n;
            } else if (s[pos + 1] == '*' && closes_after(pos + 2)) {
                pos = static_cast<std::uint32_t>(text.find("*/", pos + 2)) + 2;
            } else {
                return pos;
            }
        }
    }
};

}  // namespace corvane::parser
