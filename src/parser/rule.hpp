// The grammar's rules and everything the engine knows about each, in one list.
//
// A row is X(name, kind, memo, first, fold, within):
//   kind    Silent (no node, never listed in an error), Atomic (a node without children,
//           matched without skips or bookkeeping inside) or Normal.
//   memo    no_memo; memo: the exact mode memoises it, because it can be invoked twice
//           at one offset (seldom: from its second evaluation there on); clause_memo:
//           the fast mode memoises it as well, because both kinds of single query try
//           every clause at one offset.
//   first   the bytes a match can begin with (letters stand for both cases; `any_byte`
//           where filtering is not worth it), a superset over both dialects. The fast
//           mode fails the rule at once on any other byte; the exact mode must still see
//           the invocation fail for its record, which it learns once per byte where only
//           that byte took part (see Matcher::invoke).
//   fold    for the levels of the expression chain, which hold one operand most of the
//           time: the level below (`fold_to(x)`), or `fold_to_alternative` where the
//           level below is whichever alternative matched; `no_fold` elsewhere.
//   within  `in_literal` for the alternatives of `literal`, which an atom folds into
//           through that level; `_` elsewhere.
// Adding a rule is one row here and one function of Matcher named after it. Rows are in
// rule-number order, which is the order a syntax error lists expected rules in: the
// core grammar's rules first, then the rules of the cypher5 dialect.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace corvane::parser {

