"""The cypher5 dialect: what it accepts beside the core grammar, what it rejects, and the
checks and inspection that reach into every construct it adds."""

import pytest

from _corvane import Corvane, Schema, parse_query
from syntax_error_text import PARSE_ERROR_PREFIX, location_line

ACCEPTED = [
    # keywords where Cypher allows a name
    ("MATCH (match:Match)-[:CONTAINS]->(f) RETURN f.end, match AS count", "keywords-as-names"),
    ("MATCH (n {count: 1, null: 2}) RETURN n {.order, limit: 1} AS return", "keywords-as-keys"),
    ("CALL db.labels() YIELD label AS match RETURN match", "keyword-yield-alias"),
    ("RETURN match.create.exists(1), nullable, trueCount", "keywords-in-namespaces-and-names"),
    ("MATCH (`a``b`) RETURN `a``b`", "doubled-backtick"),
    ("MATCH (größe:Größe) RETURN größe.länge", "names-beyond-ascii"),
    # numbers and strings
    ("RETURN 1E9, 2e-3, .5, -.5e2, 1.5e3, 1., 0x1F, 0o17", "numbers"),
    (r"""RETURN 'O\'Brien', "a\"b", '\\', '\n\t\u00e9'""", "string-escapes"),
    # subquery expressions
    ("MATCH (p) WHERE EXISTS { MATCH (p)-[:R]->(m) WHERE m.x > 1 RETURN m } RETURN p", "exists-query"),
    ("MATCH (p) WHERE EXISTS { (p)-[:R]->(m) WHERE m.x > 1 } RETURN p", "exists-pattern-where"),
    ("MATCH (p) RETURN COUNT { (p)-[:ACTED_IN]->() } AS n", "count-pattern"),
    ("MATCH (p) RETURN COLLECT { MATCH (p)-->(m) RETURN m.x UNION MATCH (p)<--(m) RETURN m.x } AS xs",
     "collect-union"),
    # pattern predicates and label tests
    ("MATCH (a), (b) WHERE (a)-[:R]->(b) AND NOT (a)-->() OR exists((a)<--(b)) RETURN a", "pattern-predicates"),
    ("MATCH (a) RETURN CASE WHEN (a)-->() THEN 1 ELSE 0 END", "pattern-predicate-as-case-condition"),
    ("MATCH (n) WHERE n:Person AND n:A:B OR n:A|B RETURN n:%, n:!A&B, n:(A|B)&C", "label-tests"),
    ("MATCH (n) RETURN [x IN n.list WHERE x:A | x.name]", "label-test-ends-at-projection-bar"),
    # comprehensions, projections, reduce, shortest paths
    ("MATCH (a) RETURN [(a)-->(b) WHERE b.x > 1 | b.name], [p = (a)--() | p]", "pattern-comprehensions"),
    ("MATCH (a) RETURN a {.name, .*, k: 1, a}", "map-projection"),
    ("RETURN reduce(acc = 0, x IN [1, 2] | acc + x)", "reduce"),
    ("MATCH (a), (b), p = shortestPath((a)-[*]-(b)), q = allShortestPaths((a)-[:R*..5]->(b)) RETURN p, q",
     "shortest-paths"),
    ("MATCH (a), (b) RETURN shortestPath((a)-[*]-(b))", "shortest-path-as-value"),
    # CALL subqueries, FOREACH, LOAD CSV, UNION, USE, prefixes
    ("MATCH (n) CALL { WITH n RETURN n.x AS x } CALL (n) { RETURN 1 AS y } CALL (*) { RETURN 2 AS z } RETURN x",
     "call-subqueries"),
    ("MATCH (n) CALL (n) { SET n.x = 1 } IN 3 CONCURRENT TRANSACTIONS OF 100 ROWS ON ERROR CONTINUE "
     "REPORT STATUS AS s", "call-in-transactions"),
    ("MATCH (n) CALL { SET n.x = 1 } IN TRANSACTIONS", "call-in-transactions-bare"),
    ("MATCH (n) OPTIONAL CALL (n) { MATCH (n)-->(m) RETURN m } RETURN m", "optional-call"),
    ("MATCH (n) FOREACH (x IN [1, 2] | SET n.x = x CREATE (:A {x: x}))", "foreach"),
    ("LOAD CSV WITH HEADERS FROM 'file:///a.csv' AS row FIELDTERMINATOR ';' MERGE (:A {x: row.x})",
     "load-csv"),
    ("MATCH (a) RETURN a UNION ALL MATCH (b) RETURN b AS a UNION DISTINCT MATCH (c) RETURN c AS a", "unions"),
    ("USE neo4j MATCH (n) RETURN n", "use"),
    ("USE graph.byName('other') MATCH (n) RETURN n UNION USE GRAPH g MATCH (n) RETURN n", "use-graph"),
    ("EXPLAIN MATCH (n) RETURN n", "explain"),
    ("CYPHER 5 PROFILE MATCH (n) RETURN n", "cypher-options-and-profile"),
    # label expressions, WHERE, quantified paths and selectors in patterns
    ("MATCH (a:A|B)-[:R1|R2]->(b:A&B)-[:R1|:R2]-(c:!A)-[:%]-(d:%) RETURN a", "pattern-label-expressions"),
    ("MATCH (a IS Person) RETURN a", "is-label"),
    ("MATCH (a:Person WHERE a.age > 3)-[r:R WHERE r.x = 1]->(b) RETURN a", "pattern-where"),
    ("MATCH p = ((a)-->(b)){1,3} RETURN p", "quantified-path"),
    ("MATCH ((a)-[:R]->(b) WHERE a.x < b.x)* (c) RETURN c", "quantified-path-where"),
    ("MATCH (a)-[:R]->+(b), (a)-[:R]->{2,}(b), (a)-->*(b), (a)-->{,3}(b) RETURN a", "quantified-relationships"),
    ("MATCH p = SHORTEST 1 (a)-[:R]->+(b), q = ALL SHORTEST (a)-->+(b), r = ANY (a)-->+(b) RETURN p",
     "selectors"),
    ("MATCH p = SHORTEST 2 GROUPS (a)-->+(b) RETURN p", "selector-groups"),
    ("MATCH (a)-[*]->(b), (a)-[*2]->(b), (a)-[*..3]->(b), (a)-[*2..]->(b), (a)-[*1..3]->(b), (a)-[*..]->(b) "
     "RETURN a", "variable-lengths"),
    # type and normal-form tests, concatenation, projections, hints
    ("RETURN 1 IS :: INTEGER, 'a' IS NOT :: STRING NOT NULL, x :: LIST<INTEGER>, x IS TYPED BOOLEAN",
     "type-tests"),
    ("RETURN 'a' IS NORMALIZED, 'b' IS NOT NFKC NORMALIZED", "normal-form-tests"),
    ("RETURN 'a' || 'b' || 'c', +1, -(+2)", "concatenation-and-plus"),
    ("WITH *, 1 AS x RETURN *, x AS y", "star-with-items"),
    ("MATCH (n:Person) USING INDEX n:Person(name) USING SCAN m:Movie USING JOIN ON n WHERE n.name = 'x' "
     "RETURN n", "hints"),
    ("MATCH (n) RETURN n OFFSET 1 LIMIT 2", "offset"),
    ("RETURN normalize('a', NFKC), trim(BOTH 'x' FROM 'xax'), trim(LEADING FROM ' a'), trim(' a ')",
     "normalize-and-trim"),
    ("MATCH (n) SET n.x = 1 FINISH", "finish"),
    ("MATCH (n) NODETACH DELETE n", "nodetach"),
    ("SET (n).name = 1", "parenthesized-set-target"),
    # procedures, commands
    ("CALL db.labels() YIELD *", "standalone-yield-star"),
    ("CALL db.labels", "standalone-call-without-parentheses"),
    ("CALL db.labels() YIELD label WHERE label STARTS WITH 'P' RETURN label", "yield-where"),
    ("CREATE INDEX name IF NOT EXISTS FOR (n:Person) ON (n.name, n.age)", "create-index"),
    ("CREATE TEXT INDEX FOR ()-[r:KNOWS]-() ON (r.since) OPTIONS {}", "create-relationship-index"),
    ("CREATE CONSTRAINT c FOR (n:Person) REQUIRE n.id IS UNIQUE", "create-constraint"),
    ("CREATE CONSTRAINT FOR (n:Person) REQUIRE (n.a, n.b) IS NODE KEY", "create-key-constraint"),
    ("DROP INDEX name IF EXISTS", "drop-index"),
    ("SHOW INDEXES YIELD name, type WHERE type = 'RANGE' RETURN name", "show"),
]


