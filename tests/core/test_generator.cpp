// The generator's random source against published reference outputs, the range and
// sample mappings, and every query shape against an independent transcription of
// its draw order: the outputs must match and the state must advance identically,
// which catches a skipped "drawn but unused" draw that output checks cannot see.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "generator/mod.hpp"
#include "harness.hpp"

using corvane::CypherGenerator;
using corvane::Schema;
using corvane::Xoshiro256pp;
using QueryType = CypherGenerator::QueryType;

namespace {

// The order is part of the expected behaviour: a type's position here is compared with its enum
// value, and the sequence tests issue queries in this order.
const std::vector<std::string> all_types = {
    "match_return", "match_where_return", "create",        "merge",           "aggregation",
    "match_relationship", "create_relationship", "match_set", "match_delete", "with_chain",
    "distinct_return", "order_by", "unwind",
};

// A failed generation is recorded by CHECK and then yields an empty string, so the calling test
// carries on and its own comparison fails too.
std::string generated(CypherGenerator& generator, std::string_view type) {
    auto result = generator.generate(type);
    CHECK(result.ok());
    return result.ok() ? result.value() : std::string();
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }

// The text after `prefix` when it is " LIMIT k" with k in 1..50, or empty.
bool is_limit_or_empty(std::string_view rest) {
    // A missing suffix is valid because the LIMIT clause is optional in the shapes that can carry
    // one.
    if (rest.empty()) return true;
    if (!starts_with(rest, " LIMIT ")) return false;
    // " LIMIT " is seven characters long, so what remains should be just the number.
    rest.remove_prefix(7);
    // At most two digits are accepted and a leading zero is refused, so "0" and "07" both fail
    // here before any arithmetic.
    if (rest.empty() || rest.size() > 2 || rest[0] == '0') return false;
    int value = 0;
    for (char c : rest) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    // The digit check alone would let 51 to 99 through. For " LIMIT 50" the value builds as 5,
    // then 50, and passes.
    return value >= 1 && value <= 50;
}

// The order matters because DrawModel indexes this list by draw. String values use indexes 0 to 3,
// so "hello" can appear only as a scalar value.
const std::vector<std::string> quoted_names = {"\"Alice\"", "\"Bob\"", "\"Carol\"", "\"Neo4j\"", "\"hello\""};
// Also indexed by draw: string values use the first three entries, which leaves $limit to scalar
// values.
const std::vector<std::string> parameters = {"$name", "$id", "$value", "$limit"};

// Accepts exactly the scalar pool: the five quoted names, the four parameters, true, false and the
// integers 1 to 100 without leading zeros.
bool is_scalar(std::string_view value) {
    for (const auto& name : quoted_names) if (value == name) return true;
    for (const auto& parameter : parameters) if (value == parameter) return true;
    if (value == "true" || value == "false") return true;
    // Three digits are enough for 100 and keep the accumulation below far from overflow. "101"
    // passes this line but fails the final range check.
    if (value.empty() || value.size() > 3 || value[0] == '0') return false;
    int number = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + (c - '0');
    }
    return number >= 1 && number <= 100;
}

// Text without the separator comes back as one part, so an empty text gives one empty string. The
// separator must not be empty, because the search position would then never advance.
std::vector<std::string> split(std::string_view text, std::string_view separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // After a match the start moves past the separator: for "a, b" the first part is "a", the
    // start becomes 3, and the tail "b" is added after the loop.
    for (std::size_t at; (at = text.find(separator, start)) != std::string_view::npos; start = at + separator.size()) {
        parts.emplace_back(text.substr(start, at - start));
    }
    parts.emplace_back(text.substr(start));
    return parts;
}

// Each draw of the documented shapes, written out directly from the shape tables for
// schemas whose labels have at most one property key (so a property map needs no
// index sample beyond its two single-value draws).
struct DrawModel {
    // Tests compare this state directly with the generator's, so a missing or extra draw shows up
    // even when both texts agree.
    Xoshiro256pp rng;
    // Held by reference, so the schema must outlive the model.
    const Schema& schema;

