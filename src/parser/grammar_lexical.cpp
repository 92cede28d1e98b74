// Lexical rules: end of input, identifiers and keywords, names, word operators,
// count(*), numbers, strings, booleans, null and parameters. Atomic bodies scan bytes
// directly: nothing inside an atomic rule skips, makes nodes or records failures.
#include <algorithm>
#include <array>
#include <cstring>

#include "parser/combinators.hpp"
#include "parser/skipper.hpp"

namespace corvane::parser {
namespace {

bool is_hex_digit(unsigned char c) { return is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
bool is_octal_digit(unsigned char c) { return c >= '0' && c <= '7'; }

}  // namespace

using namespace g;

// EOI: succeeds, consuming nothing, only at the end of the text.
bool Matcher::EOI() {
    return invoke(Rule::EOI, [this] { return at_end(); });
}

bool Matcher::scan_identifier_start() {
    if (!is_identifier_start(peek())) return false;
    ++pos_;
    return true;
}

bool Matcher::scan_identifier_chars() {
    while (has(0) && is_identifier_char(peek())) ++pos_;
    return true;
}

bool Matcher::scan_digits() {
    const std::uint32_t from = pos_;
    while (has(0) && is_digit(peek())) ++pos_;
    return pos_ != from;
}

// identifier: !keyword ~ (ALPHA / "_") ~ (ALNUM / "_")* / backtick_identifier
// keyword is decided on the run of identifier characters here, which is also the name.
// cypher5: any name, reserved words included (Cypher reads a keyword where a name
// stands as that name), with letters beyond ASCII.
bool Matcher::identifier() {
    return invoke(Rule::identifier, [this] {
        const std::uint32_t length = identifier_run_length();
        if (length == 0 || !is_name_start(peek()) || (!cypher5_ && is_reserved_word(text_ + pos_, length))) {
            return backtick_identifier();
        }
        pos_ += length;
        return true;
    });
}

// backtick_identifier: BACKTICK ~ (!BACKTICK ~ ANY_CHAR)* ~ BACKTICK
// cypher5: a doubled backtick inside stands for one.
bool Matcher::backtick_identifier() {
    return invoke(Rule::backtick_identifier, [this] {
        if (peek() != '`' || !has(0)) return false;
        std::uint32_t at = pos_ + 1;
        for (;;) {
            const void* close = std::memchr(text_ + at, '`', size_ - at);
            if (!close) return false;
            at = static_cast<std::uint32_t>(static_cast<const char*>(close) - text_) + 1;
            if (!cypher5_ || at >= size_ || text_[at] != '`') break;
            ++at;
        }
        pos_ = at;
        return true;
    });
}

// keyword: ( ^"ALL" / ^"AND" / ... / ^"YIELD" ) ~ BOUNDARY, decided on the whole
// identifier-character run at this offset (see reserved_words).
bool Matcher::keyword() {
    return invoke(Rule::keyword, [this] {
        const std::uint32_t length = identifier_run_length();
        if (!is_reserved_word(text_ + pos_, length)) return false;
        pos_ += length;
        return true;
    });
}

std::uint32_t Matcher::identifier_run_length() const {
    std::uint32_t length = 0;
    while (has(length) && is_name_char(peek(length))) ++length;
    return length;
}

bool Matcher::variable() {
    return invoke(Rule::variable, [this] { return identifier(); });
}
bool Matcher::label_name() {
    return invoke(Rule::label_name, [this] { return identifier(); });
}
bool Matcher::rel_type_name() {
    return invoke(Rule::rel_type_name, [this] { return identifier(); });
}
bool Matcher::property_key_name() {
    return invoke(Rule::property_key_name, [this] { return identifier(); });
}
bool Matcher::procedure_result_field() {
    return invoke(Rule::procedure_result_field, [this] { return identifier(); });
}

// procedure_name: identifier ~ ("." ~ identifier)*
bool Matcher::procedure_name() {
    return invoke(Rule::procedure_name, [this] {
        return seq(r<&Matcher::identifier>, star(seq(Lit{"."}, r<&Matcher::identifier>)))(*this);
    });
}

// namespace: (identifier ~ ".")+
bool Matcher::namespace_() {
    return invoke(Rule::namespace_, [this] { return plus(seq(r<&Matcher::identifier>, Lit{"."}))(*this); });
}

// function_name: namespace? ~ (ALPHA / "_") ~ (ALNUM / "_")*
// cypher5: namespace? ~ identifier
bool Matcher::function_name() {
    return invoke(Rule::function_name, [this] {
        namespace_();
        if (cypher5_) return identifier();
        return scan_identifier_start() && scan_identifier_chars();
    });
}

bool Matcher::or_kw() {
    return invoke(Rule::or_kw, [this] { return IWord{"OR"}(*this); });
}
bool Matcher::xor_kw() {
    return invoke(Rule::xor_kw, [this] { return IWord{"XOR"}(*this); });
}
bool Matcher::and_kw() {
    return invoke(Rule::and_kw, [this] { return IWord{"AND"}(*this); });
}
bool Matcher::not_kw() {
    return invoke(Rule::not_kw, [this] { return IWord{"NOT"}(*this); });
}

// count_star: ^"COUNT" ~ "(" ~ "*" ~ ")"
bool Matcher::count_star() {
    return invoke(Rule::count_star, [this] { return seq(Kw{"COUNT"}, Lit{"("}, Lit{"*"}, Lit{")"})(*this); });
}

// integer_literal: "0x" ~ HEXDIGIT+ / "0o" ~ OCTDIGIT+ / DIGIT+
bool Matcher::integer_literal() {
    return invoke(Rule::integer_literal, [this] {
        if (peek() == '0' && (peek(1) == 'x' || peek(1) == 'o') && has(2)) {
            const bool hex = peek(1) == 'x';
            const std::uint32_t from = pos_;
            pos_ += 2;
            while (has(0) && (hex ? is_hex_digit(peek()) : is_octal_digit(peek()))) ++pos_;
            if (pos_ != from + 2) return true;
            pos_ = from;
        }
        return scan_digits();
    });
}

bool Matcher::scan_exponent() {
    if (peek() != 'e' && peek() != 'E') return false;
    const std::uint32_t exponent = pos_;
    ++pos_;
    if (peek() == '+' || peek() == '-') ++pos_;
    if (scan_digits()) return true;
    pos_ = exponent;
    return false;
}

// float_literal: DIGIT+ ~ "." ~ !"." ~ DIGIT* ~ (("e" / "E") ~ ("+" / "-")? ~ DIGIT+)?
// A point directly followed by another point is a range or slice, not a fraction.
// cypher5 also: "." ~ DIGIT+ ~ exponent? / DIGIT+ ~ exponent
bool Matcher::float_literal() {
    return invoke(Rule::float_literal, [this] {
        if (cypher5_ && peek() == '.') {
            ++pos_;
            if (!scan_digits()) return false;
            scan_exponent();
            return true;
        }
        if (!scan_digits()) return false;
        if (peek() != '.' || !has(0) || peek(1) == '.') return cypher5_ && scan_exponent();
        ++pos_;
        scan_digits();
        scan_exponent();
        return true;
    });
}

// string_literal: "\"" ~ (!"\"" ~ ANY_CHAR)* ~ "\"" / "'" ~ (!"'" ~ ANY_CHAR)* ~ "'"
// cypher5: a backslash escapes the character after it.
bool Matcher::string_literal() {
    return invoke(Rule::string_literal, [this] {
        const unsigned char quote = peek();
        if ((quote != '"' && quote != '\'') || !has(0)) return false;
        std::uint32_t at = pos_ + 1;
        for (;;) {
            const char* end = cypher5_ ? std::find_if(text_ + at, text_ + size_,
                                                      [quote](char c) { return c == quote || c == '\\'; })
                                       : static_cast<const char*>(std::memchr(text_ + at, quote, size_ - at));
            if (end == nullptr || end == text_ + size_) return false;
            at = static_cast<std::uint32_t>(end - text_) + 1;
            if (*end == quote) break;
            if (at == size_) return false;
            ++at;  // the escaped character
        }
        pos_ = at;
        return true;
    });
}

// boolean_literal: ^"TRUE" / ^"FALSE"
bool Matcher::boolean_literal() {
    return invoke(Rule::boolean_literal, [this] { return choice(Kw{"TRUE"}, Kw{"FALSE"})(*this); });
}

// null_literal: ^"NULL"
bool Matcher::null_literal() {
    return invoke(Rule::null_literal, [this] { return Kw{"NULL"}(*this); });
}

// parameter: "$" ~ ((ALPHA / "_") ~ (ALNUM / "_")* / DIGIT+)
// cypher5: "$" ~ (identifier / DIGIT+)
bool Matcher::parameter() {
    return invoke(Rule::parameter, [this] {
        if (peek() != '$' || !has(0)) return false;
        ++pos_;
        if (cypher5_) return scan_digits() || identifier();
        if (scan_identifier_start()) return scan_identifier_chars();
        return scan_digits();
    });
}

}  // namespace corvane::parser
