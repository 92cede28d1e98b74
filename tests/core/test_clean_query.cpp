// The quick pass against the cypher5 analysis it stands in for: wherever the pass finds a
// query clean, the analysis must find nothing in it.
#include <string>
#include <vector>

#include "corpus.hpp"
#include "harness.hpp"
#include "parser/parser.hpp"
#include "validator/analysis/clean_query.hpp"
#include "validator/analysis/query_analysis.hpp"

using namespace corvane;
using parser::Dialect;

namespace {

// Parses each text as cypher5 and puts the same tree before two judges: certainly_clean, which
// answers with a bool, and analyse_query, which fills a list of findings. judge gathers both
// answers into one Verdicts, and the two check functions compare them with different strictness.
// Written queries must get the expected verdict from both judges. Corpus queries and their
// mutations are held to soundness alone, so a pass that declines a query in which the analysis
// finds nothing is accepted there.
struct Verdicts {
    bool parsed = false;
    bool clean = false;  // the quick pass's
    std::vector<std::string> findings;  // the analysis's
};

// A text that does not parse comes back with the defaults, clean false and findings empty. A
// caller must therefore look at parsed before it takes empty findings to mean a clean query.
Verdicts judge(parser::Parser& parser, const std::string& text) {
    Verdicts verdicts;
    auto tree = parser.parse(text, Dialect::cypher5);
    if (!tree.ok()) return verdicts;
    verdicts.parsed = true;
    verdicts.clean = analysis::certainly_clean(*tree.value());
    // Filled by the analysis beside the findings; nothing here reads the spans, so they end with
    // the call.
    std::vector<FindingSpan> spans;
    analyse_query(*tree.value(), text, verdicts.findings, spans);
    return verdicts;
}

// A query written to be clean, or to hold a fault: the analysis and the pass must both see it so.
void check_written(parser::Parser& parser, const char* query, bool written_clean) {
    const Verdicts verdicts = judge(parser, query);
    if (!verdicts.parsed || verdicts.findings.empty() != written_clean || verdicts.clean != written_clean) {
        std::cerr << "  for: " << query << "\n";
    }
    // An unparsed text has empty findings and clean false, so one of the two checks below fails
    // whichever verdict was written. This check tells a syntax slip in the table from a wrong
    // verdict.
    CHECK(verdicts.parsed);
    CHECK_EQ(verdicts.findings.empty(), written_clean);
    CHECK_EQ(verdicts.clean, written_clean);
}

// Texts that do not parse pass silently, because clean stays false for them. Mutations often break
// the syntax, so this must not count as a failure.
void check_sound(parser::Parser& parser, const std::string& text) {
    const Verdicts verdicts = judge(parser, text);
    if (verdicts.clean && !verdicts.findings.empty()) {
        std::cerr << "  found clean, but the analysis reports \"" << verdicts.findings.front() << "\": " << text
                  << "\n";
        // Known to fail when reached: standing inside the branch, it runs only for a
        // counterexample and not for every text.
        CHECK(!verdicts.clean);
    }
}

}  // namespace

TEST_CASE("the quick pass finds clean no corpus query, nor mutation of one, in which the analysis reports") {
    // With no corpus directory set, the test passes without checking a text.
    if (harness::corpus_dir().empty()) return;
    parser::Parser parser;
    for (const char* file : {"/text2cypher.jsonl", "/tck.jsonl"}) {
        const std::vector<std::string> queries = testing_corpus::load_queries(harness::corpus_dir() + file);
        for (const std::string& query : queries) check_sound(parser, query);
        for (const std::string& text : testing_corpus::random_texts(queries, 50000, 20270104, 30)) {
            check_sound(parser, text);
        }
    }
}

