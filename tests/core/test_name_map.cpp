// The checker's scope map against std::unordered_map, on both sides of the sizes where it
// leaves its entries' place in itself and starts keeping a hash index, through inserts,
// erases, copies, moves and clears.
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "harness.hpp"
#include "validator/semantic/name_map.hpp"

namespace {

template <class Map>
bool same(const corvane::NameMap<int>& map, const Map& reference) {
    if (map.size() != reference.size()) return false;
    for (const auto& [name, value] : reference) {
        const auto at = map.find(name);
        if (at == map.end() || at->second != value) return false;
    }
    return true;
}

}  // namespace

TEST_CASE("NameMap behaves as a hash map below and above its indexed size") {
    std::vector<std::string> names;
    for (int i = 0; i < 100; ++i) names.push_back(std::string("v").append(std::to_string(i)));
    std::mt19937 random(7);
    corvane::NameMap<int> map;
    std::unordered_map<std::string_view, int> reference;
    // Assigned the map now and then, it is overwritten from either side of the indexed size.
    corvane::NameMap<int> assigned;
    int mismatches = 0;
    for (int step = 0; step < 20000; ++step) {
        const std::string_view name = names[random() % (step < 10000 ? 40 : names.size())];
        switch (random() % 6) {
            case 0: map.erase(name); reference.erase(name); break;
            case 1: map[name] = step; reference[name] = step; break;
            case 2: map.insert({name, step}); reference.insert({name, step}); break;
            case 3: map.try_emplace(name); reference.try_emplace(name); break;
            case 4: if (map.contains(name) != reference.contains(name)) ++mismatches; break;
            default:
                if (step % 997 == 0) {
                    map.clear();
                    reference.clear();
                }
        }
        if (step % 101 == 0) {
            const corvane::NameMap<int> copy = map;
            if (!same(copy, reference)) ++mismatches;
            assigned = map;
            corvane::NameMap<int> moved = std::move(assigned);
            if (!same(moved, reference)) ++mismatches;
            // The map goes on as a copy of a copy, so later steps work on a rebuilt index.
            map = moved;
            assigned = std::move(moved);
        }
        if (!same(map, reference)) ++mismatches;
    }
    CHECK_EQ(mismatches, 0);
}
