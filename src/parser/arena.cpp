#include "parser/arena.hpp"

#include <algorithm>

namespace corvane::syntax {

void* Arena::allocate_in_new_block(std::size_t bytes, std::size_t alignment) {
    const std::size_t needed = sizeof(Block) + bytes + alignment;
    if (needed > max_block_bytes / 4 && last_ != nullptr) {
        // Behind the block in use, whose free space stays in use.
        Block* own = static_cast<Block*>(::operator new(needed));
        own->previous = last_->previous;
        own->bytes = needed;
        last_->previous = own;
        const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(own + 1);
        return reinterpret_cast<void*>((start + alignment - 1) & ~(alignment - 1));
    }
    const std::size_t block_bytes = std::max(next_block_bytes_, needed);
    next_block_bytes_ = std::min(next_block_bytes_ * 2, max_block_bytes);
    Block* block = static_cast<Block*>(::operator new(block_bytes));
    block->previous = last_;
    block->bytes = block_bytes;
    last_ = block;
    next_ = reinterpret_cast<char*>(block + 1);
    end_ = reinterpret_cast<char*>(block) + block_bytes;
    return allocate(bytes, alignment);
}

void* Arena::resize(void* data, std::size_t old_bytes, std::size_t new_bytes, std::size_t alignment) {
    char* const start = static_cast<char*>(data);
    const bool last_allocation = start != nullptr && start + old_bytes == next_;
    if (new_bytes <= old_bytes) {
        if (last_allocation) next_ = start + new_bytes;
        return data;
    }
    if (last_allocation && new_bytes <= static_cast<std::size_t>(end_ - start)) {
        next_ = start + new_bytes;
        return data;
    }
    void* moved = allocate(new_bytes, alignment);
    if (old_bytes != 0) std::memcpy(moved, data, old_bytes);
    return moved;
}

std::size_t Arena::reserved_bytes() const {
    std::size_t total = 0;
    for (const Block* block = last_; block != nullptr; block = block->previous) total += block->bytes;
    return total;
}

void Arena::release() {
    while (last_ != nullptr) {
        Block* previous = last_->previous;
        ::operator delete(last_);
        last_ = previous;
    }
    next_ = end_ = nullptr;
}

}  // namespace corvane::syntax
