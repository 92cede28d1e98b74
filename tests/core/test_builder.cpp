// The builders as tables of (query text, expected tree), the tree written in the compact
// rendering of render_tree.hpp.
#include <string>
#include <utility>
#include <vector>

#include "harness.hpp"
#include "parser/parser.hpp"
#include "render_tree.hpp"

using namespace corvane;
using namespace corvane::syntax;

namespace {

// One line of a table. The expected text must match the rendering character for character, spaces
// and quotes included.
struct Row {
    const char* text;
    const char* expected;
};

// The expression of the first RETURN item of "RETURN <text>".
std::string returned(parser::Parser& parser, const std::string& expression, parser::Dialect dialect) {
    const std::string text = "RETURN " + expression;
    auto query = parser.parse(text, dialect);
    // A parse error becomes the row's actual text, so the mismatch shows the parser's message and
    // the remaining rows still run.
    if (!query.ok()) return "error: " + query.error().message;
    // Follows the first query of a union, its single part and its first return item; anything
    // beyond that is not compared. std::get throws if the tree has another shape, so the text has
    // to be an expression without a WITH after it.
    const auto& single =
        std::get<SingleQuery::SinglePart>(std::get<CypherQuery::Regular>(query.value()->value).query.first.value);
    return render::expr(std::get<Span<ReturnItem>>(single.return_clause->items.value).front().expr);
}

std::string whole(parser::Parser& parser, const std::string& text, parser::Dialect dialect) {
    auto query = parser.parse(text, dialect);
    if (!query.ok()) return "error: " + query.error().message;
    return render::query(*query.value());
}

// The function passed in decides what is compared: returned for one expression, whole for a full
// query. One parser serves the whole table, so a row also runs after whatever the rows before it
// left in the parser.
void check_rows(const std::vector<Row>& rows,
                std::string (*render)(parser::Parser&, const std::string&, parser::Dialect),
                parser::Dialect dialect = parser::Dialect::core) {
    parser::Parser parser;
    for (const Row& row : rows) {
        const std::string actual = render(parser, row.text, dialect);
        // CHECK_EQ reports the same source line for every row, so the query text is printed first
        // to tell which one failed.
        if (actual != row.expected) std::cerr << "  for: " << row.text << "\n";
        CHECK_EQ(actual, std::string(row.expected));
    }
}

}  // namespace

// The rows tell possible groupings apart: a - b - c must not become a - (b - c), and 2 ^ 3 ^ 2
// groups to the left too, as (2 ^ 3) ^ 2. In this dialect % binds tighter than *, so a * b % c
// multiplies a by a remainder, and a minus sign binds tighter than ^ but looser than a property
// lookup. The name note and the string 'NOTHING' check that NOT is not found inside other text.
TEST_CASE("operators fold to the left with their precedence") {
    check_rows({
                   {"a - b - c", "Subtract(Subtract(Var a, Var b), Var c)"},
                   {"a + b - c", "Subtract(Add(Var a, Var b), Var c)"},
                   {"a * b / c", "Divide(Multiply(Var a, Var b), Var c)"},
                   {"a /* note */ - b", "Subtract(Var a, Var b)"},
                   {"a * b % c", "Multiply(Var a, Modulo(Var b, Var c))"},
                   {"2 ^ 3 ^ 2", "Power(Power(Int 2, Int 3), Int 2)"},
                   {"-2 ^ 2", "Power(Negate(Int 2), Int 2)"},
                   {"-x.y", "Negate(Prop(Var x, y))"},
                   {"a OR b OR c", "Or(Or(Var a, Var b), Var c)"},
                   {"a xor b or c and d", "Or(Xor(Var a, Var b), And(Var c, Var d))"},
                   {"NOT NOT n.active", "Not(Not(Prop(Var n, active)))"},
                   {"n.note + 'NOTHING'", "Add(Prop(Var n, note), Str 'NOTHING')"},
                   {"n.a.b[0]", "Sub(Prop(Prop(Var n, a), b), Int 0)"},
               },
               returned);
}

