#include "validator/semantic/closest_match.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "validator/semantic/unicode_lower.hpp"

namespace corvane {
namespace {

constexpr std::size_t max_length_difference = 3;
constexpr std::size_t max_distance = 3;

// The Levenshtein distance between a and b when it is at most `bound`, else nothing. A
// cell further than `bound` from the diagonal lies on no path that short, so each row
// computes only the band within `bound` of it (every cell outside stays above `bound`), and
// a row whose band is all above `bound` ends the comparison: a row's minimum never
// decreases in later rows. The rows are the caller's buffers so that one call allocates
// them once for all its candidates.
std::optional<std::size_t> bounded_distance(std::string_view a, std::string_view b, std::size_t bound,
                                            std::vector<std::size_t>& previous,
                                            std::vector<std::size_t>& current) {
    if (std::max(a.size(), b.size()) - std::min(a.size(), b.size()) > bound) return std::nullopt;
    const std::size_t over = bound + 1;
    previous.assign(b.size() + 1, over);
    current.assign(b.size() + 1, over);
    for (std::size_t j = 0; j <= std::min(b.size(), bound); ++j) previous[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        const std::size_t first = i > bound ? i - bound : 0;
        const std::size_t last = std::min(b.size(), i + bound);
        std::size_t row_min = over;
        if (first == 0) {
            current[0] = i;
            row_min = i;
        } else {
            current[first - 1] = over;  // left of the band, and stale from two rows back
        }
        for (std::size_t j = std::max<std::size_t>(first, 1); j <= last; ++j) {
            const std::size_t substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution, over});
            row_min = std::min(row_min, current[j]);
        }
        if (row_min > bound) return std::nullopt;
        std::swap(previous, current);
    }
    if (previous[b.size()] > bound) return std::nullopt;
    return previous[b.size()];
}

// The set of a text's bytes, folded to 64 classes. Each class one text has and the other
// lacks stands for at least one byte of the first that matches none of the second, which
// takes an edit of its own: so the classes either side lacks bound the distance from below.
std::uint64_t byte_classes(std::string_view text) {
    std::uint64_t classes = 0;
    for (const unsigned char byte : text) classes |= std::uint64_t{1} << (byte % 64);
    return classes;
}

std::size_t fewest_edits(std::uint64_t a, std::uint64_t b) {
    return static_cast<std::size_t>(std::max(std::popcount(a & ~b), std::popcount(b & ~a)));
}

}  // namespace

SuggestionCandidates::SuggestionCandidates(std::vector<std::string> names) : names_(std::move(names)) {
    lowered_.reserve(names_.size());
    lowered_classes_.reserve(names_.size());
    for (const std::string& name : names_) {
        lowered_.push_back(unicode_lower(name));
        lowered_classes_.push_back(byte_classes(lowered_.back()));
    }
}

std::optional<std::string_view> SuggestionCandidates::closest_match(std::string_view name) const {
    if (names_.empty()) return std::nullopt;
    const std::string lowered_name = unicode_lower(name);
    const std::uint64_t name_classes = byte_classes(lowered_name);
    std::vector<std::size_t> previous;
    std::vector<std::size_t> current;
    std::optional<std::size_t> kept;
    std::size_t kept_distance = 0;
    for (std::size_t index = 0; index < lowered_.size(); ++index) {
        const std::string& lowered_candidate = lowered_[index];
        const std::size_t shorter = std::min(lowered_name.size(), lowered_candidate.size());
        const std::size_t longer = std::max(lowered_name.size(), lowered_candidate.size());
        if (longer - shorter > max_length_difference) continue;
        // Of equally near candidates the first is kept, so a later one counts only when
        // strictly nearer.
        const std::size_t bound = kept ? kept_distance - 1 : max_distance;
        if (fewest_edits(name_classes, lowered_classes_[index]) > bound) continue;
        const auto distance = bounded_distance(lowered_name, lowered_candidate, bound, previous, current);
        if (!distance) continue;
        kept = index;
        kept_distance = *distance;
        if (kept_distance == 0) break;
    }
    if (!kept) return std::nullopt;
    return std::string_view(names_[*kept]);
}

}  // namespace corvane
