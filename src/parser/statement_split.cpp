#include "parser/statement_split.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "error/text_position.hpp"

namespace corvane::parser {
namespace {

// What a byte is to the splitter outside strings, names and comments. Every byte of a
// multi-byte UTF-8 sequence lies above 0x7F and so is code.
enum class ByteClass : std::uint8_t { code, blank, quote, slash, semicolon };

constexpr std::array<ByteClass, 256> byte_classes = [] {
    std::array<ByteClass, 256> classes{};
    for (const unsigned char c : {' ', '\t', '\r', '\n'}) classes[c] = ByteClass::blank;
    for (const unsigned char c : {'\'', '"', '`'}) classes[c] = ByteClass::quote;
    classes['/'] = ByteClass::slash;
    classes[';'] = ByteClass::semicolon;
    return classes;
}();

constexpr std::size_t npos = std::string_view::npos;

// cypher5 strings: a backslash escapes the character after it, whatever it is. Skipping
// one byte of an escaped multi-byte character is enough, as its other bytes are no quote
// and no backslash.
std::size_t escaped_string_end(std::string_view text, std::size_t from, char quote) {
    for (std::size_t at = from; at < text.size(); ++at) {
        if (text[at] == quote) return at + 1;
        if (text[at] == '\\') ++at;
    }
    return npos;
}

// cypher5 names: "``" inside a name stands for one backtick, and a lone backtick closes
// it. When only pairs follow, the name closes at the first backtick of the last pair,
// which is how the pattern `(?:[^`]|``)*` followed by a backtick matches, backtracking.
std::size_t backticked_name_end(std::string_view text, std::size_t from) {
    std::size_t last_pair = npos;
    for (std::size_t at = text.find('`', from); at != npos; at = text.find('`', at + 2)) {
        if (at + 1 == text.size() || text[at + 1] != '`') return at + 1;
        last_pair = at;
    }
    return last_pair == npos ? npos : last_pair + 1;
}

// One past the quote that closes the string or name opened by `quote` just before
// `from`, or npos when nothing closes it.
std::size_t quoted_end(std::string_view text, std::size_t from, char quote, Dialect dialect) {
    if (dialect == Dialect::cypher5) {
        return quote == '`' ? backticked_name_end(text, from) : escaped_string_end(text, from, quote);
    }
    const std::size_t close = text.find(quote, from);
    return close == npos ? npos : close + 1;
}

}  // namespace

std::vector<StatementSpan> split_statements(std::string_view text, Dialect dialect) {
    std::vector<StatementSpan> statements;
    PositionCounter positions(text);
    std::size_t start = npos;  // of the statement being read, once it has a character
    const auto close = [&](std::size_t end) {
        if (start == npos) return;
        positions.advance_to(start);
        statements.push_back({start, end, positions.line(), positions.column()});
        start = npos;
    };

    // Once a quote of one kind is found unclosed, every later quote of that kind is too:
    // a later one lies where the search from the first passed on, or right after an
    // escaping backslash, whence that search read on the same way. Likewise every "/*"
    // after one that no "*/" follows. Remembering both keeps the split linear.
    std::array<bool, 3> unclosed_quotes{};
    const auto unclosed_slot = [&unclosed_quotes](char quote) -> bool& {
        return unclosed_quotes[quote == '\'' ? 0 : quote == '"' ? 1 : 2];
    };
    bool unclosed_comments = false;

    std::size_t at = 0;
    while (at < text.size()) {
        const char c = text[at];
        switch (byte_classes[static_cast<unsigned char>(c)]) {
        case ByteClass::blank:
            ++at;
            continue;
        case ByteClass::semicolon:
            close(at);
            ++at;
            continue;
        case ByteClass::quote: {
            if (start == npos) start = at;
            bool& unclosed = unclosed_slot(c);
            const std::size_t end = unclosed ? npos : quoted_end(text, at + 1, c, dialect);
            unclosed = end == npos;
            at = end == npos ? at + 1 : end;
            continue;
        }
        case ByteClass::slash:
            if (at + 1 < text.size() && text[at + 1] == '/') {
                at = text.find('\n', at + 2);
                if (at == npos) at = text.size();
                continue;
            }
            if (at + 1 < text.size() && text[at + 1] == '*' && !unclosed_comments) {
                const std::size_t comment_close = text.find("*/", at + 2);
                unclosed_comments = comment_close == npos;
                if (comment_close != npos) {
                    at = comment_close + 2;
                    continue;
                }
            }
            // A lone slash, or a "/*" that nothing closes: a division sign.
            if (start == npos) start = at;
            ++at;
            continue;
        case ByteClass::code:
            if (start == npos) start = at;
            do {
                ++at;
            } while (at < text.size() && byte_classes[static_cast<unsigned char>(text[at])] == ByteClass::code);
            continue;
        }
    }
    close(text.size());
    return statements;
}

}  // namespace corvane::parser