// A chained comparison folds like other operators: a < b <= c compares the result of a < b with c
// rather than testing both pairs. IS NULL binds tighter than =, so a IS NULL = true compares the
// outcome of the test. Doubled blanks, a comment between the words, or startswith written as one
// word must give the same tree as the plain spelling.
TEST_CASE("comparison chains, IS NULL and the word operators") {
    check_rows({
                   {"a = b = c", "Equal(Equal(Var a, Var b), Var c)"},
                   {"a < b <= c", "LessOrEqual(LessThan(Var a, Var b), Var c)"},
                   {"a <> b", "NotEqual(Var a, Var b)"},
                   {"n.name =~ 'A.*'", "RegexMatch(Prop(Var n, name), Str 'A.*')"},
                   {"a IS NULL = true", "Equal(IsNull(Var a), true)"},
                   {"x IS  NULL", "IsNull(Var x)"},
                   {"x is/* c */null", "IsNull(Var x)"},
                   {"x IS NOT NULL", "IsNotNull(Var x)"},
                   {"x IS NULL AND y IS NOT NULL", "And(IsNull(Var x), IsNotNull(Var y))"},
                   {"n.name STARTS  WITH 'A'", "StartsWith(Prop(Var n, name), Str 'A')"},
                   {"n.name startswith 'A'", "StartsWith(Prop(Var n, name), Str 'A')"},
                   {"n.name ENDS WITH 'z'", "EndsWith(Prop(Var n, name), Str 'z')"},
                   {"n.name CONTAINS 'x'", "Contains(Prop(Var n, name), Str 'x')"},
                   {"x IN [1, 2]", "In(Var x, [Int 1, Int 2])"},
               },
               returned);
}

// The sign is a separate Negate, so digits are read without it: 9223372036854775808 is one above
// the largest signed 64-bit value and gives 0, hence Negate(Int 0); 0x8000000000000000 is the same
// number and also gives 0. A leading zero alone stays decimal, so 010 is 10. In 'a\\nb' the query
// holds a backslash and an n, and both stay in the value. A repeated map key leaves one entry with
// the last value, and a quoted key keeps its backticks.
TEST_CASE("literals: integer bases and overflow, floats, strings without escapes") {
    check_rows({
                   {"0x1F", "Int 31"},
                   {"0o17", "Int 15"},
                   {"010", "Int 10"},
                   {"-5", "Negate(Int 5)"},
                   {"-9223372036854775808", "Negate(Int 0)"},
                   {"9223372036854775807", "Int 9223372036854775807"},
                   {"0x8000000000000000", "Int 0"},
                   {"1.5e3", "Float 1500"},
                   {"1.", "Float 1"},
                   {"1.e-2", "Float 0.01"},
                   {"'a\\nb'", "Str 'a\\nb'"},
                   {"\"it's\"", "Str 'it's'"},
                   {"TRUE", "true"},
                   {"True", "true"},
                   {"FALSE", "false"},
                   {"null", "null"},
                   {"$name", "$name"},
                   {"$0", "$0"},
                   {"[]", "[]"},
                   {"{}", "{}"},
                   {"{a: 1, b: 2, a: 3}", "{a: Int 3, b: Int 2}"},
                   {"{`k k`: 1}", "{`k k`: Int 1}"},
               },
               returned);
}

