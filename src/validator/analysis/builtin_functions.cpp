/*
 * Answers whether a called name is a built-in function and, if so, with what arity, first-argument
 * types, result type and flags. The facts sit in one constant array, and a 256-slot hash table of
 * indexes into it is computed at compile time. A lookup lower-cases the name into a stack buffer,
 * hashes it and probes the table until the name or a free slot turns up. The static assertions
 * check at compile time what the probing and the one-byte slots depend on, so an unsuitable new
 * entry stops the build. The query analysis uses the returned entry to check a call's arguments
 * and to type its result.
 */
#include "validator/analysis/builtin_functions.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace corvane::analysis {
namespace {

using namespace types;

// Short names for the table's result column. This one marks results the table does not narrow,
// such as those of abs, coalesce and head, whose type depends on the arguments.
constexpr ValueType any_value = ValueType::of(any);
constexpr ValueType integer_value = ValueType::of(integer);
constexpr ValueType float_value = ValueType::of(floating);
constexpr ValueType string_value = ValueType::of(string);
constexpr ValueType boolean_value = ValueType::of(boolean);
// For functions that take either kind of graph element, such as id and elementid; keys and
// properties accept a map besides.
constexpr TypeSet entity = node | relationship;

// Sorted by lower-cased name, for the reader. The temporal functions and point()
// also read nodes and relationships as maps, so their argument is not checked.
constexpr std::array builtin_functions = {
    BuiltinFunction{"abs", 1, 1, false, number, any_value},
    BuiltinFunction{"acos", 1, 1, false, number, float_value},
    BuiltinFunction{"asin", 1, 1, false, number, float_value},
    BuiltinFunction{"atan", 1, 1, false, number, float_value},
    BuiltinFunction{"atan2", 2, 2, false, number, float_value},
    BuiltinFunction{"avg", 1, 1, true, any, any_value},
    BuiltinFunction{"btrim", 1, 2, false, string, string_value},
    BuiltinFunction{"ceil", 1, 1, false, number, float_value},
    BuiltinFunction{"char_length", 1, 1, false, string, integer_value},
    BuiltinFunction{"character_length", 1, 1, false, string, integer_value},
    BuiltinFunction{"coalesce", 1, variadic_arguments, false, any, any_value},
    BuiltinFunction{"collect", 1, 1, true, any, ValueType::list_of(any)},
    BuiltinFunction{"cos", 1, 1, false, number, float_value},
    BuiltinFunction{"cosh", 1, 1, false, number, float_value},
    BuiltinFunction{"cot", 1, 1, false, number, float_value},
    BuiltinFunction{"coth", 1, 1, false, number, float_value},
    BuiltinFunction{"count", 1, 1, true, any, integer_value},
    BuiltinFunction{"date", 0, 1, false, any, ValueType::of(other)},
    BuiltinFunction{"datetime", 0, 1, false, any, ValueType::of(other)},
    BuiltinFunction{"degrees", 1, 1, false, number, float_value},
    BuiltinFunction{"duration", 1, 1, false, any, ValueType::of(other)},
    BuiltinFunction{"e", 0, 0, false, any, float_value},
    BuiltinFunction{"elementid", 1, 1, false, entity, string_value},
    BuiltinFunction{"endnode", 1, 1, false, relationship, ValueType::of(node)},
    BuiltinFunction{"exp", 1, 1, false, number, float_value},
    BuiltinFunction{"file", 0, 0, false, any, string_value},
    BuiltinFunction{"floor", 1, 1, false, number, float_value},
    BuiltinFunction{"haversin", 1, 1, false, number, float_value},
    BuiltinFunction{"head", 1, 1, false, list, any_value},
    BuiltinFunction{"id", 1, 1, false, entity, integer_value},
    BuiltinFunction{"isempty", 1, 1, false, string | list | map, boolean_value},
    BuiltinFunction{"isnan", 1, 1, false, number, boolean_value},
    BuiltinFunction{"keys", 1, 1, false, map | entity, ValueType::list_of(string)},
    BuiltinFunction{"labels", 1, 1, false, node, ValueType::list_of(string)},
    BuiltinFunction{"last", 1, 1, false, list, any_value},
    BuiltinFunction{"left", 2, 2, false, string, string_value},
    BuiltinFunction{"length", 1, 1, false, path, integer_value},
    BuiltinFunction{"linenumber", 0, 0, false, any, integer_value},
    BuiltinFunction{"localdatetime", 0, 1, false, any, ValueType::of(other)},
    BuiltinFunction{"localtime", 0, 1, false, any, ValueType::of(other)},
    BuiltinFunction{"log", 1, 1, false, number, float_value},
    BuiltinFunction{"log10", 1, 1, false, number, float_value},
    BuiltinFunction{"lower", 1, 1, false, string, string_value},
    BuiltinFunction{"ltrim", 1, 2, false, string, string_value},
    BuiltinFunction{"max", 1, 1, true, any, any_value},
    BuiltinFunction{"min", 1, 1, true, any, any_value},
    BuiltinFunction{"nodes", 1, 1, false, path, ValueType::list_of(node)},
    BuiltinFunction{"normalize", 1, 2, false, string, string_value},
    BuiltinFunction{"nullif", 2, 2, false, any, any_value},
    BuiltinFunction{"percentilecont", 2, 2, true, any, float_value},
    BuiltinFunction{"percentiledisc", 2, 2, true, any, any_value},
    BuiltinFunction{"pi", 0, 0, false, any, float_value},
    BuiltinFunction{"point", 1, 1, false, any, ValueType::of(other)},
    BuiltinFunction{"properties", 1, 1, false, map | entity, ValueType::of(map)},
    BuiltinFunction{"radians", 1, 1, false, number, float_value},
    BuiltinFunction{"rand", 0, 0, false, any, float_value, true},
    BuiltinFunction{"randomuuid", 0, 0, false, any, string_value, true},
    BuiltinFunction{"range", 2, 3, false, integer, ValueType::list_of(integer)},
    BuiltinFunction{"relationships", 1, 1, false, path, ValueType::list_of(relationship)},
    BuiltinFunction{"replace", 3, 3, false, string, string_value},
    BuiltinFunction{"reverse", 1, 1, false, string | list, any_value},
    BuiltinFunction{"right", 2, 2, false, string, string_value},
    BuiltinFunction{"round", 1, 3, false, number, float_value},
    BuiltinFunction{"rtrim", 1, 2, false, string, string_value},
    BuiltinFunction{"sign", 1, 1, false, number, integer_value},
    BuiltinFunction{"sin", 1, 1, false, number, float_value},
    BuiltinFunction{"sinh", 1, 1, false, number, float_value},
    BuiltinFunction{"size", 1, 1, false, string | list, integer_value},
    BuiltinFunction{"split", 2, 2, false, string, ValueType::list_of(string)},
    BuiltinFunction{"sqrt", 1, 1, false, number, float_value},
    BuiltinFunction{"startnode", 1, 1, false, relationship, ValueType::of(node)},
    BuiltinFunction{"stdev", 1, 1, true, any, float_value},
    BuiltinFunction{"stdevp", 1, 1, true, any, float_value},
    BuiltinFunction{"substring", 2, 3, false, string, string_value},
    BuiltinFunction{"sum", 1, 1, true, any, any_value},
    BuiltinFunction{"tail", 1, 1, false, list, ValueType::of(list)},
    BuiltinFunction{"tan", 1, 1, false, number, float_value},
    BuiltinFunction{"tanh", 1, 1, false, number, float_value},
    BuiltinFunction{"time", 0, 1, false, any, ValueType::of(other)},
    BuiltinFunction{"timestamp", 0, 0, false, any, integer_value},
    BuiltinFunction{"toboolean", 1, 1, false, any, boolean_value},
    BuiltinFunction{"tobooleanlist", 1, 1, false, any, ValueType::list_of(boolean | null)},
    BuiltinFunction{"tobooleanornull", 1, 1, false, any, boolean_value},
    BuiltinFunction{"tofloat", 1, 1, false, any, float_value},
    BuiltinFunction{"tofloatlist", 1, 1, false, any, ValueType::list_of(floating | null)},
    BuiltinFunction{"tofloatornull", 1, 1, false, any, float_value},
    BuiltinFunction{"tointeger", 1, 1, false, any, integer_value},
    BuiltinFunction{"tointegerlist", 1, 1, false, any, ValueType::list_of(integer | null)},
    BuiltinFunction{"tointegerornull", 1, 1, false, any, integer_value},
    BuiltinFunction{"tolower", 1, 1, false, string, string_value},
    BuiltinFunction{"tostring", 1, 1, false, any, string_value},
    BuiltinFunction{"tostringlist", 1, 1, false, any, ValueType::list_of(string | null)},
    BuiltinFunction{"tostringornull", 1, 1, false, any, string_value},
    BuiltinFunction{"toupper", 1, 1, false, string, string_value},
    BuiltinFunction{"trim", 1, 2, false, string, string_value},
    BuiltinFunction{"type", 1, 1, false, relationship, string_value},
    BuiltinFunction{"upper", 1, 1, false, string, string_value},
    BuiltinFunction{"valuetype", 1, 1, false, any, string_value},
};

// Folds ASCII letters only and leaves other bytes as they are, whatever the locale. Being
// constexpr, it could not call std::tolower. 'Q' is 16 past 'A', so it becomes the letter 16 past
// 'a', 'q'.
constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A call is found by hashing its lower-cased name into an open-addressed table and
// comparing once or twice, rather than by a binary search that folds the name's case at
// every step: the analysis looks up every call it meets.
constexpr std::size_t longest_name = std::ranges::max(builtin_functions, {}, [](const BuiltinFunction& function) {
                                         // ranges::max compares by this size but gives back the
                                         // whole entry, hence the second .name.size(). The result
                                         // is 16, from "character_length", and it sizes the buffer
                                         // in find_builtin_function, so a longer new name widens
                                         // that buffer by itself.
                                         return function.name.size();
                                     }).name.size();
constexpr std::size_t table_size = 256;  // a power of two, over twice the number of functions
// The first condition keeps half of the slots free, without which a probe for an unknown name
// might never end: a 129th function would need a table of 512. The second leaves room in one byte
// for index + 1.
static_assert(table_size >= 2 * builtin_functions.size() && builtin_functions.size() < UINT8_MAX);

// Expects a name already in lower case, since "Abs" and "abs" hash differently.
constexpr std::size_t hash(std::string_view folded) {
    std::uint32_t hash = 2166136261u;  // FNV-1a
    // The cast matters where char is signed: a byte of 0x80 or more would otherwise be
    // sign-extended and flip the upper bits of the hash as well. The 32-bit product wraps by
    // design.
    for (const char c : folded) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    // Keeps the low eight bits. For "e", 0xC5 ^ 0x65 is 0xA0, and 0xA0 times 0x93, the
    // multiplier's low byte, ends in 0xE0, so the probe starts at slot 224.
    return hash & (table_size - 1);
}

// One more than each function's index in builtin_functions, at its hash or after it; 0
// where the slot is free.
constexpr std::array<std::uint8_t, table_size> slots = [] {
    // Zeroed first, as 0 is what marks a slot free.
    std::array<std::uint8_t, table_size> table{};
    for (std::size_t index = 0; index < builtin_functions.size(); ++index) {
        // Functions are placed in array order, so of two with the same hash the earlier in the
        // array gets the nearer slot, and the later moves on, from slot 255 round to 0.
        std::size_t slot = hash(builtin_functions[index].name);
        while (table[slot] != 0) slot = (slot + 1) & (table_size - 1);
        // "abs" has index 0 and is stored as 1; a plain 0 would read as a free slot and the
        // function would be lost.
        table[slot] = static_cast<std::uint8_t>(index + 1);
    }
    return table;
}();

// Walks the same path the table was filled by: from the hash onwards, wrapping at the end. A free
// slot proves the name absent, because placing it would have used that slot. The pointer leads
// into the constant array, so it stays valid for the whole run and the caller owns nothing.
constexpr const BuiltinFunction* find_folded(std::string_view folded) {
    for (std::size_t slot = hash(folded); slots[slot] != 0; slot = (slot + 1) & (table_size - 1)) {
        const BuiltinFunction& function = builtin_functions[slots[slot] - 1];
        // Slots hold no hash, so the name itself decides; different names may share a starting
        // slot or a run of slots.
        if (function.name == folded) return &function;
    }
    return nullptr;
}

// Calls are folded before they are looked up: every name must be lower-case to be found,
// and found as itself.
static_assert(std::ranges::all_of(builtin_functions, [](const BuiltinFunction& function) {
    // Comparing addresses also catches a name entered twice: the probe for the second copy stops
    // at the first, whose address differs, and the build fails. The alphabetical order is not
    // checked, and the lookup does not depend on it.
    return std::ranges::none_of(function.name, [](char c) { return c >= 'A' && c <= 'Z'; }) &&
           find_folded(function.name) == &function;
}));

}  // namespace

// Gives the same entry for "toUpper", "TOUPPER" and "toupper", without allocating. A dotted name
// finds nothing, as no entry contains a dot.
const BuiltinFunction* find_builtin_function(std::string_view name) {
    // Must precede the copy: the buffer holds longest_name characters, and a longer name would be
    // written past its end. No built-in is that long, so the answer is already known.
    if (name.size() > longest_name) return nullptr;
    // Left uninitialised; only the first name.size() characters are written, and the view passed
    // on covers just those.
    std::array<char, longest_name> folded;
    std::ranges::transform(name, folded.begin(), lower);
    return find_folded({folded.data(), name.size()});
}

}  // namespace corvane::analysis
