// The semantic checker: walks a syntax tree, keeps the scope of bound variables and
// appends one finding for every problem against the schema. It never stops early and
// never merges findings.
#pragma once

#include <array>
#include <cstddef>
#include <memory_resource>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/finding.hpp"
#include "parser/syntax_tree.hpp"
#include "schema/schema.hpp"
#include "validator/semantic/closest_match.hpp"
#include "validator/semantic/name_map.hpp"

namespace corvane {

class SemanticValidator {
public:
    // `known_labels` and `known_rel_types` are the suggestion candidates, in the
    // schema's order; all three must outlive the checker.
    // `text` is the query text the syntax tree views. With `labels_from_scope` (cypher5)
    // an endpoint is checked against every label its variable is bound with in scope.
    SemanticValidator(const Schema& schema, const SuggestionCandidates& known_labels,
                      const SuggestionCandidates& known_rel_types, std::string_view text,
                      bool labels_from_scope = false);
    // The walk's memory is where it lives.
    SemanticValidator(const SemanticValidator&) = delete;
    SemanticValidator& operator=(const SemanticValidator&) = delete;

    void validate_query(const syntax::CypherQuery& query);
    std::vector<std::string> take_findings() { return std::move(findings_); }
    // Where each finding points, in the order of the findings.
    std::vector<FindingSpan> take_spans() { return std::move(spans_); }

private:
    // The labels (node) or types (relationship) known for a variable: a view of a
    // pattern's own list in the syntax tree, or of a list merged from several patterns in
    // `merged_labels_`. Both outlive the walk, and a scope copies views only.
    using Labels = std::span<const std::string_view>;
    // Variable name to its labels. Names view the syntax tree, which outlives the walk.
    using Bindings = NameMap<Labels>;
    // What a WITH or RETURN projects: names with their label lists, in item order.
    using Projection = std::pmr::vector<std::pair<std::string_view, Labels>>;

    // Each single query of `query` starts from the scope as it is now, which is put back
    // afterwards.
    void validate_regular_query(const syntax::RegularQuery& query);
    void validate_single_query(const syntax::SingleQuery& query);
    void validate_part(const syntax::Span<syntax::ReadingClause>& reading,
                       const syntax::Span<syntax::UpdatingClause>& updating);
    void collect_reading_bindings(const syntax::ReadingClause& clause);
    void collect_updating_bindings(const syntax::UpdatingClause& clause);
    void collect_pattern_bindings(std::span<const syntax::PatternPart> parts);
    void collect_node_bindings(const syntax::NodePattern& node);
    void bind_names(const std::optional<std::string_view>& variable, std::span<const std::string_view> names);
    void validate_reading_clause(const syntax::ReadingClause& clause);
    void validate_call_subquery(const syntax::ReadingClause::CallSubquery& call);
    void validate_updating_clause(const syntax::UpdatingClause& clause);
    void validate_set_items(const syntax::Span<syntax::SetItem>& items);
    void validate_with_clause(const syntax::WithClause& clause);
    void validate_return_clause(const syntax::ReturnClause& clause);
    void validate_in_scope(const Bindings& scope, const syntax::Expr& expr);
    Projection projection_of(const syntax::Span<syntax::ReturnItem>& items) const;
    Bindings overlaid(const Projection& projection) const;
    void validate_expr(const syntax::Expr& expr);
    // EXISTS, COUNT and COLLECT: the enclosing variables are visible inside, and what the
    // subquery binds stays there.
    void validate_subquery(const syntax::ExistsSubquery& subquery);
    // A pattern in an expression, checked in a scope of its own; a pattern predicate
    // introduces no variable, so every variable in it must be bound already.
    void validate_pattern_expression(const syntax::PatternPart& pattern, bool introduces_variables);
    void validate_reduce(const syntax::ReduceParts& reduce);
    void validate_map_projection(const syntax::MapProjection& projection);
    void validate_label_test(const syntax::LabelTest& test);
    void report_unbound(std::string_view variable);

    // Schema checks.
    void validate_pattern(std::span<const syntax::PatternPart> parts);
    void validate_node_pattern(const syntax::NodePattern& node);
    void validate_relationship_types(const syntax::RelationshipPattern& relationship, const syntax::NodePattern& left,
                                     const syntax::NodePattern& right);
    std::span<const std::string_view> endpoint_labels(const syntax::NodePattern& node) const;
    bool fits_endpoint(const syntax::NodePattern& node, std::string_view label) const;
    void check_endpoints(const Schema::RelationshipType& declared, std::string_view written_type,
                         const syntax::NodePattern& source, const syntax::NodePattern& target);
    void validate_property_access(std::string_view variable, std::span<const std::string_view> keys);
    // The keys read on `variable`, whose labels are `labels`, against the schema.
    void validate_keys(std::string_view variable, Labels labels, std::span<const std::string_view> keys);
    // A variable, or a property read on one (n.name), the commonest operands: checked with
    // one lookup of the variable, and true; false for any other form.
    bool validated_as_variable_operand(const syntax::Expr& expr);
    void check_label(std::string_view label, std::string_view finding_prefix);
    void check_rel_type(std::string_view type);
    std::optional<std::string_view> suggestion(std::string_view name, const SuggestionCandidates& candidates) const;
    void report_unknown(FindingKind kind, std::string_view finding_prefix, std::string_view name,
                        const SuggestionCandidates& candidates);
    void report(FindingKind kind, std::string message, std::string_view at, std::string_view suggestion = {});
    const Schema::NodeLabel* find_label(std::string_view label) const;
    const Schema::RelationshipType* find_type(std::string_view type) const;

    const Schema& schema_;
    const SuggestionCandidates& known_labels_;
    const SuggestionCandidates& known_rel_types_;
    std::string_view text_;
    bool labels_from_scope_;
    std::vector<std::string> findings_;
    std::vector<FindingSpan> spans_;
    Bindings bindings_;
    // Inside an EXISTS, COUNT or COLLECT subquery, the scope it was entered from: its
    // variables stay visible past the subquery's own WITH clauses.
    const Bindings* enclosing_ = nullptr;
    // The expression walk's stack and the projections start in this buffer, so that a
    // typical query's checks allocate nothing but their findings.
    std::array<std::byte, 2048> buffer_;
    mutable std::pmr::monotonic_buffer_resource memory_{buffer_.data(), buffer_.size()};
    // What the RETURN checked last projects, for a CALL subquery to pass its labels out.
    Projection returned_{&memory_};
    // The expression walk's stack, kept between walks.
    struct ExprTask {
        const syntax::Expr* expr;
        enum class Kind : std::uint8_t { Visit, EnterComprehension, Unbind } kind;
    };
    std::pmr::vector<ExprTask> expr_tasks_{&memory_};
    syntax::Arena merged_labels_;
    // What a lookup found last, by the written name it was asked for: a variable's labels
    // are one span of the text, looked up again for each property read on it. A checker
    // lives for one query, whose names are views of its text, so the same view is the
    // same name, and is compared by where it is rather than by what it says.
    template <class Entry>
    struct LastFound {
        std::string_view name;
        const Entry* entry = nullptr;

        const Entry* operator()(std::string_view asked, const auto& find) {
            if (asked.data() != name.data() || asked.size() != name.size()) {
                entry = find(asked);
                name = asked;
            }
            return entry;
        }
    };
    mutable LastFound<Schema::NodeLabel> last_label_;
    mutable LastFound<Schema::RelationshipType> last_type_;
};

}  // namespace corvane
