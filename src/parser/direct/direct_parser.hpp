// The direct parser: recursive descent from the text straight to the syntax tree, with
// no parse tree and no failure record, for the texts most queries are.
//
// It only accelerates Parser::parse. Where it gives a tree, the matcher and the builders
// would accept the same text and build the same tree; anywhere it is not certain of
// that (a text that does not parse, a form it does not read, a choice the grammar might
// take otherwise, nesting past its own small bound, a text long in work) it gives
// nothing, and the matcher and the builders decide, with every error text.
//
// Its functions mirror the grammar's rules one for one and carry their names. A rule
// that fails here does not say the grammar's rule fails: it gives the text up. So a rule
// is only left out (an optional element, the end of a repetition, a later alternative)
// where the grammar's rule certainly fails at that offset; any doubt gives the text up.
// Giving up is sticky: once `ok_` is false nothing the parse makes is returned.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "parser/builder/builder.hpp"
#include "parser/dialect.hpp"
#include "parser/skipper.hpp"
#include "parser/syntax_tree.hpp"

namespace corvane::parser::direct {

// The direct parser's own nesting bound, well below max_nesting_depth: whatever the
// grammar nests in trying alternatives stays below that bound where this one holds.
inline constexpr int nesting_bound = 64;

// A subquery's body counts as this many levels of the direct parser's nesting, as it
// does toward the grammar's bound in cypher5.
inline constexpr int subquery_levels = 4;

// What the direct parser made of a text: its syntax tree, or nothing where it does not
// decide. A text given up at one of the parser's own limits (its nesting bound, its
// budget of work, a command it leaves to the matcher) most likely parses; one given up
// anywhere else most likely does not.
struct Attempt {
    std::optional<syntax::SyntaxTree> tree;
    bool at_limit = false;
};
Attempt attempt(std::string_view text, Dialect dialect);

// The syntax tree of `text` in `dialect`, or nothing where the direct parser does not
// decide.
inline std::optional<syntax::SyntaxTree> parse(std::string_view text, Dialect dialect) {
    return attempt(text, dialect).tree;
}

// A keyword, written in upper case, as the direct parser compares the text's words with
// it: its first letter, its length, and the codes (keyword_code) of its first eight
// letters and of the rest.
struct Keyword {
    consteval Keyword(const char* upper_case) : upper(upper_case) {
        if (upper.empty() || upper.size() > 16) throw "a keyword has one to sixteen letters";
        first = static_cast<unsigned char>(upper[0]);
        size = static_cast<std::uint32_t>(upper.size());
        code = keyword_code(upper);
        mask = first_bytes_mask(size);
        rest_code = size > 8 ? keyword_code(upper.substr(8)) : 0;
    }
    std::string_view upper;
    unsigned char first = 0;
    std::uint32_t size = 0;
    std::uint64_t code = 0;
    std::uint64_t mask = 0;
    std::uint64_t rest_code = 0;
};

class DirectParser {
public:
    DirectParser(std::string_view text, Dialect dialect);

    // cypher: START ~ statement ~ ";"? ~ EOI. The tree takes the parser's arena along.
    std::optional<syntax::SyntaxTree> cypher();
    // Whether the text was given up at one of the parser's limits (see Attempt).
    bool at_limit() const { return at_limit_; }

private:
    // ---- clauses (direct_clauses.cpp) ----
    syntax::RegularQuery regular_query();
    syntax::SingleQuery single_query();
    bool reading_clause(syntax::ListBuilder<syntax::ReadingClause>& clauses);
    bool updating_clause(syntax::ListBuilder<syntax::UpdatingClause>& clauses);
    syntax::ReadingClause::Match match_clause(bool optional);
    syntax::ReadingClause::Unwind unwind_clause();
    syntax::ReadingClause::CallSubquery call_subquery();
    syntax::CallClause in_query_call(bool standalone);
    syntax::Span<syntax::YieldItem> yield_items();
    syntax::UpdatingClause::Merge merge_clause();
    syntax::Span<syntax::SetItem> set_clause();
    syntax::SetItem set_item();
    syntax::PropertyExpr property_expression();
    syntax::Span<std::string_view> property_lookups();
    syntax::UpdatingClause::Remove remove_clause();
    syntax::RemoveItem remove_item();
    syntax::UpdatingClause::Delete delete_clause(bool detach);
    syntax::WithClause with_clause();
    syntax::ReturnClause return_clause();
    builder::Projection return_body();
    syntax::Span<syntax::SortItem> order_clause();
    // The body of EXISTS { }, COUNT { } and COLLECT { }, after the "{".
    syntax::ExistsSubquery subquery_body(bool pattern_allowed);

