#include "parser/arena.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <utility>

#include <sanitizer/asan_interface.h>
#ifdef __linux__
#include <sys/mman.h>
#endif

namespace corvane::syntax {

namespace {

// Blocks come from malloc, except a block of its own, which holds one huge list: where
// the system resizes a mapping without copying its pages (Linux), that block is a mapping
// of its own. malloc would map it too at first, but once it has seen blocks that size
// freed it serves them from its heap, where they grow by copying, so that a huge text's
// time would depend on the texts parsed before it. What malloc and mmap give is aligned
// for any type, and so is the space right after a block's header.
constexpr std::size_t block_alignment = alignof(std::max_align_t);

#if defined(__SANITIZE_THREAD__)
#define CORVANE_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CORVANE_THREAD_SANITIZER 1
#endif
#endif

// Not under the thread sanitizer, which does not see mremap: the range a mapping moves away
// from keeps what was recorded there, and a mapping made there later, often another
// thread's, inherits it, so that its owner's first write reads as a race.
#if defined(__linux__) && !defined(CORVANE_THREAD_SANITIZER)
constexpr bool map_own_blocks = true;
#else
constexpr bool map_own_blocks = false;
#endif

void* system_bytes(void* old, std::size_t old_bytes, std::size_t bytes, bool mapped) {
#ifdef __linux__
    if (mapped) {
        void* got = old == nullptr ? mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                   : mremap(old, old_bytes, bytes, MREMAP_MAYMOVE);
        if (got == MAP_FAILED) throw std::bad_alloc();
        return got;
    }
#endif
    (void)old_bytes;
    (void)mapped;
    void* got = std::realloc(old, bytes);
    if (got == nullptr) throw std::bad_alloc();
    return got;
}

void system_free(void* block, std::size_t bytes, bool mapped) {
#ifdef __linux__
    if (mapped) {
        munmap(block, bytes);
        return;
    }
#endif
    (void)bytes;
    (void)mapped;
    std::free(block);
}

// A first block a thread released, kept for its next arena: most parses make one small
// tree and drop it before the next, and malloc serves a block of that size slowly. While
// kept, the block is poisoned for the address sanitizer like freed memory.
struct SpareBlock {
    void* block = nullptr;
    ~SpareBlock() { std::free(block); }
};
thread_local SpareBlock spare_first_block;

}  // namespace

void Arena::start_block(std::size_t bytes) {
    void* bytes_got = nullptr;
    if (bytes == first_block_bytes && spare_first_block.block != nullptr) {
        bytes_got = std::exchange(spare_first_block.block, nullptr);
        ASAN_UNPOISON_MEMORY_REGION(bytes_got, bytes);
    } else {
        bytes_got = system_bytes(nullptr, 0, bytes, false);
    }
    auto* block = static_cast<Block*>(bytes_got);
    block->previous = blocks_.last;
    block->bytes = bytes;
    block->mapped = false;
    blocks_.last = block;
    blocks_.next = reinterpret_cast<char*>(block + 1);
    blocks_.end = reinterpret_cast<char*>(block) + bytes;
}

void* Arena::allocate_in_new_block(std::size_t bytes, std::size_t alignment) {
    static_assert(sizeof(Block) % block_alignment == 0);
    const std::size_t needed = sizeof(Block) + bytes + (alignment > block_alignment ? alignment : 0);
    if (needed > max_block_bytes / 4) {
        // Behind the block in use, whose free space stays in use.
        if (blocks_.last == nullptr) start_block(blocks_.next_block_bytes);
        auto* own = static_cast<Block*>(system_bytes(nullptr, 0, needed, map_own_blocks));
        own->previous = blocks_.last->previous;
        own->bytes = needed;
        own->mapped = map_own_blocks;
        blocks_.last->previous = own;
        blocks_.own = own;
        blocks_.own_link = &blocks_.last->previous;
        const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(own + 1);
        return reinterpret_cast<void*>((start + alignment - 1) & ~(alignment - 1));
    }
    start_block(std::max(blocks_.next_block_bytes, needed));
    blocks_.next_block_bytes = std::min(blocks_.next_block_bytes * 2, max_block_bytes);
    return allocate(bytes, alignment);
}

void* Arena::resize_elsewhere(void* data, std::size_t old_bytes, std::size_t new_bytes, std::size_t alignment) {
    char* const start = static_cast<char*>(data);
    if (blocks_.own != nullptr && start == reinterpret_cast<char*>(blocks_.own + 1) && alignment <= block_alignment) {
        auto* own = static_cast<Block*>(
            system_bytes(blocks_.own, blocks_.own->bytes, sizeof(Block) + new_bytes, blocks_.own->mapped));
        own->bytes = sizeof(Block) + new_bytes;
        *blocks_.own_link = own;
        blocks_.own = own;
        return own + 1;
    }
    const bool last_allocation = start + old_bytes == blocks_.next;
    if (new_bytes <= old_bytes) {
        if (last_allocation) blocks_.next = start + new_bytes;
        return data;
    }
    if (last_allocation && new_bytes <= static_cast<std::size_t>(blocks_.end - start)) {
        blocks_.next = start + new_bytes;
        return data;
    }
    void* moved = allocate(new_bytes, alignment);
    std::memcpy(moved, data, old_bytes);
    return moved;
}

std::size_t Arena::reserved_bytes() const {
    std::size_t total = 0;
    for (const Block* block = blocks_.last; block != nullptr; block = block->previous) total += block->bytes;
    return total;
}

void Arena::release_blocks() {
    while (blocks_.last != nullptr) {
        Block* previous = blocks_.last->previous;
        if (blocks_.last->bytes == first_block_bytes && spare_first_block.block == nullptr) {
            ASAN_POISON_MEMORY_REGION(blocks_.last, first_block_bytes);
            spare_first_block.block = blocks_.last;
        } else {
            system_free(blocks_.last, blocks_.last->bytes, blocks_.last->mapped);
        }
        blocks_.last = previous;
    }
    blocks_ = Blocks{};
}

}  // namespace corvane::syntax
