// Reading what the grammar matched as literals (keywords, operators) from the query text
// around the nodes: the parse tree has no node for them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "error/cypher_error.hpp"
#include "parser/parse_tree.hpp"

namespace corvane::parser::builder {

inline CypherError fail(std::string message, std::uint32_t offset = 0) {
    return CypherError::parse(std::move(message), offset);
}

// A message naming a rule: "Unknown atom: " + "variable".
inline std::string unexpected(std::string_view prefix, Rule rule) {
    std::string message(prefix);
    message += rule_name(rule);
    return message;
}

// The offset of the next element after `offset`, past whitespace and comments.
inline std::uint32_t next_element(NodeRef within, std::uint32_t offset) {
    return within.skip_from(offset);
}

// The character at the next element after `offset`, upper-cased (0 at the end).
inline char upper_char_at_next_element(NodeRef within, std::uint32_t offset) {
    const std::uint32_t at = next_element(within, offset);
    if (at >= within.source().size()) return 0;
    return ascii_upper(within.source()[at]);
}

// `text` upper-cased with whitespace and comments removed (operator texts such as
// "is /* c */ not  null" become "ISNOTNULL").
inline std::string compact_upper(NodeRef node) {
    std::string out;
    const std::string_view source = node.source();
    std::uint32_t at = node.start();
    while (true) {
        at = next_element(node, at);
        if (at >= node.end()) break;
        out += ascii_upper(source[at++]);
    }
    return out;
}

inline bool starts_with_word(NodeRef node, std::string_view upper) {
    const std::string_view text = node.text();
    return text.size() >= upper.size() && is_word(text.substr(0, upper.size()), upper);
}

}  // namespace corvane::parser::builder
