// The matching engine: parser state, rule invocation with its failure bookkeeping and
// memo, and the combinators the grammar rules are written with.
//
// Matching model: a parsing expression grammar. Sequences restore position and nodes on
// failure, choices are ordered, repetition is greedy, and normal rules skip whitespace
// and comments between their elements. Atomic rules match without skips, nodes or
// bookkeeping inside them.
//
// Failure bookkeeping keeps the furthest failing rule start F and the rules expected
// there. Running a rule from any record equals merging the record it produces from a
// fresh one (F = 0, nothing expected) into the current record: a further F replaces,
// an equal F appends, a nearer F changes nothing. That is what lets a memoised outcome
// be replayed without changing a single syntax-error text.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "parser/parse_tree.hpp"
#include "parser/rule.hpp"
#include "parser/skipper.hpp"

namespace corvane::parser {

// A set of rules, for the expected rules of the failure record.
struct RuleSet {
    std::uint64_t bits[2] = {0, 0};

    static RuleSet of(Rule rule) {
        RuleSet set;
        const auto n = static_cast<unsigned>(rule);
        set.bits[n / 64] |= std::uint64_t{1} << (n % 64);
        return set;
    }
    RuleSet& operator|=(const RuleSet& other) {
        bits[0] |= other.bits[0];
        bits[1] |= other.bits[1];
        return *this;
    }
    bool contains(Rule rule) const {
        const auto n = static_cast<unsigned>(rule);
        return (bits[n / 64] >> (n % 64)) & 1;
    }
};

// The record a memoised invocation produced from a fresh one. Its expected entries are
// kept as their union and their count capped at two: replaying appends them as a block
// that no later cut falls inside (cuts go back to lengths noted before the replay), the
// only question ever asked of a count is whether exactly one entry was added, and the
// message lists the union. Without the cap the list doubles with every nesting level.
struct MemoEntry {
    std::uint64_t key;
    std::uint32_t generation;
    std::uint32_t end;
    std::uint32_t furthest;
    NodeLink node;
    RuleSet expected;
    std::uint8_t expected_count;  // 0, 1, or 2 for "two or more"
    bool ok;
};

// The fast mode's memo of the clause rules (see memoised_in_fast_mode): direct-mapped,
// since losing an entry only costs matching that clause again, so its size stays fixed
// however many clauses a text has.
struct ClauseCacheEntry {
    std::uint64_t key;
    std::uint32_t generation;
    std::uint32_t end;
    NodeLink node;
    bool ok;
};
inline constexpr std::size_t clause_cache_size = 1024;

// Buffers kept by a Parser between parses so that steady-state parsing allocates nothing.
struct MatcherBuffers {
    std::vector<ParseNode> nodes;
    std::vector<NodeLink> links;
    std::vector<NodeLink> pending;  // finished children of the rules now running
    // The expected list: one entry per failing rule, or a replayed block (see MemoEntry).
    std::vector<RuleSet> expected;
    std::vector<MemoEntry> memo;  // open addressing, power-of-two size
    std::vector<ClauseCacheEntry> clause_cache;
    std::uint32_t memo_generation = 0;
    std::uint32_t memo_used = 0;
};

// Counts how often each (rule, offset) was evaluated by rules the memo does not cover;
// more than one evaluation there means the memo misses a rule that can be re-invoked.
struct ReevaluationAudit {
    std::uint32_t worst_count = 0;
    Rule worst_rule = Rule::EOI;
    std::uint32_t worst_offset = 0;
    std::vector<std::uint32_t> counts;  // indexed by offset * rule_count + rule
};

// How a match runs. The exact mode keeps the failure record and (normally) the memo;
// the fast mode keeps neither and gives up once it has evaluated more rules than its
// budget allows, so it stays linear without a memo.
struct MatchMode {
    bool track_failures = true;
    bool memoise = true;
    std::uint64_t evaluation_budget = UINT64_MAX;
    ReevaluationAudit* audit = nullptr;
};

class Matcher {
public:
    enum class Stop : std::uint8_t { None, Nesting, Budget };

    // `skipper` is over the text to match.
    Matcher(const Skipper& skipper, MatcherBuffers& buffers, MatchMode mode);

    // Runs rule cypher over the whole text.
    bool match_query();

    // Why matching stopped short of an answer, if it did; where, for the nesting bound.
    Stop stopped() const { return stopped_; }
    std::uint32_t stopped_at() const { return stopped_at_; }
    std::uint32_t furthest_failure() const { return furthest_; }
    // The rules expected at the furthest failure, in rule-number order.
    std::vector<Rule> expected() const;
    // The link to the tree's root, once the match succeeded.
    std::optional<NodeLink> root() const {
        if (pending_.empty()) return std::nullopt;
        return pending_.front();
    }

