#include "validator/analysis/query_analysis.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <optional>
#include <span>
#include <utility>
#include <variant>

#include "validator/analysis/builtin_functions.hpp"
#include "validator/analysis/value_type.hpp"
#include "validator/semantic/name_map.hpp"

namespace corvane {

using namespace syntax;
using analysis::BuiltinFunction;
using analysis::certainly_not;
using analysis::TypeSet;
using analysis::ValueType;
namespace types = analysis::types;

namespace {

// "a node", "a path", ...: what a variable was bound as, for a finding.
std::string bound_as(ValueType type) {
    switch (type.types & ~types::null) {
        case types::node: return "a node";
        case types::relationship: return "a relationship";
        case types::path: return "a path";
        case types::list:
            if (type.elements == types::relationship) return "a list of relationships";
            break;
        default: break;
    }
    return "a value of type " + analysis::type_name(type);
}

// What each accepted set of types is called in a finding.
std::string_view accepted_name(TypeSet accepted) {
    switch (accepted) {
        case types::boolean: return "Boolean";
        case types::list: return "List<T>";
        case types::node: return "Node";
        case types::relationship: return "Relationship";
        case types::path: return "Path";
        case types::string: return "String";
        case types::integer: return "Integer";
        case types::number: return "Float or Integer";
        case types::number | types::other: return "Float, Integer or Duration";
        case types::string | types::list: return "String or List<T>";
        case types::string | types::list | types::map: return "String, List<T> or Map";
        case types::node | types::relationship: return "Node or Relationship";
        case types::map | types::node | types::relationship: return "Map, Node or Relationship";
        case types::property_owners:
            return "Map, Node, Relationship, Point, Duration, Date, Time, LocalTime, LocalDateTime or DateTime";
        case types::node | types::relationship | types::path | types::list | types::map:
            return "Node, Relationship or Path";
        default: return "Any";
    }
}

bool is_aggregate(const Expr& expr) {
    if (expr.kind() == ExprKind::CountStar) return true;
    const auto call = expr.as_if<FunctionCall>();
    if (call == nullptr) return false;
    const BuiltinFunction* function = analysis::find_builtin_function(call->name);
    return function != nullptr && function->aggregating;
}

const Span<ReturnItem>* return_items(const SingleQuery& query) {
    const auto* single = std::get_if<SingleQuery::SinglePart>(&query.value);
    const std::optional<ReturnClause>& clause =
        single != nullptr ? single->return_clause : std::get<MultiPartQuery>(query.value).return_clause;
    if (!clause || clause->star) return nullptr;
    return std::get_if<Span<ReturnItem>>(&clause->items.value);
}

class QueryAnalysis {
public:
    explicit QueryAnalysis(std::string_view text) : stacks_(thread_walk_stacks()), text_(text) {}
    ~QueryAnalysis() { stacks_.reset(); }
    QueryAnalysis(const QueryAnalysis&) = delete;
    QueryAnalysis& operator=(const QueryAnalysis&) = delete;

    void analyse(const CypherQuery& query) {
        if (const auto* regular = std::get_if<CypherQuery::Regular>(&query.value)) regular_query(regular->query);
    }

    // In text order; the sort is stable, so findings at one place keep their order.
    void append_to(std::vector<std::string>& findings, std::vector<FindingSpan>& spans) {
        std::vector<std::size_t> order(found_.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return found_[a].span.begin < found_[b].span.begin; });
        for (std::size_t index : order) {
            findings.push_back(std::move(found_[index].message));
            spans.push_back(std::move(found_[index].span));
        }
    }

private:
    // Variables in scope and what they hold.
    using Scope = NameMap<ValueType>;
    // Names alone: the few a pattern or projection gathers cost less in a NameMap than in
    // a hash set, which is made and dropped for every one of them.
    using NameSet = NameMap<std::monostate>;

    // Where an aggregating function may stand.
    enum class Aggregation : std::uint8_t { Allowed, Forbidden, InsideAggregate };

    struct Finding {
        std::string message;
        FindingSpan span;
    };

    struct Place {
        std::uint32_t begin;
        std::uint32_t end;
    };

    Place place_of(std::string_view at) const {
        const auto begin = static_cast<std::uint32_t>(at.data() - text_.data());
        return {begin, begin + static_cast<std::uint32_t>(at.size())};
    }

    Place whole_text() const { return {0, static_cast<std::uint32_t>(text_.size())}; }

    void report(FindingKind kind, std::string message, Place place) {
        found_.push_back({std::move(message), {kind, place.begin, place.end, {}}});
    }

    void report(FindingKind kind, std::string message, std::string_view at) { report(kind, std::move(message), place_of(at)); }

    // From the first name, key or string the expressions hold to the end of the last one;
    // the whole statement for those that hold none (a literal such as 1.5).
    Place place_of(std::span<const Expr> roots) const {
        std::uint32_t begin = UINT32_MAX;
        std::uint32_t end = 0;
        const auto include = [&](std::string_view at, std::uint32_t before, std::uint32_t after) {
            const Place place = place_of(at);
            begin = std::min(begin, place.begin - before);
            end = std::max(end, place.end + after);
        };
        std::vector<const Expr*> pending;
        for (const Expr& root : roots) pending.push_back(&root);
        const auto push = [&](const Expr* child) {
            if (child != nullptr) pending.push_back(child);
        };
        while (!pending.empty()) {
            const Expr& expr = *pending.back();
            pending.pop_back();
            visit(Overloaded{
                      [&](const Variable& e) { include(e.name, 0, 0); },
                      [&](const Property& e) { include(e.key, 0, 0); },
                      [&](const Str& e) { include(e.value, 1, 1); },
                      [&](const Parameter& e) { include(e.name, 1, 0); },
                      [&](const FunctionCall& e) { include(e.name, 0, 0); },
                      [&](const MapProjection& e) { include(e.variable, 0, 0); },
                      [&](const Map& e) {
                          for (const MapEntry& entry : e.entries) include(entry.key, 0, 0);
                      },
                      [&]<ExprKind K>(const Quantifier<K>& e) { include(e.variable, 0, 0); },
                      [&](const ListComprehension& e) { include(e.variable, 0, 0); },
                      [](const auto&) {},
                  },
                  expr);
            for_each_subexpression(expr, push);
        }
        if (begin > end) return whole_text();
        return {begin, end};
    }

    Place place_of(const Expr& root) const { return place_of({&root, 1}); }

    // ---- queries ----

    // Analyses each single query from the scope as it is now; gives what the first
    // returns. The scope is left as the last single query leaves it: callers that go on
    // put theirs back.
    Scope regular_query(const RegularQuery& query) {
        if (query.unions.empty()) return single_query(query.first);
        const Scope initial = scope_;
        Scope returned = single_query(query.first);
        const Span<ReturnItem>* first_columns = return_items(query.first);
        for (const UnionPart& part : query.unions) {
            scope_ = initial;
            single_query(part.query);
            if (part.all != query.unions.front().all) {
                report(FindingKind::invalid_clause_composition, "Invalid combination of UNION and UNION ALL",
                       union_place(part.query));
            }
            const Span<ReturnItem>* columns = return_items(part.query);
            if (first_columns != nullptr && columns != nullptr && !same_columns(*first_columns, *columns)) {
                report(FindingKind::different_columns_in_union,
                       "All sub queries in an UNION must have the same return column names", union_place(part.query));
            }
        }
        return returned;
    }

    static bool same_columns(const Span<ReturnItem>& a, const Span<ReturnItem>& b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            const std::optional<std::string_view> name_a = column_name(a[i]);
            const std::optional<std::string_view> name_b = column_name(b[i]);
            if (!name_a || !name_b) return true;  // a column named by its expression's text is not compared
            if (*name_a != *name_b) return false;
        }
        return true;
    }

