/*
 * Parsing gates everything else: a query that fails to parse returns at once with that single
 * error and its place, so semantic findings come only from a parsed tree. The schema checker runs
 * first, and under cypher5 the analysis may add to the same findings and spans before the spans
 * become places.
 */
#include "validator/corvane.hpp"

#include "validator/analysis/clean_query.hpp"
#include "validator/analysis/query_analysis.hpp"
#include "validator/semantic/semantic_validator.hpp"

namespace corvane {

std::vector<std::string> ValidationRecord::errors() const {
    std::vector<std::string> all = syntax_errors;
    all.insert(all.end(), semantic_errors.begin(), semantic_errors.end());
    return all;
}

namespace {

template <class Entry, class Name>
SuggestionCandidates candidates(const std::vector<Entry>& entries, Name name) {
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (const Entry& entry : entries) names.push_back(entry.*name);
    return SuggestionCandidates(std::move(names));
}

}  // namespace

// The candidates read the member schema_, not the moved-from parameter; this relies on schema_
// being declared before them, since members are initialised in declaration order.
Corvane::Corvane(Schema schema, parser::Dialect dialect)
    : schema_(std::move(schema)),
      dialect_(dialect),
      known_labels_(candidates(schema_.node_labels(), &Schema::NodeLabel::label)),
      known_rel_types_(candidates(schema_.relationship_types(), &Schema::RelationshipType::type)) {}

ValidationRecord Corvane::validate(std::string_view query, parser::Parser& parser) const {
    ValidationRecord record;
    auto tree = parser.parse(query, dialect_);
    if (!tree.ok()) {
        CypherError& error = tree.error();
        // Only the message is moved out, so error.offset can still be read for the span below.
        record.syntax_errors.push_back(error.kind == CypherError::Kind::Parse ? std::move(error.message)
                                                                              : error.display());
        record.places = places_of(query, {syntax_span(query, error.offset)});
        return record;
    }
    SemanticValidator checker(schema_, known_labels_, known_rel_types_, query, dialect_ == parser::Dialect::cypher5);
    checker.validate_query(*tree.value());
    record.semantic_errors = checker.take_findings();
    // Span i belongs to finding i, so both lists must grow in step: after two checker findings,
    // the first from the analysis is third in each.
    std::vector<FindingSpan> spans = checker.take_spans();
    // The quick pass finds most queries clean, which the analysis would walk to find nothing.
    if (dialect_ == parser::Dialect::cypher5 && !analysis::certainly_clean(*tree.value())) {
        analyse_query(*tree.value(), query, record.semantic_errors, spans);
    }
    // Valid queries, the common case, convert nothing.
    if (!record.semantic_errors.empty()) record.places = places_of(query, std::move(spans));
    return record;
}

}  // namespace corvane
