#include "validator/analysis/clean_query.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "validator/analysis/builtin_functions.hpp"
#include "validator/analysis/value_type.hpp"

namespace corvane::analysis {

using namespace syntax;

namespace {

// One pass over a query of the commonest shape: MATCH and WITH clauses and a RETURN over
// a few variables. It follows the analysis's rules for what it meets, and gives up,
// leaving the query to the analysis, at any other form and wherever the analysis would
// report; so a query it passes is one the analysis passes too. It keeps no stacks, no
// scope on the heap and no findings.
class CleanQuery {
public:
    bool single_query(const SingleQuery& query) {
        if (const auto* single = std::get_if<SingleQuery::SinglePart>(&query.value)) {
            return part(single->reading_clauses, single->updating_clauses) && single->return_clause &&
                   return_clause(*single->return_clause);
        }
        const auto& multi = std::get<MultiPartQuery>(query.value);
        for (const QueryPart& query_part : multi.parts) {
            if (!part(query_part.reading_clauses, query_part.updating_clauses) || !with_clause(query_part.with_clause)) {
                return false;
            }
        }
        return part(multi.reading_clauses, multi.updating_clauses) && multi.return_clause &&
               return_clause(*multi.return_clause);
    }

private:
    // A variable in scope and its type, in plain fields: the room for them is not written
    // before it is used.
    struct Bound {
        const char* name;
        std::size_t size;
        TypeSet types;
        TypeSet elements;

        bool is(std::string_view other) const {
            if (other.size() != size) return false;
            for (std::size_t i = 0; i < size; ++i) {
                if (other[i] != name[i]) return false;
            }
            return true;
        }
        ValueType type() const { return {types, elements}; }
    };
    // A query of this shape binds a few variables and projects a few columns, compared in
    // pairs; more are left to the analysis.
    static constexpr std::size_t max_bound = 16;
    // Expressions nest without limit (a - b + c - …): deeper ones are left to the analysis.
    static constexpr int max_depth = 24;

    // The last bound stands over those before it: a projection's columns over the scope
    // in ORDER BY.
    const Bound* find(std::string_view name) const {
        for (std::size_t i = bound_count_; i-- > 0;) {
            if (bound_[i].is(name)) return &bound_[i];
        }
        return nullptr;
    }

    ValueType type_of(std::string_view variable) const {
        const Bound* bound = find(variable);
        return bound != nullptr ? bound->type() : ValueType{};
    }

    bool bind(std::string_view name, ValueType type) {
        if (bound_count_ == max_bound) return false;
        bound_[bound_count_++] = {name.data(), name.size(), type.types, type.elements};
        return true;
    }

    bool part(const Span<ReadingClause>& reading, const Span<UpdatingClause>& updating) {
        if (!updating.empty()) return false;
        for (const ReadingClause& clause : reading) {
            const auto* match = std::get_if<ReadingClause::Match>(&clause.value);
            if (match == nullptr || !pattern(match->pattern.parts)) return false;
            if (match->where_clause && !predicate(*match->where_clause)) return false;
        }
        return true;
    }

    // ---- patterns ----

    bool pattern(std::span<const PatternPart> parts) {
        for (const PatternPart& part : parts) {
            if (!node(part.start)) return false;
            for (const PatternStep& step : part.chain) {
                if (step.path || !relationship(step.relationship) || !node(step.node)) return false;
            }
            if (part.variable && (find(*part.variable) != nullptr || !bind(*part.variable, ValueType::of(types::path)))) {
                return false;
            }
        }
        return true;
    }

    // A node variable may stand again for the node it was bound to.
    bool node(const NodePattern& node) {
        if (node.where || !properties(node.properties)) return false;
        if (!node.variable) return true;
        if (const Bound* bound = find(*node.variable)) return bound->types == types::node;
        return bind(*node.variable, ValueType::of(types::node));
    }

    bool relationship(const RelationshipPattern& relationship) {
        if (relationship.where || !properties(relationship.properties)) return false;
        if (!relationship.variable) return true;
        if (find(*relationship.variable) != nullptr) return false;
        return bind(*relationship.variable, relationship.range ? ValueType::list_of(types::relationship)
                                                               : ValueType::of(types::relationship));
    }