    // A query after UNION is found by its returned columns.
    Place union_place(const SingleQuery& query) const {
        const Span<ReturnItem>* columns = return_items(query);
        if (columns == nullptr || columns->empty()) return whole_text();
        const ReturnItem& first = columns->front();
        return first.alias ? place_of(*first.alias) : place_of(first.expr);
    }

    Scope single_query(const SingleQuery& query) {
        if (const auto* single = std::get_if<SingleQuery::SinglePart>(&query.value)) {
            part(single->reading_clauses, single->updating_clauses);
            return single->return_clause ? return_clause(*single->return_clause) : Scope{};
        }
        const auto& multi = std::get<MultiPartQuery>(query.value);
        for (const QueryPart& query_part : multi.parts) {
            part(query_part.reading_clauses, query_part.updating_clauses);
            with_clause(query_part.with_clause);
        }
        part(multi.reading_clauses, multi.updating_clauses);
        return multi.return_clause ? return_clause(*multi.return_clause) : Scope{};
    }

    void part(const Span<ReadingClause>& reading, const Span<UpdatingClause>& updating) {
        for (const ReadingClause& clause : reading) reading_clause(clause);
        for (const UpdatingClause& clause : updating) updating_clause(clause);
    }

    // ---- clauses ----

    void reading_clause(const ReadingClause& clause) {
        std::visit(Overloaded{
                       [&](const ReadingClause::Match& match) {
                           pattern(match.pattern.parts, PatternUse::Match);
                           if (match.where_clause) predicate(*match.where_clause);
                       },
                       [&](const ReadingClause::Unwind& unwind) {
                           const ValueType list = expression(unwind.expr, Aggregation::Forbidden);
                           declare(unwind.variable, list.types == types::list ? ValueType::of(list.elements)
                                                                              : ValueType{});
                       },
                       [&](const CallClause& call) {
                           for (const Expr& argument : call.args) expression(argument, Aggregation::Forbidden);
                           for (const YieldItem& item : call.yield_items) declare(item.variable, ValueType{});
                           if (call.where_clause) predicate(*call.where_clause);
                       },
                       [&](const ReadingClause::CallSubquery& call) { call_subquery(call); },
                       [&](const ReadingClause::LoadCsv& load) {
                           expression(load.source, Aggregation::Forbidden);
                           declare(load.variable, ValueType::of(types::list | types::map));
                       },
                   },
                   clause.value);
    }

    // A variable a clause introduces (UNWIND, YIELD, LOAD CSV) must be new.
    void declare(std::string_view variable, ValueType type) {
        if (!scope_.try_emplace(variable, type).second) {
            report(FindingKind::variable_already_bound, joined({"Variable '", variable, "' is already bound"}),
                   variable);
        }
    }

    // A CALL subquery sees what CALL (...) imports, or else what its leading WITH names;
    // what it returns joins the enclosing scope.
    void call_subquery(const ReadingClause::CallSubquery& call) {
        Scope inner;
        if (call.imports_all || (!call.imports && leading_with(*call.query))) {
            inner = scope_;
        } else if (call.imports) {
            for (std::string_view name : *call.imports) {
                if (const auto at = scope_.find(name); at != scope_.end()) inner.insert(*at);
            }
        }
        Scope outer = std::exchange(scope_, std::move(inner));
        const Scope* enclosing = std::exchange(enclosing_, nullptr);
        Scope returned = regular_query(*call.query);
        enclosing_ = enclosing;
        scope_ = std::move(outer);
        for (auto& [name, type] : returned) scope_.insert_or_assign(name, type);
    }

    static bool leading_with(const RegularQuery& query) {
        const auto* multi = std::get_if<MultiPartQuery>(&query.first.value);
        return multi != nullptr && !multi->parts.empty() && multi->parts.front().reading_clauses.empty() &&
               multi->parts.front().updating_clauses.empty();
    }

    void updating_clause(const UpdatingClause& clause) {
        std::visit(Overloaded{
                       [&](const UpdatingClause::Create& create) { pattern(create.pattern.parts, PatternUse::Create); },
                       [&](const UpdatingClause::Merge& merge) {
                           pattern({&merge.pattern_part, 1}, PatternUse::Merge);
                           for (const auto& items : merge.on_match) set_items(items);
                           for (const auto& items : merge.on_create) set_items(items);
                       },
                       [&](const UpdatingClause::Set& set) { set_items(set.items); },
                       [&](const UpdatingClause::Remove& remove) {
                           for (const RemoveItem& item : remove.items) {
                               std::visit(Overloaded{
                                              [&](const RemoveItem::Labels& labels) { target(labels.variable); },
                                              [&](const PropertyExpr& property) { target(property.variable); },
                                          },
                                          item.value);
                           }
                       },
                       [&](const UpdatingClause::Delete& deletion) {
                           for (const Expr& deleted : deletion.exprs) delete_target(deleted);
                       },
                       [&](const UpdatingClause::Foreach& foreach) {
                           const ValueType list = expression(foreach.list, Aggregation::Forbidden);
                           const Scope outer = scope_;
                           scope_.insert_or_assign(foreach.variable, list.types == types::list
                                                                         ? ValueType::of(list.elements)
                                                                         : ValueType{});
                           for (const UpdatingClause& inner : foreach.clauses) updating_clause(inner);
                           scope_ = outer;
                       },
                   },
                   clause.value);
    }

    void unbound(std::string_view variable) {
        report(FindingKind::unbound_variable, joined({"Variable '", variable, "' is not bound in this scope"}), variable);
    }

    // The schema checks do not look up what SET and REMOVE write to.
    void target(std::string_view variable) {
        if (!scope_.contains(variable)) unbound(variable);
    }

    void set_items(const Span<SetItem>& items) {
        for (const SetItem& item : items) {
            std::visit(Overloaded{
                           [&](const SetItem::Property& set) {
                               target(set.target.variable);
                               expression(set.value, Aggregation::Forbidden);
                           },
                           [&](const SetItem::Assign& set) {
                               target(set.variable);
                               expression(set.value, Aggregation::Forbidden);
                           },
                           [&](const SetItem::AddAssign& set) {
                               target(set.variable);
                               expression(set.value, Aggregation::Forbidden);
                           },
                           [&](const SetItem::Labels& set) { target(set.variable); },
                       },
                       item.value);
        }
    }

    // DELETE takes nodes, relationships and paths; n:Label is REMOVE's business.
    void delete_target(const Expr& deleted) {
        if (deleted.kind() == ExprKind::LabelTest) {
            report(FindingKind::invalid_delete, "DELETE takes nodes, relationships and paths; REMOVE removes labels",
                   place_of(deleted));
            return;
        }
        const ValueType type = expression(deleted, Aggregation::Forbidden);
        constexpr TypeSet deletable = types::node | types::relationship | types::path | types::list | types::map;
        if (certainly_not(type.types, deletable)) type_mismatch(deletable, type, place_of(deleted));
    }

    // ---- projections ----

    // Which items of a projection aggregate. A projection that aggregates mostly has a few
    // items, held in place; the heap holds them past 64.
    class AggregatingItems {
    public:
        void add(std::size_t item) {
            if (item < in_place_bits) {
                in_place_ |= std::uint64_t{1} << item;
                return;
            }
            if (beyond_.size() <= item - in_place_bits) beyond_.resize(item - in_place_bits + 1);
            beyond_[item - in_place_bits] = true;
        }
        bool operator[](std::size_t item) const {
            if (item < in_place_bits) return (in_place_ >> item & 1) != 0;
            return item - in_place_bits < beyond_.size() && beyond_[item - in_place_bits];
        }

    private:
        static constexpr std::size_t in_place_bits = 64;
        std::uint64_t in_place_ = 0;
        std::vector<bool> beyond_;
    };

