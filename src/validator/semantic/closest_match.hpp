// The "did you mean" suggestion for an unknown label or relationship type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// Names that may be suggested, each kept with its lower-cased form: a checker asks for a
// suggestion for every unknown name, and lower-casing the candidates each time cost more
// than comparing them.
class SuggestionCandidates {
public:
    SuggestionCandidates() = default;
    explicit SuggestionCandidates(std::vector<std::string> names);

    // The candidate nearest to `name` by Levenshtein distance over the UTF-8 bytes of both
    // texts lower-cased (unicode_lower), when that distance is at most 3; of equally near
    // candidates the first in list order. Candidates whose lower-cased byte length differs
    // from the name's by 4 or more are never suggested. The result views the stored name.
    std::optional<std::string_view> closest_match(std::string_view name) const;

    const std::vector<std::string>& names() const { return names_; }

private:
    std::vector<std::string> names_;
    std::vector<std::string> lowered_;
    std::vector<std::uint64_t> lowered_classes_;  // the bytes of each, folded to 64 classes
};

}  // namespace corvane
