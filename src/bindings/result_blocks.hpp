// Memory for a batch's results, which are made on the batch's threads and freed one by
// one, long after, on whichever thread drops them.
//
// Each thread carves the results it makes from a block of its own, one after another,
// and a block goes back to the C allocator when the last result carved from it does.
// Giving a result back is then one atomic decrement, where a free of its own cost the
// thread that drops a batch's results up to about 55 ns each (glibc's malloc locks once
// a second thread has allocated), all of it serial after the batch. The price is that a
// block lives as long as any one of its results: keeping one result in a hundred of a
// batch can keep most of its memory.
#pragma once

#include <cstddef>

namespace corvane::bindings {

class ResultBlock;

struct ResultMemory {
    void* bytes;
    ResultBlock* block;  // for release_result_memory
};

// Memory for `size` bytes, aligned for pointers, carved from the calling thread's block.
// Throws std::bad_alloc.
ResultMemory carve_result_memory(std::size_t size);

// Memory for `size` bytes, aligned for pointers, in a block that holds nothing else: for
// a result that may well be kept alone. Throws std::bad_alloc.
ResultMemory own_result_memory(std::size_t size);

// Gives back `bytes`, the `size` bytes one of the two above gave with `block`; on any
// thread.
void release_result_memory(void* bytes, std::size_t size, ResultBlock* block);

}  // namespace corvane::bindings
