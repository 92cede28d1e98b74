#include "bindings/result_blocks.hpp"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include <sanitizer/asan_interface.h>

namespace corvane::bindings {

// A block's header; its results follow it. Each result carved from it holds it once, and
// the last hold dropped frees it. Space not carved yet, and each result given back, is
// poisoned for the address sanitizer like freed memory, so that a result read after it
// was given back is caught as it would be in memory of its own.
class ResultBlock {
public:
    static ResultBlock* make(std::size_t capacity, std::int64_t holds) {
        void* memory = std::malloc(sizeof(ResultBlock) + capacity);
        if (memory == nullptr) throw std::bad_alloc();
        auto* block = new (memory) ResultBlock(holds);
        ASAN_POISON_MEMORY_REGION(block->space(), capacity);
        return block;
    }

    char* space() { return reinterpret_cast<char*>(this + 1); }

    void drop(std::int64_t holds) {
        if (holds_.fetch_sub(holds, std::memory_order_acq_rel) == holds) {
            this->~ResultBlock();
            std::free(this);
        }
    }

private:
    explicit ResultBlock(std::int64_t holds) : holds_(holds) {}

    std::atomic<std::int64_t> holds_;
};

namespace {

constexpr std::size_t result_alignment = alignof(void*);
static_assert(sizeof(ResultBlock) % result_alignment == 0);

constexpr std::size_t carved_block_capacity = 4096 - sizeof(ResultBlock);
// A larger result has a block of its own, so that one does not leave most of a
// thread's block unused.
constexpr std::size_t largest_carved = carved_block_capacity / 4;

std::size_t aligned_size(std::size_t size) { return (size + result_alignment - 1) & ~(result_alignment - 1); }

ResultMemory unpoisoned(void* bytes, std::size_t size, ResultBlock* block) {
    ASAN_UNPOISON_MEMORY_REGION(bytes, size);
    return {bytes, block};
}

// The block a thread carves from. It holds the block more times than the block has
// results to give, so that carving a result needs no atomic count: the holds of the
// results it carved pass to them, and it drops the rest when it moves to a new block or
// its thread ends.
class Carver {
public:
    Carver() = default;
    Carver(const Carver&) = delete;
    Carver& operator=(const Carver&) = delete;
    ~Carver() { close(); }

    ResultMemory carve(std::size_t size) {
        size = aligned_size(size);
        if (block_ == nullptr || carved_bytes_ + size > carved_block_capacity) {
            close();
            block_ = ResultBlock::make(carved_block_capacity, open_holds);
        }
        void* bytes = block_->space() + carved_bytes_;
        carved_bytes_ += size;
        ++carved_;
        return unpoisoned(bytes, size, block_);
    }

private:
    // More than the results a block can hold, each taking at least one alignment unit.
    static constexpr std::int64_t open_holds = carved_block_capacity / result_alignment + 1;

    void close() {
        if (block_ != nullptr) block_->drop(open_holds - carved_);
        block_ = nullptr;
        carved_ = 0;
        carved_bytes_ = 0;
    }

    ResultBlock* block_ = nullptr;
    std::int64_t carved_ = 0;
    std::size_t carved_bytes_ = 0;
};

thread_local Carver thread_carver;

}  // namespace

ResultMemory carve_result_memory(std::size_t size) {
    if (size > largest_carved) return own_result_memory(size);
    return thread_carver.carve(size);
}

ResultMemory own_result_memory(std::size_t size) {
    size = aligned_size(size);
    ResultBlock* block = ResultBlock::make(size, 1);
    return unpoisoned(block->space(), size, block);
}

void release_result_memory(void* bytes, std::size_t size, ResultBlock* block) {
    ASAN_POISON_MEMORY_REGION(bytes, aligned_size(size));
    block->drop(1);
}

}  // namespace corvane::bindings
