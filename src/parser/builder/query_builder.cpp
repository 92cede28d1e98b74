// Statement, query and clause nodes to `CypherQuery` and its clauses. Keywords that the
// grammar matched as literals (DISTINCT, ALL, DESC, OPTIONAL, DETACH, ON MATCH / ON
// CREATE, "+=") are read from the text at their place in the node.
#include <string>

#include "parser/builder/builder.hpp"
#include "parser/builder/node_text.hpp"

namespace corvane::parser::builder {

using namespace syntax;

namespace {

// Builds the syntax tree of a whole statement. build_query picks the statement kind,
// build_regular_query splits a query at its unions, and build_single_query sorts the clauses into
// reading, updating and return parts, handing each to its own builder; patterns and expressions go
// to their own builders. Subqueries in CALL and EXISTS come back to build_regular_query, so
// nesting is handled by recursion. Lists are gathered in ListBuilders and handed over with take(),
// and a failure in any step is returned as the Result of its caller.
std::optional<NodeRef> first_child_of_rule(NodeRef node, Rule rule) {
    for (NodeRef child : node.children()) {
        if (child.rule() == rule) return child;
    }
    return std::nullopt;
}

// For KEYWORD ~ OPTIONAL_WORD? ~ child: the optional word was matched exactly when
// the child does not start at the element right after the keyword.
bool optional_word_present(NodeRef node, std::uint32_t keyword_length, Rule child_rule) {
    // In "RETURN DISTINCT n" the keyword is 6 long and the next element begins at offset 7, but
    // the body begins at 16, so a word stands between them. In "RETURN n" both offsets are 7.
    // Comments are skipped as whitespace is, so they do not count as a word, and a missing child
    // gives false.
    const auto child = first_child_of_rule(node, child_rule);
    return child && child->start() != next_element(node, node.start() + keyword_length);
}

// For nodes whose first child is their expression. The caller passes the message, so that an empty
// node is reported in terms of its own clause.
Result<Expr> build_first_child(Arena& arena, NodeRef node, const char* missing_message) {
    if (!node.has_children()) return fail(missing_message);
    return build_expression(arena, node.child(0));
}

Result<SortItem> build_sort_item(Arena& arena, NodeRef node) {
    if (!node.has_children()) return fail("Sort item missing expr");
    const NodeRef expr = node.child(0);
    // The direction word, when written, is the element after the sort expression.
    const std::uint32_t direction_at = next_element(node, expr.end());
    // The bound check keeps the test inside this item: in WITH n ORDER BY n.x DELETE n the next
    // element after the sort expression is also a D, but it belongs to the following clause. The
    // first letter is enough to tell a descending word from an ascending one, and no word at all
    // means ascending.
    const bool descending =
        direction_at < node.end() && upper_char_at_next_element(node, expr.end()) == 'D';
    CORVANE_TRY(Expr key, build_expression(arena, expr));
    return SortItem{key, descending};
}

// Shared by RETURN and WITH, whose builders copy the result into their clause with
// take_projection. Ordering, skip and limit keep their defaults when they are not written.
Result<Projection> build_return_body(Arena& arena, NodeRef node) {
    Projection projection;
    for (NodeRef child : node.children()) {
        switch (child.rule()) {
            case Rule::return_items: {
                // The star has no node of its own, so it is read from the text. It does not
                // exclude items: *, n.x AS y sets star and also gives one item.
                projection.star = child.text().starts_with('*');
                ListBuilder<ReturnItem> items(arena, child.child_count());
                for (NodeRef item : child.children()) {
                    if (item.rule() != Rule::return_item) continue;
                    CORVANE_TRY(Expr expr, build_first_child(arena, item, "Return item missing expr"));
                    std::optional<std::string_view> alias;
                    // Child 0 is the expression itself, so the search for the alias begins after
                    // it. Without a variable there the alias stays empty.
                    for (std::uint32_t i = 1; i < item.child_count(); ++i) {
                        if (item.child(i).rule() == Rule::variable) {
                            alias = item.child(i).text();
                            break;
                        }
                    }
                    items.push_back({expr, alias});
                }
                projection.items = items.take();
                break;
            }
            case Rule::order_clause: {
                ListBuilder<SortItem> order_by(arena, child.child_count());
                for (NodeRef sort_item : child.children()) {
                    if (sort_item.rule() != Rule::sort_item) continue;
                    CORVANE_TRY(SortItem item, build_sort_item(arena, sort_item));
                    order_by.push_back(item);
                }
                projection.order_by = order_by.take();
                break;
            }
            case Rule::skip_clause: {
                CORVANE_TRY(Expr skip, build_first_child(arena, child, "SKIP missing expr"));
                projection.skip = skip;
                break;
            }
            case Rule::limit_clause: {
                CORVANE_TRY(Expr limit, build_first_child(arena, child, "LIMIT missing expr"));
                projection.limit = limit;
                break;
            }
            default: break;
        }
    }
    return projection;
}

Result<ReturnClause> build_return_clause(Arena& arena, NodeRef node) {
    ReturnClause clause;
    // 6 is the length of RETURN. The offset is counted from the start of this node, which
    // therefore has to begin with the keyword.
    clause.distinct = optional_word_present(node, 6, Rule::return_body);
    for (NodeRef child : node.children()) {
        if (child.rule() != Rule::return_body) continue;
        CORVANE_TRY(Projection projection, build_return_body(arena, child));
        take_projection(clause, projection);
    }
    return clause;
}

// Takes the same projection as RETURN plus a condition of its own, which is stored on the clause
// and not in the projection. In build_single_query the result closes a query part.
Result<WithClause> build_with_clause(Arena& arena, NodeRef node) {
    WithClause clause;
    // 4 is the length of WITH, used in the same way as the 6 for RETURN.
    clause.distinct = optional_word_present(node, 4, Rule::return_body);
    for (NodeRef child : node.children()) {
        if (child.rule() == Rule::return_body) {
            CORVANE_TRY(Projection projection, build_return_body(arena, child));
            take_projection(clause, projection);
        } else if (child.rule() == Rule::where_clause) {
            CORVANE_TRY(Expr where, build_where(arena, child, "WHERE missing expr"));
            clause.where_clause = where;
        }
    }
    return clause;
}

// Serves both a standalone CALL and one inside a query. The procedure name and the arguments come
// from the explicit invocation node, where the arguments are its direct expression children in
// written order.
Result<CallClause> build_call_clause(Arena& arena, NodeRef node) {
    CallClause call;
    bool has_yield_items = false;
    // Starts at the end of the node, so without an explicit invocation nothing can lie past it and
    // yield_all stays false. For CALL p() YIELD * it moves to just after the closing parenthesis,
    // where the next element is YIELD.
    std::uint32_t invocation_end = node.end();
    for (NodeRef child : node.children()) {
        if (child.rule() == Rule::where_clause) {
            CORVANE_TRY(Expr where, build_where(arena, child, "Empty WHERE"));
            call.where_clause = where;
        } else if (child.rule() == Rule::explicit_procedure_invocation) {
            invocation_end = child.end();
            ListBuilder<Expr> arguments(arena, child.child_count());
            for (NodeRef part : child.children()) {
                if (part.rule() == Rule::procedure_name) {
                    call.procedure = part.text();
                } else if (part.rule() == Rule::expression) {
                    CORVANE_TRY(Expr argument, build_expression(arena, part));
                    arguments.push_back(argument);
                }
            }
            call.args = arguments.take();
        } else if (child.rule() == Rule::yield_items) {
            // Written items rule out yield_all, although YIELD also stands past the invocation in
            // that case.
            has_yield_items = true;
            ListBuilder<YieldItem> yield_items(arena, child.child_count());
            for (NodeRef item : child.children()) {
                if (item.rule() != Rule::yield_item) continue;
                YieldItem yield;
                for (NodeRef part : item.children()) {
                    // The two parts are told apart by rule and not by position, so in name AS n
                    // the field is name and the variable is n. The field is left unset if the item
                    // has no procedure_result_field.
                    if (part.rule() == Rule::procedure_result_field) yield.field = part.text();
                    if (part.rule() == Rule::variable) yield.variable = part.text();
                }
                yield_items.push_back(yield);
            }
            call.yield_items = yield_items.take();
        }
    }
    // Past the invocation only YIELD * (cypher5) is written without items.
    call.yield_all = !has_yield_items && next_element(node, invocation_end) < node.end();
    return call;
}

// CALL (x, y) { ... }, CALL (*) { ... }, CALL { ... }
Result<ReadingClause> build_call_subquery(Arena& arena, NodeRef node) {
    ReadingClause::CallSubquery call;
    for (NodeRef child : node.children()) {
        if (child.rule() == Rule::subquery_scope) {
            // The star in CALL (*) is a literal without a node, so it is looked up in the text of
            // the scope. Named variables do have nodes and are collected below.
            call.imports_all = child.text().find('*') != std::string_view::npos;
            ListBuilder<std::string_view> imports(arena, child.child_count());
            for (NodeRef variable : child.children()) imports.push_back(variable.text());
            call.imports = imports.take();
        } else if (child.rule() == Rule::regular_query) {
            CORVANE_TRY(RegularQuery query, build_regular_query(arena, child));
            call.query = arena.make(query);
        }
    }
    // The scope may be left out, but a call without an inner query is an error.
    if (!call.query) return fail("CALL missing subquery");
    return ReadingClause{call};
}

// The node is a wrapper whose first child is the actual clause, and that child's rule selects the
// builder. A rule without a case is reported by name.
Result<ReadingClause> build_reading_clause(Arena& arena, NodeRef node) {
    if (!node.has_children()) return fail("Empty reading_clause");
    const NodeRef clause = node.child(0);
    switch (clause.rule()) {
        case Rule::in_query_call: {
            CORVANE_TRY(CallClause call, build_call_clause(arena, clause));
            return ReadingClause{call};
        }
        case Rule::unwind_clause: {
            CORVANE_TRY(Expr list, build_first_child(arena, clause, "UNWIND missing expr"));
            // The children stand in written order: in UNWIND list AS x child 0 is the list and
            // child 1 is x. The count has to be checked before child 1 is read.
            if (clause.child_count() < 2) return fail("UNWIND missing variable");
            return ReadingClause{ReadingClause::Unwind{list, clause.child(1).text()}};
        }
        case Rule::load_csv_clause: {
            CORVANE_TRY(Expr source, build_first_child(arena, clause, "LOAD CSV missing source"));
            // Same layout as UNWIND: the source expression first, then the variable that names the
            // row.
            if (clause.child_count() < 2) return fail("LOAD CSV missing variable");
            return ReadingClause{ReadingClause::LoadCsv{source, clause.child(1).text()}};
        }
        case Rule::call_subquery: return build_call_subquery(arena, clause);
        case Rule::match_clause: {
            ReadingClause::Match match;
            // OPTIONAL can only be the first word of the clause, so looking at the start of its
            // text is enough.
            match.optional = starts_with_word(clause, "OPTIONAL");
            bool has_pattern = false;
            for (NodeRef child : clause.children()) {
                if (child.rule() == Rule::where_clause) {
                    CORVANE_TRY(Expr where, build_where(arena, child, "Empty WHERE"));
                    match.where_clause = where;
                } else if (child.rule() == Rule::pattern) {
                    CORVANE_TRY(Pattern pattern, build_pattern(arena, child));
                    match.pattern = pattern;
                    has_pattern = true;
                }
            }
            // The condition may be missing, the pattern may not. The flag is needed because a
            // default Pattern would look like an empty one.
            if (!has_pattern) return fail("MATCH missing pattern");
            return ReadingClause{match};
        }
        default: return fail(unexpected("Unknown reading clause: ", clause.rule()));
    }
}

// Tells the forms of a SET item apart by the operator text first, then by the rule of the target,
// and for a variable also by the rule of the second child.
Result<SetItem> build_set_item(Arena& arena, NodeRef node) {
    if (node.child_count() < 2) return fail("Invalid SET item");
    const NodeRef target = node.child(0);
    const NodeRef second = node.child(1);
    const std::uint32_t operator_at = next_element(node, target.end());
    // This has to come before the tests on the target: n += {a: 1} and n = {a: 1} have the same
    // kinds of children, and only the operator in the text between them differs. In the first, the
    // target ends at offset 1 and "+=" is found at 2.
    if (node.source().substr(operator_at, 2) == "+=") {
        CORVANE_TRY(Expr value, build_expression(arena, second));
        return SetItem{SetItem::AddAssign{target.text(), value}};
    }
    if (target.rule() == Rule::property_expression) {
        CORVANE_TRY(PropertyExpr property, build_property_expression(arena, target));
        CORVANE_TRY(Expr value, build_expression(arena, second));
        return SetItem{SetItem::Property{property, value}};
    }
    if (target.rule() == Rule::variable) {
        // In n:A:B the second child holds labels and not a value, so it must not reach
        // build_expression.
        if (second.rule() == Rule::node_labels) {
            return SetItem{SetItem::Labels{target.text(), child_texts(arena, second, Rule::label_name)}};
        }
        CORVANE_TRY(Expr value, build_expression(arena, second));
        return SetItem{SetItem::Assign{target.text(), value}};
    }
    return fail("Unknown SET item");
}

// Used for a SET clause and also for the SET inside ON MATCH and ON CREATE. Items keep their
// written order.
Result<Span<SetItem>> build_set_clause(Arena& arena, NodeRef node) {
    ListBuilder<SetItem> items(arena, node.child_count());
    for (NodeRef child : node.children()) {
        if (child.rule() != Rule::set_item) continue;
        CORVANE_TRY(SetItem item, build_set_item(arena, child));
        items.push_back(item);
    }
    return items.take();
}

// Handles n.x as a property and n:A:B as a variable with labels. If no node_labels child follows
// the variable, the label list stays empty.
Result<RemoveItem> build_remove_item(Arena& arena, NodeRef node) {
    if (!node.has_children()) return fail("Empty remove_item");
    const NodeRef target = node.child(0);
    if (target.rule() == Rule::property_expression) {
        CORVANE_TRY(PropertyExpr property, build_property_expression(arena, target));
        return RemoveItem{property};
    }
    if (target.rule() == Rule::variable) {
        RemoveItem::Labels labels{target.text(), {}};
        if (node.child_count() > 1 && node.child(1).rule() == Rule::node_labels) {
            labels.labels = child_texts(arena, node.child(1), Rule::label_name);
        }
        return RemoveItem{labels};
    }
    return fail("Unknown REMOVE item");
}

// Declared ahead because the two builders call each other: FOREACH holds updating clauses, and one
// of those can be another FOREACH.
Result<UpdatingClause> build_updating_clause(Arena& arena, NodeRef node);

// FOREACH (variable IN list | clauses)
Result<UpdatingClause> build_foreach_clause(Arena& arena, NodeRef node) {
    UpdatingClause::Foreach foreach{};
    ListBuilder<UpdatingClause> clauses(arena);
    bool has_list = false;
    for (NodeRef child : node.children()) {
        // The count is part of the condition because children 0 and 1 are both read. A shorter
        // node is passed over and then reported as a missing list.
        if (child.rule() == Rule::id_in_coll && child.child_count() >= 2) {
            foreach.variable = child.child(0).text();
            CORVANE_TRY(Expr list, build_expression(arena, child.child(1)));
            foreach.list = list;
            has_list = true;
        } else if (child.rule() == Rule::updating_clause) {
            CORVANE_TRY(UpdatingClause clause, build_updating_clause(arena, child));
            clauses.push_back(clause);
        }
    }
    if (!has_list) return fail("FOREACH missing list");
    foreach.clauses = clauses.take();
    return UpdatingClause{foreach};
}

// Unwraps the first child and selects by its rule, as build_reading_clause does for reading
// clauses.
Result<UpdatingClause> build_updating_clause(Arena& arena, NodeRef node) {
    if (!node.has_children()) return fail("Empty updating_clause");
    const NodeRef clause = node.child(0);
    switch (clause.rule()) {
        case Rule::create_clause: {
            if (!clause.has_children()) return fail("CREATE missing pattern");
            CORVANE_TRY(Pattern pattern, build_pattern(arena, clause.child(0)));
            return UpdatingClause{UpdatingClause::Create{pattern}};
        }
        case Rule::merge_clause: {
            UpdatingClause::Merge merge;
            // Lists of lists: each ON MATCH or ON CREATE adds the items of its SET as one entry,
            // so several of the same kind stay separate and in order.
            ListBuilder<Span<SetItem>> on_match_lists(arena);
            ListBuilder<Span<SetItem>> on_create_lists(arena);
            bool has_part = false;
            for (NodeRef child : clause.children()) {
                if (child.rule() == Rule::pattern_part) {
                    CORVANE_TRY(PatternPart part, build_pattern_part(arena, child));
                    merge.pattern_part = part;
                    has_part = true;
                } else if (child.rule() == Rule::on_match_or_create) {
                    // The offset skips the two letters of ON, and the next element is then MATCH
                    // or CREATE. Their first letters differ, so one character decides; anything
                    // but M is taken as ON CREATE.
                    const bool on_match = upper_char_at_next_element(child, child.start() + 2) == 'M';
                    for (NodeRef set : child.children()) {
                        if (set.rule() != Rule::set_clause) continue;
                        CORVANE_TRY(Span<SetItem> items, build_set_clause(arena, set));
                        (on_match ? on_match_lists : on_create_lists).push_back(items);
                    }
                }
            }
            if (!has_part) return fail("MERGE missing pattern_part");
            merge.on_match = on_match_lists.take();
            merge.on_create = on_create_lists.take();
            return UpdatingClause{merge};
        }
        case Rule::set_clause: {
            CORVANE_TRY(Span<SetItem> items, build_set_clause(arena, clause));
            return UpdatingClause{UpdatingClause::Set{items}};
        }
        case Rule::remove_clause: {
            ListBuilder<RemoveItem> items(arena, clause.child_count());
            for (NodeRef child : clause.children()) {
                if (child.rule() != Rule::remove_item) continue;
                CORVANE_TRY(RemoveItem item, build_remove_item(arena, child));
                items.push_back(item);
            }
            return UpdatingClause{UpdatingClause::Remove{items.take()}};
        }
        case Rule::foreach_clause: return build_foreach_clause(arena, clause);
        case Rule::delete_clause: {
            ListBuilder<Expr> exprs(arena, clause.child_count());
            for (NodeRef child : clause.children()) {
                if (child.rule() != Rule::expression) continue;
                CORVANE_TRY(Expr expr, build_expression(arena, child));
                exprs.push_back(expr);
            }
            // DETACH comes before DELETE, so it shows at the start of the clause text, as OPTIONAL
            // does for MATCH.
            return UpdatingClause{UpdatingClause::Delete{exprs.take(), starts_with_word(clause, "DETACH")}};
        }
        default: return fail(unexpected("Unknown updating clause: ", clause.rule()));
    }
}

// Walks the clauses of one query and collects reading and updating clauses in two separate lists.
// Order is kept within each list, but not between a reading and an updating clause.
Result<SingleQuery> build_single_query(Arena& arena, NodeRef node) {
    if (!node.has_children()) return fail("Empty single_query");
    // A USE clause (cypher5) before the query names a graph and is not examined.
    const NodeRef query = node.child(node.child(0).rule() == Rule::use_clause && node.child_count() > 1 ? 1 : 0);
    // A node that holds only a USE clause fails here too, because child 0 is then taken as the
    // query.
    if (query.rule() != Rule::single_part_query && query.rule() != Rule::multi_part_query) {
        return fail(unexpected("Unknown single_query: ", query.rule()));
    }
    ListBuilder<QueryPart> parts(arena);
    ListBuilder<ReadingClause> reading(arena);
    ListBuilder<UpdatingClause> updating(arena);
    std::optional<ReturnClause> return_clause;
    for (NodeRef child : query.children()) {
        switch (child.rule()) {
            case Rule::reading_clause: {
                CORVANE_TRY(ReadingClause clause, build_reading_clause(arena, child));
                reading.push_back(clause);
                break;
            }
            case Rule::updating_clause: {
                CORVANE_TRY(UpdatingClause clause, build_updating_clause(arena, child));
                updating.push_back(clause);
                break;
            }
            case Rule::return_clause: {
                CORVANE_TRY(ReturnClause clause, build_return_clause(arena, child));
                return_clause = clause;
                break;
            }
            case Rule::with_clause: {
                // Only a multi-part query has a place for WITH, which ends one of its parts.
                if (query.rule() != Rule::multi_part_query) break;
                CORVANE_TRY(WithClause with, build_with_clause(arena, child));
                // take() hands over what was collected since the previous WITH, and the same
                // builders go on with the next part, so they must be empty afterwards. For MATCH
                // (a) WITH a MATCH (b) RETURN b, the first MATCH goes into the part and the second
                // stays in `reading` for the end of the query.
                parts.push_back({reading.take(), updating.take(), with});
                break;
            }
            default: break;
        }
    }
    if (query.rule() == Rule::single_part_query) {
        // return_clause is empty for a query that only writes, such as CREATE (n).
        return SingleQuery{SingleQuery::SinglePart{reading.take(), updating.take(), return_clause}};
    }
    // The lists hold just the clauses after the last WITH; the earlier ones are already in
    // `parts`.
    return SingleQuery{MultiPartQuery{parts.take(), reading.take(), updating.take(), return_clause}};
}

}  // namespace

// Builds the first query and then a list of union parts, each with its own ALL flag. The flag
// needs two tests: whether a word stands between UNION, 5 letters long, and the query, and whether
// it begins with A. UNION ALL passes both, UNION DISTINCT fails the second and a bare UNION fails
// the first, so the first letter of the query itself is never taken for the word.
Result<RegularQuery> build_regular_query(Arena& arena, NodeRef node) {
    if (!node.has_children()) return fail("Missing single_query");
    CORVANE_TRY(SingleQuery first, build_single_query(arena, node.child(0)));
    ListBuilder<UnionPart> unions(arena);
    for (std::uint32_t i = 1; i < node.child_count(); ++i) {
        const NodeRef union_clause = node.child(i);
        if (union_clause.rule() != Rule::union_clause) continue;
        // The query sits inside the union clause, so it is searched for by rule among the clause's
        // children.
        const auto single = first_child_of_rule(union_clause, Rule::single_query);
        if (!single) return fail("Missing union single_query");
        // UNION ALL, not UNION DISTINCT (cypher5) or a bare UNION.
        const bool all = optional_word_present(union_clause, 5, Rule::single_query) &&
                         upper_char_at_next_element(union_clause, union_clause.start() + 5) == 'A';
        CORVANE_TRY(SingleQuery part, build_single_query(arena, *single));
        unions.push_back({all, part});
    }
    return RegularQuery{first, unions.take()};
}

// Entry point for a whole statement. It steps from the root to its statement node and on to the
// one child that decides the kind of query, checking for children before each step.
Result<CypherQuery> build_query(Arena& arena, NodeRef cypher) {
    if (!cypher.has_children()) return fail("Empty query");
    const NodeRef statement = cypher.child(0);
    if (statement.rule() != Rule::statement) return fail(unexpected("Expected statement, got ", statement.rule()));
    if (!statement.has_children()) return fail("Empty statement");
    // EXPLAIN, PROFILE and CYPHER options (cypher5) before the query change nothing here.
    const NodeRef inner =
        statement.child(statement.child(0).rule() == Rule::query_options && statement.child_count() > 1 ? 1 : 0);
    if (inner.rule() == Rule::schema_command || inner.rule() == Rule::show_command) {
        // Schema and SHOW commands are only marked as commands; none of their content is built.
        return CypherQuery{CypherQuery::Command{}};
    }
    if (inner.rule() == Rule::standalone_call) {
        CORVANE_TRY(CallClause call, build_call_clause(arena, inner));
        return CypherQuery{CypherQuery::StandaloneCall{call}};
    }
    if (inner.rule() == Rule::regular_query) {
        CORVANE_TRY(RegularQuery query, build_regular_query(arena, inner));
        return CypherQuery{CypherQuery::Regular{query}};
    }
    // A statement made up of nothing but query_options also ends here, since the options are
    // passed over only when another child follows them.
    return fail(unexpected("Unknown statement type: ", inner.rule()));
}

// Shared by all clauses and patterns that take a condition. Position::condition tells the
// expression builder where the expression stands; the other calls in these builders leave that
// argument out. The message is the caller's, because the wording differs between clauses.
Result<Expr> build_where(Arena& arena, NodeRef where_clause, const char* missing_message) {
    if (!where_clause.has_children()) return fail(missing_message);
    return build_expression(arena, where_clause.child(0), Position::condition);
}

Result<ExistsSubquery> build_subquery(Arena& arena, NodeRef node) {
    // Its children: a regular_query, or a pattern and, in cypher5, a where_clause.
    std::optional<Pattern> pattern;
    // A full query is returned at once, but a pattern has to wait in `pattern` until it is known
    // whether a condition follows.
    for (NodeRef inner : node.children()) {
        switch (inner.rule()) {
            case Rule::regular_query: {
                CORVANE_TRY(RegularQuery query, build_regular_query(arena, inner));
                return ExistsSubquery{query};
            }
            case Rule::pattern: {
                CORVANE_TRY(Pattern built, build_pattern(arena, inner));
                pattern = built;
                break;
            }
            case Rule::where_clause: {
                // The condition is joined to the pattern already read, so one that comes first is
                // an error.
                if (!pattern) return fail("Unknown EXISTS subquery type");
                CORVANE_TRY(Expr where, build_where(arena, inner, "Empty WHERE"));
                // A pattern with a condition does not fit the bare pattern form, so it is turned
                // into a query.
                return ExistsSubquery{match_where_query(arena, *pattern, where)};
            }
            // Unlike most builders here, this one does not skip an unexpected child but rejects
            // the subquery.
            default: return fail("Unknown EXISTS subquery type");
        }
    }
    if (!pattern) return fail("Unknown EXISTS subquery type");
    return ExistsSubquery{*pattern};
}

// Wraps the pattern and its condition in a query with a single non-optional MATCH and no updating
// clauses, RETURN or unions. EXISTS { (a)-->(b) WHERE a.x = 1 } thus takes the form of MATCH
// (a)-->(b) WHERE a.x = 1.
RegularQuery match_where_query(Arena& arena, Pattern pattern, Expr where) {
    const Span<ReadingClause> reading = arena.make_single(ReadingClause{ReadingClause::Match{pattern, where, false}});
    return RegularQuery{SingleQuery{SingleQuery::SinglePart{reading, {}, {}}}, {}};
}

}  // namespace corvane::parser::builder
