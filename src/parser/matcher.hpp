// The matching engine: parser state and rule invocation with its failure bookkeeping and
// memo. The grammar rules are Matcher's functions, written with the combinators of
// combinators.hpp; what the engine knows of each rule comes from its row in rule.hpp.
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

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "parser/dialect.hpp"
#include "parser/parse_tree.hpp"
#include "parser/rule.hpp"
#include "parser/skipper.hpp"

namespace corvane::parser {

// A set of rules, for the expected rules of the failure record.
struct RuleSet {
    std::uint64_t bits[4] = {0, 0, 0, 0};
    static_assert(rule_count <= 256);

    static RuleSet of(Rule rule) {
        RuleSet set;
        const auto n = static_cast<unsigned>(rule);
        set.bits[n / 64] |= std::uint64_t{1} << (n % 64);
        return set;
    }
    RuleSet& operator|=(const RuleSet& other) {
        for (int i = 0; i < 4; ++i) bits[i] |= other.bits[i];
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
// Laid out in 64 bytes: the table's stride is then a shift.
struct MemoEntry {
    std::uint64_t key;
    RuleSet expected;
    std::uint32_t generation;
    std::uint32_t end;
    std::uint32_t furthest;
    NodeLink node;
    std::uint8_t expected_count;  // 0, 1, or 2 for "two or more"
    bool ok;
    bool probed;  // whether anything past the first byte took part (see Matcher::probes_)
};
static_assert(sizeof(MemoEntry) == 64);

// How a rule fails at once on a byte it cannot start with, learned where it last did
// (see Matcher::invoke). `key` is 0 for an empty slot.
struct ImmediateFailure {
    std::uint32_t key;
    std::uint8_t expected_count;
    RuleSet expected;
};
inline constexpr std::size_t immediate_failure_slots = 2048;

// The fast mode's memo of the clause rules (`clause_memo` rows): direct-mapped,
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
    // A bit for each `memo` rule at each offset, set once it was evaluated there.
    std::vector<std::uint64_t> evaluated;
    std::vector<ClauseCacheEntry> clause_cache;
    // Kept across texts, since what it holds depends on no text (direct-mapped: a lost
    // entry costs one evaluation).
    std::vector<ImmediateFailure> immediate_failures;
    std::uint32_t memo_generation = 0;
};

// Counts how often each (rule, offset) was evaluated. With every memoised rule kept in
// the memo from its first evaluation, more than one evaluation there means the memo
// misses a rule that can be re-invoked; as matching runs, keeping a `memo` rule from its
// second evaluation (see Matcher::invoke), no count may pass two.
struct ReevaluationAudit {
    bool memoise_first_evaluations = true;
    std::uint32_t worst_count = 0;
    Rule worst_rule = Rule::EOI;
    std::uint32_t worst_offset = 0;
    std::vector<std::uint32_t> counts;  // indexed by offset * rule_count + rule
};

// How a match runs. The exact mode keeps the failure record and (normally) the memo;
// the fast mode keeps neither and gives up once it has evaluated more rules than its
// budget allows, so it stays linear without a memo.
struct MatchMode {
    Dialect dialect = Dialect::core;
    bool track_failures = true;
    bool memoise = true;
    std::uint64_t evaluation_budget = UINT64_MAX;
    ReevaluationAudit* audit = nullptr;
    // Off, the exact mode makes no nodes: only the outcome and the failure record are
    // wanted. Nothing the exact mode does while matching reads a node, so both are the
    // same either way; the fast mode's operator levels read theirs, and it always builds.
    bool build_tree = true;
};

// The body of a subquery ({ ... } after CALL, EXISTS, COUNT or COLLECT) or of a pattern
// comprehension counts as this many levels toward the nesting bound: building, checking
// and inspecting one level of it takes about four times the stack of an expression level,
// and the deepest text must fit the workers' stacks, and the calling thread's, with a wide
// margin.
inline constexpr int subquery_levels = 4;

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
    // The link to the tree's root, once the match succeeded with a tree built.
    std::optional<NodeLink> root() const {
        if (pending_.empty()) return std::nullopt;
        return pending_.front();
    }