// In this dialect [x IN r] is a list holding one In test; a WHERE or a bar makes it a
// comprehension. In a[a[1..2]..3] the inner dots must go to the inner slice and leave 3 as the
// outer end. count(d) and anything(1) begin like DISTINCT and ANY but are plain calls, and
// f(DISTINCT) sets the flag without any argument.
TEST_CASE("postfix operators, slices, calls, CASE, comprehensions, quantifiers, EXISTS") {
    check_rows({
                   {"x[..3]", "Slice(Var x, -, Int 3)"},
                   {"x[2..]", "Slice(Var x, Int 2, -)"},
                   {"x[..]", "Slice(Var x, -, -)"},
                   {"x[1..2]", "Slice(Var x, Int 1, Int 2)"},
                   {"a[a[1..2]..3]", "Slice(Var a, Slice(Var a, Int 1, Int 2), Int 3)"},
                   {"x[ 2 .. ]", "Slice(Var x, Int 2, -)"},
                   {"count(*)", "CountStar"},
                   {"count(DISTINCT n.name)", "Call count distinct(Prop(Var n, name))"},
                   {"count ( distinct n )", "Call count distinct(Var n)"},
                   {"count(d)", "Call count(Var d)"},
                   {"f()", "Call f()"},
                   {"f(DISTINCT)", "Call f distinct()"},
                   {"a.b.total([1])", "Call a.b.total([Int 1])"},
                   {"CASE WHEN a THEN b END", "Case(-; Var a -> Var b; -)"},
                   {"CASE x WHEN 1 THEN 'a' ELSE 'b' END", "Case(Var x; Int 1 -> Str 'a'; Str 'b')"},
                   {"CASE WHEN a THEN 1 WHEN b THEN 2 ELSE 3 END", "Case(-; Var a -> Int 1, Var b -> Int 2; Int 3)"},
                   {"[x IN list | x.name]", "ListComp(x, Var list, -, Prop(Var x, name))"},
                   {"[x IN list WHERE x.age > 3]", "ListComp(x, Var list, GreaterThan(Prop(Var x, age), Int 3), -)"},
                   {"[x IN r]", "[In(Var x, Var r)]"},
                   {"all(x IN l WHERE x > 0)", "AllOf(x, Var l, GreaterThan(Var x, Int 0))"},
                   {"ANY(x IN l WHERE x)", "AnyOf(x, Var l, Var x)"},
                   {"none(x IN l)", "NoneOf(x, Var l, -)"},
                   {"single(x IN l WHERE x)", "SingleOf(x, Var l, Var x)"},
                   {"anything(1)", "Call anything(Int 1)"},
                   {"exists { (n)-[:R]->(m:M {k: 1}) }", "Exists((n)-[:R]->(m:M {k: Int 1}))"},
               },
               returned);
}

// Some rows put a keyword inside something else, where it must not count: isDistinct and
// 'distinct' are not RETURN DISTINCT, n.description is not DESC, :Ball after UNION is not UNION
// ALL, n.matched is not ON MATCH, and += inside a string does not add a map. The expected text
// follows the tree and not the query's wording: ON MATCH comes before ON CREATE, DESCENDING
// becomes DESC, and ASC disappears.
TEST_CASE("queries, clauses and the keywords read from the text") {
    check_rows({
                   {"MATCH (n) RETURN n", "SinglePart[MATCH (n); RETURN Var n]"},
                   {"MATCH (n) WITH n MATCH (n)-->(m) RETURN m",
                    "MultiPart[MATCH (n); WITH Var n | MATCH (n)-[]->(m); RETURN Var m]"},
                   {"MATCH (n) CREATE (m) RETURN n", "SinglePart[MATCH (n); CREATE (m); RETURN Var n]"},
                   {"MATCH (n) WITH n CREATE (m)", "MultiPart[MATCH (n); WITH Var n | CREATE (m)]"},
                   {"RETURN *", "SinglePart[RETURN *]"},
                   {"MATCH (n) WITH * RETURN n", "MultiPart[MATCH (n); WITH * | RETURN Var n]"},
                   {"RETURN DISTINCT n", "SinglePart[RETURN DISTINCT Var n]"},
                   {"return distinct n", "SinglePart[RETURN DISTINCT Var n]"},
                   {"RETURN n.isDistinct", "SinglePart[RETURN Prop(Var n, isDistinct)]"},
                   {"RETURN 'distinct'", "SinglePart[RETURN Str 'distinct']"},
                   {"MATCH (n) WITH DISTINCT n ORDER BY n.x SKIP 1 LIMIT 2 WHERE n.y RETURN n",
                    "MultiPart[MATCH (n); WITH DISTINCT Var n ORDER BY Prop(Var n, x) SKIP Int 1 LIMIT Int 2 WHERE "
                    "Prop(Var n, y) | RETURN Var n]"},
                   {"RETURN n ORDER BY n.name DESC, n.b DESCENDING, n.description, n.c ASC, n.d",
                    "SinglePart[RETURN Var n ORDER BY Prop(Var n, name) DESC, Prop(Var n, b) DESC, "
                    "Prop(Var n, description), Prop(Var n, c), Prop(Var n, d)]"},
                   {"MATCH (n) RETURN n UNION ALL MATCH (m) RETURN m UNION MATCH (b:Ball) RETURN b",
                    "SinglePart[MATCH (n); RETURN Var n] UNION ALL SinglePart[MATCH (m); RETURN Var m] UNION "
                    "SinglePart[MATCH (b:Ball); RETURN Var b]"},
                   {"OPTIONAL MATCH (n) RETURN n", "SinglePart[OPTIONAL MATCH (n); RETURN Var n]"},
                   {"MATCH (n) WHERE n.x IS NULL RETURN n", "SinglePart[MATCH (n) WHERE IsNull(Prop(Var n, x)); RETURN Var n]"},
                   {"MERGE (n:A) ON CREATE SET n.created = 1 ON MATCH SET n.seen = 2",
                    "SinglePart[MERGE (n:A) ON MATCH [n.seen = Int 2] ON CREATE [n.created = Int 1]]"},
                   {"MERGE (n:A) ON CREATE SET n.matched = true", "SinglePart[MERGE (n:A) ON CREATE [n.matched = true]]"},
                   {"MATCH (n) SET n += {a: 1}", "SinglePart[MATCH (n); SET n += {a: Int 1}]"},
                   {"MATCH (n) SET n = {a: 1}", "SinglePart[MATCH (n); SET n = {a: Int 1}]"},
                   {"MATCH (n) SET n.a = 1, n.a.b = 2", "SinglePart[MATCH (n); SET n.a = Int 1, n.a.b = Int 2]"},
                   {"MATCH (n) SET n:A:B", "SinglePart[MATCH (n); SET n:A:B]"},
                   {"MATCH (n) SET n.a = 'x+=y'", "SinglePart[MATCH (n); SET n.a = Str 'x+=y']"},
                   {"MATCH (n) REMOVE n:A, n.a", "SinglePart[MATCH (n); REMOVE n:A, n.a]"},
                   {"MATCH (a) DETACH DELETE a, b", "SinglePart[MATCH (a); DETACH DELETE Var a, Var b]"},
                   {"MATCH (a) DELETE a", "SinglePart[MATCH (a); DELETE Var a]"},
                   {"UNWIND [1, 2] AS x", "SinglePart[UNWIND [Int 1, Int 2] AS x]"},
                   {"CALL db.info() YIELD name AS n, id", "SinglePart[CALL db.info() YIELD name AS n, id]"},
                   {"CALL db.labels()", "SinglePart[CALL db.labels()]"},
                   {"CALL ns.proc(1, 2)", "SinglePart[CALL ns.proc(Int 1, Int 2)]"},
               },
               whole);
}

