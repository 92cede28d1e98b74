// The direct parser against the grammar and the builders: wherever it gives a tree, the
// exact path must accept the same text in the same dialect and build the same tree.
#include <cstring>
#include <iomanip>
#include <string>
#include <vector>

#include "corpus.hpp"
#include "harness.hpp"
#include "parser/direct/direct_parser.hpp"
#include "parser/parser.hpp"
#include "render_tree.hpp"

using namespace corvane;
using parser::Dialect;

namespace {

// Tests a parser that is allowed to decline a text against one that serves as the reference.
// compare carries most of the work: declining is no error, but a tree must come with acceptance by
// the exact path and must render to the same text. The reference is an ordinary Parser told by its
// options not to use the direct parser. Since declining never fails compare, the tests also demand
// that enough is decided, by a minimum count or by the flags of a Row. The last test case compares
// details that the rendering does not show.
constexpr Dialect dialects[] = {Dialect::core, Dialect::cypher5};

// Says whether the direct parser gave a tree, not whether that tree was right: a mismatch is
// reported through CHECK, and the answer is still yes.
enum class Decided { no, yes };

// Compares the direct parser with the exact path on `text`; returns whether the
// direct parser decided.
Decided compare(parser::Parser& exact_parser, const std::string& text, Dialect dialect) {
    auto direct = parser::direct::parse(text, dialect);
    if (!direct) return Decided::no;
    // Both shortcuts are turned off for the reference. With direct left on, the parser could
    // answer with the very tree under test, and the comparison would prove nothing.
    auto exact = exact_parser.parse(text, {.dialect = dialect, .fast_path = false, .direct = false});
    if (!exact.ok()) {
        std::cerr << "  direct parser accepts, exact path rejects (" << dialect_name(dialect) << "): " << text
                  << "\n    " << exact.error().message << "\n";
        // Already known to be false, so this records the failure. The return after it keeps
        // exact.value() from being read when there is no tree.
        CHECK(exact.ok());
        return Decided::yes;
    }
    // Trees are compared as rendered text, so a mismatch can be printed and read. The rendering
    // recurses, which limits how deep a tree may be passed through here.
    const std::string direct_tree = render::query(direct->query());
    const std::string exact_tree = render::query(*exact.value());
    if (direct_tree != exact_tree) std::cerr << "  for (" << dialect_name(dialect) << "): " << text << "\n";
    CHECK_EQ(direct_tree, exact_tree);
    return Decided::yes;
}

// The queries of both corpora, text2cypher's first; none where they are absent.
std::vector<std::string> corpus_queries() {
    std::vector<std::string> queries;
    for (const char* file : {"/text2cypher.jsonl", "/tck.jsonl"}) {
        auto loaded = testing_corpus::load_queries(harness::corpus_dir() + file);
        queries.insert(queries.end(), loaded.begin(), loaded.end());
    }
    return queries;
}

// One text with its duty in each dialect. The text need not be valid Cypher: a row with two noes
// still goes through compare, which fails if the direct parser builds a tree for a text that the
// exact path rejects.
struct Row {
    const char* text;
    // Whether the direct parser must decide the text in each dialect (where it may give
    // a text up, the row says no).
    bool decided_in_core;
    bool decided_in_cypher5;
};

}  // namespace

TEST_CASE("the direct parser builds the exact path's tree for every corpus query it decides") {
    if (harness::corpus_dir().empty()) return;
    parser::Parser exact_parser;
    for (const char* file : {"text2cypher.jsonl", "tck.jsonl"}) {
        const auto queries = testing_corpus::load_queries(harness::corpus_dir() + "/" + file);
        // An empty list would leave the loops below with nothing to do and the test would pass, so
        // once a corpus directory is set, each file must yield queries.
        CHECK(!queries.empty());
        for (Dialect dialect : dialects) {
            std::size_t accepted = 0;
            std::size_t decided = 0;
            for (const std::string& text : queries) {
                // Parsed by the exact path on its own, because compare stops early when the direct
                // parser declines and so cannot tell how many texts are valid.
                const bool is_accepted =
                    exact_parser.parse(text, {.dialect = dialect, .fast_path = false, .direct = false}).ok();
                accepted += is_accepted;
                // compare answers yes even for a text that the exact path rejects, so decided can
                // exceed accepted only after a CHECK has failed.
                decided += compare(exact_parser, text, dialect) == Decided::yes;
            }
            // The share is printed and not checked, so deciding fewer queries does not fail this
            // test. With 150 decided of 200 accepted it prints 75.0; where nothing was accepted it
            // prints 0.0 instead of dividing by zero.
            std::cout << "     direct parser decides " << std::fixed << std::setprecision(1)
                      << (accepted ? 100.0 * static_cast<double>(decided) / static_cast<double>(accepted) : 0.0)
                      << " % of the " << accepted << " queries of " << file << " that " << dialect_name(dialect)
                      << " accepts\n";
        }
    }
}