TEST_CASE("the quick pass leaves to the analysis every fault of the forms it follows") {
    // Each row must parse and draw at least one finding, since check_written is told false. Which
    // finding it draws is not checked, so a new row should hold no fault besides the one it is
    // written for.
    const char* faults[] = {
        // patterns
        "MATCH (n)-[n]->() RETURN n",
        "MATCH (a)-[r]->(b)-[r]->(c) RETURN a",
        "MATCH p = (p)-->() RETURN p",
        "MATCH p = ()-->(), (p) RETURN p",
        "MATCH ()-[r*]->() RETURN r.name",
        "MATCH p = ()-->() RETURN p.name",
        "MATCH (n $props) RETURN n",
        "MATCH (n) WITH count(n) AS c MATCH (c) RETURN c",
        "MATCH (n) WHERE exists { (n)-[n]->() } RETURN n",
        "MATCH (a) WHERE (a)-[a]->() RETURN a",
        "MATCH (a) RETURN count { (a)<-[a]-() } AS c",
        // types
        "MATCH (n) WHERE n RETURN n",
        "MATCH (n) WHERE n.x = 1 AND 'a' RETURN n",
        "MATCH (n) WHERE NOT 1 RETURN n",
        "MATCH (n) WHERE 1 + 1 RETURN n",
        "MATCH (n) WHERE n.x IN 'abc' RETURN n",
        "MATCH (n) RETURN n.x - 'a'",
        "RETURN -'a'",
        "RETURN 5 % true",
        "RETURN 2 ^ 'a'",
        "RETURN (1 * 2) AND true",
        "RETURN ('a' || 'b') AND true",
        "RETURN [1, 2][0] AND true",
        "RETURN [1, 2][0..1] AND true",
        "RETURN CASE WHEN true THEN 1 ELSE 2 END AND true",
        "MATCH (n) RETURN n.x.y AND 1",
        // functions and aggregation
        "MATCH (n) RETURN toUpper(1)",
        "MATCH (n) RETURN size()",
        "MATCH (n) RETURN count(n, n)",
        "MATCH (n) WHERE count(n) > 1 RETURN n",
        "MATCH (n) RETURN count(count(n))",
        "MATCH (n) RETURN collect(rand())",
        // projections
        "MATCH (n) RETURN n, n",
        "MATCH (n) RETURN n.x AS n, n",
        "MATCH (n) WITH n.x RETURN 1",
        "MATCH (n) RETURN DISTINCT n.name ORDER BY n.age",
        "MATCH (n) RETURN n.name AS name, count(*) ORDER BY n.age",
        "MATCH (n) WITH DISTINCT n.name AS name ORDER BY n.age RETURN name",
        "MATCH (n) RETURN count(n) AS c ORDER BY c.x",
        "MATCH (n) RETURN n ORDER BY count(n)",
        "MATCH (n) RETURN n LIMIT -1",
        "MATCH (n) RETURN n SKIP 1.5",
        "MATCH (n) RETURN n LIMIT n.x",
        "RETURN 1 AS a UNION RETURN 2 AS b",
    };
    parser::Parser parser;
    for (const char* fault : faults) check_written(parser, fault, false);
}

TEST_CASE("the quick pass finds the common shapes of query clean") {
    // The one place where the pass is required to say clean. A pass that answered false to
    // everything would satisfy the corpus test and the table of faults, and would fail only here.
    const char* queries[] = {
        "MATCH (n:Person {name: 'Ann', age: $age})-[r:KNOWS]->(m) WHERE n.age > 30 AND m.name STARTS WITH 'A' "
        "RETURN m.name, count(r) AS c ORDER BY c DESC LIMIT 10",
        "MATCH (a)-->(b) WITH a, count(b) AS degree WHERE degree > 2 RETURN a.name ORDER BY a.name",
        "MATCH (a)-->(b) WITH a, collect(DISTINCT b.name) AS names ORDER BY names LIMIT 3 "
        "MATCH (a)<--(c) RETURN a, names[..2], c",
        "MATCH (n) WHERE exists { (n)-->(:M) } AND NOT (n)-[:R]->() AND n.x IN [1, 2] "
        "RETURN n, CASE WHEN n.x > 1 THEN 'big' ELSE 'small' END AS size",
        "MATCH (m:Movie) RETURN m.title ORDER BY size(m.title) DESC SKIP $skip LIMIT 5",
        "MATCH p = (a)-[*1..3]->(b) OPTIONAL MATCH (b)-[s]-(a) RETURN p, length(p), s.since",
        "MATCH (n) RETURN n.a - n.b AS d, -n.c, [n.x, 1][0], n.x IS NULL, n:Person",
        "MATCH (n) RETURN DISTINCT n.name ORDER BY n.name",
        "MATCH (n)-->(m) RETURN n.name, count{(m)-->()} AS out, avg(m.score) AS score ORDER BY score",
        "SHOW INDEXES",
    };
    parser::Parser parser;
    for (const char* query : queries) check_written(parser, query, true);
}
