/*
 * Parses a query and walks its tree to list the labels, relationship types and property keys it
 * mentions. inspect_query parses first and returns early with the error and its place if that
 * fails. Otherwise one Collector descends from query to clauses, and from there to patterns and
 * expressions, which lead back to whole queries through subqueries. Each step appends to the same
 * three lists, duplicates included, and sorted_unique turns them into owned strings at the end.
 * The parse result has to stay alive until then, because the lists hold views.
 */
#include "parser/inspect.hpp"

#include <algorithm>
#include <span>

#include "parser/parser.hpp"

namespace corvane {

using namespace syntax;

namespace {

using Names = std::vector<std::string_view>;

// What a query uses, gathered from every clause, pattern and expression of it,
// subqueries included.
struct Collector {
    // Filled in walk order with repeats; nothing may rely on order or uniqueness before
    // sorted_unique has run.
    Names labels;
    Names rel_types;
    Names properties;
    // The expression walk's stack, shared by the walks that subqueries start inside one.
    std::vector<const Expr*> pending;

    Collector() {
        // Room for what a typical query names, so that few of them grow a list.
        labels.reserve(8);
        rel_types.reserve(8);
        properties.reserve(16);
        // A starting capacity, not a limit: the vector may reallocate in the middle of a walk, so
        // expr remembers a size and not an iterator into it.
        pending.reserve(32);
    }

    void regular_query(const RegularQuery& query) {
        single_query(query.first);
        for (const UnionPart& part : query.unions) single_query(part.query);
    }

    void single_query(const SingleQuery& query) {
        if (const auto* single = std::get_if<SingleQuery::SinglePart>(&query.value)) {
            clauses(single->reading_clauses, single->updating_clauses);
            if (single->return_clause) return_clause(*single->return_clause);
            return;
        }
        // Whatever is not a SinglePart is taken to be a MultiPartQuery. A further alternative in
        // the variant would still compile here, and std::get would throw std::bad_variant_access
        // when it met one.
        const auto& multi = std::get<MultiPartQuery>(query.value);
        for (const QueryPart& part : multi.parts) {
            clauses(part.reading_clauses, part.updating_clauses);
            projection(part.with_clause.items, part.with_clause.order_by, part.with_clause.skip,
                       part.with_clause.limit);
            optional_expr(part.with_clause.where_clause);
        }
        // These are the clauses after the last WITH, which belong to no part. In MATCH (a:A) WITH
        // a MATCH (b:B) RETURN b, the loop above finds A and this line finds B.
        clauses(multi.reading_clauses, multi.updating_clauses);
        if (multi.return_clause) return_clause(*multi.return_clause);
    }

    void clauses(const Span<ReadingClause>& reading, const Span<UpdatingClause>& updating) {
        for (const ReadingClause& clause : reading) reading_clause(clause);
        for (const UpdatingClause& clause : updating) updating_clause(clause);
    }

    // There is no catch-all handler, so a new kind of reading clause does not compile until it is
    // given one. A CALL subquery goes back through regular_query on this same collector, which
    // merges its names with those of the enclosing query.
    void reading_clause(const ReadingClause& clause) {
        std::visit(Overloaded{
                       [&](const ReadingClause::Match& match) {
                           pattern(match.pattern.parts);
                           optional_expr(match.where_clause);
                       },
                       [&](const ReadingClause::Unwind& unwind) { expr(unwind.expr); },
                       [&](const CallClause& call) { call_clause(call); },
                       [&](const ReadingClause::CallSubquery& call) { regular_query(*call.query); },
                       [&](const ReadingClause::LoadCsv& load) { expr(load.source); },
                   },
                   clause.value);
    }

    // Serves both a CALL among other clauses and a standalone call handed over by inspect_query.
    // Names are gathered from the arguments and the WHERE condition; the procedure's own name is
    // not recorded.
    void call_clause(const CallClause& call) {
        for (const Expr& argument : call.args) expr(argument);
        optional_expr(call.where_clause);
    }

    void set_items(const Span<SetItem>& items) {
        for (const SetItem& item : items) {
            std::visit(Overloaded{
                           [&](const SetItem::Property& set) {
                               // Every key of the target is recorded, so a target with the keys a
                               // and b adds both.
                               properties.insert(properties.end(), set.target.keys.begin(), set.target.keys.end());
                               expr(set.value);
                           },
                           [&](const SetItem::Assign& set) { expr(set.value); },
                           [&](const SetItem::AddAssign& set) { expr(set.value); },
                           [&](const SetItem::Labels& set) {
                               labels.insert(labels.end(), set.labels.begin(), set.labels.end());
                           },
                       },
                       item.value);
        }
    }

