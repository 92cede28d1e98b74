// The direct parser's pattern rules: paths of node patterns joined by relationship
// patterns.
#include <charconv>

#include "parser/builder/builder.hpp"
#include "parser/direct/direct_parser.hpp"

namespace corvane::parser::direct {

using namespace syntax;

// pattern: pattern_part ~ ("," ~ pattern_part)*
Pattern DirectParser::pattern() {
    return Pattern{separated_list<PatternPart>([this] { return pattern_part(); }, [this] { return take(','); })};
}

// pattern_part: (variable ~ "=")? ~ pattern_element
// cypher5: (variable ~ "=")? ~ path_selector? ~ (shortest_path_pattern / pattern_element);
// path selectors are left to the matcher. shortestPath(...) builds to its element.
PatternPart DirectParser::pattern_part() {
    std::optional<std::string_view> variable;
    const std::uint32_t start = pos_;
    if (auto name = identifier(); name && take('=')) {
        variable = name;
    } else {
        pos_ = start;
    }
    if (cypher5_) {
        if (keyword_at("ANY") || keyword_at("ALL") || keyword_at("SHORTEST")) bail();
        if (keyword("SHORTESTPATH") || keyword("ALLSHORTESTPATHS")) {
            expect('(');
            PatternPart part = pattern_element();
            expect(')');
            part.variable = variable;
            return part;
        }
    }
    PatternPart part = pattern_element();
    part.variable = variable;
    return part;
}

// pattern_element: node_pattern ~ (relationship_pattern ~ node_pattern)*
// cypher5: (node_pattern ~ (relationship_pattern ~ quantifier? ~ node_pattern)* / parenthesized_path)+;
// quantifiers, parenthesized paths and a second element are left to the matcher.
PatternPart DirectParser::pattern_element() {
    if (!enter()) return {};
    PatternPart part;
    part.start = node_pattern();
    ListBuilder<PatternStep> chain(arena_);
    while (ok_ && relationship_follows()) {
        RelationshipPattern relationship = relationship_pattern();
        skip();
        if (cypher5_ && (peek() == '{' || peek() == '+' || peek() == '*')) bail();
        NodePattern node = node_pattern();
        chain.push_back({relationship, node, {}});
    }
    part.chain = chain.take();
    if (cypher5_ && at('(')) bail();
    leave();
    return part;
}

// node_pattern: "(" ~ variable? ~ node_labels? ~ properties? ~ ")"
// cypher5: "(" ~ variable? ~ (label_expression / ^"IS" ~ label_disjunction)? ~ properties?
//   ~ where_clause? ~ ")"; IS and WHERE are left to the matcher.
NodePattern DirectParser::node_pattern() {
    NodePattern node;
    expect('(');
    if (!ok_) return node;
    node.variable = identifier();
    if (at(':')) {
        const std::uint32_t colon = pos_;
        node.labels = node_labels();
        // cypher5 reads a label expression, which builds to the same names where it only
        // joins them with ":"; anything more is read again as one.
        if (cypher5_ && ok_ && (at('&') || at('|'))) {
            pos_ = colon;
            node.labels = {};
            builder::store_label_expression(arena_, label_expression(), LabelExpr::Kind::And, node.labels,
                                            node.label_expression);
        }
    } else if (cypher5_ && keyword_at("IS")) {
        bail();
    }
    node.properties = properties();
    if (cypher5_ && keyword_at("WHERE")) bail();
    expect(')');
    return node;
}

// node_labels: ":" ~ label_name ~ (":" ~ label_name)*
Span<std::string_view> DirectParser::node_labels() {
    expect(':');
    return separated_list<std::string_view>([this] { return expect_identifier(); }, [this] { return take(':'); });
}

// relationship_pattern: left_arrow? ~ ("-" ~ "[" ~ variable? ~ rel_types? ~ range_literal?
//   ~ properties? ~ "]" ~ "-" / "--") ~ right_arrow?
// cypher5: label_expression for rel_types, and where_clause? before "]", left to the
// matcher.
RelationshipPattern DirectParser::relationship_pattern() {
    RelationshipPattern relationship;
    const bool incoming = take('<');
    skip();
    if (peek() != '-') {
        bail();
        return relationship;
    }
    const std::uint32_t dash = pos_++;
    if (at('[')) {
        ++pos_;
        relationship.variable = identifier();
        if (at(':')) {
            const std::uint32_t colon = pos_;
            relationship.rel_types = rel_types();
            // As for a node's labels, with names joined by "|" rather than ":".
            if (cypher5_ && ok_ && (at('&') || at(':'))) {
                pos_ = colon;
                relationship.rel_types = {};
                builder::store_label_expression(arena_, label_expression(), LabelExpr::Kind::Or,
                                                relationship.rel_types, relationship.type_expression);
            }
        }
        if (at('*')) relationship.range = arena_.make(range_literal());
        relationship.properties = properties();
        if (cypher5_ && keyword_at("WHERE")) bail();
        expect(']');
        expect('-');
    } else if (peek(0) == '-' && pos_ == dash + 1) {
        ++pos_;
    } else {
        bail();
    }
    const bool outgoing = take('>');
    relationship.direction = incoming ? Direction::Incoming : outgoing ? Direction::Outgoing : Direction::Undirected;
    return relationship;
}

// rel_types: ":" ~ rel_type_name ~ ("|" ~ ":"? ~ rel_type_name)*
Span<std::string_view> DirectParser::rel_types() {
    expect(':');
    return separated_list<std::string_view>([this] { return expect_identifier(); }, [this] {
        if (!take('|')) return false;
        take(':');
        return true;
    });
}

// range_literal: "*" ~ (integer_literal ~ (".." ~ integer_literal?)?)?
// cypher5 also: "*" ~ ".." ~ integer_literal?
// The builder reads the bounds back from the rule's text, where a comment would change
// them, and reads only decimal digits that fit: anything else is left to the matcher.
Range DirectParser::range_literal() {
    Range range;
    const auto plain_skip = [this] {
        while (is_whitespace(peek())) ++pos_;
        if (skipper_.skip(pos_) != pos_) bail();
    };
    const auto bound = [this]() -> std::optional<std::int64_t> {
        if (!is_digit(peek())) return std::nullopt;
        if (peek() == '0' && (peek(1) == 'x' || peek(1) == 'o')) {
            bail();
            return std::nullopt;
        }
        const std::uint32_t from = pos_;
        while (is_digit(peek())) ++pos_;
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(data_ + from, data_ + pos_, value);
        if (error != std::errc()) bail();
        return value;
    };
    expect('*');
    plain_skip();
    if (auto low = bound()) {
        range.min = low;
        range.max = low;
        plain_skip();
        if (peek() == '.' && peek(1) == '.') {
            pos_ += 2;
            plain_skip();
            range.max = bound();
        }
    } else if (cypher5_ && peek() == '.' && peek(1) == '.') {
        pos_ += 2;
        plain_skip();
        range.max = bound();
    }
    plain_skip();
    return range;
}

// properties: map_literal / parameter
Ref<MapOrParam> DirectParser::properties() {
    skip();
    if (peek() == '{') return arena_.make(MapOrParam{map_literal()});
    if (peek() == '$') {
        if (auto name = parameter()) return arena_.make(MapOrParam{MapOrParam::Param{*name}});
    }
    return {};
}

bool DirectParser::relationship_follows() {
    std::uint32_t at = skipper_.skip(pos_);
    if (at < size_ && data_[at] == '<') at = skipper_.skip(at + 1);
    if (at >= size_ || data_[at] != '-') return false;
    if (at + 1 < size_ && data_[at + 1] == '-') return true;
    const std::uint32_t bracket = skipper_.skip(at + 1);
    return bracket < size_ && data_[bracket] == '[';
}

std::uint32_t DirectParser::plain_node_pattern_end(std::uint32_t at) const {
    constexpr std::uint32_t unsure = UINT32_MAX;
    const auto char_at = [this](std::uint32_t offset) -> unsigned char {
        return offset < size_ ? static_cast<unsigned char>(data_[offset]) : 0;
    };
    // The end of a name at `from` (a word or a backticked name), `from` where none is,
    // or `unsure`.
    const auto name_end = [&](std::uint32_t from) -> std::uint32_t {
        if (char_at(from) == '`') {
            std::uint32_t close = from + 1;
            for (;;) {
                while (close < size_ && data_[close] != '`') ++close;
                if (close >= size_) return unsure;
                ++close;
                if (!cypher5_ || char_at(close) != '`') return close;
                ++close;
            }
        }
        if (char_at(from) >= 0x80) return unsure;
        if (!is_identifier_start(char_at(from))) return from;
        std::uint32_t end = from;
        while (is_identifier_char(char_at(end))) ++end;
        return char_at(end) >= 0x80 ? unsure : end;
    };
    const auto word_between = [&](std::uint32_t from, std::uint32_t end, std::string_view upper) {
        return is_word(text_.substr(from, end - from), upper);
    };
    // Names joined by ":", "&" and "|" from the name at `from`: where they end, or
    // `unsure` where another label form comes. (A "|" alternative that the grammar gives
    // back leaves the "|" next, which no node pattern holds.)
    const auto labels_end = [&](std::uint32_t from) -> std::uint32_t {
        for (;;) {
            const std::uint32_t end = name_end(from);
            if (end == unsure || end == from) return unsure;
            const std::uint32_t next = skipper_.skip(end);
            const unsigned char joint = char_at(next);
            if (joint != ':' && joint != '&' && joint != '|') return next;
            from = skipper_.skip(next + 1);
            if (joint == '|' && char_at(from) == ':') from = skipper_.skip(from + 1);
        }
    };
    std::uint32_t p = skipper_.skip(at + 1);
    // variable?
    std::uint32_t end = name_end(p);
    if (end == unsure) return unsure;
    const bool has_variable = end != p;
    if (has_variable) p = skipper_.skip(end);
    // (label_expression / ^"IS" ~ label_disjunction)?, as plain names
    if (char_at(p) == ':') {
        p = labels_end(skipper_.skip(p + 1));
    } else if (has_variable) {
        end = name_end(p);
        if (end == unsure) return unsure;
        if (word_between(p, end, "IS")) p = labels_end(skipper_.skip(end));
    }
    if (p == unsure) return unsure;
    const unsigned char next = char_at(p);
    if (next == ')') return p + 1;
    if (next == '{' || next == '$' || next >= 0x80) return unsure;
    end = name_end(p);
    if (end == unsure || word_between(p, end, "WHERE")) return unsure;
    // Nothing else goes on a node pattern.
    return 0;
}

}  // namespace corvane::parser::direct
