#include "validator/semantic/closest_match.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "validator/semantic/unicode_lower.hpp"

namespace corvane {
namespace {

constexpr std::size_t max_length_difference = 3;
constexpr std::size_t max_distance = 3;

// The Levenshtein distance between a and b, or nothing as soon as a row shows it exceeds
// max_distance: a row's minimum never decreases in later rows. The rows are the caller's
// buffers so that one call allocates them once for all its candidates.
std::optional<std::size_t> bounded_distance(std::string_view a, std::string_view b,
                                            std::vector<std::size_t>& previous,
                                            std::vector<std::size_t>& current) {
    previous.resize(b.size() + 1);
    current.resize(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        std::size_t row_min = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
            row_min = std::min(row_min, current[j]);
        }
        if (row_min > max_distance) return std::nullopt;
        std::swap(previous, current);
    }
    return previous[b.size()];
}

}  // namespace

SuggestionCandidates::SuggestionCandidates(std::vector<std::string> names) : names_(std::move(names)) {
    lowered_.reserve(names_.size());
    for (const std::string& name : names_) lowered_.push_back(unicode_lower(name));
}

std::optional<std::string_view> SuggestionCandidates::closest_match(std::string_view name) const {
    if (names_.empty()) return std::nullopt;
    const std::string lowered_name = unicode_lower(name);
    std::vector<std::size_t> previous;
    std::vector<std::size_t> current;
    std::optional<std::size_t> kept;
    std::size_t kept_distance = 0;
    for (std::size_t index = 0; index < lowered_.size(); ++index) {
        const std::string& lowered_candidate = lowered_[index];
        const std::size_t shorter = std::min(lowered_name.size(), lowered_candidate.size());
        const std::size_t longer = std::max(lowered_name.size(), lowered_candidate.size());
        if (longer - shorter > max_length_difference) continue;
        const auto distance = bounded_distance(lowered_name, lowered_candidate, previous, current);
        if (!distance || *distance > max_distance) continue;
        if (!kept || *distance < kept_distance) {
            kept = index;
            kept_distance = *distance;
        }
    }
    if (!kept) return std::nullopt;
    return std::string_view(names_[*kept]);
}

}  // namespace corvane