    struct Projected {
        Scope scope;
        bool aggregates = false;
        AggregatingItems aggregating;
    };

    Projected projection(const Span<ReturnItem>& items, bool star, bool with) {
        Projected projected;
        if (star) {
            projected.scope = scope_;
            if (!with && scope_.empty() && items.empty()) {
                report(FindingKind::no_variables_in_scope,
                       "RETURN * is not allowed when there are no variables in scope", whole_text());
            }
        }
        // Without * the projection holds the columns only, and tells a repeated one.
        NameSet columns;
        for (std::size_t i = 0; i < items.size(); ++i) {
            const ReturnItem& item = items[i];
            bool aggregates = false;
            const ValueType type = expression(item.expr, Aggregation::Allowed, &aggregates);
            if (aggregates) {
                projected.aggregates = true;
                projected.aggregating.add(i);
            }
            const std::optional<std::string_view> name = column_name(item);
            if (!name) {
                if (with) {
                    report(FindingKind::no_expression_alias, "Expression in WITH must be aliased (use AS)",
                           place_of(item.expr));
                }
                continue;
            }
            const auto [column, made] = projected.scope.try_emplace(*name, type);
            if (star ? !columns.try_emplace(*name).second : !made) {
                report(FindingKind::column_name_conflict,
                       joined({"Multiple result columns with the same name '", *name, "' are not supported"}), *name);
            }
            column->second = type;
        }
        if (projected.aggregates) {
            for (std::size_t i = 0; i < items.size(); ++i) {
                if (projected.aggregating[i]) implicit_grouping_keys(items[i].expr, items, projected, false);
            }
        }
        return projected;
    }

    static bool is_property_chain(const Expr* expr) {
        while (const auto property = expr->as_if<Property>()) expr = property->object.get();
        return expr->kind() == ExprKind::Variable;
    }

    static std::string_view chain_root(const Expr* expr) {
        while (const auto property = expr->as_if<Property>()) expr = property->object.get();
        return expr->as<Variable>().name;
    }

    // Outside its aggregating functions an aggregating expression may read only grouping
    // keys that are variables or their properties (RETURN n.a, n.a + count(*)); anything
    // else would group implicitly. In ORDER BY it may also read the projected columns;
    // there a variable the projection drops is reported as such (reads_only_projection),
    // so only one read within a grouping key it repeats is reported here.
    void implicit_grouping_keys(const Expr& root, const Span<ReturnItem>& items, const Projected& projected,
                                bool order_by) {
        const auto grouping_key = [&](Subexpression part) {
            for (std::size_t i = 0; i < items.size(); ++i) {
                if (!projected.aggregating[i] && same_expression(items[i].expr, part)) return &items[i].expr;
            }
            return static_cast<const Expr*>(nullptr);
        };
        const auto variable_key = [&](std::string_view name) {
            if (order_by && projected.scope.contains(name)) return true;
            for (std::size_t i = 0; i < items.size(); ++i) {
                const auto variable = items[i].expr.as_if<Variable>();
                if (!projected.aggregating[i] && variable && variable->name == name) return true;
            }
            return false;
        };
        auto& pending = stacks_.grouping_pending;  // with: inside a repeated key
        pending.clear();
        pending.emplace_back(root, false);
        while (!pending.empty()) {
            const Subexpression part = pending.back().first;
            const Expr* expr = part.expr;
            const bool within_key = pending.back().second;
            pending.pop_back();
            if (is_aggregate(*expr) || !has_plain_operands(*expr)) continue;
            if (is_property_chain(expr)) {
                const Expr* key = grouping_key(*expr);
                if ((key != nullptr && is_property_chain(key)) || variable_key(chain_root(expr))) continue;
                if (!order_by || within_key) {
                    const Place place = place_of(*expr);
                    report(FindingKind::ambiguous_aggregation_expression,
                           joined({"Aggregation column contains implicit grouping expressions: ",
                                   text_.substr(place.begin, place.end - place.begin)}),
                           place);
                    return;
                }
                continue;
            }
            // Operands in source order, so that the first read reported is the first written.
            const bool key = within_key || grouping_key(part) != nullptr;
            const std::size_t first = pending.size();
            for_each_part(part, [&](Subexpression child) { pending.emplace_back(child, key); });
            std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
        }
    }

    // ORDER BY sees the projected names over the variables in scope. After a projection
    // that does not aggregate it may not aggregate either. After DISTINCT or an aggregation
    // only the projection's rows exist: a variable it does not project may be read only
    // within an expression it projects (RETURN DISTINCT a.name ORDER BY a.name).
    void order_by(const Span<SortItem>& sort_items, const Span<ReturnItem>& items,
                  const Projected& projected, bool distinct) {
        // Sort keys see the projection's columns over the scope before it. Most are columns
        // or properties of variables, typed by looking in the columns first; others see
        // them bound over the scope while they are walked.
        const auto shallow = [](const SortItem& item) { return is_shallow(item.expr); };
        if (std::all_of(sort_items.begin(), sort_items.end(), shallow)) {
            for (const SortItem& item : sort_items) shallow_type(item.expr, &projected.scope);
        } else {
            const std::size_t shadowed = stacks_.shadowed.size();
            for (const auto& [name, type] : projected.scope) shadow(name, type);
            const Aggregation aggregation = projected.aggregates ? Aggregation::Allowed : Aggregation::Forbidden;
            for (const SortItem& item : sort_items) {
                bool aggregates = false;
                expression(item.expr, aggregation, &aggregates);
                if (aggregates && projected.aggregates) {
                    implicit_grouping_keys(item.expr, items, projected, true);
                }
            }
            while (stacks_.shadowed.size() > shadowed) unshadow();
        }
        if (distinct || projected.aggregates) {
            for (const SortItem& item : sort_items) reads_only_projection(item.expr, items, projected.scope);
        }
    }

    void reads_only_projection(const Expr& root, const Span<ReturnItem>& items, const Scope& projected) {
        auto& pending = stacks_.projection_pending;
        pending.clear();
        pending.emplace_back(root);
        while (!pending.empty()) {
            const Subexpression part = pending.back();
            const Expr& expr = *part.expr;
            pending.pop_back();
            const auto projects = [&](const ReturnItem& item) { return same_expression(item.expr, part); };
            if (std::any_of(items.begin(), items.end(), projects)) {
                continue;
            }
            if (const auto variable = expr.as_if<Variable>()) {
                if (scope_.contains(variable->name) && !projected.contains(variable->name)) {
                    report(FindingKind::unbound_variable,
                           joined({"In a WITH/RETURN with DISTINCT or an aggregation, it is not possible to access "
                                   "variables declared before the WITH/RETURN: ",
                                   variable->name}),
                           variable->name);
                }
                continue;
            }
            if (!has_plain_operands(expr)) continue;  // its own variables are bound inside it
            for_each_part(part, [&](Subexpression child) { pending.push_back(child); });
        }
    }

    // Forms whose type is found at once, without a frame of the walk: those with no
    // operands, no nested scope and no function, and a property of a variable or parameter
    // (n.name), the commonest operand. Nothing else in an expression reports at the place
    // of that variable, so typing its property before the frames of earlier operands
    // leaves the findings in the same order.
    static bool is_shallow(const Expr& expr) {
        switch (expr.kind()) {
            case ExprKind::Variable:
            case ExprKind::Parameter:
                return true;
            case ExprKind::Property: {
                const ExprKind object = expr.as<Property>().object->kind();
                return object == ExprKind::Variable || object == ExprKind::Parameter;
            }
            default:
                return is_literal(expr);
        }
    }