#define CORVANE_RULES(X)                                                                              \
    X(EOI, Normal, no_memo, any_byte, no_fold, _)                                                     \
    X(WHITESPACE, Silent, no_memo, any_byte, no_fold, _)                                              \
    X(COMMENT, Silent, no_memo, any_byte, no_fold, _)                                                 \
    X(cypher, Normal, no_memo, any_byte, no_fold, _)                                                  \
    X(statement, Normal, no_memo, any_byte, no_fold, _)                                               \
    X(regular_query, Normal, no_memo, any_byte, no_fold, _)                                           \
    X(union_clause, Normal, no_memo, bytes("u"), no_fold, _)                                          \
    X(single_query, Normal, no_memo, any_byte, no_fold, _)                                            \
    X(single_part_query, Normal, no_memo, any_byte, no_fold, _)                                       \
    X(multi_part_query, Normal, no_memo, any_byte, no_fold, _)                                        \
    X(reading_clause, Normal, clause_memo, bytes("omucl"), no_fold, _)                                \
    X(match_clause, Normal, no_memo, any_byte, no_fold, _)                                            \
    X(unwind_clause, Normal, no_memo, any_byte, no_fold, _)                                           \
    X(in_query_call, Normal, no_memo, any_byte, no_fold, _)                                           \
    X(standalone_call, Normal, no_memo, any_byte, no_fold, _)                                         \
    X(explicit_procedure_invocation, Normal, memo, any_byte, no_fold, _)                              \
    X(procedure_name, Atomic, no_memo, name_start, no_fold, _)                                        \
    X(yield_items, Normal, memo, any_byte, no_fold, _)                                                \
    X(yield_item, Normal, no_memo, any_byte, no_fold, _)                                              \
    X(procedure_result_field, Atomic, no_memo, name_start, no_fold, _)                                \
    X(updating_clause, Normal, clause_memo, bytes("cmsrdf"), no_fold, _)                              \
    X(create_clause, Normal, no_memo, any_byte, no_fold, _)                                           \
    X(merge_clause, Normal, no_memo, any_byte, no_fold, _)                                            \
    X(on_match_or_create, Normal, no_memo, any_byte, no_fold, _)                                      \
    X(set_clause, Normal, no_memo, any_byte, no_fold, _)                                              \
    X(set_item, Normal, no_memo, any_byte, no_fold, _)                                                \
    X(remove_clause, Normal, no_memo, any_byte, no_fold, _)                                           \
    X(remove_item, Normal, no_memo, any_byte, no_fold, _)                                             \
    X(delete_clause, Normal, no_memo, any_byte, no_fold, _)                                           \
    X(with_clause, Normal, no_memo, bytes("w"), no_fold, _)                                           \
    X(return_clause, Normal, no_memo, bytes("r"), no_fold, _)                                         \
    X(return_body, Normal, no_memo, any_byte, no_fold, _)                                             \
    X(return_items, Normal, no_memo, any_byte, no_fold, _)                                            \
    X(return_item, Normal, no_memo, any_byte, no_fold, _)                                             \
    X(order_clause, Normal, no_memo, bytes("o"), no_fold, _)                                          \
    X(sort_item, Normal, no_memo, any_byte, no_fold, _)                                               \
    X(skip_clause, Normal, no_memo, bytes("so"), no_fold, _)                                          \
    X(limit_clause, Normal, no_memo, bytes("l"), no_fold, _)                                          \
    X(where_clause, Normal, memo, bytes("w"), no_fold, _)                                              \
    X(pattern, Normal, no_memo, any_byte, no_fold, _)                                                 \
    X(pattern_part, Normal, no_memo, any_byte, no_fold, _)                                            \
    X(pattern_element, Normal, no_memo, any_byte, no_fold, _)                                         \
    X(node_pattern, Normal, memo, bytes("("), no_fold, _)                                             \
    X(node_labels, Normal, no_memo, bytes(":"), no_fold, _)                                           \
    X(label_name, Atomic, no_memo, name_start, no_fold, _)                                            \
    X(relationship_pattern, Normal, memo, bytes("<-"), no_fold, _)                                    \
    X(left_arrow, Normal, no_memo, any_byte, no_fold, _)                                              \
    X(right_arrow, Normal, no_memo, any_byte, no_fold, _)                                             \
    X(rel_types, Normal, no_memo, bytes(":"), no_fold, _)                                             \
    X(rel_type_name, Atomic, no_memo, name_start, no_fold, _)                                         \
    X(range_literal, Normal, no_memo, bytes("*"), no_fold, _)                                         \
    X(properties, Normal, no_memo, bytes("{$"), no_fold, _)                                           \
    X(expression, Normal, memo, any_byte, fold_to(or_expr), _)                                        \
    X(or_kw, Atomic, memo, bytes("o"), no_fold, _)                                                    \
    X(xor_kw, Atomic, memo, bytes("x"), no_fold, _)                                                   \
    X(and_kw, Atomic, memo, bytes("a"), no_fold, _)                                                   \
    X(not_kw, Atomic, no_memo, bytes("n"), no_fold, _)                                                \
    X(or_expr, Normal, no_memo, any_byte, fold_to(xor_expr), _)                                       \
    X(xor_expr, Normal, memo, any_byte, fold_to(and_expr), _)                                         \
    X(and_expr, Normal, memo, any_byte, fold_to(not_expr), _)                                         \
    X(not_expr, Normal, memo, any_byte, fold_to(comparison_expr), _)                                  \
    X(comparison_expr, Normal, no_memo, any_byte, fold_to(add_sub_expr), _)                           \
    X(comparison_op, Normal, memo, bytes("<>=isec:"), no_fold, _)                                     \
    X(add_sub_expr, Normal, memo, any_byte, fold_to(mul_div_expr), _)                                 \
    X(mul_div_expr, Normal, memo, any_byte, fold_to(mod_expr), _)                                     \
    X(mod_expr, Normal, memo, any_byte, fold_to(power_expr), _)                                       \
    X(power_expr, Normal, memo, any_byte, fold_to(unary_expr), _)                                     \
    X(unary_expr, Normal, memo, any_byte, fold_to(postfix_expr), _)                                   \
    X(postfix_expr, Normal, memo, any_byte, fold_to(atom), _)                                         \
    X(postfix_op, Normal, memo, bytes(".[:"), no_fold, _)                                             \
    X(property_lookup, Normal, no_memo, bytes("."), no_fold, _)                                       \
    X(subscript_op, Normal, no_memo, bytes("["), no_fold, _)                                          \
    X(list_slice_op, Normal, no_memo, bytes("["), no_fold, _)                                         \
    X(atom, Normal, no_memo, any_byte, fold_to_alternative, _)                                        \
    X(parenthesized_expr, Normal, no_memo, bytes("("), no_fold, _)                                    \
    X(count_star, Normal, no_memo, bytes("c"), no_fold, _)                                            \
    X(function_invocation, Normal, no_memo, any_byte, no_fold, _)                                     \
    X(function_name, Atomic, no_memo, name_start, no_fold, _)                                         \
    X(namespace_, Atomic, no_memo, name_start, no_fold, _)                                            \
    X(case_expression, Normal, no_memo, bytes("c"), no_fold, _)                                       \
    X(list_comprehension, Normal, no_memo, bytes("["), no_fold, _)                                    \
    X(filter_expression, Normal, no_memo, any_byte, no_fold, _)                                       \
    X(id_in_coll, Normal, no_memo, any_byte, no_fold, _)                                              \
    X(quantifier_expression, Normal, no_memo, bytes("ans"), no_fold, _)                               \
    X(exists_subquery, Normal, no_memo, bytes("e"), no_fold, _)                                       \
    X(literal, Normal, no_memo, bytes("0123456789.\"'tfn[{"), fold_to_alternative, _)                 \
    X(integer_literal, Atomic, memo, bytes("0123456789"), no_fold, in_literal)                        \
    X(float_literal, Atomic, no_memo, bytes("0123456789."), no_fold, in_literal)                      \
    X(string_literal, Atomic, no_memo, bytes("\"'"), no_fold, in_literal)                             \
    X(boolean_literal, Normal, no_memo, bytes("tf"), no_fold, in_literal)                             \
    X(null_literal, Normal, no_memo, bytes("n"), no_fold, in_literal)                                 \
    X(list_literal, Normal, no_memo, bytes("["), no_fold, in_literal)                                 \
    X(map_literal, Normal, memo, bytes("{"), no_fold, in_literal)                                     \
    X(property_key_value_pair, Normal, no_memo, any_byte, no_fold, _)                                 \
    X(property_key_name, Atomic, memo, name_start, no_fold, _)                                        \
    X(property_expression, Normal, no_memo, any_byte, no_fold, _)                                     \
    X(parameter, Atomic, memo, bytes("$"), no_fold, _)                                                \
    X(variable, Atomic, memo, name_start, no_fold, _)                                                 \
    X(identifier, Atomic, no_memo, name_start, no_fold, _)                                            \
    X(backtick_identifier, Atomic, no_memo, bytes("`"), no_fold, _)                                   \
    X(keyword, Normal, no_memo, any_byte, no_fold, _)                                                 \
    X(query_options, Normal, no_memo, bytes("cep"), no_fold, _)                                       \
    X(use_clause, Normal, no_memo, bytes("u"), no_fold, _)                                            \
    X(schema_command, Normal, no_memo, bytes("cd"), no_fold, _)                                       \
    X(show_command, Normal, no_memo, bytes("s"), no_fold, _)                                          \
    X(call_subquery, Normal, no_memo, bytes("oc"), no_fold, _)                                        \
    X(subquery_scope, Normal, no_memo, bytes("("), no_fold, _)                                        \
    X(in_transactions, Normal, no_memo, bytes("i"), no_fold, _)                                       \
    X(load_csv_clause, Normal, no_memo, bytes("l"), no_fold, _)                                       \
    X(foreach_clause, Normal, no_memo, bytes("f"), no_fold, _)                                        \
    X(hint, Normal, no_memo, bytes("u"), no_fold, _)                                                  \
    X(path_selector, Normal, no_memo, bytes("as"), no_fold, _)                                        \
    X(shortest_path_pattern, Normal, memo, bytes("sa"), no_fold, _)                                   \
    X(parenthesized_path, Normal, no_memo, bytes("("), no_fold, _)                                    \
    X(quantifier, Normal, no_memo, bytes("{+*"), no_fold, _)                                          \
    X(label_expression, Normal, memo, bytes(":"), no_fold, _)                                         \
    X(label_disjunction, Normal, no_memo, any_byte, no_fold, _)                                       \
    X(label_conjunction, Normal, no_memo, any_byte, no_fold, _)                                       \
    X(label_negation, Normal, memo, any_byte, no_fold, _)                                             \
    X(label_atom, Normal, no_memo, any_byte, no_fold, _)                                              \
    X(relationships_pattern, Normal, memo, bytes("("), no_fold, _)                                    \
    X(pattern_comprehension, Normal, no_memo, bytes("["), no_fold, _)                                 \
    X(count_subquery, Normal, no_memo, bytes("c"), no_fold, _)                                        \
    X(collect_subquery, Normal, no_memo, bytes("c"), no_fold, _)                                      \
    X(reduce_expression, Normal, no_memo, bytes("r"), no_fold, _)                                     \
    X(map_projection, Normal, no_memo, any_byte, no_fold, _)                                          \
    X(map_projection_item, Normal, no_memo, any_byte, no_fold, _)                                     \
    X(type_expression, Normal, no_memo, any_byte, no_fold, _)                                         \
    X(type_name, Normal, no_memo, any_byte, no_fold, _)                                               \
    X(normalize_function, Normal, no_memo, bytes("n"), no_fold, _)                                    \
    X(trim_function, Normal, no_memo, bytes("t"), no_fold, _)                                         \
    X(finish_clause, Normal, no_memo, bytes("f"), no_fold, _)