// An arrow at both ends is expected as incoming. *3 sets both bounds, 3..3, while a bare * sets
// none. A bound in hexadecimal, as in *0x10, or one too large for 64 bits, as in
// *99999999999999999999, is expected to leave the range open as well. The colon before later types
// makes no difference, so :A|B|:C gives three plain types.
TEST_CASE("patterns: directions, types, ranges and properties") {
    check_rows({
                   {"MATCH (a)-[:KNOWS]->(b)", "SinglePart[MATCH (a)-[:KNOWS]->(b)]"},
                   {"MATCH (a)<-[:KNOWS]-(b)", "SinglePart[MATCH (a)<-[:KNOWS]-(b)]"},
                   {"MATCH (a)-[:KNOWS]-(b)", "SinglePart[MATCH (a)-[:KNOWS]-(b)]"},
                   {"MATCH (a)<-[:KNOWS]->(b)", "SinglePart[MATCH (a)<-[:KNOWS]-(b)]"},
                   {"MATCH (a)-->(b)--(c)<--(d)<-->(e)", "SinglePart[MATCH (a)-[]->(b)-[]-(c)<-[]-(d)<-[]-(e)]"},
                   {"MATCH (a)-[:A|B|:C]->(b)", "SinglePart[MATCH (a)-[:A|B|C]->(b)]"},
                   {"MATCH (a)-[r]->(b)", "SinglePart[MATCH (a)-[r]->(b)]"},
                   {"MATCH p = (a)-->(b)", "SinglePart[MATCH p=(a)-[]->(b)]"},
                   {"MATCH (n:Person:Admin $props)", "SinglePart[MATCH (n:Person:Admin $props)]"},
                   {"MATCH (n {name: 1})", "SinglePart[MATCH (n {name: Int 1})]"},
                   {"MATCH (`a b`:`L l`)", "SinglePart[MATCH (`a b`:`L l`)]"},
                   {"MATCH (a)-[:R*]->(b)", "SinglePart[MATCH (a)-[:R*..]->(b)]"},
                   {"MATCH (a)-[*3]->(b)", "SinglePart[MATCH (a)-[*3..3]->(b)]"},
                   {"MATCH (a)-[*1..3]->(b)", "SinglePart[MATCH (a)-[*1..3]->(b)]"},
                   {"MATCH (a)-[*2..]->(b)", "SinglePart[MATCH (a)-[*2..]->(b)]"},
                   {"MATCH (a)-[* 1 .. 3]->(b)", "SinglePart[MATCH (a)-[*1..3]->(b)]"},
                   {"MATCH (a)-[*0x10]->(b)", "SinglePart[MATCH (a)-[*..]->(b)]"},
                   {"MATCH (a)-[*99999999999999999999]->(b)", "SinglePart[MATCH (a)-[*..]->(b)]"},
                   {"MATCH (a)-[r:T*1..2 {a: 1}]->(b)", "SinglePart[MATCH (a)-[r:T*1..2 {a: Int 1}]->(b)]"},
               },
               whole);
}

