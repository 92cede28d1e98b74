// Suggestions for unknown labels and types, and the lower-casing they compare with. The
// expected lower-case texts are what Python's str.lower() gives for the same input (bytes
// that are not UTF-8 decoded with surrogateescape and encoded back).
#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "harness.hpp"
#include "validator/semantic/closest_match.hpp"
#include "validator/semantic/unicode_lower.hpp"

using corvane::SuggestionCandidates;
using corvane::unicode_lower;

namespace {

struct LowerCase {
    std::string_view input;
    std::string_view expected;
};

const LowerCase lower_cases[] = {
    // ASCII
    {"", ""},
    {"MATCH (p:Person_1) RETURN p", "match (p:person_1) return p"},
    {"ACTED_IN", "acted_in"},
    // U+0130 becomes two code points: i and a combining dot above.
    {"\u0130stanbul", "i\u0307stanbul"},
    {"\u0130", "i\u0307"},
    // Capital sigma: final after a cased letter when no cased letter follows, skipping
    // case-ignorable characters (. and U+0301) on both sides.
    {"ΟΔΟΣ", "οδος"},
    {"ΣΑ", "σα"},
    {"Σ", "σ"},
    {"ΣΣ", "σς"},
    {"ΑΣ ΑΣ", "ας ας"},
    {"ΑΣ.Α", "ασ.α"},
    {"Α.Σ", "α.ς"},
    {".Σ", ".σ"},
    {"1Σ", "1σ"},
    {"ΑΣ\u0301", "ας\u0301"},
    // U+02B0 is cased and case-ignorable; being skipped, it does not make the sigma final.
    {"\u02B0Σ", "\u02B0σ"},
    // German capital sharp s, Cherokee (capitals map far up; U+13F0 maps down to U+13F8),
    // Kelvin and Ohm signs, a 4-byte Deseret letter, Adlam, Georgian Mtavruli.
    {"STRA\u1E9EE", "stra\u00DFe"},
    {"\u13A0\u13A1\u13F0", "\uAB70\uAB71\u13F8"},
    {"\uAB70", "\uAB70"},
    {"\u2126\u212A", "\u03C9k"},
    {"\U00010400", "\U00010428"},
    {"\U0001E900", "\U0001E922"},
    {"\u1C90", "\u10D0"},
    // Title-case digraph, and the alternating capital/small pairs of Latin Extended-A.
    {"\u01C4\u01C5", "\u01C6\u01C6"},
    {"\u0100\u0101\u0102", "\u0101\u0101\u0103"},
    // Bytes that are not UTF-8 pass through and count as neither cased nor case-ignorable:
    // a stray byte, a truncated sequence, an overlong form, a surrogate, a value past
    // U+10FFFF, a lone continuation byte.
    {"\xFF", "\xFF"},
    {"A\xC3", "a\xC3"},
    {"\xC3" "A", "\xC3" "a"},
    {"\xC0\xAF", "\xC0\xAF"},
    {"\xED\xA0\x80", "\xED\xA0\x80"},
    {"\xF4\x90\x80\x80", "\xF4\x90\x80\x80"},
    {"\x80Z", "\x80z"},
    {"Α\xFFΣ", "α\xFFσ"},
    {"ΑΣ\xFF", "ας\xFF"},
};

struct MatchCase {
    std::string_view name;
    std::vector<std::string> candidates;
    std::optional<std::string_view> expected;
};

const std::vector<MatchCase> match_cases = {
    {"Persn", {"Person", "Movie"}, "Person"},
    {"person", {"Person", "Movie"}, "Person"},
    {"Xyzzyx", {"Person", "Movie"}, std::nullopt},
    {"ACTED_INN", {"ACTED_IN"}, "ACTED_IN"},
    {"Actr", {"Person", "Movie"}, std::nullopt},
    {"Persn", {}, std::nullopt},
    // Equal distances: the first candidate wins; a later one must be strictly nearer.
    {"Cat", {"Bat", "Hat"}, "Bat"},
    {"Cat", {"Hat", "Bat"}, "Hat"},
    {"Cat", {"Dog", "Cot", "Cut"}, "Cot"},
    {"PERSON", {"person", "Person"}, "person"},
    // Distance 3 is accepted, 4 is not.
    {"abcd", {"wxyd"}, "wxyd"},
    {"abcd", {"wxyz"}, std::nullopt},
    // Byte lengths differing by 3 pass, by 4 are skipped (prefixes of the candidate).
    {"Per", {"Person"}, "Person"},
    {"Pe", {"Person"}, std::nullopt},
    {"Personnel", {"Person"}, "Person"},
    {"Personnels", {"Person"}, std::nullopt},
    // Distances count UTF-8 bytes of the lower-cased texts: é is two bytes, U+0130
    // lower-cases to three, U+10400 to four.
    {"Café", {"Cafe"}, "Cafe"},
    {"\u0130", {"I"}, "I"},
    {"A\U00010400B", {"AB"}, std::nullopt},
    // Both sides are lower-cased before comparing.
    {"straße", {"STRA\u1E9EE"}, "STRA\u1E9EE"},
    {"ΟΔΟΣ", {"Movie", "οδος"}, "οδος"},
};

std::string show(const std::optional<std::string_view>& match) {
    if (!match) return "nothing";
    std::string text = "'";
    text.append(*match).push_back('\'');
    return text;
}

// The plain definition: whole lower-cased texts, full distance matrix, no early exit.
std::optional<std::string_view> reference_match(std::string_view name, const std::vector<std::string>& candidates) {
    const std::string a = unicode_lower(name);
    std::optional<std::string_view> kept;
    std::size_t kept_distance = 0;
    for (const std::string& candidate : candidates) {
        const std::string b = unicode_lower(candidate);
        if (std::max(a.size(), b.size()) - std::min(a.size(), b.size()) >= 4) continue;
        std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
        for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
        for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
        for (std::size_t i = 1; i <= a.size(); ++i) {
            for (std::size_t j = 1; j <= b.size(); ++j) {
                d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            }
        }
        const std::size_t distance = d[a.size()][b.size()];
        if (distance <= 3 && (!kept || distance < kept_distance)) {
            kept = candidate;
            kept_distance = distance;
        }
    }
    return kept;
}

}  // namespace

