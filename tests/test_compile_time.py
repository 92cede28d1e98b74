"""cypher5's compile-time analysis: what Neo4j 5 rejects before running a query, each
fault once with its kind, message and place, none where the text leaves the type open;
and endpoints checked against the labels a variable is bound with in scope."""

import pytest

from corvane import Corvane, Schema

EMPTY = Schema({}, {})
CYPHER5 = Corvane(EMPTY, dialect="cypher5")
CORE = Corvane(EMPTY)
SCHEMA_KINDS = {"unknown_label", "unknown_rel_type", "unknown_property", "endpoint"}


def found(validator, query):
    """(kind, message, text at the place) per finding of the analysis; a place across
    lines as its line and column numbers."""
    lines = query.split("\n")
    result = []
    for d in validator.validate(query).diagnostics:
        if d.kind in SCHEMA_KINDS:
            continue
        at = lines[d.line - 1][d.column - 1 : d.end_column - 1] if d.line == d.end_line else (
            d.line, d.column, d.end_line, d.end_column)
        result.append((d.kind, d.message, at))
    return result


WHOLE = object()  # the place is the whole statement: the fault holds no name to point at

# (query, kind, message, the text the finding points at)
FAULTS = [
    # what a variable is
    ("WITH 123 AS r MATCH ()-[r]-() RETURN r", "variable_type_conflict",
     "Variable 'r' is already bound as a value of type Integer", "r"),
    ("MATCH (r) MATCH ()-[r]-() RETURN r", "variable_type_conflict", "Variable 'r' is already bound as a node", "r"),
    ("MATCH ()-[r]-(), (r) RETURN r", "variable_type_conflict",
     "Variable 'r' is already bound as a relationship", "r"),
    ("MATCH r = ()-[]-(), (r) RETURN r", "variable_type_conflict", "Variable 'r' is already bound as a path", "r"),
    ("MATCH ()-[r*]-()-[]-(r) RETURN r", "variable_type_conflict",
     "Variable 'r' is already bound as a list of relationships", "r"),
    ("MATCH (n) WITH [n] AS users MATCH (users)-->(m) RETURN m", "variable_type_conflict",
     "Variable 'users' is already bound as a value of type List<Node>", "users"),
    ("MATCH p = ()-[p]-() RETURN p", "variable_already_bound", "Variable 'p' is already bound", "p"),
    ("WITH 1 AS p MATCH p = ()-->() RETURN p", "variable_already_bound", "Variable 'p' is already bound", "p"),
    ("MATCH (a) CREATE (a {name: 'foo'}) RETURN a", "variable_already_bound",
     "Variable 'a' is already bound and cannot be created again", "a"),
    ("CREATE (n:Foo)-[:T]->(), (n:Bar)-[:T]->()", "variable_already_bound",
     "Variable 'n' is already bound and cannot be created again", "n"),
    ("MATCH (a) MERGE (a)", "variable_already_bound", "Variable 'a' is already bound and cannot be merged again",
     "a"),
    ("MATCH ()-[r]->() CREATE ()-[r:R]->()", "variable_already_bound",
     "Variable 'r' is already bound and cannot be created again", "r"),
    ("CALL my.proc() YIELD a, b AS a RETURN a", "variable_already_bound", "Variable 'a' is already bound", "a"),
    ("UNWIND [1] AS x UNWIND [2] AS x RETURN x", "variable_already_bound", "Variable 'x' is already bound", "x"),
    ("MATCH (a)-[r]->()-[r]->(a) RETURN r", "relationship_uniqueness_violation",
     "Cannot use the same relationship variable 'r' for multiple relationships", "r"),
    # types the text decides
    ("RETURN 'foo' OR true", "invalid_argument_type", "Type mismatch: expected Boolean but was String", "'foo'"),
    ("RETURN NOT [1.0]", "invalid_argument_type", "Type mismatch: expected Boolean but was List<Float>", WHOLE),
    ("RETURN 1 IN 'foo'", "invalid_argument_type", "Type mismatch: expected List<T> but was String", "'foo'"),
    ("WITH 'a' AS x RETURN x.num", "invalid_argument_type",
     "Type mismatch: expected Map, Node, Relationship, Point, Duration, Date, Time, LocalTime, LocalDateTime or "
     "DateTime but was String", "x"),
    # ORDER BY sees the projection's columns over the variables they shadow
    ("MATCH (n) WITH 'a' AS n ORDER BY n.x RETURN n", "invalid_argument_type",
     "Type mismatch: expected Map, Node, Relationship, Point, Duration, Date, Time, LocalTime, LocalDateTime or "
     "DateTime but was String", "n"),
    ("MATCH p = (a) RETURN labels(p)", "invalid_argument_type", "Type mismatch: expected Node but was Path", "p"),
    ("MATCH (r) RETURN type(r)", "invalid_argument_type", "Type mismatch: expected Relationship but was Node", "r"),
    ("MATCH ()-[r]->() RETURN length(r)", "invalid_argument_type",
     "Type mismatch: expected Path but was Relationship", "r"),
    ("RETURN any(x IN ['Clara'] WHERE x % 2 = 0)", "invalid_argument_type",
     "Type mismatch: expected Float or Integer but was String", "x"),
    ("MATCH (n) WHERE (n) RETURN n", "invalid_argument_type", "Type mismatch: expected Boolean but was Node", "n"),
    ("WITH 'a' AS s DELETE s", "invalid_argument_type",
     "Type mismatch: expected Node, Relationship or Path but was String", "s"),
    ("MATCH (n) RETURN n LIMIT 1.7", "invalid_argument_type",
     "LIMIT: Invalid input. A floating point number is not a valid value. Must be a non-negative integer.", WHOLE),
    ("RETURN toUpper('a', 'b')", "invalid_number_of_arguments", "Too many parameters for function 'toUpper'",
     "toUpper"),
    ("RETURN left('a')", "invalid_number_of_arguments", "Insufficient parameters for function 'left'", "left"),
    # aggregation
    ("MATCH (a) WHERE count(a) > 10 RETURN a", "invalid_aggregation",
     "Invalid use of aggregating function count(...) in this context", "count"),
    ("MATCH (n) WITH n.a AS foo ORDER BY max(n.b) RETURN foo", "invalid_aggregation",
     "Invalid use of aggregating function max(...) in this context", "max"),
    ("MATCH (n) RETURN n.a ORDER BY min(n.b)", "invalid_aggregation",
     "Invalid use of aggregating function min(...) in this context", "min"),
    ("MATCH (n) RETURN [x IN [1, 2] | sum(x)]", "invalid_aggregation",
     "Invalid use of aggregating function sum(...) in this context", "sum"),
    ("MATCH (n) RETURN count(max(n.a))", "nested_aggregation",
     "Can't use aggregate functions inside of aggregate functions: max(...)", "max"),
    ("MATCH (a)--(b) RETURN a.x + count(b.x)", "ambiguous_aggregation_expression",
     "Aggregation column contains implicit grouping expressions: a.x", "a.x"),
    ("MATCH (a)--(b) WITH a.x + b.x AS k, a.x + b.x + count(*) AS c RETURN *", "ambiguous_aggregation_expression",
     "Aggregation column contains implicit grouping expressions: a.x", "a.x"),
    ("MATCH (a)--(b) RETURN a.x + b.x, count(*) AS c ORDER BY a.x + b.x + count(*)",
     "ambiguous_aggregation_expression", "Aggregation column contains implicit grouping expressions: a.x", "a.x"),
    # a projection of more items than it keeps in place
    ("MATCH (a)--(b) RETURN " + ", ".join(f"a.k{i} AS k{i}" for i in range(70)) + ", a.x + count(b.x) AS c",
     "ambiguous_aggregation_expression", "Aggregation column contains implicit grouping expressions: a.x", "a.x"),
    ("MATCH (a) RETURN DISTINCT a.name ORDER BY a.age", "unbound_variable",
     "In a WITH/RETURN with DISTINCT or an aggregation, it is not possible to access variables declared before the "
     "WITH/RETURN: a", "a"),
    ("MATCH (a)--(b) RETURN count(b.x) AS c ORDER BY a.x + count(b.x)", "unbound_variable",
     "In a WITH/RETURN with DISTINCT or an aggregation, it is not possible to access variables declared before the "
     "WITH/RETURN: a", "a"),
    # what the schema checks do not read
    ("CREATE (b {name: missing}) RETURN b", "unbound_variable", "Variable 'missing' is not bound in this scope",
     "missing"),
    ("MERGE (n) ON CREATE SET x.num = 1", "unbound_variable", "Variable 'x' is not bound in this scope", "x"),
    # SKIP and LIMIT
    ("MATCH (n) RETURN n SKIP -1", "negative_integer_argument",
     "SKIP: Invalid input. '-1' is not a valid value. Must be a non-negative integer.", WHOLE),
    ("MATCH (n) RETURN n LIMIT n.count", "non_constant_expression",
     "It is not allowed to refer to variables in LIMIT", "n"),
    ("RETURN count(rand())", "non_constant_expression",
     "Can't use non-deterministic (random) functions inside of aggregate functions: rand()", "rand"),
    # projections and UNION
    ("MATCH (a) WITH a, a.x RETURN a", "no_expression_alias", "Expression in WITH must be aliased (use AS)", "a.x"),
    ("MATCH () RETURN *", "no_variables_in_scope", "RETURN * is not allowed when there are no variables in scope",
     WHOLE),
    ("RETURN 1 AS a, 2 AS a", "column_name_conflict",
     "Multiple result columns with the same name 'a' are not supported", "a"),
    ("RETURN 1 AS a UNION RETURN 2 AS b", "different_columns_in_union",
     "All sub queries in an UNION must have the same return column names", "b"),
    ("RETURN 1 AS a UNION ALL RETURN 2 AS a UNION RETURN 3 AS a", "invalid_clause_composition",
     "Invalid combination of UNION and UNION ALL", "a"),
    ("MATCH (n) WHERE EXISTS { MATCH (n)-->(m) SET m.x = 1 } RETURN n", "invalid_clause_composition",
     "An EXISTS, COUNT or COLLECT subquery cannot update the graph", "m"),
    # updating clauses
    ("CREATE ()-[:FOO*2]->()", "creating_var_length", "Variable length relationships cannot be used in CREATE",
     "FOO"),
    ("CREATE (a)-[:FOO]-(b)", "requires_directed_relationship", "Only directed relationships are supported in CREATE",
     "FOO"),
    ("CREATE ()-[:A|B]->()", "no_single_relationship_type",
     "A single relationship type must be specified for CREATE", "A|B"),
    ("MATCH (a), (b) MERGE (a)-[r]->(b)", "no_single_relationship_type",
     "A single relationship type must be specified for MERGE", "r"),
    ("MATCH (n $param) RETURN n", "invalid_parameter_use",
     "Parameter maps cannot be used in MATCH patterns (use a literal map instead, e.g. {id: $param.id})", "$param"),
    ("MATCH (n) DELETE n:Person", "invalid_delete",
     "DELETE takes nodes, relationships and paths; REMOVE removes labels", "n"),
]


