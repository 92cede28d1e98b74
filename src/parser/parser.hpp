// The parse entry: runs the grammar over a query text.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "error/cypher_error.hpp"
#include "parser/dialect.hpp"
#include "parser/parse_tree.hpp"
#include "parser/syntax_tree.hpp"

namespace corvane::parser {

struct ReevaluationAudit;

// Deepest nesting of expressions (parentheses, brackets, braces, CASE, calls and
// patterns inside expressions) that parses; deeper text is a Parse error naming it.
inline constexpr int max_nesting_depth = 256;

struct ParseOptions {
    Dialect dialect = Dialect::core;
    // Memoising rule outcomes keeps matching linear; switching it off gives the
    // plain matcher, which must agree with it (used by the differential tests).
    bool memoise = true;
    // Try the fast mode first (see Parser::parse_tree); off, only the exact mode runs.
    bool fast_path = true;
    // Let the direct parser build the syntax tree where it decides (Parser::parse); off,
    // the matcher and the builders always run.
    bool direct = true;
    // When set, records how often rules outside the memo were evaluated at one offset.
    ReevaluationAudit* audit = nullptr;
};

// The trees of a text this long free enough memory that the allocator may keep much of
// it resident afterwards; callers done with such a text call release_freed_memory().
inline constexpr std::size_t large_text_bytes = std::size_t{1} << 20;

// Returns memory freed since the last call to the system where the allocator keeps it
// (glibc holds freed small blocks); elsewhere it does nothing.
void release_freed_memory();

// release_freed_memory() when any of `texts`, which the caller is done with, is large.
void release_freed_memory_after(std::span<const std::string_view> texts);

// Reusable parser state. One parse at a time; use one Parser per thread.
class Parser {
public:
    Parser();
    ~Parser();
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    // The parse tree of `text`, valid until the next call, or the Parse error
    // (the six-line syntax-error text, or the nesting-limit message).
    Result<ParseTreeView> parse_tree(std::string_view text, ParseOptions options = {});

    // The syntax tree of `text`, or the Parse error of the grammar or of a builder: from
    // the direct parser where it decides (and `options.direct`), else from the matcher
    // and the builders. Buffers a large text grew are released afterwards. The tree views
    // `text`, so a temporary string is refused; it lives in its own arena, independent of
    // this parser and of other trees.
    Result<syntax::SyntaxTree> parse(std::string_view text, Dialect dialect = Dialect::core) {
        return parse(text, ParseOptions{.dialect = dialect});
    }
    Result<syntax::SyntaxTree> parse(std::string_view text, ParseOptions options);
    template <class Text>
        requires std::is_same_v<Text, std::string>
    Result<syntax::SyntaxTree> parse(Text&& text, Dialect dialect = Dialect::core) = delete;
    template <class Text>
        requires std::is_same_v<Text, std::string>
    Result<syntax::SyntaxTree> parse(Text&& text, ParseOptions options) = delete;

    // Whether parse() gives a tree for `text`: true where the direct parser builds one,
    // and otherwise decided without building the tree where no builder can fail.
    bool parses(std::string_view text, Dialect dialect = Dialect::core);

private:
    ParseTreeView tree_view(const Skipper& skipper, NodeLink root) const;
    // The Parse error of `text` from the exact mode, matching without a tree, or nothing
    // when the text matches. A failure leaves no use for the buffers, and gives back
    // their memory beyond what ordinary queries need.
    std::optional<CypherError> exact_failure(std::string_view text, ParseOptions options);
    // Gives back buffer memory beyond what ordinary queries need; any tree view from
    // this parser is invalid afterwards.
    void release_large_buffers();

    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace corvane::parser