@pytest.mark.parametrize("query", [q for q, _ in ACCEPTED], ids=[i for _, i in ACCEPTED])
def test_cypher5_accepts(query):
    assert parse_query(query, dialect="cypher5").errors == []


def error_of(query, dialect="cypher5"):
    info = parse_query(query, dialect=dialect)
    assert not info.is_valid
    (text,) = info.errors
    assert text.startswith(PARSE_ERROR_PREFIX)
    return text[len(PARSE_ERROR_PREFIX):]


REJECTED = [
    # keywords are whole words: they do not run into the next one as in the core grammar
    ("RETURNn", 1, 1, "statement"),
    ("OPTIONALMATCH (n) RETURN n", 1, 1, "statement"),
    # YIELD * stands only in a CALL that is the whole query
    ("CALL p() YIELD * RETURN x", 1, 16, None),
    # a doubled quote is two strings, not an escape
    ("RETURN 'it''s'", 1, 12, None),
    ("RETURN [, ] AS literal", 1, 9, None),
    ("RETURN {k1#k: 1} AS literal", 1, 9, None),
    ("MATCH (n:) RETURN n", 1, 10, "label_name"),
    ("MATCH (n RETURN n", 1, 10, "where_clause, properties, or label_expression"),
]


@pytest.mark.parametrize("query, line, column, expected", REJECTED, ids=[r[0] for r in REJECTED])
def test_cypher5_rejects(query, line, column, expected):
    text = error_of(query)
    assert text.split("\n")[0] == location_line(line, column)
    if expected is not None:
        assert text.endswith(f"= expected {expected}")


