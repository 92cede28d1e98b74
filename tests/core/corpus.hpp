// Query texts for the core tests: the shared corpora (when present), random token soups
// and mutations of real queries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_corpus {

// The "query" field of every record of a JSON Lines corpus file; empty when unreadable.
std::vector<std::string> load_queries(const std::string& path);

// Deterministic pseudo-random texts: `count` token soups and mutations of `seeds`.
std::vector<std::string> random_texts(const std::vector<std::string>& seeds, std::size_t count,
                                      std::uint64_t seed, std::size_t max_tokens);

}  // namespace testing_corpus