    // Literals and parameters, which need no typing; a parameter for the whole map, which
    // MATCH does not take, is left to the analysis.
    static bool properties(const Ref<MapOrParam>& properties) {
        if (!properties) return true;
        const Map* map = std::get_if<Map>(&properties->value);
        if (map == nullptr) return false;
        for (const MapEntry& entry : map->entries) {
            if (!is_literal(entry.value) && entry.value.kind() != ExprKind::Parameter) return false;
        }
        return true;
    }

    // ---- expressions ----

    bool predicate(const Expr& expr) {
        const std::optional<ValueType> type = value(expr, 0);
        return type && !certainly_not(type->types, types::boolean);
    }

    // The type the analysis gives `expr` where no aggregating function may stand, or
    // nothing where it would report or this pass does not follow it. Most operands are a
    // literal, a variable or a property of one, typed here without a call.
    std::optional<ValueType> value(const Expr& expr, int depth) {
        switch (expr.kind()) {
            case ExprKind::Integer:
            case ExprKind::Float:
            case ExprKind::Str:
            case ExprKind::Bool:
            case ExprKind::Null: return literal_type(expr.kind());
            case ExprKind::Parameter: return ValueType{};
            case ExprKind::Variable: return type_of(expr.as<Variable>().name);
            case ExprKind::Property:
                if (const Expr& object = *expr.as<Property>().object; object.kind() == ExprKind::Variable) {
                    return property_of(type_of(object.as<Variable>().name));
                }
                break;
            default: break;
        }
        return depth < max_depth ? compound(expr, depth) : std::nullopt;
    }

    // Only maps, nodes, relationships and temporal values have properties.
    static std::optional<ValueType> property_of(std::optional<ValueType> owner) {
        if (!owner || certainly_not(owner->types, types::property_owners)) return std::nullopt;
        return ValueType{};
    }

    // Out of line, as its frame is large and most operands are typed without it.
    [[gnu::noinline]] std::optional<ValueType> compound(const Expr& expr, int depth) {
        switch (expr.kind()) {
            case ExprKind::Property: return property_of(value(*expr.as<Property>().object, depth + 1));
            case ExprKind::List: {
                TypeSet elements = 0;
                const Span<Expr> items = expr.as<List>().items;
                for (const Expr& item : items) {
                    const std::optional<ValueType> type = value(item, depth + 1);
                    if (!type) return std::nullopt;
                    elements |= type->types;
                }
                return ValueType::list_of(items.empty() ? types::any : elements);
            }
            case ExprKind::FunctionCall: return call(expr.as<FunctionCall>(), depth);
            case ExprKind::Not: return test(*expr.as<Not>().operand, types::boolean, depth);
            case ExprKind::IsNull: return test(*expr.as<IsNull>().operand, types::any, depth);
            case ExprKind::IsNotNull: return test(*expr.as<IsNotNull>().operand, types::any, depth);
            case ExprKind::LabelTest: return test(*expr.as<LabelTest>().subject, types::any, depth);
            case ExprKind::Or:
            case ExprKind::Xor:
            case ExprKind::And: return operator_chain(expr, types::boolean, types::boolean, depth);
            case ExprKind::Equal:
            case ExprKind::NotEqual:
            case ExprKind::LessThan:
            case ExprKind::LessOrEqual:
            case ExprKind::GreaterThan:
            case ExprKind::GreaterOrEqual:
            case ExprKind::RegexMatch:
            case ExprKind::StartsWith:
            case ExprKind::EndsWith:
            case ExprKind::Contains: return operator_chain(expr, types::any, types::any, depth);
            case ExprKind::In: return operator_chain(expr, types::any, types::list, depth);
            case ExprKind::Add:
            case ExprKind::Concat: return arithmetic(expr, types::any, depth);
            case ExprKind::Subtract:
            case ExprKind::Multiply:
            case ExprKind::Divide: return arithmetic(expr, types::number | types::other, depth);
            case ExprKind::Modulo: return arithmetic(expr, types::number, depth);
            case ExprKind::Power: {
                if (!arithmetic(expr, types::number, depth)) return std::nullopt;
                return ValueType::of(types::floating);
            }
            case ExprKind::Negate: {
                const std::optional<ValueType> type = value(*expr.as<Negate>().operand, depth + 1);
                if (!type || certainly_not(type->types, types::number | types::other)) return std::nullopt;
                return type;
            }
            case ExprKind::Subscript: {
                const Subscript& subscript = expr.as<Subscript>();
                const std::optional<ValueType> object = value(*subscript.object, depth + 1);
                if (!object || !value(*subscript.index, depth + 1)) return std::nullopt;
                return object->types == types::list ? ValueType::of(object->elements) : ValueType{};
            }
            case ExprKind::Slice: {
                const Slice& slice = expr.as<Slice>();
                const std::optional<ValueType> object = value(*slice.object, depth + 1);
                if (!object || (slice.from && !value(*slice.from, depth + 1)) ||
                    (slice.to && !value(*slice.to, depth + 1))) {
                    return std::nullopt;
                }
                return object->types == types::list ? *object : ValueType{};
            }
            case ExprKind::Case: return case_value(expr.as<Case>(), depth);
            case ExprKind::Exists:
                if (!pattern_subquery(*expr.as<Exists>().subquery)) return std::nullopt;
                return ValueType::of(types::boolean);
            case ExprKind::CountSubquery:
                if (!pattern_subquery(*expr.as<CountSubquery>().subquery)) return std::nullopt;
                return ValueType::of(types::integer);
            case ExprKind::PatternPredicate:
                if (!pattern_in_expression(*expr.as<PatternPredicate>().pattern)) return std::nullopt;
                return ValueType::of(types::boolean);
            default: return std::nullopt;
        }
    }

