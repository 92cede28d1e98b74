// Expression nodes to `Expr`: operator chains fold to the left, and operators that the
// grammar matched as literals are read from the text between the operand nodes.
#include <charconv>
#include <string>
#include <unordered_map>

#include "parser/builder/builder.hpp"
#include "parser/builder/node_text.hpp"

namespace corvane::parser::builder {

using namespace syntax;

namespace {

template <ExprKind K>
Expr binary(Expr left, Expr right) {
    return Expr{Binary<K>{ExprBox(std::move(left)), ExprBox(std::move(right))}};
}

template <ExprKind K>
Expr unary(Expr operand) {
    return Expr{Unary<K>{ExprBox(std::move(operand))}};
}

std::string_view without_dollars(std::string_view name) {
    while (!name.empty() && name.front() == '$') name.remove_prefix(1);
    return name;
}

// or_expr, xor_expr, and_expr: operands with keyword nodes between them.
template <ExprKind K>
Result<Expr> build_boolean_chain(NodeRef node, Rule keyword, const char* empty_message) {
    std::optional<Expr> accumulated;
    for (NodeRef child : node.children()) {
        if (child.rule() == keyword) continue;
        CORVANE_TRY(Expr operand, build_expression(child));
        accumulated = accumulated ? binary<K>(std::move(*accumulated), std::move(operand)) : std::move(operand);
    }
    if (!accumulated) return fail(empty_message);
    return std::move(*accumulated);
}

Result<Expr> build_not_expr(NodeRef node) {
    std::size_t negations = 0;
    std::optional<NodeRef> comparison;
    for (NodeRef child : node.children()) {
        if (child.rule() == Rule::not_kw) ++negations;
        if (child.rule() == Rule::comparison_expr && !comparison) comparison = child;
    }
    if (!comparison) return fail("NOT missing comparison_expr");
    CORVANE_TRY(Expr result, build_expression(*comparison));
    for (std::size_t i = 0; i < negations; ++i) result = unary<ExprKind::Not>(std::move(result));
    return result;
}

Result<Expr> build_comparison_expr(NodeRef node) {
    if (!node.has_children()) return fail("Empty comparison_expr");
    CORVANE_TRY(Expr accumulated, build_expression(node.child(0)));
    std::uint32_t next = 1;
    while (next < node.child_count() && node.child(next).rule() == Rule::comparison_op) {
        const NodeRef op = node.child(next);
        std::optional<Expr> operand;
        if (next + 1 < node.child_count() && node.child(next + 1).rule() != Rule::comparison_op) {
            CORVANE_TRY(Expr built, build_expression(node.child(next + 1)));
            operand = std::move(built);
        }
        next += operand ? 2 : 1;

        const std::string word = compact_upper(op);
        // IS NULL and IS NOT NULL test the accumulated value; an operand after them
        // (none in the grammar as it stands) would be built for its errors and dropped.
        if (word == "ISNULL") {
            accumulated = unary<ExprKind::IsNull>(std::move(accumulated));
            continue;
        }
        if (word == "ISNOTNULL") {
            accumulated = unary<ExprKind::IsNotNull>(std::move(accumulated));
            continue;
        }
        if (!operand) break;
        Expr left = std::move(accumulated);
        Expr right = std::move(*operand);
        if (word == "=") accumulated = binary<ExprKind::Equal>(std::move(left), std::move(right));
        else if (word == "<>") accumulated = binary<ExprKind::NotEqual>(std::move(left), std::move(right));
        else if (word == "<") accumulated = binary<ExprKind::LessThan>(std::move(left), std::move(right));
        else if (word == "<=") accumulated = binary<ExprKind::LessOrEqual>(std::move(left), std::move(right));
        else if (word == ">") accumulated = binary<ExprKind::GreaterThan>(std::move(left), std::move(right));
        else if (word == ">=") accumulated = binary<ExprKind::GreaterOrEqual>(std::move(left), std::move(right));
        else if (word == "=~") accumulated = binary<ExprKind::RegexMatch>(std::move(left), std::move(right));
        else if (word == "IN") accumulated = binary<ExprKind::In>(std::move(left), std::move(right));
        else if (word.starts_with("STARTS")) accumulated = binary<ExprKind::StartsWith>(std::move(left), std::move(right));
        else if (word.starts_with("ENDS")) accumulated = binary<ExprKind::EndsWith>(std::move(left), std::move(right));
        else if (word == "CONTAINS") accumulated = binary<ExprKind::Contains>(std::move(left), std::move(right));
        else {
            std::string text(op.text());
            for (char& c : text) c = ascii_upper(c);
            return fail("Unknown comparison op: " + text);
        }
    }
    return accumulated;
}

// add_sub_expr, mul_div_expr, mod_expr, power_expr: every child is an operand; the
// operator of each step is the one character between two operand nodes.
Result<Expr> build_arithmetic_chain(NodeRef node) {
    const char* empty_message = node.rule() == Rule::add_sub_expr   ? "Empty add_sub_expr"
                                : node.rule() == Rule::mul_div_expr ? "Empty mul_div_expr"
                                : node.rule() == Rule::mod_expr     ? "Empty mod_expr"
                                                                    : "Empty power_expr";
    if (!node.has_children()) return fail(empty_message);
    CORVANE_TRY(Expr accumulated, build_expression(node.child(0)));
    for (std::uint32_t i = 1; i < node.child_count(); ++i) {
        const char op = upper_char_at_next_element(node, node.child(i - 1).end());
        CORVANE_TRY(Expr operand, build_expression(node.child(i)));
        switch (node.rule()) {
            case Rule::add_sub_expr:
                accumulated = op == '-' ? binary<ExprKind::Subtract>(std::move(accumulated), std::move(operand))
                                        : binary<ExprKind::Add>(std::move(accumulated), std::move(operand));
                break;
            case Rule::mul_div_expr:
                accumulated = op == '/' ? binary<ExprKind::Divide>(std::move(accumulated), std::move(operand))
                                        : binary<ExprKind::Multiply>(std::move(accumulated), std::move(operand));
                break;
            case Rule::mod_expr:
                accumulated = binary<ExprKind::Modulo>(std::move(accumulated), std::move(operand));
                break;
            default:
                accumulated = binary<ExprKind::Power>(std::move(accumulated), std::move(operand));
        }
    }
    return accumulated;
}

Result<Expr> build_atom(NodeRef node);

Result<Expr> build_postfix_expr(NodeRef node) {
    if (!node.has_children()) return fail("Postfix missing atom");
    CORVANE_TRY(Expr accumulated, build_atom(node.child(0)));
    for (std::uint32_t i = 1; i < node.child_count(); ++i) {
        const NodeRef op = node.child(i);
        if (op.rule() != Rule::postfix_op) continue;
        if (!op.has_children()) return fail("Empty postfix_op");
        const NodeRef inner = op.child(0);
        switch (inner.rule()) {
            case Rule::property_lookup:
                if (!inner.has_children()) return fail("Property lookup missing key");
                accumulated = Expr{Property{ExprBox(std::move(accumulated)), std::string(inner.child(0).text())}};
                break;
            case Rule::subscript_op: {
                if (!inner.has_children()) return fail("Subscript missing index");
                CORVANE_TRY(Expr index, build_expression(inner.child(0)));
                accumulated = Expr{Subscript{ExprBox(std::move(accumulated)), ExprBox(std::move(index))}};
                break;
            }
            case Rule::list_slice_op: {
                // A bound written right after "[" is the lower one; any other is the upper one.
                const std::uint32_t lower_bound_at = next_element(inner, inner.start() + 1);
                Slice slice{ExprBox(std::move(accumulated)), {}, {}};
                for (NodeRef bound : inner.children()) {
                    if (bound.rule() != Rule::expression) continue;
                    CORVANE_TRY(Expr value, build_expression(bound));
                    (bound.start() == lower_bound_at ? slice.from : slice.to) = ExprBox(std::move(value));
                }
                accumulated = Expr{std::move(slice)};
                break;
            }
            default:
                break;
        }
    }
    return accumulated;
}

Result<Expr> build_unary_expr(NodeRef node) {
    const bool negated = node.text().starts_with('-');
    for (NodeRef child : node.children()) {
        if (child.rule() != Rule::postfix_expr) continue;
        CORVANE_TRY(Expr result, build_postfix_expr(child));
        if (negated) return unary<ExprKind::Negate>(std::move(result));
        return result;
    }
    return fail("Unary missing postfix");
}

// A signed 64-bit value from a decimal, "0x"/"0X" hexadecimal or "0o" octal text; a
// value that does not fit reads as 0.
std::int64_t read_integer(std::string_view text) {
    int base = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    } else if (text.size() >= 2 && text[0] == '0' && text[1] == 'o') {
        base = 8;
        text.remove_prefix(2);
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size()) return 0;
    return value;
}

double read_float(std::string_view text) {
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc::result_out_of_range) return value;
    if (error != std::errc()) return 0.0;
    return value;
}

