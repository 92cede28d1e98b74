#include "error/finding.hpp"

#include <algorithm>
#include <array>
#include <numeric>

#include "error/text_position.hpp"

namespace corvane {
namespace {

bool is_word_byte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x80 || byte == '_' || (byte >= '0' && byte <= '9') || ((byte | 0x20) >= 'a' && (byte | 0x20) <= 'z');
}

constexpr std::array<std::string_view, 26> kind_names = {
    "syntax",
    "unknown_label",
    "unknown_rel_type",
    "unknown_property",
    "unbound_variable",
    "endpoint",
    "variable_type_conflict",
    "invalid_argument_type",
    "variable_already_bound",
    "invalid_aggregation",
    "nested_aggregation",
    "column_name_conflict",
    "different_columns_in_union",
    "invalid_clause_composition",
    "negative_integer_argument",
    "non_constant_expression",
    "no_expression_alias",
    "no_variables_in_scope",
    "creating_var_length",
    "requires_directed_relationship",
    "no_single_relationship_type",
    "invalid_parameter_use",
    "invalid_delete",
    "invalid_number_of_arguments",
    "relationship_uniqueness_violation",
    "ambiguous_aggregation_expression",
};

}  // namespace

std::string_view finding_kind_name(FindingKind kind) { return kind_names[static_cast<std::size_t>(kind)]; }

std::optional<FindingKind> finding_kind_named(std::string_view name) {
    const auto at = std::find(kind_names.begin(), kind_names.end(), name);
    if (at == kind_names.end()) return std::nullopt;
    return static_cast<FindingKind>(at - kind_names.begin());
}

std::string joined(std::initializer_list<std::string_view> pieces) {
    std::size_t size = 0;
    for (std::string_view piece : pieces) size += piece.size();
    std::string text;
    text.reserve(size);
    for (std::string_view piece : pieces) text += piece;
    return text;
}

std::vector<FindingPlace> places_of(std::string_view text, std::vector<FindingSpan> spans) {
    // Every begin and end, visited in text order by one cursor that counts lines and
    // characters as it goes.
    std::vector<std::uint32_t> offsets;
    offsets.reserve(spans.size() * 2);
    for (const FindingSpan& span : spans) {
        offsets.push_back(span.begin);
        offsets.push_back(span.end);
    }
    std::vector<std::size_t> order(offsets.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return offsets[a] < offsets[b]; });

    std::vector<std::pair<std::uint32_t, std::uint32_t>> line_columns(offsets.size());
    PositionCounter positions(text);
    for (std::size_t index : order) {
        positions.advance_to(std::min<std::size_t>(offsets[index], text.size()));
        line_columns[index] = {static_cast<std::uint32_t>(positions.line()),
                               static_cast<std::uint32_t>(positions.column())};
    }

    std::vector<FindingPlace> places;
    places.reserve(spans.size());
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const auto [begin_line, begin_column] = line_columns[2 * i];
        const auto [end_line, end_column] = line_columns[2 * i + 1];
        places.push_back({spans[i].kind, begin_line, begin_column, end_line, end_column, std::move(spans[i].suggestion)});
    }
    return places;
}

FindingSpan syntax_span(std::string_view text, std::uint32_t offset) {
    std::uint32_t end = std::min<std::uint32_t>(offset, static_cast<std::uint32_t>(text.size()));
    if (end < text.size() && is_word_byte(text[end])) {
        while (end < text.size() && is_word_byte(text[end])) ++end;
    } else if (end < text.size()) {
        ++end;
        while (end < text.size() && is_continuation_byte(text[end])) ++end;
    }
    return {FindingKind::syntax, offset, end, {}};
}

}  // namespace corvane
