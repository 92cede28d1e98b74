/*
 * Holds the out-of-line half of a matcher: text position, failure record, memo table and the tree
 * being built. The constructor takes over reusable buffers and makes their old contents stale,
 * then match_query starts the top rule. As rules run through invoke, it calls back here to open a
 * fresh failure record, close it into the enclosing one, store the outcome in the memo and turn
 * finished children into nodes. The buffers are borrowed, so one set can serve only one live
 * Matcher at a time.
 */
#include "parser/matcher.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "parser/parser.hpp"
#include "parser/skipper.hpp"

namespace corvane::parser {

Matcher::Matcher(const Skipper& skipper, MatcherBuffers& buffers, MatchMode mode)
    : text_(skipper.text.data()),
      size_(static_cast<std::uint32_t>(skipper.text.size())),
      cypher5_(mode.dialect == Dialect::cypher5),
      track_failures_(mode.track_failures),
      // The fast mode's operator levels read the nodes they made.
      build_tree_(mode.build_tree || !mode.track_failures),
      memoise_(mode.memoise && mode.track_failures),
      memoise_again_only_(memoise_ && (mode.audit == nullptr || !mode.audit->memoise_first_evaluations)),
      // The plain matcher, which the differential tests hold this one to, and the audit,
      // which counts evaluations, learn nothing.
      learn_immediate_failures_(memoise_ && mode.audit == nullptr),
      evaluations_left_(mode.evaluation_budget),
      nodes_(buffers.nodes),
      links_(buffers.links),
      pending_(buffers.pending),
      expected_(buffers.expected),
      buffers_(buffers),
      skipper_(skipper),
      audit_(mode.audit) {
    nodes_.clear();
    links_.clear();
    pending_.clear();
    expected_.clear();
    // A new generation makes each older memo and clause entry stale at once, so neither table is
    // cleared per text. Zero is what unused entries carry, so it must never be the current
    // generation.
    if (++buffers_.memo_generation == 0) {  // stamps wrapped: forget every entry for real
        for (auto& entry : buffers_.memo) entry.generation = 0;
        for (auto& entry : buffers_.clause_cache) entry.generation = 0;
        buffers_.memo_generation = 1;
    }
    // The size must be a power of two, because use_memo_table derives a mask and a shift from it.
    if (buffers_.memo.empty()) buffers_.memo.resize(1024, MemoEntry{});
    memo_generation_ = buffers_.memo_generation;
    use_memo_table();
    if (buffers_.clause_cache.empty()) buffers_.clause_cache.resize(clause_cache_size, ClauseCacheEntry{});
    if (learn_immediate_failures_ && buffers_.immediate_failures.empty()) {
        buffers_.immediate_failures.resize(immediate_failure_slots, ImmediateFailure{});
    }
    immediate_failures_ = buffers_.immediate_failures.data();
    // Bits left by an earlier text are still in the buffer; counting no words as cleared makes
    // first_evaluation call cover_evaluated before it reads one.
    evaluated_words_ = 0;
    if (audit_) audit_->counts.assign((static_cast<std::size_t>(size_) + 1) * rule_count, 0);
}

bool Matcher::match_query() { return cypher(); }

void Matcher::cover_evaluated(std::size_t word) {
    const std::size_t text_words = ((static_cast<std::size_t>(size_) + 1) * memo_rules + 63) / 64;
    // Coverage at least doubles, so repeated calls stay cheap: reaching word 0 clears 64 words,
    // then reaching word 64 clears up to 128. The cap is the number of words this text can use,
    // counting the end offset too.
    const std::size_t covered = std::min(std::max({word + 1, 2 * evaluated_words_, std::size_t{64}}), text_words);
    std::vector<std::uint64_t>& bits = buffers_.evaluated;
    if (bits.size() < covered) bits.resize(std::max(covered, 2 * bits.size()));
    std::fill(bits.begin() + static_cast<std::ptrdiff_t>(evaluated_words_),
              bits.begin() + static_cast<std::ptrdiff_t>(covered), 0);
    evaluated_words_ = covered;
}

// ---- primitives ----

void Matcher::skip_slowly() {
    // Counted even when the cache answers, since the outcome still depends on bytes past the
    // first.
    ++probes_;
    if (pos_ == skip_cache_from_) {
        pos_ = skip_cache_to_;
        return;
    }
    const std::uint32_t from = pos_;
    pos_ = skipper_.skip(pos_);
    skip_cache_from_ = from;
    skip_cache_to_ = pos_;
}

// Relies on insensitive_text having matched the first character, so the loop starts at 1 and the
// subtraction cannot wrap. The position moves only on a full match.
bool Matcher::insensitive_rest(std::string_view upper) {
    ++probes_;
    if (size_ - pos_ < upper.size()) return false;
    for (std::size_t i = 1; i < upper.size(); ++i) {
        if (ascii_upper(text_[pos_ + i]) != upper[i]) return false;
    }
    pos_ += static_cast<std::uint32_t>(upper.size());
    return true;
}

bool Matcher::at_boundary() const { return pos_ == size_ || !is_identifier_char(peek()); }

void Matcher::enter_nesting(int levels) {
    nesting_ += levels;
    nesting_peak_ = std::max(nesting_peak_, nesting_);
    // Only the first stop is recorded, so stopped_at keeps the place where the bound was first
    // passed. The level stays counted even then, because the caller still leaves it.
    if (nesting_ > max_nesting_depth && stopped_ == Stop::None) stop(Stop::Nesting);
}

// ---- failure bookkeeping ----

void Matcher::track_failure_here_or_beyond(Rule rule, std::uint32_t start, std::uint32_t before) {
    // A further failure makes the current frame's entries obsolete; those below frame_base_ belong
    // to enclosing records and must survive.
    if (start > furthest_) {
        expected_.resize(frame_base_);
        furthest_ = start;
    } else {
        if (expected_here(start) == before + 1) return;  // one more specific rule failed right here: keep it
        // Several inner failures, or none, are replaced by this rule alone. With 2 entries before
        // and 5 now, the list is cut to 2 and this rule becomes the third.
        expected_.resize(frame_base_ + before);
    }
    expected_.push_back(RuleSet::of(rule));
}

std::vector<Rule> Matcher::expected() const {
    RuleSet all;
    for (const RuleSet& entry : expected_) all |= entry;
    std::vector<Rule> rules;
    for (int word = 0; word < 4; ++word) {
        // Clearing the lowest set bit each round yields rules in ascending number; bit 3 of word 1
        // gives rule 67.
        for (std::uint64_t bits = all.bits[word]; bits != 0; bits &= bits - 1) {
            rules.push_back(static_cast<Rule>(word * 64 + std::countr_zero(bits)));
        }
    }
    return rules;
}

Matcher::RecordFrame Matcher::open_fresh_record() {
    const RecordFrame outer{furthest_, frame_base_};
    furthest_ = 0;
    // The enclosing entries stay in the list below the new base, so opening a record copies
    // nothing.
    frame_base_ = static_cast<std::uint32_t>(expected_.size());
    return outer;
}

void Matcher::merge_record_here_or_beyond(std::uint32_t furthest, const RuleSet& entries, std::uint32_t count) {
    if (furthest > furthest_) {
        expected_.resize(frame_base_);
        furthest_ = furthest;
    }
    if (count >= 1) expected_.push_back(entries);
    // The empty set adds no rule to the message, but keeps the count at two so that the enclosing
    // rule does not take the block for a single specific failure.
    if (count >= 2) expected_.push_back(RuleSet{});
}

void Matcher::close_fresh_record(RecordFrame outer, Rule rule, std::uint32_t start, bool ok, bool memoised,
                                 bool probed, bool immediate) {
    const std::uint32_t fresh_begin = frame_base_;
    const std::uint32_t fresh_furthest = furthest_;
    const auto fresh_count = static_cast<std::uint32_t>(expected_.size()) - fresh_begin;
    const auto capped_count = static_cast<std::uint8_t>(fresh_count < 2 ? fresh_count : 2);
    RuleSet fresh_rules;
    for (std::uint32_t i = fresh_begin; i < expected_.size(); ++i) fresh_rules |= expected_[i];

    if (memoised) {
        MemoEntry& entry = memo_claim(memo_key(rule, start));
        entry.expected = fresh_rules;
        entry.end = pos_;
        entry.furthest = fresh_furthest;
        entry.node = ok && build_tree_ ? pending_.back() : NodeLink{};  // a match leaves its node last
        entry.expected_count = capped_count;
        entry.ok = ok;
        entry.probed = probed;
    }
    // A failure at once that looked at its first byte alone and entered no nesting level
    // ends with its own failure there as the furthest.
    if (immediate && !ok && !probed && nesting_peak_ == nesting_ && fresh_furthest == start) {
        // invoke has already put the position back to the start, so this key equals the one a
        // later lookup computes.
        const std::uint32_t key = immediate_failure_key(rule);
        immediate_failure_slot(key) = {key, capped_count, fresh_rules};
    }

    // Merge the fresh record into the enclosing one.
    if (furthest_ > outer.furthest) {
        // With an outer base of 2 and fresh entries at 5 and 6, entries 2 to 4 go and the fresh
        // ones slide down to 2 and 3. On equal offsets both runs already lie side by side and
        // nothing moves.
        expected_.erase(expected_.begin() + outer.base, expected_.begin() + fresh_begin);
    } else if (furthest_ < outer.furthest) {
        expected_.resize(fresh_begin);
        furthest_ = outer.furthest;
    }
    frame_base_ = outer.base;
}

// Must run whenever the table is replaced, since memo_ is a raw pointer into it. For 1024 entries
// the mask is 1023 and the shift 54, leaving the top ten bits as home slot.
void Matcher::use_memo_table() {
    memo_ = buffers_.memo.data();
    memo_mask_ = buffers_.memo.size() - 1;
    memo_hash_shift_ = 64 - std::countr_zero(buffers_.memo.size());
}

MemoEntry& Matcher::memo_claim(std::uint64_t key) {
    // Growing at half full guarantees a free slot, without which the probe loops here would not
    // end. A table of 1024 doubles before its 513th entry.
    if (memo_used_ * 2 >= memo_mask_ + 1) memo_grow();
    ++memo_used_;
    MemoEntry& entry = memo_[memo_free_slot(key)];
    entry.key = key;
    entry.generation = memo_generation_;
    return entry;
}

std::size_t Matcher::memo_free_slot(std::uint64_t key) const {
    std::size_t slot = memo_home_slot(key);
    while (memo_[slot].generation == memo_generation_) slot = (slot + 1) & memo_mask_;
    return slot;
}

const MemoEntry* Matcher::memo_find(Rule rule, std::uint32_t start) const {
    const std::uint64_t key = memo_key(rule, start);
    std::size_t slot = memo_home_slot(key);
    // A stale slot ends the search: entries are not removed within a generation, so a probe run
    // has no gaps.
    while (memo_[slot].generation == memo_generation_) {
        if (memo_[slot].key == key) return &memo_[slot];
        slot = (slot + 1) & memo_mask_;
    }
    return nullptr;
}

void Matcher::memo_grow() {
    std::vector<MemoEntry> old(buffers_.memo.size() * 2, MemoEntry{});
    old.swap(buffers_.memo);
    use_memo_table();
    for (const MemoEntry& entry : old) {
        // Stale entries are dropped here, and live ones are placed anew because the home slot
        // depends on the table size. memo_used_ stays right, as it counts only live ones.
        if (entry.generation == memo_generation_) memo_[memo_free_slot(entry.key)] = entry;
    }
}

void Matcher::audit_evaluation(Rule rule, std::uint32_t start) {
    const std::uint32_t count =
        ++audit_->counts[static_cast<std::size_t>(start) * rule_count + static_cast<std::size_t>(rule)];
    if (count > audit_->worst_count) {
        audit_->worst_count = count;
        audit_->worst_rule = rule;
        audit_->worst_offset = start;
    }
}

NodeLink Matcher::make_node(Rule rule, std::uint32_t start, std::uint32_t pending_mark) {
    const auto count = static_cast<std::uint32_t>(pending_.size()) - pending_mark;
    const NodeLink link{static_cast<std::uint32_t>(nodes_.size()), rule};
    // The node's children will start at the current end of links_, so it must be recorded before
    // they are appended below.
    nodes_.push_back({start, pos_, static_cast<std::uint32_t>(links_.size()), count, rule});
    // Most nodes are leaves or hold one child.
    if (count == 0) {
        pending_.push_back(link);
    } else if (count == 1) {
        links_.push_back(pending_.back());
        pending_.back() = link;
    } else {
        // Copying the children together lets the node describe them by first index and count; its
        // own link then takes their place for the parent to collect.
        links_.insert(links_.end(), pending_.begin() + pending_mark, pending_.end());
        drop_pending(pending_mark);
        pending_.push_back(link);
    }
    return link;
}

}  // namespace corvane::parser