TEST_CASE("the direct parser agrees with the exact path on mutated corpus queries and token soups") {
    if (harness::corpus_dir().empty()) return;
    const std::vector<std::string> seeds = corpus_queries();
    parser::Parser exact_parser;
    std::size_t decided = 0;
    for (const std::string& text : testing_corpus::random_texts(seeds, 100000, 20261217, 30)) {
        // Counts pairs of text and dialect: a text decided in both dialects adds 2 towards the
        // minimum demanded below.
        for (Dialect dialect : dialects) decided += compare(exact_parser, text, dialect) == Decided::yes;
    }
    // Mutations keep many texts whole: the comparison must have seen trees.
    CHECK(decided > 10000);
}

// A text the direct parser gives up is matched without a tree first, and again with one
// only where it matches: the outcome, the error and its place, and the tree must be those
// of the matcher and builders alone.
TEST_CASE("parsing gives the exact path's outcome, error and tree on corpus queries and mutations") {
    if (harness::corpus_dir().empty()) return;
    std::vector<std::string> texts = corpus_queries();
    // The mutations are drawn before texts grows and are then appended, so they derive from the
    // corpus queries alone, and the unchanged queries are compared as well.
    const std::vector<std::string> mutated = testing_corpus::random_texts(texts, 20000, 20261216, 30);
    texts.insert(texts.end(), mutated.begin(), mutated.end());
    parser::Parser parser;
    parser::Parser exact_parser;
    std::size_t rejected = 0;
    std::size_t mismatches = 0;
    for (const std::string& text : texts) {
        for (Dialect dialect : dialects) {
            // Only the dialect is given, so the parser chooses its own route to the answer. The
            // call after it forces the reference route, and a separate parser object keeps the two
            // from sharing state.
            const auto parsed = parser.parse(text, dialect);
            const auto exact = exact_parser.parse(text, {.dialect = dialect, .fast_path = false, .direct = false});
            // Agreement on the outcome comes first, because error() may be read only when both
            // failed and value() only when both succeeded. If one accepts and the other rejects,
            // same is already false and neither branch below runs.
            bool same = parsed.ok() == exact.ok();
            if (same && !parsed.ok()) {
                ++rejected;
                // The place is compared as well as the words: the same message at another offset
                // would point the user to the wrong part of the query.
                same = parsed.error().message == exact.error().message && parsed.error().offset == exact.error().offset;
            } else if (same) {
                same = render::query(*parsed.value()) == render::query(*exact.value());
            }
            // The count goes on after the third mismatch and only the printing stops, so the check
            // below still reports the full number.
            if (!same && ++mismatches <= 3) std::cerr << "  (" << dialect_name(dialect) << "): " << text << "\n";
        }
    }
    CHECK_EQ(mismatches, 0u);
    // Makes sure that the comparison of errors was really exercised. Like decided above, this
    // counts a text once for each dialect that rejects it.
    CHECK(rejected > 10000);
}