    // An operator over numbers (or whatever `accepted` holds), folded to the left as the
    // analysis folds it: integers give an integer, floats or a float and an integer a
    // float.
    std::optional<ValueType> arithmetic(const Expr& expr, TypeSet accepted, int depth) {
        const bool numeric = accepted != types::any;
        const Span<Expr> operands = expr.operands();
        std::optional<ValueType> left;
        for (const Expr& operand : operands) {
            const std::optional<ValueType> right = value(operand, depth + 1);
            if (!right || certainly_not(right->types, accepted)) return std::nullopt;
            if (!left) {
                left = right;
                continue;
            }
            const TypeSet both = left->types | right->types;
            if (left->types == types::integer && right->types == types::integer) {
                left = ValueType::of(types::integer);
            } else if (!numeric && left->types == types::string && right->types == types::string) {
                left = ValueType::of(types::string);
            } else if (numeric && (both == types::floating || both == types::number)) {
                left = ValueType::of(types::floating);
            } else {
                left = ValueType{};
            }
        }
        return left;
    }

    std::optional<ValueType> case_value(const Case& expr, int depth) {
        if (expr.subject && !value(*expr.subject, depth + 1)) return std::nullopt;
        TypeSet results = types::null;
        if (expr.else_result) {
            const std::optional<ValueType> otherwise = value(*expr.else_result, depth + 1);
            if (!otherwise) return std::nullopt;
            results = otherwise->types;
        }
        for (const CaseAlternative& alternative : expr.alternatives) {
            const std::optional<ValueType> result = value(alternative.then, depth + 1);
            if (!result || !value(alternative.when, depth + 1)) return std::nullopt;
            results |= result->types;
        }
        return ValueType::of(results);
    }

    // EXISTS { pattern } and COUNT { pattern }: the pattern's variables are its own.
    bool pattern_subquery(const ExistsSubquery& subquery) {
        const auto* pattern_only = std::get_if<Pattern>(&subquery.value);
        if (pattern_only == nullptr) return false;
        const std::size_t outer = bound_count_;
        const bool clean = pattern(pattern_only->parts);
        bound_count_ = outer;
        return clean;
    }