@pytest.mark.parametrize(
    "query, at",
    [
        ("MATCH (a) RETURN size((a)-->())", "1:23"),
        ("MATCH (n) RETURN (n)-[]->()", "1:18"),
        ("MATCH (n) WITH (n)-[]->() AS x RETURN x", "1:16"),
        ("MATCH (a) WHERE (a)-->() = true RETURN a", "1:17"),
        ("MATCH (a) RETURN [(a)-->()]", "1:19"),
        ("MATCH (a)\nWHERE count((a)-->()) > 1 RETURN a", "2:13"),
    ],
)
def test_a_pattern_used_as_a_value_is_rejected_where_it_stands(query, at):
    assert error_of(query) == (
        f"Pattern expression used as a value at {at}: a pattern can only be tested where a condition stands "
        "(WHERE, NOT, AND, OR, XOR, exists()); COUNT { ... } counts its matches and COLLECT { ... } collects them"
    )


@pytest.mark.parametrize(
    "query", ["RETURNn", "OPTIONALMATCH (n) RETURN n", "MATCH (n) RETURN n LIMIT 1;"]
)
def test_what_core_reads_is_unchanged_by_the_other_dialect(query):
    assert parse_query(query).is_valid


@pytest.mark.parametrize(
    "query",
    ["MATCH (match) RETURN 1", "RETURN 1e3", "MATCH (a:A|B) RETURN a", "MATCH (n) RETURN COUNT { (n)-->() }",
     "CALL db.labels() YIELD *"],
)
def test_core_rejects_the_forms_only_cypher5_has(query):
    assert not parse_query(query).is_valid
    assert parse_query(query, dialect="cypher5").is_valid


@pytest.mark.parametrize(
    "nested",
    ["MATCH (n:" + "(" * 300 + "A" + ")" * 300 + ") RETURN n",
     "MATCH " + "(" * 300 + "(a)-->(b)" + ")" * 300 + " RETURN a",
     "MATCH (n) " + "CALL { " * 300 + "RETURN 1 AS x" + " }" * 300 + " RETURN x",
     "MATCH (n) " + "FOREACH (x IN [1] | " * 300 + "SET n.x = 1" + ")" * 300,
     "RETURN 1 :: " + "LIST<" * 300 + "INTEGER" + ">" * 300],
    ids=["label-expression", "parenthesized-path", "call-subquery", "foreach", "list-type"],
)
def test_deep_nesting_of_cypher5_forms_is_a_clean_error(nested):
    assert "expressions may nest at most 256 levels deep" in error_of(nested)


# ---- checks ----------------------------------------------------------------------------

SCHEMA = Schema(
    {"Person": ["name", "age"], "Movie": ["title", "released"]},
    {"ACTED_IN": ("Person", "Movie", ["roles"]), "DIRECTED": ("Person", "Movie", [])},
)