    // ---- patterns (direct_patterns.cpp) ----
    syntax::Pattern pattern();
    syntax::PatternPart pattern_part();
    syntax::PatternPart pattern_element();
    syntax::NodePattern node_pattern();
    syntax::Span<std::string_view> node_labels();
    syntax::RelationshipPattern relationship_pattern();
    syntax::Span<std::string_view> rel_types();
    syntax::Range range_literal();
    syntax::Ref<syntax::MapOrParam> properties();
    // Whether a relationship pattern certainly begins at the next element.
    bool relationship_follows();
    // Whether a node pattern certainly matches from the "(" at `at` to the ")" before
    // the returned offset, reading only names and labels; 0 where it certainly does
    // not match, and UINT32_MAX where it cannot tell.
    std::uint32_t plain_node_pattern_end(std::uint32_t at) const;

    // ---- expressions (direct_expressions.cpp) ----
    // Each level takes whether its text stands where a condition is expected, and leaves
    // in `tested_pattern_` whether a pattern predicate lies on the way down from it
    // through levels of one operand, which only a condition may hold.
    syntax::Expr expression(bool condition);
    template <syntax::ExprKind K>
    syntax::Expr boolean_level(bool condition, Keyword word, syntax::Expr (DirectParser::*operand)(bool));
    template <class Find>
    syntax::Expr arithmetic_level(bool condition, syntax::Expr (DirectParser::*operand)(bool), Find find);
    syntax::Expr or_expr(bool condition);
    syntax::Expr xor_expr(bool condition);
    syntax::Expr and_expr(bool condition);
    syntax::Expr not_expr(bool condition);
    syntax::Expr comparison_expr(bool condition);
    syntax::Expr add_sub_expr(bool condition);
    syntax::Expr mul_div_expr(bool condition);
    syntax::Expr mod_expr(bool condition);
    syntax::Expr power_expr(bool condition);
    [[gnu::always_inline]] syntax::Expr unary_expr(bool condition);
    syntax::Expr postfix_expr(bool condition);
    [[gnu::always_inline]] syntax::Expr atom(bool condition);
    // The atoms other than a parenthesized expression and a pattern predicate.
    [[gnu::always_inline]] syntax::Expr value_atom();
    syntax::Expr word_atom();
    syntax::Expr word_atom_with_bracket(std::uint32_t length, std::uint32_t after, unsigned char following);
    [[gnu::always_inline]] syntax::Expr variable();
    // Whether a "(" may follow the word of `length` at the next element, after the names
    // joined to it by "."s (a namespaced function's name); `following` is the element
    // after the word.
    [[gnu::always_inline]] bool call_may_follow(std::uint32_t length, unsigned char following) const;
    syntax::Expr parenthesized_expr(bool condition);
    syntax::PatternPart relationships_pattern();
    syntax::Expr pattern_predicate(bool condition);
    syntax::Expr pattern_comprehension();
    syntax::Expr reduce_expression();
    syntax::Expr function_invocation(std::string_view name);
    syntax::Expr case_expression();
    syntax::Expr list_literal();
    syntax::Expr list_comprehension();
    syntax::Expr quantifier_expression(std::string_view word);
    syntax::Expr map_projection(std::string_view variable);
    syntax::Map map_literal();
    syntax::Expr number_literal();
    // expression ~ ("," ~ expression)*, each standing where a condition does or not.
    syntax::Span<syntax::Expr> expression_list(bool condition);
    syntax::LabelExpr label_expression();
    // Whether an expression may begin at the next element: false only where none can.
    bool expression_may_start();
    // Whether an operator of a level above unary_expr may begin at the next element.
    bool operator_may_follow();
    // Whether an operator of the levels from add_sub_expr down to power_expr may begin at
    // the next element.
    [[gnu::always_inline]] bool arithmetic_operator_may_follow();
    // Where an operator follows an operand: a pattern predicate on the operand's way
    // down stands where a value does, which the builders refuse, so the text is given up.
    void operand_is_value();