Result<Expr> build_list_literal(NodeRef node) {
    List list;
    list.items.reserve(node.child_count());
    for (NodeRef child : node.children()) {
        if (child.rule() != Rule::expression) continue;
        CORVANE_TRY(Expr item, build_expression(child));
        list.items.push_back(std::move(item));
    }
    return Expr{std::move(list)};
}

Result<Expr> build_literal(NodeRef node) {
    if (!node.has_children()) return fail("Empty literal");
    const NodeRef literal = node.child(0);
    const std::string_view text = literal.text();
    switch (literal.rule()) {
        case Rule::integer_literal: return Expr{Integer{read_integer(text)}};
        case Rule::float_literal: return Expr{Float{read_float(text)}};
        case Rule::string_literal: return Expr{Str{std::string(text.substr(1, text.size() - 2))}};
        case Rule::boolean_literal: return Expr{Bool{(text[0] | 0x20) == 't'}};
        case Rule::null_literal: return Expr{Null{}};
        case Rule::list_literal: return build_list_literal(literal);
        case Rule::map_literal: {
            CORVANE_TRY(Map map, build_map_literal(literal));
            return Expr{std::move(map)};
        }
        default: return fail(unexpected("Unknown literal: ", literal.rule()));
    }
}

Result<Expr> build_function_invocation(NodeRef node) {
    if (!node.has_children()) return fail("Function missing name");
    const NodeRef name = node.child(0);
    FunctionCall call{std::string(name.text()), {}, false};
    call.args.reserve(node.child_count() - 1);
    // "(" ~ ^"DISTINCT"? ~ arguments? ~ ")": DISTINCT was matched when the element after
    // "(" is neither the first argument nor the closing parenthesis.
    const std::uint32_t after_paren = next_element(node, next_element(node, name.end()) + 1);
    std::optional<NodeRef> first_argument;
    for (NodeRef child : node.children()) {
        if (child.rule() != Rule::expression) continue;
        if (!first_argument) first_argument = child;
        CORVANE_TRY(Expr argument, build_expression(child));
        call.args.push_back(std::move(argument));
    }
    call.distinct = first_argument ? first_argument->start() != after_paren : node.source()[after_paren] != ')';
    return Expr{std::move(call)};
}