    void updating_clause(const UpdatingClause& clause) {
        std::visit(Overloaded{
                       [&](const UpdatingClause::Create& create) { pattern(create.pattern.parts); },
                       [&](const UpdatingClause::Merge& merge) {
                           // MERGE holds one part where CREATE holds a list. A span of length one
                           // over the part in place lets both use the same walk without copying
                           // the part.
                           pattern({&merge.pattern_part, 1});
                           for (const auto& items : merge.on_match) set_items(items);
                           for (const auto& items : merge.on_create) set_items(items);
                       },
                       [&](const UpdatingClause::Set& set) { set_items(set.items); },
                       [&](const UpdatingClause::Remove& remove) {
                           for (const RemoveItem& item : remove.items) {
                               if (const auto* property = std::get_if<PropertyExpr>(&item.value)) {
                                   properties.insert(properties.end(), property->keys.begin(), property->keys.end());
                               } else {
                                   const auto& names = std::get<RemoveItem::Labels>(item.value).labels;
                                   labels.insert(labels.end(), names.begin(), names.end());
                               }
                           }
                       },
                       [&](const UpdatingClause::Delete& deletion) {
                           for (const Expr& e : deletion.exprs) expr(e);
                       },
                       [&](const UpdatingClause::Foreach& foreach) {
                           expr(foreach.list);
                           // Recursion handles a FOREACH inside a FOREACH, so call depth here
                           // grows with that nesting.
                           for (const UpdatingClause& inner : foreach.clauses) updating_clause(inner);
                       },
                   },
                   clause.value);
    }

    // The names are views into the tree, so nothing here may walk a copy of it.
    void projection(std::span<const ReturnItem> items, const std::optional<Span<SortItem>>& order_by,
                    const std::optional<Expr>& skip, const std::optional<Expr>& limit) {
        for (const ReturnItem& item : items) expr(item.expr);
        if (order_by) {
            for (const SortItem& sort : *order_by) expr(sort.expr);
        }
        optional_expr(skip);
        optional_expr(limit);
    }

    void return_clause(const ReturnClause& clause) {
        // Stays empty when the clause holds something other than a list of items; ORDER BY, SKIP
        // and LIMIT are walked all the same.
        std::span<const ReturnItem> items;
        if (const auto* listed = std::get_if<Span<ReturnItem>>(&clause.items.value)) items = *listed;
        projection(items, clause.order_by, clause.skip, clause.limit);
    }

    // The caller picks the list: node passes labels, while pattern passes rel_types for a
    // relationship. Operators do not affect what is gathered, so A&!B yields both A and B: a
    // negated name is still one the query uses.
    void label_expression(const LabelExpr& expression, Names& names) {
        if (expression.kind == LabelExpr::Kind::Name) names.push_back(expression.name);
        for (const LabelExpr& operand : expression.operands) label_expression(operand, names);
    }

    // Keys count as properties here because the map belongs to a node or relationship. Values go
    // through expr, which ignores map keys, so {a: {b: 1}} records a but not b. A null reference
    // means no properties were given, and a parameter in place of a map has no keys to read, so
    // both add nothing.
    void properties_of(const Ref<MapOrParam>& map) {
        if (!map) return;
        if (const auto* entries = std::get_if<Map>(&map->value)) {
            for (const MapEntry& entry : entries->entries) {
                properties.push_back(entry.key);
                expr(entry.value);
            }
        }
    }

    void node(const NodePattern& node) {
        labels.insert(labels.end(), node.labels.begin(), node.labels.end());
        if (node.label_expression) label_expression(*node.label_expression, labels);
        properties_of(node.properties);
        if (node.where) expr(*node.where);
    }

    void pattern(std::span<const PatternPart> parts) {
        for (const PatternPart& part : parts) {
            node(part.start);
            for (const PatternStep& step : part.chain) {
                // Not an alternative to the code below: a step that has a path still has its
                // relationship and node walked afterwards.
                if (step.path) {
                    pattern({&step.path->part, 1});
                    optional_expr(step.path->where);
                }
                const RelationshipPattern& relationship = step.relationship;
                rel_types.insert(rel_types.end(), relationship.rel_types.begin(), relationship.rel_types.end());
                if (relationship.type_expression) label_expression(*relationship.type_expression, rel_types);
                properties_of(relationship.properties);
                if (relationship.where) expr(*relationship.where);
                node(step.node);
            }
        }
    }

    // Reached from inside expr's loop, and both branches can call expr again while the outer walk
    // still has entries on pending.
    void subquery(const ExistsSubquery& subquery) {
        if (const auto* parts = std::get_if<Pattern>(&subquery.value)) {
            pattern(parts->parts);
        } else {
            regular_query(std::get<RegularQuery>(subquery.value));
        }
    }

    void optional_expr(const std::optional<Expr>& e) {
        if (e) expr(*e);
    }

