// The grammar's rules, numbered as the syntax-error text lists them.
#pragma once

#include <cstdint>
#include <string_view>

namespace corvane::parser {

// X(name, kind): in rule-number order.
#define CORVANE_RULES(X)                                                                   \
    X(EOI, Normal) X(WHITESPACE, Silent) X(COMMENT, Silent) X(cypher, Normal)              \
    X(statement, Normal) X(regular_query, Normal) X(union_clause, Normal)                  \
    X(single_query, Normal) X(single_part_query, Normal) X(multi_part_query, Normal)       \
    X(reading_clause, Normal) X(match_clause, Normal) X(unwind_clause, Normal)             \
    X(in_query_call, Normal) X(standalone_call, Normal)                                    \
    X(explicit_procedure_invocation, Normal) X(procedure_name, Atomic)                     \
    X(yield_items, Normal) X(yield_item, Normal) X(procedure_result_field, Atomic)         \
    X(updating_clause, Normal) X(create_clause, Normal) X(merge_clause, Normal)            \
    X(on_match_or_create, Normal) X(set_clause, Normal) X(set_item, Normal)                \
    X(remove_clause, Normal) X(remove_item, Normal) X(delete_clause, Normal)               \
    X(with_clause, Normal) X(return_clause, Normal) X(return_body, Normal)                 \
    X(return_items, Normal) X(return_item, Normal) X(order_clause, Normal)                 \
    X(sort_item, Normal) X(skip_clause, Normal) X(limit_clause, Normal)                    \
    X(where_clause, Normal) X(pattern, Normal) X(pattern_part, Normal)                     \
    X(pattern_element, Normal) X(node_pattern, Normal) X(node_labels, Normal)              \
    X(label_name, Atomic) X(relationship_pattern, Normal) X(left_arrow, Normal)            \
    X(right_arrow, Normal) X(rel_types, Normal) X(rel_type_name, Atomic)                   \
    X(range_literal, Normal) X(properties, Normal) X(expression, Normal)                   \
    X(or_kw, Atomic) X(xor_kw, Atomic) X(and_kw, Atomic) X(not_kw, Atomic)                 \
    X(or_expr, Normal) X(xor_expr, Normal) X(and_expr, Normal) X(not_expr, Normal)         \
    X(comparison_expr, Normal) X(comparison_op, Normal) X(add_sub_expr, Normal)            \
    X(mul_div_expr, Normal) X(mod_expr, Normal) X(power_expr, Normal)                      \
    X(unary_expr, Normal) X(postfix_expr, Normal) X(postfix_op, Normal)                    \
    X(property_lookup, Normal) X(subscript_op, Normal) X(list_slice_op, Normal)            \
    X(atom, Normal) X(parenthesized_expr, Normal) X(count_star, Normal)                    \
    X(function_invocation, Normal) X(function_name, Atomic) X(namespace_, Atomic)          \
    X(case_expression, Normal) X(list_comprehension, Normal) X(filter_expression, Normal)  \
    X(id_in_coll, Normal) X(quantifier_expression, Normal) X(exists_subquery, Normal)      \
    X(literal, Normal) X(integer_literal, Atomic) X(float_literal, Atomic)                 \
    X(string_literal, Atomic) X(boolean_literal, Normal) X(null_literal, Normal)           \
    X(list_literal, Normal) X(map_literal, Normal) X(property_key_value_pair, Normal)      \
    X(property_key_name, Atomic) X(property_expression, Normal) X(parameter, Atomic)       \
    X(variable, Atomic) X(identifier, Atomic) X(backtick_identifier, Atomic)               \
    X(keyword, Normal)

enum class Rule : std::uint8_t {
#define CORVANE_RULE_ENUM(name, kind) name,
    CORVANE_RULES(CORVANE_RULE_ENUM)
#undef CORVANE_RULE_ENUM
};

inline constexpr int rule_count = static_cast<int>(Rule::keyword) + 1;
static_assert(rule_count == 101);

enum class RuleKind : std::uint8_t { Silent, Atomic, Normal };

// The rule's name as syntax errors and builder messages print it.
std::string_view rule_name(Rule rule);

inline constexpr RuleKind rule_kinds[rule_count] = {
#define CORVANE_RULE_KIND(name, kind) RuleKind::kind,
    CORVANE_RULES(CORVANE_RULE_KIND)
#undef CORVANE_RULE_KIND
};
constexpr RuleKind rule_kind(Rule rule) { return rule_kinds[static_cast<int>(rule)]; }

}  // namespace corvane::parser