    std::string label() {
        const auto& labels = schema.node_labels();
        // The fallback label costs no draw, whereas a schema with a single label still consumes
        // one.
        if (labels.empty()) return "Node";
        return labels[rng.uniform(0, labels.size() - 1)].label;
    }
    std::optional<std::string> property(const std::string& label) {
        const auto keys = schema.node_properties(label);
        // No keys means no draw. Callers use the empty optional to choose the shape without a
        // property.
        if (keys.empty()) return std::nullopt;
        return keys[rng.uniform(0, keys.size() - 1)];
    }
    std::string limit() {
        // One case in three adds a limit, and the number is drawn only in that case, so the clause
        // costs one or two calls to uniform.
        if (rng.uniform(0, 2) != 0) return "";
        return " LIMIT " + std::to_string(rng.uniform(1, 50));
    }
    std::string string_value() {
        // Two cases in three give a quoted name, the rest a parameter. Both paths make a second
        // draw, over ranges of different size.
        if (rng.uniform(0, 2) != 0) return quoted_names[rng.uniform(0, 3)];
        return parameters[rng.uniform(0, 2)];
    }
    std::string scalar() {
        // The first draw picks the kind of value and a second picks within it, so even a boolean
        // takes two calls to uniform.
        switch (rng.uniform(0, 3)) {
            case 0: return quoted_names[rng.uniform(0, 4)];
            case 1: return std::to_string(rng.uniform(1, 100));
            case 2: return rng.uniform(0, 1) == 0 ? "true" : "false";
            default: return parameters[rng.uniform(0, 3)];
        }
    }
    std::string property_map(const std::string& label) {
        const auto keys = schema.node_properties(label);
        if (keys.empty()) return "";
        // The fixed draws below describe the sequence for one key only; a label with more keys
        // would need further index draws.
        CHECK_EQ(keys.size(), std::size_t{1});
        (void)rng.uniform(1, 1);  // the entry count
        // The index has a single possible value but is still drawn, after the entry count and
        // before the value, to keep the state in step.
        const std::string& key = keys[rng.uniform(0, 0)];
        return " {" + key + ": " + scalar() + "}";
    }

