// Random, schema-consistent query texts for testing validators and parsers.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "error/cypher_error.hpp"
#include "schema/schema.hpp"

namespace corvane {

// One step of SplitMix64: advances `state` and returns the next output. Used only
// to spread a 64-bit seed over the four words of xoshiro256++, which must not
// start all zero and should not start with correlated words.
std::uint64_t splitmix64_next(std::uint64_t& state);

// xoshiro256++. Small, fast, and its output is fixed by the published reference,
// so a seed reproduces the same sequence on every platform and in every run.
class Xoshiro256pp {
public:
    using State = std::array<std::uint64_t, 4>;

    explicit Xoshiro256pp(const State& state) : s_(state) {}
    // The four words are the first four SplitMix64 outputs started from `seed`.
    static Xoshiro256pp from_seed(std::uint64_t seed);
    // Four words from the operating system's entropy source, or nothing when it
    // fails; `error` then says why.
    static std::optional<Xoshiro256pp> from_entropy(std::string& error);

    std::uint64_t next();

    // An integer uniform over [0, bound), bound >= 1, without modulo bias.
    std::uint64_t below(std::uint64_t bound);
    // An integer uniform over [low, high], low <= high.
    std::uint64_t uniform(std::uint64_t low, std::uint64_t high) {
        return low + below(high - low + 1);
    }

    const State& state() const { return s_; }

private:
    State s_;
};

class CypherGenerator {
public:
    enum class QueryType : std::uint8_t {
        MatchReturn,
        MatchWhereReturn,
        Create,
        Merge,
        Aggregation,
        MatchRelationship,
        CreateRelationship,
        MatchSet,
        MatchDelete,
        WithChain,
        DistinctReturn,
        OrderBy,
        Unwind,
    };

    // Copies everything it needs from `schema`; never looks at it again.
    CypherGenerator(const Schema& schema, Xoshiro256pp rng);
    // Seeded generators cannot fail; unseeded ones fail only when the entropy
    // source does, returning nothing with `error` set.
    static std::optional<CypherGenerator> create(const Schema& schema,
                                                 std::optional<std::uint64_t> seed,
                                                 std::string& error);

    // The type names in their documented order, indexed by QueryType.
    static std::span<const std::string_view> supported_types();
    // Exact, case-sensitive match against supported_types().
    static std::optional<QueryType> query_type(std::string_view name);

    // An unknown type name is an error and draws nothing.
    Result<std::string> generate(std::string_view query_type_name);
    // Appends one query to `out`; with a reused buffer this allocates nothing.
    void generate_into(QueryType type, std::string& out);

    // The sub-operations every query is assembled from; each advances the state.
    std::optional<std::string_view> pick_node_prop(std::string_view label);
    std::string gen_property_map(std::string_view label);
    std::string gen_scalar_value();
    std::string gen_string_value();

    const Xoshiro256pp& rng() const { return rng_; }

private:
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>{}(text);
        }
    };
    using PropertyMap =
        std::unordered_map<std::string, std::vector<std::string>, TextHash, std::equal_to<>>;

    std::span<const std::string> properties_of(std::string_view label) const;

    std::string_view pick_label();
    std::string_view pick_rel_type();
    const Schema::Endpoints& pick_endpoints(std::string_view rel_type);
    bool coin_half();
    bool coin_quarter();

    void append_limit(std::string& out);
    void append_property_map(std::string& out, std::string_view label);
    void append_scalar_value(std::string& out);
    void append_string_value(std::string& out);

    std::vector<std::string> node_labels_;
    std::vector<std::string> rel_types_;
    Schema schema_;
    PropertyMap label_properties_;
    Xoshiro256pp rng_;
};

}  // namespace corvane