    // With `columns`, a projection's, whose variables stand over those of the scope.
    ValueType shallow_type(const Expr& expr, const Scope* columns = nullptr) {
        switch (expr.kind()) {
            case ExprKind::Variable: return variable_type(expr.as<Variable>().name, columns);
            case ExprKind::Property: {
                // Of a variable, or of a parameter, whose type is left open.
                const Expr& object = *expr.as<Property>().object;
                if (object.kind() == ExprKind::Variable) {
                    property_owner(variable_type(object.as<Variable>().name, columns), object);
                }
                return ValueType{};
            }
            case ExprKind::Parameter: return ValueType{};
            default: return analysis::literal_type(expr.kind());  // the forms left that is_shallow accepts
        }
    }

    ValueType variable_type(std::string_view name, const Scope* columns = nullptr) {
        if (columns != nullptr) {
            if (const auto at = columns->find(name); at != columns->end()) return at->second;
        }
        const auto at = scope_.find(name);
        if (at != scope_.end()) return at->second;
        if (reporting_unbound_) unbound(name);
        return ValueType{};
    }

    // Only maps, nodes, relationships and temporal values have properties.
    void property_owner(ValueType object, const Expr& at) {
        if (certainly_not(object.types, types::property_owners)) {
            type_mismatch(types::property_owners, object, place_of(at));
        }
    }

    // Forms whose operands are read in the scope around them, with no variable of their own.
    static bool has_plain_operands(const Expr& expr) {
        switch (expr.kind()) {
            case ExprKind::ListComprehension:
            case ExprKind::AllOf:
            case ExprKind::AnyOf:
            case ExprKind::NoneOf:
            case ExprKind::SingleOf:
            case ExprKind::Reduce:
            case ExprKind::PatternComprehension:
            case ExprKind::MapProjection:
                return false;
            default:
                return true;
        }
    }

    // An expression as the nested pairs of an operator hold it: a whole expression, or the
    // first `operands` operands of an operator over more, such as a + b in a + b + c.
    struct Subexpression {
        const Expr* expr;
        std::uint32_t operands;  // of an operator; 0 for other forms

        Subexpression(const Expr& whole) : expr(&whole), operands(whole.operands().size()) {}
        Subexpression(const Expr& op, std::uint32_t first_operands) : expr(&op), operands(first_operands) {}
        bool whole() const { return operands == expr->operands().size(); }
    };

    // Calls `f` with each subexpression `part` holds, in source order; an operator over more
    // than two operands holds the ones before its last, and its last.
    template <class F>
    static void for_each_part(Subexpression part, F&& f) {
        const Span<Expr> operands = part.expr->operands();
        if (part.operands > 2) {
            f(Subexpression(*part.expr, part.operands - 1));
            f(Subexpression(operands[part.operands - 1]));
        } else if (part.operands == 2) {
            f(Subexpression(operands[0]));
            f(Subexpression(operands[1]));
        } else {
            for_each_subexpression(*part.expr, [&](const Expr* child) {
                if (child != nullptr) f(Subexpression(*child));
            });
        }
    }

    // An operator's operands as its nested pairs read: a + b + c and (a + b) + c both give
    // a, b and c.
    static std::vector<const Expr*> folded_operands(Subexpression part) {
        std::vector<const Expr*> spine{part.expr};  // the operator and those first in it of its kind
        while (spine.back()->operands().front().kind() == part.expr->kind()) {
            spine.push_back(&spine.back()->operands().front());
        }
        std::vector<const Expr*> operands{&spine.back()->operands().front()};
        for (auto link = spine.rbegin(); link != spine.rend(); ++link) {
            const Span<Expr> held = (*link)->operands();
            const std::uint32_t count = *link == part.expr ? part.operands : held.size();
            for (std::uint32_t i = 1; i < count; ++i) operands.push_back(&held[i]);
        }
        return operands;
    }

    // Whether two expressions are written alike, up to spacing and the case of function
    // names; only variables, properties, literals, operators and calls are compared.
    static bool same_expression(const Expr& a, Subexpression b) {
        if (a.kind() != b.expr->kind()) return false;  // most comparisons, told before any allocation
        std::vector<std::pair<const Expr*, const Expr*>> pending;
        if (b.whole()) {
            pending.emplace_back(&a, b.expr);
        } else if (!same_operands(a, b, pending)) {
            return false;
        }
        while (!pending.empty()) {
            const Expr* x = pending.back().first;
            const Expr* y = pending.back().second;
            pending.pop_back();
            if (x->kind() != y->kind()) return false;
            const bool alike = visit(
                Overloaded{
                    [&](const Variable& e) { return e.name == y->as<Variable>().name; },
                    [&](const Property& e) { return e.key == y->as<Property>().key; },
                    [&](const Integer& e) { return e.value == y->as<Integer>().value; },
                    [&](const Str& e) { return e.value == y->as<Str>().value; },
                    [&](const Bool& e) { return e.value == y->as<Bool>().value; },
                    [&](const Parameter& e) { return e.name == y->as<Parameter>().name; },
                    [&](const FunctionCall& e) {
                        const auto& other = y->as<FunctionCall>();
                        return e.distinct == other.distinct && e.args.size() == other.args.size() &&
                               std::equal(e.name.begin(), e.name.end(), other.name.begin(), other.name.end(),
                                          [](char c, char d) { return (c | 0x20) == (d | 0x20); });
                    },
                    [](const CountStar&) { return true; },
                    [](const Null&) { return true; },
                    [&]<ExprKind K>(const Binary<K>&) { return true; },
                    [&]<ExprKind K>(const Unary<K>&) { return true; },
                    [](const auto&) { return false; },
                },
                *x);
            if (!alike) return false;
            if (!x->operands().empty()) {
                if (!same_operands(*x, *y, pending)) return false;
                continue;
            }
            // Other forms compared alike hold as many operands: pair them up in place.
            const std::size_t first = pending.size();
            for_each_subexpression(*x, [&](const Expr* operand) { pending.emplace_back(operand, nullptr); });
            std::size_t next = first;
            for_each_subexpression(*y, [&](const Expr* operand) { pending[next++].second = operand; });
            for (std::size_t i = first; i < pending.size(); ++i) {
                if ((pending[i].first == nullptr) != (pending[i].second == nullptr)) return false;
            }
            pending.erase(std::remove_if(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end(),
                                         [](const auto& pair) { return pair.first == nullptr; }),
                          pending.end());
        }
        return true;
    }

    // How many operands folded_operands gives, found without listing them: an operator is
    // compared with every part of a long chain, and most differ in this.
    static std::size_t folded_count(Subexpression part) {
        std::size_t count = part.operands;
        for (const Expr* link = &part.expr->operands().front(); link->kind() == part.expr->kind();
             link = &link->operands().front()) {
            count += link->operands().size() - 1;
        }
        return count;
    }

    // Whether operators `a` and `b`, of one kind, hold as many operands as their nested
    // pairs read them; pairs those up in `pending` to be compared.
    static bool same_operands(Subexpression a, Subexpression b,
                              std::vector<std::pair<const Expr*, const Expr*>>& pending) {
        if (folded_count(a) != folded_count(b)) return false;
        const std::vector<const Expr*> a_operands = folded_operands(a);
        const std::vector<const Expr*> b_operands = folded_operands(b);
        for (std::size_t i = 0; i < a_operands.size(); ++i) pending.emplace_back(a_operands[i], b_operands[i]);
        return true;
    }

    // SKIP and LIMIT take a constant, non-negative integer.
    void row_count(const Expr& expr, std::string_view clause) {
        const Expr* literal = &expr;
        bool negated = false;
        if (const auto negation = expr.as_if<Negate>()) {
            literal = negation->operand.get();
            negated = true;
        }
        if (const auto integer = literal->as_if<Integer>()) {
            if (negated && integer->value > 0) {
                report(FindingKind::negative_integer_argument,
                       joined({clause, ": Invalid input. '-", std::to_string(integer->value),
                               "' is not a valid value. Must be a non-negative integer."}),
                       place_of(expr));
            }
            return;
        }
        if (literal->kind() == ExprKind::Float) {
            report(FindingKind::invalid_argument_type,
                   joined({clause, ": Invalid input. A floating point number is not a valid value. Must be a non-negative integer."}),
                   place_of(expr));
            return;
        }
        if (std::optional<std::string_view> variable = first_variable(expr)) {
            report(FindingKind::non_constant_expression,
                   joined({"It is not allowed to refer to variables in ", clause}), *variable);
            return;
        }
        expression(expr, Aggregation::Forbidden);
    }