def unbound(variable):
    return f"Variable '{variable}' is not bound in this scope"


CHECKS = [
    # names inside every construct
    ("MATCH (p:Person) WHERE NOT EXISTS { (p)-[:ACTD_IN]->(:Movi) } RETURN p",
     ["Unknown relationship type: :ACTD_IN, did you mean :ACTED_IN?", "Unknown node label: :Movi, did you mean :Movie?"],
     "exists-pattern"),
    ("MATCH (p:Person) WHERE EXISTS { MATCH (p)-[:ACTED_IN]->(m:Movie) WHERE m.titel > 1 } RETURN p",
     ["Unknown property 'titel' on variable 'm' with label :Movie"], "exists-query"),
    ("MATCH (p:Person) RETURN COUNT { (p)-[:DIRECTD]->() } AS n",
     ["Unknown relationship type: :DIRECTD, did you mean :DIRECTED?"], "count"),
    ("MATCH (p:Person) RETURN COLLECT { MATCH (p)-->(m:Movi) RETURN m } AS ms",
     ["Unknown node label: :Movi, did you mean :Movie?"], "collect"),
    ("MATCH (p:Person) WHERE p:Persn RETURN p", ["Unknown node label: :Persn, did you mean :Person?"],
     "label-test"),
    ("MATCH ()-[r:ACTED_IN]->() WHERE r:DIRECTD RETURN r",
     ["Unknown relationship type: :DIRECTD, did you mean :DIRECTED?"], "type-test-on-relationship"),
    ("MATCH (p:Person) RETURN [(p)-[:ACTED_IN]->(m:Movie) WHERE m.released > 2000 | m.titl] AS t",
     ["Unknown property 'titl' on variable 'm' with label :Movie"], "pattern-comprehension"),
    ("MATCH (p:Person) RETURN p {.name, .nme, .*, k: p.agee, p} AS x",
     ["Unknown property 'nme' on variable 'p' with label :Person",
      "Unknown property 'agee' on variable 'p' with label :Person"], "map-projection"),
    ("MATCH (a:Persn|Movie)-[:ACTED_IN|DIRECTD]->(b:!Movi) RETURN a",
     ["Unknown node label: :Persn, did you mean :Person?", "Unknown relationship type: :DIRECTD, did you mean :DIRECTED?",
      "Unknown node label: :Movi, did you mean :Movie?"], "label-expressions"),
    ("MATCH (p:Person WHERE p.agee > 3)-[r:ACTED_IN WHERE r.role = 1]->(m) RETURN p",
     ["Unknown property 'agee' on variable 'p' with label :Person",
      "Unknown property 'role' on variable 'r' with relationship type :ACTED_IN"], "pattern-where"),
    ("MATCH p = ((a:Persn)-[:ACTED_IN]->(m:Movie) WHERE m.titel = 1){1,3} RETURN p",
     ["Unknown node label: :Persn, did you mean :Person?", "Unknown property 'titel' on variable 'm' with label :Movie"],
     "quantified-path"),
    ("MATCH (m:Movie)-[:ACTED_IN]->(p:Person) RETURN m",
     ["Relationship :ACTED_IN expects source label :Person, but node has label(s): :Movie",
      "Relationship :ACTED_IN expects target label :Movie, but node has label(s): :Person"], "endpoints"),
    ("MATCH (p) WHERE (p:Person)<-[:DIRECTED]-(:Movie) RETURN p",
     ["Relationship :DIRECTED expects source label :Person, but node has label(s): :Movie",
      "Relationship :DIRECTED expects target label :Movie, but node has label(s): :Person"],
     "endpoints-in-pattern-predicate"),
    ("UNWIND [1] AS x FOREACH (y IN [x] | CREATE (:Persn {name: y}))",
     ["Unknown node label: :Persn, did you mean :Person?"], "foreach"),
    ("MATCH (n:`Person`) RETURN n.`name`, n.`nam`", ["Unknown property '`nam`' on variable 'n' with label :`Person`"],
     "backticked-names"),
    # scopes
    ("MATCH (p:Person) WHERE EXISTS { MATCH (p)-->(m) WITH m WHERE m.x = p.name } RETURN p, m",
     [unbound("m")], "subquery-sees-enclosing-keeps-own"),
    ("MATCH (p:Person) WHERE (p)-[:ACTED_IN]->(m:Movie) RETURN p", [unbound("m")],
     "pattern-predicate-introduces-nothing"),
    ("MATCH (p:Person) CALL { WITH p MATCH (p)-[:ACTED_IN]->(m:Movie) RETURN m } RETURN m.titel, p",
     ["Unknown property 'titel' on variable 'm' with label :Movie"], "call-imports-with-and-returns"),
    ("MATCH (p:Person), (q) CALL (p) { MATCH (p)-->(x) RETURN q AS y } RETURN y", [unbound("q")],
     "call-scope-imports-only-what-it-names"),
    ("MATCH (p:Person) CALL { CREATE (:Movie) } CALL { MATCH (m:Movie) RETURN m } CALL { WITH p SET p.age = 1 } "
     "RETURN m.titel", ["Unknown property 'titel' on variable 'm' with label :Movie"], "call-returns-what-it-returns"),
    ("MATCH (p:Person) CALL (*) { RETURN p.agee AS a } RETURN a",
     ["Unknown property 'agee' on variable 'p' with label :Person"], "call-star-imports-all"),
    ("MATCH (p:Person) CALL (q) { RETURN 1 AS one } RETURN one", [unbound("q")], "call-scope-names-unbound"),
    ("MATCH (p) RETURN [(p)-->(m) | m] AS ms, m", [unbound("m")], "comprehension-variables-stay-inside"),
    ("RETURN reduce(acc = 0, x IN [1, 2] | acc + x) AS s, acc, x", [unbound("acc"), unbound("x")],
     "reduce-variables-stay-inside"),
    ("UNWIND [1] AS x FOREACH (y IN [x] | CREATE (z:Person {name: y})) RETURN y, z", [unbound("y"), unbound("z")],
     "foreach-variables-stay-inside"),
    ("LOAD CSV FROM 'f.csv' AS row RETURN row[0], line", [unbound("line")], "load-csv-binds-row"),
    ("RETURN [x IN [1, 2]] AS xs, [y IN [1], 2] AS ys", [unbound("y")], "bracketed-in-is-a-comprehension"),
    ("MATCH (p:Person) WITH *, p.name AS name RETURN p, name", [], "star-keeps-scope"),
    ("MATCH (p:Person) RETURN normalize(p.name, NFKC), trim(BOTH 'x' FROM p.nme)",
     ["Unknown property 'nme' on variable 'p' with label :Person"], "normal-forms-are-no-variables"),
    ("CALL db.labels() YIELD label WHERE label = x RETURN label", [unbound("x")], "yield-where-checked"),
]