TEST_CASE("unicode_lower gives what str.lower() gives") {
    for (const LowerCase& row : lower_cases) CHECK_EQ(unicode_lower(row.input), row.expected);
}

TEST_CASE("unicode_lower_into replaces the buffer's contents") {
    std::string buffer = "left over from an earlier, longer text";
    corvane::unicode_lower_into("ΟΔΟΣ", buffer);
    CHECK_EQ(buffer, std::string("οδος"));
    corvane::unicode_lower_into("", buffer);
    CHECK_EQ(buffer, std::string());
}

TEST_CASE("closest_match suggests by case-blind byte distance with its limits") {
    for (const MatchCase& row : match_cases) {
        const SuggestionCandidates candidates(row.candidates);
        const auto match = candidates.closest_match(row.name);
        if (show(match) != show(row.expected)) std::cerr << "  name: " << row.name << "\n";
        CHECK_EQ(show(match), show(row.expected));
    }
}

TEST_CASE("closest_match returns a view of the stored candidate") {
    const SuggestionCandidates candidates({"Movie", "Person"});
    const auto match = candidates.closest_match("PERSN");
    CHECK(match.has_value());
    if (match) CHECK(match->data() == candidates.names()[1].data());
}

TEST_CASE("closest_match agrees with the plain definition on random names") {
    // Pieces with different byte lengths and case behaviour, so lengths near the limits,
    // ties and early exits all occur.
    const std::string_view pieces[] = {"a", "b", "A", "B", "c", "é", "É", "Σ", "\u0130", "\U00010400"};
    std::mt19937 random(20261215);
    const auto pick = [&](std::uint32_t bound) { return static_cast<std::size_t>(random() % bound); };
    const auto word = [&] {
        std::string text;
        for (std::size_t n = pick(7); n > 0; --n) text += pieces[pick(std::size(pieces))];
        return text;
    };
    int mismatches = 0;
    for (int round = 0; round < 20000; ++round) {
        const std::string name = word();
        std::vector<std::string> candidates(pick(6));
        for (std::string& candidate : candidates) candidate = word();
        const auto expected = reference_match(name, candidates);
        const SuggestionCandidates suggestions(candidates);
        const auto actual = suggestions.closest_match(name);
        // The same candidate, not only an equal text: ties go to the first in list order.
        const auto index = [](std::string_view match, const std::vector<std::string>& list) {
            return std::find_if(list.begin(), list.end(), [&](const std::string& c) { return c.data() == match.data(); }) -
                   list.begin();
        };
        const bool same = expected ? actual && index(*actual, suggestions.names()) == index(*expected, candidates) : !actual;
        if (!same && ++mismatches <= 5) std::cerr << "  name: " << name << "\n";
    }
    CHECK_EQ(mismatches, 0);
}
