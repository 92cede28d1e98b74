// Matcher properties that the Python tests cannot see: the memo covers every rule that
// is re-invoked at one offset (so matching is linear), memoised and plain matching agree
// on every outcome, error text and tree, and the nesting bound holds.
#include <sstream>
#include <string>
#include <vector>

#include "corpus.hpp"
#include "harness.hpp"
#include "parser/matcher.hpp"
#include "parser/parser.hpp"

using namespace corvane::parser;

namespace {

const std::vector<std::string> sample_queries = {
    "MATCH (p:Person)-[:ACTED_IN]->(m:Movie) WHERE p.name = 'Tom' RETURN m.title ORDER BY m.year DESC LIMIT 5",
    "MATCH (n) WITH n.age AS age WHERE age > 3 RETURN age",
    "UNWIND [1, 2] AS x RETURN [y IN [x] WHERE y > 0 | y]",
    "RETURN any(x IN l WHERE x = 1), anything(1), all(y IN [1] WHERE true)",
    "RETURN l[1], l[..2], l[x..], l[x..y], a[a[1..2]..3]",
    "MERGE (a:A {k: 1}) ON CREATE SET a.c = 1 ON MATCH SET a.m = 2 RETURN a",
    "MATCH (n) SET n += {a: 1}, n:A:B, n = {} REMOVE n:Old, n.prop DETACH DELETE n",
    "CALL ns.proc(1, 2) YIELD a AS b, c RETURN b",
    "CALL db.labels()",
    "MATCH (n) RETURN n UNION ALL MATCH (m) RETURN m UNION MATCH (k) RETURN k",
    "RETURN CASE WHEN a THEN 1 END, CASE x WHEN 1 THEN 2 ELSE 3 END",
    "MATCH (n:N) WHERE EXISTS { (n)-[:R]->(m:M {k: 1}) } RETURN n",
    "MATCH (n) WHERE n.a IS NULL AND n.b IS NOT NULL RETURN n",
    "RETURN [x IN [1, 2]], [x IN r], count(*), count(DISTINCT n.x)",
    "MATCH (n RETURN n",
    "RETURN a IS NULL b",
    "MATCH (a)-[*..3]->(b) RETURN a",
    "CALL ns.proc() YIELD *",
    "RETURN [x IN [y IN [z IN l WHERE z | z] WHERE y | y] WHERE x | x]",
    "RETURN [x IN [y IN [z IN l WHERE z | z], 1] WHERE x]",
    "RETURN any(x IN any(y IN any(z IN l WHERE z) WHERE y) WHERE x)",
    "RETURN any(x IN any(y IN l) WHERE x)",
    // Two operand chains that end at one offset share what follows them.
    "RETURN CASE (a.x + b.y * 2) * -1.01 ^ 2 % 3 ASC",
    "RETURN CASEHEN a THEN a END",
    // Operator levels with skips and comments around their operators and operands.
    "RETURNn IS NULL ",
    "RETURN n IS NULL , a + b  AS x, NOT  NOT a = 1 OR b XOR c AND d  ",
    "RETURN a /* c */ + 1 // x\n * 2 ,( /**/ 1 ) ^ -  2 % 3 IS NOT NULL  ",
    "WITH [ 1 , 2 ] AS l WHERE l[0] STARTS WITH 'a' ENDS WITH 'b' CONTAINS 'c' =~ 'd' IN l RETURN l  ",
};

// The sample queries and random texts made from them, and, when the corpora are there,
// their queries and random texts made from those too.
std::vector<std::string> test_texts(std::size_t random_count, std::size_t max_tokens) {
    std::vector<std::string> texts = sample_queries;
    auto random = testing_corpus::random_texts(sample_queries, random_count, 20261215, max_tokens);
    texts.insert(texts.end(), random.begin(), random.end());
    if (harness::corpus_dir().empty()) return texts;
    std::vector<std::string> corpus;
    for (const char* file : {"/tck.jsonl", "/text2cypher.jsonl"}) {
        auto queries = testing_corpus::load_queries(harness::corpus_dir() + file);
        corpus.insert(corpus.end(), queries.begin(), queries.end());
    }
    random = testing_corpus::random_texts(corpus, random_count, 20261216, max_tokens);
    texts.insert(texts.end(), corpus.begin(), corpus.end());
    texts.insert(texts.end(), random.begin(), random.end());
    return texts;
}

void render(std::ostringstream& out, NodeRef node) {
    out << rule_name(node.rule()) << '[' << node.start() << ',' << node.end() << ']';
    if (!node.has_children()) return;
    out << '(';
    for (NodeRef child : node.children()) render(out, child);
    out << ')';
}

// The outcome of one parse as text: the tree rendered, or the error message.
std::string outcome(Parser& parser, const std::string& text, ParseOptions options) {
    auto tree = parser.parse_tree(text, options);
    if (!tree.ok()) return "error: " + tree.error().message;
    std::ostringstream out;
    render(out, tree.value().root());
    return out.str();
}

std::string nested(int depth, std::string_view open, std::string_view inner, std::string_view close) {
    std::string text = "RETURN ";
    for (int i = 0; i < depth; ++i) text += open;
    text += inner;
    for (int i = 0; i < depth; ++i) text += close;
    return text;
}

}  // namespace