    // Walked with an explicit stack: operator chains nest to the left without limit.
    // Patterns and subqueries, whose nesting is bounded, are walked by recursion.
    void expr(const Expr& root) {
        // Leaves name nothing, so they are never pushed; the names are sorted at the end,
        // so the order of the walk does not matter.
        const auto names_nothing = [](const Expr& e) {
            return is_literal(e) || e.kind() == ExprKind::Variable || e.kind() == ExprKind::Parameter;
        };
        if (names_nothing(root)) return;
        // Marks where this walk's share of the stack begins. If the outer walk has two entries
        // waiting when it meets an EXISTS, the inner walk starts with base 2, pushes above that
        // and stops once the size is back to 2, leaving both entries to the outer loop.
        const std::size_t base = pending.size();
        pending.push_back(&root);
        const auto push_child = [&](const Expr* child) {
            if (child != nullptr && !names_nothing(*child)) pending.push_back(child);
        };
        while (pending.size() > base) {
            // Refers to the node in the tree, not to the stack slot, so it stays valid after the
            // pop and after any growth caused by a nested walk.
            const Expr& e = *pending.back();
            pending.pop_back();
            visit(Overloaded{
                      [&](const Property& v) { properties.push_back(v.key); },
                      [&](const LabelTest& v) { label_expression(*v.labels, labels); },
                      [&](const MapProjection& v) {
                          for (const MapProjectionItem& item : v.items) {
                              // In n {.name, total: x} the item .name reads a property of n, while
                              // total is merely a key of the result and is left out.
                              if (item.kind == MapProjectionItem::Kind::Property) properties.push_back(item.name);
                          }
                      },
                      [&](const Exists& v) { subquery(*v.subquery); },
                      [&](const CountSubquery& v) { subquery(*v.subquery); },
                      [&](const CollectSubquery& v) { subquery(*v.subquery); },
                      [&](const PatternPredicate& v) { pattern({v.pattern.get(), 1}); },
                      [&](const ShortestPath& v) { pattern({v.pattern.get(), 1}); },
                      [&](const PatternComprehension& v) { pattern({v.pattern.get(), 1}); },
                      // The other forms name nothing themselves; keys of a map literal
                      // are not properties of anything.
                      []<ExprKind K>(const Binary<K>&) {}, []<ExprKind K>(const Unary<K>&) {},
                      []<ExprKind K>(const Quantifier<K>&) {}, [](const Integer&) {}, [](const Float&) {},
                      [](const Str&) {}, [](const Bool&) {}, [](const Null&) {}, [](const List&) {},
                      [](const Map&) {}, [](const Variable&) {}, [](const Subscript&) {}, [](const Slice&) {},
                      [](const Parameter&) {}, [](const FunctionCall&) {}, [](const CountStar&) {},
                      [](const Case&) {}, [](const ListComprehension&) {}, [](const TypeTest&) {},
                      [](const NormalFormTest&) {}, [](const Reduce&) {},
                  },
                  e);
            // Runs for every form, including those whose handler is empty. For a.x + b.y the sum
            // records nothing itself, but its two operands are pushed here and record x and y on
            // later turns.
            for_each_subexpression(e, push_child);
        }
    }
};

// Unique and sorted byte-wise, which is code-point order for UTF-8.
std::vector<std::string> sorted_unique(Names& names) {
    // Sorting has to come first, since std::unique drops only adjacent repeats: B, A, B becomes A,
    // B, B and then A, B. The caller's list is reordered in place.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    // Copies each view into a string of its own, so the result can outlive the parse tree.
    return {names.begin(), names.end()};
}

}  // namespace

QueryInfo inspect_query(std::string_view text, parser::Parser& parser, parser::Dialect dialect) {
    QueryInfo info;
    // Must stay in scope until the lists have been turned into strings below.
    auto query = parser.parse(text, dialect);
    if (!query.ok()) {
        info.errors.push_back(query.error().display());
        info.places = places_of(text, {syntax_span(text, query.error().offset)});
        return info;
    }
    // Means only that the text parsed in the given dialect; whether the names exist anywhere is
    // not checked.
    info.is_valid = true;
    Collector collector;
    std::visit(Overloaded{
                   [&](const CypherQuery::Regular& regular) { collector.regular_query(regular.query); },
                   [&](const CypherQuery::StandaloneCall& standalone) { collector.call_clause(standalone.call); },
                   [](const CypherQuery::Command&) {},  // not examined
               },
               query.value()->value);
    // For a command the collector is still empty at this point, so a valid query can come back
    // with three empty lists.
    info.labels_used = sorted_unique(collector.labels);
    info.rel_types_used = sorted_unique(collector.rel_types);
    info.properties_used = sorted_unique(collector.properties);
    return info;
}

}  // namespace corvane