    // ---- lexical (direct_parser.cpp) ----
    bool bail() {
        ok_ = false;
        return false;
    }
    [[gnu::always_inline]] void skip() {
        // Several elements are tried at most offsets, each skipping first.
        if (pos_ == skipped_to_) return;
        pos_ = skipper_.skip(pos_);
        skipped_to_ = pos_;
    }
    [[gnu::always_inline]] unsigned char peek(std::uint32_t ahead = 0) const {
        return pos_ + ahead < size_ ? static_cast<unsigned char>(text_[pos_ + ahead]) : 0;
    }
    // The next element, after a skip, is `c`; consumed when `take`.
    [[gnu::always_inline]] bool at(char c) {
        skip();
        return peek() == static_cast<unsigned char>(c);
    }
    [[gnu::always_inline]] bool take(char c) {
        if (!at(c)) return false;
        ++pos_;
        return true;
    }
    // The next element must be `c`; otherwise the text is given up.
    bool expect(char c) { return take(c) || bail(); }
    bool take_text(std::string_view literal);
    // The run of ASCII name characters at the next element; a byte beyond ASCII at its
    // start or right after it gives the text up (those are names in cypher5 only, and
    // words followed by them end differently in a keyword and a name). Keywords, then
    // names, are tried at one offset in turn: the run is scanned once, and its code kept
    // in `word_code_`.
    [[gnu::always_inline]] std::uint32_t word_length() { return pos_ == word_start_ ? word_length_ : scan_word(); }
    std::uint32_t scan_word();
    // Whether the word at the next element, scanned, begins with `word`, or is `word`.
    bool word_begins_with(const Keyword& word) const {
        return word_length_ >= word.size && (word_code_ & word.mask) == word.code &&
               (word.size <= 8 || word_code(data_ + word_start_ + 8, word.size - 8) == word.rest_code);
    }
    bool word_equals(const Keyword& word) const { return word_length_ == word.size && word_begins_with(word); }
    // Whether the next element is the keyword `word`, consumed when `take`. A keyword
    // of the grammar's ^"WORD" form is a prefix match in core and a whole word in
    // cypher5; an operator word (`whole`) is a whole word in both. A longer word that
    // begins with the keyword gives the text up where the prefix would match.
    [[gnu::always_inline]] bool keyword_at(Keyword word, bool whole = false) {
        skip();
        // Most checks fail at the first letter (either case masks to upper case).
        if ((peek() & 0xDF) != word.first) return false;
        word_length();
        if (!word_begins_with(word)) return false;
        // A longer word: no keyword where it must be whole; in core, ^"WORD" matches its
        // beginning and the rest reads as the next element, which is left to the matcher.
        return word_length_ == word.size || (!whole && !cypher5_ && bail());
    }
    [[gnu::always_inline]] bool keyword(Keyword word, bool whole = false) {
        if (!keyword_at(word, whole)) return false;
        pos_ += word.size;
        return true;
    }
    bool expect_keyword(Keyword word) { return keyword(word) || bail(); }
    // identifier: !keyword ~ (ALPHA / "_") ~ (ALNUM / "_")* / backtick_identifier
    // cypher5: any word, reserved words included. A name, or nothing where the grammar's
    // identifier fails here.
    [[gnu::always_inline]] std::optional<std::string_view> identifier() {
        skip();
        const unsigned char first = peek();
        if (is_identifier_start(first)) {
            const std::uint32_t length = word_length();
            if (!cypher5_ && is_reserved_word(word_code_, length)) return std::nullopt;
            const std::string_view name(data_ + pos_, length);
            pos_ += length;
            return name;
        }
        // A name beyond ASCII is cypher5's only, and left to the matcher.
        if (first >= 0x80) bail();
        return backtick_identifier();
    }
    std::string_view expect_identifier();
    // A backticked name at pos_, or nothing where it has no closing backtick.
    std::optional<std::string_view> backtick_identifier();
    std::optional<std::string_view> parameter();
    std::optional<std::string_view> string_literal();
    // The items `item` reads while `separator` takes what joins them. Most lists hold one
    // item, which is kept as it is, without a list growing in the arena.
    template <class T, class Item, class Separator>
    syntax::Span<T> separated_list(Item item, Separator separator) {
        const T first = item();
        if (!ok_ || !separator()) return arena_.make_single(first);
        syntax::ListBuilder<T> list(arena_);
        list.push_back(first);
        do {
            list.push_back(item());
        } while (ok_ && separator());
        return list.take();
    }
    // Counts one step of work and `levels` of nesting; false (giving the text up) past
    // either bound.
    bool enter(int levels = 1) {
        depth_ += levels;
        if (depth_ > nesting_bound || steps_left_-- == 0) {
            if (ok_) at_limit_ = true;
            return bail();
        }
        return ok_;
    }
    void leave(int levels = 1) { depth_ -= levels; }

    syntax::Arena arena_;
    std::string_view text_;
    const char* data_;
    std::uint32_t size_;
    Skipper skipper_;
    bool cypher5_;
    std::uint32_t pos_ = 0;
    bool ok_ = true;
    bool at_limit_ = false;
    bool tested_pattern_ = false;
    int depth_ = 0;
    // The operand expression() or add_sub_expr() read before handing over to the levels
    // below, given back by unary_expr at its offset.
    struct ReadOperand {
        std::uint32_t start = UINT32_MAX;
        std::uint32_t end = 0;
        bool tested_pattern = false;
        syntax::Expr operand;
    };
    ReadOperand read_operand_;
    // Where the last skip ended: nothing is skipped there.
    std::uint32_t skipped_to_ = UINT32_MAX;
    // The last run word_length() scanned: where it starts, its length, and the code of
    // its first eight bytes (zero for an empty run).
    std::uint32_t word_start_ = UINT32_MAX;
    std::uint32_t word_length_ = 0;
    std::uint64_t word_code_ = 0;
    std::uint64_t steps_left_;
};

}  // namespace corvane::parser::direct
