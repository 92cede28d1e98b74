// Expression rules: the operator levels from OR down to postfix operators, the atoms,
// list and map literals and the property expression of SET and REMOVE.
#include "parser/combinators.hpp"

namespace corvane::parser {

using namespace g;

// expression: or_expr. Every nested expression passes here, so this is where the
// nesting bound is kept.
bool Matcher::expression() {
    return invoke_nested(Rule::expression, [this] { return or_expr(); });
}

// or_expr: xor_expr ~ (or_kw ~ xor_expr)*
bool Matcher::or_expr() {
    if (!track_failures_) return operator_levels(0);
    return invoke(Rule::or_expr, [this] {
        return seq(r<&Matcher::xor_expr>, star(seq(r<&Matcher::or_kw>, r<&Matcher::xor_expr>)))(*this);
    });
}

// xor_expr: and_expr ~ (xor_kw ~ and_expr)*
bool Matcher::xor_expr() {
    if (!track_failures_) return operator_levels(1);
    return invoke(Rule::xor_expr, [this] {
        return seq(r<&Matcher::and_expr>, star(seq(r<&Matcher::xor_kw>, r<&Matcher::and_expr>)))(*this);
    });
}

// and_expr: not_expr ~ (and_kw ~ not_expr)*
bool Matcher::and_expr() {
    if (!track_failures_) return operator_levels(2);
    return invoke(Rule::and_expr, [this] {
        return seq(r<&Matcher::not_expr>, star(seq(r<&Matcher::and_kw>, r<&Matcher::not_expr>)))(*this);
    });
}

// not_expr: not_kw* ~ comparison_expr
bool Matcher::not_expr() {
    return invoke(Rule::not_expr,
                  [this] { return seq(star(r<&Matcher::not_kw>), r<&Matcher::comparison_expr>)(*this); });
}

namespace {

// The operand after a comparison operator; IS NULL and IS NOT NULL take none.
struct ComparisonStep {
    bool operator()(Matcher& m) const {
        const auto at = m.mark();
        if (!m.comparison_op()) return false;
        if (m.last_comparison_takes_no_operand(at.pos)) return true;
        m.skip();
        if (m.add_sub_expr()) return true;
        m.reset(at);
        return false;
    }
};

}  // namespace

// comparison_expr: add_sub_expr ~ (comparison_op ~ add_sub_expr)*, where the operand is
// left out after IS NULL and IS NOT NULL.
bool Matcher::comparison_expr() {
    if (!track_failures_) return operator_levels(4);
    return invoke(Rule::comparison_expr,
                  [this] { return seq(r<&Matcher::add_sub_expr>, star(ComparisonStep{}))(*this); });
}

namespace {

constexpr auto normal_form = choice(Kw{"NFC"}, Kw{"NFD"}, Kw{"NFKC"}, Kw{"NFKD"});

}  // namespace

// comparison_op: "<=" / ">=" / "<>" / "<" / ">" / "=~" / "=" / ^"IS" ~ ^"NOT" ~ ^"NULL" BOUNDARY
//   / ^"IS" ~ ^"NULL" BOUNDARY / ^"IN" BOUNDARY / ^"STARTS" ~ ^"WITH" BOUNDARY
//   / ^"ENDS" ~ ^"WITH" BOUNDARY / ^"CONTAINS" BOUNDARY
// cypher5 also: ^"IS" ~ ^"NOT"? ~ (^"TYPED" / "::") ~ type_expression / "::" ~ type_expression
//   / ^"IS" ~ ^"NOT"? ~ (^"NFC" / ^"NFD" / ^"NFKC" / ^"NFKD")? ~ ^"NORMALIZED"
bool Matcher::comparison_op() {
    return invoke(Rule::comparison_op, [this] {
        return choice(Lit{"<="}, Lit{">="}, Lit{"<>"}, Lit{"<"}, Lit{">"}, Lit{"=~"}, Lit{"="},
                      seq(Kw{"IS"}, Kw{"NOT"}, IWord{"NULL"}), seq(Kw{"IS"}, IWord{"NULL"}), IWord{"IN"},
                      seq(Kw{"STARTS"}, IWord{"WITH"}), seq(Kw{"ENDS"}, IWord{"WITH"}), IWord{"CONTAINS"},
                      in_cypher5(choice(
                          seq(Kw{"IS"}, opt(Kw{"NOT"}), choice(Kw{"TYPED"}, Lit{"::"}), r<&Matcher::type_expression>),
                          seq(Lit{"::"}, r<&Matcher::type_expression>),
                          seq(Kw{"IS"}, opt(Kw{"NOT"}), opt(normal_form), Kw{"NORMALIZED"}))))(*this);
    });
}

bool Matcher::last_comparison_takes_no_operand(std::uint32_t start) const {
    // Of the operators only those that test the value before them begin with IS or "::".
    if (pos_ - start < 2) return false;
    const char first = text_[start];
    const char second = text_[start + 1];
    return ((first | 0x20) == 'i' && (second | 0x20) == 's') || (first == ':' && second == ':');
}

// type_expression: type_name ~ nullability? ~ ((^"LIST" / ^"ARRAY") ~ nullability?)*
//   ~ ("|" ~ type_name ~ ...)*, where nullability is ^"NOT" ~ ^"NULL" / "!"
bool Matcher::type_expression() {
    static constexpr auto nullability = choice(seq(Kw{"NOT"}, Kw{"NULL"}), Lit{"!"});
    static constexpr auto part = seq(r<&Matcher::type_name>, opt(nullability),
                                     star(seq(choice(Kw{"LIST"}, Kw{"ARRAY"}), opt(nullability))));
    return invoke(Rule::type_expression, [this] { return seq(part, star(seq(Lit{"|"}, part)))(*this); });
}

// type_name: the value types of Cypher, from NOTHING to ANY
bool Matcher::type_name() {
    static constexpr auto time_zone = seq(choice(Kw{"WITHOUT"}, Kw{"WITH"}), choice(Kw{"TIMEZONE"}, seq(Kw{"TIME"}, Kw{"ZONE"})));
    static constexpr auto list_of = seq(Lit{"<"}, r<&Matcher::type_expression>, Lit{">"});
    return invoke_nested(Rule::type_name, [this] {
        return choice(Kw{"NOTHING"}, Kw{"NULL"}, Kw{"BOOLEAN"}, Kw{"BOOL"}, Kw{"VARCHAR"}, Kw{"STRING"},
                      Kw{"INTEGER"}, Kw{"INT"}, seq(Kw{"SIGNED"}, Kw{"INTEGER"}), Kw{"FLOAT"}, Kw{"DATE"},
                      seq(choice(Kw{"LOCAL"}, Kw{"ZONED"}), choice(Kw{"DATETIME"}, Kw{"TIME"})),
                      seq(choice(Kw{"TIMESTAMP"}, Kw{"TIME"}), time_zone), Kw{"DURATION"}, Kw{"POINT"},
                      Kw{"NODE"}, Kw{"VERTEX"}, Kw{"RELATIONSHIP"}, Kw{"EDGE"}, Kw{"MAP"},
                      seq(choice(Kw{"LIST"}, Kw{"ARRAY"}), list_of), Kw{"PATHS"}, Kw{"PATH"},
                      seq(Kw{"PROPERTY"}, Kw{"VALUE"}),
                      seq(Kw{"ANY"}, opt(choice(Kw{"NODE"}, Kw{"VERTEX"}, Kw{"RELATIONSHIP"}, Kw{"EDGE"}, Kw{"MAP"},
                                                seq(Kw{"PROPERTY"}, Kw{"VALUE"}), seq(opt(Kw{"VALUE"}), list_of),
                                                Kw{"VALUE"}))))(*this);
    });
}

// add_sub_expr: mul_div_expr ~ (("+" / "-") ~ mul_div_expr)*
// cypher5 also: "||" (concatenation) at this level
bool Matcher::add_sub_expr() {
    if (!track_failures_) return operator_levels(5);
    return invoke(Rule::add_sub_expr, [this] {
        return seq(r<&Matcher::mul_div_expr>,
                   star(seq(choice(Lit{"+"}, Lit{"-"}, in_cypher5(Lit{"||"})), r<&Matcher::mul_div_expr>)))(*this);
    });
}

// mul_div_expr: mod_expr ~ (("*" / "/") ~ mod_expr)*
bool Matcher::mul_div_expr() {
    if (!track_failures_) return operator_levels(6);
    return invoke(Rule::mul_div_expr, [this] {
        return seq(r<&Matcher::mod_expr>, star(seq(choice(Lit{"*"}, Lit{"/"}), r<&Matcher::mod_expr>)))(*this);
    });
}

// mod_expr: power_expr ~ ("%" ~ power_expr)*
bool Matcher::mod_expr() {
    if (!track_failures_) return operator_levels(7);
    return invoke(Rule::mod_expr, [this] {
        return seq(r<&Matcher::power_expr>, star(seq(Lit{"%"}, r<&Matcher::power_expr>)))(*this);
    });
}

// power_expr: unary_expr ~ ("^" ~ unary_expr)*
bool Matcher::power_expr() {
    if (!track_failures_) return operator_levels(8);
    return invoke(Rule::power_expr, [this] {
        return seq(r<&Matcher::unary_expr>, star(seq(Lit{"^"}, r<&Matcher::unary_expr>)))(*this);
    });
}

// unary_expr: "-"? ~ postfix_expr
// cypher5: ("-" / "+")? ~ postfix_expr
bool Matcher::unary_expr() {
    return invoke(Rule::unary_expr, [this] {
        return seq(opt(choice(Lit{"-"}, in_cypher5(Lit{"+"}))), r<&Matcher::postfix_expr>)(*this);
    });
}

// postfix_expr: atom ~ postfix_op*
bool Matcher::postfix_expr() {
    return invoke(Rule::postfix_expr,
                  [this] { return seq(r<&Matcher::atom>, star(r<&Matcher::postfix_op>))(*this); });
}

// postfix_op: property_lookup / subscript_op / list_slice_op
// cypher5 also: label_expression, a label test (n:Person)
bool Matcher::postfix_op() {
    return invoke(Rule::postfix_op, [this] {
        return choice(r<&Matcher::property_lookup>, in_cypher5(r<&Matcher::label_expression>),
                      r<&Matcher::subscript_op>, r<&Matcher::list_slice_op>)(*this);
    });
}

// property_lookup: "." ~ property_key_name
bool Matcher::property_lookup() {
    return invoke(Rule::property_lookup, [this] { return seq(Lit{"."}, r<&Matcher::property_key_name>)(*this); });
}

// subscript_op: "[" ~ expression ~ "]"
bool Matcher::subscript_op() {
    return invoke(Rule::subscript_op, [this] { return seq(Lit{"["}, r<&Matcher::expression>, Lit{"]"})(*this); });
}

// list_slice_op: "[" ~ expression? ~ ".." ~ expression? ~ "]"
bool Matcher::list_slice_op() {
    return invoke(Rule::list_slice_op, [this] {
        return seq(Lit{"["}, opt(r<&Matcher::expression>), Lit{".."}, opt(r<&Matcher::expression>), Lit{"]"})(*this);
    });
}

// atom: literal / parameter / case_expression / list_comprehension / quantifier_expression
//   / exists_subquery / count_star / function_invocation / variable / parenthesized_expr
// cypher5: list_comprehension and pattern_comprehension come first, since [x IN l] is a
// comprehension and not a list holding x IN l; count_subquery and collect_subquery
// follow exists_subquery; reduce_expression, normalize_function, trim_function,
// shortest_path_pattern and map_projection precede function_invocation, and
// relationships_pattern (a pattern predicate) precedes variable. Every form led by a
// word comes before variable, which in cypher5 can be any word.
bool Matcher::atom() {
    return invoke(Rule::atom, [this] {
        return choice(in_cypher5(r<&Matcher::list_comprehension>), in_cypher5(r<&Matcher::pattern_comprehension>),
                      r<&Matcher::literal>, r<&Matcher::parameter>, r<&Matcher::case_expression>,
                      in_core(r<&Matcher::list_comprehension>), r<&Matcher::quantifier_expression>,
                      r<&Matcher::exists_subquery>, in_cypher5(r<&Matcher::count_subquery>),
                      in_cypher5(r<&Matcher::collect_subquery>), r<&Matcher::count_star>,
                      in_cypher5(r<&Matcher::reduce_expression>), in_cypher5(r<&Matcher::normalize_function>),
                      in_cypher5(r<&Matcher::trim_function>), in_cypher5(r<&Matcher::shortest_path_pattern>),
                      in_cypher5(r<&Matcher::map_projection>), r<&Matcher::function_invocation>,
                      in_cypher5(r<&Matcher::relationships_pattern>), r<&Matcher::variable>,
                      r<&Matcher::parenthesized_expr>)(*this);
    });
}

// parenthesized_expr: "(" ~ expression ~ ")"
bool Matcher::parenthesized_expr() {
    return invoke(Rule::parenthesized_expr,
                  [this] { return seq(Lit{"("}, r<&Matcher::expression>, Lit{")"})(*this); });
}

// function_invocation: function_name ~ "(" ~ ^"DISTINCT"? ~ (expression ~ ("," ~ expression)*)? ~ ")"
// cypher5: (^"DISTINCT" / ^"ALL")?
bool Matcher::function_invocation() {
    // Every variable is tried as a function name first; the fast mode, which records
    // no failure, rules that out with one scan (see call_may_follow).
    if (!track_failures_ && !call_may_follow()) return false;
    return invoke(Rule::function_invocation, [this] {
        return seq(r<&Matcher::function_name>, Lit{"("}, opt(choice(Kw{"DISTINCT"}, in_cypher5(Kw{"ALL"}))),
                   opt(expression_list), Lit{")"})(*this);
    });
}

// Whether a function invocation could start here: names joined by dots, then "(" after
// the skip. A function_name is such a run of names, and it ends where its run ends,
// since a name stops only at a character that is no name character and the next one
// after it would then be "." or "`", not "(".
bool Matcher::call_may_follow() const {
    std::uint32_t at = pos_;
    for (;;) {
        if (at < size_ && text_[at] == '`') {
            // A doubled backtick (cypher5) reads as two names here, which ends the same.
            const void* close = std::memchr(text_ + at + 1, '`', size_ - at - 1);
            if (!close) return false;
            at = static_cast<std::uint32_t>(static_cast<const char*>(close) - text_) + 1;
            continue;
        }
        while (at < size_ && is_name_char(static_cast<unsigned char>(text_[at]))) ++at;
        if (at >= size_ || text_[at] != '.') break;
        ++at;
    }
    at = skipper_.skip(at);
    return at < size_ && text_[at] == '(';
}

// case_expression: ^"CASE" ~ expression? ~ (^"WHEN" ~ expression ~ ^"THEN" ~ expression)+
//   ~ (^"ELSE" ~ expression)? ~ ^"END"
// cypher5: the subject is not WHEN, which would otherwise read as a variable
bool Matcher::case_expression() {
    return invoke(Rule::case_expression, [this] {
        return seq(Kw{"CASE"}, opt(seq(not_(in_cypher5(Kw{"WHEN"})), r<&Matcher::expression>)),
                   plus(seq(Kw{"WHEN"}, r<&Matcher::expression>, Kw{"THEN"}, r<&Matcher::expression>)),
                   opt(seq(Kw{"ELSE"}, r<&Matcher::expression>)), Kw{"END"})(*this);
    });
}

// list_comprehension: "[" ~ filter_expression ~ ("|" ~ expression)? ~ "]"
bool Matcher::list_comprehension() {
    return invoke(Rule::list_comprehension, [this] {
        return seq(Lit{"["}, r<&Matcher::filter_expression>, opt(seq(Lit{"|"}, r<&Matcher::expression>)),
                   Lit{"]"})(*this);
    });
}

// filter_expression: id_in_coll ~ (^"WHERE" ~ expression)?
bool Matcher::filter_expression() {
    return invoke(Rule::filter_expression, [this] {
        return seq(r<&Matcher::id_in_coll>, opt(seq(Kw{"WHERE"}, r<&Matcher::expression>)))(*this);
    });
}

// id_in_coll: variable ~ ^"IN" ~ expression
bool Matcher::id_in_coll() {
    return invoke(Rule::id_in_coll,
                  [this] { return seq(r<&Matcher::variable>, Kw{"IN"}, r<&Matcher::expression>)(*this); });
}

// quantifier_expression: (^"ALL" / ^"ANY" / ^"NONE" / ^"SINGLE") ~ "(" ~ filter_expression ~ ")"
bool Matcher::quantifier_expression() {
    return invoke(Rule::quantifier_expression, [this] {
        return seq(choice(Kw{"ALL"}, Kw{"ANY"}, Kw{"NONE"}, Kw{"SINGLE"}), Lit{"("},
                   r<&Matcher::filter_expression>, Lit{")"})(*this);
    });
}

namespace {

// What COUNT { ... } and (in cypher5) EXISTS { ... } hold: a whole query, or a pattern
// with an optional WHERE.
constexpr auto subquery_body = choice(in_cypher5(r<&Matcher::regular_query>),
                                      seq(r<&Matcher::pattern>, opt(in_cypher5(r<&Matcher::where_clause>))));

}  // namespace

// exists_subquery: ^"EXISTS" ~ "{" ~ pattern ~ "}"
// cypher5: ^"EXISTS" ~ "{" ~ (regular_query / pattern ~ where_clause?) ~ "}"
bool Matcher::exists_subquery() {
    return invoke(Rule::exists_subquery,
                  [this] { return seq(Kw{"EXISTS"}, Lit{"{"}, subquery_body_of(subquery_body), Lit{"}"})(*this); });
}

// count_subquery: ^"COUNT" ~ "{" ~ (regular_query / pattern ~ where_clause?) ~ "}"
bool Matcher::count_subquery() {
    return invoke(Rule::count_subquery,
                  [this] { return seq(Kw{"COUNT"}, Lit{"{"}, subquery_body_of(subquery_body), Lit{"}"})(*this); });
}

// collect_subquery: ^"COLLECT" ~ "{" ~ regular_query ~ "}"
bool Matcher::collect_subquery() {
    return invoke(Rule::collect_subquery,
                  [this] {
                      return seq(Kw{"COLLECT"}, Lit{"{"}, subquery_body_of(r<&Matcher::regular_query>), Lit{"}"})(*this);
                  });
}

// pattern_comprehension: "[" ~ (variable ~ "=")? ~ relationships_pattern ~ where_clause? ~ "|"
//   ~ expression ~ "]"
bool Matcher::pattern_comprehension() {
    return invoke(Rule::pattern_comprehension, [this] {
        // A list also opens with "[": counted from the pattern's "(" on.
        return seq(Lit{"["}, opt(seq(r<&Matcher::variable>, Lit{"="})),
                   subquery_body_of(seq(r<&Matcher::relationships_pattern>, opt(r<&Matcher::where_clause>),
                                        Lit{"|"}, r<&Matcher::expression>),
                                    '('),
                   Lit{"]"})(*this);
    });
}

// reduce_expression: ^"REDUCE" ~ "(" ~ variable ~ "=" ~ expression ~ "," ~ id_in_coll ~ "|"
//   ~ expression ~ ")"
bool Matcher::reduce_expression() {
    return invoke(Rule::reduce_expression, [this] {
        return seq(Kw{"REDUCE"}, Lit{"("}, r<&Matcher::variable>, Lit{"="}, r<&Matcher::expression>, Lit{","},
                   r<&Matcher::id_in_coll>, Lit{"|"}, r<&Matcher::expression>, Lit{")"})(*this);
    });
}

// normalize_function: ^"NORMALIZE" ~ "(" ~ expression ~ ("," ~ normal form)? ~ ")"
bool Matcher::normalize_function() {
    return invoke(Rule::normalize_function, [this] {
        return seq(Kw{"NORMALIZE"}, Lit{"("}, r<&Matcher::expression>, opt(seq(Lit{","}, normal_form)), Lit{")"})(
            *this);
    });
}

// trim_function: ^"TRIM" ~ "(" ~ ((^"BOTH" / ^"LEADING" / ^"TRAILING")? ~ (!^"FROM" ~ expression)?
//   ~ ^"FROM")? ~ expression ~ ")"
bool Matcher::trim_function() {
    return invoke(Rule::trim_function, [this] {
        return seq(Kw{"TRIM"}, Lit{"("},
                   opt(seq(opt(choice(Kw{"BOTH"}, Kw{"LEADING"}, Kw{"TRAILING"})),
                           opt(seq(not_(Kw{"FROM"}), r<&Matcher::expression>)), Kw{"FROM"})),
                   r<&Matcher::expression>, Lit{")"})(*this);
    });
}

// map_projection: variable ~ "{" ~ (map_projection_item ~ ("," ~ map_projection_item)*)? ~ "}"
bool Matcher::map_projection() {
    return invoke(Rule::map_projection, [this] {
        return seq(r<&Matcher::variable>, Lit{"{"},
                   opt(seq(r<&Matcher::map_projection_item>, star(seq(Lit{","}, r<&Matcher::map_projection_item>)))),
                   Lit{"}"})(*this);
    });
}

// map_projection_item: property_key_name ~ ":" ~ expression / "." ~ "*" / property_lookup / variable
bool Matcher::map_projection_item() {
    return invoke(Rule::map_projection_item, [this] {
        return choice(seq(r<&Matcher::property_key_name>, Lit{":"}, r<&Matcher::expression>), seq(Lit{"."}, Lit{"*"}),
                      r<&Matcher::property_lookup>, r<&Matcher::variable>)(*this);
    });
}

// literal: float_literal / integer_literal / string_literal / boolean_literal / null_literal
//   / list_literal / map_literal
bool Matcher::literal() {
    return invoke(Rule::literal, [this] {
        return choice(r<&Matcher::float_literal>, r<&Matcher::integer_literal>, r<&Matcher::string_literal>,
                      r<&Matcher::boolean_literal>, r<&Matcher::null_literal>, r<&Matcher::list_literal>,
                      r<&Matcher::map_literal>)(*this);
    });
}

// list_literal: "[" ~ (expression ~ ("," ~ expression)*)? ~ "]"
bool Matcher::list_literal() {
    return invoke(Rule::list_literal, [this] { return seq(Lit{"["}, opt(expression_list), Lit{"]"})(*this); });
}

// map_literal: "{" ~ (property_key_value_pair ~ ("," ~ property_key_value_pair)*)? ~ "}"
bool Matcher::map_literal() {
    return invoke(Rule::map_literal, [this] {
        return seq(Lit{"{"},
                   opt(seq(r<&Matcher::property_key_value_pair>,
                           star(seq(Lit{","}, r<&Matcher::property_key_value_pair>)))),
                   Lit{"}"})(*this);
    });
}

// property_key_value_pair: property_key_name ~ ":" ~ expression
bool Matcher::property_key_value_pair() {
    return invoke(Rule::property_key_value_pair,
                  [this] { return seq(r<&Matcher::property_key_name>, Lit{":"}, r<&Matcher::expression>)(*this); });
}

// property_expression: variable ~ property_lookup+
// cypher5: (variable / "(" ~ variable ~ ")") ~ property_lookup+
bool Matcher::property_expression() {
    return invoke(Rule::property_expression, [this] {
        return seq(choice(r<&Matcher::variable>, in_cypher5(seq(Lit{"("}, r<&Matcher::variable>, Lit{")"}))),
                   plus(r<&Matcher::property_lookup>))(*this);
    });
}

// ---- the operator levels in the fast mode ----
//
// Descending the levels one rule at a time tries every level's operators after every
// operand: thirteen rule invocations for an operand that stands alone. With no failure
// record to keep, the fast mode matches them bottom-up instead: the first operand once
// at the lowest level, then each level from there up tries only its own operators.
// Every level still sees the same text in the same order, so the outcome, the spans
// and the tree are those of the rules above; the differential tests compare the two.

namespace {

// Operator levels by number: the rule of each, from OR (0) down to "^" (8). Level 9 is
// unary_expr, whose operand the others build on.
constexpr Rule operator_level_rules[] = {Rule::or_expr,         Rule::xor_expr,     Rule::and_expr,
                                         Rule::not_expr,        Rule::comparison_expr, Rule::add_sub_expr,
                                         Rule::mul_div_expr,    Rule::mod_expr,     Rule::power_expr};
constexpr int not_level = 3;
constexpr int unary_level = 9;

}  // namespace

// Matches operator level `top` and everything below it, leaving one link for it.
bool Matcher::operator_levels(int top) {
    if (top == unary_level) return unary_expr();
    if (stopped_ != Stop::None) return false;
    if (evaluations_left_-- == 0) {
        stop(Stop::Budget);
        return false;
    }
    const Mark start = mark();
    // not_expr skips before its comparison even when no NOT precedes it, so its span
    // differs from its operand's where it starts at a skip; NOT, a skip or a comment
    // go through the rule itself.
    int level = unary_level - 1;
    if (top <= not_level && (is_whitespace(peek()) || peek() == '/' || IWord{"NOT"}(*this))) {
        reset(start);
        if (!not_expr()) return false;
        level = not_level - 1;
    } else if (!unary_expr()) {
        return false;
    }
    // A level folds into its operand where it matched no operator and kept no skip, so
    // the link left at the end is renamed to the top level once, not once per level.
    for (; level >= top; --level) {
        if (level == not_level) continue;  // no NOT here: it ends where its operand does
        bool has_operators = false;
        for (;;) {
            const Mark at = mark();
            skip();
            const Mark after_skip = mark();
            if (!operator_step(level)) {
                // The skip before a repetition stays when nothing was repeated.
                reset(has_operators ? at : after_skip);
                break;
            }
            has_operators = true;
        }
        if (has_operators || pos_ != nodes_[pending_.back().id].end) {
            // The first operand, matched below, is one of this level's operands.
            pending_[start.pending].rule = level + 1 == unary_level ? Rule::unary_expr : operator_level_rules[level + 1];
            finish_node(operator_level_rules[level], start.pos, start.pending);
        }
    }
    pending_.back().rule = operator_level_rules[top];
    return true;
}

// One operator of `level` and the operand after it.
bool Matcher::operator_step(int level) {
    const std::uint32_t start = pos_;
    switch (level) {
        case 0: if (!or_kw()) return false; break;
        case 1: if (!xor_kw()) return false; break;
        case 2: if (!and_kw()) return false; break;
        case 4:
            if (!comparison_op()) return false;
            if (last_comparison_takes_no_operand(start)) return true;
            break;
        case 5:
            if (!literal_text("+") && !literal_text("-") && !(cypher5_ && literal_text("||"))) return false;
            break;
        case 6: if (!literal_text("*") && !literal_text("/")) return false; break;
        case 7: if (!literal_text("%")) return false; break;
        default: if (!literal_text("^")) return false; break;
    }
    skip();
    return operator_levels(level + 1);
}

}  // namespace corvane::parser