// A text given up at a limit goes straight to the matcher with its tree; one given up
// elsewhere is matched without a tree first, which is only cheaper where it fails.
TEST_CASE("the direct parser says whether it gave a text up at one of its limits") {
    // Nests each list comprehension in the source list of the one around it: nested(2) gives
    // "RETURN [x IN [x IN l WHERE x | x] WHERE x | x]".
    const auto nested = [](int levels) {
        std::string text = "RETURN ";
        for (int i = 0; i < levels; ++i) text += "[x IN ";
        text += "l";
        for (int i = 0; i < levels; ++i) text += " WHERE x | x]";
        return text;
    };
    struct LimitRow {
        std::string text;
        Dialect dialect;
        bool at_limit;
    };
    // The two rows ending in " +" belong together. Both texts are broken at the end, but at 100
    // levels the limit must be reported and at 10 levels it must not. In the shallow one,
    // substr(7) takes off the seven characters of "RETURN " and the row puts them back, so its
    // text is simply nested(10) + " +". The limit is not only about depth: the EXPLAIN and CREATE
    // INDEX rows are short and are expected to be flagged too.
    const std::vector<LimitRow> rows = {
        {nested(100), Dialect::core, true},
        {nested(100) + " +", Dialect::core, true},
        {"EXPLAIN MATCH (n) RETURN n", Dialect::cypher5, true},
        {"CREATE INDEX FOR (n:L) ON (n.k)", Dialect::cypher5, true},
        {"SHOW INDEXES", Dialect::core, false},
        {"MATCH (n RETURN n", Dialect::core, false},
        {"RETURN " + nested(10).substr(7) + " +", Dialect::cypher5, false},
        {"CREATE (n:L) RETURN n", Dialect::cypher5, false},
    };
    for (const LimitRow& row : rows) {
        const parser::direct::Attempt attempt = parser::direct::attempt(row.text, row.dialect);
        if (attempt.at_limit != row.at_limit) std::cerr << "  (" << dialect_name(row.dialect) << "): " << row.text << "\n";
        // The flag explains why a text was given up, so a row that expects it must have no tree.
        // Rows that expect false may come with a tree or without one.
        CHECK(!attempt.tree.has_value() || !row.at_limit);
        CHECK_EQ(attempt.at_limit, row.at_limit);
    }
}

