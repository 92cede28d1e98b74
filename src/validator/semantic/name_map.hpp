// A map from names to values for the checker's scopes: a scope holds a handful of
// variables and is copied at every nested scope, which a flat array of entries does with
// one allocation and searches faster than a hash table. Past `indexed_size` entries, which
// only very long queries reach, a hash index keeps lookups constant.
//
// It offers the part of std::unordered_map's interface the checker uses; like it, it
// keeps no order, and erasing moves the last entry into the erased one's place.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace corvane {

template <class Value>
class NameMap {
public:
    using value_type = std::pair<std::string_view, Value>;
    using iterator = typename std::vector<value_type>::iterator;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    NameMap() = default;
    // A copy builds its own index, if it needs one, rather than share the original's.
    NameMap(const NameMap& other) : entries_(other.entries_) {
        if (other.index_) build_index();
    }
    NameMap& operator=(const NameMap& other) {
        if (this != &other) {
            entries_ = other.entries_;
            index_.reset();
            if (other.index_) build_index();
        }
        return *this;
    }
    NameMap(NameMap&&) noexcept = default;
    NameMap& operator=(NameMap&&) noexcept = default;
    ~NameMap() = default;

    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

    iterator find(std::string_view name) { return begin() + static_cast<std::ptrdiff_t>(position(name)); }
    const_iterator find(std::string_view name) const { return begin() + static_cast<std::ptrdiff_t>(position(name)); }
    bool contains(std::string_view name) const { return position(name) != entries_.size(); }

    // The entry of `name`, made from `args` where there was none; true when made.
    template <class... Args>
    std::pair<iterator, bool> try_emplace(std::string_view name, Args&&... args) {
        const std::size_t at = position(name);
        if (at != entries_.size()) return {begin() + static_cast<std::ptrdiff_t>(at), false};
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
        if (at == entries_.size()) return;
        if (index_) index_->erase(name);
        if (at + 1 != entries_.size()) {
            entries_[at] = std::move(entries_.back());
            if (index_) (*index_)[entries_[at].first] = static_cast<std::uint32_t>(at);
        }
        entries_.pop_back();
    }
    void clear() {
        entries_.clear();
        index_.reset();
    }

private:
    static constexpr std::size_t indexed_size = 32;
    static constexpr std::size_t initial_capacity = 8;

    // The entry's position, or size() when there is none.
    std::size_t position(std::string_view name) const {
        if (index_) {
            const auto at = index_->find(name);
            return at == index_->end() ? entries_.size() : at->second;
        }
        for (std::size_t at = 0; at < entries_.size(); ++at) {
            if (same_name(entries_[at].first, name)) return at;
        }
        return entries_.size();
    }

    // Variables are often one letter long: their first byte tells most of them apart, and
    // settles those of one byte, without a call to compare the rest.
    static bool same_name(std::string_view a, std::string_view b) {
        return a.size() == b.size() &&
               (a.empty() || (a[0] == b[0] && std::equal(a.begin() + 1, a.end(), b.begin() + 1)));
    }

    void append(value_type entry) {
        // Room for a typical scope at once, rather than growing through 1, 2 and 4.
        if (entries_.capacity() == 0) entries_.reserve(initial_capacity);
        entries_.push_back(std::move(entry));
        if (index_) {
            index_->emplace(entries_.back().first, static_cast<std::uint32_t>(entries_.size() - 1));
        } else if (entries_.size() > indexed_size) {
            build_index();
        }
    }

    void build_index() {
        index_ = std::make_unique<std::unordered_map<std::string_view, std::uint32_t>>();
        for (std::size_t at = 0; at < entries_.size(); ++at) {
            index_->emplace(entries_[at].first, static_cast<std::uint32_t>(at));
        }
    }

    std::vector<value_type> entries_;
    // Absent until indexed_size: the small scopes that are most of them are made, copied
    // and dropped without a hash table's costs.
    std::unique_ptr<std::unordered_map<std::string_view, std::uint32_t>> index_;
};

}  // namespace corvane