    bool pattern_in_expression(const PatternPart& part) {
        const std::size_t outer = bound_count_;
        const bool clean = pattern({&part, 1});
        bound_count_ = outer;
        return clean;
    }

    // A Boolean test of an operand that must be one of `accepted`.
    std::optional<ValueType> test(const Expr& operand, TypeSet accepted, int depth) {
        const std::optional<ValueType> type = value(operand, depth + 1);
        if (!type || certainly_not(type->types, accepted)) return std::nullopt;
        return ValueType::of(types::boolean);
    }

    // A Boolean operator, its first operand one of `first`, the others one of `rest`.
    std::optional<ValueType> operator_chain(const Expr& expr, TypeSet first, TypeSet rest, int depth) {
        const Span<Expr> operands = expr.operands();
        for (std::size_t i = 0; i < operands.size(); ++i) {
            const std::optional<ValueType> type = value(operands[i], depth + 1);
            if (!type || certainly_not(type->types, i == 0 ? first : rest)) return std::nullopt;
        }
        return ValueType::of(types::boolean);
    }

    // A call of a built-in that does not aggregate, or of a function the analysis does not know.
    std::optional<ValueType> call(const FunctionCall& call, int depth) {
        const BuiltinFunction* function = find_builtin_function(call.name);
        if (function != nullptr && (function->aggregating || function->random)) return std::nullopt;
        return arguments(call, function, depth);
    }

    std::optional<ValueType> arguments(const FunctionCall& call, const BuiltinFunction* function, int depth) {
        std::optional<ValueType> first;
        for (const Expr& argument : call.args) {
            const std::optional<ValueType> type = value(argument, depth + 1);
            if (!type) return std::nullopt;
            if (!first) first = type;
        }
        if (function == nullptr) return ValueType{};
        if (call.args.size() < function->min_arguments) return std::nullopt;
        if (function->max_arguments != variadic_arguments && call.args.size() > function->max_arguments) {
            return std::nullopt;
        }
        if (first && certainly_not(first->types, function->first_argument)) return std::nullopt;
        return function->result;
    }

    // ---- RETURN ----

    bool return_clause(const ReturnClause& clause) {
        const auto* items = std::get_if<Span<ReturnItem>>(&clause.items.value);
        if (clause.star || items == nullptr || items->size() > max_bound) return false;
        bool aggregates = false;
        return projection(*items, false, aggregates, nullptr) &&
               rows(*items, clause.order_by, clause.skip, clause.limit, clause.distinct || aggregates);
    }

    // What a WITH projects becomes the scope, in which its WHERE is read.
    bool with_clause(const WithClause& clause) {
        if (clause.star || clause.items.size() > max_bound) return false;
        Bound columns[max_bound];
        bool aggregates = false;
        if (!projection(clause.items, true, aggregates, columns) ||
            !rows(clause.items, clause.order_by, clause.skip, clause.limit, clause.distinct || aggregates)) {
            return false;
        }
        bound_count_ = clause.items.size();
        std::copy(columns, columns + bound_count_, bound_);
        return !clause.where_clause || predicate(*clause.where_clause);
    }

    // Types the items, each named once (and every item of a WITH named); with `columns`,
    // writes each item's name and type there.
    bool projection(const Span<ReturnItem>& items, bool with, bool& aggregates, Bound* columns) {
        for (std::size_t i = 0; i < items.size(); ++i) {
            const ReturnItem& item = items[i];
            const std::optional<ValueType> type = return_item(item.expr, aggregates);
            if (!type) return false;
            const std::optional<std::string_view> name = column_name(item);
            if (!name) {
                if (with) return false;
                continue;
            }
            for (std::size_t j = 0; j < i; ++j) {
                if (column_name(items[j]) == name) return false;
            }
            if (columns != nullptr) columns[i] = {name->data(), name->size(), type->types, type->elements};
        }
        return true;
    }