@pytest.mark.parametrize("query, kind, message, at", FAULTS, ids=[f"{f[1]}:{f[0]}" for f in FAULTS])
def test_each_fault_is_found_once_at_its_place(query, kind, message, at):
    whole = (1, 1, 1, len(query) + 1) if "\n" in query else query
    assert found(CYPHER5, query) == [(kind, message, whole if at is WHOLE else at)]


@pytest.mark.parametrize("query", [f[0] for f in FAULTS])
def test_core_reports_none_of_them(query):
    result = CORE.validate(query)
    assert {d.kind for d in result.diagnostics} <= SCHEMA_KINDS | {"syntax", "unbound_variable"}
    assert not any("DISTINCT or an aggregation" in error for error in result.errors)


# Queries the database accepts, each near a fault above: what the text leaves open, what
# a later clause may reuse, what an aggregating projection keeps.
ACCEPTED = [
    "MATCH (n) WITH n, count(*) AS c ORDER BY c RETURN n",
    "WITH 'a' AS s MATCH (n) RETURN n AS s ORDER BY s.name",
    "MATCH (a)-[r*]->(b) UNWIND r AS rel RETURN type(rel), size(r)",
    "MATCH (a)-[r*]->(b) WITH r MATCH ()-[r*]->() RETURN r",
    "MATCH (a)-[r]->(b) WITH r MATCH ()-[r]->() RETURN r",
    "MATCH (n) WITH collect(n) AS ns UNWIND ns AS m MATCH (m)-->() RETURN m",
    "MATCH (a) ((x)-[r]->(y)){1,3} (b) RETURN size(r), [n IN x | n.name]",
    "WITH [1, 2, 3] AS l RETURN l[0] % 2, NOT (1 = 2)",
    "MATCH (n) WHERE n.x IN [1, 2] AND n.flag RETURN n ORDER BY n.name SKIP 1 LIMIT $limit",
    "MATCH (n) RETURN n LIMIT toInteger($x) + size([x IN range(1, 3) | x])",
    "MATCH (n) RETURN collect(n.x + 1)[toInteger(rand() * 3)], count(n) * rand()",
    "MATCH (n) RETURN DISTINCT n.name ORDER BY n.name",
    "MATCH (a) RETURN a.name AS name, count(*) AS c ORDER BY toLower(a.name), c",
    "MATCH (a)-->(b) RETURN a, count(b) ORDER BY count(b) DESC",
    "MATCH (a)-->(b) RETURN a, a.x + count(b), $p * count(*) AS c ORDER BY a.y + count(*), c",
    "MATCH (a)-->(b) RETURN a.x, a.x + count(b) AS c ORDER BY a.x + count(*)",
    # a grouping key and an aggregating item past those a projection keeps in place
    "MATCH (a)-->(b) RETURN " + ", ".join(f"count(b.k{i}) AS k{i}" for i in range(70)) + ", a.x, a.x + count(b)",
    # what a chain of one operator folds to, however it is parenthesised
    "MATCH (a)--(b) RETURN DISTINCT a.x + b.x ORDER BY a.x + b.x + 1",
    "MATCH (a)--(b) RETURN DISTINCT a.x + b.x - 1 AS s ORDER BY (a.x + b.x) - 1 + 2",
    "MATCH (a)--(b) RETURN DISTINCT a.x AND b.x ORDER BY a.x AND b.x AND true",
    "MATCH (a) MERGE (a)-[:R]->(b:B) ON CREATE SET b.x = a.x",
    "MATCH (a), (b) CREATE (a)-[:R]->(b), (a)-[:S]->(:C {x: b.x})",
    "MATCH (n) FOREACH (x IN [1, 2] | SET n.v = x)",
    "CALL db.labels() YIELD label RETURN label",
    "LOAD CSV WITH HEADERS FROM 'file:///x.csv' AS line RETURN line.name",
    "WITH date() AS d, point({x: 1, y: 2}) AS p, {a: 1} AS m RETURN d.year, p.x, m.a",
    "MATCH (a)-[r]->(b) RETURN startNode(r), labels(a), type(r), keys(a), properties(r), elementId(r)",
    "MATCH p = shortestPath((a)-[*]-(b)) RETURN nodes(p), length(p), relationships(p)",
    "RETURN trim(BOTH 'x' FROM 'xax'), round(1.55, 1), coalesce(null, 1, 2), reduce(s = 0, x IN [1] | s + x)",
    "MATCH (n) WHERE EXISTS { MATCH (n)-->(m) WITH m WHERE m.x = n.x RETURN m } RETURN n",
    "MATCH (n) CALL (n) { MATCH (n)-->(m) RETURN m } RETURN n, m",
    "MATCH (n) CALL { WITH n SET n.seen = true } RETURN n",
    "MATCH (n) CALL { MATCH (n)-->(m) RETURN n AS x } RETURN x",
    "MATCH (n) RETURN n.x AS x UNION RETURN 1 AS x",
    "MATCH ()\nCREATE ()\nWITH *\nCREATE ()",
    "MATCH (n) WHERE n:A RETURN n {.name, friends: [(n)-->(f) | f.name]}",
    "MATCH (a)-[r]->(b) WITH collect(r) AS rs FOREACH (x IN rs | DELETE x)",
    # types only a parameter, a property or an unknown function decides
    "MATCH (n) WHERE $a AND n.b OR NOT $c AND 1 IN $list AND my.fn(n) RETURN $m.x, n.x.y, -$n, $s % 2",
    "WITH $rows AS rows UNWIND rows AS row MATCH (row) RETURN row",
    "RETURN CASE WHEN $x THEN 1 ELSE 'one' END AND true",
]


