// The memory of one syntax tree: a bump allocator over blocks that grow geometrically,
// and the two handles the tree holds its parts by, a reference to one part and a span
// of several. A tree is released with its arena, all at once: nothing in it has a
// destructor to run, which is what lets the arena skip them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace corvane::syntax {

// A part of the tree held by another, in the holder's arena; empty where a part is
// optional. Constness carries over from the reference to the part, as for a member.
template <class T>
class Ref {
public:
    Ref() = default;
    explicit Ref(T* part) : ptr_(part) {}

    explicit operator bool() const { return ptr_ != nullptr; }
    const T& operator*() const { return *ptr_; }
    const T* operator->() const { return ptr_; }
    T& operator*() { return *ptr_; }
    T* operator->() { return ptr_; }
    const T* get() const { return ptr_; }

private:
    T* ptr_ = nullptr;
};

// A list of parts in the holder's arena. Its size is 32-bit: the text is shorter than
// 4 GiB, and no list holds more parts than the text has bytes.
template <class T>
class Span {
public:
    Span() = default;
    Span(T* data, std::uint32_t size) : data_(data), size_(size) {}

    std::uint32_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const T* data() const { return data_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& front() const { return data_[0]; }
    const T& back() const { return data_[size_ - 1]; }
    T& front() { return data_[0]; }
    T& back() { return data_[size_ - 1]; }

private:
    T* data_ = nullptr;
    std::uint32_t size_ = 0;
};

class Arena {
public:
    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    // Blocks stay where they are: what the tree points at stays valid in the new owner.
    Arena(Arena&& other) noexcept : blocks_(std::exchange(other.blocks_, Blocks{})) {}
    Arena& operator=(Arena&& other) noexcept {
        if (this != &other) {
            release();
            blocks_ = std::exchange(other.blocks_, Blocks{});
        }
        return *this;
    }
    ~Arena() { release(); }

    // `part` moved into the arena.
    template <class T>
    Ref<T> make(T part) {
        static_assert(std::is_trivially_destructible_v<T>, "the arena runs no destructors");
        return Ref<T>(new (allocate(sizeof(T), alignof(T))) T(std::move(part)));
    }

    // A list of the one `part`, moved into the arena.
    template <class T>
    Span<T> make_single(T part) {
        return Span<T>(&*make(std::move(part)), 1);
    }

    [[gnu::always_inline]] void* allocate(std::size_t bytes, std::size_t alignment) {
        const std::uintptr_t at = (reinterpret_cast<std::uintptr_t>(blocks_.next) + alignment - 1) & ~(alignment - 1);
        if (blocks_.next != nullptr && at + bytes <= reinterpret_cast<std::uintptr_t>(blocks_.end)) {
            blocks_.next = reinterpret_cast<char*>(at + bytes);
            return reinterpret_cast<void*>(at);
        }
        return allocate_in_new_block(bytes, alignment);
    }

    // The `old_bytes` at `data` as `new_bytes`: in place where they end the block in use
    // and it has room, by resizing the block where they are alone in a block of their own,
    // else moved.
    [[gnu::always_inline]] void* resize(void* data, std::size_t old_bytes, std::size_t new_bytes,
                                        std::size_t alignment) {
        // Most lists start here, or are the latest allocation and grow or shrink in place.
        char* const start = static_cast<char*>(data);
        if (start == nullptr) return new_bytes == 0 ? nullptr : allocate(new_bytes, alignment);
        if (blocks_.own == nullptr && start + old_bytes == blocks_.next &&
            new_bytes <= static_cast<std::size_t>(blocks_.end - start)) {
            blocks_.next = start + new_bytes;
            return data;
        }
        return resize_elsewhere(data, old_bytes, new_bytes, alignment);
    }

    // The bytes taken from the system, for measuring.
    std::size_t reserved_bytes() const;

private:
    struct alignas(std::max_align_t) Block {
        Block* previous;
        std::size_t bytes;  // the block's whole size, this header included
        bool mapped;        // a mapping of its own rather than memory from malloc
    };
    // Small trees fit the first block; blocks double up to the cap, so that a huge text
    // leaves at most one block's tail unused, and an allocation beyond a quarter of the
    // cap has a block of its own.
    static constexpr std::size_t first_block_bytes = std::size_t{4} << 10;
    static constexpr std::size_t max_block_bytes = std::size_t{1} << 20;

    struct Blocks {
        Block* last = nullptr;  // the block in use; blocks of their own stand behind it
        char* next = nullptr;   // free space of the block in use
        char* end = nullptr;
        std::size_t next_block_bytes = first_block_bytes;
        // The latest block of its own and the link that points at it: a huge list grows
        // there by resizing the block, which the system does without copying.
        Block* own = nullptr;
        Block** own_link = nullptr;
    };

    void* allocate_in_new_block(std::size_t bytes, std::size_t alignment);
    void* resize_elsewhere(void* data, std::size_t old_bytes, std::size_t new_bytes, std::size_t alignment);
    void start_block(std::size_t bytes);
    // Most arenas released are moved-from or empty.
    void release() {
        if (blocks_.last != nullptr) release_blocks();
    }
    void release_blocks();

    Blocks blocks_;
};

// A list growing in an arena, by doubling, then taken as the tree's span. A list built
// while nothing else is allocated grows and is trimmed in place.
template <class T>
class ListBuilder {
    static_assert(std::is_trivially_copyable_v<T>, "a list moves by copying its bytes");

public:
    explicit ListBuilder(Arena& arena, std::uint32_t expected = 0) : arena_(&arena) {
        if (expected != 0) reserve(expected);
    }
    ListBuilder(const ListBuilder&) = delete;
    ListBuilder& operator=(const ListBuilder&) = delete;
    // A list given up, or only read, gives its room back where nothing came after it.
    ~ListBuilder() { arena_->resize(data_, capacity_ * sizeof(T), 0, alignof(T)); }

    std::uint32_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }

    void push_back(T item) {
        if (size_ == capacity_) reserve(capacity_ == 0 ? 4 : capacity_ * 2);
        new (data_ + size_++) T(std::move(item));
    }

    // The list as a span, the builder left empty for a new list.
    Span<T> take() {
        // Trimming may move a list that has a block of its own.
        if (size_ < capacity_) {
            data_ = static_cast<T*>(arena_->resize(data_, capacity_ * sizeof(T), size_ * sizeof(T), alignof(T)));
        }
        const Span<T> taken(size_ == 0 ? nullptr : data_, size_);
        data_ = nullptr;
        size_ = capacity_ = 0;
        return taken;
    }

private:
    void reserve(std::uint32_t capacity) {
        data_ = static_cast<T*>(arena_->resize(data_, capacity_ * sizeof(T), capacity * sizeof(T), alignof(T)));
        capacity_ = capacity;
    }

    Arena* arena_;
    T* data_ = nullptr;
    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = 0;
};

}  // namespace corvane::syntax