    // Mirrors one generate call: relationship shapes come first, then the label draw, then the
    // shapes without a property, then the property draw and the rest. Moving a branch across one
    // of those draws changes the expected state.
    std::string query(std::string_view type) {
        const auto& rels = schema.relationship_types();
        // Without relationship types this shape falls through to the label draw and ends as a
        // plain node match.
        if (type == "match_relationship" && !rels.empty()) {
            const auto& rel = rels[rng.uniform(0, rels.size() - 1)];
            // One query in four is optional. This draw follows the choice of relationship, so
            // swapping the two lines would break the comparison.
            const std::string optional = rng.uniform(0, 3) == 0 ? "OPTIONAL " : "";
            // The endpoints are taken from the first pair without a draw, however many pairs the
            // type has.
            const auto& pair = rel.endpoints.front();
            return optional + "MATCH (a:" + pair.source + ")-[r:" + rel.type + "]->(b:" + pair.target +
                   ") RETURN a, r, b";
        }
        if (type == "create_relationship" && !rels.empty()) {
            const auto& rel = rels[rng.uniform(0, rels.size() - 1)];
            const auto& pair = rel.endpoints.front();
            return "MATCH (a:" + pair.source + "),(b:" + pair.target + ") CREATE (a)-[r:" + rel.type +
                   "]->(b) RETURN r";
        }
        // Reached by all remaining shapes, including the two relationship shapes when the schema
        // has no relationship types.
        const std::string l = label();
        const std::string match = "MATCH (n:" + l + ")";
        if (type == "match_return") return match + " RETURN n" + limit();
        if (type == "create") return "CREATE (n:" + l + property_map(l) + ") RETURN n";
        if (type == "merge") return "MERGE (n:" + l + property_map(l) + ") RETURN n";
        if (type == "match_delete") return match + " DETACH DELETE n";
        if (type == "match_relationship") return match + " RETURN n";
        if (type == "create_relationship") return "CREATE (n:" + l + ") RETURN n";
        // Placed after the shapes that return without a property pick, so those shapes do not
        // consume this draw.
        const std::optional<std::string> p = property(l);
        if (type == "match_where_return") {
            if (!p) return match + " RETURN n" + limit();
            // Drawn in its own statement so that it precedes the limit draws; C++ leaves the order
            // of operands within one + expression unspecified.
            const std::string v = string_value();
            return match + " WHERE n." + *p + " = " + v + " RETURN n." + *p + limit();
        }
        if (type == "aggregation") {
            return match + (p ? " RETURN count(n." + *p + ") AS result" : " RETURN count(n) AS result");
        }
        if (type == "match_set") return p ? match + " SET n." + *p + " = " + string_value() + " RETURN n" : match + " RETURN n";
        if (type == "with_chain") {
            return match + (p ? " WITH n." + *p : std::string(" WITH n")) + " AS val RETURN count(*)";
        }
        if (type == "distinct_return") return match + " RETURN DISTINCT n" + (p ? "." + *p : "") + limit();
        if (type == "order_by") {
            // The direction is drawn even when there is no property to sort by. In that case it is
            // left out of the text but has still advanced the state.
            const std::string d = rng.uniform(0, 1) == 0 ? " DESC" : "";
            return match + " RETURN n ORDER BY n" + (p ? "." + *p + d : "") + limit();
        }
        if (type == "unwind") {
            // Gives a list of two to four values.
            const std::uint64_t count = 2 + rng.uniform(0, 2);
            std::string values;
            // The values are drawn before the property is looked at, so the property form below
            // discards them yet consumes the same draws as the list form.
            for (std::uint64_t i = 0; i < count; ++i) values += (i ? ", " : "") + scalar();
            if (p) return match + " UNWIND n." + *p + " AS item RETURN item";
            return "UNWIND [" + values + "] AS item RETURN item";
        }
        // Reached only for a type name that none of the branches handles, which makes a gap in the
        // model fail visibly.
        CHECK(false);
        return "";
    }
};

// Mixes labels with one key and a label with none, so both the property and the fallback shapes
// occur. No label has two keys, as DrawModel requires.
Schema small_schema() {
    Schema schema;
    schema.add_node_label("Person", {"name"});
    schema.add_node_label("Tag", {});
    schema.add_node_label("City", {"zip"});
    schema.add_relationship_type("KNOWS", "Person", "Person", {"since"});
    schema.add_relationship_type("TAGGED", "Person", "Tag", {});
    schema.add_relationship_type("FROM", "Ghost", "City", {});  // source not a declared label
    return schema;
}

}  // namespace

// ---------------------------------------------------------------------------
// The random source.

