// The parse tree the grammar produces and the builders read.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "parser/rule.hpp"
#include "parser/skipper.hpp"

namespace corvane::parser {

// One successful rule invocation. Children are listed in `ParseTreeView::links` from
// `first_child` on; nodes are immutable once made, so one node may be shared by
// several parents while matching (only one of them survives into the tree).
struct ParseNode {
    std::uint32_t start;
    std::uint32_t end;
    std::uint32_t first_child;
    std::uint32_t child_count;
    Rule rule;
};

// A node as its parent sees it: node `id`, matched as rule `rule`.
//
// Every operand is thirteen levels of the expression chain deep, and most levels hold
// just the next one. Such a level makes no node of its own: the link to its only child
// names the level instead (`Matcher::finish_node`), and `NodeRef` presents the levels
// in between (`level_below`, from the rule list), so readers see the full tree while
// the matcher makes one node where it made thirteen.
struct NodeLink {
    std::uint32_t id;
    Rule rule;
};

class NodeRef;

// A view of a successful parse; valid while the parser that made it is neither
// destroyed nor used for another parse.
struct ParseTreeView {
    std::string_view text;
    std::span<const ParseNode> nodes;
    std::span<const NodeLink> links;
    NodeLink root_link;
    Skipper skipper;  // over `text`

    NodeRef root() const;
};

class NodeRef {
public:
    NodeRef(const ParseTreeView* tree, NodeLink link) : tree_(tree), link_(link) {}

    Rule rule() const { return link_.rule; }
    std::uint32_t start() const { return node().start; }
    std::uint32_t end() const { return node().end; }
    std::string_view text() const { return tree_->text.substr(start(), end() - start()); }
    std::string_view source() const { return tree_->text; }
    // The offset of the next element after `offset`, past whitespace and comments.
    std::uint32_t skip_from(std::uint32_t offset) const { return tree_->skipper.skip(offset); }
    std::uint32_t child_count() const { return folded() ? 1 : node().child_count; }
    bool has_children() const { return child_count() != 0; }
    NodeRef child(std::uint32_t index) const {
        if (folded()) return {tree_, {link_.id, level_below(link_.rule, node().rule)}};
        return {tree_, tree_->links[node().first_child + index]};
    }
    // The rule of the node this level folded into (its own rule when it folded nothing).
    Rule node_rule() const { return node().rule; }
    // The same node seen as `level`, a folded level between this one and the node.
    NodeRef as(Rule level) const { return {tree_, {link_.id, level}}; }

    class Iterator {
    public:
        using difference_type = std::ptrdiff_t;
        using value_type = NodeRef;
        Iterator() = default;
        Iterator(const ParseTreeView* tree, NodeLink parent, std::uint32_t index)
            : tree_(tree), parent_(parent), index_(index) {}
        NodeRef operator*() const { return NodeRef(tree_, parent_).child(index_); }
        Iterator& operator++() { ++index_; return *this; }
        Iterator operator++(int) { auto copy = *this; ++index_; return copy; }
        bool operator==(const Iterator& other) const { return index_ == other.index_; }

    private:
        const ParseTreeView* tree_ = nullptr;
        NodeLink parent_{};
        std::uint32_t index_ = 0;
    };

    struct Children {
        Iterator first, last;
        Iterator begin() const { return first; }
        Iterator end() const { return last; }
    };
    Children children() const { return {{tree_, link_, 0}, {tree_, link_, child_count()}}; }

private:
    bool folded() const { return link_.rule != node().rule; }
    const ParseNode& node() const { return tree_->nodes[link_.id]; }

    const ParseTreeView* tree_;
    NodeLink link_;
};

inline NodeRef ParseTreeView::root() const { return {this, root_link}; }

}  // namespace corvane::parser
