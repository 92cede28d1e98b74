// Coverage-guided fuzzing of the core: parse, build, validate against a small schema
// and inspect every input in both dialects, and check that in each dialect the entries
// agree with each other.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "parser/inspect.hpp"
#include "parser/parser.hpp"
#include "schema/schema.hpp"
#include "validator/corvane.hpp"

namespace {

// Labels, types and property names that inputs can match or miss. DIRECTED has no properties, and
// Größe, höhe and 名前 bring multi-byte UTF-8 names into the validator's lookups.
corvane::Schema small_schema() {
    corvane::Schema schema;
    schema.add_node_label("Person", {"name", "age", "born"});
    schema.add_node_label("Movie", {"title", "released", "tagline"});
    schema.add_node_label("Größe", {"höhe", "名前"});
    schema.add_relationship_type("ACTED_IN", "Person", "Movie", {"roles"});
    schema.add_relationship_type("DIRECTED", "Person", "Movie", {});
    schema.add_relationship_type("KNOWS", "Person", "Person", {"since"});
    schema.add_relationship_type("MISST", "Größe", "Person", {"höhe"});
    return schema;
}

using corvane::parser::Dialect;

// Aborting is what makes libFuzzer count the input as a crash and keep it; the message gives only
// the size, since the bytes may not be printable.
[[noreturn]] void fail(const char* what, Dialect dialect, std::string_view text) {
    std::fprintf(stderr, "fuzz_core: %s in %s for the %zu-byte input\n", what,
                 std::string(dialect_name(dialect)).c_str(), text.size());
    std::abort();
}

// The first parse sets the expected outcome and message; validation, inspection and a second
// parse, all through the same parser, are then held to it. A rejected text is a normal result, and
// only a disagreement between entries fails.
void check(std::string_view text, const corvane::Corvane& validator, corvane::parser::Parser& parser) {
    const Dialect dialect = validator.dialect();
    auto query = parser.parse(text, dialect);
    const bool parsed = query.ok();
    const std::string message = parsed ? std::string() : query.error().message;
    if (!parsed && query.error().kind != corvane::CypherError::Kind::Parse)
        fail("a non-Parse error from parse", dialect, text);

    const corvane::ValidationRecord record = validator.validate(text, parser);
    if (parsed != record.syntax_errors.empty()) fail("validate and parse disagree on syntax", dialect, text);
    // A rejected text gives exactly one syntax finding, equal to the parse error's message with
    // nothing added.
    if (!parsed && (record.syntax_errors.size() != 1 || record.syntax_errors[0] != message))
        fail("the syntax finding is not the parse error", dialect, text);
    if (!record.syntax_errors.empty() && !record.semantic_errors.empty()) fail("both kinds of finding", dialect, text);
    for (const std::string& finding : record.semantic_errors)
        if (finding.empty()) fail("an empty semantic finding", dialect, text);

    const corvane::QueryInfo info = corvane::inspect_query(text, parser, dialect);
    if (info.is_valid != parsed) fail("inspection and parse disagree", dialect, text);
    // Inspection words the same error with a prefix: a message "m" must come back as the single
    // entry "Parse error: m".
    if (!parsed && (info.errors.size() != 1 || info.errors[0] != "Parse error: " + message))
        fail("the inspection error is not the parse error", dialect, text);

    // The parser's reused buffers must not leak one parse into the next.
    auto again = parser.parse(text, dialect);
    // Only the outcome and the message are compared here, so two accepted parses with different
    // trees would pass.
    if (again.ok() != parsed || (!parsed && again.error().message != message))
        fail("a second parse differs", dialect, text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Statics are built on the first input and kept for later ones, so the schema is not rebuilt
    // each time and the parser's buffers carry over between inputs.
    static const corvane::Corvane core(small_schema(), Dialect::core);
    static const corvane::Corvane cypher5(small_schema(), Dialect::cypher5);
    // One parser for both: a parse in one dialect must leave nothing behind for the other.
    static corvane::parser::Parser parser;

    // The view carries its length, so zero bytes inside the input are part of the text and no
    // terminator is needed.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check(text, core, parser);
    check(text, cypher5, parser);
    return 0;
}
