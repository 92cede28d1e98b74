// What the text tells of a value's type: the set of types it may have, one bit each.
// A set of more than one type, or all of them, is what the text leaves open.
#pragma once

#include <cstdint>
#include <string>

#include "parser/syntax_tree.hpp"

namespace corvane::analysis {

using TypeSet = std::uint16_t;

namespace types {
inline constexpr TypeSet boolean = 1 << 0;
inline constexpr TypeSet integer = 1 << 1;
inline constexpr TypeSet floating = 1 << 2;
inline constexpr TypeSet string = 1 << 3;
inline constexpr TypeSet list = 1 << 4;
inline constexpr TypeSet map = 1 << 5;
inline constexpr TypeSet node = 1 << 6;
inline constexpr TypeSet relationship = 1 << 7;
inline constexpr TypeSet path = 1 << 8;
inline constexpr TypeSet null = 1 << 9;
// Temporal values, durations and points.
inline constexpr TypeSet other = 1 << 10;
inline constexpr TypeSet any = (1 << 11) - 1;
inline constexpr TypeSet number = integer | floating;
// What may have properties: maps, nodes, relationships and temporal values.
inline constexpr TypeSet property_owners = map | node | relationship | other;
}  // namespace types

// A value's possible types; for a list, its elements' possible types as well.
struct ValueType {
    TypeSet types = types::any;
    TypeSet elements = types::any;

    static constexpr ValueType of(TypeSet set) { return {set, types::any}; }
    static constexpr ValueType list_of(TypeSet elements) { return {types::list, elements}; }
};

// The type of a literal, which its kind decides (any for other kinds).
inline ValueType literal_type(syntax::ExprKind kind) {
    switch (kind) {
        case syntax::ExprKind::Integer: return ValueType::of(types::integer);
        case syntax::ExprKind::Float: return ValueType::of(types::floating);
        case syntax::ExprKind::Str: return ValueType::of(types::string);
        case syntax::ExprKind::Bool: return ValueType::of(types::boolean);
        case syntax::ExprKind::Null: return ValueType::of(types::null);
        default: return {};
    }
}

// Whether the text decides the type: one type, perhaps besides null.
inline bool is_decided(TypeSet set) {
    const TypeSet without_null = set & ~types::null;
    return without_null != 0 && (without_null & (without_null - 1)) == 0;
}

// A value of `actual` is certainly none of `accepted`; null is accepted everywhere.
inline bool certainly_not(TypeSet actual, TypeSet accepted) {
    return is_decided(actual) && (actual & (accepted | types::null)) == 0;
}

// "Integer", "List<String>", ...: the name of a decided type.
std::string type_name(ValueType type);

}  // namespace corvane::analysis