    // ---- rules (one function per grammar rule) ----
    // lexical
    bool EOI();
    bool identifier();
    bool backtick_identifier();
    bool keyword();
    bool variable();
    bool label_name();
    bool rel_type_name();
    bool property_key_name();
    bool procedure_result_field();
    bool procedure_name();
    bool namespace_();
    bool function_name();
    bool or_kw();
    bool xor_kw();
    bool and_kw();
    bool not_kw();
    bool count_star();
    bool integer_literal();
    bool float_literal();
    bool string_literal();
    bool boolean_literal();
    bool null_literal();
    bool parameter();
    // expressions
    bool expression();
    bool or_expr();
    bool xor_expr();
    bool and_expr();
    bool not_expr();
    bool comparison_expr();
    bool comparison_op();
    bool add_sub_expr();
    bool mul_div_expr();
    bool mod_expr();
    bool power_expr();
    bool unary_expr();
    bool postfix_expr();
    bool postfix_op();
    bool property_lookup();
    bool subscript_op();
    bool list_slice_op();
    bool atom();
    bool parenthesized_expr();
    bool function_invocation();
    bool case_expression();
    bool list_comprehension();
    bool filter_expression();
    bool id_in_coll();
    bool quantifier_expression();
    bool exists_subquery();
    bool literal();
    bool list_literal();
    bool map_literal();
    bool property_key_value_pair();
    bool property_expression();
    // Whether the comparison_op just matched is IS NULL or IS NOT NULL, which take no operand.
    bool last_comparison_was_null_test() const;
    // The fast mode's bottom-up match of the operator levels (see grammar_expressions.cpp).
    bool operator_levels(int top);
    bool operator_step(int level);
    bool call_may_follow() const;
    // patterns
    bool pattern();
    bool pattern_part();
    bool pattern_element();
    bool node_pattern();
    bool node_labels();
    bool relationship_pattern();
    bool left_arrow();
    bool right_arrow();
    bool rel_types();
    bool range_literal();
    bool properties();
    // statements and clauses
    bool cypher();
    bool statement();
    bool regular_query();
    bool union_clause();
    bool single_query();
    bool single_part_query();
    bool multi_part_query();
    bool reading_clause();
    bool match_clause();
    bool unwind_clause();
    bool in_query_call();
    bool standalone_call();
    bool explicit_procedure_invocation();
    bool yield_items();
    bool yield_item();
    bool updating_clause();
    bool create_clause();
    bool merge_clause();
    bool on_match_or_create();
    bool set_clause();
    bool set_item();
    bool remove_clause();
    bool remove_item();
    bool delete_clause();
    bool with_clause();
    bool return_clause();
    bool return_body();
    bool return_items();
    bool return_item();
    bool order_clause();
    bool sort_item();
    bool skip_clause();
    bool limit_clause();
    bool where_clause();

    // ---- primitives used by the combinators ----
    struct Mark {
        std::uint32_t pos;
        std::uint32_t pending;
    };
    Mark mark() const { return {pos_, static_cast<std::uint32_t>(pending_.size())}; }
    void reset(Mark m) {
        pos_ = m.pos;
        drop_pending(m.pending);
    }
    std::uint32_t pos() const { return pos_; }

    // Implicit whitespace and comments between the elements of a normal rule.
    void skip() {
        // Most elements follow each other directly.
        if (atomic_ || pos_ >= size_ || !(is_whitespace(peek()) || peek() == '/')) return;
        skip_slowly();
    }
    bool literal_text(std::string_view text) {  // "abc"
        if (size_ - pos_ < text.size() || text_[pos_] != text[0] ||
            std::memcmp(text_ + pos_ + 1, text.data() + 1, text.size() - 1) != 0)
            return false;
        pos_ += static_cast<std::uint32_t>(text.size());
        return true;
    }
    bool insensitive_text(std::string_view upper) {  // ^"ABC", given in upper case (letters)
        // Most attempts fail at the first character; a letter in either case masks to
        // its upper case, and nothing else masks to a letter.
        if (pos_ >= size_ || (static_cast<unsigned char>(text_[pos_]) & 0xDF) != upper[0]) return false;
        return insensitive_rest(upper);
    }
    bool at_boundary() const;                       // BOUNDARY, consumes nothing
    bool at_end() const { return pos_ == size_; }
    unsigned char peek(std::uint32_t ahead = 0) const {
        return pos_ + ahead < size_ ? static_cast<unsigned char>(text_[pos_ + ahead]) : 0;
    }
    bool has(std::uint32_t ahead) const { return pos_ + ahead < size_; }

