// Pattern rules: comma-separated paths of node patterns joined by relationship patterns.
#include "parser/combinators.hpp"

namespace corvane::parser {

using namespace g;

// pattern: pattern_part ~ ("," ~ pattern_part)*
bool Matcher::pattern() {
    return invoke(Rule::pattern, [this] {
        return seq(r<&Matcher::pattern_part>, star(seq(Lit{","}, r<&Matcher::pattern_part>)))(*this);
    });
}

// pattern_part: (variable ~ "=")? ~ pattern_element
bool Matcher::pattern_part() {
    return invoke(Rule::pattern_part, [this] {
        return seq(opt(seq(r<&Matcher::variable>, Lit{"="})), r<&Matcher::pattern_element>)(*this);
    });
}

// pattern_element: node_pattern ~ (relationship_pattern ~ node_pattern)*
bool Matcher::pattern_element() {
    return invoke(Rule::pattern_element, [this] {
        return seq(r<&Matcher::node_pattern>, star(seq(r<&Matcher::relationship_pattern>, r<&Matcher::node_pattern>)))(
            *this);
    });
}

// node_pattern: "(" ~ variable? ~ node_labels? ~ properties? ~ ")"
bool Matcher::node_pattern() {
    return invoke(Rule::node_pattern, [this] {
        return seq(Lit{"("}, opt(r<&Matcher::variable>), opt(r<&Matcher::node_labels>), opt(r<&Matcher::properties>),
                   Lit{")"})(*this);
    });
}

// node_labels: ":" ~ label_name ~ (":" ~ label_name)*
bool Matcher::node_labels() {
    return invoke(Rule::node_labels, [this] {
        return seq(Lit{":"}, r<&Matcher::label_name>, star(seq(Lit{":"}, r<&Matcher::label_name>)))(*this);
    });
}

// relationship_pattern: left_arrow? ~ ("-" ~ "[" ~ variable? ~ rel_types? ~ range_literal?
//   ~ properties? ~ "]" ~ "-" / "--") ~ right_arrow?
bool Matcher::relationship_pattern() {
    return invoke(Rule::relationship_pattern, [this] {
        return seq(opt(r<&Matcher::left_arrow>),
                   choice(seq(Lit{"-"}, Lit{"["}, opt(r<&Matcher::variable>), opt(r<&Matcher::rel_types>),
                              opt(r<&Matcher::range_literal>), opt(r<&Matcher::properties>), Lit{"]"}, Lit{"-"}),
                          Lit{"--"}),
                   opt(r<&Matcher::right_arrow>))(*this);
    });
}

bool Matcher::left_arrow() {
    return invoke(Rule::left_arrow, [this] { return literal_text("<"); });
}

bool Matcher::right_arrow() {
    return invoke(Rule::right_arrow, [this] { return literal_text(">"); });
}

// rel_types: ":" ~ rel_type_name ~ ("|" ~ ":"? ~ rel_type_name)*
bool Matcher::rel_types() {
    return invoke(Rule::rel_types, [this] {
        return seq(Lit{":"}, r<&Matcher::rel_type_name>,
                   star(seq(Lit{"|"}, opt(Lit{":"}), r<&Matcher::rel_type_name>)))(*this);
    });
}

// range_literal: "*" ~ (integer_literal ~ (".." ~ integer_literal?)?)?
bool Matcher::range_literal() {
    return invoke(Rule::range_literal, [this] {
        return seq(Lit{"*"},
                   opt(seq(r<&Matcher::integer_literal>, opt(seq(Lit{".."}, opt(r<&Matcher::integer_literal>))))))(
            *this);
    });
}

// properties: map_literal / parameter
bool Matcher::properties() {
    return invoke(Rule::properties, [this] { return choice(r<&Matcher::map_literal>, r<&Matcher::parameter>)(*this); });
}

}  // namespace corvane::parser
