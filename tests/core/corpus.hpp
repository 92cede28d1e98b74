// Query texts for the core tests: the shared corpora (when present), random token soups
// and mutations of real queries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "schema/schema.hpp"

namespace testing_corpus {

// The "query" field of every record of a JSON Lines corpus file; empty when unreadable.
std::vector<std::string> load_queries(const std::string& path);

// A record's query and, where it has one, the schema it was written for.
struct Record {
    std::string query;
    std::optional<corvane::Schema> schema;
};
std::vector<Record> load_records(const std::string& path);

// Deterministic pseudo-random texts: `count` token soups and mutations of `seeds`.
std::vector<std::string> random_texts(const std::vector<std::string>& seeds, std::size_t count,
                                      std::uint64_t seed, std::size_t max_tokens);

}  // namespace testing_corpus
