// Pattern nodes to `Pattern`, `PatternPart`, `NodePattern` and `RelationshipPattern`.
#include <algorithm>
#include <cctype>
#include <charconv>

#include "parser/builder/builder.hpp"
#include "parser/builder/node_text.hpp"

namespace corvane::parser::builder {

using namespace syntax;

namespace {

// Turns pattern nodes of the parse tree into syntax structures. Control runs from build_pattern to
// build_pattern_part for each part, through build_path to build_element, which folds the node,
// relationship and path children into a start node and a chain of steps. A parenthesized path
// leads back into build_pattern_part, so nested paths are built by recursion. Bounds and arrow
// directions are parsed from node text, and names are kept as string views, so the text behind
// them must outlive the result.
bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Narrows the view from both ends without copying. Each loop tests for empty before it looks at a
// character, because front() and back() are undefined on an empty view; an all-blank text ends as
// an empty one.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// An optional sign and decimal digits as a signed 64-bit value; anything else (an empty
// piece, a lone sign, other characters, a value out of range) is no bound.
std::optional<std::int64_t> read_bound(std::string_view piece) {
    // from_chars does not skip leading whitespace, and trailing blanks would fail the end check
    // below, so a piece such as " 3 " from "1 .. 3 " has to be trimmed first.
    piece = trimmed(piece);
    // from_chars accepts a minus sign but no plus sign, so the plus is removed by hand.
    if (!piece.empty() && piece.front() == '+') {
        piece.remove_prefix(1);
        // Without this test "+-5" would lose its plus and then be read as -5.
        if (!piece.empty() && piece.front() == '-') return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // Both tests are needed: "12a" parses as 12 without an error but stops before the "a", while
    // an empty piece or a value beyond 64 bits sets the error code.
    if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    return value;
}

// Reads the text of a variable-length range: "*2" gives 2 for both bounds, "*1..3" gives 1 and 3,
// and "*..5" gives no lower bound and 5 as the upper one. A bare "*" gives the default Range.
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
    // The upper piece stops at a second "..", so "1..2..3" gives the bounds 1 and 2.
    return {read_bound(rest.substr(0, dots)), read_bound(after.substr(0, after.find("..")))};
}

Result<RelationshipPattern> build_relationship_pattern(Arena& arena, NodeRef node) {
    RelationshipPattern relationship;
    const std::string_view text = node.text();
    // The arrowheads are read from the outer characters of the whole pattern: "<-[r]-" is
    // Incoming, "-[r]->" is Outgoing and "-[r]-" is Undirected.
    relationship.direction = text.starts_with('<') ? Direction::Incoming
                             : text.ends_with('>') ? Direction::Outgoing
                                                   : Direction::Undirected;
    for (NodeRef child : node.children()) {
        switch (child.rule()) {
            case Rule::properties: {
                CORVANE_TRY(MapOrParam properties, build_properties(arena, child));
                relationship.properties = arena.make(properties);
                break;
            }
            case Rule::variable: relationship.variable = child.text(); break;
            case Rule::rel_types: relationship.rel_types = child_texts(arena, child, Rule::rel_type_name); break;
            case Rule::range_literal: relationship.range = arena.make(read_range(child.text())); break;
            case Rule::label_expression:
                // Or is the joining kind for relationships, so a type expression A|B ends up in
                // rel_types, in the same form as a rel_types node, and other combinations go to
                // type_expression.
                store_label_expression(arena, build_label_expression(arena, child), LabelExpr::Kind::Or,
                                       relationship.rel_types, relationship.type_expression);
                break;
            case Rule::where_clause: {
                CORVANE_TRY(Expr where, build_where(arena, child, "Empty WHERE"));
                relationship.where = arena.make(where);
                break;
            }
            default: break;
        }
    }
    return relationship;
}

// A quantifier: {n}, {m,n} with either bound left out, + or *.
Range read_quantifier(NodeRef node) {
    const std::string_view text = node.text();
    // One or more repetitions: the lower bound is 1 and the upper bound stays open.
    if (text == "+") return {1, std::nullopt};
    if (text == "*") return {};
    // What remains is in braces, so the first and last characters are dropped: "{2,5}" becomes
    // "2,5" and then the bounds 2 and 5, while "{,3}" leaves the lower bound empty.
    const std::string_view inside = trimmed(text.substr(1, text.size() - 2));
    const auto comma = inside.find(',');
    if (comma == std::string_view::npos) {
        const auto exact = read_bound(inside);
        return {exact, exact};
    }
    return {read_bound(inside.substr(0, comma)), read_bound(inside.substr(comma + 1))};
}

// Collects the inner part, an optional condition and an optional quantifier. Only the part is
// required, and has_part records whether it was found, since a default PatternPart would not show
// it.
Result<ParenthesizedPath> build_parenthesized_path(Arena& arena, NodeRef node) {
    ParenthesizedPath path;
    bool has_part = false;
    for (NodeRef child : node.children()) {
        switch (child.rule()) {
            case Rule::pattern_part: {
                CORVANE_TRY(PatternPart part, build_pattern_part(arena, child));
                path.part = part;
                has_part = true;
                break;
            }
            case Rule::where_clause: {
                CORVANE_TRY(Expr where, build_where(arena, child, "Empty WHERE"));
                path.where = where;
                break;
            }
            case Rule::quantifier: path.quantifier = read_quantifier(child); break;
            default: break;
        }
    }
    if (!has_part) return fail("Pattern part missing element");
    return path;
}

// The start node and the chain of a pattern_element or relationships_pattern node: its
// children alternate node and relationship patterns (in cypher5 a quantifier may follow a
// relationship, and parenthesized paths stand among the nodes).
Result<PatternPart> build_element(Arena& arena, NodeRef node) {
    if (!node.has_children()) return fail("Pattern element missing node");
    PatternPart part;
    // Sized for the usual alternation, in which a step uses up a relationship and a node:
    // (a)-[r]->(b)-[s]->(c) has five children and gives two steps.
    ListBuilder<PatternStep> chain(arena, node.child_count() / 2);
    std::uint32_t next = 0;
    // An element may open with a parenthesized path instead of a node. Then part.start keeps its
    // default and the loop begins at child 0, so that the path is handled as a step.
    if (node.child(0).rule() != Rule::parenthesized_path) {
        CORVANE_TRY(NodePattern start, build_node_pattern(arena, node.child(0)));
        part.start = start;
        next = 1;
    }
    // A step is stored only once its end node is known, so the relationship or path read last
    // waits in one of these two until a node pattern follows.
    std::optional<RelationshipPattern> pending;
    Ref<ParenthesizedPath> pending_path;
    for (; next < node.child_count(); ++next) {
        const NodeRef step = node.child(next);
        switch (step.rule()) {
            case Rule::relationship_pattern: {
                CORVANE_TRY(RelationshipPattern relationship, build_relationship_pattern(arena, step));
                pending = relationship;
                break;
            }
            case Rule::quantifier:
                // Replaces a range the relationship may already carry. The quantifier of a
                // parenthesized path is read in build_parenthesized_path, so it does not depend on
                // this case.
                if (pending) pending->range = arena.make(read_quantifier(step));
                break;
            case Rule::node_pattern: {
                CORVANE_TRY(NodePattern end, build_node_pattern(arena, step));
                if (pending_path) {
                    chain.push_back({{}, end, pending_path});
                    pending_path = {};
                } else if (pending) {
                    chain.push_back({*pending, end, {}});
                }
                pending.reset();
                break;
            }
            case Rule::parenthesized_path: {
                // Two paths can follow each other with no node between them. The waiting one is
                // stored with an empty end node before the new one takes its place; otherwise it
                // would be lost.
                if (pending_path) chain.push_back({{}, {}, pending_path});
                CORVANE_TRY(ParenthesizedPath path, build_parenthesized_path(arena, step));
                pending_path = arena.make(path);
                break;
            }
            default: break;
        }
    }
    // A path that closes the element has no node after it to complete its step, so it is stored
    // here with an empty end node.
    if (pending_path) chain.push_back({{}, {}, pending_path});
    part.chain = chain.take();
    return part;
}

}  // namespace

// Writes exactly one of the two outputs and leaves the other as it was. A single name, or a flat
// list of names joined by `joined_by`, goes to `names`; anything else is kept as a tree in
// `expression`. With And, as for nodes, A&B becomes the names A and B, while A|B or (A|B)&C stays
// an expression.
void store_label_expression(Arena& arena, const LabelExpr& built, LabelExpr::Kind joined_by,
                            Span<std::string_view>& names, Ref<LabelExpr>& expression) {
    const bool plain = built.kind == LabelExpr::Kind::Name ||
                       (built.kind == joined_by &&
                        std::all_of(built.operands.begin(), built.operands.end(),
                                    [](const LabelExpr& operand) { return operand.kind == LabelExpr::Kind::Name; }));
    if (!plain) {
        expression = arena.make(built);
        return;
    }
    if (built.kind == LabelExpr::Kind::Name) {
        names = arena.make_single(built.name);
        return;
    }
    ListBuilder<std::string_view> operand_names(arena, built.operands.size());
    for (const LabelExpr& operand : built.operands) operand_names.push_back(operand.name);
    names = operand_names.take();
}

// Gathers the texts of the direct children with the given rule, in the order they are written.
// Other children are skipped, so the result may be shorter than child_count().
Span<std::string_view> child_texts(Arena& arena, NodeRef node, Rule rule) {
    ListBuilder<std::string_view> texts(arena, node.child_count());
    for (NodeRef child : node.children()) {
        if (child.rule() == rule) texts.push_back(child.text());
    }
    return texts.take();
}

// Accepts a plain element or a shortest path wrapper. For the wrapper the first pattern_element
// inside is built, and the result has the same form as for that element written alone.
Result<PatternPart> build_path(Arena& arena, NodeRef node) {
    // shortestPath(...) holds its element.
    if (node.rule() == Rule::shortest_path_pattern) {
        for (NodeRef child : node.children()) {
            if (child.rule() == Rule::pattern_element) return build_element(arena, child);
        }
        return fail("Pattern part missing element");
    }
    return build_element(arena, node);
}

// Keeps the parts in written order and skips children of other rules. A failing part ends the
// whole build with its error.
Result<Pattern> build_pattern(Arena& arena, NodeRef node) {
    ListBuilder<PatternPart> parts(arena, node.child_count());
    for (NodeRef child : node.children()) {
        if (child.rule() != Rule::pattern_part) continue;
        CORVANE_TRY(PatternPart part, build_pattern_part(arena, child));
        parts.push_back(part);
    }
    return Pattern{parts.take()};
}

Result<PatternPart> build_pattern_part(Arena& arena, NodeRef node) {
    std::optional<std::string_view> variable;
    std::optional<PatternPart> element;
    for (NodeRef child : node.children()) {
        if (child.rule() == Rule::variable) {
            variable = child.text();
        } else if (child.rule() == Rule::pattern_element || child.rule() == Rule::shortest_path_pattern) {
            CORVANE_TRY(PatternPart built, build_path(arena, child));
            element = built;
        }
    }
    if (!element) return fail("Pattern part missing element");
    // The name in p = (a)-->(b) is a sibling of the element, and the assignment of `built`
    // replaces the whole part, so the name is set only after the loop.
    element->variable = variable;
    return *element;
}

// No child is required: an empty pattern () yields a default NodePattern. The condition and the
// properties are placed in the arena and the pattern refers to them.
Result<NodePattern> build_node_pattern(Arena& arena, NodeRef node) {
    NodePattern pattern;
    for (NodeRef child : node.children()) {
        switch (child.rule()) {
            case Rule::node_labels: pattern.labels = child_texts(arena, child, Rule::label_name); break;
            case Rule::label_expression:
            case Rule::label_disjunction:  // (n:...) and (n IS ...)
                // And is the joining kind for nodes, so A&B is stored as plain labels just like a
                // node_labels child, whereas A|B goes to label_expression.
                store_label_expression(arena, build_label_expression(arena, child), LabelExpr::Kind::And,
                                       pattern.labels, pattern.label_expression);
                break;
            case Rule::where_clause: {
                CORVANE_TRY(Expr where, build_where(arena, child, "Empty WHERE"));
                pattern.where = arena.make(where);
                break;
            }
            case Rule::properties: {
                CORVANE_TRY(MapOrParam properties, build_properties(arena, child));
                pattern.properties = arena.make(properties);
                break;
            }
            case Rule::variable: pattern.variable = child.text(); break;
            default: break;
        }
    }
    return pattern;
}

}  // namespace corvane::parser::builder