    // ---- rules: one function per grammar rule, declared from the rule list ----
#define CORVANE_DECLARE_RULE(name, kind, ...) CORVANE_DECLARE_##kind(name)
#define CORVANE_DECLARE_Normal(name) bool name();
#define CORVANE_DECLARE_Atomic(name) bool name();
#define CORVANE_DECLARE_Silent(name)  // matched by the skipper
    CORVANE_RULES(CORVANE_DECLARE_RULE)
#undef CORVANE_DECLARE_RULE
#undef CORVANE_DECLARE_Normal
#undef CORVANE_DECLARE_Atomic
#undef CORVANE_DECLARE_Silent

    // Whether the comparison_op just matched from `start` takes no operand after it: IS
    // NULL and IS NOT NULL, and in cypher5 the type and normal-form tests (IS ..., "::").
    bool last_comparison_takes_no_operand(std::uint32_t start) const;
    // The fast mode's bottom-up match of the operator levels (see grammar_expressions.cpp).
    bool operator_levels(int top);
    bool operator_step(int level);
    bool call_may_follow() const;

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
    bool cypher5() const { return cypher5_; }

    // Implicit whitespace and comments between the elements of a normal rule.
    void skip() {
        // Most elements follow each other directly.
        if (atomic_ || pos_ >= size_ || !(is_whitespace(peek()) || peek() == '/')) return;
        skip_slowly();
    }
    bool literal_text(std::string_view text) {  // "abc"
        if (pos_ >= size_ || text_[pos_] != text[0]) return false;
        ++probes_;
        if (size_ - pos_ < text.size() || std::memcmp(text_ + pos_ + 1, text.data() + 1, text.size() - 1) != 0)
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
    // The character where the next element would start, past whitespace and comments
    // (0 at the end); consumes nothing.
    unsigned char next_element_char() const {
        const std::uint32_t at = skipper_.skip(pos_);
        return at < size_ ? static_cast<unsigned char>(text_[at]) : 0;
    }

    // Runs `body` as rule `rule`: node, bookkeeping, memo and the nesting bound.
    template <class Body>
    bool invoke(Rule rule, Body&& body);
    // The same for a rule that can hold itself without an expression in between (the
    // expression itself, and nested label expressions, paths, subqueries and types):
    // each such level counts toward the nesting bound.
    template <class Body>
    bool invoke_nested(Rule rule, Body&& body) {
        enter_nesting(1);
        const bool ok = invoke(rule, body);
        leave_nesting(1);
        return ok;
    }
    // Around a subquery's body, once its opening matched: the attempts made at every
    // atom and clause must not count.
    void enter_subquery() { enter_nesting(subquery_levels); }
    void leave_subquery() { leave_nesting(subquery_levels); }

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
    bool scan_exponent();
    std::uint32_t identifier_run_length() const;
    // Characters of an unquoted name; cypher5 names take letters beyond ASCII too, whose
    // UTF-8 bytes all lie above 0x7F.
    bool is_name_start(unsigned char c) const { return is_identifier_start(c) || (cypher5_ && c >= 0x80); }
    bool is_name_char(unsigned char c) const { return is_identifier_char(c) || (cypher5_ && c >= 0x80); }
    bool scan_identifier_start();
    bool scan_digits();

    void enter_nesting(int levels);
    void leave_nesting(int levels) { nesting_ -= levels; }
    void stop(Stop reason) {
        stopped_ = reason;
        stopped_at_ = pos_;
    }

    std::uint32_t expected_here(std::uint32_t start) const {
        return start == furthest_ ? static_cast<std::uint32_t>(expected_.size()) - frame_base_ : 0;
    }
    void track_failure(Rule rule, std::uint32_t start, std::uint32_t before) {
        if (start >= furthest_) track_failure_here_or_beyond(rule, start, before);  // a nearer one changes nothing
    }
    void track_failure_here_or_beyond(Rule rule, std::uint32_t start, std::uint32_t before);
    RecordFrame open_fresh_record();
    void merge_record(std::uint32_t furthest, const RuleSet& entries, std::uint32_t count) {
        if (furthest >= furthest_) merge_record_here_or_beyond(furthest, entries, count);  // a nearer one changes nothing
    }
    void merge_record_here_or_beyond(std::uint32_t furthest, const RuleSet& entries, std::uint32_t count);
    // `memoised`: the outcome goes in the memo. `immediate`: the rule failed at once on
    // its first byte, and the record goes in the immediate failures.
    void close_fresh_record(RecordFrame frame, Rule rule, std::uint32_t start, bool ok, bool memoised, bool probed,
                            bool immediate);
    ImmediateFailure& immediate_failure_slot(std::uint32_t key) {
        constexpr int slot_bits = std::countr_zero(immediate_failure_slots);
        return immediate_failures_[(key * 0x9E3779B9u) >> (32 - slot_bits)];
    }
    // The key of `rule` failing here on its first byte (or at the end), in this dialect.
    std::uint32_t immediate_failure_key(Rule rule) const {
        const std::uint32_t byte = pos_ < size_ ? static_cast<unsigned char>(text_[pos_]) : 256;
        return 1 + ((static_cast<std::uint32_t>(rule) * 257 + byte) << 1 | (cypher5_ ? 1 : 0));
    }
    // The learned failure of `rule` here, if one is known.
    const ImmediateFailure* known_immediate_failure(Rule rule) {
        const std::uint32_t key = immediate_failure_key(rule);
        const ImmediateFailure& slot = immediate_failure_slot(key);
        return slot.key == key ? &slot : nullptr;
    }
    static std::uint64_t memo_key(Rule rule, std::uint32_t start) {
        return (static_cast<std::uint64_t>(start) << 8) | static_cast<std::uint8_t>(rule);
    }
    // Fibonacci hashing takes the product's top bits, which every bit of the key reaches;
    // lower bits let the keys of nearby offsets pile up in long probe runs.
    std::size_t memo_home_slot(std::uint64_t key) const {
        return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> memo_hash_shift_);
    }
    // Points the matcher at the memo table as it now is.
    void use_memo_table();
    ClauseCacheEntry& clause_cache_slot(Rule rule, std::uint32_t start) {
        return buffers_.clause_cache[(start * clause_memo_rules + clause_memo_index[static_cast<int>(rule)]) %
                                     clause_cache_size];
    }
    // The `memo` rules numbered from 0, for the bits of MatcherBuffers::evaluated.
    static constexpr std::size_t memo_rules = number_rules(Memo::exact).count;
    static constexpr auto memo_index = number_rules(Memo::exact).index;
    // The `clause_memo` rules numbered from 0, so that those at one offset share no slot.
    static constexpr std::size_t clause_memo_rules = number_rules(Memo::clause).count;
    static constexpr auto clause_memo_index = number_rules(Memo::clause).index;
    const MemoEntry* memo_find(Rule rule, std::uint32_t start) const;
    // Whether `rule` is evaluated at `start` for the first time; marks it evaluated.
    bool first_evaluation(Rule rule, std::uint32_t start) {
        const std::size_t bit = static_cast<std::size_t>(start) * memo_rules + memo_index[static_cast<int>(rule)];
        if (bit / 64 >= evaluated_words_) cover_evaluated(bit / 64);
        std::uint64_t& word = buffers_.evaluated[bit / 64];
        const std::uint64_t mask = std::uint64_t{1} << (bit % 64);
        const bool first = (word & mask) == 0;
        word |= mask;
        return first;
    }
    // Clears the bits of this text up to `word` and some way past: they are cleared as
    // matching reaches them, since a text mostly fails early, and clearing a huge text's
    // bits at once would cost more than matching it.
    void cover_evaluated(std::size_t word);
    // The slot a new entry of `key` takes, claimed for the current generation.
    MemoEntry& memo_claim(std::uint64_t key);
    // The first free slot from the home of `key`.
    std::size_t memo_free_slot(std::uint64_t key) const;
    void memo_grow();
    void audit_evaluation(Rule rule, std::uint32_t start);
    // Leaves one link for the rule just matched over the children finished since
    // `pending_mark`: a new node, or its only child renamed where the rule folds into it.
    // Inlined in every rule, where the rule's own facts decide the fold at compile time;
    // left to itself the compiler calls it from the larger rules.
    [[gnu::always_inline]] NodeLink finish_node(Rule rule, std::uint32_t start, std::uint32_t pending_mark) {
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
    bool cypher5_;
    bool track_failures_;
    bool build_tree_;
    bool memoise_;
    // Whether a `memo` rule goes in the memo only from its second evaluation at an
    // offset on (see invoke).
    bool memoise_again_only_;
    bool learn_immediate_failures_;
    // Counts the moments a match may have looked past the byte it started at: a literal
    // whose first byte matched, a skip, a rule that matched, an atomic rule on a byte it
    // can start with (its bytes are read uncounted). A rule that fails on a byte it cannot
    // start with, while none of these happen, fails the same way wherever that byte
    // stands: its record depends on that byte and the dialect alone, and is learned once
    // (see invoke).
    std::uint64_t probes_ = 0;
    // The deepest nesting reached, while an immediate failure is being learned: one that
    // entered a level is not learned, so a replay never passes the nesting bound where
    // the evaluation would have stopped.
    int nesting_peak_ = 0;
    Stop stopped_ = Stop::None;
    std::uint32_t stopped_at_ = 0;
    int nesting_ = 0;
    std::uint64_t evaluations_left_;

    std::vector<ParseNode>& nodes_;
    std::vector<NodeLink>& links_;
    std::vector<NodeLink>& pending_;
    std::vector<RuleSet>& expected_;
    MatcherBuffers& buffers_;
    // The memo table, as use_memo_table left it.
    MemoEntry* memo_ = nullptr;
    std::size_t memo_mask_ = 0;
    int memo_hash_shift_ = 0;
    std::uint32_t memo_generation_ = 0;
    std::uint32_t memo_used_ = 0;
    std::size_t evaluated_words_ = 0;  // the words of buffers_.evaluated cleared for this text
    ImmediateFailure* immediate_failures_ = nullptr;  // buffers_.immediate_failures, sized once
    std::uint32_t furthest_ = 0;
    std::uint32_t frame_base_ = 0;

    // The same skip runs many times at one offset (every sequence boundary there).
    std::uint32_t skip_cache_from_ = UINT32_MAX;
    std::uint32_t skip_cache_to_ = 0;
    Skipper skipper_;

    ReevaluationAudit* audit_;
};

// ---- rule invocation ----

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
        if (facts_of(rule).memo == Memo::clause) {
            cached = &clause_cache_slot(rule, start);
            if (cached->generation == memo_generation_ && cached->key == memo_key(rule, start)) {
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
        if (cached) *cached = {memo_key(rule, start), memo_generation_, pos_, node, ok};
        return ok;
    }

    const std::uint64_t probes = probes_;
    const bool immediate = learn_immediate_failures_ && !may_start(rule, peek());
    if (immediate) {
        if (const ImmediateFailure* known = known_immediate_failure(rule)) {
            merge_record(start, known->expected, known->expected_count);
            return false;
        }
    } else if (rule_kind(rule) == RuleKind::Atomic) {
        ++probes_;
    }
    // A `memo` rule is seldom evaluated twice at an offset, unlike a clause, which both
    // kinds of single query try: its first evaluation there runs as any other rule's,
    // and only a second goes in the memo. No evaluation is then one of more than two,
    // and the first costs no entry.
    bool memoised = memoise_ && facts_of(rule).memo != Memo::none;
    if (memoised && memoise_again_only_ && facts_of(rule).memo == Memo::exact && first_evaluation(rule, start)) {
        memoised = false;
    } else if (memoised) {
        if (const MemoEntry* hit = memo_find(rule, start)) {
            merge_record(hit->furthest, hit->expected, hit->expected_count);
            if (hit->probed) ++probes_;
            if (!hit->ok) return false;
            pos_ = hit->end;
            if (build_tree_) pending_.push_back(hit->node);
            return true;
        }
    }
    if (audit_) audit_evaluation(rule, start);

    RecordFrame frame{};
    const int nesting_peak = nesting_peak_;
    if (memoised || immediate) {
        frame = open_fresh_record();
        nesting_peak_ = nesting_;
    }
    const std::uint32_t before = expected_here(start);
    const auto pending_mark = static_cast<std::uint32_t>(pending_.size());

    const bool ok = run_body(rule, body);

    if (ok) {
        if (build_tree_) finish_node(rule, start, pending_mark);
        ++probes_;
    } else {
        pos_ = start;
        drop_pending(pending_mark);
        track_failure(rule, start, before);
    }
    if (memoised || immediate) {
        close_fresh_record(frame, rule, start, ok, memoised, probes_ != probes, immediate);
        nesting_peak_ = std::max(nesting_peak, nesting_peak_);
    }
    return ok;
}

}  // namespace corvane::parser