    // The first variable written in an expression outside nested scopes, if any.
    static std::optional<std::string_view> first_variable(const Expr& root) {
        std::vector<const Expr*> pending{&root};
        while (!pending.empty()) {
            const Expr& expr = *pending.back();
            pending.pop_back();
            if (const auto variable = expr.as_if<Variable>()) return variable->name;
            if (!has_plain_operands(expr)) continue;
            const std::size_t first = pending.size();
            for_each_subexpression(expr, [&](const Expr* child) {
                if (child != nullptr) pending.push_back(child);
            });
            std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
        }
        return std::nullopt;
    }

    void with_clause(const WithClause& clause) {
        Projected projected = projection(clause.items, clause.star, true);
        if (clause.order_by) order_by(*clause.order_by, clause.items, projected, clause.distinct);
        if (clause.skip) row_count(*clause.skip, "SKIP");
        if (clause.limit) row_count(*clause.limit, "LIMIT");
        scope_ = std::move(projected.scope);
        // Inside an EXISTS, COUNT or COLLECT subquery the enclosing variables stay visible.
        if (enclosing_ != nullptr) {
            for (const auto& [name, type] : *enclosing_) scope_.try_emplace(name, type);
        }
        if (clause.where_clause) predicate(*clause.where_clause);
    }

    Scope return_clause(const ReturnClause& clause) {
        const auto* items = std::get_if<Span<ReturnItem>>(&clause.items.value);
        const Span<ReturnItem> listed = items != nullptr ? *items : Span<ReturnItem>();
        Projected projected = projection(listed, clause.star || items == nullptr, false);
        if (clause.order_by) order_by(*clause.order_by, listed, projected, clause.distinct);
        if (clause.skip) row_count(*clause.skip, "SKIP");
        if (clause.limit) row_count(*clause.limit, "LIMIT");
        return std::move(projected.scope);
    }

    // ---- patterns ----

    enum class PatternUse : std::uint8_t { Match, Create, Merge, Expression };

    void pattern(std::span<const PatternPart> parts, PatternUse use) {
        // Relationship variables this pattern binds: one relationship matches once.
        NameSet relationships;
        for (const PatternPart& part : parts) {
            node(part.start, use, part.chain.empty());
            for (const PatternStep& step : part.chain) {
                if (step.path) {
                    // The variables a quantified path introduces are bound to its
                    // repetitions; their type is left open.
                    std::vector<std::string_view> introduced;
                    if (step.path->quantifier) {
                        for_each_element_variable(step.path->part, [&](std::string_view variable) {
                            if (!scope_.contains(variable)) introduced.push_back(variable);
                        });
                    }
                    pattern({&step.path->part, 1}, PatternUse::Expression);
                    if (step.path->where) predicate(*step.path->where);
                    for (std::string_view variable : introduced) scope_.insert_or_assign(variable, ValueType{});
                }
                relationship(step.relationship, use, relationships);
                node(step.node, use, false);
            }
            if (part.variable) {
                if (scope_.contains(*part.variable)) {
                    report(FindingKind::variable_already_bound,
                           joined({"Variable '", *part.variable, "' is already bound"}), *part.variable);
                } else {
                    scope_.emplace(*part.variable, ValueType::of(types::path));
                }
            }
        }
        // Property maps and WHERE see every variable of the pattern.
        for (const PatternPart& part : parts) {
            element_expressions(part.start.properties, part.start.where, use);
            for (const PatternStep& step : part.chain) {
                element_expressions(step.relationship.properties, step.relationship.where, use);
                element_expressions(step.node.properties, step.node.where, use);
            }
        }
    }

    void element_expressions(const Ref<MapOrParam>& properties, const ExprRef& where, PatternUse use) {
        if (properties) element_properties(*properties, use);
        if (where) predicate(*where);
    }

    // The node and relationship variables of a path, nested paths included (their
    // nesting is bounded).
    static void for_each_element_variable(const PatternPart& part, const auto& f) {
        if (part.start.variable) f(*part.start.variable);
        for (const PatternStep& step : part.chain) {
            if (step.path) for_each_element_variable(step.path->part, f);
            if (step.relationship.variable) f(*step.relationship.variable);
            if (step.node.variable) f(*step.node.variable);
        }
    }

    // Binds a pattern element's variable, or checks it against what it is bound to.
    // Gives whether it was bound before.
    bool bind_element(std::string_view variable, ValueType type) {
        const auto [at, inserted] = scope_.try_emplace(variable, type);
        if (inserted) return false;
        const ValueType bound = at->second;
        if (certainly_not(bound.types, type.types) ||
            (type.types == types::list && bound.types == types::list &&
             certainly_not(bound.elements, type.elements))) {
            report(FindingKind::variable_type_conflict,
                   joined({"Variable '", variable, "' is already bound as ", bound_as(bound)}), variable);
        }
        return true;
    }

    // The schema checks do not read a pattern's property values: an unbound variable there
    // is reported here.
    void element_properties(const MapOrParam& properties, PatternUse use) {
        if (const auto* parameter = std::get_if<MapOrParam::Param>(&properties.value)) {
            if (use == PatternUse::Match || use == PatternUse::Merge) {
                const Place at = place_of(parameter->name);
                report(FindingKind::invalid_parameter_use,
                       joined({"Parameter maps cannot be used in ", use == PatternUse::Match ? "MATCH" : "MERGE",
                               " patterns (use a literal map instead, e.g. {id: $", parameter->name, ".id})"}),
                       {at.begin - 1, at.end});
            }
            return;
        }
        const bool reporting = std::exchange(reporting_unbound_, true);
        for (const MapEntry& entry : std::get<Map>(properties.value).entries) {
            expression(entry.value, Aggregation::Forbidden);
        }
        reporting_unbound_ = reporting;
    }

    void node(const NodePattern& node, PatternUse use, bool alone) {
        if (node.variable) {
            const bool bound = bind_element(*node.variable, ValueType::of(types::node));
            const bool describes = !node.labels.empty() || node.label_expression || node.properties;
            if (bound && (use == PatternUse::Create || use == PatternUse::Merge) && (describes || alone)) {
                report(FindingKind::variable_already_bound,
                       joined({"Variable '", *node.variable, "' is already bound and cannot be ",
                               use == PatternUse::Create ? "created" : "merged", " again"}),
                       *node.variable);
            }
        }
    }

    void relationship(const RelationshipPattern& relationship, PatternUse use,
                      NameSet& relationships) {
        const bool creates = use == PatternUse::Create || use == PatternUse::Merge;
        const Place place = relationship_place(relationship);
        if (creates) {
            if (relationship.rel_types.size() != 1 || relationship.type_expression) {
                report(FindingKind::no_single_relationship_type,
                       joined({"A single relationship type must be specified for ",
                               use == PatternUse::Create ? "CREATE" : "MERGE"}),
                       place);
            }
            if (relationship.range) {
                report(FindingKind::creating_var_length,
                       joined({"Variable length relationships cannot be used in ",
                               use == PatternUse::Create ? "CREATE" : "MERGE"}),
                       place);
            }
            if (use == PatternUse::Create && relationship.direction == Direction::Undirected) {
                report(FindingKind::requires_directed_relationship,
                       "Only directed relationships are supported in CREATE", place);
            }
        }
        if (relationship.variable) {
            const std::string_view variable = *relationship.variable;
            const ValueType type = relationship.range ? ValueType::list_of(types::relationship)
                                                      : ValueType::of(types::relationship);
            if (bind_element(variable, type)) {
                if (creates) {
                    report(FindingKind::variable_already_bound,
                           joined({"Variable '", variable, "' is already bound and cannot be ",
                                   use == PatternUse::Create ? "created" : "merged", " again"}),
                           variable);
                } else if (use == PatternUse::Match && relationships.contains(variable)) {
                    report(FindingKind::relationship_uniqueness_violation,
                           joined({"Cannot use the same relationship variable '", variable,
                                   "' for multiple relationships"}),
                           variable);
                }
            }
            relationships.try_emplace(variable);
        }
    }