enum class Rule : std::uint8_t {
#define CORVANE_RULE_ENUM(name, ...) name,
    CORVANE_RULES(CORVANE_RULE_ENUM)
#undef CORVANE_RULE_ENUM
};

inline constexpr int rule_count = 0
#define CORVANE_RULE_COUNT(name, ...) +1
    CORVANE_RULES(CORVANE_RULE_COUNT)
#undef CORVANE_RULE_COUNT
    ;
// The core grammar's 101 rules are numbered 0 to 100 whatever follows them.
static_assert(static_cast<int>(Rule::keyword) == 100);

// The rule's name as syntax errors and builder messages print it.
std::string_view rule_name(Rule rule);

// ---- the facts of a row ----

enum class RuleKind : std::uint8_t { Silent, Atomic, Normal };
enum class Memo : std::uint8_t { none, exact, clause };

// A set of bytes, 0 standing for the end of the text.
struct ByteSet {
    std::uint64_t bits[4] = {0, 0, 0, 0};

    constexpr bool contains(unsigned char c) const { return (bits[c >> 6] >> (c & 63)) & 1; }
    constexpr void add(unsigned char c) { bits[c >> 6] |= std::uint64_t{1} << (c & 63); }
};

struct Fold {
    enum class Kind : std::uint8_t { none, level, alternative };
    Kind kind = Kind::none;
    Rule below{};
};

