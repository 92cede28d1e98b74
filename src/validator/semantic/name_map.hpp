// A map from names to values for the checker's scopes: a scope holds a handful of
// variables and is copied at every nested scope, which a flat array of entries does
// without an allocation while it fits in place, and searches faster than a hash table.
// Past `indexed_size` entries, which only very long queries reach, a hash index keeps
// lookups constant.
//
// It offers the part of std::unordered_map's interface the checker uses; like it, it
// keeps no order, and erasing moves the last entry into the erased one's place.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace corvane {

template <class Value>
class NameMap {
public:
    using value_type = std::pair<std::string_view, Value>;
    using iterator = value_type*;
    using const_iterator = const value_type*;
    // Entries are copied and dropped as bytes are.
    static_assert(std::is_trivially_copy_constructible_v<value_type> &&
                  std::is_trivially_destructible_v<value_type>);

    // Provided, so that a value-initialized map (Scope{}) is not zeroed first: its room
    // in place is raw bytes, and zeroing them costs more than the rest of making it.
    NameMap() noexcept {}
    // A copy builds its own index, if it needs one, rather than share the original's.
    NameMap(const NameMap& other) { copy_from(other); }
    NameMap& operator=(const NameMap& other) {
        if (this != &other) {
            clear();
            copy_from(other);
        }
        return *this;
    }
    NameMap(NameMap&& other) noexcept { take_from(other); }
    NameMap& operator=(NameMap&& other) noexcept {
        if (this != &other) {
            release();
            take_from(other);
        }
        return *this;
    }
    ~NameMap() { release(); }

    iterator begin() { return entries_; }
    iterator end() { return entries_ + size_; }
    const_iterator begin() const { return entries_; }
    const_iterator end() const { return entries_ + size_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    iterator find(std::string_view name) { return begin() + static_cast<std::ptrdiff_t>(position(name)); }
    const_iterator find(std::string_view name) const { return begin() + static_cast<std::ptrdiff_t>(position(name)); }
    bool contains(std::string_view name) const { return position(name) != size_; }

    // The entry of `name`, made from `args` where there was none; true when made.
    template <class... Args>
    std::pair<iterator, bool> try_emplace(std::string_view name, Args&&... args) {
        const std::size_t at = position(name);
        if (at != size_) return {begin() + static_cast<std::ptrdiff_t>(at), false};
        append(value_type{name, Value(std::forward<Args>(args)...)});
        return {end() - 1, true};
    }
    std::pair<iterator, bool> emplace(std::string_view name, Value value) { return try_emplace(name, std::move(value)); }
    std::pair<iterator, bool> insert(const value_type& entry) { return try_emplace(entry.first, entry.second); }
    std::pair<iterator, bool> insert_or_assign(std::string_view name, Value value) {
        auto [at, made] = try_emplace(name);
        at->second = std::move(value);
        return {at, made};
    }
    Value& operator[](std::string_view name) { return try_emplace(name).first->second; }

    void erase(std::string_view name) {
        const std::size_t at = position(name);
        if (at == size_) return;
        if (index_) index_->erase(name);
        if (at + 1 != size_) {
            new (entries_ + at) value_type(entries_[size_ - 1]);
            if (index_) (*index_)[entries_[at].first] = static_cast<std::uint32_t>(at);
        }
        --size_;
    }
    void clear() {
        size_ = 0;
        index_.reset();
    }

private:
    static constexpr std::size_t indexed_size = 32;
    // A typical scope's entries fit in place.
    static constexpr std::uint32_t in_place_capacity = 8;

    // The entry's position, or size() when there is none.
    std::size_t position(std::string_view name) const {
        if (index_) {
            const auto at = index_->find(name);
            return at == index_->end() ? size_ : at->second;
        }
        for (std::size_t at = 0; at < size_; ++at) {
            if (same_name(entries_[at].first, name)) return at;
        }
        return size_;
    }

    // Variables are short, often one letter: a loop over their bytes settles them sooner
    // than a call to compare memory would start.
    static bool same_name(std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (a[i] != b[i]) return false;
        }
        return true;
    }

    void append(const value_type& entry) {
        if (size_ == capacity_) [[unlikely]] reserve(2 * capacity_);
        new (entries_ + size_) value_type(entry);
        ++size_;
        if (index_ || size_ > indexed_size) [[unlikely]] index_last();
    }

    // Out of line, as only long scopes come here.
    [[gnu::noinline]] void index_last() {
        if (index_) {
            index_->emplace(entries_[size_ - 1].first, static_cast<std::uint32_t>(size_ - 1));
        } else {
            build_index();
        }
    }

    void build_index() {
        index_ = std::make_unique<std::unordered_map<std::string_view, std::uint32_t>>();
        for (std::size_t at = 0; at < size_; ++at) {
            index_->emplace(entries_[at].first, static_cast<std::uint32_t>(at));
        }
    }

    // Room for `capacity` entries, more than there is room for now, the ones held kept; on
    // the heap. Out of line: its callers come here only when they outgrow the room.
    [[gnu::noinline]] void reserve(std::uint32_t capacity) {
        auto* grown = static_cast<value_type*>(std::malloc(capacity * sizeof(value_type)));
        if (grown == nullptr) throw std::bad_alloc();
        std::uninitialized_copy(entries_, entries_ + size_, grown);
        if (entries_ != in_place()) std::free(entries_);
        entries_ = grown;
        capacity_ = capacity;
    }

    void copy_from(const NameMap& other) {
        if (other.size_ > capacity_) [[unlikely]] reserve(other.size_);
        std::uninitialized_copy(other.entries_, other.entries_ + other.size_, entries_);
        size_ = other.size_;
        if (other.index_) build_index();
    }

    // Takes `other`'s entries, and leaves it empty.
    void take_from(NameMap& other) {
        if (other.entries_ == other.in_place()) {
            std::uninitialized_copy(other.entries_, other.entries_ + other.size_, entries_);
        } else {
            entries_ = std::exchange(other.entries_, other.in_place());
            capacity_ = std::exchange(other.capacity_, in_place_capacity);
        }
        size_ = std::exchange(other.size_, 0);
        index_ = std::move(other.index_);
    }

    void release() {
        if (entries_ != in_place()) std::free(entries_);
        entries_ = in_place();
        capacity_ = in_place_capacity;
        size_ = 0;
        index_.reset();
    }

    value_type* in_place() { return std::launder(reinterpret_cast<value_type*>(in_place_bytes_)); }

    alignas(value_type) std::byte in_place_bytes_[in_place_capacity * sizeof(value_type)];
    value_type* entries_ = in_place();
    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = in_place_capacity;
    // Absent until indexed_size: the small scopes that are most of them are made, copied
    // and dropped without a hash table's costs.
    std::unique_ptr<std::unordered_map<std::string_view, std::uint32_t>> index_;
};

}  // namespace corvane
