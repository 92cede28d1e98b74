// A quick pass that finds the commonest queries clean before the cypher5 analysis walks
// them: most queries people write are MATCH and WITH clauses and a RETURN over a few
// variables, in which the analysis finds nothing, and the pass costs a fraction of it.
#pragma once

#include "parser/syntax_tree.hpp"

namespace corvane::analysis {

// True only where analyse_query would report nothing in `query`; false where the pass
// does not follow the query, or where the analysis would report. A rule the analysis
// gains for a form this pass follows must be followed here too: the core tests and the
// differential fuzzer hold the two to each other.
bool certainly_clean(const syntax::CypherQuery& query);

}  // namespace corvane::analysis
