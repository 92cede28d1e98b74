// The builders: parse-tree nodes to the typed syntax tree. A node of an unexpected shape
// is a Parse error with a fixed message; the first error ends the build.
#pragma once

#include "error/cypher_error.hpp"
#include "parser/parse_tree.hpp"
#include "parser/syntax_tree.hpp"

#include <optional>
#include <type_traits>
#include <vector>

namespace corvane::parser::builder {

// Queries and clauses.
Result<syntax::CypherQuery> build_query(NodeRef cypher);
Result<syntax::RegularQuery> build_regular_query(NodeRef regular_query);

// What return_body gives, which WITH and RETURN hold alike.
struct Projection {
    bool star = false;  // the items begin with "*"
    std::vector<syntax::ReturnItem> items;
    std::optional<std::vector<syntax::SortItem>> order_by;
    std::optional<syntax::Expr> skip;
    std::optional<syntax::Expr> limit;
};

// Moves a return_body's parts into its WITH or RETURN clause.
template <class Clause>
void take_projection(Clause& clause, Projection projection) {
    if constexpr (std::is_same_v<Clause, syntax::ReturnClause>) {
        clause.items.value = std::move(projection.items);
    } else {
        clause.items = std::move(projection.items);
    }
    clause.star = projection.star;
    clause.order_by = std::move(projection.order_by);
    clause.skip = std::move(projection.skip);
    clause.limit = std::move(projection.limit);
}

// Where an expression stands: a pattern predicate ((a)-->(b) in an expression) only
// tests whether its pattern matches, so it may only stand where a condition is expected:
// a WHERE, the operands of NOT, AND, OR and XOR there, exists(...), CASE WHEN.
enum class Position : std::uint8_t { value, condition };

// The value of an integer_literal's text (decimal, "0x" hexadecimal or "0o" octal); a
// value that does not fit reads as 0.
std::int64_t read_integer(std::string_view text);
// The value of a float_literal's text; one beyond the range of a double reads as the
// infinity or zero the conversion gives.
double read_float(std::string_view text);

// Expressions.
Result<syntax::Expr> build_expression(NodeRef node, Position position = Position::value);
// A node label or relationship type expression: label_expression, label_disjunction.
syntax::LabelExpr build_label_expression(NodeRef node);
// A built label expression goes into `names` when it is a plain list of names joined by
// `joined_by` (":" or "&" for a node's labels, "|" for a relationship's types), and into
// `expression` otherwise.
void store_label_expression(syntax::LabelExpr built, syntax::LabelExpr::Kind joined_by,
                            std::vector<std::string_view>& names, syntax::Box<syntax::LabelExpr>& expression);
Result<syntax::Map> build_map_literal(NodeRef map_literal);
Result<syntax::MapOrParam> build_properties(NodeRef properties);
Result<syntax::PropertyExpr> build_property_expression(NodeRef property_expression);

// Patterns.
Result<syntax::Pattern> build_pattern(NodeRef pattern);
Result<syntax::PatternPart> build_pattern_part(NodeRef pattern_part);
Result<syntax::NodePattern> build_node_pattern(NodeRef node_pattern);
// A path of a pattern element, relationships_pattern or shortest_path_pattern node.
Result<syntax::PatternPart> build_path(NodeRef path);
// The subquery of EXISTS, COUNT or COLLECT: a pattern, or a query (a pattern with a
// WHERE is the query MATCH pattern WHERE ...).
Result<syntax::ExistsSubquery> build_subquery(NodeRef node);
// A WHERE clause's condition.
Result<syntax::Expr> build_where(NodeRef where_clause, const char* missing_message);

}  // namespace corvane::parser::builder
