// The parse tree the grammar produces and the builders read.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "parser/rule.hpp"
#include "parser/skipper.hpp"

namespace corvane::parser {

// One successful rule invocation. Children are listed in `ParseTreeView::child_ids`
// from `first_child` on; nodes are immutable once made, so one node may be shared
// by several parents while matching (only one of them survives into the tree).
struct ParseNode {
    std::uint32_t start;
    std::uint32_t end;
    std::uint32_t first_child;
    std::uint32_t child_count;
    Rule rule;
};

class NodeRef;

// A view of a successful parse; valid while the parser that made it is neither
// destroyed nor used for another parse.
struct ParseTreeView {
    std::string_view text;
    std::span<const ParseNode> nodes;
    std::span<const std::uint32_t> child_ids;
    std::uint32_t root_id;
    Skipper skipper;  // over `text`

    NodeRef root() const;
};

class NodeRef {
public:
    NodeRef(const ParseTreeView* tree, std::uint32_t id) : tree_(tree), id_(id) {}

    Rule rule() const { return node().rule; }
    std::uint32_t start() const { return node().start; }
    std::uint32_t end() const { return node().end; }
    std::string_view text() const { return tree_->text.substr(start(), end() - start()); }
    std::string_view source() const { return tree_->text; }
    // The offset of the next element after `offset`, past whitespace and comments.
    std::uint32_t skip_from(std::uint32_t offset) const { return tree_->skipper.skip(offset); }
    std::uint32_t child_count() const { return node().child_count; }
    bool has_children() const { return node().child_count != 0; }
    NodeRef child(std::uint32_t index) const {
        return {tree_, tree_->child_ids[node().first_child + index]};
    }
    std::uint32_t id() const { return id_; }

    class Iterator {
    public:
        using difference_type = std::ptrdiff_t;
        using value_type = NodeRef;
        Iterator() = default;
        Iterator(const ParseTreeView* tree, const std::uint32_t* at) : tree_(tree), at_(at) {}
        NodeRef operator*() const { return {tree_, *at_}; }
        Iterator& operator++() { ++at_; return *this; }
        Iterator operator++(int) { auto copy = *this; ++at_; return copy; }
        bool operator==(const Iterator& other) const { return at_ == other.at_; }

    private:
        const ParseTreeView* tree_ = nullptr;
        const std::uint32_t* at_ = nullptr;
    };

    struct Children {
        Iterator first, last;
        Iterator begin() const { return first; }
        Iterator end() const { return last; }
    };
    Children children() const {
        const std::uint32_t* base = tree_->child_ids.data() + node().first_child;
        return {{tree_, base}, {tree_, base + node().child_count}};
    }

private:
    const ParseNode& node() const { return tree_->nodes[id_]; }

    const ParseTreeView* tree_;
    std::uint32_t id_;
};

inline NodeRef ParseTreeView::root() const { return {this, root_id}; }

}  // namespace corvane::parser
