#include "parser/rule.hpp"

#include <array>

namespace corvane::parser {
namespace {

// `namespace` is a C++ keyword, so its enumerator carries a trailing underscore.
constexpr std::string_view printed(std::string_view name) {
    return name.ends_with('_') ? name.substr(0, name.size() - 1) : name;
}

constexpr std::array<std::string_view, rule_count> names = {
#define CORVANE_RULE_NAME(name, ...) printed(#name),
    CORVANE_RULES(CORVANE_RULE_NAME)
#undef CORVANE_RULE_NAME
};

}  // namespace

std::string_view rule_name(Rule rule) { return names[static_cast<int>(rule)]; }

}  // namespace corvane::parser