TEST_CASE("SplitMix64 and xoshiro256++ match the published reference outputs") {
    // The four expected values are successive outputs from state zero. The same words return below
    // as the xoshiro state for seed 0, tying seeding to SplitMix64.
    std::uint64_t splitmix = 0;
    const std::array<std::uint64_t, 4> splitmix_expected = {
        0xE220A8397B1DCDAFULL, 0x6E789E6AA1B965F4ULL, 0x06C45D188009454FULL, 0xF88BB8A8724C81ECULL};
    for (std::uint64_t expected : splitmix_expected) CHECK_EQ(corvane::splitmix64_next(splitmix), expected);

    // Starting from raw words tests the generator step apart from seeding. The first output can be
    // worked by hand: 1 + 4 = 5, rotated left by 23 bits is 0x2800000, plus the first word 1 gives
    // 0x2800001.
    Xoshiro256pp from_words({1, 2, 3, 4});
    for (std::uint64_t expected : {0x0000000002800001ULL, 0x0000000003800067ULL, 0x000CC00003800067ULL,
                                   0x000CC201994400B2ULL, 0x8012A2019AC433CDULL}) {
        CHECK_EQ(from_words.next(), expected);
    }

    // Holding the expanded state beside the outputs lets a failure show whether seeding or
    // stepping went wrong.
    struct SeedCase {
        std::uint64_t seed;
        Xoshiro256pp::State state;
        std::array<std::uint64_t, 3> outputs;
    };
    const SeedCase cases[] = {
        {0,
         {0xE220A8397B1DCDAFULL, 0x6E789E6AA1B965F4ULL, 0x06C45D188009454FULL, 0xF88BB8A8724C81ECULL},
         {0x53175D61490B23DFULL, 0x61DA6F3DC380D507ULL, 0x5C0FDF91EC9A7BFCULL}},
        {42,
         {0xBDD732262FEB6E95ULL, 0x28EFE333B266F103ULL, 0x47526757130F9F52ULL, 0x581CE1FF0E4AE394ULL},
         {0xD0764D4F4476689FULL, 0x519E4174576F3791ULL, 0xFBE07CFB0C24ED8CULL}},
        {UINT64_MAX,
         {0xE4D971771B652C20ULL, 0xE99FF867DBF682C9ULL, 0x382FF84CB27281E9ULL, 0x6D1DB36CCBA982D2ULL},
         {0x56CCF8CE948E27B2ULL, 0xE68588432E5A5B90ULL, 0xE3E9B5A48119CA8BULL}},
    };
    for (const SeedCase& c : cases) {
        Xoshiro256pp rng = Xoshiro256pp::from_seed(c.seed);
        CHECK(rng.state() == c.state);
        for (std::uint64_t expected : c.outputs) CHECK_EQ(rng.next(), expected);
    }
}

TEST_CASE("uniform ranges stay in bounds and reach every value") {
    struct Range {
        std::uint64_t low, high;
    };
    Xoshiro256pp rng = Xoshiro256pp::from_seed(7);
    // The list includes a range of one value, widths that are not powers of two, and ranges with a
    // non-zero low end, such as 5 to 11.
    for (Range range : {Range{0, 0}, Range{0, 1}, Range{0, 2}, Range{0, 3}, Range{0, 4}, Range{1, 3},
                        Range{1, 50}, Range{1, 100}, Range{5, 11}}) {
        const std::uint64_t width = range.high - range.low + 1;
        std::vector<int> hits(width, 0);
        // Scaling by the width keeps the expected count at 200 per value: the range 5 to 11 has
        // width 7 and gets 1400 draws.
        const int draws = static_cast<int>(width) * 200;
        for (int i = 0; i < draws; ++i) {
            const std::uint64_t value = rng.uniform(range.low, range.high);
            CHECK(value >= range.low && value <= range.high);
            // Repeats the bounds check because a failed CHECK does not stop the loop, and an
            // out-of-range value would index outside the vector.
            if (value >= range.low && value <= range.high) ++hits[value - range.low];
        }
        // 200 expected per value; a fair mapping never falls this far short.
        for (int count : hits) CHECK(count > 100 && count < 300);
    }
    // A bound just above 2^63 rejects nearly half of all outputs: the retry path.
    const std::uint64_t big = (std::uint64_t{1} << 63) + 1;
    int upper_half = 0;
    for (int i = 0; i < 2000; ++i) {
        const std::uint64_t value = rng.below(big);
        CHECK(value < big);
        // The midpoint is 2^62, so about 1000 of the 2000 values should lie above it; the check
        // below allows 200 either way.
        upper_half += value > big / 2;
    }
    CHECK(upper_half > 800 && upper_half < 1200);
}