TEST_CASE("the direct parser agrees with the exact path on texts where the grammar's choices are subtle") {
    // The first flag is for core, the second for cypher5. Write true only where the dialect
    // accepts the text: if the exact path rejects it, the row cannot pass, since declining fails
    // here and deciding fails in compare. A text is decided or given up as a whole, so one item
    // can turn a long row to no. The first row of numbers says no twice, while the next one,
    // without .5, 1e3, 0x and 9223372036854775807, must be decided in both dialects.
    const std::vector<Row> rows = {
        // keywords as names, and words that begin with a keyword
        {"MATCH (n) RETURN n.count", false, true},
        {"MATCH (`match`) RETURN `match`", true, true},
        {"MATCH (match) RETURN match", false, true},
        {"RETURN trueValue", false, true},
        {"RETURN nullable, casey, allNodes, countries", false, true},
        {"RETURN x ASCENDING", false, false},
        {"MATCH (n) RETURN n ORDER BY n.x ASC, n.y DESCENDING", true, true},
        {"MATCH (n) RETURNn", false, false},
        {"RETURN count(*), count(DISTINCT x), COUNT ( * )", true, true},
        {"RETURN count(distinctx)", false, true},
        {"RETURN exists(n.x), all(x IN l WHERE x > 1), any(x IN [1] WHERE true)", true, true},
        {"RETURN all(1, 2)", false, false},
        {"RETURN CASE WHEN (x) THEN 1 END", false, true},
        {"RETURN CASE x WHEN 1 THEN 'a' ELSE 'b' END", true, true},
        {"RETURN not, in", false, false},
        {"RETURN x IS NOT NULL, y IS NULL, a STARTS WITH 'b', a ENDS WITH 'c', a CONTAINS 'd'", true, true},
        {"RETURN x ISNULL", false, false},
        {"RETURN a =~ 'x', a <> b, a <= b, a >= b, a<-1", true, true},
        // comments and whitespace in odd places
        {"MATCH /* c */ (n) // line\nRETURN n /* end */ ;  ", true, true},
        {"MATCH (a)-/* c */[r]->(b) RETURN r", true, true},
        {"MATCH (a)-[*1 /* c */ ..2]->(b) RETURN a", false, false},
        {"MATCH (a)-[*1 /*..*/]->(b) RETURN a", false, false},
        {"MATCH (a)-[* 1 .. 2 ]->(b) RETURN a", true, true},
        {"RETURN a /* / */ / b // c", true, true},
        {"RETURN 1 /* unclosed", false, false},
        {"RETURN 1 /* a */ + 2 /* b", false, false},
        {"RETURN '/* no comment', 1 /* c */", true, true},
        // numbers
        {"RETURN 1, 1.5, 1., .5, 1e3, 1.5e-3, 0x1F, 0o17, 0x, 9223372036854775807, 9223372036854775808", false,
         false},
        {"RETURN 1, 1.5, 1., 1.5e-3, 0x1F, 0o17, 9223372036854775808", true, true},
        {"RETURN [1..2], l[1..], l[..2], l[1.5..2]", false, false},
        {"RETURN l[1..2], l[1..], l[..2], l[0]", true, true},
        {"MATCH (a)-[*0x2]->(b) RETURN a", false, false},
        {"MATCH (a)-[*..3]->(b) RETURN a", false, true},
        {"MATCH (a)-[*2]->(b)-[r*]-(c)<-[*1..]-(d) RETURN a", true, true},
        // strings
        {R"(RETURN 'it\'s', "a\"b", 'a\\')", false, true},
        {R"(RETURN 'a"b', "a'b", '')", true, true},
        {R"(RETURN 'unclosed)", false, false},
        // backticks and parameters
        {"MATCH (`a b`:`L``x`) RETURN `a b`.`k k`, $p, $0, $`q`", false, true},
        {"RETURN `a``b`", false, true},
        {"RETURN $count, $1a", false, false},
        {"RETURN $count", true, true},
        // chains
        {"RETURN 1 + 2 - 3 * 4 / 5 % 6 ^ 7 ^ 8, -1 - -2", true, true},
        {"RETURN NOT NOT a AND b OR c XOR d, a OR b ORDER BY a", true, true},
        {"RETURN a || b", false, true},
        {"RETURN +1", false, true},
        {"MATCH (n) WHERE n:Person:Admin OR n:A|B RETURN n", false, true},
        {"MATCH p = (a)-->() RETURN [x IN nodes(p) WHERE x:A | x.name], [x IN l WHERE x:A|B | x], "
         "[x IN l WHERE x:A | 1], [x IN l WHERE x:A|:B | x[0]]",
         false, true},
        // dialect differences in lists
        {"RETURN [x IN l]", false, true},
        {"RETURN [x IN l WHERE x > 1 | x * 2], [x IN l | x], [1, 2], []", true, true},
        {"RETURN [x IN l, 2]", false, false},
        {"MATCH (n) RETURN [p = (n)-->() | p], [(n)-[:T]->(b) WHERE b.x > 1 | b.name], size([(n)--() | 1]) > 0",
         false, true},
        {"RETURN [a = (b)], [(x)], [(x) - 1]", true, true},
        {"RETURN [(a)-->(b)]", false, false},
        // patterns
        {"MATCH p = (a:A {k: 1})-[r:R|S {w: $w}]->(b:B:C)<--(c)--(d) RETURN p", true, true},
        {"MATCH (a)-[:R|:S]-(b), (c) WHERE a.x = 1 RETURN a", true, true},
        {"MATCH (a)-[:R&S]-(b) RETURN a", false, false},
        {"MATCH (a)< --(b) RETURN a", true, true},
        {"MATCH (a)- -(b) RETURN a", false, false},
        {"MATCH (a)-->(b)(c) RETURN a", false, false},
        {"MATCH (n:A|B) RETURN n", false, true},
        {"MATCH p = shortestPath((a)-[*]-(b)) RETURN p", false, true},
        {"MATCH (n) WHERE (n)-[:R]->() AND NOT (n)<--(:X) RETURN n", false, true},
        {"MATCH (n) RETURN (n)-->()", false, false},
        {"MATCH (n) WHERE (n) - 1 > 0 RETURN (n)", true, false},
        {"MATCH (n) WHERE (n.x) - 1 > 0 RETURN (n.x)", true, true},
        {"RETURN (x IS NULL), NOT (y IS NOT NULL), (n:A) AND (m:B&C|D)", false, true},
        {"RETURN (n IS Person)", false, false},
        // clauses
        {"MATCH (a) WITH a, count(*) AS c WHERE c > 1 RETURN a ORDER BY c DESC SKIP 1 LIMIT 2 "
         "UNION ALL RETURN 1 AS a UNION RETURN 2 AS a",
         true, true},
        {"RETURN *", true, true},
        {"MATCH (n) RETURN *, n", false, true},
        {"CREATE (a:A {x: 1})-[:R]->(b) MERGE (c:C) ON CREATE SET c.x = 1 ON MATCH SET c += {y: 2}, c:D "
         "SET a = b, a.k.l = 2 REMOVE a:A:B, a.x DETACH DELETE a, b",
         true, true},
        {"OPTIONAL MATCH (n) UNWIND [1, 2] AS x CALL db.labels() YIELD label AS l, x WITH * RETURN l", true, true},
        {"CALL db.labels()", true, true},
        {"CALL db.labels YIELD *", false, true},
        {"CALL db.labels() YIELD label WHERE label = 'a' RETURN label", false, true},
        {"MATCH (n) RETURN n {.name, .*, k: 1, x}", false, true},
        {"RETURN reduce(s = 0, x IN [1, 2] | s + x)", false, true},
        {"MATCH (a) CALL { WITH a MATCH (a)-->(b) RETURN b } CALL (a) { RETURN 1 AS one } "
         "CALL (*) { RETURN 2 AS two } CALL ( /* * */ ) { RETURN 3 AS three } RETURN b",
         false, true},
        {"CALL { RETURN 1 AS x } RETURN x", false, true},
        {"CALL { RETURN 1 AS x } IN TRANSACTIONS RETURN x", false, false},
        {"MATCH (n) WHERE EXISTS { (n)-->() } RETURN n", true, true},
        {"MATCH (n) WHERE EXISTS { MATCH (n)-->(m) WHERE m.x = 1 } AND COUNT { (n)--() } > 1 RETURN n", false,
         true},
        {"CREATE (n) MATCH (m) RETURN m", false, false},
        {"MATCH (n) SET (n).a.b = 1, n.c = 2 REMOVE (n).a, n.b, n:L", false, true},
        {"MATCH (n) SET n.a.b = 1 REMOVE n.a, n:L:M", true, true},
        {"MATCH (n) SET n.x += 1", false, false},
        {"MATCH (n) WITH n", true, true},
        {"unwind [1] as x with x order by x desc skip 0 limit 1 return x", true, true},
        {"RETURN 1 LIMIT 1 SKIP 1", false, false},
        {"RETURN {a: 1, a: 2, b: 3, `a`: 4}, {}", true, true},
        {"RETURN a IS NULL IS NULL, a = b = c, a < b <= c, NOT a = b, 1--1", true, true},
        {"RETURN --1", false, false},
        {"RETURN 0x7FFFFFFFFFFFFFFF, 0x8000000000000000, 1e400, 1.e5", false, true},
        {"MATCH (n) RETURN n.order, asc", true, true},
        {"MATCH (n) RETURN desc", false, true},
        {"RETURN 1 AS count", false, true},
        {"RETURN 1 UNION DISTINCT RETURN 2", false, true},
        {"RETURN 1 ; ;", false, false},
        {"/* c */\t RETURN 1\r\n", true, true},
        {"MATCH (n WHERE n.x > 1)-[r WHERE r.w > 1]->(m) RETURN n", false, false},
        {"RETURN COUNT { (a)-->(b) } AS c, COLLECT { MATCH (n) RETURN n.x } AS xs", false, true},
        {"MATCH (n) RETURN apoc.coll.sum([1]), db.create.x(), `a.b`(1), a.`b`(1)", false, false},
        {"MATCH (n) RETURN apoc.coll.sum([1]), a.`b`(1)", false, true},
        {"", false, false},
        // an operand followed by what may or may not begin an operator
        {"MATCH (n) RETURN n AS orx, n.x AS isx, n.y AS inx, n.z AS andy ORDER BY n.x", true, true},
        {"RETURN a ORx", false, false},
        {"RETURN a ISx NULL", false, false},
        {"RETURN a INx", false, false},
        {"RETURN a STARTSx WITH b", false, false},
        {"RETURN a CONTAINSx", false, false},
        {"RETURN a /* c */ + b, a // c\n = b, a/**/OR b, a\tXOR b, NOT a, -a, a AND NOT b", true, true},
        {"MATCH (n) WHERE n.x STARTS WITH 'a' RETURN n.x IN [1], n.y CONTAINS 'b', n.z ENDS WITH 'c'", true, true},
        {"MATCH (n) WHERE n.x STARTSWITH 'a' RETURN n", false, false},
        {"RETURN a::INTEGER", false, false},
        // names joined by dots: property lookups, or a function's name where a "(" follows
        {"MATCH (n) RETURN n.a.b, a.b.c(1), a.b (1), a.b/* c */(1), n. x, x.y.z.w", true, true},
        {"MATCH (n) RETURN n.`k`, a.`b`(1), n.`k`.x", false, true},
        {"MATCH (n) RETURN n.count(1), n.a. b", true, true},
        {"MATCH (n) RETURN n.exists, a.b.`c`(1), a.`b`.c(1)", false, true},
        {"MATCH (n) RETURN n.a.1x", false, false},
        {"MATCH (n) RETURN n.a.b .c(1)", false, false},
        {"MATCH (n) RETURN n.a.\u00e9, n.\u00e9", false, false},
        // words compared with keywords by their codes: any case, keywords longer than eight
        // letters, names a keyword begins or nearly spells, words ending the text
        {"match (n) where n.x is not null return n order by n.x ascending, n.y Descending", true, true},
        {"MATCH (n) RETURN n ORDER BY n.x desc", true, true},
        {"MATCH (n) RETURN n ORDER BY n.x DESCENDING", true, true},
        {"MATCH (matches:Matchless) RETURN matches, matches.returned", true, true},
        {"MATCH (as1:_Label9) RETURN as1.or_ AS or_1, as1.and2 AS andy_, as1.in_ IS NULL", true, true},
        {"MATCH (n) RETURN n.x AS limits, n.y AS wher, n.z AS unions, n.w AS optionals", true, true},
        {"MATCH (n) RETURN n.x AS Limit", false, true},
        {"MATCH (n) RETURN n.x AS oPtIoNaL", false, true},
        {"MATCH p = shortestPATH((a)-[*]-(b)) RETURN p", false, true},
        {"MATCH p = ALLshortestpaths((a)-[*]-(b)) RETURN p", false, true},
        {"CREATE (n:Index) RETURN n", true, true},
        {"call db.labels()", true, true},
        // bytes beyond ASCII right after a word, in strings and in names
        {"RETURN 'é' AS e, \"ü\" AS u", true, true},
        {"MATCH (n:Person) RETURN n.name AS na\u00efve", false, false},
        {"MATCH (n:Caf\u00e9) RETURN n", false, false},
        // strings with escapes, and whitespace of one byte and of several
        {R"(RETURN 'a\'b\\', "it\"s", 'x"y')", false, true},
        // strings about sixteen bytes long, with an escape or their end on either side of the sixteenth
        {R"(RETURN '0123456789abcde\'f', '0123456789abcdef\\', "0123456789abcdef", '0123456789abcdefg')", false,
         true},
        {R"(RETURN '0123456789abcdef0123456789abcde\'', '0123456789abcdef0123456789abcdef\')", false, false},
        {"MATCH (n)\n  WHERE\tn.x=1\r\nRETURN n", true, true},
        // label expressions of one name and of several
        {"MATCH (n:A)-[r:R]->(m:B) WHERE n:A AND m:B:C RETURN n:A, m:B", false, true},
        {"MATCH (n:A&B)-[r:R|S]->(m:B:C|D) WHERE n:A&B AND m:B|C|D RETURN n:A & B, m :B | :C", false, true},
        // plain names, then more of a label expression after them
        {"MATCH (n:A :B & C)-[r:R | :S & T]->(m:A:B|C)-[:R :S]-(o :A& B) RETURN n", false, true},
        {"MATCH (n:A:B)-[r:R|S|:T]->(m) RETURN n", true, true},
        {"MATCH (n:A|)-->(m) RETURN n", false, false},
        {"MATCH (n)-[r:R|]->(m) RETURN n", false, false},
        {"MATCH (n)-[r:R&]->(m) RETURN n", false, false},
    };
    parser::Parser exact_parser;
    for (const Row& row : rows) {
        for (Dialect dialect : dialects) {
            const bool decided = compare(exact_parser, row.text, dialect) == Decided::yes;
            // Whatever is not core is read as cypher5 here, so a dialect added to the array above
            // needs its own field in Row and its own case in this choice.
            const bool must_decide = dialect == Dialect::core ? row.decided_in_core : row.decided_in_cypher5;
            // Deciding a text whose flag is false is no failure: compare has already checked the
            // tree, and the flag can be raised to true to hold the gain.
            if (must_decide && !decided) {
                std::cerr << "  not decided (" << dialect_name(dialect) << "): " << row.text << "\n";
                CHECK(decided);
            }
        }
    }
}

