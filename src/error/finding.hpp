// What a finding is about and where it points in the query text.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

enum class FindingKind : std::uint8_t {
    syntax,
    unknown_label,
    unknown_rel_type,
    unknown_property,
    unbound_variable,
    endpoint,
    // cypher5's compile-time analysis, each named after the error Neo4j raises
    variable_type_conflict,
    invalid_argument_type,
    variable_already_bound,
    invalid_aggregation,
    nested_aggregation,
    column_name_conflict,
    different_columns_in_union,
    invalid_clause_composition,
    negative_integer_argument,
    non_constant_expression,
    no_expression_alias,
    no_variables_in_scope,
    creating_var_length,
    requires_directed_relationship,
    no_single_relationship_type,
    invalid_parameter_use,
    invalid_delete,
    invalid_number_of_arguments,
    relationship_uniqueness_violation,
    ambiguous_aggregation_expression,
};

// "syntax", "unknown_label", ...: the name callers see.
std::string_view finding_kind_name(FindingKind kind);
// The kind of that name, or nothing.
std::optional<FindingKind> finding_kind_named(std::string_view name);

// Where a finding points, as byte offsets into the query text: the offending name or
// token is [begin, end).
struct FindingSpan {
    FindingKind kind;
    std::uint32_t begin;
    std::uint32_t end;
    std::string suggestion;  // the did-you-mean name; empty when there is none
};

// The same place in lines and columns: 1-based, columns counted in characters, a line
// ending at each "\n"; the end is just past the offending name or token.
struct FindingPlace {
    FindingKind kind;
    std::uint32_t line;
    std::uint32_t column;
    std::uint32_t end_line;
    std::uint32_t end_column;
    std::string suggestion;
};

// A finding's text, allocated once at its final size: the names in it can be as long as
// the query, and a chain of + would hold two or three copies of them at once.
std::string joined(std::initializer_list<std::string_view> pieces);

// Every span in one pass over the text, however many there are.
std::vector<FindingPlace> places_of(std::string_view text, std::vector<FindingSpan> spans);

// A syntax failure at `offset` points at the word there, or else at one character (none
// at the end of the text).
FindingSpan syntax_span(std::string_view text, std::uint32_t offset);

}  // namespace corvane
