// The validator: parse a query, then check it against the schema it was built with.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "error/finding.hpp"
#include "parser/parser.hpp"
#include "schema/schema.hpp"
#include "validator/semantic/closest_match.hpp"

namespace corvane {

// Everything found in one query. `errors` is `syntax_errors` followed by
// `semantic_errors`; at most one of the two holds anything.
struct ValidationRecord {
    std::vector<std::string> syntax_errors;    // the parse failure, at most one
    std::vector<std::string> semantic_errors;  // the checker's findings, in order
    std::vector<FindingPlace> places;          // where each of errors() points, in its order

    bool is_valid() const { return syntax_errors.empty() && semantic_errors.empty(); }
    std::vector<std::string> errors() const;
};

class Corvane {
public:
    explicit Corvane(Schema schema, parser::Dialect dialect = parser::Dialect::core);

    // Never fails: every problem of the query ends up in the record. `parser` is
    // scratch space; one per thread.
    ValidationRecord validate(std::string_view query, parser::Parser& parser) const;

    const Schema& schema() const { return schema_; }
    parser::Dialect dialect() const { return dialect_; }

private:
    Schema schema_;
    parser::Dialect dialect_;
    // The suggestion candidates, in the schema's order, taken once.
    SuggestionCandidates known_labels_;
    SuggestionCandidates known_rel_types_;
};

}  // namespace corvane
