// The builders: parse-tree nodes to the typed syntax tree, whose parts go into the arena
// each builder is given. A node of an unexpected shape is a Parse error with a fixed
// message; the first error ends the build.
#pragma once

#include "error/cypher_error.hpp"
#include "parser/parse_tree.hpp"
#include "parser/syntax_tree.hpp"

#include <optional>
#include <type_traits>

namespace corvane::parser::builder {

// Queries and clauses.
Result<syntax::CypherQuery> build_query(syntax::Arena& arena, NodeRef cypher);
Result<syntax::RegularQuery> build_regular_query(syntax::Arena& arena, NodeRef regular_query);

// What return_body gives, which WITH and RETURN hold alike.
struct Projection {
    bool star = false;  // the items begin with "*"
    syntax::Span<syntax::ReturnItem> items;
    std::optional<syntax::Span<syntax::SortItem>> order_by;
    std::optional<syntax::Expr> skip;
    std::optional<syntax::Expr> limit;
};

// Puts a return_body's parts into its WITH or RETURN clause.
template <class Clause>
void take_projection(Clause& clause, const Projection& projection) {
    if constexpr (std::is_same_v<Clause, syntax::ReturnClause>) {
        clause.items.value = projection.items;
    } else {
        clause.items = projection.items;
    }
    clause.star = projection.star;
    clause.order_by = projection.order_by;
    clause.skip = projection.skip;
    clause.limit = projection.limit;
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
Result<syntax::Expr> build_expression(syntax::Arena& arena, NodeRef node, Position position = Position::value);
// A node label or relationship type expression: label_expression, label_disjunction.
syntax::LabelExpr build_label_expression(syntax::Arena& arena, NodeRef node);
// A built label expression goes into `names` when it is a plain list of names joined by
// `joined_by` (":" or "&" for a node's labels, "|" for a relationship's types), and into
// `expression` otherwise.
void store_label_expression(syntax::Arena& arena, const syntax::LabelExpr& built, syntax::LabelExpr::Kind joined_by,
                            syntax::Span<std::string_view>& names, syntax::Ref<syntax::LabelExpr>& expression);
// The texts of `node`'s children of `rule`: the names of node_labels and rel_types.
syntax::Span<std::string_view> child_texts(syntax::Arena& arena, NodeRef node, Rule rule);
Result<syntax::Map> build_map_literal(syntax::Arena& arena, NodeRef map_literal);
Result<syntax::MapOrParam> build_properties(syntax::Arena& arena, NodeRef properties);
Result<syntax::PropertyExpr> build_property_expression(syntax::Arena& arena, NodeRef property_expression);

// Patterns.
Result<syntax::Pattern> build_pattern(syntax::Arena& arena, NodeRef pattern);
Result<syntax::PatternPart> build_pattern_part(syntax::Arena& arena, NodeRef pattern_part);
Result<syntax::NodePattern> build_node_pattern(syntax::Arena& arena, NodeRef node_pattern);
// A path of a pattern element, relationships_pattern or shortest_path_pattern node.
Result<syntax::PatternPart> build_path(syntax::Arena& arena, NodeRef path);
// The subquery of EXISTS, COUNT or COLLECT: a pattern, or a query (a pattern with a
// WHERE is the query MATCH pattern WHERE ...).
Result<syntax::ExistsSubquery> build_subquery(syntax::Arena& arena, NodeRef node);
// A WHERE clause's condition.
Result<syntax::Expr> build_where(syntax::Arena& arena, NodeRef where_clause, const char* missing_message);
// The query `pattern` WHERE `where` stands for in a subquery.
syntax::RegularQuery match_where_query(syntax::Arena& arena, syntax::Pattern pattern, syntax::Expr where);

}  // namespace corvane::parser::builder
