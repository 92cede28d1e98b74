// Matcher properties that the Python tests cannot see, in both dialects: the memo
// covers every rule that is re-invoked at one offset, so that matching, which keeps a
// rule in the memo from its second evaluation there, is linear; memoised
// and plain matching agree on every outcome, error text and tree, and the nesting bound
// holds.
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

// The forms only cypher5 reads; core reads most of them as syntax errors, which the
// comparisons check as well.
const std::vector<std::string> cypher5_sample_queries = {
    "MATCH (n:Person) WHERE EXISTS { MATCH (n)-[:KNOWS]->(m) WHERE m.age > 3 RETURN m } RETURN n",
    "MATCH (n) WHERE COUNT { (n)-->(:Movie) } > 2 RETURN n, COLLECT { MATCH (n)-->(m) RETURN m.name } AS names",
    "MATCH (n) WHERE EXISTS { (n)-->(m) WHERE m.k = 1 } AND EXISTS { MATCH (a) WHERE EXISTS { (a)--() } } RETURN n",
    // Pattern predicates and comprehensions: a list literal until the "|".
    "MATCH (n) WHERE (n)-[:R]->(:M) AND NOT (n)<--() RETURN [(n)-[:R]->(m) WHERE m.x > 1 | m.name], [p = (n)-->() | p]",
    "RETURN [(a)-->(b {k: [(c)-->(d) | d]}) | b], [(a)-->(b)], [(a), (b)]",
    "MATCH (n:A|B&!C), (m:(A|B)&%), (k IS Person)-[r:R|S]->(j:!%) WHERE n:A&B OR m:C|D RETURN n",
    // A bar after a label test in a comprehension's filter ends the filter.
    "RETURN [x IN l WHERE x:A | x.name], [x IN l WHERE x:A|B | x], n:A:B:C, n:(((A)))",
    "MATCH (n) RETURN n {.name, .*, k: 1, m, nested: n {.age}}, reduce(s = 0, x IN [1, 2] | s + x) AS total",
    "MATCH ((a)-->(b)){1,3}, (c)-[:R]->+(d), ((x)-[r]->(y) WHERE r.k > 1)*, ((p)--(q)){2}, ((e)--(f)){,4} RETURN a",
    "MATCH p = ANY SHORTEST (a)-[:R]->+(b), q = SHORTEST 2 PATHS (c)--+(d), ALL SHORTEST (e)-->*(f) RETURN p",
    "MATCH p = SHORTEST 1 GROUPS (a)-->+(b), ANY 3 PATHS (c)-->(d) RETURN p",
    "MATCH p = shortestPath((a)-[*]-(b)) RETURN p, allShortestPaths((a)-[*..3]-(b))",
    "MATCH (n) CALL { WITH n MATCH (n)-->(m) RETURN m } RETURN m",
    "MATCH (n) CALL (n) { DETACH DELETE n } IN TRANSACTIONS OF 10 ROWS ON ERROR CONTINUE",
    "MATCH (n) OPTIONAL CALL (*) { RETURN 1 AS one } IN 2 CONCURRENT TRANSACTIONS REPORT STATUS AS s RETURN one",
    "CALL { CALL { RETURN 1 AS x UNION RETURN 2 AS x } RETURN x } RETURN x",
    "MATCH (n) FOREACH (x IN [1, 2] | SET n.a = x CREATE (m:M) FOREACH (y IN [x] | MERGE (k {v: y})))",
    "LOAD CSV WITH HEADERS FROM 'file:///x.csv' AS row FIELDTERMINATOR ';' CREATE (:R {v: row.v})",
    "USE neo4j MATCH (n) RETURN n UNION DISTINCT USE other MATCH (n) RETURN n",
    "EXPLAIN MATCH (n) RETURN n",
    "PROFILE CYPHER 5 runtime = slotted MATCH (n) RETURN n",
    "MATCH (n:Person) USING INDEX n:Person(name) USING JOIN ON n WHERE n.name = 'a' RETURN n",
    "MATCH (n:Person) USING SCAN n:Person RETURN n",
    "RETURN 1 IS :: INTEGER, x IS NOT TYPED LIST<STRING NOT NULL>, y :: STRING | INTEGER, 'a' IS NFC NORMALIZED",
    "RETURN 'a' || 'b' || \"c\", 1e9, .5, 1E-3, 0x1F, -.5e2, +1",
    "RETURN 'O\\'Brien', \"a\\\"b\", '\\u0041\\n\\t\\\\', `a``b`",
    "MATCH (match) RETURN match.end AS count",
    "MATCH (return:where) WITH return AS with ORDER BY with.order SKIP 1 LIMIT 2 RETURN with",
    "MATCH (n) RETURN n ORDER BY n.a OFFSET 3 LIMIT 1",
    "MATCH (n WHERE n.a > 1)-[r:R WHERE r.b = 2]->(m {k: 1} WHERE m.c) SET (n).a = 1 NODETACH DELETE n",
    "CREATE INDEX idx IF NOT EXISTS FOR (n:Person) ON (n.name, n.age)",
    "CREATE CONSTRAINT c FOR (n:Person) REQUIRE n.id IS UNIQUE OPTIONS {indexProvider: 'range-1.0'}",
    "CREATE TEXT INDEX FOR ()-[r:R]-() ON EACH [r.a]",
    "DROP INDEX idx IF EXISTS",
    "DROP CONSTRAINT ON (n:Person) ASSERT n.id IS UNIQUE",
    "SHOW INDEXES YIELD name, type WHERE name STARTS WITH 'a' RETURN name",
    "SHOW PROCEDURES",
    "CALL db.labels() YIELD label WHERE label <> 'a' RETURN label",
    "CALL db.labels",
    "CALL db.labels() YIELD *",
    "RETURN count(ALL n.x), CASE WHEN true THEN 1 END",
};