@pytest.mark.parametrize("query", ACCEPTED)
def test_no_finding_where_the_database_accepts(query):
    assert found(CYPHER5, query) == []


def test_findings_follow_the_schema_findings_in_text_order():
    validator = Corvane(Schema({"Person": ["name"]}, {}), dialect="cypher5")
    result = validator.validate("MATCH (p:Persn) WITH 1 AS x, p.name AS x, 2 AS y RETURN y.z, NOT 'a', zz")
    assert [(d.kind, d.column) for d in result.diagnostics] == [
        ("unknown_label", 10), ("unbound_variable", 71), ("column_name_conflict", 40),
        ("invalid_argument_type", 57), ("invalid_argument_type", 66)]
    assert [d.message for d in result.diagnostics] == result.errors


def test_a_long_operator_chain_is_walked_without_recursion():
    query = "RETURN 1 OR " + " AND ".join(["true"] * 300_000)
    assert found(CYPHER5, query) == [
        ("invalid_argument_type", "Type mismatch: expected Boolean but was Integer", query)]


MOVIES = Schema(
    {"Person": ["name"], "Movie": ["title"], "Director": ["name"]},
    {"ACTED_IN": ("Person", "Movie", []), "DIRECTED": [("Person", "Movie", []), ("Director", "Movie", [])]},
)
REVERSED_SOURCE = "Relationship :ACTED_IN expects source label :Person, but node has label(s): :Movie"

