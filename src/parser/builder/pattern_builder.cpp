// Pattern nodes to `Pattern`, `PatternPart`, `NodePattern` and `RelationshipPattern`.
#include <cctype>
#include <charconv>

#include "parser/builder/builder.hpp"
#include "parser/builder/node_text.hpp"

namespace corvane::parser::builder {

using namespace syntax;

namespace {

std::vector<std::string> child_texts(NodeRef node, Rule rule) {
    std::vector<std::string> texts;
    for (NodeRef child : node.children()) {
        if (child.rule() == rule) texts.emplace_back(child.text());
    }
    return texts;
}

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// An optional sign and decimal digits as a signed 64-bit value; anything else (an empty
// piece, a lone sign, other characters, a value out of range) is no bound.
std::optional<std::int64_t> read_bound(std::string_view piece) {
    piece = trimmed(piece);
    if (!piece.empty() && piece.front() == '+') {
        piece.remove_prefix(1);
        if (!piece.empty() && piece.front() == '-') return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    return value;
}

Range read_range(std::string_view text) {
    while (!text.empty() && text.front() == '*') text.remove_prefix(1);
    const std::string_view rest = trimmed(text);
    if (rest.empty()) return {};
    const auto dots = rest.find("..");
    if (dots == std::string_view::npos) {
        const auto exact = read_bound(rest);
        return {exact, exact};
    }
    const std::string_view after = rest.substr(dots + 2);
    return {read_bound(rest.substr(0, dots)), read_bound(after.substr(0, after.find("..")))};
}

Result<RelationshipPattern> build_relationship_pattern(NodeRef node) {
    RelationshipPattern relationship;
    const std::string_view text = node.text();
    relationship.direction = text.starts_with('<') ? Direction::Incoming
                             : text.ends_with('>') ? Direction::Outgoing
                                                   : Direction::Undirected;
    for (NodeRef child : node.children()) {
        switch (child.rule()) {
            case Rule::properties: {
                CORVANE_TRY(MapOrParam properties, build_properties(child));
                relationship.properties = std::move(properties);
                break;
            }
            case Rule::variable: relationship.variable = std::string(child.text()); break;
            case Rule::rel_types: relationship.rel_types = child_texts(child, Rule::rel_type_name); break;
            case Rule::range_literal: relationship.range = read_range(child.text()); break;
            default: break;
        }
    }
    return relationship;
}

}  // namespace

Result<Pattern> build_pattern(NodeRef node) {
    Pattern pattern;
    for (NodeRef child : node.children()) {
        if (child.rule() != Rule::pattern_part) continue;
        CORVANE_TRY(PatternPart part, build_pattern_part(child));
        pattern.parts.push_back(std::move(part));
    }
    return pattern;
}

Result<PatternPart> build_pattern_part(NodeRef node) {
    PatternPart part;
    bool has_element = false;
    for (NodeRef child : node.children()) {
        if (child.rule() == Rule::variable) {
            part.variable = std::string(child.text());
            continue;
        }
        if (child.rule() != Rule::pattern_element) continue;
        if (!child.has_children()) return fail("Pattern element missing node");
        CORVANE_TRY(NodePattern start, build_node_pattern(child.child(0)));
        part.start = std::move(start);
        part.chain.clear();
        has_element = true;
        std::optional<RelationshipPattern> pending;
        for (std::uint32_t i = 1; i < child.child_count(); ++i) {
            const NodeRef step = child.child(i);
            if (step.rule() == Rule::relationship_pattern) {
                CORVANE_TRY(RelationshipPattern relationship, build_relationship_pattern(step));
                pending = std::move(relationship);
            } else if (step.rule() == Rule::node_pattern) {
                CORVANE_TRY(NodePattern next, build_node_pattern(step));
                if (pending) part.chain.push_back({std::move(*pending), std::move(next)});
                pending.reset();
            }
        }
    }
    if (!has_element) return fail("Pattern part missing element");
    return part;
}

Result<NodePattern> build_node_pattern(NodeRef node) {
    NodePattern pattern;
    for (NodeRef child : node.children()) {
        switch (child.rule()) {
            case Rule::node_labels: pattern.labels = child_texts(child, Rule::label_name); break;
            case Rule::properties: {
                CORVANE_TRY(MapOrParam properties, build_properties(child));
                pattern.properties = std::move(properties);
                break;
            }
            case Rule::variable: pattern.variable = std::string(child.text()); break;
            default: break;
        }
    }
    return pattern;
}

}  // namespace corvane::parser::builder