// Texts that fail inside cypher5's forms.
const std::vector<std::string> cypher5_broken_queries = {
    "MATCH (n:A|) RETURN n",
    "RETURN COUNT { MATCH (n) ",
    "CALL { RETURN 1 } IN TRANSACTIONS OF",
    "MATCH ((a)-->(b)){1,3 RETURN a",
    "RETURN n {.name, }",
    "RETURN reduce(s = 0, x IN l s + x)",
    "MATCH (n) RETURN n:A|",
    "RETURN 1 IS :: LIST<INTEGER",
    "FOREACH (x IN l SET n.a = x)",
    "MATCH (n) WHERE EXISTS { MATCH (n)-->(m) WHERE EXISTS { (m)-->( } } RETURN n",
};

constexpr Dialect dialects[] = {Dialect::core, Dialect::cypher5};

// The sample queries of both dialects and random texts made from them, and, when the
// corpora are there, their queries and random texts made from those too. Every dialect
// reads every text.
std::vector<std::string> test_texts(std::size_t random_count, std::size_t max_tokens) {
    std::vector<std::string> texts = sample_queries;
    texts.insert(texts.end(), cypher5_sample_queries.begin(), cypher5_sample_queries.end());
    texts.insert(texts.end(), cypher5_broken_queries.begin(), cypher5_broken_queries.end());
    auto random = testing_corpus::random_texts(texts, random_count, 20261215, max_tokens);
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

// The comparisons below see trees of cypher5's forms only while these parse.
TEST_CASE("cypher5 parses its sample queries and rejects the broken ones") {
    Parser parser;
    for (const std::string& text : cypher5_sample_queries) {
        const bool parsed = parser.parse_tree(text, {.dialect = Dialect::cypher5}).ok();
        if (!parsed) std::cerr << "  does not parse: " << text << "\n";
        CHECK(parsed);
    }
    for (const std::string& text : cypher5_broken_queries) {
        const bool parsed = parser.parse_tree(text, {.dialect = Dialect::cypher5}).ok();
        if (parsed) std::cerr << "  parses: " << text << "\n";
        CHECK(!parsed);
    }
}

TEST_CASE("the memo covers every rule evaluated twice at one offset, and matching evaluates none a third time") {
    struct Setting {
        bool memoise_first_evaluations;
        std::uint32_t most_evaluations;
    };
    Parser parser;
    const std::vector<std::string> texts = test_texts(20000, 40);
    for (const Setting setting : {Setting{true, 1}, Setting{false, 2}}) {
        for (Dialect dialect : dialects) {
            int reported = 0;
            for (const std::string& text : texts) {
                ReevaluationAudit audit;
                audit.memoise_first_evaluations = setting.memoise_first_evaluations;
                ParseOptions options;
                options.dialect = dialect;
                options.fast_path = false;
                options.audit = &audit;
                (void)parser.parse_tree(text, options);
                if (audit.worst_count > setting.most_evaluations && reported++ < 5) {
                    std::cerr << "  " << dialect_name(dialect) << ": " << rule_name(audit.worst_rule) << " evaluated "
                              << audit.worst_count << " times at offset " << audit.worst_offset << " of: " << text
                              << "\n";
                }
                CHECK(audit.worst_count <= setting.most_evaluations);
            }
        }
    }
}

TEST_CASE("memoised, plain and fast-first matching give the same outcome, error text and tree") {
    Parser parser;
    const std::vector<std::string> texts = test_texts(20000, 25);
    for (Dialect dialect : dialects) {
        const ParseOptions fast_first{.dialect = dialect};
        const ParseOptions memoised{.dialect = dialect, .fast_path = false};
        const ParseOptions plain{.dialect = dialect, .memoise = false, .fast_path = false};
        for (const std::string& text : texts) {
            if (text.size() > 400) continue;  // plain matching is exponential on some nestings
            const std::string memoised_outcome = outcome(parser, text, memoised);
            const std::string plain_outcome = outcome(parser, text, plain);
            const std::string fast_first_outcome = outcome(parser, text, fast_first);
            if (memoised_outcome != plain_outcome || memoised_outcome != fast_first_outcome) {
                std::cerr << "  " << dialect_name(dialect) << " differs for: " << text << "\n";
            }
            CHECK_EQ(plain_outcome, memoised_outcome);
            CHECK_EQ(fast_first_outcome, memoised_outcome);
        }
    }
}

// The exact matcher learns how a rule fails on a byte it cannot start with, and replays
// that wherever the byte stands, in later texts too. Pairs here share that byte but differ
// after it (a literal or keyword it begins, the end of the text, a NUL byte, a skip), so
// a failure learned from one and replayed in the other would show in the error text.
TEST_CASE("failures learned on one text give the plain matcher's error texts on the next, in either order") {
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"MATCH (a)<-[r]-(b) RETURN", "MATCH (a)< RETURN a"},
        {"RETURN 1 <> 2 +", "RETURN 1 < +"},
        {"RETURN n:A|B.c", "RETURN [x IN l WHERE x:A | x.name"},
        {"RETURN count(*) +", "RETURN count(", },
        {"RETURN $p, $", "RETURN $1 +"},
        {"RETURN 0x1F +", "RETURN 0x +"},
        {"MATCH (n) RETURN n.`a b` +", "MATCH (n) RETURN n.`a"},
        {std::string("RETURN \0 +", 10), "RETURN "},
        {"RETURN 1 /* c */ +", "RETURN 1 / +"},
        {"MATCH (n) WHERE n.a IS NOT NULL RETURN", "MATCH (n) WHERE n.a IS NOT RETURN"},
        {"UNWIND [1] AS x RETURN x ORDER BY", "UNWIND [1] AS x RETURN x ORDER"},
    };
    for (Dialect dialect : dialects) {
        const ParseOptions memoised{.dialect = dialect, .fast_path = false};
        const ParseOptions plain{.dialect = dialect, .memoise = false, .fast_path = false};
        for (const auto& [first, second] : pairs) {
            for (const auto& [earlier, later] : {std::pair{first, second}, std::pair{second, first}}) {
                Parser learning;
                Parser reference;
                CHECK_EQ(outcome(learning, earlier, memoised), outcome(reference, earlier, plain));
                CHECK_EQ(outcome(learning, later, memoised), outcome(reference, later, plain));
            }
        }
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

TEST_CASE("the last \"*/\" is found wherever it falls among the blocks the search reads") {
    // Texts that open a comment, then have no close, or one or two closes at every offset
    // up to past two blocks of the search, among stars and slashes that make no close.
    for (std::size_t size = 4; size <= 40; ++size) {
        for (std::size_t close = 2; close + 2 <= size; ++close) {
            std::string text = "/*";
            while (text.size() < size) text += text.size() % 3 == 0 ? "/" : text.size() % 3 == 1 ? "*" : "x";
            std::string single = text;
            single.replace(close, 2, "*/");
            std::string twice = single;
            twice.replace(1 + close / 2, 2, "*/");
            for (const std::string& probe : {text, single, twice}) {
                const auto expected = probe.rfind("*/");
                CHECK_EQ(Skipper::last_block_comment_close(probe),
                         expected == std::string::npos ? UINT32_MAX : static_cast<std::uint32_t>(expected));
            }
        }
    }
}

TEST_CASE("a run of name characters is measured sixteen bytes at once as byte by byte") {
    // Every byte value at every place among name characters: the run ends at the first
    // byte that is not one, or covers all sixteen.
    for (int byte = 0; byte < 256; ++byte) {
        for (std::uint32_t place = 0; place < 16; ++place) {
            std::string block = "aZ_09zA9_azAZ09_";
            block[place] = static_cast<char>(byte);
            std::uint32_t expected = 0;
            while (expected < 16 && is_identifier_char(static_cast<unsigned char>(block[expected]))) ++expected;
            CHECK_EQ(identifier_chars_in_16(block.data()), expected);
        }
    }
}