    // A relationship is found by its variable, else by its first type; the statement
    // stands for one written as --> alone.
    Place relationship_place(const RelationshipPattern& relationship) const {
        if (relationship.variable) return place_of(*relationship.variable);
        if (!relationship.rel_types.empty()) {
            const std::string_view first = relationship.rel_types.front();
            const std::string_view last = relationship.rel_types.back();
            return {place_of(first).begin, place_of(last).end};
        }
        return whole_text();
    }

    // ---- expressions ----

    void predicate(const Expr& expr) {
        const ValueType type = expression(expr, Aggregation::Forbidden);
        if (certainly_not(type.types, types::boolean)) type_mismatch(types::boolean, type, place_of(expr));
    }

    void type_mismatch(TypeSet expected, ValueType actual, Place place) {
        report(FindingKind::invalid_argument_type,
               joined({"Type mismatch: expected ", accepted_name(expected), " but was ", analysis::type_name(actual)}),
               place);
    }

    // The type of `root`. Where it calls an aggregating function outside nested scopes,
    // `*aggregates` is set, if given; it is left as it was otherwise. (A type and a flag
    // returned together would pass through memory, on the path of every expression.)
    ValueType expression(const Expr& root, Aggregation aggregation, bool* aggregates = nullptr) {
        if (is_shallow(root)) return shallow_type(root);
        // An operator over two leaves, such as n.name = 'x', the commonest predicate: typed
        // as the walk types it, operands in source order, without its stacks.
        if (const Span<Expr> operands = root.operands();
            operands.size() == 2 && is_shallow(operands[0]) && is_shallow(operands[1])) {
            const ValueType left = shallow_type(operands[0]);
            const ValueType right = shallow_type(operands[1]);
            return result_of(root, std::array{left, right}, nullptr);
        }
        return walked_type(root, aggregation, aggregates);
    }

    // A post-order walk with an explicit stack: operator chains nest to the left without
    // limit. Each expression's type lands in its slot of the results stack, its operands'
    // slots following from `first_operand`. A comprehension or quantifier runs in two stages:
    // its list first, then its filter and projection with its variable bound to the
    // list's elements. Out of line, as its frame is large and most expressions are typed
    // without it.
    [[gnu::noinline]] ValueType walked_type(const Expr& root, Aggregation aggregation, bool* aggregates_out) {
        // Patterns and subqueries inside walk their expressions on top of this walk's
        // frames and slots, and leave them as they found them.
        std::vector<Frame>& frames = stacks_.frames;
        std::vector<ValueType>& results = stacks_.results;
        const std::size_t first_frame = frames.size();
        const auto root_slot = static_cast<std::uint32_t>(results.size());
        results.push_back(ValueType::of(0));
        bool aggregates = false;

        // Pushes a frame for each operand `select` picks, into the operand's slot, so that
        // they run in source order; a leaf gets its type at once, without a frame. With
        // `add_slots` each operand's slot is added, absent operands included.
        const auto push_operand = [&](const Expr& operand, std::uint32_t slot, Aggregation inner) {
            if (is_shallow(operand)) {
                results[slot] = shallow_type(operand);
            } else {
                frames.push_back({&operand, nullptr, slot, 0, 0, inner});
            }
        };
        const auto push_operands = [&](std::size_t index, Aggregation inner, bool add_slots, const auto& select) {
            // Read field by field: a frame was written so moments ago, and a copy of it whole
            // would wait for those writes to reach memory.
            const Expr& parent = *frames[index].expr;
            const std::uint32_t first_slot = frames[index].first_operand;
            const std::size_t first_pushed = frames.size();
            std::uint32_t operand = 0;
            const auto add = [&](const Expr* child) {
                if (add_slots) results.push_back(ValueType::of(0));
                if (child != nullptr && select(operand)) push_operand(*child, first_slot + operand, inner);
                ++operand;
            };
            for_each_subexpression(parent, add);
            std::reverse(frames.begin() + static_cast<std::ptrdiff_t>(first_pushed), frames.end());
        };

        frames.push_back({&root, nullptr, root_slot, 0, 0, aggregation});
        while (frames.size() > first_frame) {
            const std::size_t index = frames.size() - 1;
            const Expr& expr = *frames[index].expr;
            const ExprKind kind = expr.kind();
            const bool scoped = kind == ExprKind::ListComprehension || kind == ExprKind::AllOf ||
                                kind == ExprKind::AnyOf || kind == ExprKind::NoneOf || kind == ExprKind::SingleOf;
            const Aggregation outer = frames[index].aggregation;
            if (frames[index].stage == 0) {
                frames[index].stage = 1;
                frames[index].first_operand = static_cast<std::uint32_t>(results.size());
                const auto call = expr.as_if<FunctionCall>();
                const BuiltinFunction* function =
                    call != nullptr ? analysis::find_builtin_function(call->name) : nullptr;
                frames[index].function = function;
                const bool aggregating =
                    kind == ExprKind::CountStar || (function != nullptr && function->aggregating);
                if (aggregating) {
                    aggregate_use(expr, outer);
                    aggregates = aggregates || outer != Aggregation::InsideAggregate;
                } else if (outer == Aggregation::InsideAggregate && function != nullptr && function->random) {
                    random_inside_aggregate(*call);
                }
                if (kind == ExprKind::Reduce || kind == ExprKind::PatternComprehension) {
                    nested_expression(expr);  // its parts see variables of its own
                    continue;
                }
                if (!scoped) nested_expression(expr);
                const Aggregation inner = aggregating ? Aggregation::InsideAggregate : outer;
                if (scoped) {
                    push_operands(index, inner, true, [](std::uint32_t operand) { return operand == 0; });
                } else {
                    // An operator over more operands walks the rest one at a time, below.
                    const std::uint32_t operands = expr.operands().size();
                    push_operands(index, inner, true,
                                  [operands](std::uint32_t operand) { return operands <= 2 || operand < 2; });
                }
                continue;
            }
            // An operator over more than two operands takes each in turn, once the operands
            // before it are typed and before the next is walked: the order its nested pairs
            // would report in. Its first slot holds the operands typed so far, folded.
            if (const std::uint32_t at = frames[index].stage; at + 1 < expr.operands().size()) {
                const std::uint32_t first = frames[index].first_operand;
                const Span<Expr> operands = expr.operands();
                results[first] = visit(Overloaded{
                                            [&]<ExprKind K>(const Binary<K>& e) {
                                                return operator_step(e, at, results[first], results[first + at]);
                                            },
                                            [](const auto&) { return ValueType{}; },
                                        },
                                        expr);
                frames[index].stage = at + 1;
                push_operand(operands[at + 1], first + at + 1, outer);
                continue;
            }
            if (scoped && frames[index].stage == 1) {
                frames[index].stage = 2;
                const ValueType list = results[frames[index].first_operand];
                shadow(comprehension_variable(expr),
                       list.types == types::list ? ValueType::of(list.elements) : ValueType{});
                const Aggregation body = outer == Aggregation::InsideAggregate ? outer : Aggregation::Forbidden;
                push_operands(index, body, false, [](std::uint32_t operand) { return operand != 0; });
                continue;
            }
            if (scoped) unshadow();
            const std::uint32_t slot = frames[index].slot;
            const std::uint32_t first_slot = frames[index].first_operand;
            const BuiltinFunction* function = frames[index].function;
            frames.pop_back();
            results[slot] = result_of(expr, {results.data() + first_slot, results.size() - first_slot}, function);
            results.resize(first_slot);
        }
        const ValueType type = results[root_slot];
        results.resize(root_slot);
        if (aggregates && aggregates_out != nullptr) *aggregates_out = true;
        return type;
    }

