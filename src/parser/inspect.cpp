#include "parser/inspect.hpp"

#include "parser/parser.hpp"

namespace corvane {

QueryInfo inspect_query(std::string_view text) {
    QueryInfo info;
    parser::Parser parser;
    auto tree = parser.parse_tree(text);
    if (!tree.ok()) {
        info.errors.push_back(tree.error().display());
        return info;
    }
    info.is_valid = true;
    return info;
}

}  // namespace corvane
