// A compact rendering of syntax trees, so that tests can state a tree as one line.
//   Expr:     Add(Int 1, Var a), Prop(Var n, name), Slice(Var x, -, Int 3), Call count distinct(Var n)
//   Query:    the clause structure with patterns and expressions rendered inline
#pragma once

#include <string>

#include "parser/syntax_tree.hpp"

namespace render {

std::string expr(const corvane::syntax::Expr& e);
std::string query(const corvane::syntax::CypherQuery& q);
std::string pattern(const corvane::syntax::Pattern& p);

}  // namespace render