TEST_CASE("the direct parser reads long flat texts without deep recursion and leaves deep nesting") {
    parser::Parser exact_parser;
    // Joins head, count copies of part, and tail: repeated("RETURN 1", "+1", 3, "") gives "RETURN
    // 1+1+1+1".
    const auto repeated = [](std::string_view head, std::string_view part, int count, std::string_view tail) {
        std::string text(head);
        for (int i = 0; i < count; ++i) text += part;
        return text.append(tail);
    };
    // Short enough for the rendering, which recurses, to compare.
    for (const std::string& text : {repeated("RETURN 1", "+1", 2000, ""), repeated("", "MATCH (n) ", 2000, "RETURN n"),
                                    repeated("RETURN ", "NOT ", 2000, "true")}) {
        // Demands yes, so declining one of these texts fails as surely as a wrong tree. The first
        // one, for example, is a sum of 2001 operands.
        for (Dialect dialect : dialects) CHECK(compare(exact_parser, text, dialect) == Decided::yes);
    }
    // A million operands: the tree is built and destroyed without a frame per operand.
    CHECK(parser::direct::parse(repeated("RETURN 1", "+1", 1000000, ""), Dialect::core).has_value());
    // Nesting past the direct parser's own bound is left to the matcher.
    const std::string nested = repeated(repeated("RETURN ", "(", 200, "1"), ")", 200, "");
    // The inner call gives "RETURN ", 200 opening parentheses and a 1; the outer call takes that
    // as its head and adds 200 closing ones. The text is balanced, so its depth is the only reason
    // to decline it.
    CHECK(!parser::direct::parse(nested, Dialect::core));
    // Called with the dialect alone, which shows that a text declined for its depth is still
    // accepted when it is parsed in the usual way.
    CHECK(exact_parser.parse(nested, Dialect::core).ok());
    // However deep the subqueries, unclosed or not.
    for (std::string_view opening : {"CALL { ", "MATCH (n) WHERE EXISTS { MATCH (n) WHERE ", "RETURN COLLECT { RETURN ",
                                     "RETURN [(n)-->(m {k: ", "RETURN n {k: "}) {
        // With 100000 openings, a parser that spent stack on every level without a bound would
        // overflow, so returning at all is part of what is tested. The 40 openings followed by an
        // operand try the same forms at a modest depth.
        for (const std::string& text : {repeated("", opening, 100000, ""), repeated("", opening, 40, "1")}) {
            CHECK(!parser::direct::parse(text, Dialect::cypher5));
        }
    }
}