// The same text can build another tree than in the core dialect: [x IN l] is a comprehension here,
// though [x IN l, 2] is still a list. Pairs of negations cancel, so !!!A gives !A and !!B gives B,
// and n:A:B is read as A&B. Unary plus, the ALL in count(ALL x) and the form in normalize(s, NFD)
// leave no trace in the expected text. EXISTS around a pattern with WHERE becomes a MATCH query,
// while COUNT around a bare pattern keeps the pattern.
TEST_CASE("cypher5 expressions") {
    check_rows({
                   {"'a' || b || 'c'", "Concat(Concat(Str 'a', Var b), Str 'c')"},
                   {"+x - -y", "Subtract(Var x, Negate(Var y))"},
                   {"[x IN l]", "ListComp(x, Var l, -, -)"},
                   {"[x IN l, 2]", "[In(Var x, Var l), Int 2]"},
                   {"1E3 + .5", "Add(Float 1000, Float 0.5)"},
                   {"n:A:B", "LabelTest(Var n, (A&B))"},
                   {"n:A|!B&%", "LabelTest(Var n, (A|(!B&%)))"},
                   {"n:!!!A&!!B", "LabelTest(Var n, (!A&B))"},
                   {"n.x:(A|B)", "LabelTest(Prop(Var n, x), (A|B))"},
                   {"x IS NOT :: INTEGER NOT NULL", "TypeTest(Var x, not INTEGER NOT NULL)"},
                   {"x :: LIST<STRING> IS NULL", "IsNull(TypeTest(Var x, LIST<STRING>))"},
                   {"x IS NOT NFKC NORMALIZED", "NormalFormTest(Var x, not NFKC)"},
                   {"x IS NORMALIZED", "NormalFormTest(Var x, )"},
                   {"count(ALL x) + count(DISTINCT y)", "Add(Call count(Var x), Call count distinct(Var y))"},
                   {"n {.a, .*, b: 1, c}", "MapProjection(n; .a, .*, b: Int 1, c)"},
                   {"reduce(s = 0, x IN l | s + x)", "Reduce(s = Int 0, x IN Var l | Add(Var s, Var x))"},
                   {"[p = (a)-[:R]->(b:B) WHERE b.x | b.y]",
                    "PatternComp(p=(a)-[:R]->(b:B), Prop(Var b, x), Prop(Var b, y))"},
                   {"COUNT { (a)-->(b) }", "Count((a)-[]->(b))"},
                   {"EXISTS { (a)-->(b) WHERE b.x }", "Exists(SinglePart[MATCH (a)-[]->(b) WHERE Prop(Var b, x)])"},
                   {"COLLECT { MATCH (a) RETURN a }", "Collect(SinglePart[MATCH (a); RETURN Var a])"},
                   {"shortestPath((a)-[*]-(b))", "ShortestPath((a)-[*..]-(b))"},
                   {"normalize(s, NFD)", "Call normalize(Var s)"},
                   {"TRIM(TRAILING 'x' FROM s)", "Call TRIM(Str 'x', Var s)"},
                   {"CASE WHEN exists((a)-->()) AND NOT (a)<-[:R]-(b) THEN 1 END",
                    "Case(-; And(Call exists(PatternPredicate((a)-[]->())), Not(PatternPredicate((a)<-[:R]-(b)))) -> "
                    "Int 1; -)"},
                   {"CASE WHEN (a)-->() THEN 1 END", "Case(-; PatternPredicate((a)-[]->()) -> Int 1; -)"},
               },
               returned, parser::Dialect::cypher5);
}

