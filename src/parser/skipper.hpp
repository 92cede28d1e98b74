// Whitespace, comments and character classes, shared by the matcher and the builders.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace corvane::parser {

inline bool is_alpha(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
inline bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool is_identifier_start(unsigned char c) { return is_alpha(c) || c == '_'; }
inline bool is_identifier_char(unsigned char c) { return is_alpha(c) || is_digit(c) || c == '_'; }
inline bool is_whitespace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
constexpr char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c; }

// Whether `text` is the keyword `upper` (written in upper case) in any letter case.
inline bool is_word(std::string_view text, std::string_view upper) {
    if (text.size() != upper.size()) return false;
    for (std::size_t i = 0; i < upper.size(); ++i) {
        if (ascii_upper(text[i]) != upper[i]) return false;
    }
    return true;
}

// Whether `length` identifier characters at `word` spell a word the core grammar's
// identifiers reject (grammar_lexical.cpp lists them), in any case.
bool is_reserved_word(const char* word, std::uint32_t length);

// The implicit skip of normal rules: WHITESPACE* ~ (COMMENT ~ WHITESPACE*)*.
struct Skipper {
    std::string_view text;
    // A "/*" is a comment only when a "*/" follows it somewhere; knowing where the last
    // one is keeps an unterminated "/*" from costing a scan to the end at every skip.
    std::uint32_t last_close;

    static bool contains_block_comment_open(std::string_view text) {
        const char* end = text.data() + text.size();
        for (const char* at = text.data(); at < end; ++at) {
            at = static_cast<const char*>(std::memchr(at, '/', static_cast<std::size_t>(end - at)));
            if (at == nullptr) return false;
            if (at + 1 < end && at[1] == '*') return true;
        }
        return false;
    }

    static std::uint32_t last_block_comment_close(std::string_view text) {
        // Most texts have no "/*" at all, and the forward search for one is much faster
        // than the backward search for the last "*/".
        if (!contains_block_comment_open(text)) return UINT32_MAX;
        const auto at = text.rfind("*/");
        return at == std::string_view::npos ? UINT32_MAX : static_cast<std::uint32_t>(at);
    }

    std::uint32_t skip(std::uint32_t pos) const {
        const char* s = text.data();
        const auto n = static_cast<std::uint32_t>(text.size());
        for (;;) {
            while (pos < n && is_whitespace(static_cast<unsigned char>(s[pos]))) ++pos;
            if (pos + 1 >= n || s[pos] != '/') return pos;
            if (s[pos + 1] == '/') {
                const void* newline = std::memchr(s + pos + 2, '\n', n - pos - 2);
                pos = newline ? static_cast<std::uint32_t>(static_cast<const char*>(newline) - s) + 1 : n;
            } else if (s[pos + 1] == '*' && last_close != UINT32_MAX && last_close >= pos + 2) {
                pos = static_cast<std::uint32_t>(text.find("*/", pos + 2)) + 2;
            } else {
                return pos;
            }
        }
    }
};

}  // namespace corvane::parser
