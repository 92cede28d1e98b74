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
// cypher5: (variable ~ "=")? ~ path_selector? ~ (shortest_path_pattern / pattern_element)
bool Matcher::pattern_part() {
    return invoke(Rule::pattern_part, [this] {
        return seq(opt(seq(r<&Matcher::variable>, Lit{"="})), opt(in_cypher5(r<&Matcher::path_selector>)),
                   choice(in_cypher5(r<&Matcher::shortest_path_pattern>), r<&Matcher::pattern_element>))(*this);
    });
}

// pattern_element: node_pattern ~ (relationship_pattern ~ node_pattern)*
// cypher5: (node_pattern ~ (relationship_pattern ~ quantifier? ~ node_pattern)* / parenthesized_path)+
bool Matcher::pattern_element() {
    if (cypher5_) {
        return invoke(Rule::pattern_element, [this] {
            return plus(choice(seq(r<&Matcher::node_pattern>,
                                   star(seq(r<&Matcher::relationship_pattern>, opt(r<&Matcher::quantifier>),
                                            r<&Matcher::node_pattern>))),
                               r<&Matcher::parenthesized_path>))(*this);
        });
    }
    return invoke(Rule::pattern_element, [this] {
        return seq(r<&Matcher::node_pattern>, star(seq(r<&Matcher::relationship_pattern>, r<&Matcher::node_pattern>)))(
            *this);
    });
}