Result<Expr> build_case_expression(NodeRef node) {
    Case result;
    std::optional<Expr> pending_when;
    std::uint32_t previous_end = node.start() + 4;  // after CASE
    for (NodeRef child : node.children()) {
        const std::uint32_t keyword_at = next_element(node, previous_end);
        const char keyword = keyword_at == child.start() ? 0 : upper_char_at_next_element(node, previous_end);
        previous_end = child.end();
        CORVANE_TRY(Expr expr, build_expression(child));
        switch (keyword) {
            case 'W': pending_when = std::move(expr); break;
            case 'T':
                result.alternatives.push_back({pending_when ? std::move(*pending_when) : Expr{Null{}}, std::move(expr)});
                pending_when.reset();
                break;
            case 'E': result.else_result = ExprBox(std::move(expr)); break;
            default: result.subject = ExprBox(std::move(expr));
        }
    }
    return Expr{std::move(result)};
}

// The parts that list comprehensions and the four quantifiers share. Until an
// id_in_coll is seen the variable is empty and the list is null.
struct FilterParts {
    std::string variable;
    ExprBox list = ExprBox(Expr{Null{}});
    ExprBox filter;
    ExprBox projection;  // list comprehensions only
};

Result<FilterParts> build_filter_parts(NodeRef node) {
    FilterParts parts;
    for (NodeRef child : node.children()) {
        if (child.rule() == Rule::filter_expression) {
            for (NodeRef part : child.children()) {
                if (part.rule() == Rule::id_in_coll && part.child_count() >= 2) {
                    parts.variable = std::string(part.child(0).text());
                    CORVANE_TRY(Expr list, build_expression(part.child(1)));
                    parts.list = ExprBox(std::move(list));
                } else if (part.rule() == Rule::expression) {
                    CORVANE_TRY(Expr filter, build_expression(part));
                    parts.filter = ExprBox(std::move(filter));
                }
            }
        } else if (node.rule() == Rule::list_comprehension && child.rule() == Rule::expression) {
            CORVANE_TRY(Expr projection, build_expression(child));
            parts.projection = ExprBox(std::move(projection));
        }
    }
    return parts;
}

