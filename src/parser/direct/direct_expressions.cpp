// The direct parser's expression rules: the operator levels from OR down to postfix
// operators, and the atoms.
#include <algorithm>
#include <unordered_map>

#include "parser/builder/builder.hpp"
#include "parser/direct/direct_parser.hpp"

namespace corvane::parser::direct {

using namespace syntax;

namespace {

// The core grammar's reserved words that still begin an expression: NOT, and the words
// that lead an atom.
constexpr Keyword words_leading_expressions[] = {"NOT", "TRUE", "FALSE", "NULL",   "CASE",  "ALL",
                                                 "ANY", "NONE", "SINGLE", "EXISTS", "COUNT"};

constexpr Keyword quantifiers[] = {"ALL", "ANY", "NONE", "SINGLE"};

// The words before a "(" that cypher5 reads as no plain function call, left to the
// matcher.
constexpr Keyword words_of_special_calls[] = {"NORMALIZE", "TRIM", "SHORTESTPATH", "ALLSHORTESTPATHS"};

}  // namespace

void DirectParser::operand_is_value() {
    if (tested_pattern_) bail();
    tested_pattern_ = false;
}

bool DirectParser::expression_may_start() {
    skip();
    const unsigned char c = peek();
    if (is_digit(c) || c == '"' || c == '\'' || c == '[' || c == '{' || c == '$' || c == '(' || c == '`' || c == '-') {
        return true;
    }
    if (cypher5_ && (c == '+' || (c == '.' && is_digit(peek(1))))) return true;
    if (!is_identifier_start(c)) return false;
    // Any word is a variable in cypher5, and any unreserved one in core.
    const std::uint32_t length = word_length();
    if (cypher5_ || !is_reserved_word(word_code_, length)) return true;
    if (std::any_of(std::begin(words_leading_expressions), std::end(words_leading_expressions),
                    [this](const Keyword& leading) { return word_equals(leading); })) {
        return true;
    }
    // A reserved word is still a function's name.
    const std::uint32_t after = skipper_.skip(pos_ + length);
    return after < size_ && data_[after] == '(';
}

// expression: or_expr
// Most expressions are one operand of unary_expr: where no operator of a level above it
// follows, those levels have nothing to add and the operand is the expression. Where
// one may follow, the levels start over at the operand's offset, where unary_expr gives
// back the operand already read.
Expr DirectParser::expression(bool condition) {
    if (!enter()) return Expr{Null{}};
    skip();
    const std::uint32_t start = pos_;
    Expr result;
    if (keyword_at("NOT", true)) {
        result = or_expr(condition);
    } else {
        result = unary_expr(condition);
        if (ok_ && operator_may_follow()) {
            read_operand_ = {start, pos_, tested_pattern_, result};
            pos_ = start;
            result = or_expr(condition);
        }
    }
    leave();
    return result;
}

bool DirectParser::operator_may_follow() {
    if (arithmetic_operator_may_follow()) return true;
    const unsigned char c = peek();
    switch (c) {
        case '<': case '>': case '=': case ':':
            return true;
        default: break;
    }
    // The operator words, and the longer words that begin with one, which some levels
    // read as a prefix in core.
    const auto begins_with = [this](const Keyword& word) {
        word_length();
        return word_begins_with(word);
    };
    switch (c & 0xDF) {
        case 'O': return begins_with("OR");
        case 'X': return begins_with("XOR");
        case 'A': return begins_with("AND");
        case 'I': return begins_with("IS") || begins_with("IN");
        case 'S': return begins_with("STARTS");
        case 'E': return begins_with("ENDS");
        case 'C': return begins_with("CONTAINS");
        default: return false;
    }
}

inline bool DirectParser::arithmetic_operator_may_follow() {
    skip();
    switch (peek()) {
        case '+': case '-': case '|': case '*': case '/': case '%': case '^':
            return true;
        default:
            return false;
    }
}

// The boolean levels: operands joined by `word`, folded to the left. Every operand stands
// where the whole does.
template <ExprKind K>
Expr DirectParser::boolean_level(bool condition, Keyword word, Expr (DirectParser::*operand)(bool)) {
    OperatorChain chain(arena_, (this->*operand)(condition));
    bool tested = tested_pattern_;
    while (ok_ && keyword(word, true)) {
        chain.add(K, (this->*operand)(condition));
        tested = tested || tested_pattern_;
    }
    tested_pattern_ = tested;
    return chain.take();
}

// or_expr: xor_expr ~ (or_kw ~ xor_expr)*
Expr DirectParser::or_expr(bool condition) {
    return boolean_level<ExprKind::Or>(condition, "OR", &DirectParser::xor_expr);
}

// xor_expr: and_expr ~ (xor_kw ~ and_expr)*
Expr DirectParser::xor_expr(bool condition) {
    return boolean_level<ExprKind::Xor>(condition, "XOR", &DirectParser::and_expr);
}

// and_expr: not_expr ~ (and_kw ~ not_expr)*
Expr DirectParser::and_expr(bool condition) {
    return boolean_level<ExprKind::And>(condition, "AND", &DirectParser::not_expr);
}

// not_expr: not_kw* ~ comparison_expr
Expr DirectParser::not_expr(bool condition) {
    std::size_t negations = 0;
    while (ok_ && keyword("NOT", true)) ++negations;
    Expr result = comparison_expr(condition);
    for (std::size_t i = 0; i < negations; ++i) result = unary<ExprKind::Not>(arena_, result);
    return result;
}

// comparison_expr: add_sub_expr ~ (comparison_op ~ add_sub_expr)*, with no operand after
// IS NULL and IS NOT NULL. comparison_op: "<=" / ">=" / "<>" / "<" / ">" / "=~" / "="
//   / ^"IS" ~ ^"NOT" ~ ^"NULL" / ^"IS" ~ ^"NULL" / ^"IN" / ^"STARTS" ~ ^"WITH"
//   / ^"ENDS" ~ ^"WITH" / ^"CONTAINS"; cypher5's type and normal-form tests are left
// to the matcher.
Expr DirectParser::comparison_expr(bool condition) {
    Expr result = add_sub_expr(condition);
    while (ok_) {
        skip();
        const unsigned char c = peek();
        const unsigned char next = peek(1);
        Expr (*make)(Arena&, Expr, Expr) = nullptr;
        std::uint32_t width = 0;
        if (c == '<') {
            make = next == '=' ? &binary<ExprKind::LessOrEqual>
                   : next == '>' ? &binary<ExprKind::NotEqual>
                                 : &binary<ExprKind::LessThan>;
            width = next == '=' || next == '>' ? 2 : 1;
        } else if (c == '>') {
            make = next == '=' ? &binary<ExprKind::GreaterOrEqual> : &binary<ExprKind::GreaterThan>;
            width = next == '=' ? 2 : 1;
        } else if (c == '=') {
            make = next == '~' ? &binary<ExprKind::RegexMatch> : &binary<ExprKind::Equal>;
            width = next == '~' ? 2 : 1;
        } else if (c == ':' && next == ':' && cypher5_) {
            bail();
            break;
        } else if (keyword("IS")) {
            operand_is_value();
            const bool negated = keyword("NOT");
            if (!keyword("NULL", true)) {
                bail();
                break;
            }
            result = negated ? unary<ExprKind::IsNotNull>(arena_, result) : unary<ExprKind::IsNull>(arena_, result);
            continue;
        } else if (keyword("IN", true)) {
            make = &binary<ExprKind::In>;
        } else if (keyword("STARTS")) {
            if (!keyword("WITH", true)) bail();
            make = &binary<ExprKind::StartsWith>;
        } else if (keyword("ENDS")) {
            if (!keyword("WITH", true)) bail();
            make = &binary<ExprKind::EndsWith>;
        } else if (keyword("CONTAINS", true)) {
            make = &binary<ExprKind::Contains>;
        } else {
            break;
        }
        pos_ += width;
        operand_is_value();
        Expr right = add_sub_expr(false);
        result = make(arena_, result, right);
        tested_pattern_ = false;
    }
    return result;
}

// The arithmetic levels: operands joined by the operators `find` reads at the next
// element (the operator's kind and width, or a width of 0), folded to the left.
// An operand after an operator is a value, and so is the first once an operator follows.
template <class Find>
Expr DirectParser::arithmetic_level(bool condition, Expr (DirectParser::*operand)(bool), Find find) {
    OperatorChain chain(arena_, (this->*operand)(condition));
    while (ok_) {
        skip();
        const auto [op, width] = find(peek(), peek(1));
        if (width == 0) break;
        pos_ += width;
        operand_is_value();
        chain.add(op, (this->*operand)(false));
        tested_pattern_ = false;
    }
    return chain.take();
}

namespace {

struct Operator {
    ExprKind kind = ExprKind::Null;
    std::uint32_t width = 0;  // none where 0
};

}  // namespace

// add_sub_expr: mul_div_expr ~ (("+" / "-") ~ mul_div_expr)*
// cypher5 also: "||" (concatenation) at this level
// As in expression: most operands here take no arithmetic operator, and the levels below
// run only where one may follow, from the operand already read.
Expr DirectParser::add_sub_expr(bool condition) {
    skip();
    const std::uint32_t start = pos_;
    const Expr operand = unary_expr(condition);
    if (!ok_ || !arithmetic_operator_may_follow()) return operand;
    read_operand_ = {start, pos_, tested_pattern_, operand};
    pos_ = start;
    return arithmetic_level(condition, &DirectParser::mul_div_expr, [this](unsigned char c, unsigned char next) {
        if (c == '+') return Operator{ExprKind::Add, 1};
        if (c == '-') return Operator{ExprKind::Subtract, 1};
        if (c == '|' && next == '|' && cypher5_) return Operator{ExprKind::Concat, 2};
        return Operator{};
    });
}

// mul_div_expr: mod_expr ~ (("*" / "/") ~ mod_expr)*. A "/" that opens a comment was
// skipped before it is seen here, as the grammar's skip does.
Expr DirectParser::mul_div_expr(bool condition) {
    return arithmetic_level(condition, &DirectParser::mod_expr, [](unsigned char c, unsigned char) {
        if (c == '*') return Operator{ExprKind::Multiply, 1};
        if (c == '/') return Operator{ExprKind::Divide, 1};
        return Operator{};
    });
}

// mod_expr: power_expr ~ ("%" ~ power_expr)*
Expr DirectParser::mod_expr(bool condition) {
    return arithmetic_level(condition, &DirectParser::power_expr, [](unsigned char c, unsigned char) {
        return c == '%' ? Operator{ExprKind::Modulo, 1} : Operator{};
    });
}

// power_expr: unary_expr ~ ("^" ~ unary_expr)*
Expr DirectParser::power_expr(bool condition) {
    return arithmetic_level(condition, &DirectParser::unary_expr, [](unsigned char c, unsigned char) {
        return c == '^' ? Operator{ExprKind::Power, 1} : Operator{};
    });
}

// unary_expr: "-"? ~ postfix_expr; cypher5: ("-" / "+")? ~ postfix_expr. A signed
// operand is a value.
inline Expr DirectParser::unary_expr(bool condition) {
    skip();
    if (pos_ == read_operand_.start) {
        read_operand_.start = UINT32_MAX;
        pos_ = read_operand_.end;
        tested_pattern_ = read_operand_.tested_pattern;
        return read_operand_.operand;
    }
    const unsigned char sign = peek();
    if (sign != '-' && !(sign == '+' && cypher5_)) return postfix_expr(condition);
    ++pos_;
    Expr operand = postfix_expr(false);
    tested_pattern_ = false;
    if (sign == '-') return unary<ExprKind::Negate>(arena_, operand);
    return operand;
}

// postfix_expr: atom ~ postfix_op*, postfix_op: property_lookup / subscript_op
//   / list_slice_op; cypher5 also a label test (label_expression) after the lookup.
Expr DirectParser::postfix_expr(bool condition) {
    Expr result = atom(condition);
    while (ok_) {
        skip();
        const unsigned char c = peek();
        if (c == '.') {
            // property_lookup: "." ~ property_key_name; without a key after it the
            // lookup fails and the "." is the next element's (a slice's "..").
            const std::uint32_t dot = pos_++;
            auto key = identifier();
            if (!key) {
                pos_ = dot;
                break;
            }
            operand_is_value();
            result = Expr::property(arena_, result, *key);
        } else if (c == ':' && cypher5_) {
            operand_is_value();
            LabelExpr labels = label_expression();
            result = Expr(arena_, LabelTest{arena_.make(result), arena_.make(labels)});
        } else if (c == '[') {
            // subscript_op: "[" ~ expression ~ "]" / list_slice_op: "[" ~ expression? ~ ".."
            // ~ expression? ~ "]": the same expression starts both.
            ++pos_;
            operand_is_value();
            ExprRef from;
            if (!take_text("..")) {
                Expr index = expression(false);
                if (take(']')) {
                    result = binary<ExprKind::Subscript>(arena_, result, index);
                    continue;
                }
                if (!take_text("..")) {
                    bail();
                    break;
                }
                from = arena_.make(index);
            }
            ExprRef to;
            if (!at(']')) to = arena_.make(expression(false));
            expect(']');
            result = Expr(arena_, Slice{arena_.make(result), from, to});
        } else {
            break;
        }
        tested_pattern_ = false;
    }
    return result;
}

// atom: literal / parameter / case_expression / list_comprehension / quantifier_expression
//   / exists_subquery / count_star / function_invocation / variable / parenthesized_expr,
// in cypher5's order where its forms come in. The first byte tells most apart. Only a
// parenthesized expression or a pattern predicate can leave a pattern on the way down.
inline Expr DirectParser::atom(bool condition) {
    if (steps_left_-- == 0) {
        bail();
        return Expr{Null{}};
    }
    skip();
    if (peek() == '(') return parenthesized_expr(condition);
    Expr result = value_atom();
    tested_pattern_ = false;
    return result;
}

inline Expr DirectParser::value_atom() {
    const unsigned char c = peek();
    if (is_digit(c) || (c == '.' && cypher5_ && is_digit(peek(1)))) return number_literal();
    switch (c) {
        case '"':
        case '\'':
            if (auto value = string_literal()) return Expr{Str{*value}};
            return Expr{Null{}};
        case '[': {
            // A comprehension opens with a name and IN. Core tries the list literal
            // first, which fails exactly where the comprehension's list is followed by
            // WHERE or "|"; cypher5 tries the comprehensions first.
            const std::uint32_t open = pos_++;
            const bool comprehension = identifier() && keyword_at("IN");
            pos_ = open;
            if (comprehension) return list_comprehension();
            if (cypher5_) {
                // A pattern comprehension where a path pattern follows, which needs a
                // relationship after its first node; otherwise a list.
                ++pos_;
                if (identifier() && !take('=')) pos_ = open + 1;
                skip();
                const std::uint32_t node_end = peek() == '(' ? plain_node_pattern_end(pos_) : 0;
                if (node_end == UINT32_MAX) {
                    bail();
                    return Expr{Null{}};
                }
                pos_ = node_end;
                const bool pattern = node_end != 0 && relationship_follows();
                pos_ = open;
                if (pattern) return pattern_comprehension();
            }
            return list_literal();
        }
        case '{': return Expr{map_literal()};
        case '$':
            if (auto name = parameter()) return Expr{Parameter{*name}};
            return Expr{Null{}};
        default: break;
    }
    if (c == '`' || is_identifier_start(c)) return word_atom();
    bail();
    return Expr{Null{}};
}

// The atoms that begin with a name: literals, CASE, the quantifiers, the subqueries,
// count(*), function calls, map projections and variables, tried in the grammar's order.
// What follows the word tells the forms apart: only "(" and "{" open one after it, so
// a name that neither follows is a literal, CASE or a variable, and the forms a bracket
// opens are read apart, in word_atom_with_bracket.
Expr DirectParser::word_atom() {
    const std::uint32_t start = pos_;
    const std::uint32_t length = peek() == '`' ? 0 : word_length();
    if (!ok_) return Expr{Null{}};
    const std::uint32_t after = skipper_.skip(start + length);
    const unsigned char following = after < size_ ? static_cast<unsigned char>(data_[after]) : 0;
    // Words of keyword form: whole in cypher5; in core a longer word that begins with
    // one may still read as it, which is left to the matcher.
    const auto leads = [&](const Keyword& leading) {
        if (!word_begins_with(leading)) return false;
        if (length == leading.size) return true;
        if (!cypher5_) bail();
        return false;
    };
    if (length != 0) {
        if (leads("TRUE") || leads("FALSE")) {
            pos_ += length;
            return Expr{Bool{(data_[start] | 0x20) == 't'}};
        }
        if (leads("NULL")) {
            pos_ += length;
            return Expr{Null{}};
        }
        if (leads("CASE")) {
            pos_ += length;
            return case_expression();
        }
        if (!ok_) return Expr{Null{}};
        // A name that no "{" follows, nor a "(" after the names joined to it by "."s,
        // is a variable.
        if (following != '{' && !call_may_follow(length, following)) return variable();
    }
    return word_atom_with_bracket(length, after, following);
}

// The atoms of word_atom that a bracket opens after their name, and backticked names:
// the word of `length` at the next element is followed by `following`, at `after`.
Expr DirectParser::word_atom_with_bracket(std::uint32_t length, std::uint32_t after, unsigned char following) {
    const std::uint32_t start = pos_;
    const std::string_view word = text_.substr(start, length);
    if (length != 0) {
        if (following == '(') {
            if (cypher5_ && word_equals("REDUCE")) {
                pos_ += length;
                return reduce_expression();
            }
            for (const Keyword& quantifier : quantifiers) {
                if (word_equals(quantifier)) {
                    pos_ += length;
                    return quantifier_expression(quantifier.upper);
                }
            }
        }
        if (following == '{' &&
            (word_equals("EXISTS") || (cypher5_ && (word_equals("COUNT") || word_equals("COLLECT"))))) {
            pos_ += length;
            expect('{');
            if (!enter(subquery_levels)) return Expr{Null{}};
            ExistsSubquery subquery = subquery_body(!is_word(word, "COLLECT"));
            leave(subquery_levels);
            expect('}');
            const Ref<ExistsSubquery> held = arena_.make(subquery);
            if (is_word(word, "EXISTS")) return Expr{Exists{held}};
            if (is_word(word, "COUNT")) return Expr{CountSubquery{held}};
            return Expr{CollectSubquery{held}};
        }
        if (following == '(' && word_equals("COUNT")) {
            // count_star: ^"COUNT" ~ "(" ~ "*" ~ ")"; otherwise a call of count.
            pos_ = after + 1;
            const std::uint32_t inside = pos_;
            if (take('*') && take(')')) return Expr{CountStar{}};
            pos_ = inside;
            return function_invocation(word);
        }
        if (cypher5_ && following == '(') {
            for (const Keyword& special : words_of_special_calls) {
                if (word_equals(special)) {
                    bail();
                    return Expr{Null{}};
                }
            }
        }
    }
    // map_projection (cypher5): variable ~ "{" ...
    if (cypher5_) {
        const std::uint32_t name_start = pos_;
        auto name = identifier();
        if (!name) {
            bail();
            return Expr{Null{}};
        }
        if (at('{')) return map_projection(*name);
        pos_ = name_start;
    }
    // function_invocation: function_name ~ "(" ...; function_name: namespace? ~ name,
    // namespace: (identifier ~ ".")+, greedy. In core the last name is any word and no
    // backticked one.
    std::uint32_t name_end = pos_;
    for (;;) {
        const std::uint32_t part = pos_;
        auto name = identifier();
        if (!ok_) return Expr{Null{}};
        if (!name || pos_ != part + name->size() || peek() != '.') {
            pos_ = part;
            break;
        }
        ++pos_;
    }
    bool is_call = false;
    if (cypher5_) {
        const std::uint32_t last = pos_;
        if (auto name = identifier(); name && pos_ == last + name->size()) {
            name_end = pos_;
            is_call = at('(');
        }
    } else if (is_identifier_start(peek())) {
        const std::uint32_t last_length = word_length();
        name_end = pos_ + last_length;
        pos_ = name_end;
        is_call = ok_ && at('(');
    }
    if (is_call) {
        const std::string_view name = text_.substr(start, name_end - start);
        pos_ = name_end;
        skip();
        ++pos_;
        return function_invocation(name);
    }
    pos_ = start;
    return variable();
}

inline bool DirectParser::call_may_follow(std::uint32_t length, unsigned char following) const {
    std::uint32_t end = pos_ + length;
    if (end >= size_ || data_[end] != '.') return following == '(';
    while (end < size_ && (data_[end] == '.' || is_identifier_char(static_cast<unsigned char>(data_[end])))) ++end;
    // Backticked names and bytes beyond ASCII are for the full reading.
    const unsigned char stop = end < size_ ? static_cast<unsigned char>(data_[end]) : 0;
    if (stop == '`' || stop >= 0x80) return true;
    const std::uint32_t after = skipper_.skip(end);
    return after < size_ && data_[after] == '(';
}

// variable: identifier
inline Expr DirectParser::variable() {
    auto name = identifier();
    if (!name) {
        bail();
        return Expr{Null{}};
    }
    return Expr{Variable{*name}};
}

// function_invocation: function_name ~ "(" ~ ^"DISTINCT"? ~ (expression ~ ("," ~ expression)*)? ~ ")"
// cypher5: (^"DISTINCT" / ^"ALL")?. Entered after the "(". The arguments of exists()
// are conditions.
Expr DirectParser::function_invocation(std::string_view name) {
    FunctionCall call{name, {}, false};
    if (keyword("DISTINCT")) {
        call.distinct = true;
    } else if (cypher5_) {
        keyword("ALL");
    }
    if (!at(')')) call.args = expression_list(is_word(name, "EXISTS"));
    expect(')');
    return Expr(arena_, call);
}

// case_expression: ^"CASE" ~ expression? ~ (^"WHEN" ~ expression ~ ^"THEN" ~ expression)+
//   ~ (^"ELSE" ~ expression)? ~ ^"END"; cypher5: the subject is not WHEN. Entered after
// CASE. Without a subject, each WHEN holds a condition.
Expr DirectParser::case_expression() {
    Case result;
    const bool when_follows = cypher5_ && keyword_at("WHEN");
    if (!when_follows && expression_may_start()) result.subject = arena_.make(expression(false));
    ListBuilder<CaseAlternative> alternatives(arena_);
    while (ok_ && keyword("WHEN")) {
        Expr when = expression(!result.subject);
        if (!expect_keyword("THEN")) break;
        Expr then = expression(false);
        alternatives.push_back({when, then});
    }
    if (alternatives.empty()) bail();
    result.alternatives = alternatives.take();
    if (keyword("ELSE")) result.else_result = arena_.make(expression(false));
    expect_keyword("END");
    return Expr(arena_, result);
}

// list_literal: "[" ~ (expression ~ ("," ~ expression)*)? ~ "]"
Expr DirectParser::list_literal() {
    expect('[');
    List list;
    if (!at(']')) list.items = expression_list(false);
    expect(']');
    return Expr{list};
}

Span<Expr> DirectParser::expression_list(bool condition) {
    return separated_list<Expr>([this, condition] { return expression(condition); }, [this] { return take(','); });
}

// list_comprehension: "[" ~ filter_expression ~ ("|" ~ expression)? ~ "]", where
// filter_expression: variable ~ ^"IN" ~ expression ~ (^"WHERE" ~ expression)?
Expr DirectParser::list_comprehension() {
    expect('[');
    ListComprehension comprehension;
    comprehension.variable = expect_identifier();
    expect_keyword("IN");
    comprehension.list = arena_.make(expression(false));
    bool tail = false;
    if (keyword("WHERE")) {
        comprehension.filter = arena_.make(expression(true));
        tail = true;
    }
    if (take('|')) {
        comprehension.projection = arena_.make(expression(false));
        tail = true;
    }
    // Core reads [x IN l] as a list holding x IN l.
    if (!tail && !cypher5_) bail();
    expect(']');
    return Expr(arena_, comprehension);
}

// quantifier_expression: (^"ALL" / ^"ANY" / ^"NONE" / ^"SINGLE") ~ "(" ~ filter_expression ~ ")"
Expr DirectParser::quantifier_expression(std::string_view word) {
    expect('(');
    std::string_view variable = expect_identifier();
    expect_keyword("IN");
    const ExprRef list = arena_.make(expression(false));
    ExprRef filter;
    if (keyword("WHERE")) filter = arena_.make(expression(true));
    expect(')');
    if (is_word(word, "ALL")) return Expr(arena_, AllOf{variable, list, filter});
    if (is_word(word, "ANY")) return Expr(arena_, AnyOf{variable, list, filter});
    if (is_word(word, "NONE")) return Expr(arena_, NoneOf{variable, list, filter});
    return Expr(arena_, SingleOf{variable, list, filter});
}

// reduce_expression: ^"REDUCE" ~ "(" ~ variable ~ "=" ~ expression ~ "," ~ id_in_coll ~ "|"
//   ~ expression ~ ")", entered after REDUCE.
Expr DirectParser::reduce_expression() {
    ReduceParts reduce;
    expect('(');
    reduce.accumulator = expect_identifier();
    expect('=');
    reduce.init = arena_.make(expression(false));
    expect(',');
    reduce.variable = expect_identifier();
    expect_keyword("IN");
    reduce.list = arena_.make(expression(false));
    expect('|');
    reduce.expression = arena_.make(expression(false));
    expect(')');
    return Expr{Reduce{arena_.make(reduce)}};
}

// map_projection: variable ~ "{" ~ (map_projection_item ~ ("," ~ map_projection_item)*)? ~ "}"
// map_projection_item: property_key_name ~ ":" ~ expression / "." ~ "*" / property_lookup / variable
Expr DirectParser::map_projection(std::string_view variable) {
    expect('{');
    ListBuilder<MapProjectionItem> items(arena_);
    if (!at('}')) {
        do {
            MapProjectionItem item;
            if (take('.')) {
                if (take('*')) {
                    item.kind = MapProjectionItem::Kind::AllProperties;
                } else {
                    item.kind = MapProjectionItem::Kind::Property;
                    item.name = expect_identifier();
                }
            } else {
                item.name = expect_identifier();
                if (take(':')) {
                    item.kind = MapProjectionItem::Kind::Literal;
                    item.value = arena_.make(expression(false));
                } else {
                    item.kind = MapProjectionItem::Kind::Variable;
                }
            }
            items.push_back(item);
        } while (ok_ && take(','));
    }
    expect('}');
    return Expr(arena_, MapProjection{variable, items.take()});
}

// map_literal: "{" ~ (property_key_value_pair ~ ("," ~ property_key_value_pair)*)? ~ "}"
// A repeated key keeps the place of its first appearance and takes the last value.
Map DirectParser::map_literal() {
    expect('{');
    ListBuilder<MapEntry> entries(arena_);
    if (!at('}')) {
        std::unordered_map<std::string_view, std::size_t> index_of_key;
        constexpr std::size_t searched_keys = 16;
        do {
            const std::string_view key = expect_identifier();
            expect(':');
            Expr value = expression(false);
            if (!ok_) break;
            std::size_t at_key = entries.size();
            if (entries.size() < searched_keys) {
                for (std::size_t i = 0; i < entries.size(); ++i) {
                    if (entries[i].key == key) {
                        at_key = i;
                        break;
                    }
                }
            } else {
                if (index_of_key.empty()) {
                    for (std::size_t i = 0; i < entries.size(); ++i) index_of_key.try_emplace(entries[i].key, i);
                }
                at_key = index_of_key.try_emplace(key, entries.size()).first->second;
            }
            if (at_key == entries.size()) {
                entries.push_back({key, value});
            } else {
                entries[at_key].value = value;
            }
        } while (ok_ && take(','));
    }
    expect('}');
    return Map{entries.take()};
}

// literal's numbers: float_literal / integer_literal, in that order.
// float_literal: DIGIT+ ~ "." ~ !"." ~ DIGIT* ~ exponent?; cypher5 also "." ~ DIGIT+ ~
// exponent? and DIGIT+ ~ exponent. integer_literal: "0x" ~ HEXDIGIT+ / "0o" ~ OCTDIGIT+
// / DIGIT+. Atomic: no skips inside.
Expr DirectParser::number_literal() {
    const std::uint32_t start = pos_;
    const auto digits = [this] {
        const std::uint32_t from = pos_;
        while (is_digit(peek())) ++pos_;
        return pos_ != from;
    };
    const auto exponent = [this, &digits] {
        if (peek() != 'e' && peek() != 'E') return false;
        const std::uint32_t at_e = pos_++;
        if (peek() == '+' || peek() == '-') ++pos_;
        if (digits()) return true;
        pos_ = at_e;
        return false;
    };
    bool is_float = false;
    if (peek() == '.') {
        ++pos_;
        digits();
        exponent();
        is_float = true;
    } else {
        digits();
        if (peek() == '.' && peek(1) != '.') {
            ++pos_;
            digits();
            exponent();
            is_float = true;
        } else {
            is_float = cypher5_ && exponent();
        }
    }
    if (is_float) return Expr{Float{builder::read_float(text_.substr(start, pos_ - start))}};
    // The decimal digits are read; a "0x" or "0o" with digits of its own after it reads
    // further.
    const std::uint32_t digits_end = pos_;
    pos_ = start;
    if (peek() == '0' && (peek(1) == 'x' || peek(1) == 'o') && pos_ + 2 < size_) {
        const bool hex = peek(1) == 'x';
        pos_ += 2;
        const std::uint32_t first = pos_;
        while (hex ? is_digit(peek()) || ((peek() | 0x20) >= 'a' && (peek() | 0x20) <= 'f') : (peek() >= '0' && peek() <= '7')) {
            ++pos_;
        }
        if (pos_ == first) pos_ = digits_end;
    } else {
        pos_ = digits_end;
    }
    return Expr{Integer{builder::read_integer(text_.substr(start, pos_ - start))}};
}

// A parenthesized expression, or in cypher5 a pattern predicate (relationships_pattern,
// tried first): a node pattern followed by a relationship.
Expr DirectParser::parenthesized_expr(bool condition) {
    if (cypher5_) {
        const std::uint32_t node_end = plain_node_pattern_end(pos_);
        if (node_end == UINT32_MAX) {
            bail();
            return Expr{Null{}};
        }
        if (node_end != 0) {
            const std::uint32_t open = pos_;
            pos_ = node_end;
            const bool pattern = relationship_follows();
            pos_ = open;
            if (pattern) return pattern_predicate(condition);
        }
    }
    expect('(');
    Expr inner = expression(condition);
    const bool tested = tested_pattern_;
    expect(')');
    tested_pattern_ = tested;
    return inner;
}

// relationships_pattern: node_pattern ~ (relationship_pattern ~ node_pattern)+
PatternPart DirectParser::relationships_pattern() {
    PatternPart part;
    part.start = node_pattern();
    ListBuilder<PatternStep> chain(arena_);
    do {
        RelationshipPattern relationship = relationship_pattern();
        NodePattern node = node_pattern();
        chain.push_back({relationship, node, {}});
    } while (ok_ && relationship_follows());
    part.chain = chain.take();
    return part;
}

// A pattern predicate, which only a condition may hold.
Expr DirectParser::pattern_predicate(bool condition) {
    if (!condition) {
        bail();
        return Expr{Null{}};
    }
    const std::uint32_t offset = pos_;
    PatternPart part = relationships_pattern();
    tested_pattern_ = true;
    return Expr(arena_, PatternPredicate{arena_.make(part), offset});
}

// pattern_comprehension: "[" ~ (variable ~ "=")? ~ relationships_pattern ~ where_clause?
//   ~ "|" ~ expression ~ "]", entered where the pattern certainly begins after the "[".
Expr DirectParser::pattern_comprehension() {
    expect('[');
    std::optional<std::string_view> variable;
    if (!at('(')) {
        variable = identifier();
        expect('=');
    }
    if (!enter(subquery_levels)) return Expr{Null{}};
    PatternComprehension comprehension;
    PatternPart part = relationships_pattern();
    part.variable = variable;
    comprehension.pattern = arena_.make(part);
    if (keyword("WHERE")) comprehension.where = arena_.make(expression(true));
    expect('|');
    comprehension.projection = arena_.make(expression(false));
    leave(subquery_levels);
    expect(']');
    return Expr(arena_, comprehension);
}

// label_expression: ":" ~ label_disjunction, for names joined by ":" or "&" (a
// conjunction) and "|" (a disjunction of those); "!", "%" and parentheses are left to
// the matcher.
LabelExpr DirectParser::label_expression() {
    expect(':');
    const auto name = [this] { return LabelExpr{LabelExpr::Kind::Name, expect_identifier(), {}}; };
    // The names joined to `first` by ":" or "&".
    const auto conjunction = [this, &name](const LabelExpr& first) {
        if (!at('&') && !at(':')) return first;
        ListBuilder<LabelExpr> names(arena_);
        names.push_back(first);
        while (ok_ && (take('&') || take(':'))) names.push_back(name());
        return LabelExpr{LabelExpr::Kind::And, {}, names.take()};
    };
    const LabelExpr first = name();
    // Most label expressions are one name, which needs no list.
    skip();
    if (!ok_ || (peek() != '&' && peek() != ':' && peek() != '|')) return first;
    const LabelExpr leading = conjunction(first);
    if (!ok_ || !at('|')) return leading;
    ListBuilder<LabelExpr> alternatives(arena_);
    alternatives.push_back(leading);
    // "|" ~ ":"? ~ label_conjunction, given back where the grammar gives it back: where
    // no conjunction follows, and where "." "(" or "[" goes on after it (a bar that ends
    // a comprehension's filter, [x IN l WHERE x:A | x.name]).
    while (ok_ && at('|')) {
        const std::uint32_t bar = pos_++;
        take(':');
        skip();
        const unsigned char first = peek();
        if (first == '!' || first == '%' || first == '(' || first >= 0x80) {
            bail();
            break;
        }
        if (first != '`' && !is_identifier_start(first)) {
            pos_ = bar;
            break;
        }
        LabelExpr alternative = conjunction(name());
        skip();
        if (peek() == '.' || peek() == '(' || peek() == '[') {
            pos_ = bar;
            break;
        }
        alternatives.push_back(alternative);
    }
    if (alternatives.size() == 1) return alternatives[0];
    return LabelExpr{LabelExpr::Kind::Or, {}, alternatives.take()};
}

}  // namespace corvane::parser::direct
