/*
 * Keeps a graph schema in two vectors, one of node labels and one of relationship types, each
 * paired with a NameIndex that turns a name into a position in its vector. The pairs stay in step
 * because a new name enters the index and its entry is appended in the same call, and no entry is
 * ever removed. Lookups pass through find_node or find_relationship, on which the property and
 * endpoint queries build. The index hashes the name, probes a slot table and compares bytes only
 * where the stored 32-bit hash agrees.
 */
#include "schema/schema.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace corvane {
namespace {

// Exact, case-sensitive scan; strings compare with the view directly, so no temporary string is
// built.
bool contains(const std::vector<std::string>& keys, std::string_view key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// memcpy reads from any alignment without breaking the aliasing rules. The word has the machine's
// byte order, which is enough for values hashed and compared within one process.
std::uint64_t load8(const char* at) {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

std::uint32_t load4(const char* at) {
    std::uint32_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// A check looks up a handful of names per query, mostly short: a name's bytes are read
// as two words that overlap where the name is shorter than both together (single bytes
// below four), longer names fold in a word at a time, and one multiplication mixes them.
std::uint32_t name_hash(std::string_view name) {
    const char* const text = name.data();
    const std::size_t size = name.size();
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    if (size >= 8) {
        first = load8(text);
        // Stops short of the final word, which may overlap: for 20 bytes it folds in bytes 8 to
        // 15, and `last` covers 12 to 19.
        for (std::size_t at = 8; at + 8 < size; at += 8) first = (first ^ load8(text + at)) * 0x9E3779B97F4A7C15ull;
        last = load8(text + size - 8);
    } else if (size >= 4) {
        first = load4(text);
        last = load4(text + size - 4);
    } else if (size > 0) {
        const auto byte = [text](std::size_t at) {
            return static_cast<std::uint64_t>(static_cast<unsigned char>(text[at]));
        };
        // With three bytes, 0 and 1 go into `first` and 2 into `last`; a single byte is read three
        // times.
        first = byte(0) | byte(size / 2) << 8;
        last = byte(size - 1);
    }
    // The size is mixed in because "a", "aa" and "aaa" give the same two words and differ only
    // there. The high half of the 128-bit product is then folded into the low one.
    const auto product = static_cast<unsigned __int128>(first ^ 0x9E3779B97F4A7C15ull) *
                         static_cast<unsigned __int128>(last ^ size ^ 0xD1B54A32D192ED03ull);
    const auto mixed = static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
    return static_cast<std::uint32_t>(mixed ^ (mixed >> 32));
}

// Equal sizes are known; the bytes are compared in words, as the hash reads them.
bool same_bytes(const char* a, const char* b, std::size_t size) {
    if (size >= 8) {
        // For 12 bytes the loop compares 0 to 7 and the return below 4 to 11.
        for (std::size_t at = 0; at + 8 < size; at += 8) {
            if (load8(a + at) != load8(b + at)) return false;
        }
        return load8(a + size - 8) == load8(b + size - 8);
    }
    if (size >= 4) return load4(a) == load4(b) && load4(a + size - 4) == load4(b + size - 4);
    for (std::size_t at = 0; at < size; ++at) {
        if (a[at] != b[at]) return false;
    }
    return true;
}

}  // namespace

std::size_t Schema::NameIndex::find(std::string_view name) const {
    // Without a table, size() - 1 would wrap round to a huge mask.
    if (slots_.empty()) return npos;
    const std::uint32_t hash = name_hash(name);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const Slot& slot = slots_[at];
        // Must come before the hash test: a free slot holds hash 0, which a name may also have,
        // and its position is no index into names_.
        if (slot.position == empty) return npos;
        if (slot.hash != hash) continue;
        const std::string& candidate = names_[slot.position];
        if (candidate.size() == name.size() && same_bytes(candidate.data(), name.data(), name.size()))
            return slot.position;
    }
}

void Schema::NameIndex::add(std::string name) {
    names_.push_back(std::move(name));
    // At most half full, so that probes stay short and always end at an empty slot.
    if (names_.size() * 2 > slots_.size()) {
        // Doubling from 16 keeps the size a power of two, as the masks need. Eight names fit 16
        // slots; the ninth gives 18 > 16 and grows the table to 32. The wider mask moves entries,
        // so each is placed again from its stored hash.
        const std::vector<Slot> old =
            std::exchange(slots_, std::vector<Slot>(std::max<std::size_t>(16, slots_.size() * 2)));
        for (const Slot& slot : old) {
            if (slot.position != empty) place(slot.hash, slot.position);
        }
    }
    place(name_hash(names_.back()), static_cast<std::uint32_t>(names_.size() - 1));
}

// Needs a free slot to stop at, and does not look for duplicates.
void Schema::NameIndex::place(std::uint32_t hash, std::uint32_t position) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = hash & mask;
    while (slots_[at].position != empty) at = (at + 1) & mask;
    slots_[at] = {hash, position};
}

void Schema::add_node_label(std::string label, std::vector<std::string> properties) {
    if (const std::size_t at = node_index_.find(label); at != NameIndex::npos) {
        nodes_[at].properties = std::move(properties);
        return;
    }
    // The index gets its copy before the label is moved into the entry; the other order would
    // index a moved-from string.
    node_index_.add(label);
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
        // Direction counts: (A, B), (B, A), (A, B) keeps the first two.
        if (std::find(distinct.begin(), distinct.end(), pair) == distinct.end()) distinct.push_back(std::move(pair));
    }
    if (const std::size_t at = relationship_index_.find(type); at != NameIndex::npos) {
        auto& entry = relationships_[at];
        entry.endpoints = std::move(distinct);
        entry.properties = std::move(properties);
        return;
    }
    relationship_index_.add(type);
    relationships_.push_back({std::move(type), std::move(distinct), std::move(properties)});
}

// The pointer leads into nodes_, so adding another label may invalidate it.
const Schema::NodeLabel* Schema::find_node(std::string_view label) const {
    const std::size_t at = node_index_.find(label);
    return at == NameIndex::npos ? nullptr : &nodes_[at];
}

const Schema::RelationshipType* Schema::find_relationship(std::string_view type) const {
    const std::size_t at = relationship_index_.find(type);
    return at == NameIndex::npos ? nullptr : &relationships_[at];
}

bool Schema::node_has_property(std::string_view label, std::string_view key) const {
    const NodeLabel* node = find_node(label);
    return node != nullptr && contains(node->properties, key);
}

bool Schema::rel_has_property(std::string_view type, std::string_view key) const {
    const RelationshipType* relationship = find_relationship(type);
    return relationship != nullptr && contains(relationship->properties, key);
}

// A known label without properties gives an empty span too; has_node_label tells the cases apart.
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
    // front() relies on the rule that endpoints is never empty. The views refer to the stored
    // strings, so replacing the type's entry ends their validity.
    const Endpoints& first = relationship->endpoints.front();
    return std::pair<std::string_view, std::string_view>{first.source, first.target};
}

std::span<const Schema::Endpoints> Schema::rel_endpoint_pairs(std::string_view type) const {
    const RelationshipType* relationship = find_relationship(type);
    return relationship == nullptr ? std::span<const Endpoints>{} : std::span<const Endpoints>{relationship->endpoints};
}

}  // namespace corvane