// A quantifier behind a relationship becomes its range, so -[:R]->{1,3} gives :R*1..3 and -->+
// gives *1.., while one behind a parenthesised group stays on the group. Groups without a node
// beside them get empty ones, hence the () at both ends and between two groups. EXPLAIN, USE,
// USING INDEX, ANY SHORTEST, NODETACH and FINISH do not show in the expected text, and OFFSET
// shows as SKIP. A lone CALL db.p is standalone, but a call followed by RETURN is a clause.
TEST_CASE("cypher5 patterns and clauses") {
    check_rows({
                   {"MATCH (a:A|B)-[r:R&S WHERE r.x]->(b:!C WHERE b.y) RETURN a",
                    "SinglePart[MATCH (a:(A|B))-[r:(R&S) WHERE Prop(Var r, x)]->(b:!C WHERE Prop(Var b, y)); RETURN Var a]"},
                   {"MATCH (a:A&B)-[:R|:S]->(b IS C)", "SinglePart[MATCH (a:A:B)-[:R|S]->(b:C)]"},
                   {"MATCH (a)-[:R]->{1,3}(b)-[*..2]->(c)-->+(d)",
                    "SinglePart[MATCH (a)-[:R*1..3]->(b)-[*..2]->(c)-[*1..]->(d)]"},
                   {"MATCH p = (a)((x)-->(y) WHERE x.v){2}(b)",
                    "SinglePart[MATCH p=(a){(x)-[]->(y) WHERE Prop(Var x, v)}2..2(b)]"},
                   {"MATCH ((x)-->(y))+((z)--(w))", "SinglePart[MATCH (){(x)-[]->(y)}1..(){(z)-[]-(w)}()]"},
                   {"MATCH p = ANY SHORTEST (a)-->+(b), q = shortestPath((a)-[*]->(b))",
                    "SinglePart[MATCH p=(a)-[*1..]->(b), q=(a)-[*..]->(b)]"},
                   {"MATCH (n) CALL (n) { RETURN 1 AS x } CALL { RETURN 2 AS y } CALL (*) { RETURN 3 AS z }",
                    "SinglePart[MATCH (n); CALL (n) {SinglePart[RETURN Int 1 AS x]}; CALL {SinglePart[RETURN Int 2 AS y]}; "
                    "CALL (*) {SinglePart[RETURN Int 3 AS z]}]"},
                   {"LOAD CSV WITH HEADERS FROM $f AS row FIELDTERMINATOR ';'", "SinglePart[LOAD CSV FROM $f AS row]"},
                   {"FOREACH (x IN [1] | CREATE (:A) SET x.y = 1)", "SinglePart[FOREACH (x IN [Int 1] | CREATE (:A); SET x.y = Int 1)]"},
                   {"CALL db.p() YIELD a WHERE a > 1 RETURN a", "SinglePart[CALL db.p() YIELD a WHERE GreaterThan(Var a, Int 1); RETURN Var a]"},
                   {"CALL db.p YIELD *", "Standalone CALL db.p() YIELD *"},
                   {"CALL db.p", "Standalone CALL db.p()"},
                   {"WITH *, 1 AS x RETURN *, x", "MultiPart[WITH *, Int 1 AS x | RETURN *, Var x]"},
                   {"MATCH (a) RETURN a UNION DISTINCT MATCH (b) RETURN b UNION ALL RETURN 1",
                    "SinglePart[MATCH (a); RETURN Var a] UNION SinglePart[MATCH (b); RETURN Var b] UNION ALL "
                    "SinglePart[RETURN Int 1]"},
                   {"EXPLAIN USE g MATCH (n) NODETACH DELETE n", "SinglePart[MATCH (n); DELETE Var n]"},
                   {"MATCH (n) USING INDEX n:L(k) RETURN n OFFSET 2", "SinglePart[MATCH (n); RETURN Var n SKIP Int 2]"},
                   {"SET (n).a = 1", "SinglePart[SET n.a = Int 1]"},
                   {"MATCH (n) WITH n SET n.a = 1 FINISH", "MultiPart[MATCH (n); WITH Var n | SET n.a = Int 1]"},
                   {"SHOW INDEXES", "Command"},
                   {"CREATE INDEX i FOR (n:L) ON (n.k)", "Command"},
               },
               whole, parser::Dialect::cypher5);
}