TEST_CASE("a single-value range still consumes one output") {
    Xoshiro256pp rng = Xoshiro256pp::from_seed(3);
    // A copy taken before the draw, advanced by one raw output to show what a single draw does to
    // the state.
    Xoshiro256pp reference = rng;
    CHECK_EQ(rng.uniform(4, 4), std::uint64_t{4});
    (void)reference.next();
    CHECK(rng.state() == reference.state());
}

// ---------------------------------------------------------------------------
// Query types and names.

TEST_CASE("the thirteen type names, in order, map to their query types") {
    const auto names = CypherGenerator::supported_types();
    CHECK_EQ(names.size(), all_types.size());
    // Bounded by both lists, so a difference in length is reported above instead of reading past
    // the shorter one.
    for (std::size_t i = 0; i < names.size() && i < all_types.size(); ++i) {
        CHECK_EQ(names[i], std::string_view(all_types[i]));
        // The enum values must run from 0 in the same order as the names; inserting one in the
        // middle of either breaks this cast.
        CHECK(CypherGenerator::query_type(names[i]) == static_cast<QueryType>(i));
    }
}

TEST_CASE("an unknown type name is a Generator error that draws nothing") {
    const Schema schema = small_schema();
    // The near misses cover letter case, leading and trailing whitespace, a missing underscore and
    // the empty string, so matching has to be exact.
    for (std::string_view name : {"MATCH_RETURN", "match_return ", " match_return", "", "matchreturn",
                                  "unwind\n", "delete"}) {
        CypherGenerator generator(schema, Xoshiro256pp::from_seed(11));
        // A twin with the same seed that never sees the bad name, serving as the reference for an
        // unchanged state.
        CypherGenerator untouched(schema, Xoshiro256pp::from_seed(11));
        auto result = generator.generate(name);
        CHECK(!result.ok());
        if (result.ok()) continue;
        CHECK(result.error().kind == corvane::CypherError::Kind::Generator);
        CHECK_EQ(result.error().message, "Unknown query type: " + std::string(name));
        CHECK(generator.rng().state() == untouched.rng().state());
        // After the error the generator must still work and continue its sequence as if the failed
        // call had not happened.
        CHECK_EQ(generated(generator, "unwind"), generated(untouched, "unwind"));
    }
}

TEST_CASE("an empty schema falls back to the label Node and no property") {
    const Schema empty;
    struct Expected {
        const char* type;
        const char* output;
    };
    // With no labels, properties or relationships these shapes have no variable part left, so the
    // whole text can be compared.
    const Expected fixed[] = {
        {"create", "CREATE (n:Node) RETURN n"},
        {"merge", "MERGE (n:Node) RETURN n"},
        {"match_delete", "MATCH (n:Node) DETACH DELETE n"},
        {"with_chain", "MATCH (n:Node) WITH n AS val RETURN count(*)"},
        {"aggregation", "MATCH (n:Node) RETURN count(n) AS result"},
        {"match_relationship", "MATCH (n:Node) RETURN n"},
        {"create_relationship", "CREATE (n:Node) RETURN n"},
        {"match_set", "MATCH (n:Node) RETURN n"},
    };
    // These outputs are prefixes, because an optional limit may follow.
    const Expected limited[] = {
        {"match_return", "MATCH (n:Node) RETURN n"},
        {"match_where_return", "MATCH (n:Node) RETURN n"},
        {"distinct_return", "MATCH (n:Node) RETURN DISTINCT n"},
        {"order_by", "MATCH (n:Node) RETURN n ORDER BY n"},
    };
    CypherGenerator generator(empty, Xoshiro256pp::from_seed(5));
    // Collects the list lengths seen over all rounds, so the final check can demand each of 2, 3
    // and 4.
    std::set<std::size_t> unwind_counts;
    bool saw_limit = false, saw_no_limit = false;
    for (int round = 0; round < 200; ++round) {
        for (const Expected& e : fixed) CHECK_EQ(generated(generator, e.type), std::string(e.output));
        for (const Expected& e : limited) {
            const std::string query = generated(generator, e.type);
            CHECK(starts_with(query, e.output));
            const std::string_view rest = std::string_view(query).substr(std::string_view(e.output).size());
            CHECK(is_limit_or_empty(rest));
            (rest.empty() ? saw_no_limit : saw_limit) = true;
        }
        const std::string unwind = generated(generator, "unwind");
        CHECK(starts_with(unwind, "UNWIND ["));
        CHECK(unwind.ends_with("] AS item RETURN item"));
        // The 29 characters are the 8 of "UNWIND [" plus the 21 of "] AS item RETURN item". The
        // guard keeps the unsigned subtraction from wrapping. A list holding "1, true" gives a
        // total of 36, and the 7 characters from position 8 are split.
        if (unwind.size() > 29) {
            const auto values = split(std::string_view(unwind).substr(8, unwind.size() - 29), ", ");
            unwind_counts.insert(values.size());
            for (const std::string& value : values) CHECK(is_scalar(value));
        }
    }
    CHECK(saw_limit && saw_no_limit);
    CHECK(unwind_counts == (std::set<std::size_t>{2, 3, 4}));
}

