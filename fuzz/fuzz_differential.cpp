// Differential fuzzing of the matcher: in each dialect, memoised and plain matching in
// the exact mode, and the fast mode tried first, must agree on every input, in outcome,
// syntax-error text and parse tree. Plain matching takes exponential time on some
// nestings, so inputs are kept short and shallow. Where the direct parser decides an
// input, the matcher and builders must accept it and build the same syntax tree; the
// whole parse must give their outcome, error and tree. Where the quick pass finds a
// cypher5 query clean, the compile-time analysis must find nothing in it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "parser/direct/direct_parser.hpp"
#include "parser/parser.hpp"
#include "render_tree.hpp"
#include "validator/analysis/clean_query.hpp"
#include "validator/analysis/query_analysis.hpp"

namespace {

constexpr std::size_t max_length = 200;
constexpr int max_nestings = 12;

using corvane::parser::Dialect;
using corvane::parser::NodeRef;

bool same_tree(NodeRef a, NodeRef b) {
    if (a.rule() != b.rule() || a.start() != b.start() || a.end() != b.end() || a.child_count() != b.child_count())
        return false;
    for (std::uint32_t i = 0; i < a.child_count(); ++i)
        if (!same_tree(a.child(i), b.child(i))) return false;
    return true;
}

[[noreturn]] void fail(const char* what, Dialect dialect, std::string_view text) {
    std::fprintf(stderr, "fuzz_differential: %s in %s for the %zu-byte input\n", what,
                 std::string(dialect_name(dialect)).c_str(), text.size());
    std::abort();
}

void compare_modes(std::string_view text, Dialect dialect) {
    static corvane::parser::Parser memoised_parser;
    static corvane::parser::Parser plain_parser;
    static corvane::parser::Parser fast_first_parser;
    auto memoised = memoised_parser.parse_tree(text, {.dialect = dialect, .memoise = true, .fast_path = false});
    auto plain = plain_parser.parse_tree(text, {.dialect = dialect, .memoise = false, .fast_path = false});
    auto fast_first = fast_first_parser.parse_tree(text, {.dialect = dialect});

    for (const auto* other : {&plain, &fast_first}) {
        if (memoised.ok() != other->ok()) fail("the outcomes differ", dialect, text);
        if (!memoised.ok()) {
            if (memoised.error().message != other->error().message) fail("the syntax errors differ", dialect, text);
        } else if (!same_tree(memoised.value().root(), other->value().root())) {
            fail("the parse trees differ", dialect, text);
        }
    }
}

void compare_direct(std::string_view text, Dialect dialect) {
    static corvane::parser::Parser exact_parser;
    const auto direct = corvane::parser::direct::parse(text, dialect);
    if (!direct) return;
    const auto exact = exact_parser.parse(text, {.dialect = dialect, .fast_path = false, .direct = false});
    if (!exact.ok()) fail("the direct parser accepts what the exact path rejects", dialect, text);
    if (render::query(direct->query()) != render::query(*exact.value())) fail("the syntax trees differ", dialect, text);
}

// The whole parse, where a text the direct parser gives up is matched without a tree
// first, against the matcher and builders alone.
void compare_pipeline(std::string_view text, Dialect dialect) {
    static corvane::parser::Parser pipeline_parser;
    static corvane::parser::Parser exact_parser;
    const auto parsed = pipeline_parser.parse(text, dialect);
    const auto exact = exact_parser.parse(text, {.dialect = dialect, .fast_path = false, .direct = false});
    if (parsed.ok() != exact.ok()) fail("the outcomes of parsing differ", dialect, text);
    if (!parsed.ok()) {
        if (parsed.error().message != exact.error().message || parsed.error().offset != exact.error().offset)
            fail("the errors of parsing differ", dialect, text);
    } else if (render::query(*parsed.value()) != render::query(*exact.value())) {
        fail("the syntax trees of parsing differ", dialect, text);
    }
}

void compare_analysis(std::string_view text) {
    static corvane::parser::Parser parser;
    const auto parsed = parser.parse(text, Dialect::cypher5);
    if (!parsed.ok() || !corvane::analysis::certainly_clean(*parsed.value())) return;
    std::vector<std::string> findings;
    std::vector<corvane::FindingSpan> spans;
    corvane::analyse_query(*parsed.value(), text, findings, spans);
    if (!findings.empty()) fail("the quick pass finds clean what the analysis reports", Dialect::cypher5, text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > max_length) return -1;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Brackets, and CASE, which opens a nesting with a word: twelve brackets and seven
    // CASE expressions in 91 bytes took the plain matching 15 seconds under the fuzzer.
    int nestings = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '(' || c == '[' || c == '{') ++nestings;
        if ((c | 0x20) == 'c' && i + 4 <= text.size() && (text[i + 1] | 0x20) == 'a' && (text[i + 2] | 0x20) == 's' &&
            (text[i + 3] | 0x20) == 'e')
            ++nestings;
    }
    if (nestings > max_nestings) return -1;

    // Every input in both dialects: a text one dialect rejects early often reaches deep
    // into the other's rules.
    for (Dialect dialect : {Dialect::core, Dialect::cypher5}) {
        compare_modes(text, dialect);
        compare_direct(text, dialect);
        compare_pipeline(text, dialect);
    }
    compare_analysis(text);
    return 0;
}
