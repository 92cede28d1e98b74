// Expression nodes to `Expr`: operator chains fold to the left, and operators that the
// grammar matched as literals are read from the text between the operand nodes.
#include <algorithm>
#include <charconv>
#include <string_view>
#include <string>
#include <unordered_map>

#include "parser/builder/builder.hpp"
#include "parser/builder/node_text.hpp"
#include "parser/syntax_error.hpp"

namespace corvane::parser::builder {

using namespace syntax;

namespace {

// The tree keeps a normal form's name, which the text may spell in any case and with
// comments inside, as static text.
std::string_view normal_form_name(std::string_view upper) {
    // Returning `form` rather than `upper` is what makes the result static: the caller passes a
    // view into a temporary string, while each `form` views a string literal. Text that matches
    // none of the four gives an empty view, which is also the result for IS NORMALIZED with no
    // form written.
    for (std::string_view form : {"NFC", "NFD", "NFKC", "NFKD"}) {
        if (upper == form) return form;
    }
    return {};
}

// Shared by the parameter atom and by a parameter standing as a property map, so both keep the
// bare name. The result is a view into the same text, with nothing copied, and text made only of
// dollar signs gives an empty name.
std::string_view without_dollars(std::string_view name) {
    while (!name.empty() && name.front() == '$') name.remove_prefix(1);
    return name;
}

// or_expr, xor_expr, and_expr: operands with keyword nodes between them.
template <ExprKind K>
Result<Expr> build_boolean_chain(Arena& arena, NodeRef node, Rule keyword, const char* empty_message,
                                 Position position) {
    // The chain can only start once there is a first operand, so it stays empty until one is
    // built. That also lets the code after the loop tell a node without operands from one with a
    // single operand.
    std::optional<OperatorChain> chain;
    for (NodeRef child : node.children()) {
        // Keyword nodes carry no value and are skipped by rule, so what is left are operands in
        // source order. For `a OR b OR c` the chain starts with a, then adds b and c under the
        // same kind K.
        if (child.rule() == keyword) continue;
        CORVANE_TRY(Expr operand, build_expression(arena, child, position));
        if (chain) {
            chain->add(K, operand);
        } else {
            chain.emplace(arena, operand);
        }
    }
    if (!chain) return fail(empty_message);
    return chain->take();
}

// Counts the NOT keywords first and wraps the comparison afterwards, one Not node for each
// keyword. `NOT NOT x` therefore becomes Not(Not(x)); pairs are kept here, unlike the "!" of label
// expressions, where two cancel.
Result<Expr> build_not_expr(Arena& arena, NodeRef node, Position position) {
    std::size_t negations = 0;
    std::optional<NodeRef> comparison;
    for (NodeRef child : node.children()) {
        if (child.rule() == Rule::not_kw) ++negations;
        if (child.rule() == Rule::comparison_expr && !comparison) comparison = child;
    }
    if (!comparison) return fail("NOT missing comparison_expr");
    CORVANE_TRY(Expr result, build_expression(arena, *comparison, position));
    for (std::size_t i = 0; i < negations; ++i) result = unary<ExprKind::Not>(arena, result);
    return result;
}

// The tests that take no operand after them: IS NULL and IS NOT NULL, and in cypher5
// the type and normal-form tests. `word` is the operator's text, compacted.
std::optional<Expr> build_operand_test(Arena& arena, NodeRef op, const std::string& word, const Expr& tested) {
    // The two null tests are matched as whole words before the prefix check below, because
    // ISNOTNULL also starts with ISNOT.
    if (word == "ISNULL") return unary<ExprKind::IsNull>(arena, tested);
    if (word == "ISNOTNULL") return unary<ExprKind::IsNotNull>(arena, tested);
    // For the type and normal-form tests, negation shows only as this prefix of the compacted
    // word. ISNORMALIZED is not caught by it, since its fifth letter after IS and NO is R, not T.
    const bool negated = word.starts_with("ISNOT");
    // A type test is recognised by its child node, not by its spelling. The type is then taken
    // from that node's text rather than from `word`, so it keeps the case and inner spacing of the
    // source and does not depend on the caller's temporary string.
    if (op.has_children() && op.child(0).rule() == Rule::type_expression) {
        // The type as written, without the whitespace its node ends with before an
        // absent nullability or list suffix.
        std::string_view type = op.child(0).text();
        while (!type.empty() && is_whitespace(static_cast<unsigned char>(type.back()))) type.remove_suffix(1);
        return Expr(arena, TypeTest{arena.make(tested), negated, type});
    }
    if (word.ends_with("NORMALIZED")) {
        // The form is what remains between the prefix (IS is 2 characters, ISNOT is 5) and the 10
        // characters of NORMALIZED. ISNOTNFCNORMALIZED has 18 characters, so the form starts at 5
        // and is 18 - 5 - 10 = 3 long: NFC. ISNORMALIZED gives length 0 and so an empty form.
        const std::size_t form_at = negated ? 5 : 2;
        const std::string_view form = std::string_view(word).substr(form_at, word.size() - form_at - 10);
        // The form goes through normal_form_name because `form` views `word`, which lives only for
        // one round of the caller's loop; the tree must not hold on to it.
        return Expr(arena, NormalFormTest{arena.make(tested), negated, normal_form_name(form)});
    }
    // No value means the operator is not a test of a single operand, and the caller goes on to
    // treat it as a binary one.
    return std::nullopt;
}

// Walks the children as one operand followed by operators, some with an operand after them and
// some without, and folds them into `accumulated` from left to right. For `x IS NULL = true` the
// first round turns x into IsNull(x) and moves `next` from 1 to 2; the second reads "=" with its
// operand, moves `next` to 4 and yields Equal(IsNull(x), true).
Result<Expr> build_comparison_expr(Arena& arena, NodeRef node, Position position) {
    if (!node.has_children()) return fail("Empty comparison_expr");
    // Only a comparison with an operator is a value of its own.
    if (node.child_count() > 1) position = Position::value;
    CORVANE_TRY(Expr accumulated, build_expression(arena, node.child(0), position));
    std::uint32_t next = 1;
    while (next < node.child_count() && node.child(next).rule() == Rule::comparison_op) {
        const NodeRef op = node.child(next);
        std::optional<Expr> operand;
        // The node after an operator is its operand unless it is another operator, which is how a
        // test such as IS NULL can be followed directly by a further comparison.
        if (next + 1 < node.child_count() && node.child(next + 1).rule() != Rule::comparison_op) {
            CORVANE_TRY(Expr built, build_expression(arena, node.child(next + 1)));
            operand = built;
        }
        // The step is taken before the operator is interpreted, because the `continue` below must
        // already leave `next` on the following operator; otherwise the loop would read the same
        // one again.
        next += operand ? 2 : 1;

        // Compacting removes the differences in case and spacing, so an operator of several words
        // can be compared as one: STARTS WITH is matched below through the prefix STARTS.
        const std::string word = compact_upper(op);
        // IS NULL, IS NOT NULL and the other tests of the accumulated value; an operand
        // after them (none in the grammar as it stands) would be built for its errors and
        // dropped.
        if (auto tested = build_operand_test(arena, op, word, accumulated)) {
            accumulated = *tested;
            continue;
        }
        // From here on the operator needs a right side. Without one the loop ends and the value
        // accumulated so far is the result.
        if (!operand) break;
        Expr left = accumulated;
        Expr right = *operand;
        if (word == "=") accumulated = binary<ExprKind::Equal>(arena, left, right);
        else if (word == "<>") accumulated = binary<ExprKind::NotEqual>(arena, left, right);
        else if (word == "<") accumulated = binary<ExprKind::LessThan>(arena, left, right);
        else if (word == "<=") accumulated = binary<ExprKind::LessOrEqual>(arena, left, right);
        else if (word == ">") accumulated = binary<ExprKind::GreaterThan>(arena, left, right);
        else if (word == ">=") accumulated = binary<ExprKind::GreaterOrEqual>(arena, left, right);
        else if (word == "=~") accumulated = binary<ExprKind::RegexMatch>(arena, left, right);
        else if (word == "IN") accumulated = binary<ExprKind::In>(arena, left, right);
        else if (word.starts_with("STARTS")) accumulated = binary<ExprKind::StartsWith>(arena, left, right);
        else if (word.starts_with("ENDS")) accumulated = binary<ExprKind::EndsWith>(arena, left, right);
        else if (word == "CONTAINS") accumulated = binary<ExprKind::Contains>(arena, left, right);
        else {
            // The message uses the operator's own text in upper case, not `word`, so the spacing
            // between its words stays as it was written.
            std::string text(op.text());
            for (char& c : text) c = ascii_upper(c);
            return fail("Unknown comparison op: " + text);
        }
    }
    return accumulated;
}

// add_sub_expr, mul_div_expr, mod_expr, power_expr: every child is an operand; the
// operator of each step is the one character between two operand nodes ("||" by its
// first).
Result<Expr> build_arithmetic_chain(Arena& arena, NodeRef node, Position position) {
    // The rule is looked at here for the message and again for each step below, since one function
    // serves four levels of the grammar. The last branch stands for power_expr, the only other
    // rule build_expression sends here.
    const char* empty_message = node.rule() == Rule::add_sub_expr   ? "Empty add_sub_expr"
                                : node.rule() == Rule::mul_div_expr ? "Empty mul_div_expr"
                                : node.rule() == Rule::mod_expr     ? "Empty mod_expr"
                                                                    : "Empty power_expr";
    if (!node.has_children()) return fail(empty_message);
    CORVANE_TRY(Expr first, build_expression(arena, node.child(0), position));
    OperatorChain chain(arena, first);
    // Starts at 1 because the first operand already opened the chain; step i joins what has been
    // built so far with child i, so `a - b + c` becomes Add(Subtract(a, b), c).
    for (std::uint32_t i = 1; i < node.child_count(); ++i) {
        // The grammar leaves no node for the operator, so it is looked up in the source from the
        // end of the previous operand. Reading from the start of the current operand would already
        // be past it.
        const char op = upper_char_at_next_element(node, node.child(i - 1).end());
        CORVANE_TRY(Expr operand, build_expression(arena, node.child(i)));
        switch (node.rule()) {
            case Rule::add_sub_expr:
                // Add is the fallback, so a new operator at this level needs its own case here or
                // it would silently be built as an addition. The same holds for Multiply in the
                // next case.
                chain.add(op == '-' ? ExprKind::Subtract : op == '|' ? ExprKind::Concat : ExprKind::Add, operand);
                break;
            case Rule::mul_div_expr:
                chain.add(op == '/' ? ExprKind::Divide : ExprKind::Multiply, operand);
                break;
            case Rule::mod_expr:
                chain.add(ExprKind::Modulo, operand);
                break;
            // Only power_expr is left at this point. A further rule routed to this function from
            // build_expression would end up here and be built as Power unless it gets a case.
            default:
                chain.add(ExprKind::Power, operand);
        }
    }
    return chain.take();
}

// Declared ahead because the two call each other in a circle: a postfix expression starts with an
// atom, and an atom can hold a whole expression, which leads back to postfix expressions.
Result<Expr> build_atom(Arena& arena, NodeRef node, Position position);

// Applies the operators after an atom from left to right, each wrapping the value so far. In
// `a.b[0]` the property b of a is built first, and the subscript then takes that property as its
// base.
Result<Expr> build_postfix_expr(Arena& arena, NodeRef node, Position position) {
    if (!node.has_children()) return fail("Postfix missing atom");
    // With an operator after it the atom is a value to be read from, so a pattern there is refused
    // even inside a WHERE. On its own it stands where the whole expression stands and keeps the
    // caller's position.
    CORVANE_TRY(Expr accumulated,
                build_atom(arena, node.child(0), node.child_count() > 1 ? Position::value : position));
    for (std::uint32_t i = 1; i < node.child_count(); ++i) {
        const NodeRef op = node.child(i);
        if (op.rule() != Rule::postfix_op) continue;
        if (!op.has_children()) return fail("Empty postfix_op");
        const NodeRef inner = op.child(0);
        switch (inner.rule()) {
            case Rule::property_lookup:
                if (!inner.has_children()) return fail("Property lookup missing key");
                accumulated = Expr::property(arena, accumulated, inner.child(0).text());
                break;
            case Rule::subscript_op: {
                if (!inner.has_children()) return fail("Subscript missing index");
                // The index is a full expression of its own, built before it is joined to the
                // accumulated value.
                CORVANE_TRY(Expr index, build_expression(arena, inner.child(0)));
                accumulated = binary<ExprKind::Subscript>(arena, accumulated, index);
                break;
            }
            case Rule::label_expression:
                accumulated =
                    Expr(arena, LabelTest{arena.make(accumulated), arena.make(build_label_expression(arena, inner))});
                break;
            case Rule::list_slice_op: {
                // A bound written right after "[" is the lower one; any other is the upper one.
                const std::uint32_t lower_bound_at = next_element(inner, inner.start() + 1);
                // Both bounds start out unset and stay so when they are not written, so `list[..]`
                // keeps neither. For `list[2..5]` the element after "[" is where the bound 2
                // starts, so 2 goes to `from` and 5 to `to`. For `list[..5]` that element is the
                // "..", no bound starts there, and 5 goes to `to`.
                Slice slice{arena.make(accumulated), {}, {}};
                for (NodeRef bound : inner.children()) {
                    if (bound.rule() != Rule::expression) continue;
                    CORVANE_TRY(Expr value, build_expression(arena, bound));
                    (bound.start() == lower_bound_at ? slice.from : slice.to) = arena.make(value);
                }
                accumulated = Expr(arena, slice);
                break;
            }
            default:
                break;
        }
    }
    return accumulated;
}

// The sign is a literal without a node, so it is read from the first character of the node's text.
// The operand is then found by its rule, and Negate is wrapped around the complete postfix
// expression: `-a.b` negates the property, not a.
Result<Expr> build_unary_expr(Arena& arena, NodeRef node, Position position) {
    // A plus sign (cypher5) changes nothing.
    const bool negated = node.text().starts_with('-');
    // A signed operand is a number to compute with, so a plus sign still turns the position into a
    // value even though it adds no node.
    const bool signed_operand = negated || node.text().starts_with('+');
    for (NodeRef child : node.children()) {
        if (child.rule() != Rule::postfix_expr) continue;
        CORVANE_TRY(Expr result, build_postfix_expr(arena, child, signed_operand ? Position::value : position));
        if (negated) return unary<ExprKind::Negate>(arena, result);
        return result;
    }
    return fail("Unary missing postfix");
}

}  // namespace

// A signed 64-bit value from a decimal, "0x"/"0X" hexadecimal or "0o" octal text; a
// value that does not fit reads as 0.
std::int64_t read_integer(std::string_view text) {
    // Only the prefixes below change the base, so a bare leading zero does not mean octal: "017"
    // reads as 17, "0o17" as 15 and "0x1F" as 31.
    int base = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        // The prefix has to go before parsing, as std::from_chars does not accept it; with base 16
        // it would read the 0 and stop at the x.
        text.remove_prefix(2);
    } else if (text.size() >= 2 && text[0] == '0' && text[1] == 'o') {
        base = 8;
        text.remove_prefix(2);
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // Both conditions are needed: from_chars reports success when only a leading part is numeric,
    // so the end pointer is compared as well. A prefix with no digits after it is an error and
    // gives 0 too.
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

namespace {

Result<Expr> build_list_literal(Arena& arena, NodeRef node) {
    // The child count is an upper bound for the items, since children that are not expressions are
    // skipped below.
    ListBuilder<Expr> items(arena, node.child_count());
    for (NodeRef child : node.children()) {
        if (child.rule() != Rule::expression) continue;
        CORVANE_TRY(Expr item, build_expression(arena, child));
        items.push_back(item);
    }
    return Expr{List{items.take()}};
}

Result<Expr> build_literal(Arena& arena, NodeRef node) {
    if (!node.has_children()) return fail("Empty literal");
    // The literal's kind is decided by the rule of its only relevant child, and `text` is that
    // child's text. The scalar cases need nothing from the arena; the list and map cases build
    // their elements recursively.
    const NodeRef literal = node.child(0);
    const std::string_view text = literal.text();
    switch (literal.rule()) {
        case Rule::integer_literal: return Expr{Integer{read_integer(text)}};
        case Rule::float_literal: return Expr{Float{read_float(text)}};
        // Cuts the quote at either end, so 'abc' with its 5 characters gives the 3 from index 1.
        // The rest is a view of the source as written: escape sequences are not resolved here.
        case Rule::string_literal: return Expr{Str{text.substr(1, text.size() - 2)}};
        // Setting bit 0x20 turns an ASCII capital into its small letter, so one comparison covers
        // TRUE and true. The grammar has already matched the word, which leaves its first letter
        // enough to tell the two values apart.
        case Rule::boolean_literal: return Expr{Bool{(text[0] | 0x20) == 't'}};
        case Rule::null_literal: return Expr{Null{}};
        case Rule::list_literal: return build_list_literal(arena, literal);
        case Rule::map_literal: {
            CORVANE_TRY(Map map, build_map_literal(arena, literal));
            return Expr{map};
        }
        default: return fail(unexpected("Unknown literal: ", literal.rule()));
    }
}

Result<Expr> build_function_invocation(Arena& arena, NodeRef node) {
    if (!node.has_children()) return fail("Function missing name");
    const NodeRef name = node.child(0);
    // The first child is the name, so the arguments can number at most one less than the children.
    // The check above also keeps this subtraction from wrapping below zero.
    ListBuilder<Expr> arguments(arena, node.child_count() - 1);
    // "(" ~ (^"DISTINCT" / ^"ALL")? ~ arguments? ~ ")": a keyword was matched when the
    // element after "(" is neither the first argument nor the closing parenthesis.
    const std::uint32_t after_paren = next_element(node, next_element(node, name.end()) + 1);
    // exists(pattern) tests a pattern like a WHERE does.
    const Position argument_position = is_word(name.text(), "EXISTS") ? Position::condition : Position::value;
    // Kept as a node because its start offset, not its value, decides below whether a keyword came
    // before it.
    std::optional<NodeRef> first_argument;
    for (NodeRef child : node.children()) {
        if (child.rule() != Rule::expression) continue;
        if (!first_argument) first_argument = child;
        CORVANE_TRY(Expr argument, build_expression(arena, child, argument_position));
        arguments.push_back(argument);
    }
    // In `count(DISTINCT x)` the element after "(" is the D while the first argument starts at x,
    // so a keyword was written. In `count(d)` both offsets are the same, so the d is not mistaken
    // for DISTINCT. In `f()` there is no argument to compare with, and the closing parenthesis
    // settles it.
    const bool keyword = first_argument ? first_argument->start() != after_paren : node.source()[after_paren] != ')';
    // The grammar allows only DISTINCT and ALL here, so the first letter is enough. ALL is dropped
    // and leaves the same call as no keyword.
    const bool distinct = keyword && ascii_upper(node.source()[after_paren]) == 'D';
    return Expr(arena, FunctionCall{name.text(), arguments.take(), distinct});
}

// WHEN, THEN and ELSE have no nodes, so the role of each child is worked out from the source
// between it and the child before. In `CASE x WHEN 1 THEN 2 ELSE 3 END` the children x, 1, 2 and 3
// get the keywords 0, W, T and E, and become the subject, the pending WHEN, an alternative and the
// ELSE result.
Result<Expr> build_case_expression(Arena& arena, NodeRef node) {
    Case result;
    ListBuilder<CaseAlternative> alternatives(arena);
    std::optional<Expr> pending_when;
    std::uint32_t previous_end = node.start() + 4;  // after CASE
    for (NodeRef child : node.children()) {
        const std::uint32_t keyword_at = next_element(node, previous_end);
        // When the next element is the child itself no keyword stands before it, and 0 marks the
        // subject. Without this comparison a subject named `width` would be read by its first
        // letter as a WHEN.
        const char keyword = keyword_at == child.start() ? 0 : upper_char_at_next_element(node, previous_end);
        // Moved on before the child is built, so the next round starts its search after this child
        // and finds the keyword that follows.
        previous_end = child.end();
        // The conditions of CASE WHEN ... THEN (with no subject) are conditions.
        const bool condition = keyword == 'W' && !result.subject;
        CORVANE_TRY(Expr expr, build_expression(arena, child, condition ? Position::condition : Position::value));
        switch (keyword) {
            // A WHEN is only held until its THEN arrives, because an alternative is stored as a
            // pair.
            case 'W': pending_when = expr; break;
            case 'T':
                alternatives.push_back({pending_when ? *pending_when : Expr{Null{}}, expr});
                // Cleared so that a condition belongs to one alternative only and cannot be paired
                // with a later THEN.
                pending_when.reset();
                break;
            case 'E': result.else_result = arena.make(expr); break;
            default: result.subject = arena.make(expr);
        }
    }
    result.alternatives = alternatives.take();
    return Expr(arena, result);
}

// The parts that list comprehensions and the four quantifiers share. Until an
// id_in_coll is seen the variable is empty and the list is null.
struct FilterParts {
    std::string_view variable;
    ExprRef list;
    ExprRef filter;
    ExprRef projection;  // list comprehensions only
};

// Collects the parts by the rule of each node. For `[x IN xs WHERE x > 1 | x * 2]` the
// filter_expression supplies x, xs and the condition, and the expression beside it is the
// projection. A quantifier has the same filter_expression but no projection.
Result<FilterParts> build_filter_parts(Arena& arena, NodeRef node) {
    FilterParts parts;
    for (NodeRef child : node.children()) {
        if (child.rule() == Rule::filter_expression) {
            for (NodeRef part : child.children()) {
                // The count is checked because both children are read: the variable's name first,
                // then the list.
                if (part.rule() == Rule::id_in_coll && part.child_count() >= 2) {
                    parts.variable = part.child(0).text();
                    CORVANE_TRY(Expr list, build_expression(arena, part.child(1)));
                    parts.list = arena.make(list);
                } else if (part.rule() == Rule::expression) {
                    // The filter after WHERE is a condition, so a pattern may be tested in it,
                    // which is not so for the projection below.
                    CORVANE_TRY(Expr filter, build_expression(arena, part, Position::condition));
                    parts.filter = arena.make(filter);
                }
            }
        } else if (node.rule() == Rule::list_comprehension && child.rule() == Rule::expression) {
            // Only an expression directly under the comprehension is the projection; the filter
            // lies one level deeper, inside filter_expression, and cannot be confused with it.
            CORVANE_TRY(Expr projection, build_expression(arena, child));
            parts.projection = arena.make(projection);
        }
    }
    // Puts a Null literal in place of a missing list, so callers get a reference they can follow
    // without a check. The filter and the projection may stay unset.
    if (!parts.list) parts.list = arena.make(Expr{Null{}});
    return parts;
}

Result<Expr> build_list_comprehension(Arena& arena, NodeRef node) {
    CORVANE_TRY(FilterParts parts, build_filter_parts(arena, node));
    return Expr(arena, ListComprehension{parts.variable, parts.list, parts.filter, parts.projection});
}

// Q is one of the four quantifier types below. They must keep the same three leading fields in
// this order, since the parts are filled in by position.
template <class Q>
Result<Expr> build_quantifier_as(Arena& arena, NodeRef node) {
    CORVANE_TRY(FilterParts parts, build_filter_parts(arena, node));
    return Expr(arena, Q{parts.variable, parts.list, parts.filter});
}

// The keyword is a literal in the grammar, so it is read from the start of the node's text. What
// is none of ALL, ANY and NONE is built as SingleOf, so another quantifier would need its own line
// before the last.
Result<Expr> build_quantifier_expression(Arena& arena, NodeRef node) {
    if (starts_with_word(node, "ALL")) return build_quantifier_as<AllOf>(arena, node);
    if (starts_with_word(node, "ANY")) return build_quantifier_as<AnyOf>(arena, node);
    if (starts_with_word(node, "NONE")) return build_quantifier_as<NoneOf>(arena, node);
    return build_quantifier_as<SingleOf>(arena, node);
}

Result<Expr> build_exists_subquery(Arena& arena, NodeRef node) {
    if (!node.has_children()) return fail("Empty EXISTS");
    CORVANE_TRY(ExistsSubquery subquery, build_subquery(arena, node));
    return Expr{Exists{arena.make(subquery)}};
}

// COUNT and COLLECT differ only in the type S that wraps the subquery, so both share this function
// and the same build_subquery call as EXISTS.
template <class S>
Result<Expr> build_counting_subquery(Arena& arena, NodeRef node) {
    CORVANE_TRY(ExistsSubquery subquery, build_subquery(arena, node));
    return Expr{S{arena.make(subquery)}};
}

// This is where the position handed down through the levels above takes effect: the same pattern
// is a predicate in a condition and an error in a value. The line and column are only worked out
// for the error.
Result<Expr> build_pattern_predicate(Arena& arena, NodeRef node, Position position) {
    if (position != Position::condition) {
        const TextPosition at = position_of(node.source(), node.start());
        return fail("Pattern expression used as a value at " + std::to_string(at.line) + ":" +
                    std::to_string(at.column) +
                    ": a pattern can only be tested where a condition stands (WHERE, NOT, AND, OR, XOR, "
                    "exists()); COUNT { ... } counts its matches and COLLECT { ... } collects them",
                    node.start());
    }
    CORVANE_TRY(PatternPart pattern, build_path(arena, node));
    // The start offset is stored with the predicate, so its place in the source is still known
    // once the nodes are gone.
    return Expr(arena, PatternPredicate{arena.make(pattern), node.start()});
}

// [p = (a)-->(b) WHERE ... | projection]
Result<Expr> build_pattern_comprehension(Arena& arena, NodeRef node) {
    PatternComprehension comprehension;
    // The variable is written before the pattern, at a moment when there is no PatternPart to put
    // it in, so it is held here until the loop is over.
    std::optional<std::string_view> path_variable;
    for (NodeRef child : node.children()) {
        switch (child.rule()) {
            case Rule::variable: path_variable = child.text(); break;
            case Rule::relationships_pattern: {
                CORVANE_TRY(PatternPart pattern, build_path(arena, child));
                comprehension.pattern = arena.make(pattern);
                break;
            }
            case Rule::where_clause: {
                CORVANE_TRY(Expr where, build_where(arena, child, "Empty WHERE"));
                comprehension.where = arena.make(where);
                break;
            }
            case Rule::expression: {
                CORVANE_TRY(Expr projection, build_expression(arena, child));
                comprehension.projection = arena.make(projection);
                break;
            }
            default: break;
        }
    }
    if (!comprehension.pattern) return fail("Pattern comprehension missing pattern");
    // Set through the reference into the arena, after the check above has made sure there is a
    // pattern. Without a written variable this assigns an empty optional.
    comprehension.pattern->variable = path_variable;
    return Expr(arena, comprehension);
}

// reduce(accumulator = init, variable IN list | expression)
Result<Expr> build_reduce_expression(Arena& arena, NodeRef node) {
    // Guards the fixed child positions used below: 0 is the accumulator, 1 its initial value, 2
    // the id_in_coll with variable and list, and 3 the expression. The order of the two tests
    // matters, as child 2 may only be read once there are four children.
    if (node.child_count() < 4 || node.child(2).child_count() < 2) return fail("Incomplete reduce");
    ReduceParts reduce;
    reduce.accumulator = node.child(0).text();
    CORVANE_TRY(Expr init, build_expression(arena, node.child(1)));
    reduce.init = arena.make(init);
    const NodeRef id_in_coll = node.child(2);
    reduce.variable = id_in_coll.child(0).text();
    CORVANE_TRY(Expr list, build_expression(arena, id_in_coll.child(1)));
    reduce.list = arena.make(list);
    CORVANE_TRY(Expr expression, build_expression(arena, node.child(3)));
    reduce.expression = arena.make(expression);
    // The parts are placed in the arena and the expression keeps only a reference to them.
    return Expr{Reduce{arena.make(reduce)}};
}

// variable {.key, .*, key: expression, variable}
Result<Expr> build_map_projection(Arena& arena, NodeRef node) {
    MapProjection projection;
    ListBuilder<MapProjectionItem> items(arena);
    for (NodeRef child : node.children()) {
        if (child.rule() == Rule::variable) {
            projection.variable = child.text();
            continue;
        }
        if (child.rule() != Rule::map_projection_item) continue;
        MapProjectionItem item;
        // `.*` is made of literals alone, so an item without children can only be that one. This
        // must be tested first, as the branches after it read child 0.
        if (!child.has_children()) {
            item.kind = MapProjectionItem::Kind::AllProperties;
        } else if (const NodeRef first = child.child(0); first.rule() == Rule::property_lookup) {
            item.kind = MapProjectionItem::Kind::Property;
            if (!first.has_children()) return fail("Property lookup missing key");
            item.name = first.child(0).text();
        } else if (first.rule() == Rule::variable) {
            item.kind = MapProjectionItem::Kind::Variable;
            // A bare variable is stored by name only, with no value; the value is set only for the
            // `key: expression` form.
            item.name = first.text();
        } else {
            // The first child is now the key of a `key: expression` item, so a second child must
            // hold its value.
            if (child.child_count() < 2) return fail("Map missing value");
            item.kind = MapProjectionItem::Kind::Literal;
            item.name = first.text();
            CORVANE_TRY(Expr value, build_expression(arena, child.child(1)));
            item.value = arena.make(value);
        }
        items.push_back(item);
    }
    projection.items = items.take();
    return Expr(arena, projection);
}

// normalize(s, NFC) and trim(BOTH 'x' FROM s): calls of normalize and trim with the
// expressions written, the function's name as written.
Result<Expr> build_special_function(Arena& arena, NodeRef node, std::size_t name_length) {
    // Only expression nodes become arguments, in source order. For `trim(BOTH 'x' FROM s)` these
    // are 'x' and s.
    ListBuilder<Expr> arguments(arena);
    for (NodeRef child : node.children()) {
        if (child.rule() != Rule::expression) continue;
        CORVANE_TRY(Expr argument, build_expression(arena, child));
        arguments.push_back(argument);
    }
    // The name is cut from the start of the node's text, so `name_length` must be the length of
    // the function's name: 9 for normalize and 4 for trim. An ordinary call also keeps the name as
    // written. DISTINCT has no place in these forms, so the flag is false.
    return Expr(arena, FunctionCall{node.text().substr(0, name_length), arguments.take(), false});
}

Result<Expr> build_shortest_path(Arena& arena, NodeRef node) {
    CORVANE_TRY(PatternPart pattern, build_path(arena, node));
    return Expr{ShortestPath{arena.make(pattern)}};
}

// Picks the builder by the rule of the first child. The position matters to just two of the cases,
// parentheses and patterns; the others open a context of their own and choose positions for what
// they contain.
Result<Expr> build_atom(Arena& arena, NodeRef node, Position position) {
    if (!node.has_children()) return fail("Empty atom");
    const NodeRef inner = node.child(0);
    switch (inner.rule()) {
        case Rule::parenthesized_expr:
            if (!inner.has_children()) return fail("Empty paren expr");
            // Parentheses change nothing about where an expression stands, so a pattern in WHERE
            // may be wrapped in them, and no node is added for them.
            return build_expression(arena, inner.child(0), position);
        case Rule::count_star: return Expr{CountStar{}};
        case Rule::function_invocation: return build_function_invocation(arena, inner);
        case Rule::case_expression: return build_case_expression(arena, inner);
        case Rule::list_comprehension: return build_list_comprehension(arena, inner);
        case Rule::quantifier_expression: return build_quantifier_expression(arena, inner);
        case Rule::exists_subquery: return build_exists_subquery(arena, inner);
        case Rule::literal: return build_literal(arena, inner);
        case Rule::parameter: return Expr{Parameter{without_dollars(inner.text())}};
        case Rule::variable: return Expr{Variable{inner.text()}};
        case Rule::relationships_pattern: return build_pattern_predicate(arena, inner, position);
        case Rule::pattern_comprehension: return build_pattern_comprehension(arena, inner);
        case Rule::count_subquery: return build_counting_subquery<CountSubquery>(arena, inner);
        case Rule::collect_subquery: return build_counting_subquery<CollectSubquery>(arena, inner);
        case Rule::reduce_expression: return build_reduce_expression(arena, inner);
        case Rule::map_projection: return build_map_projection(arena, inner);
        case Rule::shortest_path_pattern: return build_shortest_path(arena, inner);
        case Rule::normalize_function: return build_special_function(arena, inner, 9);
        case Rule::trim_function: return build_special_function(arena, inner, 4);
        default: return fail(unexpected("Unknown atom: ", inner.rule()));
    }
}

}  // namespace

// The entry point for the whole expression grammar, called again by the builders above for their
// operands. Each level handles its own operators and hands its children back here, so precedence
// comes from the nesting of the nodes and is not decided in this code. `position` travels down
// until a builder replaces it.
Result<Expr> build_expression(Arena& arena, NodeRef node, Position position) {
    // Levels folded into one node build to what that node builds to: go straight to it,
    // seen as an atom where it is one of an atom's alternatives.
    if (node.rule() != node.node_rule()) {
        // The view is replaced before the switch, so the dispatch below works on the chosen rule
        // and skips the levels in between.
        node = node.as(folds_into_child(node.node_rule()) ? node.node_rule() : Rule::atom);
    }
    switch (node.rule()) {
        case Rule::expression:
            if (!node.has_children()) return fail("Empty expression");
            return build_expression(arena, node.child(0), position);
        case Rule::or_expr:
            return build_boolean_chain<ExprKind::Or>(arena, node, Rule::or_kw, "Empty or_expr", position);
        case Rule::xor_expr:
            return build_boolean_chain<ExprKind::Xor>(arena, node, Rule::xor_kw, "Empty xor_expr", position);
        case Rule::and_expr:
            return build_boolean_chain<ExprKind::And>(arena, node, Rule::and_kw, "Empty and_expr", position);
        case Rule::not_expr: return build_not_expr(arena, node, position);
        case Rule::comparison_expr: return build_comparison_expr(arena, node, position);
        case Rule::add_sub_expr:
        case Rule::mul_div_expr:
        case Rule::mod_expr:
        case Rule::power_expr:
            // An operand of arithmetic is a value; a level that folded into its one
            // operand passes the position on.
            return build_arithmetic_chain(arena, node, node.child_count() > 1 ? Position::value : position);
        case Rule::unary_expr: return build_unary_expr(arena, node, position);
        case Rule::postfix_expr: return build_postfix_expr(arena, node, position);
        case Rule::atom: return build_atom(arena, node, position);
        default: return fail(unexpected("Unexpected rule in expression: ", node.rule()));
    }
}

// Builds `A|B&C` as Or(A, And(B, C)), with the nesting coming from the nodes. It returns a plain
// LabelExpr, without an error path, so it relies on the grammar for the children it reads: a
// label_expression and a label_negation must have at least one.
LabelExpr build_label_expression(Arena& arena, NodeRef node) {
    // label_expression: ":" label_disjunction; then each level holds one or more of the
    // next, and the atom a parenthesized disjunction, a name or "%".
    switch (node.rule()) {
        case Rule::label_expression: return build_label_expression(arena, node.child(0));
        case Rule::label_disjunction:
        case Rule::label_conjunction: {
            // A level with a single operand adds nothing, so no Or or And with one entry reaches
            // the tree.
            if (node.child_count() == 1) return build_label_expression(arena, node.child(0));
            ListBuilder<LabelExpr> operands(arena, node.child_count());
            for (NodeRef operand : node.children()) operands.push_back(build_label_expression(arena, operand));
            return LabelExpr{node.rule() == Rule::label_disjunction ? LabelExpr::Kind::Or : LabelExpr::Kind::And, {},
                             operands.take()};
        }
        case Rule::label_negation: {
            // The "!" signs leave no nodes, so the atom is the last child and the signs are looked
            // for in the source between the node's start and the atom's.
            const NodeRef atom = node.child(node.child_count() - 1);
            LabelExpr result = build_label_expression(arena, atom);
            // The "!" before the atom, of which two cancel: a long run of them must not
            // become as deep a tree.
            const std::string_view before = node.source().substr(node.start(), atom.start() - node.start());
            // Only an odd count negates: `!!A` has 2 and gives A, `!!!A` has 3 and gives one Not
            // around A.
            if (std::count(before.begin(), before.end(), '!') % 2 == 0) return result;
            return LabelExpr{LabelExpr::Kind::Not, {}, arena.make_single(result)};
        }
        case Rule::label_atom:
            // "%" is a literal and leaves the atom without children, which is how it is told from
            // a name or a parenthesized disjunction.
            if (!node.has_children()) return LabelExpr{LabelExpr::Kind::Any, {}, {}};
            return build_label_expression(arena, node.child(0));
        default: return LabelExpr{LabelExpr::Kind::Name, node.text(), {}};
    }
}

// Serves both map literals in expressions and the property maps of patterns, through
// build_properties.
Result<Map> build_map_literal(Arena& arena, NodeRef node) {
    ListBuilder<MapEntry> entries(arena, node.child_count());
    // A repeated key keeps the place of its first appearance and takes the last value.
    std::unordered_map<std::string_view, std::size_t> index_of_key;
    for (NodeRef pair : node.children()) {
        if (pair.rule() != Rule::property_key_value_pair) continue;
        if (pair.child_count() < 1) return fail("Map missing key");
        if (pair.child_count() < 2) return fail("Map missing value");
        // Built before the key is looked up, so an error in a value is reported even when a later
        // entry with the same key would replace it.
        CORVANE_TRY(Expr value, build_expression(arena, pair.child(1)));
        const std::string_view key = pair.child(0).text();
        // The size is read before the entry is added, so it is the index the entry will get. For
        // `{a: 1, b: 2, a: 3}` a gets 0 and b gets 1; the second a is not inserted, its index 0 is
        // found again, and the result is a: 3, b: 2.
        const auto [at, inserted] = index_of_key.try_emplace(key, entries.size());
        if (inserted) {
            entries.push_back({key, value});
        } else {
            entries[at->second].value = value;
        }
    }
    return Map{entries.take()};
}

// Properties are either a map written out or one parameter that stands for the whole map, and
// MapOrParam records which. The parameter's name loses its dollar signs as it does in an
// expression.
Result<MapOrParam> build_properties(Arena& arena, NodeRef node) {
    if (!node.has_children()) return fail("Empty properties");
    const NodeRef inner = node.child(0);
    if (inner.rule() == Rule::map_literal) {
        CORVANE_TRY(Map map, build_map_literal(arena, inner));
        return MapOrParam{map};
    }
    if (inner.rule() == Rule::parameter) return MapOrParam{MapOrParam::Param{without_dollars(inner.text())}};
    return fail("Unknown properties type");
}

// Flattens a property path instead of nesting it as build_postfix_expr does: `a.b.c` gives the
// variable a and the keys b and c in the order written.
Result<PropertyExpr> build_property_expression(Arena& arena, NodeRef node) {
    PropertyExpr target;
    ListBuilder<std::string_view> keys(arena, node.child_count());
    for (NodeRef child : node.children()) {
        if (child.rule() == Rule::variable) {
            target.variable = child.text();
        } else if (child.rule() == Rule::property_lookup) {
            if (!child.has_children()) return fail("Property lookup missing key");
            keys.push_back(child.child(0).text());
        }
    }
    target.keys = keys.take();
    return target;
}

}  // namespace corvane::parser::builder
