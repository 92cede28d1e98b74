// Coverage-guided fuzzing of the core: parse, build, validate against a small schema
// and inspect every input, and check that the entries agree with each other.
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

[[noreturn]] void fail(const char* what, std::string_view text) {
    std::fprintf(stderr, "fuzz_core: %s for the %zu-byte input\n", what, text.size());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const corvane::Corvane validator(small_schema());
    static corvane::parser::Parser parser;

    const std::string_view text(reinterpret_cast<const char*>(data), size);

    auto query = parser.parse(text);
    const bool parsed = query.ok();
    const std::string message = parsed ? std::string() : query.error().message;
    if (!parsed && query.error().kind != corvane::CypherError::Kind::Parse) fail("a non-Parse error from parse", text);

    const corvane::ValidationRecord record = validator.validate(text, parser);
    if (parsed != record.syntax_errors.empty()) fail("validate and parse disagree on syntax", text);
    if (!parsed && (record.syntax_errors.size() != 1 || record.syntax_errors[0] != message))
        fail("the syntax finding is not the parse error", text);
    if (!record.syntax_errors.empty() && !record.semantic_errors.empty()) fail("both kinds of finding", text);
    for (const std::string& finding : record.semantic_errors)
        if (finding.empty()) fail("an empty semantic finding", text);

    const corvane::QueryInfo info = corvane::inspect_query(text, parser);
    if (info.is_valid != parsed) fail("inspection and parse disagree", text);
    if (!parsed && (info.errors.size() != 1 || info.errors[0] != "Parse error: " + message))
        fail("the inspection error is not the parse error", text);

    // The parser's reused buffers must not leak one parse into the next.
    auto again = parser.parse(text);
    if (again.ok() != parsed || (!parsed && again.error().message != message)) fail("a second parse differs", text);
    return 0;
}
