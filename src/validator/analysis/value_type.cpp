/*
 * Turns a type set into its display name, setting null aside first, so a string that may be null
 * is still "String".
 */
#include "validator/analysis/value_type.hpp"

namespace corvane::analysis {

std::string type_name(ValueType type) {
    switch (type.types & ~types::null) {
        case types::boolean: return "Boolean";
        case types::integer: return "Integer";
        case types::floating: return "Float";
        case types::string: return "String";
        case types::map: return "Map";
        case types::node: return "Node";
        case types::relationship: return "Relationship";
        case types::path: return "Path";
        case types::list:
            // The recursion drops inner element types: a list of integer lists reads
            // "List<List<Any>>".
            return is_decided(type.elements) ? "List<" + type_name(ValueType::of(type.elements)) + ">" : "List<Any>";
        default: return "Any";
    }
}

}  // namespace corvane::analysis