    // Binds `name` over what the scope holds for it, until unshadow puts that back; the
    // scope is not copied for a comprehension or an ORDER BY.
    void shadow(std::string_view name, ValueType type) {
        const auto [at, made] = scope_.try_emplace(name, type);
        stacks_.shadowed.emplace_back(name, made ? std::nullopt : std::optional(at->second));
        at->second = type;
    }

    // Puts back what the last shadow bound over.
    void unshadow() {
        const auto& [name, previous] = stacks_.shadowed.back();
        if (previous) {
            scope_.insert_or_assign(name, *previous);
        } else {
            scope_.erase(name);
        }
        stacks_.shadowed.pop_back();
    }

    static std::string_view comprehension_variable(const Expr& expr) {
        return visit(Overloaded{
                         [](const ListComprehension& e) { return e.variable; },
                         []<ExprKind K>(const Quantifier<K>& e) { return e.variable; },
                         [](const auto&) { return std::string_view{}; },
                     },
                     expr);
    }

    // reduce() is analysed whole, by recursion: its parts are bounded by the nesting
    // limit, and its accumulator's type is open.
    void reduce(const ReduceParts& parts) {
        expression(*parts.init, Aggregation::Forbidden);
        const ValueType list = expression(*parts.list, Aggregation::Forbidden);
        const Scope outer = scope_;
        scope_.insert_or_assign(parts.accumulator, ValueType{});
        scope_.insert_or_assign(parts.variable, list.types == types::list ? ValueType::of(list.elements) : ValueType{});
        expression(*parts.expression, Aggregation::Forbidden);
        scope_ = outer;
    }

    void aggregate_use(const Expr& expr, Aggregation aggregation) {
        if (aggregation == Aggregation::Allowed) return;
        const auto call = expr.as_if<FunctionCall>();
        const std::string name = call != nullptr ? std::string(call->name) + "(...)" : "count(*)";
        const Place place = call != nullptr ? place_of(call->name) : place_of(expr);
        if (aggregation == Aggregation::InsideAggregate) {
            report(FindingKind::nested_aggregation,
                   joined({"Can't use aggregate functions inside of aggregate functions: ", name}), place);
        } else {
            report(FindingKind::invalid_aggregation,
                   joined({"Invalid use of aggregating function ", name, " in this context"}), place);
        }
    }

    void random_inside_aggregate(const FunctionCall& call) {
        report(FindingKind::non_constant_expression,
               joined({"Can't use non-deterministic (random) functions inside of aggregate functions: ", call.name, "()"}),
               call.name);
    }

    // Patterns and subqueries in an expression: bounded by the nesting limit, analysed by
    // recursion, each in a scope of its own.
    void nested_expression(const Expr& expr) {
        visit(Overloaded{
                  [&](const Exists& e) { subquery(*e.subquery); },
                  [&](const CountSubquery& e) { subquery(*e.subquery); },
                  [&](const CollectSubquery& e) { subquery(*e.subquery); },
                  [&](const PatternPredicate& e) { pattern_in_expression(*e.pattern, nullptr); },
                  [&](const ShortestPath& e) { pattern_in_expression(*e.pattern, nullptr); },
                  [&](const PatternComprehension& e) { pattern_in_expression(*e.pattern, &e); },
                  [&](const Reduce& e) { reduce(*e.parts); },
                  [](const auto&) {},
              },
              expr);
    }

    void subquery(const ExistsSubquery& subquery) {
        const Scope outer = scope_;
        const Scope* enclosing = std::exchange(enclosing_, &outer);
        if (const auto* pattern_only = std::get_if<Pattern>(&subquery.value)) {
            pattern(pattern_only->parts, PatternUse::Expression);
        } else {
            const auto& query = std::get<RegularQuery>(subquery.value);
            if (const UpdatingClause* update = first_update(query)) {
                report(FindingKind::invalid_clause_composition,
                       "An EXISTS, COUNT or COLLECT subquery cannot update the graph", updating_place(*update));
            }
            regular_query(query);
        }
        enclosing_ = enclosing;
        scope_ = outer;
    }

    // The first updating clause of a query's parts, not counting CALL subqueries in them.
    static const UpdatingClause* first_update(const RegularQuery& query) {
        const auto of = [](const SingleQuery& single) -> const UpdatingClause* {
            if (const auto* part = std::get_if<SingleQuery::SinglePart>(&single.value)) {
                return part->updating_clauses.empty() ? nullptr : &part->updating_clauses.front();
            }
            const auto& multi = std::get<MultiPartQuery>(single.value);
            for (const QueryPart& part : multi.parts) {
                if (!part.updating_clauses.empty()) return &part.updating_clauses.front();
            }
            return multi.updating_clauses.empty() ? nullptr : &multi.updating_clauses.front();
        };
        if (const UpdatingClause* update = of(query.first)) return update;
        for (const UnionPart& part : query.unions) {
            if (const UpdatingClause* update = of(part.query)) return update;
        }
        return nullptr;
    }

    // An updating clause is found by the variable it writes to or the first it creates.
    Place updating_place(const UpdatingClause& clause) const {
        const auto created = [&](const PatternPart& part) {
            return part.start.variable ? place_of(*part.start.variable) : whole_text();
        };
        const auto set_target = [](const SetItem& item) {
            return std::visit(Overloaded{
                                  [](const SetItem::Property& set) { return set.target.variable; },
                                  [](const auto& set) { return set.variable; },
                              },
                              item.value);
        };
        return std::visit(
            Overloaded{
                [&](const UpdatingClause::Create& create) { return created(create.pattern.parts.front()); },
                [&](const UpdatingClause::Merge& merge) { return created(merge.pattern_part); },
                [&](const UpdatingClause::Set& set) { return place_of(set_target(set.items.front())); },
                [&](const UpdatingClause::Remove& remove) {
                    return place_of(std::visit(Overloaded{
                                                   [](const RemoveItem::Labels& labels) { return labels.variable; },
                                                   [](const PropertyExpr& property) { return property.variable; },
                                               },
                                               remove.items.front().value));
                },
                [&](const UpdatingClause::Delete& deletion) { return place_of(deletion.exprs.front()); },
                [&](const UpdatingClause::Foreach& foreach) { return place_of(foreach.variable); },
            },
            clause.value);
    }

    // A pattern comprehension's WHERE and projection see its pattern's variables: they
    // are walked here, in the pattern's scope, rather than as operands of the walk that
    // met the comprehension.
    void pattern_in_expression(const PatternPart& part, const PatternComprehension* comprehension) {
        const Scope outer = scope_;
        pattern({&part, 1}, PatternUse::Expression);
        if (comprehension != nullptr) {
            if (comprehension->where) predicate(*comprehension->where);
            if (comprehension->projection) expression(*comprehension->projection, Aggregation::Forbidden);
        }
        scope_ = outer;
    }