# (query, endpoint findings in cypher5, each as (message, text at its place))
ENDPOINTS = [
    ("MATCH (m:Movie) MATCH (m)-[:ACTED_IN]->(p:Person) RETURN p",
     [(REVERSED_SOURCE, "m"),
      ("Relationship :ACTED_IN expects target label :Movie, but node has label(s): :Person", "Person")]),
    ("MATCH (m:Movie) WITH m MATCH (m)-[:ACTED_IN]->(p) RETURN p", [(REVERSED_SOURCE, "m")]),
    ("MATCH (m:Movie) WITH m AS film WITH film MATCH (film)-[:ACTED_IN]->(p) RETURN p",
     [(REVERSED_SOURCE, "film")]),
    ("MATCH (m:Movie) CALL (m) { MATCH (m)-[:ACTED_IN]->(p) RETURN p } RETURN p", [(REVERSED_SOURCE, "m")]),
    ("MATCH (m:Movie) CALL { WITH m MATCH (m)-[:ACTED_IN]->(p) RETURN p } RETURN p", [(REVERSED_SOURCE, "m")]),
    ("CALL { MATCH (m:Movie) RETURN m } MATCH (m)-[:ACTED_IN]->(p) RETURN p", [(REVERSED_SOURCE, "m")]),
    ("MATCH (m:Movie) WHERE EXISTS { MATCH (m)-[:ACTED_IN]->() } RETURN m", [(REVERSED_SOURCE, "m")]),
    ("MATCH (m:Movie) RETURN [(m)-[:ACTED_IN]->(x) | x] AS xs", [(REVERSED_SOURCE, "m")]),
    ("MATCH (m:Movie) MATCH (d)-[:DIRECTED]->(m) MATCH (m)-[:DIRECTED]->(x) RETURN x",
     [("Relationship :DIRECTED expects source label :Person or :Director, but node has label(s): :Movie", "m")]),
    # any bound label that fits is enough
    ("MATCH (p:Person) MATCH (p)-[:ACTED_IN]->(m) RETURN m", []),
    ("MATCH (x:Movie:Person) MATCH (x)-[:ACTED_IN]->(m) RETURN m", []),
    ("MATCH (x:Movie) MATCH (x:Person) MATCH (x)-[:ACTED_IN]->(m) RETURN m", []),
    ("MATCH (d:Director) WITH d MATCH (d)-[:DIRECTED]->(m:Movie) RETURN m", []),
    # a name rebound by a later projection or in another scope keeps no labels
    ("MATCH (m:Movie) WITH m.title AS m MATCH (m)-[:ACTED_IN]->(x) RETURN x", []),
    ("MATCH (m:Movie) CALL { MATCH (m)-[:ACTED_IN]->(x) RETURN x } RETURN x", []),
    ("MATCH (m:Movie) RETURN m UNION MATCH (m)-[:ACTED_IN]->(x) RETURN m", []),
]


def endpoint_findings(validator, query):
    return [(d.message, query[d.column - 1 : d.end_column - 1])
            for d in validator.validate(query).diagnostics if d.kind == "endpoint"]


@pytest.mark.parametrize("query, expected", ENDPOINTS)
def test_cypher5_checks_endpoints_against_the_labels_bound_in_scope(query, expected):
    assert endpoint_findings(Corvane(MOVIES, dialect="cypher5"), query) == expected


CORE_ENDPOINTS = [
    ("MATCH (m:Movie) MATCH (m)-[:ACTED_IN]->(p:Person) RETURN p",
     [("Relationship :ACTED_IN expects target label :Movie, but node has label(s): :Person", "Person")]),
    ("MATCH (m:Movie) WITH m MATCH (m)-[:ACTED_IN]->(p) RETURN p", []),
    ("MATCH (m:Movie)-[:ACTED_IN]->(p) RETURN p", [(REVERSED_SOURCE, "Movie")]),
]


@pytest.mark.parametrize("query, expected", CORE_ENDPOINTS)
def test_core_checks_endpoints_against_the_labels_written(query, expected):
    assert endpoint_findings(Corvane(MOVIES), query) == expected
