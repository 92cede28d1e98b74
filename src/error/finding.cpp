/*
 * Maps finding kinds to their public names and back, and turns byte offsets in a query text into
 * lines and columns. A syntax failure starts as a bare offset, which syntax_span widens to a span;
 * places_of then resolves a whole batch of spans, moving one PositionCounter forward through the
 * text.
 */
#include "error/finding.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>

#include "error/text_position.hpp"

namespace corvane {
namespace {

// Setting bit 0x20 folds A-Z onto a-z, so one range test covers both cases. Bytes from 0x80 up
// count as word bytes, which keeps multi-byte UTF-8 characters whole inside a word.
bool is_word_byte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x80 || byte == '_' || (byte >= '0' && byte <= '9') || ((byte | 0x20) >= 'a' && (byte | 0x20) <= 'z');
}

// Indexed by FindingKind, so the order must match the enum's declaration. A missing entry would
// still compile and leave an empty name at the end.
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
    // The match's index is the enum value, the reverse of the lookup in finding_kind_name.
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
    std::vector<FindingPlace> places(spans.size());
    for (std::size_t i = 0; i < spans.size(); ++i) {
        places[i].kind = spans[i].kind;
        places[i].suggestion = std::move(spans[i].suggestion);
    }
    // Every begin and end, visited in text order by one cursor that counts lines and
    // characters as it goes. A mark's slot is twice its span's index, plus one for an end.
    struct Mark {
        std::uint32_t offset;
        std::uint32_t slot;
    };
    // The marks of a typical query's few findings fit an array on the stack.
    std::array<Mark, 32> few;
    std::vector<Mark> many;
    // Up to 16 spans give 32 marks and stay on the stack; a 17th needs 34 and moves them all to
    // the vector.
    if (spans.size() * 2 > few.size()) many.resize(spans.size() * 2);
    const std::span<Mark> marks = many.empty() ? std::span<Mark>(few).first(spans.size() * 2) : std::span<Mark>(many);
    for (std::size_t i = 0; i < spans.size(); ++i) {
        marks[2 * i] = {spans[i].begin, static_cast<std::uint32_t>(2 * i)};
        marks[2 * i + 1] = {spans[i].end, static_cast<std::uint32_t>(2 * i + 1)};
    }
    // The counter can't go backwards, hence the sort. Marks with equal offsets may land in either
    // order, as both read the same position.
    std::sort(marks.begin(), marks.end(), [](const Mark& a, const Mark& b) { return a.offset < b.offset; });

    PositionCounter positions(text);
    for (const Mark& mark : marks) {
        // An offset past the end is read as the end of the text.
        positions.advance_to(std::min<std::size_t>(mark.offset, text.size()));
        const auto line = static_cast<std::uint32_t>(positions.line());
        const auto column = static_cast<std::uint32_t>(positions.column());
        // Slots 6 and 7 both lead back to span 3, the even one as its begin and the odd one as its
        // end.
        FindingPlace& place = places[mark.slot / 2];
        if (mark.slot % 2 == 0) {
            place.line = line;
            place.column = column;
        } else {
            place.end_line = line;
            place.end_column = column;
        }
    }
    return places;
}

FindingSpan syntax_span(std::string_view text, std::uint32_t offset) {
    std::uint32_t end = std::min<std::uint32_t>(offset, static_cast<std::uint32_t>(text.size()));
    // In "RETURN foo", offset 7 gives [7, 10).
    if (end < text.size() && is_word_byte(text[end])) {
        while (end < text.size() && is_word_byte(text[end])) ++end;
    } else if (end < text.size()) {
        ++end;
        while (end < text.size() && is_continuation_byte(text[end])) ++end;
    }
    return {FindingKind::syntax, offset, end, {}};
}

}  // namespace corvane