    // Runs `body` as rule `rule`: node, bookkeeping, memo and the nesting bound.
    template <class Body>
    bool invoke(Rule rule, Body&& body);

private:
    struct RecordFrame {
        std::uint32_t furthest;
        std::uint32_t base;
    };

    // Atomic bodies scan bytes directly; these advance pos_ and report success.
    void skip_slowly();
    bool insensitive_rest(std::string_view upper);
    // Runs a rule's body, in atomic mode for an atomic rule.
    template <class Body>
    bool run_body(Rule rule, Body& body) {
        if (rule_kind(rule) != RuleKind::Atomic) return body();
        atomic_ = true;
        const bool ok = body();
        atomic_ = false;
        return ok;
    }
    bool scan_identifier_chars();
    std::uint32_t identifier_run_length() const;
    bool scan_identifier_start();
    bool scan_digits();

    void enter_nesting();
    void leave_nesting() { --nesting_; }
    void stop(Stop reason) {
        stopped_ = reason;
        stopped_at_ = pos_;
    }

    std::uint32_t expected_here(std::uint32_t start) const {
        return start == furthest_ ? static_cast<std::uint32_t>(expected_.size()) - frame_base_ : 0;
    }
    void track_failure(Rule rule, std::uint32_t start, std::uint32_t before);
    RecordFrame open_fresh_record();
    void merge_record(std::uint32_t furthest, const RuleSet& entries, std::uint32_t count);
    void close_fresh_record(RecordFrame frame, Rule rule, std::uint32_t start, bool ok, NodeLink node);
    static std::uint64_t memo_key(Rule rule, std::uint32_t start) {
        return (static_cast<std::uint64_t>(start) << 8) | static_cast<std::uint8_t>(rule);
    }
    std::size_t memo_home_slot(std::uint64_t key) const;
    ClauseCacheEntry& clause_cache_slot(Rule rule, std::uint32_t start) {
        const std::size_t updating = rule == Rule::updating_clause;
        return buffers_.clause_cache[(start * std::size_t{2} + updating) % clause_cache_size];
    }
    const MemoEntry* memo_find(Rule rule, std::uint32_t start) const;
    // Stores `entry`, whose generation is set to the current one.
    void memo_insert(MemoEntry entry);
    // Puts a current entry at the first free slot from its home.
    void memo_place(const MemoEntry& entry);
    void memo_grow();
    void audit_evaluation(Rule rule, std::uint32_t start);
    // Leaves one link for the rule just matched over the children finished since
    // `pending_mark`: a new node, or its only child renamed where the rule folds into it.
    NodeLink finish_node(Rule rule, std::uint32_t start, std::uint32_t pending_mark) {
        if (pending_.size() - pending_mark == 1 && folds_into_child(rule)) {
            NodeLink& only = pending_.back();
            const ParseNode& child = nodes_[only.id];
            if (child.start == start && child.end == pos_) {
                only.rule = rule;
                return only;
            }
        }
        return make_node(rule, start, pending_mark);
    }
    NodeLink make_node(Rule rule, std::uint32_t start, std::uint32_t pending_mark);
    // Discards the nodes finished since `mark` (most failures made none).
    void drop_pending(std::uint32_t mark) {
        if (pending_.size() != mark) pending_.resize(mark);
    }

    const char* text_;
    std::uint32_t size_;
    std::uint32_t pos_ = 0;
    bool atomic_ = false;
    bool track_failures_;
    bool memoise_;
    Stop stopped_ = Stop::None;
    std::uint32_t stopped_at_ = 0;
    int nesting_ = 0;
    std::uint64_t evaluations_left_;

    std::vector<ParseNode>& nodes_;
    std::vector<NodeLink>& links_;
    std::vector<NodeLink>& pending_;
    std::vector<RuleSet>& expected_;
    MatcherBuffers& buffers_;
    std::uint32_t furthest_ = 0;
    std::uint32_t frame_base_ = 0;

    // The same skip runs many times at one offset (every sequence boundary there).
    std::uint32_t skip_cache_from_ = UINT32_MAX;
    std::uint32_t skip_cache_to_ = 0;
    Skipper skipper_;

