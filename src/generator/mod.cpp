/*
 * Writes random Cypher queries in thirteen shapes, filled with labels, relationship types and
 * property keys from a schema. A generator is created from a seed or from system entropy; generate
 * then resolves a type name and lets generate_into append the text through the pick and append
 * helpers. They all draw from the one rng_, so the text depends on its state and on the exact
 * order and number of draws. Adding, dropping or moving a draw changes what a given seed produces
 * from there on.
 */
#include "generator/mod.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>

#if defined(__linux__)
#include <sys/random.h>
#else
#include <unistd.h>
#if defined(__APPLE__)
#include <sys/random.h>
#endif
#endif

namespace corvane {

namespace {

// Holds the full 128-bit product that below needs. The __extension__ keyword keeps pedantic builds
// from warning about the non-standard type.
__extension__ typedef unsigned __int128 uint128;

// Position matters here and in parameters: append_string_value draws from the first four names and
// first three parameters only, while append_scalar_value can reach every entry.
constexpr std::string_view quoted_names[] = {
    "\"Alice\"", "\"Bob\"", "\"Carol\"", "\"Neo4j\"", "\"hello\"",
};
constexpr std::string_view parameters[] = {"$name", "$id", "$value", "$limit"};

// Indexed by CypherGenerator::QueryType.
constexpr std::string_view type_names[] = {
    "match_return",        "match_where_return", "create",        "merge",
    "aggregation",         "match_relationship", "create_relationship",
    "match_set",           "match_delete",       "with_chain",    "distinct_return",
    "order_by",            "unwind",
};
// Catches an enumerator added before Unwind without a name, but not two names in the wrong order.
static_assert(std::size(type_names) == static_cast<std::size_t>(CypherGenerator::QueryType::Unwind) + 1);

// The largest property map holds this many entries.
constexpr std::size_t max_map_entries = 3;

void append_decimal(std::string& out, std::uint64_t value) {
    // The largest 64-bit value, 18446744073709551615, has 20 digits, so to_chars can't run out of
    // room and its error code needs no check.
    char digits[20];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

// k must lie in 1 to 63, because k = 0 would shift by 64, which is undefined. The callers pass 23
// and 45.
std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

bool all_zero(const Xoshiro256pp::State& s) { return (s[0] | s[1] | s[2] | s[3]) == 0; }

// Fills `bytes` completely, retrying interrupted and short reads.
bool read_entropy(unsigned char* bytes, std::size_t size, std::string& error) {
#if defined(__linux__)
    while (size > 0) {
        const ssize_t got = getrandom(bytes, size, 0);
        if (got < 0) {
            // Nothing was read when a signal interrupted the call, so the pointer and the
            // remaining size still hold for the retry.
            if (errno == EINTR) continue;
            error = std::string("cannot read the system entropy source: ") + std::strerror(errno);
            return false;
        }
        // getrandom may deliver fewer bytes than asked for; the next round continues behind them.
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
#else
    // getentropy fills at most 256 bytes per call, all or nothing.
    if (getentropy(bytes, size) != 0) {
        error = std::string("cannot read the system entropy source: ") + std::strerror(errno);
        return false;
    }
    return true;
#endif
}

}  // namespace

// Advances the caller's state by an odd constant, then scrambles a copy of it. Every scrambling
// step is reversible, so different states give different outputs.
std::uint64_t splitmix64_next(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

Xoshiro256pp Xoshiro256pp::from_seed(std::uint64_t seed) {
    State state;
    // Each call moves the local seed on, so the words come from different states and differ from
    // one another. At most one can be zero, so even seed 0 never yields the all-zero state.
    for (std::uint64_t& word : state) word = splitmix64_next(seed);
    return Xoshiro256pp(state);
}

// On failure the result is empty and `error` holds the reason.
std::optional<Xoshiro256pp> Xoshiro256pp::from_entropy(std::string& error) {
    // Zeroed so that the loop below runs at least once.
    State state{};
    // An all-zero state would emit zeros forever; at 2^-256 it is a formality.
    while (all_zero(state)) {
        unsigned char bytes[sizeof state];
        if (!read_entropy(bytes, sizeof bytes, error)) return std::nullopt;
        std::memcpy(state.data(), bytes, sizeof bytes);
    }
    return Xoshiro256pp(state);
}

std::uint64_t Xoshiro256pp::next() {
    // The result is taken from the state before it is updated.
    const std::uint64_t result = rotl(s_[0] + s_[3], 23) + s_[0];
    // Saved now because s_[1] changes before t is used. The order of the XORs matters as well:
    // s_[2] and s_[3] take in the old s_[0] and s_[1], which then take in the new s_[3] and s_[2].
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
}

// Lemire's multiply-and-reject: the high word of output * bound is uniform over
// [0, bound) once the low words below 2^64 mod bound are rejected. That remainder
// is only computed when the low word is already small, so a division is rare.
std::uint64_t Xoshiro256pp::below(std::uint64_t bound) {
    uint128 product = static_cast<uint128>(next()) * bound;
    auto low = static_cast<std::uint64_t>(product);
    if (low < bound) {
        // Unsigned wraparound makes 0 - bound equal 2^64 - bound, which has the same remainder as
        // 2^64. For bound 3 the threshold is 1, so only a low word of 0 is redrawn; for a power of
        // two it is 0 and nothing is.
        const std::uint64_t threshold = (0 - bound) % bound;
        while (low < threshold) {
            product = static_cast<uint128>(next()) * bound;
            low = static_cast<std::uint64_t>(product);
        }
    }
    // With bound 2 this is simply the top bit of the draw. A bound of 0 gives 0, which is no valid
    // index, so callers rule out empty lists first.
    return static_cast<std::uint64_t>(product >> 64);
}

CypherGenerator::CypherGenerator(const Schema& schema, Xoshiro256pp rng)
    : schema_(schema), rng_(rng) {
    // The label list serves draws by index and label_properties_ serves lookups by name. Labels
    // and types keep the schema's order, so reordering the schema changes which one a given draw
    // selects.
    node_labels_.reserve(schema_.node_labels().size());
    label_properties_.reserve(schema_.node_labels().size());
    for (const Schema::NodeLabel& node : schema_.node_labels()) {
        node_labels_.push_back(node.label);
        label_properties_.emplace(node.label, node.properties);
    }
    rel_types_.reserve(schema_.relationship_types().size());
    for (const Schema::RelationshipType& relationship : schema_.relationship_types()) {
        rel_types_.push_back(relationship.type);
    }
}

std::optional<CypherGenerator> CypherGenerator::create(const Schema& schema,
                                                       std::optional<std::uint64_t> seed,
                                                       std::string& error) {
    // A seeded generator needs no system call, so this path can't fail and leaves `error`
    // untouched.
    if (seed) return CypherGenerator(schema, Xoshiro256pp::from_seed(*seed));
    std::optional<Xoshiro256pp> rng = Xoshiro256pp::from_entropy(error);
    if (!rng) return std::nullopt;
    return CypherGenerator(schema, *rng);
}

// The span views a static array, so it stays valid for the whole run of the program.
std::span<const std::string_view> CypherGenerator::supported_types() { return type_names; }

std::optional<CypherGenerator::QueryType> CypherGenerator::query_type(std::string_view name) {
    for (std::size_t i = 0; i < std::size(type_names); ++i) {
        // The index is the enum value, which is why type_names must follow the order of QueryType.
        // The match is exact, including case.
        if (type_names[i] == name) return static_cast<QueryType>(i);
    }
    return std::nullopt;
}

Result<std::string> CypherGenerator::generate(std::string_view query_type_name) {
    const std::optional<QueryType> type = query_type(query_type_name);
    // An unknown name is turned away before any draw, so it doesn't disturb the sequence of later
    // queries.
    if (!type) {
        std::string message = "Unknown query type: ";
        message += query_type_name;
        return CypherError::generator(std::move(message));
    }
    std::string out;
    out.reserve(128);  // one allocation for all but unusually long names
    generate_into(*type, out);
    return out;
}

// ---------------------------------------------------------------------------
// Draws. coin(1/2) is uniform(0..1) == 0 and coin(1/4) is uniform(0..3) == 0, so
// every draw goes through the one unbiased range mapping.

std::span<const std::string> CypherGenerator::properties_of(std::string_view label) const {
    // An unknown label and a label without properties both give an empty span. The fallback label
    // from pick_label takes this path too.
    const auto at = label_properties_.find(label);
    return at == label_properties_.end() ? std::span<const std::string>{}
                                         : std::span<const std::string>{at->second};
}

std::string_view CypherGenerator::pick_label() {
    // A schema without labels still gives valid queries, and no draw is spent on the fixed name.
    if (node_labels_.empty()) return "Node";
    return node_labels_[rng_.below(node_labels_.size())];
}

// Needs at least one type; both relationship cases in generate_into check for an empty list before
// calling.
std::string_view CypherGenerator::pick_rel_type() { return rel_types_[rng_.below(rel_types_.size())]; }

// A type with one pair draws nothing, so a schema with one pair per type generates
// what it always has. Every entry of rel_types_ came from schema_, so the type is known.
const Schema::Endpoints& CypherGenerator::pick_endpoints(std::string_view rel_type) {
    const std::span<const Schema::Endpoints> pairs = schema_.rel_endpoint_pairs(rel_type);
    return pairs.size() == 1 ? pairs.front() : pairs[rng_.below(pairs.size())];
}

bool CypherGenerator::coin_half() { return rng_.below(2) == 0; }

// For bound 4 the mapping keeps the top two bits of the draw, so this is true when both are zero.
bool CypherGenerator::coin_quarter() { return rng_.below(4) == 0; }

// Without keys this returns nothing and makes no draw; the callers then use a form of the query
// that needs no property.
std::optional<std::string_view> CypherGenerator::pick_node_prop(std::string_view label) {
    const std::span<const std::string> keys = properties_of(label);
    if (keys.empty()) return std::nullopt;
    return keys[rng_.below(keys.size())];
}

void CypherGenerator::append_limit(std::string& out) {
    // One query in three gets a limit. This draw happens either way, the one for the number only
    // when a limit is written.
    if (rng_.below(3) != 0) return;
    out += " LIMIT ";
    append_decimal(out, rng_.uniform(1, 50));
}

void CypherGenerator::append_string_value(std::string& out) {
    // Two times in three a quoted name, otherwise a parameter.
    if (rng_.below(3) != 0) {
        out += quoted_names[rng_.below(4)];
    } else {
        out += parameters[rng_.below(3)];
    }
}

void CypherGenerator::append_scalar_value(std::string& out) {
    // String, integer, boolean and parameter are equally likely, and each takes one further draw
    // to settle its value.
    switch (rng_.below(4)) {
        case 0: out += quoted_names[rng_.below(5)]; break;
        case 1: append_decimal(out, rng_.uniform(1, 100)); break;
        case 2: out += coin_half() ? "true" : "false"; break;
        default: out += parameters[rng_.below(4)]; break;
    }
}

// The key positions come from a partial Fisher-Yates shuffle of 0..n-1, so every
// ordered choice of distinct keys is equally likely. The shuffled array is never
// materialised: at most `count` positions ever differ from the identity, and
// those few are kept as (position, value) pairs.
void CypherGenerator::append_property_map(std::string& out, std::string_view label) {
    const std::span<const std::string> keys = properties_of(label);
    const std::size_t n = keys.size();
    // Nothing is written, not even empty braces, so the pattern stays "(n:Label" until the caller
    // closes it.
    if (n == 0) return;
    // With two keys the map gets one or two entries; with three or more keys, one to three.
    const std::size_t count = rng_.uniform(1, n < max_map_entries ? n : max_map_entries);

    // Each round of the shuffle adds at most one pair and there are at most max_map_entries
    // rounds, so the array can't overflow.
    std::array<std::pair<std::size_t, std::size_t>, max_map_entries> moved;
    std::size_t moved_count = 0;
    const auto value_at = [&](std::size_t position) {
        for (std::size_t k = 0; k < moved_count; ++k) {
            if (moved[k].first == position) return moved[k].second;
        }
        // A position with no pair still holds its own index.
        return position;
    };
    // Updates an existing pair in place, so each position appears once and value_at can stop at
    // the first match.
    const auto store = [&](std::size_t position, std::size_t value) {
        for (std::size_t k = 0; k < moved_count; ++k) {
            if (moved[k].first == position) {
                moved[k].second = value;
                return;
            }
        }
        moved[moved_count++] = {position, value};
    };
    std::array<std::size_t, max_map_entries> chosen;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t j = rng_.uniform(i, n - 1);
        // Must be read before store overwrites position j. With five keys, a first draw of j = 3
        // picks key 3 and records (3, 0); if the second draw is 3 again, it picks key 0 and
        // records (3, 1).
        chosen[i] = value_at(j);
        // Only half of the swap is stored: later rounds start beyond i and never read position i
        // again.
        store(j, value_at(i));
    }

    // The leading space belongs to the map, so a label without keys leaves no stray space behind.
    out += " {";
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) out += ", ";
        out += keys[chosen[i]];
        out += ": ";
        // The values are drawn here, after the count and all the keys.
        append_scalar_value(out);
    }
    out += '}';
}

// Returns the map as its own string, empty for a label without keys. Like the two wrappers below,
// it advances rng_ just as the append form does.
std::string CypherGenerator::gen_property_map(std::string_view label) {
    std::string out;
    append_property_map(out, label);
    return out;
}

std::string CypherGenerator::gen_scalar_value() {
    std::string out;
    append_scalar_value(out);
    return out;
}

std::string CypherGenerator::gen_string_value() {
    std::string out;
    append_string_value(out);
    return out;
}

// ---------------------------------------------------------------------------
// Query shapes. Each case makes its draws in the documented order, including
// draws whose result the output does not use, so that the sequence for a seed
// does not depend on which branch a query took.

void CypherGenerator::generate_into(QueryType type, std::string& out) {
    // Takes a label that is already drawn, because most cases need the same label again to pick
    // one of its properties.
    const auto match_label = [&](std::string_view label) {
        out += "MATCH (n:";
        out += label;
        out += ')';
    };

    switch (type) {
        case QueryType::MatchReturn: {
            match_label(pick_label());
            out += " RETURN n";
            append_limit(out);
            return;
        }
        case QueryType::Create:
        case QueryType::Merge: {
            const std::string_view label = pick_label();
            // Both types make the same draws, so from the same generator state they differ only in
            // this keyword.
            out += type == QueryType::Create ? "CREATE (n:" : "MERGE (n:";
            out += label;
            append_property_map(out, label);
            out += ") RETURN n";
            return;
        }
        case QueryType::MatchDelete: {
            match_label(pick_label());
            out += " DETACH DELETE n";
            return;
        }
        case QueryType::MatchWhereReturn: {
            const std::string_view label = pick_label();
            match_label(label);
            // One key serves both the filter and the result, as in MATCH (n:Person) WHERE n.name =
            // "Bob" RETURN n.name.
            if (const auto key = pick_node_prop(label)) {
                out += " WHERE n.";
                out += *key;
                out += " = ";
                append_string_value(out);
                out += " RETURN n.";
                out += *key;
            } else {
                out += " RETURN n";
            }
            append_limit(out);
            return;
        }
        case QueryType::Aggregation: {
            const std::string_view label = pick_label();
            match_label(label);
            if (const auto key = pick_node_prop(label)) {
                out += " RETURN count(n.";
                out += *key;
                out += ") AS result";
            } else {
                out += " RETURN count(n) AS result";
            }
            return;
        }
        case QueryType::MatchSet: {
            const std::string_view label = pick_label();
            match_label(label);
            // Without a key the SET clause is left out and the query only reads.
            if (const auto key = pick_node_prop(label)) {
                out += " SET n.";
                out += *key;
                out += " = ";
                append_string_value(out);
            }
            out += " RETURN n";
            return;
        }
        case QueryType::WithChain: {
            const std::string_view label = pick_label();
            match_label(label);
            if (const auto key = pick_node_prop(label)) {
                out += " WITH n.";
                out += *key;
            } else {
                out += " WITH n";
            }
            // Shared by both branches. Cypher requires an alias for an expression such as n.name
            // in WITH.
            out += " AS val RETURN count(*)";
            return;
        }
        case QueryType::DistinctReturn: {
            const std::string_view label = pick_label();
            match_label(label);
            out += " RETURN DISTINCT n";
            if (const auto key = pick_node_prop(label)) {
                out += '.';
                out += *key;
            }
            append_limit(out);
            return;
        }
        case QueryType::OrderBy: {
            const std::string_view label = pick_label();
            match_label(label);
            out += " RETURN n ORDER BY n";
            const auto key = pick_node_prop(label);
            // Drawn even without a key, where the result goes unused, so the limit draw that
            // follows keeps its place in the sequence.
            const bool descending = coin_half();
            if (key) {
                out += '.';
                out += *key;
                if (descending) out += " DESC";
            }
            append_limit(out);
            return;
        }
        case QueryType::Unwind: {
            const std::string_view label = pick_label();
            // Drawn before any text is written, because the key decides whether the query starts
            // with MATCH or with a literal list. Without a key the drawn label doesn't appear at
            // all.
            const auto key = pick_node_prop(label);
            if (key) {
                match_label(label);
                out += " UNWIND n.";
                out += *key;
                out += " AS item RETURN item";
            }
            // With a key the values are still drawn, then cut off again.
            const std::size_t kept = out.size();
            if (!key) out += "UNWIND [";
            // Two to four list elements.
            const std::uint64_t count = 2 + rng_.below(3);
            for (std::uint64_t i = 0; i < count; ++i) {
                if (i > 0) out += ", ";
                append_scalar_value(out);
            }
            if (key) {
                // Cuts back to the end of "RETURN item"; the draws behind the removed values still
                // count.
                out.resize(kept);
            } else {
                out += "] AS item RETURN item";
            }
            return;
        }
        case QueryType::MatchRelationship: {
            // With no relationship types the query falls back to a plain node match, drawing only
            // a label.
            if (rel_types_.empty()) {
                match_label(pick_label());
                out += " RETURN n";
                return;
            }
            const std::string_view rel_type = pick_rel_type();
            const Schema::Endpoints& endpoints = pick_endpoints(rel_type);
            // One query in four is optional. The coin comes after the draws for type and
            // endpoints, although its word is written first.
            if (coin_quarter()) out += "OPTIONAL ";
            out += "MATCH (a:";
            out += endpoints.source;
            out += ")-[r:";
            out += rel_type;
            out += "]->(b:";
            out += endpoints.target;
            out += ") RETURN a, r, b";
            return;
        }
        case QueryType::CreateRelationship: {
            if (rel_types_.empty()) {
                out += "CREATE (n:";
                out += pick_label();
                out += ") RETURN n";
                return;
            }
            const std::string_view rel_type = pick_rel_type();
            const Schema::Endpoints& endpoints = pick_endpoints(rel_type);
            // The two patterns share no variable, so they match every pairing of a source and a
            // target node, and CREATE adds one relationship per pairing. If either label has no
            // nodes, nothing is created.
            out += "MATCH (a:";
            out += endpoints.source;
            out += "),(b:";
            out += endpoints.target;
            out += ") CREATE (a)-[r:";
            out += rel_type;
            out += "]->(b) RETURN r";
            return;
        }
    }
}

}  // namespace corvane
