// The two languages the parser accepts: the specified subset, and the Cypher that
// Neo4j 5 accepts, whose grammar adds rules beside the subset's without changing them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane::parser {

enum class Dialect : std::uint8_t { core, cypher5 };

constexpr std::string_view dialect_name(Dialect dialect) {
    return dialect == Dialect::core ? "core" : "cypher5";
}

constexpr std::optional<Dialect> dialect_named(std::string_view name) {
    if (name == "core") return Dialect::core;
    if (name == "cypher5") return Dialect::cypher5;
    return std::nullopt;
}

}  // namespace corvane::parser