TEST_CASE("every query type makes exactly the listed draws, used or not") {
    // The empty schema exercises the Node fallbacks, the small one the relationship, property and
    // no-property branches.
    const Schema schemas[] = {Schema{}, small_schema()};
    for (const Schema& schema : schemas) {
        for (std::uint64_t seed : {0ULL, 1ULL, 99ULL, 0xDEADBEEFULL}) {
            CypherGenerator generator(schema, Xoshiro256pp::from_seed(seed));
            DrawModel model{Xoshiro256pp::from_seed(seed), schema};
            // Both sides keep their state across rounds and types, so a divergence carries into
            // later queries; checking the state after each query locates the first one.
            for (int round = 0; round < 60; ++round) {
                for (const std::string& type : all_types) {
                    const std::string expected = model.query(type);
                    CHECK_EQ(generated(generator, type), expected);
                    CHECK(generator.rng().state() == model.rng.state());
                }
            }
        }
    }
}

TEST_CASE("relationship queries use the copied endpoints verbatim") {
    // Neither endpoint is declared as a label, so the names in the output can come only from the
    // relationship type.
    Schema schema;
    schema.add_relationship_type("FROM", "Ghost", "City", {});
    CypherGenerator generator(schema, Xoshiro256pp::from_seed(1));
    CHECK_EQ(generated(generator, "create_relationship"),
             std::string("MATCH (a:Ghost),(b:City) CREATE (a)-[r:FROM]->(b) RETURN r"));
    int optional = 0;
    for (int i = 0; i < 4000; ++i) {
        const std::string query = generated(generator, "match_relationship");
        const bool is_optional = starts_with(query, "OPTIONAL ");
        optional += is_optional;
        // "OPTIONAL " is nine characters; cutting it off lets both forms be compared with one
        // expected text.
        CHECK_EQ(query.substr(is_optional ? 9 : 0), std::string("MATCH (a:Ghost)-[r:FROM]->(b:City) RETURN a, r, b"));
    }
    // One in four of 4000 queries gives 1000 expected, with a margin of 150 on each side.
    CHECK(optional > 850 && optional < 1150);
}

// ---------------------------------------------------------------------------
// Sub-operations.

TEST_CASE("a property map of a one-key label holds exactly that key") {
    Schema schema;
    schema.add_node_label("Person", {"name"});
    CypherGenerator generator(schema, Xoshiro256pp::from_seed(21));
    for (int i = 0; i < 300; ++i) {
        const std::string map = generator.gen_property_map("Person");
        CHECK(starts_with(map, " {name: "));
        CHECK(map.ends_with("}"));
        // The opening " {name: " is eight characters and the closing brace one, so for " {name:
        // 42}" the two characters from position 8 are checked.
        if (map.size() > 9) CHECK(is_scalar(std::string_view(map).substr(8, map.size() - 9)));
        const std::string create = generated(generator, "create");
        CHECK(starts_with(create, "CREATE (n:Person {name: "));
    }
    CHECK_EQ(generator.gen_property_map("Nobody"), std::string());
    // Node is only a fallback name; when the schema does not declare it, it has no keys and gives
    // an empty map like any unknown label.
    CHECK_EQ(generator.gen_property_map("Node"), std::string());
}