    // ORDER BY, SKIP and LIMIT of a projection.
    bool rows(const Span<ReturnItem>& items, const std::optional<Span<SortItem>>& order_by,
              const std::optional<Expr>& skip, const std::optional<Expr>& limit, bool projection_only) {
        if (order_by) {
            for (const SortItem& key : *order_by) {
                if (!sort_key(key.expr, items, projection_only)) return false;
            }
        }
        return (!skip || row_count(*skip)) && (!limit || row_count(*limit));
    }

    // An item that aggregates only at its top, over operands that do not: count(*),
    // count(n), collect(DISTINCT m.name).
    std::optional<ValueType> return_item(const Expr& expr, bool& aggregates) {
        if (expr.kind() == ExprKind::CountStar) {
            aggregates = true;
            return ValueType::of(types::integer);
        }
        if (const auto call = expr.as_if<FunctionCall>()) {
            const BuiltinFunction* function = find_builtin_function(call->name);
            if (function != nullptr && function->aggregating) {
                aggregates = true;
                return arguments(*call, function, 0);
            }
        }
        return value(expr, 0);
    }

    // A key that is a variable, a literal, a parameter or a property of a variable or
    // parameter, seen through the columns; after DISTINCT or an aggregation it may read a
    // variable only through a column or an item it repeats, and after any other
    // projection it may be any expression this pass follows.
    bool sort_key(const Expr& key, const Span<ReturnItem>& items, bool projection_only) {
        const auto column = [&](std::string_view name) -> const ReturnItem* {
            for (const ReturnItem& item : items) {
                if (column_name(item) == name) return &item;
            }
            return nullptr;
        };
        const auto readable = [&](std::string_view variable) {
            return !projection_only || column(variable) != nullptr || find(variable) == nullptr;
        };
        if (is_literal(key) || key.kind() == ExprKind::Parameter) return true;
        if (const auto variable = key.as_if<Variable>()) return readable(variable->name);
        const auto property = key.as_if<Property>();
        if (!property) return !projection_only && over_columns(key, items);
        const Expr& object = *property->object;
        if (object.kind() == ExprKind::Parameter) return true;
        if (object.kind() != ExprKind::Variable) return false;
        const std::string_view name = object.as<Variable>().name;
        ValueType type = type_of(name);
        if (const ReturnItem* as_column = column(name)) {
            bool aggregates = false;
            const std::optional<ValueType> column_type = return_item(as_column->expr, aggregates);
            if (!column_type) return false;
            type = *column_type;
        }
        if (!property_of(type)) return false;
        if (readable(name)) return true;
        for (const ReturnItem& item : items) {
            const auto repeated = item.expr.as_if<Property>();
            if (repeated && repeated->key == property->key && repeated->object->kind() == ExprKind::Variable &&
                repeated->object->as<Variable>().name == name) {
                return true;
            }
        }
        return false;
    }

    // A key typed with the projection's columns standing over the scope.
    bool over_columns(const Expr& key, const Span<ReturnItem>& items) {
        const std::size_t scope = bound_count_;
        bool typed = true;
        for (const ReturnItem& item : items) {
            const std::optional<std::string_view> name = column_name(item);
            if (!name) continue;
            bool aggregates = false;
            const std::optional<ValueType> type = return_item(item.expr, aggregates);
            if (!type || !bind(*name, *type)) {
                typed = false;
                break;
            }
        }
        typed = typed && value(key, 0).has_value();
        bound_count_ = scope;
        return typed;
    }

    // SKIP and LIMIT: a non-negative integer or a parameter.
    static bool row_count(const Expr& expr) {
        return expr.kind() == ExprKind::Integer || expr.kind() == ExprKind::Parameter;
    }

    Bound bound_[max_bound];
    std::size_t bound_count_ = 0;
};

}  // namespace

bool certainly_clean(const CypherQuery& query) {
    const auto* regular = std::get_if<CypherQuery::Regular>(&query.value);
    if (regular == nullptr) return true;  // the analysis reads regular queries only
    if (!regular->query.unions.empty()) return false;
    CleanQuery pass;  // not CleanQuery(), which would zero the room for its variables first
    return pass.single_query(regular->query.first);
}

}  // namespace corvane::analysis
