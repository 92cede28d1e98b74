#include "parser/parser.hpp"

#include <algorithm>
#include <limits>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <string>

#include "parser/builder/builder.hpp"
#include "parser/direct/direct_parser.hpp"
#include "parser/matcher.hpp"
#include "parser/syntax_error.hpp"

namespace corvane::parser {

struct Parser::State {
    MatcherBuffers buffers;
};

Parser::Parser() : state_(std::make_unique<State>()) {}
Parser::~Parser() = default;

namespace {

// The fast mode's budget of rule evaluations: enough for every real query, so that only
// texts that make plain matching backtrack heavily fall through to the exact mode.
constexpr std::uint64_t fast_evaluations_per_byte = 64;
constexpr std::uint64_t fast_evaluations_base = 4096;

// The buffers keep their memory between parses, so that steady-state parsing allocates
// nothing; past this many entries, which only texts far larger than real queries need,
// they give it back instead of holding it for the life of the thread.
constexpr std::size_t kept_buffer_entries = std::size_t{1} << 16;

CypherError nesting_error(std::string_view text, std::uint32_t offset) {
    const TextPosition at = position_of(text, offset);
    return CypherError::parse("Query nested too deeply at " + std::to_string(at.line) + ":" +
                              std::to_string(at.column) + ": expressions may nest at most " +
                              std::to_string(max_nesting_depth) + " levels deep",
                              offset);
}

std::optional<CypherError> too_long(std::string_view text) {
    // Offsets are 32-bit; a text that long is refused rather than misread.
    if (text.size() >= std::numeric_limits<std::uint32_t>::max()) {
        return CypherError::parse("Query text too long: the limit is 4 GiB");
    }
    return std::nullopt;
}

MatchMode exact_mode(const ParseOptions& options) {
    MatchMode exact;
    exact.dialect = options.dialect;
    exact.memoise = options.memoise;
    exact.audit = options.audit;
    return exact;
}

// Why the exact mode's match failed, or nothing when it matched.
std::optional<CypherError> failure_of(const Matcher& matcher, bool matched, std::string_view text) {
    if (matcher.stopped() == Matcher::Stop::Nesting) return nesting_error(text, matcher.stopped_at());
    if (matched) return std::nullopt;
    return CypherError::parse(syntax_error_text(text, matcher.furthest_failure(), matcher.expected()),
                              matcher.furthest_failure());
}

}  // namespace

Result<ParseTreeView> Parser::parse_tree(std::string_view text, ParseOptions options) {
    if (auto error = too_long(text)) return std::move(*error);
    // Most texts parse: the fast mode finds their tree without keeping a failure record
    // or a memo. Only the exact mode says why a text does not parse, so any other
    // outcome of the fast mode (a failure, or its budget running out on a text that
    // makes plain matching backtrack a lot) is decided by the exact mode.
    const Skipper skipper{text};
    if (options.fast_path) {
        MatchMode fast;
        fast.dialect = options.dialect;
        fast.track_failures = false;
        fast.evaluation_budget = fast_evaluations_per_byte * text.size() + fast_evaluations_base;
        Matcher matcher(skipper, state_->buffers, fast);
        if (matcher.match_query() && matcher.root()) return tree_view(skipper, *matcher.root());
    }
    Matcher matcher(skipper, state_->buffers, exact_mode(options));
    const bool matched = matcher.match_query();
    if (auto error = failure_of(matcher, matched, text)) return std::move(*error);
    if (!matcher.root()) return CypherError::parse("No parse result");
    return tree_view(skipper, *matcher.root());
}

std::optional<CypherError> Parser::exact_failure(std::string_view text, ParseOptions options) {
    if (auto error = too_long(text)) return error;
    const Skipper skipper{text};
    MatchMode exact = exact_mode(options);
    exact.build_tree = false;
    Matcher matcher(skipper, state_->buffers, exact);
    const bool matched = matcher.match_query();
    std::optional<CypherError> failure = failure_of(matcher, matched, text);
    if (failure) release_large_buffers();
    return failure;
}

ParseTreeView Parser::tree_view(const Skipper& skipper, NodeLink root) const {
    return ParseTreeView{skipper.text, state_->buffers.nodes, state_->buffers.links, root, skipper};
}

Result<syntax::SyntaxTree> Parser::parse(std::string_view text, ParseOptions options) {
    // The direct parser builds most queries' trees with no parse tree in between; where
    // it does not decide, the grammar and the builders do.
    if (options.direct) {
        direct::Attempt attempt = direct::attempt(text, options.dialect);
        if (attempt.tree) return std::move(*attempt.tree);
        // The direct parser reads the forms nearly every accepted query takes, so a text
        // it gives up short of its limits is almost always one that does not parse. The
        // exact mode says why, and matches it first without building a tree, which only
        // a text that matches needs; the fast mode could only accept the text, and does
        // not run.
        if (!attempt.at_limit) {
            if (auto failure = exact_failure(text, options)) return std::move(*failure);
        }
        options.fast_path = false;
    }
    auto tree = parse_tree(text, options);
    syntax::Arena arena;
    Result<syntax::CypherQuery> query = tree.ok() ? builder::build_query(arena, tree.value().root())
                                                  : Result<syntax::CypherQuery>(std::move(tree).error());
    release_large_buffers();
    if (!query.ok()) return std::move(query).error();
    return syntax::SyntaxTree(std::move(arena), query.value());
}

// Builders fail on one thing the grammar accepts: a pattern used as a value, which only
// a relationships_pattern node can be. A text without one anywhere among the nodes the
// match made, including those of alternatives it gave up, builds. As in parse(), a text
// the direct parser gives up goes to the exact mode alone, first without a tree unless
// given up at a limit.
bool Parser::parses(std::string_view text, Dialect dialect) {
    const direct::Attempt attempt = direct::attempt(text, dialect);
    if (attempt.tree) return true;
    if (!attempt.at_limit && exact_failure(text, {.dialect = dialect})) return false;
    bool accepted = false;
    bool may_fail_to_build = false;
    if (auto tree = parse_tree(text, {.dialect = dialect, .fast_path = false}); tree.ok()) {
        accepted = true;
        const auto nodes = tree.value().nodes;
        may_fail_to_build = std::any_of(nodes.begin(), nodes.end(),
                                        [](const ParseNode& node) { return node.rule == Rule::relationships_pattern; });
    }
    if (may_fail_to_build) return parse(text, dialect).ok();
    release_large_buffers();
    return accepted;
}

void release_freed_memory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

void release_freed_memory_after(std::span<const std::string_view> texts) {
    if (std::any_of(texts.begin(), texts.end(), [](std::string_view text) { return text.size() >= large_text_bytes; })) {
        release_freed_memory();
    }
}

void Parser::release_large_buffers() {
    MatcherBuffers& buffers = state_->buffers;
    const auto release = [](auto& buffer) {
        if (buffer.capacity() > kept_buffer_entries) std::remove_reference_t<decltype(buffer)>().swap(buffer);
    };
    release(buffers.nodes);
    release(buffers.links);
    release(buffers.pending);
    release(buffers.expected);
    release(buffers.memo);
    release(buffers.evaluated);
}

}  // namespace corvane::parser
