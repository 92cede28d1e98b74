// The property-graph schema queries are checked against and generated from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane {

// Node labels with their property keys, relationship types with the (source label,
// target label) pairs they join and their property keys. Lookups are exact hash lookups on the text;
// enumeration follows insertion order, so everything derived from a schema (listings,
// suggestion candidates, generated queries) is the same from run to run.
class Schema {
public:
    struct NodeLabel {
        std::string label;
        std::vector<std::string> properties;
    };
    struct Endpoints {
        std::string source;
        std::string target;
        bool operator==(const Endpoints&) const = default;
    };
    struct RelationshipType {
        std::string type;
        // Never empty and without repeats, in the order given; the first is the pair
        // a single-pair reading of the type (rel_src_tgt) answers with.
        std::vector<Endpoints> endpoints;
        std::vector<std::string> properties;
    };

    // A later entry under the same name replaces the earlier one and keeps its place.
    void add_node_label(std::string label, std::vector<std::string> properties);
    void add_relationship_type(std::string type, std::string source, std::string target,
                               std::vector<std::string> properties);
    // `endpoints` must not be empty; a pair given twice is kept once.
    void add_relationship_type(std::string type, std::vector<Endpoints> endpoints,
                               std::vector<std::string> properties);

    const std::vector<NodeLabel>& node_labels() const { return nodes_; }
    const std::vector<RelationshipType>& relationship_types() const { return relationships_; }

    bool has_node_label(std::string_view label) const { return find_node(label) != nullptr; }
    bool has_rel_type(std::string_view type) const { return find_relationship(type) != nullptr; }
    bool node_has_property(std::string_view label, std::string_view key) const;
    bool rel_has_property(std::string_view type, std::string_view key) const;
    // Empty for an unknown label or type.
    std::span<const std::string> node_properties(std::string_view label) const;
    std::span<const std::string> rel_properties(std::string_view type) const;
    // The type's first (source label, target label) pair, or nothing for an unknown type.
    std::optional<std::pair<std::string_view, std::string_view>> rel_src_tgt(std::string_view type) const;
    // Every pair of the type; empty for an unknown type.
    std::span<const Endpoints> rel_endpoint_pairs(std::string_view type) const;

    const NodeLabel* find_node(std::string_view label) const;
    const RelationshipType* find_relationship(std::string_view type) const;

private:
    // Names to their positions in insertion order. A check looks names up many times per
    // query, mostly short ones: open addressing over a power-of-two table, with each
    // slot's hash kept beside it so that a miss seldom compares a name.
    class NameIndex {
    public:
        // The position of `name`, or npos.
        std::size_t find(std::string_view name) const;
        // Gives `name`, which must not be present, the next position.
        void add(std::string name);

        static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    private:
        struct Slot {
            std::uint32_t hash = 0;
            std::uint32_t position = empty;  // into names_
        };
        static constexpr std::uint32_t empty = static_cast<std::uint32_t>(-1);
        void place(std::uint32_t hash, std::uint32_t position);

        std::vector<std::string> names_;
        std::vector<Slot> slots_;
    };

    std::vector<NodeLabel> nodes_;
    std::vector<RelationshipType> relationships_;
    NameIndex node_index_;
    NameIndex relationship_index_;
};

}  // namespace corvane