@pytest.mark.parametrize("query, expected", [(q, e) for q, e, _ in CHECKS], ids=[i for _, _, i in CHECKS])
def test_checks_reach_every_construct(query, expected):
    result = Corvane(SCHEMA, dialect="cypher5").validate(query)
    assert result.syntax_errors == []
    assert result.semantic_errors == expected


@pytest.mark.parametrize(
    "query, labels, rel_types, properties",
    [
        ("MATCH (a:A|B)-[:R|S]->(b:!C) RETURN a.x", ["A", "B", "C"], ["R", "S"], ["x"]),
        ("MATCH (a) WHERE a:L AND (a)-[:T]->(:M {k: 1}) RETURN a {.p, q: a.q}", ["L", "M"], ["T"],
         ["k", "p", "q"]),
        ("MATCH (a) RETURN COUNT { (a)-[:T]->(b:B) WHERE b.w > 1 } AS n, [(a)-->(c:C) | c.v]", ["B", "C"], ["T"],
         ["v", "w"]),
        ("MATCH (a) CALL (a) { MATCH (a)-[:U]->(d:D) RETURN d.z AS z } FOREACH (x IN [a.y] | SET a:E)",
         ["D", "E"], ["U"], ["y", "z"]),
        ("MATCH p = ((a:A)-[:R WHERE r.s > 1]->(b) WHERE b.t = 1){1,2} RETURN reduce(s = 0, n IN a.l | s + n.m)",
         ["A"], ["R"], ["l", "m", "s", "t"]),
    ],
)
def test_inspection_reaches_every_construct(query, labels, rel_types, properties):
    info = parse_query(query, dialect="cypher5")
    assert info.errors == []
    assert (info.labels_used, info.rel_types_used, info.properties_used) == (labels, rel_types, properties)
