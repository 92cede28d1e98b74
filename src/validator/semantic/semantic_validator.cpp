#include "validator/semantic/semantic_validator.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "validator/semantic/closest_match.hpp"

namespace corvane {

using namespace syntax;

namespace {

bool holds(std::span<const std::string_view> names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// A backticked label, type or key stands for the text between its backticks, which is
// what the schema is searched for; a schema that spells the backticks out is searched
// for the name as written too. Findings show names as written.
std::string_view unquoted(std::string_view name) {
    if (name.size() >= 2 && name.front() == '`' && name.back() == '`') return name.substr(1, name.size() - 2);
    return name;
}

template <class Entry>
const Entry* found_as_written_or_unquoted(std::string_view name, const auto& find) {
    if (const Entry* entry = find(unquoted(name))) return entry;
    return unquoted(name).size() != name.size() ? find(name) : nullptr;
}

bool declares(std::span<const std::string> keys, std::string_view key) {
    const auto has = [&](std::string_view name) { return std::find(keys.begin(), keys.end(), name) != keys.end(); };
    const std::string_view bare = unquoted(key);
    return has(bare) || (bare.size() != key.size() && has(key));
}

// Every name of a label or type expression, in written order.
void for_each_name(const LabelExpr& expression, const auto& f) {
    if (expression.kind == LabelExpr::Kind::Name) f(std::string_view(expression.name));
    for (const LabelExpr& operand : expression.operands) for_each_name(operand, f);
}

// The names a query's RETURN projects, read from its first single query (the others
// of a UNION project the same names).
std::vector<std::string_view> returned_names(const RegularQuery& query) {
    const auto* single = std::get_if<SingleQuery::SinglePart>(&query.first.value);
    const std::optional<ReturnClause>& clause =
        single != nullptr ? single->return_clause : std::get<MultiPartQuery>(query.first.value).return_clause;
    std::vector<std::string_view> names;
    if (!clause) return names;
    const auto* items = std::get_if<Span<ReturnItem>>(&clause->items.value);
    if (items == nullptr) return names;
    for (const ReturnItem& item : *items) {
        if (const std::optional<std::string_view> name = column_name(item)) names.push_back(*name);
    }
    return names;
}

// The variables an old-style CALL { WITH a, b ... } imports: the plain variables of the
// WITH its single queries begin with; `all` for WITH *.
void leading_with_imports(const RegularQuery& query, std::vector<std::string_view>& names, bool& all) {
    auto of = [&](const SingleQuery& single) {
        const auto* multi = std::get_if<MultiPartQuery>(&single.value);
        if (multi == nullptr || multi->parts.empty()) return;
        const QueryPart& first = multi->parts.front();
        if (!first.reading_clauses.empty() || !first.updating_clauses.empty()) return;
        all = all || first.with_clause.star;
        for (const ReturnItem& item : first.with_clause.items) {
            if (const auto variable = item.expr.as_if<Variable>()) names.push_back(variable->name);
        }
    };
    of(query.first);
    for (const UnionPart& part : query.unions) of(part.query);
}

const Map* map_of(const Ref<MapOrParam>& properties) {
    return properties ? std::get_if<Map>(&properties->value) : nullptr;
}

// The variable, filter and projection of a list comprehension or quantifier.
struct ComprehensionParts {
    std::string_view variable;
    const ExprRef* filter = nullptr;
    const ExprRef* projection = nullptr;
};

ComprehensionParts comprehension_parts(const Expr& expr) {
    return visit(Overloaded{
                     [](const ListComprehension& e) {
                         return ComprehensionParts{e.variable, &e.filter, &e.projection};
                     },
                     []<ExprKind K>(const Quantifier<K>& e) { return ComprehensionParts{e.variable, &e.filter}; },
                     [](const auto&) { return ComprehensionParts{}; },
                 },
                 expr);
}

// Literals, parameters and count(*) hold nothing the walk checks.
bool holds_nothing_to_check(const Expr& expr) {
    return is_literal(expr) || expr.kind() == ExprKind::Parameter || expr.kind() == ExprKind::CountStar;
}

}  // namespace

SemanticValidator::SemanticValidator(const Schema& schema, const SuggestionCandidates& known_labels,
                                     const SuggestionCandidates& known_rel_types, std::string_view text,
                                     bool labels_from_scope)
    : schema_(schema),
      known_labels_(known_labels),
      known_rel_types_(known_rel_types),
      text_(text),
      labels_from_scope_(labels_from_scope) {}

// `at` views the query text, as every name of the syntax tree does.
void SemanticValidator::report(FindingKind kind, std::string message, std::string_view at,
                               std::string_view suggestion) {
    const auto begin = static_cast<std::uint32_t>(at.data() - text_.data());
    // A query with one finding mostly has a few: room for them at once, rather than a
    // copy of both lists at the second and the third.
    if (findings_.empty()) {
        findings_.reserve(4);
        spans_.reserve(4);
    }
    findings_.push_back(std::move(message));
    spans_.push_back({kind, begin, begin + static_cast<std::uint32_t>(at.size()), std::string(suggestion)});
}

void SemanticValidator::validate_query(const CypherQuery& query) {
    const auto* regular = std::get_if<CypherQuery::Regular>(&query.value);
    if (regular == nullptr) return;  // a standalone procedure call or a command is not examined
    validate_regular_query(regular->query);
}

void SemanticValidator::validate_regular_query(const RegularQuery& query) {
    const Bindings initial = bindings_;
    validate_single_query(query.first);
    for (const UnionPart& part : query.unions) {
        bindings_ = initial;
        validate_single_query(part.query);
    }
    bindings_ = initial;
}

void SemanticValidator::validate_single_query(const SingleQuery& query) {
    if (const auto* single = std::get_if<SingleQuery::SinglePart>(&query.value)) {
        validate_part(single->reading_clauses, single->updating_clauses);
        if (single->return_clause) validate_return_clause(*single->return_clause);
        return;
    }
    const auto& multi = std::get<MultiPartQuery>(query.value);
    for (const QueryPart& part : multi.parts) {
        validate_part(part.reading_clauses, part.updating_clauses);
        validate_with_clause(part.with_clause);
    }
    validate_part(multi.reading_clauses, multi.updating_clauses);
    if (multi.return_clause) validate_return_clause(*multi.return_clause);
}

// Everything a part binds is bound before anything in it is checked.
void SemanticValidator::validate_part(const Span<ReadingClause>& reading,
                                      const Span<UpdatingClause>& updating) {
    for (const ReadingClause& clause : reading) collect_reading_bindings(clause);
    for (const UpdatingClause& clause : updating) collect_updating_bindings(clause);
    for (const ReadingClause& clause : reading) validate_reading_clause(clause);
    for (const UpdatingClause& clause : updating) validate_updating_clause(clause);
}

// ---- binding collection ----

void SemanticValidator::bind_names(const std::optional<std::string_view>& variable,
                                   std::span<const std::string_view> names) {
    if (!variable) return;
    const auto [at, inserted] = bindings_.try_emplace(*variable);
    Labels& known = at->second;
    if (inserted) {
        known = names;
        return;
    }
    // A later pattern of the same variable adds the names not known yet, each once.
    if (std::all_of(names.begin(), names.end(), [&](std::string_view name) { return holds(known, name); })) return;
    auto* merged = static_cast<std::string_view*>(
        merged_labels_.allocate((known.size() + names.size()) * sizeof(std::string_view), alignof(std::string_view)));
    std::size_t size = std::copy(known.begin(), known.end(), merged) - merged;
    for (std::string_view name : names) {
        if (!holds({merged, size}, name)) merged[size++] = name;
    }
    known = {merged, size};
}

void SemanticValidator::collect_node_bindings(const NodePattern& node) { bind_names(node.variable, node.labels); }

void SemanticValidator::collect_pattern_bindings(std::span<const PatternPart> parts) {
    for (const PatternPart& part : parts) {
        if (part.variable) bindings_[*part.variable] = {};
        collect_node_bindings(part.start);
        for (const PatternStep& step : part.chain) {
            // The variables of a parenthesized path are bound to its repetitions, whose
            // labels say nothing of a single element.
            if (step.path) {
                const Bindings before = bindings_;
                collect_pattern_bindings({&step.path->part, 1});
                for (auto& [name, names] : bindings_) {
                    if (!before.contains(name)) names = {};
                }
            }
            bind_names(step.relationship.variable, step.relationship.rel_types);
            collect_node_bindings(step.node);
        }
    }
}

void SemanticValidator::collect_reading_bindings(const ReadingClause& clause) {
    std::visit(Overloaded{
                   [&](const ReadingClause::Match& match) { collect_pattern_bindings(match.pattern.parts); },
                   [&](const ReadingClause::Unwind& unwind) { bindings_[unwind.variable] = {}; },
                   [&](const CallClause& call) {
                       for (const YieldItem& item : call.yield_items) bindings_[item.variable] = {};
                   },
                   [&](const ReadingClause::CallSubquery& call) {
                       for (std::string_view name : returned_names(*call.query)) bindings_[name] = {};
                   },
                   [&](const ReadingClause::LoadCsv& load) { bindings_[load.variable] = {}; },
               },
               clause.value);
}

void SemanticValidator::collect_updating_bindings(const UpdatingClause& clause) {
    std::visit(Overloaded{
                   [&](const UpdatingClause::Create& create) { collect_pattern_bindings(create.pattern.parts); },
                   [&](const UpdatingClause::Merge& merge) { collect_pattern_bindings({&merge.pattern_part, 1}); },
                   // FOREACH binds its variable and what its clauses create inside only.
                   [](const UpdatingClause::Foreach&) {},
                   [](const UpdatingClause::Set&) {},
                   [](const UpdatingClause::Remove&) {},
                   [](const UpdatingClause::Delete&) {},
               },
               clause.value);
}

// ---- clauses ----

void SemanticValidator::validate_reading_clause(const ReadingClause& clause) {
    std::visit(Overloaded{
                   [&](const ReadingClause::Match& match) {
                       validate_pattern(match.pattern.parts);
                       if (match.where_clause) validate_expr(*match.where_clause);
                   },
                   [&](const ReadingClause::Unwind& unwind) { validate_expr(unwind.expr); },
                   // A procedure's arguments are not examined; a WHERE after its YIELD is.
                   [&](const CallClause& call) {
                       if (call.where_clause) validate_expr(*call.where_clause);
                   },
                   [&](const ReadingClause::CallSubquery& call) { validate_call_subquery(call); },
                   [&](const ReadingClause::LoadCsv& load) { validate_expr(load.source); },
               },
               clause.value);
}

// A CALL subquery sees only what it imports: the variables CALL (...) names, or those
// of the WITH it begins with; what it returns was bound with the rest of its part.
void SemanticValidator::validate_call_subquery(const ReadingClause::CallSubquery& call) {
    std::vector<std::string_view> imports;
    bool imports_all = call.imports_all;
    if (call.imports) {
        for (std::string_view name : *call.imports) {
            if (!bindings_.contains(name)) report_unbound(name);
            imports.push_back(name);
        }
    } else {
        leading_with_imports(*call.query, imports, imports_all);
    }
    Bindings outer = std::move(bindings_);
    bindings_.clear();
    if (imports_all) {
        bindings_ = outer;
    } else {
        for (std::string_view name : imports) {
            if (const auto at = outer.find(name); at != outer.end()) bindings_.insert(*at);
        }
    }
    const Bindings* enclosing = std::exchange(enclosing_, nullptr);
    returned_.clear();  // a subquery without RETURN returns nothing
    validate_regular_query(*call.query);
    enclosing_ = enclosing;
    bindings_ = std::move(outer);
    // What it returns carries the labels it had inside (RETURN m of a MATCH (m:Movie)).
    for (auto& [name, names] : returned_) {
        if (const auto at = bindings_.find(name); at != bindings_.end()) at->second = names;
    }
}

void SemanticValidator::validate_set_items(const Span<SetItem>& items) {
    for (const SetItem& item : items) {
        std::visit(Overloaded{
                       [&](const SetItem::Property& set) {
                           validate_property_access(set.target.variable, set.target.keys);
                           validate_expr(set.value);
                       },
                       [&](const SetItem::Assign& set) { validate_expr(set.value); },
                       [&](const SetItem::AddAssign& set) { validate_expr(set.value); },
                       [&](const SetItem::Labels& set) {
                               for (std::string_view label : set.labels) {
                               check_label(label, "Unknown node label in SET: :");
                           }
                       },
                   },
                   item.value);
    }
}

void SemanticValidator::validate_updating_clause(const UpdatingClause& clause) {
    std::visit(Overloaded{
                   [&](const UpdatingClause::Foreach& foreach) {
                       validate_expr(foreach.list);
                       const Bindings outer = bindings_;
                       bindings_[foreach.variable] = {};
                       for (const UpdatingClause& inner : foreach.clauses) collect_updating_bindings(inner);
                       for (const UpdatingClause& inner : foreach.clauses) validate_updating_clause(inner);
                       bindings_ = outer;
                   },
                   [&](const UpdatingClause::Create& create) { validate_pattern(create.pattern.parts); },
                   [&](const UpdatingClause::Merge& merge) {
                       validate_pattern({&merge.pattern_part, 1});
                       // The actions write properties too, so they get a SET clause's checks.
                       for (const auto& items : merge.on_match) validate_set_items(items);
                       for (const auto& items : merge.on_create) validate_set_items(items);
                   },
                   [&](const UpdatingClause::Set& set) { validate_set_items(set.items); },
                   [&](const UpdatingClause::Remove& remove) {
                       for (const RemoveItem& item : remove.items) {
                           if (const auto* property = std::get_if<PropertyExpr>(&item.value)) {
                               validate_property_access(property->variable, property->keys);
                           } else {
                               for (std::string_view label : std::get<RemoveItem::Labels>(item.value).labels) {
                                   check_label(label, "Unknown node label in REMOVE: :");
                               }
                           }
                       }
                   },
                   [&](const UpdatingClause::Delete& deletion) {
                       for (const Expr& expr : deletion.exprs) validate_expr(expr);
                   },
               },
               clause.value);
}

// A projected item is named by its alias, or by its variable when it is a plain one;
// a plain bound variable passes its labels on (WITH n AS m gives m the labels of n).
SemanticValidator::Projection SemanticValidator::projection_of(const Span<ReturnItem>& items) const {
    Projection projection(&memory_);
    projection.reserve(items.size());
    for (const ReturnItem& item : items) {
        const auto variable = item.expr.as_if<Variable>();
        std::string_view name;
        if (item.alias) {
            name = *item.alias;
        } else if (variable) {
            name = variable->name;
        } else {
            continue;
        }
        Labels names;
        if (variable) {
            if (const auto at = bindings_.find(variable->name); at != bindings_.end()) names = at->second;
        }
        projection.emplace_back(name, names);
    }
    return projection;
}

// The scope with a projection's names added over it (a projected name replaces a
// variable of the same name): where ORDER BY, and the WHERE of a WITH, are checked.
SemanticValidator::Bindings SemanticValidator::overlaid(const Projection& projection) const {
    Bindings scope = bindings_;
    for (const auto& [name, names] : projection) scope[name] = names;
    return scope;
}

void SemanticValidator::validate_in_scope(const Bindings& scope, const Expr& expr) {
    Bindings current = std::move(bindings_);
    bindings_ = scope;
    validate_expr(expr);
    bindings_ = std::move(current);
}

void SemanticValidator::validate_with_clause(const WithClause& clause) {
    for (const ReturnItem& item : clause.items) validate_expr(item.expr);
    const Projection projection = projection_of(clause.items);
    if (clause.order_by) {
        const Bindings scope = overlaid(projection);
        for (const SortItem& sort : *clause.order_by) validate_in_scope(scope, sort.expr);
    }
    if (clause.skip) validate_expr(*clause.skip);
    if (clause.limit) validate_expr(*clause.limit);
    if (clause.where_clause) validate_in_scope(overlaid(projection), *clause.where_clause);
    // WITH * projects every variable in scope, unchanged, besides its items. Inside a
    // subquery expression the enclosing variables stay visible.
    Bindings projected;
    if (clause.star) {
        projected = std::move(bindings_);
    } else if (enclosing_ != nullptr) {
        projected = *enclosing_;
    }
    for (auto& [name, names] : projection) projected[name] = std::move(names);
    bindings_ = std::move(projected);
}

void SemanticValidator::validate_return_clause(const ReturnClause& clause) {
    const auto* items = std::get_if<Span<ReturnItem>>(&clause.items.value);
    if (items != nullptr) {
        for (const ReturnItem& item : *items) validate_expr(item.expr);
    }
    returned_ = items != nullptr ? projection_of(*items) : Projection(&memory_);
    if (clause.order_by) {
        const Bindings scope = overlaid(returned_);
        for (const SortItem& sort : *clause.order_by) validate_in_scope(scope, sort.expr);
    }
    if (clause.skip) validate_expr(*clause.skip);
    if (clause.limit) validate_expr(*clause.limit);
}

// ---- expressions ----

// Walked with an explicit stack of tasks: operator chains nest to the left without
// limit. Tasks run in source order; a comprehension's variable is bound while its
// filter and projection are walked. Operands with nothing to check take no task, so
// a chain of literal operands walks in constant space.
void SemanticValidator::validate_expr(const Expr& root) {
    using Task = ExprTask;
    // Subqueries inside walk their expressions on top of this walk's tasks, and leave them
    // as they found them.
    std::pmr::vector<Task>& tasks = expr_tasks_;
    const std::size_t first_task = tasks.size();
    auto visit_expr = [&](const Expr& expr) {
        if (!holds_nothing_to_check(expr)) tasks.push_back({&expr, Task::Kind::Visit});
    };
    auto visit = [&](const ExprRef& box) {
        if (box) visit_expr(*box);
    };
    // Children run in source order: pushed in order, then turned over on the stack. Those
    // before the first child pushed are variable operands, checked at once.
    auto visit_children = [&](const Expr& expr) {
        const std::size_t first = tasks.size();
        for_each_subexpression(expr, [&](const Expr* child) {
            if (child == nullptr) return;
            if (tasks.size() == first && validated_as_variable_operand(*child)) return;
            visit_expr(*child);
        });
        std::reverse(tasks.begin() + static_cast<std::ptrdiff_t>(first), tasks.end());
    };
    auto comprehension = [&](const Expr& expr, const ExprRef& list) {
        tasks.push_back({&expr, Task::Kind::EnterComprehension});
        visit(list);
    };

    if (validated_as_variable_operand(root)) return;
    visit_expr(root);
    while (tasks.size() > first_task) {
        const Task task = tasks.back();
        tasks.pop_back();
        if (task.kind == Task::Kind::Unbind) {
            bindings_.erase(comprehension_parts(*task.expr).variable);
            continue;
        }
        if (task.kind == Task::Kind::EnterComprehension) {
            const ComprehensionParts parts = comprehension_parts(*task.expr);
            if (bindings_.try_emplace(parts.variable).second) tasks.push_back({task.expr, Task::Kind::Unbind});
            if (parts.projection != nullptr) visit(*parts.projection);
            visit(*parts.filter);
            continue;
        }
        syntax::visit(Overloaded{
                          [&](const Variable& e) {
                              if (!bindings_.contains(e.name)) report_unbound(e.name);
                          },
                          [&](const Property& e) {
                              if (const auto variable = e.object->as_if<Variable>()) {
                                  validate_property_access(variable->name, {&e.key, 1});
                              }
                              visit_children(*task.expr);
                          },
                          [&](const ListComprehension& e) { comprehension(*task.expr, e.list); },
                          [&]<ExprKind K>(const Quantifier<K>& e) { comprehension(*task.expr, e.list); },
                          [&](const LabelTest& e) {
                              validate_label_test(e);
                              visit_children(*task.expr);
                          },
                          [&]<ExprKind K>(const Binary<K>&) { visit_children(*task.expr); },
                          [&]<ExprKind K>(const Unary<K>&) { visit_children(*task.expr); },
                          [&](const List&) { visit_children(*task.expr); },
                          [&](const Map&) { visit_children(*task.expr); },
                          [&](const Subscript&) { visit_children(*task.expr); },
                          [&](const Slice&) { visit_children(*task.expr); },
                          [&](const FunctionCall&) { visit_children(*task.expr); },
                          [&](const Case&) { visit_children(*task.expr); },
                          [&](const TypeTest&) { visit_children(*task.expr); },
                          [&](const NormalFormTest&) { visit_children(*task.expr); },
                          // What follows holds patterns or queries, whose nesting is bounded:
                          // they are checked by recursion, each in a scope of its own.
                          [&](const Exists& e) { validate_subquery(*e.subquery); },
                          [&](const CountSubquery& e) { validate_subquery(*e.subquery); },
                          [&](const CollectSubquery& e) { validate_subquery(*e.subquery); },
                          [&](const PatternPredicate& e) { validate_pattern_expression(*e.pattern, false); },
                          [&](const ShortestPath& e) { validate_pattern_expression(*e.pattern, true); },
                          [&](const PatternComprehension& e) {
                              const Bindings outer = bindings_;
                              collect_pattern_bindings({e.pattern.get(), 1});
                              validate_pattern({e.pattern.get(), 1});
                              if (e.where) validate_expr(*e.where);
                              if (e.projection) validate_expr(*e.projection);
                              bindings_ = outer;
                          },
                          [&](const Reduce& e) { validate_reduce(*e.parts); },
                          [&](const MapProjection& e) { validate_map_projection(e); },
                          [](const Integer&) {}, [](const Float&) {}, [](const Str&) {}, [](const Bool&) {},
                          [](const Null&) {}, [](const Parameter&) {}, [](const CountStar&) {},
                      },
                      *task.expr);
    }
}

const Schema::NodeLabel* SemanticValidator::find_label(std::string_view label) const {
    return last_label_(label, [&](std::string_view written) {
        return found_as_written_or_unquoted<Schema::NodeLabel>(written,
                                                               [&](std::string_view name) { return schema_.find_node(name); });
    });
}

const Schema::RelationshipType* SemanticValidator::find_type(std::string_view type) const {
    return last_type_(type, [&](std::string_view written) {
        return found_as_written_or_unquoted<Schema::RelationshipType>(
            written, [&](std::string_view name) { return schema_.find_relationship(name); });
    });
}

void SemanticValidator::report_unbound(std::string_view variable) {
    report(FindingKind::unbound_variable, joined({"Variable '", variable, "' is not bound in this scope"}), variable);
}

void SemanticValidator::validate_subquery(const ExistsSubquery& subquery) {
    const Bindings outer = bindings_;
    const Bindings* enclosing = std::exchange(enclosing_, &outer);
    if (const auto* pattern = std::get_if<Pattern>(&subquery.value)) {
        collect_pattern_bindings(pattern->parts);
        validate_pattern(pattern->parts);
    } else {
        validate_regular_query(std::get<RegularQuery>(subquery.value));
    }
    enclosing_ = enclosing;
    bindings_ = outer;
}

void SemanticValidator::validate_pattern_expression(const PatternPart& pattern, bool introduces_variables) {
    const Bindings outer = bindings_;
    if (!introduces_variables) {
        auto check = [&](const std::optional<std::string_view>& variable) {
            if (variable && !bindings_.contains(*variable)) report_unbound(*variable);
        };
        check(pattern.start.variable);
        for (const PatternStep& step : pattern.chain) {
            check(step.relationship.variable);
            check(step.node.variable);
        }
    }
    collect_pattern_bindings({&pattern, 1});
    validate_pattern({&pattern, 1});
    bindings_ = outer;
}

// reduce(accumulator = init, variable IN list | expression): the accumulator and the
// variable are bound in the expression only.
void SemanticValidator::validate_reduce(const ReduceParts& reduce) {
    validate_expr(*reduce.init);
    validate_expr(*reduce.list);
    const bool new_accumulator = bindings_.try_emplace(reduce.accumulator).second;
    const bool new_variable = bindings_.try_emplace(reduce.variable).second;
    validate_expr(*reduce.expression);
    if (new_accumulator) bindings_.erase(reduce.accumulator);
    if (new_variable) bindings_.erase(reduce.variable);
}

void SemanticValidator::validate_map_projection(const MapProjection& projection) {
    if (!bindings_.contains(projection.variable)) report_unbound(projection.variable);
    for (const MapProjectionItem& item : projection.items) {
        switch (item.kind) {
            case MapProjectionItem::Kind::Property: validate_property_access(projection.variable, {&item.name, 1}); break;
            case MapProjectionItem::Kind::Variable:
                if (!bindings_.contains(item.name)) report_unbound(item.name);
                break;
            case MapProjectionItem::Kind::Literal: validate_expr(*item.value); break;
            case MapProjectionItem::Kind::AllProperties: break;
        }
    }
}

// n:A tests a node's labels or a relationship's type: a name that is neither is
// reported, as a type where the variable is a relationship.
void SemanticValidator::validate_label_test(const LabelTest& test) {
    bool relationship = false;
    if (const auto variable = test.subject->as_if<Variable>()) {
        if (const auto bound = bindings_.find(variable->name); bound != bindings_.end()) {
            relationship = std::any_of(bound->second.begin(), bound->second.end(),
                                       [&](std::string_view name) { return find_type(name) != nullptr; });
        }
    }
    for_each_name(*test.labels, [&](std::string_view name) {
        if (find_label(name) != nullptr || find_type(name) != nullptr) return;
        if (relationship) {
            check_rel_type(name);
        } else {
            check_label(name, "Unknown node label: :");
        }
    });
}

// ---- schema checks ----

// The candidate nearest to the text between a backticked name's backticks, or else to
// the name as written.
std::optional<std::string_view> SemanticValidator::suggestion(std::string_view name,
                                                              const SuggestionCandidates& candidates) const {
    auto match = candidates.closest_match(unquoted(name));
    if (!match && unquoted(name).size() != name.size()) match = candidates.closest_match(name);
    return match;
}

void SemanticValidator::report_unknown(FindingKind kind, std::string_view finding_prefix, std::string_view name,
                                       const SuggestionCandidates& candidates) {
    const std::optional<std::string_view> match = suggestion(name, candidates);
    if (!match) {
        report(kind, joined({finding_prefix, name}), name);
        return;
    }
    report(kind, joined({finding_prefix, name, ", did you mean :", *match, "?"}), name, *match);
}

void SemanticValidator::check_label(std::string_view label, std::string_view finding_prefix) {
    if (find_label(label) != nullptr) return;
    report_unknown(FindingKind::unknown_label, finding_prefix, label, known_labels_);
}

void SemanticValidator::check_rel_type(std::string_view type) {
    if (find_type(type) != nullptr) return;
    report_unknown(FindingKind::unknown_rel_type, "Unknown relationship type: :", type, known_rel_types_);
}

void SemanticValidator::validate_node_pattern(const NodePattern& node) {
    for (std::string_view label : node.labels) check_label(label, "Unknown node label: :");
    if (node.label_expression) {
        for_each_name(*node.label_expression, [&](std::string_view label) { check_label(label, "Unknown node label: :"); });
    }
    if (const Map* map = map_of(node.properties)) {
        for (const MapEntry& entry : map->entries) {
            for (std::string_view label : node.labels) {
                const Schema::NodeLabel* declared = find_label(label);
                if (declared != nullptr && !declares(declared->properties, entry.key)) {
                    report(FindingKind::unknown_property,
                           joined({"Unknown property '", entry.key, "' for node label :", label}), entry.key);
                }
            }
        }
    }
    if (node.where) validate_expr(*node.where);
}

// cypher5 knows a node by every label its variable is bound with in scope (MATCH (m:Movie)
// then MATCH (m)<-[:ACTED_IN]-(p)); core by the labels written in the pattern.
std::span<const std::string_view> SemanticValidator::endpoint_labels(const NodePattern& node) const {
    if (!labels_from_scope_ || !node.variable) return node.labels;
    const auto bound = bindings_.find(*node.variable);
    if (bound == bindings_.end() || bound->second.empty()) return node.labels;
    return bound->second;
}

// Whether `node` may stand where `label` is declared: a node without labels fits every
// end, and so does one whose labels are all unknown (reported as such already).
bool SemanticValidator::fits_endpoint(const NodePattern& node, std::string_view label) const {
    bool any_known = false;
    for (std::string_view written : endpoint_labels(node)) {
        if (unquoted(written) == label || written == label) return true;
        any_known = any_known || find_label(written) != nullptr;
    }
    return !any_known;
}

namespace {

std::string labels_text(std::span<const std::string_view> node_labels, std::string_view separator) {
    std::string labels;
    for (std::string_view label : node_labels) {
        if (!labels.empty()) labels += separator;
        labels += ':';
        labels += label;
    }
    return labels;
}

// From the first written label to the end of the last; the variable of a node whose
// labels were written where it was bound.
std::string_view labels_span(const NodePattern& node) {
    if (node.labels.empty()) return *node.variable;
    const std::string_view first = node.labels.front();
    const std::string_view last = node.labels.back();
    return {first.data(), static_cast<std::size_t>(last.data() + last.size() - first.data())};
}

}  // namespace

// One finding per end that no declared pair fits; with one pair per type this is the
// familiar "expects source label" pair of checks. When each end fits some pair but no
// pair fits both, the finding names the declared pairs.
void SemanticValidator::check_endpoints(const Schema::RelationshipType& declared, std::string_view written_type,
                                        const NodePattern& source, const NodePattern& target) {
    const auto& pairs = declared.endpoints;
    const auto fits_pair = [&](const Schema::Endpoints& pair) {
        return fits_endpoint(source, pair.source) && fits_endpoint(target, pair.target);
    };
    if (std::any_of(pairs.begin(), pairs.end(), fits_pair)) return;
    bool end_reported = false;
    const auto check_end = [&](const NodePattern& node, std::string Schema::Endpoints::*end, std::string_view role) {
        std::vector<std::string_view> expected;
        for (const Schema::Endpoints& pair : pairs) {
            if (fits_endpoint(node, pair.*end)) return;
            if (std::find(expected.begin(), expected.end(), pair.*end) == expected.end()) expected.push_back(pair.*end);
        }
        std::string alternatives;
        for (std::string_view label : expected) {
            if (!alternatives.empty()) alternatives += " or ";
            alternatives += ':';
            alternatives += label;
        }
        report(FindingKind::endpoint,
               joined({"Relationship :", written_type, " expects ", role, " label ", alternatives,
                       ", but node has label(s): ", labels_text(endpoint_labels(node), ", ")}),
               labels_span(node));
        end_reported = true;
    };
    check_end(source, &Schema::Endpoints::source, "source");
    check_end(target, &Schema::Endpoints::target, "target");
    if (end_reported) return;
    std::string declared_pairs;
    for (const Schema::Endpoints& pair : pairs) {
        if (!declared_pairs.empty()) declared_pairs += " or ";
        declared_pairs += joined({"(:", pair.source, ")->(:", pair.target, ")"});
    }
    report(FindingKind::endpoint,
           joined({"Relationship :", written_type, " expects ", declared_pairs, ", but nodes have label(s): (",
                   labels_text(endpoint_labels(source), ""), ")->(", labels_text(endpoint_labels(target), ""), ")"}),
           written_type);
}

void SemanticValidator::validate_relationship_types(const RelationshipPattern& relationship, const NodePattern& left,
                                                    const NodePattern& right) {
    for (std::string_view type : relationship.rel_types) {
        const Schema::RelationshipType* declared = find_type(type);
        if (declared == nullptr) {
            check_rel_type(type);
            continue;
        }
        if (const Map* map = map_of(relationship.properties)) {
            for (const MapEntry& entry : map->entries) {
                if (!declares(declared->properties, entry.key)) {
                    report(FindingKind::unknown_property,
                           joined({"Unknown property '", entry.key, "' for relationship type :", type}), entry.key);
                }
            }
        }
        if (relationship.direction == Direction::Outgoing) {
            check_endpoints(*declared, type, left, right);
        } else if (relationship.direction == Direction::Incoming) {
            check_endpoints(*declared, type, right, left);
        }
    }
    if (relationship.type_expression) {
        for_each_name(*relationship.type_expression, [&](std::string_view type) { check_rel_type(type); });
    }
    if (relationship.where) validate_expr(*relationship.where);
}

void SemanticValidator::validate_pattern(std::span<const PatternPart> parts) {
    for (const PatternPart& part : parts) {
        validate_node_pattern(part.start);
        const NodePattern* left = &part.start;
        for (const PatternStep& step : part.chain) {
            // Within one repetition of a parenthesized path its variables are single
            // nodes and relationships again, with their labels.
            if (step.path) {
                const Bindings outer = bindings_;
                collect_pattern_bindings({&step.path->part, 1});
                validate_pattern({&step.path->part, 1});
                if (step.path->where) validate_expr(*step.path->where);
                bindings_ = outer;
            }
            validate_relationship_types(step.relationship, *left, step.node);
            validate_node_pattern(step.node);
            left = &step.node;
        }
    }
}

void SemanticValidator::validate_property_access(std::string_view variable, std::span<const std::string_view> keys) {
    const auto bound = bindings_.find(variable);
    if (bound != bindings_.end()) validate_keys(variable, bound->second, keys);
}

// The walk checks a property's variable right after the property: when it is unbound,
// reporting that is all either step finds.
bool SemanticValidator::validated_as_variable_operand(const Expr& expr) {
    if (const auto variable = expr.as_if<Variable>()) {
        if (!bindings_.contains(variable->name)) report_unbound(variable->name);
        return true;
    }
    const auto property = expr.as_if<Property>();
    if (!property) return false;
    const auto variable = property->object->as_if<Variable>();
    if (!variable) return false;
    const auto bound = bindings_.find(variable->name);
    if (bound == bindings_.end()) {
        report_unbound(variable->name);
    } else {
        validate_keys(variable->name, bound->second, {&property->key, 1});
    }
    return true;
}

void SemanticValidator::validate_keys(std::string_view variable, Labels labels, std::span<const std::string_view> keys) {
    for (std::string_view name : labels) {
        if (const Schema::NodeLabel* label = find_label(name)) {
            for (std::string_view key : keys) {
                if (!declares(label->properties, key)) {
                    report(FindingKind::unknown_property,
                           joined({"Unknown property '", key, "' on variable '", variable, "' with label :", name}), key);
                }
            }
        } else if (const Schema::RelationshipType* type = find_type(name)) {
            for (std::string_view key : keys) {
                if (!declares(type->properties, key)) {
                    report(FindingKind::unknown_property,
                           joined({"Unknown property '", key, "' on variable '", variable,
                                   "' with relationship type :", name}),
                           key);
                }
            }
        }
    }
}

}  // namespace corvane