TEST_CASE("the direct parser gives what the rendering leaves out as the exact path does: offsets, float bits, chains") {
    using namespace corvane::syntax;
    parser::Parser exact_parser;
    // Fits only the shape of the predicate query below: a regular query whose first part is a
    // single one and opens with a MATCH that has a WHERE. std::get throws on another shape, and a
    // missing WHERE must not be dereferenced. The reference points into the tree, so the parse
    // result has to outlive it.
    const auto first_where = [](const CypherQuery& query) -> const Expr& {
        const auto& single = std::get<SingleQuery::SinglePart>(std::get<CypherQuery::Regular>(query.value).query.first.value);
        return *std::get<ReadingClause::Match>(single.reading_clauses.front().value).where_clause;
    };
    // The comment and the doubled space set each pattern apart from the keyword before it. The
    // first pattern starts at byte 24, behind a comment that starts at 16, and the second at byte
    // 42, behind a NOT at 37. An offset taken before the skipped text would therefore differ. The
    // checks ask that both parsers agree, not that they give these numbers.
    const std::string predicate = "MATCH (n) WHERE /* c */ (n)-->() AND NOT  (n)<--() RETURN n";
    const auto direct = parser::direct::parse(predicate, Dialect::cypher5);
    const auto exact = exact_parser.parse(predicate, {.dialect = Dialect::cypher5, .direct = false});
    CHECK(direct.has_value() && exact.ok());
    // The reads below need both trees, so they are skipped when either is absent.
    if (direct && exact.ok()) {
        const auto& direct_and = first_where(direct->query()).as<And>();
        const auto& exact_and = first_where(*exact.value()).as<And>();
        CHECK_EQ(direct_and.operands[0].as<PatternPredicate>().offset,
                 exact_and.operands[0].as<PatternPredicate>().offset);
        // The second pattern is one level further down, as the operand of the Not, so its offset
        // is checked along another path through the tree.
        const auto& direct_not = direct_and.operands[1].as<Not>();
        const auto& exact_not = exact_and.operands[1].as<Not>();
        CHECK_EQ(direct_not.operand->as<PatternPredicate>().offset,
                 exact_not.operand->as<PatternPredicate>().offset);
    }
    // Values at the edges of conversion: 0.1 has no exact binary form, 1.7976931348623157e308 is
    // the largest finite double, 2.2250738585072014e-308 the smallest normal one, and 1e400 lies
    // beyond the range. Two others leave out the digits on one side of the point.
    for (const char* number : {"0.1", "1.7976931348623157e308", "2.2250738585072014e-308", "1e400", "1.", ".5e-3",
                               "123456789.123456789"}) {
        const std::string text = std::string("RETURN ") + number;
        const auto direct_number = parser::direct::parse(text, Dialect::cypher5);
        const auto exact_number = exact_parser.parse(text, {.dialect = Dialect::cypher5, .direct = false});
        CHECK(direct_number.has_value() && exact_number.ok());
        if (!direct_number || !exact_number.ok()) continue;
        // Reads the first returned item as a Float, so each text in the list above must be a
        // floating-point literal; a plain 1 would be an Integer and would not fit.
        const auto value_of = [](const CypherQuery& query) {
            const auto& single =
                std::get<SingleQuery::SinglePart>(std::get<CypherQuery::Regular>(query.value).query.first.value);
            return std::get<Span<ReturnItem>>(single.return_clause->items.value).front().expr.as<Float>().value;
        };
        const double direct_value = value_of(direct_number->query());
        const double exact_value = value_of(*exact_number.value());
        // Compares bytes instead of using ==, which would take 0.0 and -0.0 for equal and would
        // find a NaN unequal to itself.
        CHECK(std::memcmp(&direct_value, &exact_value, sizeof(double)) == 0);
    }
    // A run of one operator is one expression over all its operands; parentheses make
    // another. The rendering reads both as nested pairs.
    const std::string chains =
        "RETURN 1 + 2 + 3 - 4 - 5 * 6 * 7, (1 + 2) + 3, 1 + (2 + 3), true AND false AND true OR false";
    // Describes the shape of each returned expression as text: the operand count of every
    // operator, a parent before its children, with a bar closing each item.
    const auto operand_counts = [](const CypherQuery& query) {
        const auto& single =
            std::get<SingleQuery::SinglePart>(std::get<CypherQuery::Regular>(query.value).query.first.value);
        std::string counts;
        // A lambda cannot name itself, so walk receives itself as its first argument and hands it
        // on at each level.
        const auto walk = [&](const auto& self, const Expr& expr) -> void {
            // Literals end the walk and add no count. Integer and Bool are the only leaves in
            // chains, so a new item with another kind of leaf needs that kind added here.
            if (expr.kind() == ExprKind::Integer || expr.kind() == ExprKind::Bool) return;
            counts += std::to_string(expr.operands().size()) + " ";
            for_each_subexpression(expr, [&](const Expr* child) { self(self, *child); });
        };
        for (const ReturnItem& item : std::get<Span<ReturnItem>>(single.return_clause->items.value)) {
            walk(walk, item.expr);
            counts += "| ";
        }
        return counts;
    };
    for (Dialect dialect : {Dialect::core, Dialect::cypher5}) {
        const auto direct_chains = parser::direct::parse(chains, dialect);
        const auto exact_chains = exact_parser.parse(chains, {.dialect = dialect, .direct = false});
        CHECK(direct_chains.has_value() && exact_chains.ok());
        if (!direct_chains || !exact_chains.ok()) continue;
        // In the first item the root is the run of minuses over three operands: the sum 1 + 2 + 3,
        // the 4, and the product 5 * 6 * 7. The sum and the product have three operands each,
        // hence 3 3 3. The parenthesised sums stay a pair within a pair, 2 2, where merging them
        // would give a single 3. The last item is an OR of two whose first operand is an AND of
        // three, hence 2 3.
        CHECK_EQ(operand_counts(direct_chains->query()), std::string("3 3 3 | 2 2 | 2 2 | 2 3 | "));
        // Held to the same written string and not to the direct parser's output, so a wrong shape
        // shared by both parsers fails as well.
        CHECK_EQ(operand_counts(*exact_chains.value()), std::string("3 3 3 | 2 2 | 2 2 | 2 3 | "));
    }
}
