#include "parser/parser.hpp"

#include <limits>
#include <string>

#include "parser/builder/builder.hpp"
#include "parser/matcher.hpp"
#include "parser/syntax_error.hpp"

namespace corvane::parser {

struct Parser::State {
    MatcherBuffers buffers;
};

Parser::Parser() : state_(std::make_unique<State>()) {}
Parser::~Parser() = default;

namespace {

CypherError nesting_error(std::string_view text, std::uint32_t offset) {
    const TextPosition at = position_of(text, offset);
    return CypherError::parse("Query nested too deeply at " + std::to_string(at.line) + ":" +
                              std::to_string(at.column) + ": expressions may nest at most " +
                              std::to_string(max_nesting_depth) + " levels deep");
}

}  // namespace

Result<ParseTreeView> Parser::parse_tree(std::string_view text, ParseOptions options) {
    // Offsets are 32-bit; a text that long is refused rather than misread.
    if (text.size() >= std::numeric_limits<std::uint32_t>::max()) {
        return CypherError::parse("Query text too long: the limit is 4 GiB");
    }
    Matcher matcher(text, state_->buffers, options.memoise, options.audit);
    const bool matched = matcher.match_query();
    if (matcher.nesting_exceeded()) return nesting_error(text, matcher.nesting_exceeded_at());
    if (!matched) return CypherError::parse(syntax_error_text(text, matcher.furthest_failure(), matcher.expected()));
    if (matcher.root() == UINT32_MAX) return CypherError::parse("No parse result");
    return ParseTreeView{text, state_->buffers.nodes, state_->buffers.child_ids, matcher.root(),
                         Skipper{text, Skipper::last_block_comment_close(text)}};
}

Result<syntax::CypherQuery> Parser::parse(std::string_view text) {
    auto tree = parse_tree(text);
    if (!tree.ok()) return std::move(tree).error();
    return builder::build_query(tree.value().root());
}

}  // namespace corvane::parser