Result<Expr> build_list_comprehension(NodeRef node) {
    CORVANE_TRY(FilterParts parts, build_filter_parts(node));
    return Expr{ListComprehension{std::move(parts.variable), std::move(parts.list), std::move(parts.filter),
                                  std::move(parts.projection)}};
}

template <class Q>
Result<Expr> build_quantifier_as(NodeRef node) {
    CORVANE_TRY(FilterParts parts, build_filter_parts(node));
    return Expr{Q{std::move(parts.variable), std::move(parts.list), std::move(parts.filter)}};
}

Result<Expr> build_quantifier_expression(NodeRef node) {
    if (starts_with_word(node, "ALL")) return build_quantifier_as<AllOf>(node);
    if (starts_with_word(node, "ANY")) return build_quantifier_as<AnyOf>(node);
    if (starts_with_word(node, "NONE")) return build_quantifier_as<NoneOf>(node);
    return build_quantifier_as<SingleOf>(node);
}

Result<Expr> build_exists_subquery(NodeRef node) {
    if (!node.has_children()) return fail("Empty EXISTS");
    const NodeRef inner = node.child(0);
    if (inner.rule() == Rule::pattern) {
        CORVANE_TRY(Pattern pattern, build_pattern(inner));
        return Expr{Exists(ExistsSubquery{std::move(pattern)})};
    }
    if (inner.rule() == Rule::regular_query) {
        CORVANE_TRY(RegularQuery query, build_regular_query(inner));
        return Expr{Exists(ExistsSubquery{std::move(query)})};
    }
    return fail("Unknown EXISTS subquery type");
}