TEST_CASE("a property map of a five-key label holds one to three distinct keys") {
    const std::vector<std::string> keys = {"a", "b", "c", "d", "e"};
    Schema schema;
    schema.add_node_label("Thing", keys);
    CypherGenerator generator(schema, Xoshiro256pp::from_seed(8));
    std::set<std::size_t> sizes;
    std::array<std::set<std::string>, 3> keys_at;  // keys seen at each entry position
    for (int i = 0; i < 3000; ++i) {
        const std::string map = generator.gen_property_map("Thing");
        CHECK(starts_with(map, " {") && map.ends_with("}"));
        // Two characters of opening and one of closing are removed below, so a shorter text would
        // wrap the length.
        if (map.size() < 3) continue;
        // Splitting on the comma and space is unambiguous because none of the keys or pool values
        // contains that pair.
        const auto entries = split(std::string_view(map).substr(2, map.size() - 3), ", ");
        sizes.insert(entries.size());
        std::set<std::string> distinct;
        for (std::size_t at = 0; at < entries.size(); ++at) {
            const std::size_t colon = entries[at].find(": ");
            CHECK(colon != std::string::npos);
            if (colon == std::string::npos) continue;
            const std::string key = entries[at].substr(0, colon);
            CHECK(std::find(keys.begin(), keys.end(), key) != keys.end());
            CHECK(is_scalar(std::string_view(entries[at]).substr(colon + 2)));
            distinct.insert(key);
            // The guard keeps an unexpected fourth entry from indexing past the array; the check
            // on sizes reports it instead.
            if (at < keys_at.size()) keys_at[at].insert(key);
        }
        // Repeated keys collapse in the set, so equal sizes prove that the keys were picked
        // without replacement.
        CHECK_EQ(distinct.size(), entries.size());
    }
    CHECK(sizes == (std::set<std::size_t>{1, 2, 3}));
    // The sample is not sorted: every key turns up at every position.
    for (const auto& seen : keys_at) CHECK_EQ(seen.size(), keys.size());
}

TEST_CASE("a two-key label's map is drawn by count, then sample, then values") {
    Schema schema;
    schema.add_node_label("Pair", {"x", "y"});
    for (std::uint64_t seed = 0; seed < 200; ++seed) {
        CypherGenerator generator(schema, Xoshiro256pp::from_seed(seed));
        DrawModel model{Xoshiro256pp::from_seed(seed), schema};
        // The entry count is capped by the number of keys, so two keys give 1 to 2 where five keys
        // gave 1 to 3.
        const std::uint64_t count = model.rng.uniform(1, 2);
        const std::uint64_t first = model.rng.uniform(0, 1);
        std::string expected = " {" + std::string(first == 0 ? "x" : "y") + ": ";
        if (count == 2) {
            (void)model.rng.uniform(1, 1);  // the second pick has one position left
            // Stored first because two scalar calls inside one concatenation could run in either
            // order and swap the draws. With count 2 and first 1 the result is " {y: v1, x: v2}",
            // where v1 was drawn before v2.
            const std::string first_value = model.scalar();
            expected += first_value + ", " + (first == 0 ? "y" : "x") + ": " + model.scalar();
        } else {
            expected += model.scalar();
        }
        expected += "}";
        CHECK_EQ(generator.gen_property_map("Pair"), expected);
        CHECK(generator.rng().state() == model.rng.state());
    }
}

