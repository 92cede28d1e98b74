// The "did you mean" suggestion for an unknown label or relationship type.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvane {

// The candidate nearest to `name` by Levenshtein distance over the UTF-8 bytes of both
// texts lower-cased (unicode_lower), when that distance is at most 3; of equally near
// candidates the first in list order. Candidates whose lower-cased byte length differs
// from the name's by 4 or more are never suggested. The result views the candidate as
// stored in `candidates`.
std::optional<std::string_view> closest_match(std::string_view name, std::span<const std::string> candidates);

}  // namespace corvane