Result<Expr> build_atom(NodeRef node) {
    if (!node.has_children()) return fail("Empty atom");
    const NodeRef inner = node.child(0);
    switch (inner.rule()) {
        case Rule::parenthesized_expr:
            if (!inner.has_children()) return fail("Empty paren expr");
            return build_expression(inner.child(0));
        case Rule::count_star: return Expr{CountStar{}};
        case Rule::function_invocation: return build_function_invocation(inner);
        case Rule::case_expression: return build_case_expression(inner);
        case Rule::list_comprehension: return build_list_comprehension(inner);
        case Rule::quantifier_expression: return build_quantifier_expression(inner);
        case Rule::exists_subquery: return build_exists_subquery(inner);
        case Rule::literal: return build_literal(inner);
        case Rule::parameter: return Expr{Parameter{std::string(without_dollars(inner.text()))}};
        case Rule::variable: return Expr{Variable{std::string(inner.text())}};
        default: return fail(unexpected("Unknown atom: ", inner.rule()));
    }
}

}  // namespace

Result<Expr> build_expression(NodeRef node) {
    // Levels folded into one node build to what that node builds to: go straight to it,
    // seen as an atom where it is one of an atom's alternatives.
    if (node.rule() != node.node_rule()) {
        node = node.as(folds_into_child(node.node_rule()) ? node.node_rule() : Rule::atom);
    }
    switch (node.rule()) {
        case Rule::expression:
            if (!node.has_children()) return fail("Empty expression");
            return build_expression(node.child(0));
        case Rule::or_expr: return build_boolean_chain<ExprKind::Or>(node, Rule::or_kw, "Empty or_expr");
        case Rule::xor_expr: return build_boolean_chain<ExprKind::Xor>(node, Rule::xor_kw, "Empty xor_expr");
        case Rule::and_expr: return build_boolean_chain<ExprKind::And>(node, Rule::and_kw, "Empty and_expr");
        case Rule::not_expr: return build_not_expr(node);
        case Rule::comparison_expr: return build_comparison_expr(node);
        case Rule::add_sub_expr:
        case Rule::mul_div_expr:
        case Rule::mod_expr:
        case Rule::power_expr: return build_arithmetic_chain(node);
        case Rule::unary_expr: return build_unary_expr(node);
        case Rule::postfix_expr: return build_postfix_expr(node);
        case Rule::atom: return build_atom(node);
        default: return fail(unexpected("Unexpected rule in expression: ", node.rule()));
    }
}

Result<Map> build_map_literal(NodeRef node) {
    Map map;
    // A repeated key keeps the place of its first appearance and takes the last value.
    std::unordered_map<std::string_view, std::size_t> index_of_key;
    map.entries.reserve(node.child_count());
    for (NodeRef pair : node.children()) {
        if (pair.rule() != Rule::property_key_value_pair) continue;
        if (pair.child_count() < 1) return fail("Map missing key");
        if (pair.child_count() < 2) return fail("Map missing value");
        CORVANE_TRY(Expr value, build_expression(pair.child(1)));
        const std::string_view key = pair.child(0).text();
        const auto [at, inserted] = index_of_key.try_emplace(key, map.entries.size());
        if (inserted) {
            map.entries.push_back({std::string(key), std::move(value)});
        } else {
            map.entries[at->second].value = std::move(value);
        }
    }
    return map;
}

Result<MapOrParam> build_properties(NodeRef node) {
    if (!node.has_children()) return fail("Empty properties");
    const NodeRef inner = node.child(0);
    if (inner.rule() == Rule::map_literal) {
        CORVANE_TRY(Map map, build_map_literal(inner));
        return MapOrParam{std::move(map)};
    }
    if (inner.rule() == Rule::parameter) return MapOrParam{MapOrParam::Param{std::string(without_dollars(inner.text()))}};
    return fail("Unknown properties type");
}

Result<PropertyExpr> build_property_expression(NodeRef node) {
    PropertyExpr target;
    for (NodeRef child : node.children()) {
        if (child.rule() == Rule::variable) {
            target.variable = std::string(child.text());
        } else if (child.rule() == Rule::property_lookup) {
            if (!child.has_children()) return fail("Property lookup missing key");
            target.keys.emplace_back(child.child(0).text());
        }
    }
    return target;
}

}  // namespace corvane::parser::builder