TEST_CASE("the memo covers every rule evaluated twice at one offset") {
    Parser parser;
    int reported = 0;
    for (const std::string& text : test_texts(20000, 40)) {
        ReevaluationAudit audit;
        ParseOptions options;
        options.fast_path = false;
        options.audit = &audit;
        (void)parser.parse_tree(text, options);
        if (audit.worst_count > 1 && reported++ < 5) {
            std::cerr << "  " << rule_name(audit.worst_rule) << " evaluated " << audit.worst_count
                      << " times at offset " << audit.worst_offset << " of: " << text << "\n";
        }
        CHECK(audit.worst_count <= 1);
    }
}

TEST_CASE("memoised, plain and fast-first matching give the same outcome, error text and tree") {
    Parser parser;
    ParseOptions memoised;
    memoised.fast_path = false;
    ParseOptions plain = memoised;
    plain.memoise = false;
    for (const std::string& text : test_texts(20000, 25)) {
        if (text.size() > 400) continue;  // plain matching is exponential on some nestings
        const std::string memoised_outcome = outcome(parser, text, memoised);
        const std::string plain_outcome = outcome(parser, text, plain);
        const std::string fast_first_outcome = outcome(parser, text, {});
        if (memoised_outcome != plain_outcome || memoised_outcome != fast_first_outcome) {
            std::cerr << "  differs for: " << text << "\n";
        }
        CHECK_EQ(plain_outcome, memoised_outcome);
        CHECK_EQ(fast_first_outcome, memoised_outcome);
    }
}

TEST_CASE("long runs of clauses, past what the fast mode's clause memo holds, give the exact tree") {
    Parser parser;
    ParseOptions exact;
    exact.fast_path = false;
    std::string reading, mixed, failing;
    for (int i = 0; i < 3000; ++i) {
        reading += "MATCH (n) ";
        mixed += i % 7 == 0 ? "WITH n " : i % 3 == 0 ? "SET n.a = 1 " : "OPTIONAL MATCH (n)-->(m) ";
        failing += "CREATE (n) ";
    }
    for (const std::string& text : {reading + "RETURN n", mixed + "RETURN n", failing + "MATCH (n RETURN n"}) {
        CHECK_EQ(outcome(parser, text, {}), outcome(parser, text, exact));
    }
}

TEST_CASE("nesting up to the bound parses; one level deeper is a Parse error naming the bound") {
    Parser parser;
    const int inside = max_nesting_depth - 1;  // the RETURN item itself is one level
    for (auto [open, close] : {std::pair{"(", ")"}, {"[", "]"}, {"{a: ", "}"}, {"f(", ")"}, {"a[", "]"},
                               {"CASE WHEN ", " THEN 1 END"}}) {
        CHECK(parser.parse_tree(nested(inside, open, "1", close)).ok());
        auto deeper = parser.parse_tree(nested(inside + 1, open, "1", close));
        CHECK(!deeper.ok());
        if (!deeper.ok()) CHECK(deeper.error().message.find("at most 256 levels") != std::string::npos);
    }
    // Far past the bound, and unclosed: still a clean error, on any thread stack.
    auto unclosed = parser.parse_tree(nested(100000, "[", "", ""));
    CHECK(!unclosed.ok());
}