TEST_CASE("pick_node_prop draws only for a label with keys") {
    const Schema schema = small_schema();
    CypherGenerator generator(schema, Xoshiro256pp::from_seed(4));
    const auto before = generator.rng().state();
    // Tag is declared without keys and Node is not declared at all; both must give nothing and
    // leave the state alone.
    CHECK(!generator.pick_node_prop("Tag").has_value());
    CHECK(!generator.pick_node_prop("Node").has_value());
    CHECK(generator.rng().state() == before);
    CHECK(generator.pick_node_prop("Person") == std::optional<std::string_view>("name"));
    // Person has just one key, yet choosing it still consumes a draw.
    CHECK(generator.rng().state() != before);
}

TEST_CASE("string and scalar values come from their pools") {
    CypherGenerator generator(Schema{}, Xoshiro256pp::from_seed(13));
    std::set<std::string> strings, scalars;
    // A given integer has a chance of 1 in 400 per scalar draw, so about ten hits each are
    // expected. The fixed seed makes the full-coverage checks below repeatable.
    for (int i = 0; i < 4000; ++i) {
        strings.insert(generator.gen_string_value());
        scalars.insert(generator.gen_scalar_value());
    }
    // "hello" and $limit are absent on purpose, since they belong to the scalar pool alone.
    CHECK(strings == (std::set<std::string>{"\"Alice\"", "\"Bob\"", "\"Carol\"", "\"Neo4j\"", "$name", "$id",
                                            "$value"}));
    for (const std::string& value : scalars) CHECK(is_scalar(value));
    for (const std::string& name : quoted_names) CHECK(scalars.count(name) == 1);
    for (const std::string& parameter : parameters) CHECK(scalars.count(parameter) == 1);
    CHECK(scalars.count("true") == 1 && scalars.count("false") == 1);
    CHECK(scalars.count("1") == 1 && scalars.count("100") == 1);
    // Five names, four parameters, two booleans and 100 integers make 111 distinct values, so a
    // missing or extra one changes the size.
    CHECK_EQ(scalars.size(), std::size_t{5 + 4 + 2 + 100});
}

// ---------------------------------------------------------------------------
// Seeds.

TEST_CASE("the same seed and schema give the same sequence; unseeded generators differ") {
    const Schema schema = small_schema();
    std::string error;
    auto first = CypherGenerator::create(schema, 42, error);
    // Built from a separate copy, so equal output must depend on the schema's content and not on
    // sharing one object.
    auto second = CypherGenerator::create(Schema(schema), 42, error);
    auto other_seed = CypherGenerator::create(schema, 43, error);
    CHECK(first && second && other_seed);
    // CHECK does not end the test, so this return avoids dereferencing an empty result.
    if (!first || !second || !other_seed) return;
    std::string a, b, c;
    for (int round = 0; round < 50; ++round) {
        for (const std::string& type : all_types) {
            a += generated(*first, type) + "\n";
            b += generated(*second, type) + "\n";
            c += generated(*other_seed, type) + "\n";
        }
    }
    CHECK_EQ(a, b);
    CHECK(a != c);

    auto unseeded_one = CypherGenerator::create(schema, std::nullopt, error);
    auto unseeded_two = CypherGenerator::create(schema, std::nullopt, error);
    CHECK(unseeded_one && unseeded_two);
    // States are compared instead of queries because two different states can still produce the
    // same short text.
    if (unseeded_one && unseeded_two) CHECK(unseeded_one->rng().state() != unseeded_two->rng().state());
}

TEST_CASE("the generator keeps its own copy of the schema") {
    auto schema = std::make_unique<Schema>(small_schema());
    CypherGenerator generator(*schema, Xoshiro256pp::from_seed(2));
    CypherGenerator reference(small_schema(), Xoshiro256pp::from_seed(2));
    // Destroys the original before the first query, so the generator has to work from its own
    // data. The reference, with the same seed and an equal schema, shows what it should produce.
    schema.reset();
    for (int round = 0; round < 20; ++round) {
        for (const std::string& type : all_types) CHECK_EQ(generated(generator, type), generated(reference, type));
    }
}
