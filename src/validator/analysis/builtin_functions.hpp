// Neo4j 5's built-in functions, as far as the analysis needs them: how many arguments
// each takes, which aggregate, what the first argument must be and what comes back.
#pragma once

#include <cstdint>
#include <string_view>

#include "validator/analysis/value_type.hpp"

namespace corvane::analysis {

struct BuiltinFunction {
    std::string_view name;  // lower-cased; calls match it without regard to case
    std::uint8_t min_arguments;
    std::uint8_t max_arguments;  // variadic_arguments for no upper bound
    bool aggregating;
    TypeSet first_argument;  // the types its first argument may have
    ValueType result;
    bool random = false;  // gives another value at each call, which no aggregation may take
};

inline constexpr std::uint8_t variadic_arguments = 255;

// The function a call names, or nullptr for a namespaced, user-defined or unknown one.
const BuiltinFunction* find_builtin_function(std::string_view name);

}  // namespace corvane::analysis
