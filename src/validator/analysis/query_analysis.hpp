// The cypher5 compile-time analysis: what Neo4j 5 rejects before running a query that
// the schema checks do not see. It follows what each variable is (a node, a
// relationship, a path, a list of relationships, or a value of a known or unknown
// type), the types of literals and operators as far as the text decides them, where
// aggregating functions may stand, and which expressions must be constant.
//
// Only certain faults are reported: a type that the text does not decide never leads
// to a finding.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "error/finding.hpp"
#include "parser/syntax_tree.hpp"

namespace corvane {

// Appends one finding per fault to `findings` and its place to `spans`, in text order.
// `text` is the query text the tree views.
void analyse_query(const syntax::CypherQuery& query, std::string_view text, std::vector<std::string>& findings,
                   std::vector<FindingSpan>& spans);

}  // namespace corvane
