// A packed record gives back the record it was packed from, field for field, whatever
// its lists hold; its counts and message views agree with the record's lists, and a valid
// record packs into no bytes.
#include <string>
#include <string_view>
#include <vector>

#include "harness.hpp"
#include "validator/packed_record.hpp"

namespace {

using corvane::FindingKind;
using corvane::FindingPlace;
using corvane::ValidationRecord;

// Compares places field by field and in order, so the same places in another order count as
// different. The size check has to come first, as it keeps b[i] in range.
bool same_places(const std::vector<FindingPlace>& a, const std::vector<FindingPlace>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].kind != b[i].kind || a[i].line != b[i].line || a[i].column != b[i].column ||
            a[i].end_line != b[i].end_line || a[i].end_column != b[i].end_column ||
            a[i].suggestion != b[i].suggestion)
            return false;
    }
    return true;
}

// Copies each view into a string, because a vector of views has no == against the record's vector
// of strings.
std::vector<std::string> owned(const std::vector<std::string_view>& views) {
    return {views.begin(), views.end()};
}

}  // namespace

TEST_CASE("A packed record unpacks to the record it was packed from") {
    ValidationRecord valid;
    ValidationRecord syntax;
    syntax.syntax_errors = {"--> 1:7\n  |\n1 | MATCH (\n  |       ^---\n  |\n  = expected node"};
    syntax.places = {{FindingKind::syntax, 1, 7, 1, 8, ""}};
    ValidationRecord semantic;
    // The explicit length 5 keeps the NUL and the two bytes of the é after it; built from the bare
    // literal, the string would end at "a".
    semantic.semantic_errors = {"Unknown label 'Persn'", std::string("a\0b\xC3\xA9", 5), ""};
    // One place per message here. The values 70000 and 400000 exceed 65535, so a position cut to
    // 16 bits would come back changed.
    semantic.places = {{FindingKind::unknown_label, 1, 9, 1, 14, "Person"},
                       {FindingKind::unknown_property, 2, 1, 3, 400000, ""},
                       {FindingKind::ambiguous_aggregation_expression, 70000, 2, 70000, 3, "x"}};
    // Unpickled from a version that kept no places.
    ValidationRecord without_places;
    // One message with an empty places list, so the two lists differ in length.
    without_places.semantic_errors = {"Unknown relationship type 'KNOW'"};

    for (const ValidationRecord* record : {&valid, &syntax, &semantic, &without_places}) {
        // The buffer gets its full size first, since pack receives only a bare pointer without a
        // length.
        std::string bytes(corvane::packed_size(*record), '\0');
        corvane::pack(*record, bytes.data());
        const corvane::PackedRecordView packed(bytes);
        const ValidationRecord back = packed.unpack();
        CHECK(back.syntax_errors == record->syntax_errors);
        CHECK(back.semantic_errors == record->semantic_errors);
        CHECK(same_places(back.places, record->places));
        CHECK_EQ(packed.is_valid(), record->is_valid());
        CHECK_EQ(packed.error_count(), record->errors().size());
        CHECK(owned(packed.syntax_errors()) == record->syntax_errors);
        CHECK(owned(packed.semantic_errors()) == record->semantic_errors);
        CHECK(owned(packed.errors()) == record->errors());
        // Comparing addresses singles out the valid record; the other three must take up bytes,
        // even the one without places.
        CHECK_EQ(bytes.empty(), record == &valid);
    }
}
