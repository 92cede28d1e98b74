// The direct parser's entry and its lexical rules: keywords, names, parameters, strings.
#include "parser/direct/direct_parser.hpp"

#include <bit>
#include <cstring>
#include <limits>

#include "error/text_position.hpp"

namespace corvane::parser::direct {

namespace {

// Steps of work per byte of text: real queries take a few; a text that needs more is
// left to the matcher, which keeps the parse linear with its memo.
constexpr std::uint64_t steps_per_byte = 4;
constexpr std::uint64_t steps_base = 256;

// The first `quote` or backslash in [at, end), or nullptr: in one pass, sixteen bytes at
// a time, where a search for each apart read a long string twice.
const char* quote_or_escape(const char* at, const char* end, unsigned char quote) {
    using Block = unsigned char __attribute__((vector_size(16)));
    for (; end - at >= 16; at += 16) {
        Block bytes;
        std::memcpy(&bytes, at, 16);
        const auto found = (bytes == quote) | (bytes == '\\');
        // A byte of `found` is all ones where the byte there matched: the first match is
        // the lowest set byte of the first half with one.
        const char* const marks = reinterpret_cast<const char*>(&found);
        for (std::uint32_t half = 0; half < 2; ++half) {
            const std::uint64_t word = eight_bytes_at(marks + 8 * half);
            if (word != 0) return at + 8 * half + std::countr_zero(word) / 8;
        }
    }
    for (; at < end; ++at) {
        if (static_cast<unsigned char>(*at) == quote || *at == '\\') return at;
    }
    return nullptr;
}

}  // namespace

Attempt attempt(std::string_view text, Dialect dialect) {
    if (text.size() >= std::numeric_limits<std::uint32_t>::max()) return {};
    DirectParser parser(text, dialect);
    std::optional<syntax::SyntaxTree> tree = parser.cypher();
    return {std::move(tree), parser.at_limit()};
}

DirectParser::DirectParser(std::string_view text, Dialect dialect)
    : text_(text),
      data_(text.data()),
      size_(static_cast<std::uint32_t>(text.size())),
      skipper_{text},
      cypher5_(dialect == Dialect::cypher5),
      steps_left_(steps_per_byte * text.size() + steps_base) {}

bool DirectParser::take_text(std::string_view literal) {
    skip();
    if (size_ - pos_ < literal.size() || text_.compare(pos_, literal.size(), literal) != 0) return false;
    pos_ += static_cast<std::uint32_t>(literal.size());
    return true;
}

std::uint32_t DirectParser::scan_word() {
    const char* const start = data_ + pos_;
    const char* const end = data_ + size_;
    const char* at = start;
    for (;;) {
        if (end - at < 16) {
            while (at != end && is_identifier_char(static_cast<unsigned char>(*at))) ++at;
            break;
        }
        const std::uint32_t run = identifier_chars_in_16(at);
        at += run;
        if (run < 16) break;
    }
    const auto length = static_cast<std::uint32_t>(at - start);
    // The byte after the word, which is the first byte where there is no word.
    if (at != end && static_cast<unsigned char>(*at) >= 0x80) bail();
    word_start_ = pos_;
    word_length_ = length;
    if (end - start >= 8) {
        // Most words have eight bytes of text from their start: one load, and the bytes
        // past the word masked off.
        word_code_ = upper_case_letters(eight_bytes_at(start) & first_bytes_mask(length));
    } else {
        word_code_ = length == 0 ? 0 : word_code(start, length);
    }
    return length;
}

std::string_view DirectParser::expect_identifier() {
    if (auto name = identifier()) return *name;
    bail();
    return {};
}

// backtick_identifier: BACKTICK ~ (!BACKTICK ~ ANY_CHAR)* ~ BACKTICK
// cypher5: a doubled backtick inside stands for one. The name keeps its backticks.
std::optional<std::string_view> DirectParser::backtick_identifier() {
    if (peek() != '`') return std::nullopt;
    std::uint32_t at = pos_ + 1;
    for (;;) {
        const void* close = std::memchr(data_ + at, '`', size_ - at);
        // Without a closing backtick the text fails wherever a name is needed; giving
        // it up here also keeps each later backtick from scanning to the end again.
        if (close == nullptr) {
            bail();
            return std::nullopt;
        }
        at = static_cast<std::uint32_t>(static_cast<const char*>(close) - data_) + 1;
        if (!cypher5_ || at >= size_ || data_[at] != '`') break;
        ++at;
    }
    const std::string_view name = text_.substr(pos_, at - pos_);
    pos_ = at;
    return name;
}

// parameter: "$" ~ ((ALPHA / "_") ~ (ALNUM / "_")* / DIGIT+)
// cypher5: "$" ~ (DIGIT+ / identifier). Atomic: nothing is skipped after "$".
std::optional<std::string_view> DirectParser::parameter() {
    if (!at('$')) return std::nullopt;
    const std::uint32_t start = ++pos_;
    std::uint32_t digits = 0;
    while (is_digit(peek(digits))) ++digits;
    const unsigned char first = peek();
    if (cypher5_ && digits == 0) {
        // identifier() skips first: a skip here means there is no name.
        if (is_whitespace(first) || first == '/') {
            bail();
            return std::nullopt;
        }
        auto name = identifier();
        if (!name) bail();
        return name;
    }
    if (!cypher5_ && is_identifier_start(first)) {
        pos_ += word_length();
    } else if (digits != 0) {
        pos_ += digits;
        // A name going on right after the digits ends differently in the two forms.
        if (is_identifier_char(peek()) || peek() >= 0x80) bail();
    } else {
        bail();
        return std::nullopt;
    }
    return text_.substr(start, pos_ - start);
}

// string_literal: "\"" ~ (!"\"" ~ ANY_CHAR)* ~ "\"" / "'" ~ (!"'" ~ ANY_CHAR)* ~ "'"
// cypher5: a backslash escapes the character after it. The value is the text between
// the quotes as written.
std::optional<std::string_view> DirectParser::string_literal() {
    const unsigned char quote = peek();
    std::uint32_t at = pos_ + 1;
    for (;;) {
        // The next quote, or in cypher5 a backslash before it, which escapes the byte after
        // it.
        const char* end = cypher5_ ? quote_or_escape(data_ + at, data_ + size_, quote)
                                   : static_cast<const char*>(std::memchr(data_ + at, quote, size_ - at));
        if (end == nullptr) {
            bail();
            return std::nullopt;
        }
        at = static_cast<std::uint32_t>(end - data_) + 1;
        if (*end == static_cast<char>(quote)) break;
        if (at == size_) {
            bail();
            return std::nullopt;
        }
        ++at;
    }
    const std::string_view value = text_.substr(pos_ + 1, at - pos_ - 2);
    pos_ = at;
    return value;
}

}  // namespace corvane::parser::direct