    ReevaluationAudit* audit_;
};

// ---- grammar expressions: small objects composed into rule bodies ----
namespace g {

template <bool (Matcher::*Fn)()>
struct Call {
    bool operator()(Matcher& m) const { return (m.*Fn)(); }
};
template <bool (Matcher::*Fn)()>
inline constexpr Call<Fn> r{};

struct Lit {
    std::string_view text;
    bool operator()(Matcher& m) const { return m.literal_text(text); }
};
struct ILit {  // case-insensitive; written in upper case
    std::string_view upper;
    bool operator()(Matcher& m) const { return m.insensitive_text(upper); }
};
struct Boundary {
    bool operator()(Matcher& m) const { return m.at_boundary(); }
};
// A word followed by the boundary test with no skip in between.
struct IWord {
    std::string_view upper;
    bool operator()(Matcher& m) const {
        auto at = m.mark();
        if (m.insensitive_text(upper) && m.at_boundary()) return true;
        m.reset(at);
        return false;
    }
};

template <class... E>
struct Seq {
    std::tuple<E...> elements;
    bool operator()(Matcher& m) const {
        const auto at = m.mark();
        if (std::apply([&m](const auto& first, const auto&... rest) {
                return first(m) && ((m.skip(), rest(m)) && ...);
            }, elements))
            return true;
        m.reset(at);
        return false;
    }
};
template <class... E>
constexpr Seq<E...> seq(E... e) { return {{e...}}; }

template <class... E>
struct Choice {
    std::tuple<E...> alternatives;
    bool operator()(Matcher& m) const {
        return std::apply([&m](const auto&... alt) { return (alt(m) || ...); }, alternatives);
    }
};
template <class... E>
constexpr Choice<E...> choice(E... e) { return {{e...}}; }

template <class E>
struct Opt {
    E element;
    bool operator()(Matcher& m) const {
        element(m);
        return true;
    }
};
template <class E>
constexpr Opt<E> opt(E e) { return {e}; }

// e*: greedy; the skip before a repetition that then fails is given back.
template <class E>
struct Star {
    E element;
    bool operator()(Matcher& m) const {
        if (!element(m)) return true;
        for (;;) {
            const auto at = m.mark();
            m.skip();
            if (!element(m) || m.pos() == at.pos) {
                m.reset(at);
                return true;
            }
        }
    }
};
template <class E>
constexpr Star<E> star(E e) { return {e}; }

// e+ is e ~ e*: the skip after the first e stays even when no second e follows.
template <class E>
constexpr auto plus(E e) { return seq(e, star(e)); }

template <class E>
struct Not {
    E element;
    bool operator()(Matcher& m) const {
        const auto at = m.mark();
        const bool matched = element(m);
        m.reset(at);
        return !matched;
    }
};
template <class E>
constexpr Not<E> not_(E e) { return {e}; }

// expression ~ ("," ~ expression)*
inline constexpr auto expression_list = seq(r<&Matcher::expression>, star(seq(Lit{","}, r<&Matcher::expression>)));

}  // namespace g

// ---- rule invocation ----

inline bool memoised_rule(Rule rule) {
    switch (rule) {
        case Rule::expression:
        case Rule::xor_expr:
        case Rule::and_expr:
        case Rule::not_expr:
        case Rule::add_sub_expr:
        case Rule::mul_div_expr:
        case Rule::mod_expr:
        case Rule::power_expr:
        case Rule::unary_expr:
        case Rule::postfix_op:
        case Rule::comparison_op:
        case Rule::or_kw:
        case Rule::xor_kw:
        case Rule::and_kw:
        case Rule::variable:
        case Rule::reading_clause:
        case Rule::updating_clause:
        case Rule::explicit_procedure_invocation:
        case Rule::yield_items:
            return true;
        default:
            return false;
    }
}

// The clauses, which both kinds of single query try at one offset: without a memo the
// fast mode would match every clause before the first WITH twice.
inline bool memoised_in_fast_mode(Rule rule) { return rule == Rule::reading_clause || rule == Rule::updating_clause; }

// Whether `rule` can match text that begins with `c` (0 at the end of the text); a
// superset for every rule. The fast mode fails a rule at once when it cannot, which
// changes no outcome; the exact mode must still see the invocation fail for its record.
[[gnu::always_inline]] constexpr bool may_start(Rule rule, unsigned char c) {
    const unsigned char lower = c | 0x20;
    const bool digit = c >= '0' && c <= '9';
    switch (rule) {
        case Rule::comparison_op:
            return c == '<' || c == '>' || c == '=' || lower == 'i' || lower == 's' || lower == 'e' || lower == 'c';
        case Rule::or_kw: return lower == 'o';
        case Rule::xor_kw: return lower == 'x';
        case Rule::and_kw: return lower == 'a';
        case Rule::not_kw: return lower == 'n';
        case Rule::postfix_op: return c == '.' || c == '[';
        case Rule::property_lookup: return c == '.';
        case Rule::subscript_op:
        case Rule::list_slice_op:
        case Rule::list_literal:
        case Rule::list_comprehension: return c == '[';
        case Rule::literal:
            return digit || c == '"' || c == '\'' || lower == 't' || lower == 'f' || lower == 'n' || c == '[' ||
                   c == '{';
        case Rule::float_literal:
        case Rule::integer_literal: return digit;
        case Rule::string_literal: return c == '"' || c == '\'';
        case Rule::boolean_literal: return lower == 't' || lower == 'f';
        case Rule::null_literal: return lower == 'n';
        case Rule::map_literal: return c == '{';
        case Rule::parameter: return c == '$';
        case Rule::case_expression:
        case Rule::count_star: return lower == 'c';
        case Rule::exists_subquery: return lower == 'e';
        case Rule::quantifier_expression: return lower == 'a' || lower == 'n' || lower == 's';
        case Rule::parenthesized_expr:
        case Rule::node_pattern: return c == '(';
        case Rule::relationship_pattern: return c == '<' || c == '-';
        case Rule::properties: return c == '{' || c == '$';
        case Rule::node_labels:
        case Rule::rel_types: return c == ':';
        case Rule::range_literal: return c == '*';
        case Rule::where_clause:
        case Rule::with_clause: return lower == 'w';
        case Rule::order_clause: return lower == 'o';
        case Rule::skip_clause: return lower == 's';
        case Rule::limit_clause: return lower == 'l';
        case Rule::union_clause: return lower == 'u';
        case Rule::return_clause: return lower == 'r';
        case Rule::reading_clause: return lower == 'o' || lower == 'm' || lower == 'u' || lower == 'c';
        case Rule::updating_clause: return lower == 'c' || lower == 'm' || lower == 's' || lower == 'r' || lower == 'd';
        default: return true;
    }
}

template <class Body>
bool Matcher::invoke(Rule rule, Body&& body) {
    const std::uint32_t start = pos_;
    if (atomic_) {  // inside an atomic rule: a bare match, nothing recorded
        if (body()) return true;
        pos_ = start;
        return false;
    }
    if (stopped_ != Stop::None) return false;

    if (!track_failures_) {
        if (!may_start(rule, peek())) return false;
        ClauseCacheEntry* cached = nullptr;
        if (memoised_in_fast_mode(rule)) {
            cached = &clause_cache_slot(rule, start);
            if (cached->generation == buffers_.memo_generation && cached->key == memo_key(rule, start)) {
                if (!cached->ok) return false;
                pos_ = cached->end;
                pending_.push_back(cached->node);
                return true;
            }
        }
        if (evaluations_left_-- == 0) {
            stop(Stop::Budget);
            return false;
        }
        const auto pending_mark = static_cast<std::uint32_t>(pending_.size());
        const bool ok = run_body(rule, body);
        NodeLink node{};
        if (ok) {
            node = finish_node(rule, start, pending_mark);
        } else {
            pos_ = start;
            drop_pending(pending_mark);
        }
        if (cached) *cached = {memo_key(rule, start), buffers_.memo_generation, pos_, node, ok};
        return ok;
    }

    const bool memoised = memoise_ && memoised_rule(rule);
    if (memoised) {
        if (const MemoEntry* hit = memo_find(rule, start)) {
            merge_record(hit->furthest, hit->expected, hit->expected_count);
            if (!hit->ok) return false;
            pos_ = hit->end;
            pending_.push_back(hit->node);
            return true;
        }
    }
    if (audit_) audit_evaluation(rule, start);

    RecordFrame frame{};
    if (memoised) frame = open_fresh_record();
    const std::uint32_t before = expected_here(start);
    const auto pending_mark = static_cast<std::uint32_t>(pending_.size());

    const bool ok = run_body(rule, body);

    NodeLink node{};
    if (ok) {
        node = finish_node(rule, start, pending_mark);
    } else {
        pos_ = start;
        drop_pending(pending_mark);
        track_failure(rule, start, before);
    }
    if (memoised) close_fresh_record(frame, rule, start, ok, node);
    return ok;
}

}  // namespace corvane::parser