struct RuleFacts {
    RuleKind kind;
    Memo memo;
    ByteSet first;
    Fold fold;
    bool in_literal;
};

namespace rule_columns {

inline constexpr Memo no_memo = Memo::none;
inline constexpr Memo memo = Memo::exact;
inline constexpr Memo clause_memo = Memo::clause;

inline constexpr ByteSet any_byte = {{~std::uint64_t{0}, ~std::uint64_t{0}, ~std::uint64_t{0}, ~std::uint64_t{0}}};
constexpr ByteSet bytes(std::string_view chars) {
    ByteSet set;
    for (char c : chars) {
        set.add(static_cast<unsigned char>(c));
        if (c >= 'a' && c <= 'z') set.add(static_cast<unsigned char>(c - 'a' + 'A'));
    }
    return set;
}
// Where a name can begin: a letter or "_", a backtick, or in cypher5 a byte beyond ASCII.
inline constexpr ByteSet name_start = [] {
    ByteSet set = bytes("abcdefghijklmnopqrstuvwxyz_`");
    for (int c = 0x80; c <= 0xFF; ++c) set.add(static_cast<unsigned char>(c));
    return set;
}();

inline constexpr Fold no_fold{};
constexpr Fold fold_to(Rule below) { return {Fold::Kind::level, below}; }
inline constexpr Fold fold_to_alternative{Fold::Kind::alternative, Rule::EOI};

inline constexpr bool in_literal = true;
inline constexpr bool _ = false;

using enum Rule;
using enum RuleKind;

inline constexpr std::array<RuleFacts, rule_count> facts = {{
#define CORVANE_RULE_FACTS(name, kind, memo_column, first, fold, within) {kind, memo_column, first, fold, within},
    CORVANE_RULES(CORVANE_RULE_FACTS)
#undef CORVANE_RULE_FACTS
}};

}  // namespace rule_columns

constexpr const RuleFacts& facts_of(Rule rule) { return rule_columns::facts[static_cast<int>(rule)]; }
constexpr RuleKind rule_kind(Rule rule) { return facts_of(rule).kind; }

// The rules of one memo column, numbered from 0 in rule order: `index` of such a rule is
// its number, and `count` how many there are.
struct MemoNumbering {
    std::size_t count = 0;
    std::array<std::uint8_t, rule_count> index{};
};
constexpr MemoNumbering number_rules(Memo memo) {
    MemoNumbering numbering;
    for (int rule = 0; rule < rule_count; ++rule) {
        if (rule_columns::facts[rule].memo == memo) numbering.index[rule] = static_cast<std::uint8_t>(numbering.count++);
    }
    return numbering;
}

// Whether `rule` can match text that begins with `c` (0 at the end of the text).
[[gnu::always_inline]] constexpr bool may_start(Rule rule, unsigned char c) { return facts_of(rule).first.contains(c); }

// The levels that fold into their only child when it covers their whole text.
constexpr bool folds_into_child(Rule rule) { return facts_of(rule).fold.kind != Fold::Kind::none; }

// The only child of folded level `level` on the way down to node rule `inner`: the next
// level, or for a level that folds into its alternative, `literal` where that
// alternative is one of literal's and `inner` itself otherwise.
constexpr Rule level_below(Rule level, Rule inner) {
    const Fold& fold = facts_of(level).fold;
    if (fold.kind == Fold::Kind::level) return fold.below;
    return level != Rule::literal && facts_of(inner).in_literal ? Rule::literal : inner;
}

}  // namespace corvane::parser
