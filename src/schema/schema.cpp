#include "schema/schema.hpp"

#include <algorithm>

namespace corvane {
namespace {

bool contains(const std::vector<std::string>& keys, std::string_view key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

}  // namespace

void Schema::add_node_label(std::string label, std::vector<std::string> properties) {
    if (auto at = node_index_.find(label); at != node_index_.end()) {
        nodes_[at->second].properties = std::move(properties);
        return;
    }
    node_index_.emplace(label, nodes_.size());
    nodes_.push_back({std::move(label), std::move(properties)});
}

void Schema::add_relationship_type(std::string type, std::string source, std::string target,
                                   std::vector<std::string> properties) {
    std::vector<Endpoints> endpoints;
    endpoints.push_back({std::move(source), std::move(target)});
    add_relationship_type(std::move(type), std::move(endpoints), std::move(properties));
}

void Schema::add_relationship_type(std::string type, std::vector<Endpoints> endpoints,
                                   std::vector<std::string> properties) {
    std::vector<Endpoints> distinct;
    distinct.reserve(endpoints.size());
    for (Endpoints& pair : endpoints) {
        if (std::find(distinct.begin(), distinct.end(), pair) == distinct.end()) distinct.push_back(std::move(pair));
    }
    if (auto at = relationship_index_.find(type); at != relationship_index_.end()) {
        auto& entry = relationships_[at->second];
        entry.endpoints = std::move(distinct);
        entry.properties = std::move(properties);
        return;
    }
    relationship_index_.emplace(type, relationships_.size());
    relationships_.push_back({std::move(type), std::move(distinct), std::move(properties)});
}

const Schema::NodeLabel* Schema::find_node(std::string_view label) const {
    const auto at = node_index_.find(label);
    return at == node_index_.end() ? nullptr : &nodes_[at->second];
}

const Schema::RelationshipType* Schema::find_relationship(std::string_view type) const {
    const auto at = relationship_index_.find(type);
    return at == relationship_index_.end() ? nullptr : &relationships_[at->second];
}

bool Schema::node_has_property(std::string_view label, std::string_view key) const {
    const NodeLabel* node = find_node(label);
    return node != nullptr && contains(node->properties, key);
}

bool Schema::rel_has_property(std::string_view type, std::string_view key) const {
    const RelationshipType* relationship = find_relationship(type);
    return relationship != nullptr && contains(relationship->properties, key);
}

std::span<const std::string> Schema::node_properties(std::string_view label) const {
    const NodeLabel* node = find_node(label);
    return node == nullptr ? std::span<const std::string>{} : std::span<const std::string>{node->properties};
}

std::span<const std::string> Schema::rel_properties(std::string_view type) const {
    const RelationshipType* relationship = find_relationship(type);
    return relationship == nullptr ? std::span<const std::string>{}
                                   : std::span<const std::string>{relationship->properties};
}

std::optional<std::pair<std::string_view, std::string_view>> Schema::rel_src_tgt(std::string_view type) const {
    const RelationshipType* relationship = find_relationship(type);
    if (relationship == nullptr) return std::nullopt;
    const Endpoints& first = relationship->endpoints.front();
    return std::pair<std::string_view, std::string_view>{first.source, first.target};
}

std::span<const Schema::Endpoints> Schema::rel_endpoint_pairs(std::string_view type) const {
    const RelationshipType* relationship = find_relationship(type);
    return relationship == nullptr ? std::span<const Endpoints>{} : std::span<const Endpoints>{relationship->endpoints};
}

}  // namespace corvane