// A tree moves with its arena and is never copied.
static_assert(!std::is_copy_constructible_v<SyntaxTree> && std::is_nothrow_move_constructible_v<SyntaxTree>);

// The operands of a chain a + b + c + ..., counted down its left side.
std::size_t chain_operands(const SyntaxTree& tree) {
    const auto& single =
        std::get<SingleQuery::SinglePart>(std::get<CypherQuery::Regular>(tree->value).query.first.value);
    const Expr* expr = &std::get<Span<ReturnItem>>(single.return_clause->items.value).front().expr;
    // Starts at 1 for the leftmost operand; each Add on the way down contributes the operands it
    // holds besides its first. The total is therefore the same for one flat Add of three, 1 + 2,
    // and for Add(Add(a, b), c), 1 + 1 + 1.
    std::size_t operands = 1;
    // Loops instead of recursing, so the depth of the chain does not cost stack space.
    while (const auto add = expr->as_if<Add>()) {
        operands += add->operands.size() - 1;
        expr = &add->operands.front();
    }
    return operands;
}

// Renders each tree right after parsing and again once it has been moved and the same parser has
// built the others; a difference would mean that a tree points into storage that it does not own
// or that was reused. The texts are declared before the trees and stay unchanged, because names in
// a tree are views into its query text.
TEST_CASE("trees stay whole when moved and while other trees are built and released") {
    parser::Parser parser;
    std::string long_list = "RETURN [";
    for (int i = 0; i < 20000; ++i) long_list += i == 0 ? "'x'" : ", 'x'";
    long_list += "]";
    const std::vector<std::string> texts = {
        "MATCH (a:Person {name: 'A'})-[r:KNOWS*1..3]->(b) WHERE a.age > 3 RETURN b.name AS name ORDER BY name",
        "UNWIND [1, 2, 3] AS x WITH x, {k: x} AS m WHERE m.k > 1 RETURN count(*)",
        long_list,
        "MATCH (n) WHERE EXISTS { (n)-->(m) } SET n.seen = true, n:Seen REMOVE n.old DELETE n",
    };
    // The vector moves the trees it holds as it grows; the matcher's and the direct
    // parser's trees both.
    std::vector<SyntaxTree> trees;
    // Filled in step with trees: entry i is the rendering of tree i from before it went into the
    // vector.
    std::vector<std::string> renderings;
    for (const bool direct : {true, false}) {
        for (const std::string& text : texts) {
            // Both settings run over the same four texts, which gives eight trees in one vector.
            auto tree = parser.parse(text, parser::ParseOptions{.direct = direct});
            CHECK(tree.ok());
            // CHECK only counts the failure and goes on, so the case has to leave before it reads
            // a value that is not there.
            if (!tree.ok()) return;
            renderings.push_back(render::query(*tree.value()));
            trees.push_back(std::move(tree).value());
        }
    }
    for (std::size_t i = 0; i < trees.size(); ++i) CHECK_EQ(render::query(*trees[i]), renderings[i]);

    // The first 1 and 200000 additions make 200001 operands. They are counted with chain_operands
    // because render::expr copies its growing text at each operand, which would take far too long
    // at this length.
    std::string chain = "RETURN 1";
    for (int i = 0; i < 200000; ++i) chain += " + 1";
    auto parsed = parser.parse(chain);
    CHECK(parsed.ok());
    if (!parsed.ok()) return;
    SyntaxTree kept = std::move(parsed).value();
    // Releasing the other trees and parsing the same text again gives freed storage a chance to be
    // reused, and kept has to come through with its full count. The second result is a temporary
    // and is gone before the count is taken.
    trees.clear();
    CHECK(parser.parse(chain).ok());
    CHECK_EQ(chain_operands(kept), std::size_t{200001});
}
