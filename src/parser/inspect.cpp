#include "parser/inspect.hpp"

#include <algorithm>

#include "parser/parser.hpp"

namespace corvane {

using namespace syntax;

namespace {

using Names = std::vector<std::string_view>;

void collect_single_query(const SingleQuery& query, Names& labels, Names& rel_types, Names& properties);

// Expressions contribute property keys only. Walked with an explicit stack: operator
// chains nest to the left without limit.
void collect_expr(const Expr& root, Names& properties) {
    std::vector<const Expr*> pending{&root};
    auto push = [&](const ExprBox& box) {
        if (box) pending.push_back(box.get());
    };
    while (!pending.empty()) {
        const Expr& expr = *pending.back();
        pending.pop_back();
        std::visit(Overloaded{
                       [&](const Property& e) {
                           properties.push_back(e.key);
                           push(e.object);
                       },
                       [&](const List& e) {
                           for (const Expr& item : e.items) pending.push_back(&item);
                       },
                       [&](const Map& e) {
                           for (const MapEntry& entry : e.entries) pending.push_back(&entry.value);
                       },
                       [&](const Subscript& e) {
                           push(e.object);
                           push(e.index);
                       },
                       [&](const Slice& e) {
                           push(e.object);
                           push(e.from);
                           push(e.to);
                       },
                       [&]<ExprKind K>(const Binary<K>& e) {
                           push(e.left);
                           push(e.right);
                       },
                       [&]<ExprKind K>(const Unary<K>& e) { push(e.operand); },
                       [&](const FunctionCall& e) {
                           for (const Expr& argument : e.args) pending.push_back(&argument);
                       },
                       [&](const Case& e) {
                           push(e.subject);
                           for (const CaseAlternative& alternative : e.alternatives) {
                               pending.push_back(&alternative.when);
                               pending.push_back(&alternative.then);
                           }
                           push(e.else_result);
                       },
                       [&](const ListComprehension& e) {
                           push(e.list);
                           push(e.filter);
                           push(e.projection);
                       },
                       [&]<ExprKind K>(const Quantifier<K>& e) {
                           push(e.list);
                           push(e.filter);
                       },
                       [&](const Exists& e) {
                           // Only the property keys of a nested query reach the result.
                           const auto* query = std::get_if<RegularQuery>(&e.subquery->value);
                           if (query == nullptr) return;
                           Names nested_labels, nested_rel_types;
                           collect_single_query(query->first, nested_labels, nested_rel_types, properties);
                           for (const UnionPart& part : query->unions) {
                               collect_single_query(part.query, nested_labels, nested_rel_types, properties);
                           }
                       },
                       [](const auto&) {},
                   },
                   expr.value);
    }
}

void collect_node(const NodePattern& node, Names& labels, Names& properties) {
    labels.insert(labels.end(), node.labels.begin(), node.labels.end());
    if (!node.properties) return;
    if (const auto* map = std::get_if<Map>(&node.properties->value)) {
        for (const MapEntry& entry : map->entries) {
            properties.push_back(entry.key);
            collect_expr(entry.value, properties);
        }
    }
}

void collect_pattern_part(const PatternPart& part, Names& labels, Names& rel_types, Names& properties) {
    collect_node(part.start, labels, properties);
    for (const PatternStep& step : part.chain) {
        rel_types.insert(rel_types.end(), step.relationship.rel_types.begin(), step.relationship.rel_types.end());
        collect_node(step.node, labels, properties);
    }
}

void collect_pattern(const Pattern& pattern, Names& labels, Names& rel_types, Names& properties) {
    for (const PatternPart& part : pattern.parts) collect_pattern_part(part, labels, rel_types, properties);
}

void collect_updating(const UpdatingClause& clause, Names& labels, Names& rel_types, Names& properties) {
    if (const auto* create = std::get_if<UpdatingClause::Create>(&clause.value)) {
        collect_pattern(create->pattern, labels, rel_types, properties);
    } else if (const auto* merge = std::get_if<UpdatingClause::Merge>(&clause.value)) {
        collect_pattern_part(merge->pattern_part, labels, rel_types, properties);
    }
}

void collect_clauses(const std::vector<ReadingClause>& reading, const std::vector<UpdatingClause>& updating,
                     Names& labels, Names& rel_types, Names& properties) {
    for (const ReadingClause& clause : reading) {
        if (const auto* match = std::get_if<ReadingClause::Match>(&clause.value)) {
            collect_pattern(match->pattern, labels, rel_types, properties);
            if (match->where_clause) collect_expr(*match->where_clause, properties);
        }
    }
    for (const UpdatingClause& clause : updating) collect_updating(clause, labels, rel_types, properties);
}

void collect_return(const std::optional<ReturnClause>& clause, Names& properties) {
    if (!clause) return;
    if (const auto* items = std::get_if<std::vector<ReturnItem>>(&clause->items.value)) {
        for (const ReturnItem& item : *items) collect_expr(item.expr, properties);
    }
}

void collect_single_query(const SingleQuery& query, Names& labels, Names& rel_types, Names& properties) {
    if (const auto* single = std::get_if<SingleQuery::SinglePart>(&query.value)) {
        collect_clauses(single->reading_clauses, single->updating_clauses, labels, rel_types, properties);
        collect_return(single->return_clause, properties);
        return;
    }
    const auto& multi = std::get<MultiPartQuery>(query.value);
    for (const QueryPart& part : multi.parts) {
        collect_clauses(part.reading_clauses, part.updating_clauses, labels, rel_types, properties);
    }
    collect_clauses(multi.reading_clauses, multi.updating_clauses, labels, rel_types, properties);
    collect_return(multi.return_clause, properties);
}

// Unique and sorted byte-wise, which is code-point order for UTF-8.
std::vector<std::string> sorted_unique(Names& names) {
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return {names.begin(), names.end()};
}

}  // namespace

QueryInfo inspect_query(std::string_view text, parser::Parser& parser, parser::Dialect dialect) {
    QueryInfo info;
    auto query = parser.parse(text, dialect);
    if (!query.ok()) {
        info.errors.push_back(query.error().display());
        return info;
    }
    info.is_valid = true;
    const auto* regular = std::get_if<CypherQuery::Regular>(&query.value().value);
    if (regular == nullptr) return info;
    Names labels, rel_types, properties;
    collect_single_query(regular->query.first, labels, rel_types, properties);
    for (const UnionPart& part : regular->query.unions) collect_single_query(part.query, labels, rel_types, properties);
    info.labels_used = sorted_unique(labels);
    info.rel_types_used = sorted_unique(rel_types);
    info.properties_used = sorted_unique(properties);
    return info;
}

}  // namespace corvane
