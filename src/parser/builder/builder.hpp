// The builders: parse-tree nodes to the typed syntax tree. A node of an unexpected shape
// is a Parse error with a fixed message; the first error ends the build.
#pragma once

#include "error/cypher_error.hpp"
#include "parser/parse_tree.hpp"
#include "parser/syntax_tree.hpp"

namespace corvane::parser::builder {

// Queries and clauses.
Result<syntax::CypherQuery> build_query(NodeRef cypher);
Result<syntax::RegularQuery> build_regular_query(NodeRef regular_query);

// Expressions.
Result<syntax::Expr> build_expression(NodeRef node);
Result<syntax::Map> build_map_literal(NodeRef map_literal);
Result<syntax::MapOrParam> build_properties(NodeRef properties);
Result<syntax::PropertyExpr> build_property_expression(NodeRef property_expression);

// Patterns.
Result<syntax::Pattern> build_pattern(NodeRef pattern);
Result<syntax::PatternPart> build_pattern_part(NodeRef pattern_part);
Result<syntax::NodePattern> build_node_pattern(NodeRef node_pattern);

}  // namespace corvane::parser::builder