// node_pattern: "(" ~ variable? ~ node_labels? ~ properties? ~ ")"
// cypher5: "(" ~ variable? ~ (label_expression / ^"IS" ~ label_disjunction)? ~ properties?
//   ~ where_clause? ~ ")"
bool Matcher::node_pattern() {
    return invoke(Rule::node_pattern, [this] {
        return seq(Lit{"("}, opt(r<&Matcher::variable>),
                   opt(choice(in_core(r<&Matcher::node_labels>),
                              in_cypher5(choice(r<&Matcher::label_expression>,
                                                seq(Kw{"IS"}, r<&Matcher::label_disjunction>))))),
                   opt(r<&Matcher::properties>), opt(in_cypher5(r<&Matcher::where_clause>)), Lit{")"})(*this);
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
// cypher5: label_expression for rel_types, and where_clause? before "]"
bool Matcher::relationship_pattern() {
    return invoke(Rule::relationship_pattern, [this] {
        return seq(opt(r<&Matcher::left_arrow>),
                   choice(seq(Lit{"-"}, Lit{"["}, opt(r<&Matcher::variable>),
                              opt(choice(in_core(r<&Matcher::rel_types>), in_cypher5(r<&Matcher::label_expression>))),
                              opt(r<&Matcher::range_literal>), opt(r<&Matcher::properties>),
                              opt(in_cypher5(r<&Matcher::where_clause>)), Lit{"]"}, Lit{"-"}),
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
// cypher5 also: "*" ~ ".." ~ integer_literal? (no lower bound)
bool Matcher::range_literal() {
    return invoke(Rule::range_literal, [this] {
        return seq(Lit{"*"}, opt(choice(seq(r<&Matcher::integer_literal>,
                                            opt(seq(Lit{".."}, opt(r<&Matcher::integer_literal>)))),
                                        in_cypher5(seq(Lit{".."}, opt(r<&Matcher::integer_literal>))))))(*this);
    });
}

// properties: map_literal / parameter
bool Matcher::properties() {
    return invoke(Rule::properties, [this] { return choice(r<&Matcher::map_literal>, r<&Matcher::parameter>)(*this); });
}

// ---- cypher5 ----

// path_selector: ^"ANY" ~ ^"SHORTEST" ~ path_word? / ^"ALL" ~ ^"SHORTEST" ~ path_word?
//   / ^"ANY" ~ integer_literal? ~ path_word? / ^"ALL" ~ path_word?
//   / ^"SHORTEST" ~ integer_literal? ~ path_word? ~ (^"GROUPS" / ^"GROUP")?,
// where path_word is ^"PATHS" / ^"PATH". (SHORTEST k GROUPS and SHORTEST k are one
// alternative, so that k is read once.)
bool Matcher::path_selector() {
    static constexpr auto path_word = choice(Kw{"PATHS"}, Kw{"PATH"});
    static constexpr auto count = r<&Matcher::integer_literal>;
    return invoke(Rule::path_selector, [this] {
        return choice(seq(Kw{"ANY"}, Kw{"SHORTEST"}, opt(path_word)), seq(Kw{"ALL"}, Kw{"SHORTEST"}, opt(path_word)),
                      seq(Kw{"ANY"}, opt(count), opt(path_word)), seq(Kw{"ALL"}, opt(path_word)),
                      seq(Kw{"SHORTEST"}, opt(count), opt(path_word), opt(choice(Kw{"GROUPS"}, Kw{"GROUP"}))))(*this);
    });
}

// shortest_path_pattern: (^"SHORTESTPATH" / ^"ALLSHORTESTPATHS") ~ "(" ~ pattern_element ~ ")"
bool Matcher::shortest_path_pattern() {
    return invoke(Rule::shortest_path_pattern, [this] {
        return seq(choice(Kw{"SHORTESTPATH"}, Kw{"ALLSHORTESTPATHS"}), Lit{"("}, r<&Matcher::pattern_element>,
                   Lit{")"})(*this);
    });
}

// parenthesized_path: "(" ~ pattern_part ~ where_clause? ~ ")" ~ quantifier?
bool Matcher::parenthesized_path() {
    return invoke_nested(Rule::parenthesized_path, [this] {
        return seq(Lit{"("}, r<&Matcher::pattern_part>, opt(r<&Matcher::where_clause>), Lit{")"},
                   opt(r<&Matcher::quantifier>))(*this);
    });
}

// quantifier: "{" ~ (integer_literal ~ ("," ~ integer_literal?)? / "," ~ integer_literal?) ~ "}"
//   / "+" / "*"
bool Matcher::quantifier() {
    static constexpr auto upper = seq(Lit{","}, opt(r<&Matcher::integer_literal>));
    return invoke(Rule::quantifier, [this] {
        return choice(seq(Lit{"{"}, choice(seq(r<&Matcher::integer_literal>, opt(upper)), upper), Lit{"}"}), Lit{"+"},
                      Lit{"*"})(*this);
    });
}

// label_expression: ":" ~ label_disjunction
bool Matcher::label_expression() {
    return invoke(Rule::label_expression, [this] { return seq(Lit{":"}, r<&Matcher::label_disjunction>)(*this); });
}

namespace {

// A further alternative of a label disjunction. After a label test in an expression a
// bar can also end a comprehension's filter ([x IN l WHERE x:A | x.name]); a name there
// that goes on with ".", "(" or "[" is that comprehension's projection, never a label.
struct LabelAlternative {
    bool operator()(Matcher& m) const {
        const auto at = m.mark();
        if (!seq(Lit{"|"}, opt(Lit{":"}), r<&Matcher::label_conjunction>)(m)) return false;
        const unsigned char next = m.next_element_char();
        if (next != '.' && next != '(' && next != '[') return true;
        m.reset(at);
        return false;
    }
};

}  // namespace

// label_disjunction: label_conjunction ~ ("|" ~ ":"? ~ label_conjunction ~ !("." / "(" / "["))*
bool Matcher::label_disjunction() {
    return invoke(Rule::label_disjunction,
                  [this] { return seq(r<&Matcher::label_conjunction>, star(LabelAlternative{}))(*this); });
}

// label_conjunction: label_negation ~ (("&" / ":") ~ label_negation)*
bool Matcher::label_conjunction() {
    return invoke(Rule::label_conjunction, [this] {
        return seq(r<&Matcher::label_negation>, star(seq(choice(Lit{"&"}, Lit{":"}), r<&Matcher::label_negation>)))(
            *this);
    });
}

// label_negation: "!"* ~ label_atom
bool Matcher::label_negation() {
    return invoke(Rule::label_negation, [this] { return seq(star(Lit{"!"}), r<&Matcher::label_atom>)(*this); });
}

// label_atom: "(" ~ label_disjunction ~ ")" / "%" / label_name
bool Matcher::label_atom() {
    return invoke_nested(Rule::label_atom, [this] {
        return choice(seq(Lit{"("}, r<&Matcher::label_disjunction>, Lit{")"}), Lit{"%"}, r<&Matcher::label_name>)(
            *this);
    });
}

// relationships_pattern: node_pattern ~ (relationship_pattern ~ node_pattern)+
// A path pattern in an expression: a pattern predicate, or a pattern comprehension's.
bool Matcher::relationships_pattern() {
    return invoke(Rule::relationships_pattern, [this] {
        return seq(r<&Matcher::node_pattern>, plus(seq(r<&Matcher::relationship_pattern>, r<&Matcher::node_pattern>)))(
            *this);
    });
}

}  // namespace corvane::parser
