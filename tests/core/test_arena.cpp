// The arena against plain vectors: lists growing side by side, parts of several sizes
// and alignments between them, the arena moved to a new owner, and what it reserves.
#include <cstdint>
#include <random>
#include <vector>

#include "harness.hpp"
#include "parser/arena.hpp"

using corvane::syntax::Arena;
using corvane::syntax::ListBuilder;
using corvane::syntax::Ref;
using corvane::syntax::Span;

namespace {

struct alignas(16) Wide {
    std::uint64_t low;
    std::uint64_t high;
};

bool aligned(const void* pointer, std::size_t alignment) {
    return reinterpret_cast<std::uintptr_t>(pointer) % alignment == 0;
}

}  // namespace

TEST_CASE("arena lists and parts keep their values through growth, interleaving and a move") {
    std::mt19937 random(11);
    Arena arena;
    std::vector<std::vector<std::uint32_t>> expected_lists;
    std::vector<Span<std::uint32_t>> lists;
    std::vector<Ref<Wide>> wides;
    std::vector<Ref<char>> chars;
    // Three lists grow at once, as a clause list, an argument list and a map do while
    // their items are built; a few end up far larger than the largest block.
    for (int round = 0; round < 200; ++round) {
        ListBuilder<std::uint32_t> builders[3] = {ListBuilder<std::uint32_t>(arena),
                                                  ListBuilder<std::uint32_t>(arena, 5),
                                                  ListBuilder<std::uint32_t>(arena)};
        std::vector<std::uint32_t> references[3];
        const int length = round % 50 == 0 ? 300000 : static_cast<int>(random() % 40);
        for (int i = 0; i < length; ++i) {
            const std::size_t which = random() % 3;
            const auto value = static_cast<std::uint32_t>(random());
            builders[which].push_back(value);
            references[which].push_back(value);
            if (random() % 4 == 0) wides.push_back(arena.make(Wide{value, ~std::uint64_t{value}}));
            if (random() % 4 == 0) chars.push_back(arena.make(static_cast<char>(value)));
        }
        for (int which = 0; which < 3; ++which) {
            lists.push_back(builders[which].take());
            expected_lists.push_back(references[which]);
            CHECK(builders[which].empty());
        }
    }
    const auto same = [&] {
        for (std::size_t i = 0; i < lists.size(); ++i) {
            if (!std::equal(lists[i].begin(), lists[i].end(), expected_lists[i].begin(), expected_lists[i].end())) {
                return false;
            }
            if (!aligned(lists[i].data(), alignof(std::uint32_t))) return false;
        }
        for (const Ref<Wide>& wide : wides) {
            if (!aligned(wide.get(), alignof(Wide)) || wide->high != ~wide->low) return false;
        }
        return true;
    };
    CHECK(same());
    const Arena moved = std::move(arena);
    CHECK(same());
    CHECK_EQ(arena.reserved_bytes(), std::size_t{0});
}

TEST_CASE("an arena reserves little more than it holds, for small trees and huge ones") {
    Arena small;
    (void)small.make(std::uint64_t{1});
    CHECK(small.reserved_bytes() <= std::size_t{4} << 10);

    // A huge text's tree: blocks stop doubling, so the unused tail stays small.
    Arena huge;
    const std::size_t parts = 5'000'000;
    for (std::size_t i = 0; i < parts; ++i) (void)huge.make(Wide{i, i});
    const std::size_t held = parts * sizeof(Wide);
    CHECK(huge.reserved_bytes() >= held);
    CHECK(huge.reserved_bytes() < held + held / 50 + (std::size_t{2} << 20));

    // A huge list, such as the items of a dense list literal, reserves its own size once
    // taken, not the sum of its doublings.
    Arena lists;
    ListBuilder<std::uint64_t> items(lists);
    const std::size_t count = 3'000'000;
    for (std::uint64_t i = 0; i < count; ++i) items.push_back(i);
    const Span<std::uint64_t> huge_list = items.take();
    CHECK_EQ(huge_list[count - 1], std::uint64_t{count - 1});
    CHECK(lists.reserved_bytes() < count * sizeof(std::uint64_t) + (std::size_t{1} << 20));

    // A list built while nothing else is allocated grows and is trimmed in place.
    Arena lone;
    ListBuilder<std::uint64_t> list(lone);
    for (std::uint64_t i = 0; i < 1000; ++i) list.push_back(i);
    const Span<std::uint64_t> taken = list.take();
    const Ref<std::uint64_t> after = lone.make(std::uint64_t{7});
    CHECK_EQ(reinterpret_cast<const char*>(after.get()) - reinterpret_cast<const char*>(taken.data()),
             static_cast<std::ptrdiff_t>(1000 * sizeof(std::uint64_t)));
}