    // The type of `e`'s operator where it takes its operand `i` (from 1): `left` is the type
    // of the operands before it, folded, and `right` that operand's. Reports an operand the
    // operator cannot take.
    template <ExprKind K>
    ValueType operator_step(const Binary<K>& e, std::size_t i, ValueType left, ValueType right) {
        const auto expect = [&](ValueType type, TypeSet accepted, std::span<const Expr> at) {
            if (certainly_not(type.types, accepted)) type_mismatch(accepted, type, place_of(at));
        };
        const std::span<const Expr> before(e.operands.data(), i);
        const std::span<const Expr> operand(e.operands.data() + i, 1);
        const auto numeric = [&](TypeSet accepted) {
            expect(left, accepted, before);
            expect(right, accepted, operand);
            if (left.types == types::integer && right.types == types::integer) return ValueType::of(types::integer);
            if ((left.types | right.types) == types::floating || (left.types | right.types) == types::number) {
                return ValueType::of(types::floating);
            }
            return ValueType{};
        };
        if constexpr (K == ExprKind::Or || K == ExprKind::Xor || K == ExprKind::And) {
            expect(left, types::boolean, before);
            expect(right, types::boolean, operand);
            return ValueType::of(types::boolean);
        } else if constexpr (K == ExprKind::In) {
            expect(right, types::list, operand);
            return ValueType::of(types::boolean);
        } else if constexpr (K == ExprKind::Modulo) {
            return numeric(types::number);
        } else if constexpr (K == ExprKind::Power) {
            numeric(types::number);
            return ValueType::of(types::floating);
        } else if constexpr (K == ExprKind::Subtract || K == ExprKind::Multiply || K == ExprKind::Divide) {
            return numeric(types::number | types::other);
        } else if constexpr (K == ExprKind::Add || K == ExprKind::Concat) {
            if (left.types == types::integer && right.types == types::integer) return ValueType::of(types::integer);
            if (left.types == types::string && right.types == types::string) return ValueType::of(types::string);
            return ValueType{};
        } else {
            return ValueType::of(types::boolean);  // comparisons and string tests
        }
    }

    // An expression's type from its operands' types, reporting operands that cannot
    // have the type the operation takes; is_shallow's forms are typed by shallow_type.
    // `function` is the built-in a call names, looked up once when the walk met the call.
    ValueType result_of(const Expr& expr, std::span<const ValueType> operands, const BuiltinFunction* function) {
        const auto expect = [&](std::size_t operand, TypeSet accepted, const Expr* at) {
            if (operand < operands.size() && certainly_not(operands[operand].types, accepted)) {
                type_mismatch(accepted, operands[operand], place_of(*at));
            }
        };
        return visit(
            Overloaded{
                [&](const List&) {
                    if (operands.empty()) return ValueType::list_of(types::any);
                    TypeSet elements = 0;
                    for (const ValueType& item : operands) elements |= item.types;
                    return ValueType::list_of(elements);
                },
                [](const Map&) { return ValueType::of(types::map); },
                [&](const Property& e) {
                    property_owner(operands[0], *e.object);
                    return ValueType{};
                },
                [&](const Subscript&) {
                    return operands[0].types == types::list ? ValueType::of(operands[0].elements) : ValueType{};
                },
                [&](const Slice&) { return operands[0].types == types::list ? operands[0] : ValueType{}; },
                [&]<ExprKind K>(const Binary<K>& e) {
                    const std::size_t last = e.operands.size() - 1;
                    return operator_step(e, last, operands[0], operands[last]);
                },
                [&]<ExprKind K>(const Unary<K>& e) {
                    if constexpr (K == ExprKind::Not) {
                        expect(0, types::boolean, e.operand.get());
                        return ValueType::of(types::boolean);
                    } else if constexpr (K == ExprKind::Negate) {
                        expect(0, types::number | types::other, e.operand.get());
                        return operands[0];
                    } else {
                        return ValueType::of(types::boolean);  // IS NULL, IS NOT NULL
                    }
                },
                [&](const FunctionCall& e) { return function_call(e, function, operands); },
                [](const CountStar&) { return ValueType::of(types::integer); },
                [&](const Case& e) {
                    TypeSet results = e.else_result ? operands.back().types : types::null;
                    for (std::size_t i = 0; i < e.alternatives.size(); ++i) results |= operands[2 + 2 * i].types;
                    return ValueType::of(results);
                },
                [&](const ListComprehension& e) {
                    return ValueType::list_of(e.projection ? operands[2].types : operands[0].elements);
                },
                [](const PatternComprehension&) { return ValueType::list_of(types::any); },
                [](const CollectSubquery&) { return ValueType::list_of(types::any); },
                [](const CountSubquery&) { return ValueType::of(types::integer); },
                [](const ShortestPath&) { return ValueType::of(types::path); },
                [](const MapProjection&) { return ValueType::of(types::map); },
                [](const Reduce&) { return ValueType{}; },
                [](const auto&) { return ValueType::of(types::boolean); },  // quantifiers, EXISTS and the tests
            },
            expr);
    }

    ValueType function_call(const FunctionCall& call, const BuiltinFunction* function,
                            std::span<const ValueType> arguments) {
        if (function == nullptr) return ValueType{};
        if (arguments.size() < function->min_arguments) {
            report(FindingKind::invalid_number_of_arguments,
                   joined({"Insufficient parameters for function '", call.name, "'"}), call.name);
        } else if (function->max_arguments != analysis::variadic_arguments &&
                   arguments.size() > function->max_arguments) {
            report(FindingKind::invalid_number_of_arguments,
                   joined({"Too many parameters for function '", call.name, "'"}), call.name);
        } else if (!arguments.empty() && certainly_not(arguments[0].types, function->first_argument)) {
            type_mismatch(function->first_argument, arguments[0], place_of(call.args[0]));
        }
        return function->result;
    }

    struct Frame {
        const Expr* expr;
        const BuiltinFunction* function;  // the built-in a call names, from its first stage
        std::uint32_t slot;
        std::uint32_t first_operand;
        std::uint32_t stage;  // for an operator over more than two operands, the operand last typed
        Aggregation aggregation;
    };
    // The stacks of the walks: the expression walk's frames, the types of what it has
    // walked and the variables shadowed, and the stacks of the walks over grouping keys and
    // over what ORDER BY reads (neither runs inside the other or inside itself). Each thread
    // keeps them from one analysis to its next, as an analysis never runs inside another:
    // setting them up and taking them down cost an analysis about 5 % of its work.
    struct WalkStacks {
        std::vector<Frame> frames;
        std::vector<ValueType> results;
        std::vector<std::pair<std::string_view, std::optional<ValueType>>> shadowed;
        std::vector<std::pair<Subexpression, bool>> grouping_pending;
        std::vector<Subexpression> projection_pending;

        // Empty for the next analysis, once one ends, however it ends: one cut short by an
        // exception leaves its entries behind. What a huge query grew them to goes back.
        void reset() {
            for_each_stack([](auto& stack) {
                if (stack.capacity() > kept_entries) {
                    std::remove_reference_t<decltype(stack)>().swap(stack);
                } else {
                    stack.clear();
                }
            });
        }
        static constexpr std::size_t kept_entries = 256;

    private:
        template <class F>
        void for_each_stack(F f) {
            f(frames);
            f(results);
            f(shadowed);
            f(grouping_pending);
            f(projection_pending);
        }
    };
    static WalkStacks& thread_walk_stacks() {
        thread_local WalkStacks stacks;
        return stacks;
    }
    WalkStacks& stacks_;

    std::string_view text_;
    Scope scope_;
    // Inside an EXISTS, COUNT or COLLECT subquery, the scope it was entered from.
    const Scope* enclosing_ = nullptr;
    // Whether an expression being walked is one the schema checks do not read.
    bool reporting_unbound_ = false;
    std::vector<Finding> found_;
};

}  // namespace

void analyse_query(const CypherQuery& query, std::string_view text, std::vector<std::string>& findings,
                   std::vector<FindingSpan>& spans) {
    QueryAnalysis analysis(text);
    analysis.analyse(query);
    analysis.append_to(findings, spans);
}

}  // namespace corvane
