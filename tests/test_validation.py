"""Corvane.validate and ValidationResult: scopes and bindings, schema checks,
suggestions, the exact finding texts and their order, and the Python surface."""

import gc
import inspect

import pytest

from _corvane import Corvane, Schema, ValidationResult, parse_query
from syntax_error_text import PARSE_ERROR_PREFIX, syntax_error

NODES = {"Person": ["name", "age"], "Movie": ["title"]}
RELATIONSHIPS = {"ACTED_IN": ("Person", "Movie", ["role"])}


@pytest.fixture(scope="module")
def validator():
    return Corvane(Schema(NODES, RELATIONSHIPS))


# --- finding texts -----------------------------------------------------------------
# One helper per kind of finding, written from the templates, so that the
# tables below read as queries and the problems they hold.


def _suffix(suggestion):
    return "" if suggestion is None else f", did you mean :{suggestion}?"


def unbound(variable):
    return f"Variable '{variable}' is not bound in this scope"


def unknown_label(label, suggestion=None):
    return f"Unknown node label: :{label}{_suffix(suggestion)}"


def unknown_type(rel_type, suggestion=None):
    return f"Unknown relationship type: :{rel_type}{_suffix(suggestion)}"


def node_key(key, label):
    return f"Unknown property '{key}' for node label :{label}"


def rel_key(key, rel_type):
    return f"Unknown property '{key}' for relationship type :{rel_type}"


def variable_key(key, variable, label):
    return f"Unknown property '{key}' on variable '{variable}' with label :{label}"


def variable_rel_key(key, variable, rel_type):
    return f"Unknown property '{key}' on variable '{variable}' with relationship type :{rel_type}"


def endpoint(rel_type, role, expected, node_labels):
    written = ", ".join(":" + label for label in node_labels)
    return (
        f"Relationship :{rel_type} expects {role} label :{expected}, "
        f"but node has label(s): {written}"
    )


def set_label(label, suggestion=None):
    return f"Unknown node label in SET: :{label}{_suffix(suggestion)}"


def remove_label(label, suggestion=None):
    return f"Unknown node label in REMOVE: :{label}{_suffix(suggestion)}"


def case(query, expected, id):
    return pytest.param(query, expected, id=id)


def check(validator, query, expected):
    result = validator.validate(query)
    assert result.syntax_errors == [], result.syntax_errors
    assert result.semantic_errors == expected
    assert result.errors == expected
    assert result.is_valid is (not expected)


# --- scopes and bindings ------------------------------------------------------------

BINDING_CASES = [
    case("MATCH (n) RETURN m", [unbound("m")], "unbound-in-return"),
    case("MATCH (n) RETURN n", [], "bound-in-return"),
    case("MATCH (a) WHERE b.x = 1 MATCH (b) RETURN a", [], "later-match-binds-before-checks"),
    case(
        "MATCH (a) WHERE b.name = 1 MATCH (b:Movie) RETURN a",
        [variable_key("name", "b", "Movie")],
        "later-match-labels-known-to-earlier-where",
    ),
    case(
        "MATCH (n:Person) MATCH (n:Movie) RETURN n.name",
        [variable_key("name", "n", "Movie")],
        "labels-accumulate-over-matches",
    ),
    case(
        "MATCH (n:Person)-[r:ACTED_IN]->(m) MATCH (n)-[r]->(m:Movie) RETURN r.zz, m.zz",
        [variable_rel_key("zz", "r", "ACTED_IN"), variable_key("zz", "m", "Movie")],
        "bare-reuse-keeps-known-labels-and-types",
    ),
    case("OPTIONAL MATCH (n:Person) RETURN n.zz", [variable_key("zz", "n", "Person")],
         "optional-match-like-match"),
    case("MATCH p = (a)-[r]->(b) RETURN p, a, r, b", [], "path-relationship-and-nodes-bound"),
    case("MATCH (p:Person) MATCH p = (a) RETURN p.zz", [], "path-variable-replaces-labels"),
    case(
        "MATCH p = (a) MATCH (p:Person) RETURN p.zz",
        [variable_key("zz", "p", "Person")],
        "node-after-path-variable-adds-label",
    ),
    case("UNWIND zz AS x RETURN x", [unbound("zz")], "unwind-list-checked-target-bound"),
    case("MATCH (x:Person) UNWIND [1] AS x RETURN x.zz", [], "unwind-replaces-labels"),
    case("CALL db.labels() YIELD label RETURN label", [], "yield-binds"),
    case(
        "CALL db.proc() YIELD field AS alias RETURN alias, field",
        [unbound("field")],
        "yield-binds-the-alias-not-the-field",
    ),
    case("MATCH (n) CALL db.proc(zz, n.zz) YIELD v RETURN v", [], "call-arguments-not-examined"),
    case("CALL db.proc(zz, yy.zz)", [], "lone-call-gives-nothing"),
    case("CREATE (n:Person) RETURN n.zz", [variable_key("zz", "n", "Person")], "create-binds"),
    case("MERGE (n:Movie) RETURN n.zz", [variable_key("zz", "n", "Movie")], "merge-binds"),
    case("RETURN x, x", [unbound("x"), unbound("x")], "duplicates-kept"),
    case("RETURN z.name", [unbound("z")], "property-of-unbound-only-unbound"),
    case("MATCH (n) DELETE z", [unbound("z")], "delete-unbound"),
    case("MATCH (n) DETACH DELETE n, z, z", [unbound("z"), unbound("z")], "detach-delete"),
    case("MATCH (n:Person) DELETE n.zz", [variable_key("zz", "n", "Person")], "delete-property"),
    case("MATCH (n) SET z.name = 1", [], "set-property-of-unbound-target"),
    case("MATCH (n) SET z.name = w", [unbound("w")], "set-value-checked"),
    case("MATCH (n) SET z = w, y += {a: v}", [unbound("w"), unbound("v")], "set-assign-values"),
    case("MATCH (n) REMOVE z.name, y:Person", [], "remove-of-unbound-target"),
    case(
        "MATCH (n:Person) WHERE EXISTS { (zz)-[:NOPE {yy: 1}]->(n:Xyzzyx {zz: ww.x}) } RETURN n",
        [unknown_type("NOPE"), unknown_label("Xyzzyx")],
        "exists-checked-like-the-query",
    ),
    case("MATCH (p:Person {name: zz, zz: yy}) RETURN p", [node_key("zz", "Person")],
         "pattern-map-values-not-examined"),
    case("MATCH (a)-[r*1..2 {role: zz}]->(b) RETURN a", [], "relationship-map-values-not-examined"),
    case("MATCH (`n`) RETURN n", [unbound("n")], "backticked-variable-keeps-backticks"),
    case("MATCH (`n`) RETURN `n`", [], "backticked-variable-same-text"),
    case("MATCH (N) RETURN n", [unbound("n")], "variables-case-sensitive"),
    # order of the walk inside one query part
    case(
        "MATCH (a:Xyzzyx) WHERE zz MATCH (b:Persn) WHERE yy RETURN xx ORDER BY ww SKIP vv LIMIT uu",
        [
            unknown_label("Xyzzyx"),
            unbound("zz"),
            unknown_label("Persn", "Person"),
            unbound("yy"),
            unbound("xx"),
            unbound("ww"),
            unbound("vv"),
            unbound("uu"),
        ],
        "clause-order-pattern-where-return-order-skip-limit",
    ),
    case(
        "MATCH (a) UNWIND zz AS b CREATE (c:Xyzzyx) SET c.x = yy DELETE xx RETURN ww",
        [unbound("zz"), unknown_label("Xyzzyx"), unbound("yy"), unbound("xx"), unbound("ww")],
        "reading-then-updating-then-return",
    ),
]


@pytest.mark.parametrize("query, expected", BINDING_CASES)
def test_bindings(validator, query, expected):
    check(validator, query, expected)


EXPRESSION_CASES = [
    case("RETURN CASE a WHEN b THEN c ELSE d END", [unbound(v) for v in "abcd"], "case-with-subject"),
    case("RETURN CASE WHEN a THEN b WHEN c THEN d END", [unbound(v) for v in "abcd"], "case-searched"),
    case("RETURN {k2: b, k1: a}", [unbound("b"), unbound("a")], "map-values-in-source-order"),
    case(
        "MATCH (n:Person) RETURN zz.a + n.zz * (n.name + f(yy.b, n.yy)) - xx",
        [unbound("zz"), variable_key("zz", "n", "Person"), unbound("yy"), variable_key("yy", "n", "Person"),
         unbound("xx")],
        "variable-operands-among-others-in-source-order",
    ),
    case("RETURN a[b], c[d..e], f[..g]", [unbound(v) for v in "abcdefg"], "subscript-and-slice"),
    case("RETURN f(a, b), count(*)", [unbound("a"), unbound("b")], "function-arguments"),
    case("RETURN NOT a, -b, c IS NULL, d IS NOT NULL", [unbound(v) for v in "abcd"], "unary"),
    case(
        "RETURN a OR b XOR c AND d = e <> f < g STARTS WITH h IN i + j * k ^ l",
        [unbound(v) for v in "abcdefghijkl"],
        "binary-left-to-right",
    ),
    case("RETURN [a, [b, c]]", [unbound(v) for v in "abc"], "list"),
    case("RETURN 1, 2.5, 'z', true, null, $p", [], "literals-and-parameters"),
    case(
        "MATCH (n:Person) RETURN n.zz.yy",
        [variable_key("zz", "n", "Person")],
        "only-first-key-of-chained-lookup",
    ),
    case("MATCH (n:Person) RETURN n.name.yy", [], "chained-lookup-on-known-key"),
    case(
        "MATCH (n:Person) RETURN (n).zz, [n][0].yy",
        [variable_key("zz", "n", "Person")],
        "parenthesised-variable-checked-subscript-object-not",
    ),
    # comprehensions and quantifiers
    case("UNWIND [1, 2] AS x RETURN [y IN [x] WHERE y > 0 | y]", [], "comprehension-variable-inside"),
    case("RETURN [y IN [1] | y], y", [unbound("y")], "comprehension-variable-not-after"),
    case("RETURN [y IN [y] | y]", [unbound("y")], "comprehension-list-in-outer-scope"),
    case("RETURN [y IN [1] WHERE z | w]", [unbound("z"), unbound("w")], "filter-then-projection"),
    case(
        "MATCH (y:Person) RETURN [y IN [1] | y.zz], y.name",
        [variable_key("zz", "y", "Person")],
        "pre-bound-keeps-labels-inside",
    ),
    case("MATCH (y) RETURN [y IN [1] | y], y", [], "pre-bound-stays-bound-after"),
    case(
        "RETURN [a IN [1] | [b IN [a] | a + b]], a, b",
        [unbound("a"), unbound("b")],
        "nested-comprehensions",
    ),
    case("RETURN all(z IN [1] WHERE z > 0), z", [unbound("z")], "all"),
    case("RETURN any(z IN [1] WHERE z > w)", [unbound("w")], "any"),
    case("RETURN none(z IN [z] WHERE z > 0)", [unbound("z")], "none-list-outside"),
    case("RETURN single(z IN [1] WHERE z.x), z", [unbound("z")], "single"),
]


@pytest.mark.parametrize("query, expected", EXPRESSION_CASES)
def test_expression_walk(validator, query, expected):
    check(validator, query, expected)


WITH_CASES = [
    case("MATCH (n) WITH n.name AS name RETURN n", [unbound("n")], "unprojected-variable-dropped"),
    case("MATCH (n) WITH n.name AS name RETURN name", [], "alias-bound-after"),
    case("MATCH (n:Person) WITH n AS p RETURN p.age", [], "alias-inherits-labels-known-key"),
    case(
        "MATCH (n:Person) WITH n AS p RETURN p.salary",
        [variable_key("salary", "p", "Person")],
        "alias-inherits-labels-unknown-key",
    ),
    case(
        "MATCH (n:Person) WITH n RETURN n.salary",
        [variable_key("salary", "n", "Person")],
        "plain-variable-keeps-labels",
    ),
    case(
        "MATCH ()-[r:ACTED_IN]->() WITH r AS q RETURN q.zz",
        [variable_rel_key("zz", "q", "ACTED_IN")],
        "alias-inherits-relationship-types",
    ),
    case("MATCH (n:Person) WITH n.name AS n RETURN n.salary", [], "expression-alias-has-no-labels"),
    case("MATCH (n:Person) WITH n.name RETURN n", [unbound("n")], "unaliased-expression-binds-nothing"),
    case(
        "MATCH (n:Person), (m:Movie) WITH n AS x, m AS x RETURN x.name",
        [variable_key("name", "x", "Movie")],
        "later-item-replaces-earlier",
    ),
    case(
        "MATCH (n:Person) WITH n AS a, n AS b RETURN a.zz, b.title",
        [variable_key("zz", "a", "Person"), variable_key("title", "b", "Person")],
        "two-aliases-of-one-variable",
    ),
    case("MATCH (n) WITH n AS m, m AS k RETURN k", [unbound("m")], "items-see-only-the-old-scope"),
    case("WITH 1 AS x RETURN x", [], "with-first"),
    case(
        "MATCH (n) WITH n MATCH (m:Xyzzyx) WHERE zz RETURN yy",
        [unknown_label("Xyzzyx"), unbound("zz"), unbound("yy")],
        "part-after-with",
    ),
    case(
        "MATCH (n) WITH zz AS k MATCH (m:Xyzzyx) RETURN k",
        [unbound("zz"), unknown_label("Xyzzyx")],
        "with-checked-before-the-next-part",
    ),
    case(
        "MATCH (n:Xyzzyx) CREATE (m:Persn) WITH zz AS k RETURN k",
        [unknown_label("Xyzzyx"), unknown_label("Persn", "Person"), unbound("zz")],
        "part-clauses-before-its-with",
    ),
    case("MATCH (a) WITH a MATCH (b) WHERE c.x = 1 MATCH (c) RETURN a, b", [],
         "later-part-binds-before-its-checks"),
    case("MATCH (a) WITH a WHERE b IS NULL MATCH (b) RETURN b", [unbound("b")],
         "later-part-not-bound-in-earlier-with"),
    case("MATCH (a) WITH a WITH a AS b WITH b RETURN a, b", [unbound("a")], "chained-withs"),
    case("MATCH (n:Person) WITH n AS p WITH p AS q RETURN q.zz", [variable_key("zz", "q", "Person")],
         "labels-through-chained-withs"),
    case("MATCH (n) WITH DISTINCT n RETURN n", [], "distinct-with"),
    case(
        "MATCH (n) WITH a AS x ORDER BY b SKIP c LIMIT d WHERE e RETURN x",
        [unbound(v) for v in "abcde"],
        "with-check-order",
    ),
    # WITH * keeps the scope
    case("MATCH (n) WITH * RETURN n", [], "star-keeps-variables"),
    case(
        "MATCH (n:Person) WITH * RETURN n.salary",
        [variable_key("salary", "n", "Person")],
        "star-keeps-labels",
    ),
    case(
        "MATCH (n:Person) WITH * WHERE n.salary > 1 RETURN n",
        [variable_key("salary", "n", "Person")],
        "star-where",
    ),
    case("MATCH (n) WITH * ORDER BY n.x RETURN n", [], "star-order-by"),
    case("WITH * RETURN n", [unbound("n")], "star-on-empty-scope"),
    case("MATCH (n) WITH * WITH n AS m WITH * RETURN n, m", [unbound("n")], "star-after-projection"),
    # WHERE of a WITH sees the projected names over the old scope
    case("MATCH (n) WITH n.age AS age WHERE age > 3 RETURN age", [], "where-on-alias"),
    case(
        "MATCH (n:Person) WITH n.age AS age WHERE n.salary > 3 RETURN age",
        [variable_key("salary", "n", "Person")],
        "where-sees-old-scope",
    ),
    case(
        "MATCH (n:Person) WITH n AS p WHERE p.salary > 3 RETURN p",
        [variable_key("salary", "p", "Person")],
        "where-alias-with-labels",
    ),
    case("MATCH (n:Person) WITH n.name AS n WHERE n.salary RETURN n", [],
         "where-projected-name-replaces-variable"),
    case("MATCH (n) WITH n AS m WHERE zz RETURN m", [unbound("zz")], "where-unbound"),
    # ORDER BY of WITH and RETURN sees the projected names over the old scope
    case(
        "MATCH (n:Person) WITH n AS p ORDER BY p.salary RETURN p",
        [variable_key("salary", "p", "Person")],
        "with-order-by-alias-with-labels",
    ),
    case(
        "MATCH (n:Person), (x) WITH n AS p ORDER BY x RETURN x",
        [unbound("x")],
        "with-order-by-sees-old-scope-scope-after-is-projection",
    ),
    case("MATCH (n) WITH n AS m SKIP m LIMIT m RETURN m", [unbound("m"), unbound("m")],
         "with-skip-limit-not-overlaid"),
    case("MATCH (p:Person) RETURN p.name AS name ORDER BY name", [], "return-order-by-alias"),
    case("MATCH (n) RETURN n.name AS k ORDER BY k", [], "return-order-by-alias-unlabelled"),
    case("RETURN x AS y ORDER BY z", [unbound("x"), unbound("z")], "return-order-by-unbound"),
    case("RETURN x AS y ORDER BY y", [unbound("x")], "return-order-by-alias-of-unbound"),
    case(
        "MATCH (n:Person) RETURN n AS p ORDER BY p.salary, n.zz",
        [variable_key("salary", "p", "Person"), variable_key("zz", "n", "Person")],
        "return-order-by-alias-and-variable",
    ),
    case("MATCH (p:Person) RETURN p.name AS p ORDER BY p.salary", [],
         "return-order-by-projected-name-replaces-variable"),
    case(
        "MATCH (n:Person) RETURN * ORDER BY n.salary",
        [variable_key("salary", "n", "Person")],
        "return-star-order-by",
    ),
    case("MATCH (n) RETURN n.x AS k SKIP k LIMIT k", [unbound("k"), unbound("k")],
         "return-skip-limit-not-overlaid"),
    case("MATCH (n) RETURN n AS k, k AS j", [unbound("k")], "return-items-not-overlaid"),
]


@pytest.mark.parametrize("query, expected", WITH_CASES)
def test_with_and_projections(validator, query, expected):
    check(validator, query, expected)


UNION_CASES = [
    case("MATCH (a) RETURN a UNION MATCH (b) RETURN a", [unbound("a")], "second-part-own-scope"),
    case(
        "MATCH (a) RETURN b UNION ALL MATCH (b) RETURN a",
        [unbound("b"), unbound("a")],
        "union-all-each-part",
    ),
    case(
        "MATCH (a:Person) RETURN a.salary UNION MATCH (a:Movie) RETURN a.salary",
        [variable_key("salary", "a", "Person"), variable_key("salary", "a", "Movie")],
        "labels-do-not-leak-between-parts",
    ),
    case(
        "MATCH (a) WITH a AS b RETURN b UNION MATCH (c) RETURN b UNION ALL MATCH (b) RETURN c",
        [unbound("b"), unbound("c")],
        "three-parts",
    ),
    case(
        "MATCH (a:Xyzzyx) RETURN a UNION MATCH (a:Xyzzyx) RETURN a",
        [unknown_label("Xyzzyx"), unknown_label("Xyzzyx")],
        "schema-checks-in-each-part",
    ),
]


@pytest.mark.parametrize("query, expected", UNION_CASES)
def test_union(validator, query, expected):
    check(validator, query, expected)


# --- schema checks -----------------------------------------------------------------

PATTERN_CASES = [
    case("MATCH (p:Person)-[r:ACTED_IN]->(m:Movie) RETURN p.name, r.role, m.title", [], "fits"),
    case("MATCH (p:Persn) RETURN p", [unknown_label("Persn", "Person")], "label-misspelt"),
    case("MATCH (p:person) RETURN p", [unknown_label("person", "Person")], "label-lower-case"),
    case("MATCH (p:PERSON) RETURN p", [unknown_label("PERSON", "Person")], "label-upper-case"),
    case("MATCH (p:Xyzzyx) RETURN p", [unknown_label("Xyzzyx")], "label-far-from-all"),
    case("MATCH (p:`Person`) RETURN p", [], "backticked-label-is-the-name-inside"),
    case(
        "MATCH (a:Xyzzyx), (b:Xyzzyx) RETURN a",
        [unknown_label("Xyzzyx"), unknown_label("Xyzzyx")],
        "same-unknown-label-twice",
    ),
    case("CREATE (x:Persn)", [unknown_label("Persn", "Person")], "create-like-match"),
    case("MATCH (p:Person {nam: 'x'}) RETURN p", [node_key("nam", "Person")], "node-map-key"),
    case(
        "MATCH (p:Person {zz: 1, aa: 2, name: 3}) RETURN p",
        [node_key("zz", "Person"), node_key("aa", "Person")],
        "node-map-keys-in-source-order",
    ),
    case("MATCH (p {zz: 1}) RETURN p", [], "map-on-unlabelled-node"),
    case("MATCH (p:Person $props) RETURN p", [], "parameter-map-not-checked"),
    case("MATCH (p:Xyzzyx {zz: 1}) RETURN p", [unknown_label("Xyzzyx")], "map-on-unknown-label"),
    case(
        "MATCH (p:Person) RETURN p.salary",
        [variable_key("salary", "p", "Person")],
        "property-through-variable",
    ),
    case("MATCH (p) RETURN p.salary", [], "property-through-unlabelled-variable"),
    case(
        "MATCH (p:Person) WHERE p.zz = 1 AND p.name = p.yy RETURN p",
        [variable_key("zz", "p", "Person"), variable_key("yy", "p", "Person")],
        "properties-in-where",
    ),
    case(
        "MATCH (p:Person) WITH p.zz AS k RETURN k",
        [variable_key("zz", "p", "Person")],
        "property-in-with-item",
    ),
    case(
        "MATCH (p:Person) UNWIND p.zz AS k RETURN k",
        [variable_key("zz", "p", "Person")],
        "property-in-unwind",
    ),
    # relationship types and keys
    case(
        "MATCH (a:Person)-[:ACTED_INN]->(b) RETURN a",
        [unknown_type("ACTED_INN", "ACTED_IN")],
        "type-misspelt",
    ),
    case("MATCH (a)-[:acted_in]->(b) RETURN a", [unknown_type("acted_in", "ACTED_IN")], "type-case"),
    case("MATCH (a)-[:KNOWS]->(b) RETURN a", [unknown_type("KNOWS")], "type-far-from-all"),
    case(
        "MATCH (a)-[:ACTED_IN|KNOWS|:ACTED_INN]->(b) RETURN a",
        [unknown_type("KNOWS"), unknown_type("ACTED_INN", "ACTED_IN")],
        "several-types",
    ),
    case("MATCH (a:Person)-[r]->(b:Person) RETURN r.zz", [], "untyped-relationship-not-checked"),
    case("MATCH (a)-[:KNOWS {zz: 1}]->(b) RETURN a", [unknown_type("KNOWS")], "map-on-unknown-type"),
    case(
        "MATCH (a:Person)-[r:ACTED_IN {year: 1}]->(m:Movie) RETURN r.rol",
        [rel_key("year", "ACTED_IN"), variable_rel_key("rol", "r", "ACTED_IN")],
        "relationship-map-key-then-variable-key",
    ),
    case(
        "MATCH (a)-[r:ACTED_IN {zz: 1, aa: 2, role: 3}]->(b) RETURN a",
        [rel_key("zz", "ACTED_IN"), rel_key("aa", "ACTED_IN")],
        "relationship-map-keys-in-source-order",
    ),
    case("MATCH (a)-[r:ACTED_IN $p]->(b) RETURN a", [], "relationship-parameter-map"),
    case(
        "MATCH ()-[r:ACTED_IN|KNOWS]->() RETURN r.zz",
        [unknown_type("KNOWS"), variable_rel_key("zz", "r", "ACTED_IN")],
        "variable-key-checked-per-known-type",
    ),
    case("MATCH (a:Person)-[:ACTED_IN*1..2]->(b:Movie) RETURN a", [], "variable-length"),
    # endpoints
    case(
        "MATCH (m:Movie)-[:ACTED_IN]->(p:Person) RETURN m",
        [
            endpoint("ACTED_IN", "source", "Person", ["Movie"]),
            endpoint("ACTED_IN", "target", "Movie", ["Person"]),
        ],
        "outgoing-both-ends-wrong",
    ),
    case("MATCH (m:Movie)<-[:ACTED_IN]-(p:Person) RETURN m", [], "incoming-fits"),
    case(
        "MATCH (p:Person)<-[:ACTED_IN]-(m:Movie) RETURN p",
        [
            endpoint("ACTED_IN", "source", "Person", ["Movie"]),
            endpoint("ACTED_IN", "target", "Movie", ["Person"]),
        ],
        "incoming-source-is-the-right-node",
    ),
    case(
        "MATCH (m:Movie)<-[:ACTED_IN]-(p:Movie) RETURN m",
        [endpoint("ACTED_IN", "source", "Person", ["Movie"])],
        "incoming-source-only",
    ),
    case(
        "MATCH (p:Person)-[:ACTED_IN]->(q:Person) RETURN p",
        [endpoint("ACTED_IN", "target", "Movie", ["Person"])],
        "outgoing-target-only",
    ),
    case("MATCH (m:Movie)-[:ACTED_IN]-(p:Person) RETURN m", [], "undirected-not-checked"),
    case(
        "MATCH (p:Person)<-[:ACTED_IN]->(m:Movie) RETURN p",
        [
            endpoint("ACTED_IN", "source", "Person", ["Movie"]),
            endpoint("ACTED_IN", "target", "Movie", ["Person"]),
        ],
        "both-arrows-read-as-incoming",
    ),
    case("MATCH (a)-[:ACTED_IN]->(b) RETURN a", [], "unlabelled-nodes"),
    case(
        "MATCH (a:Movie)-[:ACTED_IN]->(b) RETURN a",
        [endpoint("ACTED_IN", "source", "Person", ["Movie"])],
        "unlabelled-target",
    ),
    case(
        "MATCH (a:Xyzzyx)-[:ACTED_IN]->(m:Movie) RETURN a",
        [unknown_label("Xyzzyx")],
        "endpoint-with-only-unknown-labels",
    ),
    case(
        "MATCH (a:Person)-[:ACTED_IN]->(m:Movie)<-[:ACTED_IN]-(b:Movie) RETURN a",
        [endpoint("ACTED_IN", "source", "Person", ["Movie"])],
        "chain-step-uses-previous-node",
    ),
    case(
        "MATCH (m:Movie) MATCH (m)-[:ACTED_IN]->(p) RETURN m",
        [],
        "only-labels-written-in-the-pattern-count",
    ),
    case(
        "MATCH (m:Movie)-[:ACTED_IN {zz: 1}]->(p:Person) RETURN m",
        [
            rel_key("zz", "ACTED_IN"),
            endpoint("ACTED_IN", "source", "Person", ["Movie"]),
            endpoint("ACTED_IN", "target", "Movie", ["Person"]),
        ],
        "relationship-map-keys-before-endpoints",
    ),
    case(
        "MATCH (a:Person {zz: 1})-[:ACTED_IN {yy: 1}]->(b:Person {xx: 1}) RETURN a",
        [
            node_key("zz", "Person"),
            rel_key("yy", "ACTED_IN"),
            endpoint("ACTED_IN", "target", "Movie", ["Person"]),
            node_key("xx", "Person"),
        ],
        "left-node-relationship-right-node",
    ),
    case(
        "MATCH (a:Persn)-[:ACTED_INN]->(b:Movi) RETURN a",
        [
            unknown_label("Persn", "Person"),
            unknown_type("ACTED_INN", "ACTED_IN"),
            unknown_label("Movi", "Movie"),
        ],
        "three-unknown-names-in-order",
    ),
    case(
        "MATCH (a:Xyzzyx), (b:Persn) RETURN a",
        [unknown_label("Xyzzyx"), unknown_label("Persn", "Person")],
        "pattern-parts-in-order",
    ),
    case(
        "CREATE (m:Movie)-[:ACTED_IN {zz: 1}]->(p:Person {yy: 2})",
        [
            rel_key("zz", "ACTED_IN"),
            endpoint("ACTED_IN", "source", "Person", ["Movie"]),
            endpoint("ACTED_IN", "target", "Movie", ["Person"]),
            node_key("yy", "Person"),
        ],
        "create-pattern-checks",
    ),
    case(
        "MERGE (m:Movie)-[:ACTED_IN]->(p:Xyzzyx)",
        [endpoint("ACTED_IN", "source", "Person", ["Movie"]), unknown_label("Xyzzyx")],
        "merge-pattern-checks",
    ),
    # several labels on one node
    case("MATCH (p:Person:Movie) RETURN p", [], "two-known-labels"),
    case(
        "MATCH (p:Person:Movie {name: 'x', title: 't'}) RETURN p",
        [node_key("name", "Movie"), node_key("title", "Person")],
        "map-key-needed-for-every-label-key-by-key",
    ),
    case(
        "MATCH (p:Xyzzyx:Person:Persn {zz: 1}) RETURN p",
        [unknown_label("Xyzzyx"), unknown_label("Persn", "Person"), node_key("zz", "Person")],
        "labels-then-keys-of-known-labels",
    ),
    case(
        "MATCH (p:Person:Movie) RETURN p.title",
        [variable_key("title", "p", "Person")],
        "variable-key-checked-per-label",
    ),
    case(
        "MATCH (p:Person:Movie) RETURN p.zz",
        [variable_key("zz", "p", "Person"), variable_key("zz", "p", "Movie")],
        "variable-key-missing-on-both-labels",
    ),
    case(
        "MATCH (p:Xyzzyx:Movie) RETURN p.zz",
        [unknown_label("Xyzzyx"), variable_key("zz", "p", "Movie")],
        "variable-key-skips-unknown-label",
    ),
    case(
        "MATCH (p:Person:Person) RETURN p.zz",
        [variable_key("zz", "p", "Person"), variable_key("zz", "p", "Person")],
        "repeated-label-kept",
    ),
    case(
        "MATCH (a:Movie:Person)-[:ACTED_IN]->(m:Person:Movie) RETURN a",
        [],
        "endpoint-passes-when-any-label-fits",
    ),
    case(
        "MATCH (a:Movie:Xyzzyx)-[:ACTED_IN]->(m) RETURN a",
        [unknown_label("Xyzzyx"), endpoint("ACTED_IN", "source", "Person", ["Movie", "Xyzzyx"])],
        "endpoint-lists-all-written-labels",
    ),
]


@pytest.mark.parametrize("query, expected", PATTERN_CASES)
def test_pattern_and_property_checks(validator, query, expected):
    check(validator, query, expected)


SUGGESTION_CASES = [
    case("Persn", "Person", "one-deletion"),
    case("Pers", "Person", "two-short"),
    case("Perxxx", "Person", "distance-three-accepted"),
    case("Pexxxx", None, "distance-four-refused"),
    case("Persnnnn", "Person", "length-difference-three"),
    case("Movi", "Movie", "second-candidate"),
    case("MOVIE", "Movie", "case-only"),
    case("Moviexyz", "Movie", "three-extra"),
    case("`Persn`", "Person", "backticked-name-compared-inside"),
    # é is two bytes: four byte edits, although only three characters differ
    case("`Pérsxxn`", None, "distance-counted-in-bytes"),
    case("Actr", None, "none-close"),
]


@pytest.mark.parametrize("label, suggestion", SUGGESTION_CASES)
def test_label_suggestion(validator, label, suggestion):
    check(validator, f"MATCH (x:{label}) RETURN x", [unknown_label(label, suggestion)])


UPDATE_CASES = [
    case("MATCH (p:Person) SET p:Movie", [], "set-known-label"),
    case("MATCH (p:Person) SET p:Actr", [set_label("Actr")], "set-label-without-suggestion"),
    case("MATCH (p:Person) SET p:Persn", [set_label("Persn", "Person")], "set-label-suggestion"),
    case(
        "MATCH (p:Person) SET p:Xyzzyx:Movi:Person",
        [set_label("Xyzzyx"), set_label("Movi", "Movie")],
        "set-labels-in-order",
    ),
    case("MATCH (p:Person) REMOVE p:Movie", [], "remove-known-label"),
    case("MATCH (p:Person) REMOVE p:Xyzzyx", [remove_label("Xyzzyx")], "remove-label"),
    case("MATCH (p:Person) REMOVE p:Movi", [remove_label("Movi", "Movie")], "remove-label-suggestion"),
    case(
        "MATCH (p:Person) SET p.salary = 1",
        [variable_key("salary", "p", "Person")],
        "set-property",
    ),
    case(
        "MATCH (p:Person) SET p.zz = p.yy",
        [variable_key("zz", "p", "Person"), variable_key("yy", "p", "Person")],
        "set-target-then-value",
    ),
    case(
        "MATCH (p:Person) SET p.zz.yy = 1",
        [variable_key("zz", "p", "Person"), variable_key("yy", "p", "Person")],
        "set-checks-every-key",
    ),
    case("MATCH (p:Person) SET p.name.yy = 1", [variable_key("yy", "p", "Person")],
         "set-checks-every-key-known-first"),
    case("MATCH (p:Person) SET p = {salary: 1}, p += {zz: 2}", [], "set-map-keys-not-checked"),
    case(
        "MATCH (p:Person) SET p = {a: p.zz}",
        [variable_key("zz", "p", "Person")],
        "set-assigned-map-values-walked",
    ),
    case(
        "MATCH (p:Person) REMOVE p.salary, p.zz.yy",
        [
            variable_key("salary", "p", "Person"),
            variable_key("zz", "p", "Person"),
            variable_key("yy", "p", "Person"),
        ],
        "remove-properties",
    ),
    case(
        "MATCH (p:Person) SET p.aa = 1, p:Persn, p.bb = zz",
        [
            variable_key("aa", "p", "Person"),
            set_label("Persn", "Person"),
            variable_key("bb", "p", "Person"),
            unbound("zz"),
        ],
        "set-items-in-order",
    ),
    case(
        "MATCH ()-[r:ACTED_IN]->() SET r.role = 1, r.zz = 2",
        [variable_rel_key("zz", "r", "ACTED_IN")],
        "set-relationship-property",
    ),
    # MERGE actions get the checks of SET, after the pattern checks
    case(
        "MERGE (p:Person {name: 'x'}) ON CREATE SET p.salary = 1",
        [variable_key("salary", "p", "Person")],
        "on-create-set",
    ),
    case(
        "MERGE (p:Person {zz: 'x'}) ON MATCH SET p.salary = 1",
        [node_key("zz", "Person"), variable_key("salary", "p", "Person")],
        "pattern-before-on-match",
    ),
    case(
        "MERGE (p:Person) ON CREATE SET p.aa = 1 ON MATCH SET p.bb = 1, p:Persn "
        "ON CREATE SET p.cc = zz ON MATCH SET p.dd = 1",
        [
            variable_key("bb", "p", "Person"),
            set_label("Persn", "Person"),
            variable_key("dd", "p", "Person"),
            variable_key("aa", "p", "Person"),
            variable_key("cc", "p", "Person"),
            unbound("zz"),
        ],
        "on-match-actions-then-on-create-actions",
    ),
    case("MERGE (p:Person) ON CREATE SET q.zz = 1, q = w", [unbound("w")],
         "action-target-not-checked-for-binding"),
    case(
        "MERGE (p:Person) ON MATCH SET p.zz = 1 SET p.yy = 1",
        [variable_key("zz", "p", "Person"), variable_key("yy", "p", "Person")],
        "merge-actions-before-next-set-clause",
    ),
]


@pytest.mark.parametrize("query, expected", UPDATE_CASES)
def test_updates(validator, query, expected):
    check(validator, query, expected)


# --- other schemas -----------------------------------------------------------------

EMPTY_SCHEMA_CASES = [
    case(
        "MATCH (p:Person)-[r:ACTED_IN]->(m:Movie) RETURN p.name, r.role",
        [unknown_label("Person"), unknown_type("ACTED_IN"), unknown_label("Movie")],
        "every-name-unknown-no-suggestion",
    ),
    case(
        "MATCH (p:Person {name: 1}) SET p:Person REMOVE p:Movie",
        [unknown_label("Person"), set_label("Person"), remove_label("Movie")],
        "no-key-findings-label-findings-without-suggestion",
    ),
    case("MATCH (n) RETURN m", [unbound("m")], "unbound-still-reported"),
    case("MATCH (a)-->(b) RETURN a, b", [], "no-names-no-findings"),
]


@pytest.mark.parametrize("query, expected", EMPTY_SCHEMA_CASES)
def test_empty_schema(query, expected):
    check(Corvane(Schema({}, {})), query, expected)


@pytest.mark.parametrize(
    "labels, suggestion",
    [
        pytest.param(["Cat", "Car"], "Cat", id="cat-first"),
        pytest.param(["Car", "Cat"], "Car", id="car-first"),
    ],
)
def test_equally_close_candidates_first_declared_wins(labels, suggestion):
    validator = Corvane(Schema({label: [] for label in labels}, {}))
    check(validator, "MATCH (x:Cax) RETURN x", [unknown_label("Cax", suggestion)])


def test_closer_later_candidate_replaces_earlier():
    validator = Corvane(Schema({"Personal": [], "Person": []}, {}))
    check(validator, "MATCH (x:Persn) RETURN x", [unknown_label("Persn", "Person")])


def test_suggestion_candidates_are_of_the_right_kind():
    # Labels are suggested for labels and types for types, never across.
    validator = Corvane(Schema({"Person": []}, {"PERSONS": ("Person", "Person", [])}))
    check(
        validator,
        "MATCH (a:PERSONS)-[:Person]->(b) RETURN a",
        [unknown_label("PERSONS", "Person"), unknown_type("Person", "PERSONS")],
    )
    check(
        Corvane(Schema({"Person": []}, {})),
        "MATCH (a)-[:Person]->(b) RETURN a",
        [unknown_type("Person")],
    )


@pytest.mark.parametrize(
    "declared, written",
    [
        # Names beyond ASCII need backticks in a query; the two backticks
        # are two of the three edits a suggestion allows.
        pytest.param("Äöü", "`ÄÖÜ`", id="latin-umlauts"),
        pytest.param("Жук", "`ЖУК`", id="cyrillic"),
        # Full lower-casing turns the last capital sigma into a final sigma,
        # the declared spelling; a plain sigma would add a fourth byte edit.
        pytest.param("οδος", "`ΟΔΟΣ1`", id="final-sigma"),
    ],
)
def test_suggestion_ignores_unicode_case(declared, written):
    validator = Corvane(Schema({declared: []}, {}))
    check(validator, f"MATCH (x:{written}) RETURN x", [unknown_label(written, declared)])


def test_name_that_is_a_label_and_a_type_is_checked_as_a_label():
    validator = Corvane(Schema({"X": ["a"]}, {"X": ("X", "X", ["b"])}))
    check(validator, "MATCH ()-[r:X]->() RETURN r.a", [])
    check(validator, "MATCH ()-[r:X]->() RETURN r.b", [variable_key("b", "r", "X")])


def test_findings_follow_the_written_labels_not_the_schema_order():
    schema = Schema({"B": ["x"], "A": ["y"]}, {})
    check(
        Corvane(schema),
        "MATCH (n:A:B {z: 1}) RETURN n.z",
        [node_key("z", "A"), node_key("z", "B"), variable_key("z", "n", "A"),
         variable_key("z", "n", "B")],
    )


# --- ValidationResult ---------------------------------------------------------------


def test_syntax_failure(validator):
    query = "RETURN ("
    result = validator.validate(query)
    expected = syntax_error(query, 1, 9, ["not_expr"])
    assert result.syntax_errors == [expected]
    assert not expected.startswith(PARSE_ERROR_PREFIX)
    assert parse_query(query).errors == [PARSE_ERROR_PREFIX + expected]
    assert result.semantic_errors == []
    assert result.errors == result.syntax_errors
    assert result.is_valid is False
    assert bool(result) is False
    assert len(result) == 1


def test_syntax_failure_runs_no_schema_check(validator):
    result = validator.validate("MATCH (p:Persn RETURN p.zz, x")
    assert len(result.syntax_errors) == 1
    assert result.semantic_errors == []
    assert len(result) == 1


def test_valid_query(validator):
    result = validator.validate("MATCH (p:Person)-[:ACTED_IN]->(m:Movie) RETURN p.name, m.title")
    assert result.is_valid is True
    assert bool(result) is True
    assert result.errors == result.syntax_errors == result.semantic_errors == []
    assert len(result) == 0
    assert repr(result) == "ValidationResult(is_valid=true, errors=[])"
    assert str(result) == repr(result)


def test_errors_are_syntax_then_semantic(validator):
    result = validator.validate("MATCH (a:Xyzzyx), (b:Persn) RETURN a")
    expected = [unknown_label("Xyzzyx"), unknown_label("Persn", "Person")]
    assert result.semantic_errors == expected
    assert result.errors == result.syntax_errors + result.semantic_errors == expected
    assert result.is_valid is False
    assert bool(result) is False
    assert len(result) == 2
    assert repr(result) == (
        'ValidationResult(is_valid=false, errors=["Unknown node label: :Xyzzyx", '
        '"Unknown node label: :Persn, did you mean :Person?"])'
    )


@pytest.mark.parametrize(
    "label, rendered",
    [
        pytest.param('Pe"rson', 'Pe\\"rson', id="double-quote"),
        pytest.param("Pe\\rson", "Pe\\\\rson", id="backslash"),
        pytest.param("Pe\nrson", "Pe\\nrson", id="newline"),
        pytest.param("Pe\trson", "Pe\\trson", id="tab"),
        pytest.param("Pe\rrson", "Pe\\rrson", id="carriage-return"),
        pytest.param("Pe\x01rson", "Pe\\u{1}rson", id="control"),
        pytest.param("Pe'rson", "Pe'rson", id="single-quote"),
    ],
)
def test_repr_escapes_findings(validator, label, rendered):
    # Each backticked label is three byte edits from Person, so it is suggested.
    result = validator.validate(f"MATCH (p:`{label}`) RETURN p")
    assert result.errors == [unknown_label(f"`{label}`", "Person")]
    assert repr(result) == (
        'ValidationResult(is_valid=false, errors=["Unknown node label: :`'
        + rendered
        + '`, did you mean :Person?"])'
    )


def test_repr_keeps_printable_non_ascii(validator):
    result = validator.validate("MATCH (p:`Pérsön`) RETURN p")
    assert repr(result) == (
        'ValidationResult(is_valid=false, errors=["Unknown node label: :`Pérsön`"])'
    )


def test_list_attributes_are_fresh_on_every_read(validator):
    result = validator.validate("MATCH (p:Persn) RETURN x")
    for name in ["errors", "syntax_errors", "semantic_errors"]:
        first, second = getattr(result, name), getattr(result, name)
        assert type(first) is list
        assert first == second
        assert first is not second
        first.append("changed")
        first.clear()
        assert getattr(result, name) == second
    assert len(result) == 2


def test_no_iteration_no_item_access(validator):
    result = validator.validate("RETURN x")
    assert len(result) == 1
    with pytest.raises(TypeError):
        list(result)
    with pytest.raises(TypeError):
        iter(result)
    with pytest.raises(TypeError):
        result[0]


def test_equality_and_hash_are_by_identity(validator):
    first, second = validator.validate("RETURN 1"), validator.validate("RETURN 1")
    assert first == first
    assert first != second
    assert hash(first) == hash(first)
    assert len({first, second}) == 2


def test_attributes_are_read_only(validator):
    result = validator.validate("RETURN x")
    for name in ["is_valid", "errors", "syntax_errors", "semantic_errors"]:
        with pytest.raises(AttributeError):
            setattr(result, name, [])
    assert result.errors == [unbound("x")]


def test_result_class_cannot_be_called():
    with pytest.raises(TypeError):
        ValidationResult()


@pytest.mark.parametrize(
    "attribute, doc",
    [
        ("is_valid", None),
        ("errors", "All errors (syntax + semantic) combined."),
        ("syntax_errors", "Parse/syntax errors only."),
        ("semantic_errors", "Schema-level semantic errors only."),
    ],
)
def test_attribute_docstrings(attribute, doc):
    assert getattr(ValidationResult, attribute).__doc__ == doc


def test_attribute_order():
    public = [name for name in vars(ValidationResult) if not name.startswith("_")]
    assert public == ["is_valid", "errors", "syntax_errors", "semantic_errors", "diagnostics"]


# --- Corvane ------------------------------------------------------------------------


@pytest.mark.parametrize(
    "schema",
    [
        pytest.param(Schema({}, {}), id="empty"),
        pytest.param(Schema(NODES, RELATIONSHIPS), id="films"),
    ],
)
def test_corvane_repr(schema):
    assert repr(Corvane(schema)) == "Corvane()"
    assert str(Corvane(schema)) == "Corvane()"


def test_schema_by_keyword_and_query_by_keyword():
    validator = Corvane(schema=Schema(NODES, RELATIONSHIPS))
    expected = [unknown_label("Persn", "Person")]
    assert validator.validate(query="MATCH (p:Persn) RETURN p").errors == expected
    assert validator.validate("MATCH (p:Persn) RETURN p").errors == expected


@pytest.mark.parametrize(
    "argument",
    [
        pytest.param({"nodes": NODES, "relationships": RELATIONSHIPS}, id="dict"),
        pytest.param(None, id="none"),
        pytest.param("schema", id="str"),
        pytest.param(Schema, id="schema-class"),
    ],
)
def test_constructor_refuses_non_schema(argument):
    with pytest.raises(TypeError, match="schema"):
        Corvane(argument)


def test_constructor_argument_binding():
    with pytest.raises(TypeError):
        Corvane()
    with pytest.raises(TypeError):
        Corvane(Schema({}, {}), Schema({}, {}))
    with pytest.raises(TypeError):
        Corvane(nodes=Schema({}, {}))


@pytest.mark.parametrize(
    "argument",
    [
        pytest.param(1, id="int"),
        pytest.param(b"RETURN 1", id="bytes"),
        pytest.param(None, id="none"),
        pytest.param(["RETURN 1"], id="list"),
    ],
)
def test_validate_refuses_non_text(validator, argument):
    with pytest.raises(TypeError, match="query"):
        validator.validate(argument)


def test_validate_accepts_str_subclass(validator):
    class Text(str):
        pass

    assert validator.validate(Text("RETURN x")).errors == [unbound("x")]


def test_validate_argument_binding(validator):
    with pytest.raises(TypeError):
        validator.validate()
    with pytest.raises(TypeError):
        validator.validate("RETURN 1", "RETURN 2")
    with pytest.raises(TypeError):
        validator.validate(queries="RETURN 1")


def _validator_without_its_schema():
    return Corvane(Schema(NODES, RELATIONSHIPS))


def test_validator_outlives_its_schema():
    schema = Schema(NODES, RELATIONSHIPS)
    validator = Corvane(schema)
    del schema
    gc.collect()
    check(validator, "MATCH (p:Person)-[:ACTED_IN]->(m:Movie) RETURN p.name", [])
    check(validator, "MATCH (p:Persn) RETURN p", [unknown_label("Persn", "Person")])
    other = _validator_without_its_schema()
    gc.collect()
    check(other, "MATCH (m:Movi)-[:ACTED_INN]->(p) RETURN m", [
        unknown_label("Movi", "Movie"), unknown_type("ACTED_INN", "ACTED_IN")])


def test_validator_is_unaffected_by_the_inputs_it_was_built_from():
    nodes = {"Person": ["name"]}
    relationships = {"ACTED_IN": ("Person", "Person", ["role"])}
    schema = Schema(nodes, relationships)
    validator = Corvane(schema)
    nodes["Movie"] = ["title"]
    nodes["Person"].append("age")
    relationships["ACTED_IN"][2].append("year")
    check(validator, "MATCH (m:Movie) RETURN m", [unknown_label("Movie")])
    check(validator, "MATCH (p:Person) RETURN p.age", [variable_key("age", "p", "Person")])
    # Another validator from the same schema sees the same content.
    check(Corvane(schema), "MATCH (p:Person) RETURN p.age", [variable_key("age", "p", "Person")])


def test_nothing_carries_over_between_calls(validator):
    assert validator.validate("MATCH (x:Person) RETURN x").errors == []
    assert validator.validate("RETURN x").errors == [unbound("x")]
    first = validator.validate("MATCH (p:Persn) RETURN p, q")
    second = validator.validate("MATCH (p:Persn) RETURN p, q")
    assert first.errors == second.errors == [unknown_label("Persn", "Person"), unbound("q")]


@pytest.mark.parametrize(
    "name, signature",
    [
        ("validate", "($self, query)"),
        ("validate_batch", "($self, queries)"),
    ],
)
def test_method_signatures(validator, name, signature):
    assert getattr(Corvane, name).__text_signature__ == signature
    bound = signature.replace("$self, ", "")
    assert str(inspect.signature(getattr(validator, name))) == bound


def test_validate_docstring():
    assert Corvane.validate.__doc__ is None


def test_validate_batch_docstring():
    assert Corvane.validate_batch.__doc__ == (
        "Validate multiple queries at once and return one ``ValidationResult`` per query.\n"
        "\n"
        "The queries are validated in parallel on a worker-thread pool and the Python GIL is "
        "released\n"
        "for the duration of the batch, so other Python threads can run concurrently. Ctrl-C, or any\n"
        "signal whose handler raises, stops the batch within a fraction of a second and the call raises\n"
        "that exception.\n"
        "\n"
        "Example::\n"
        "\n"
        "    results = validator.validate_batch([\n"
        '        "MATCH (p:Person) RETURN p",\n'
        '        "MATCH (p:BadLabel) RETURN p",\n'
        "    ])\n"
        "    for r in results:\n"
        "        print(r.is_valid, r.errors)"
    )


def test_corvane_members_in_order():
    declared = ["validate", "validate_batch"]
    assert [name for name in vars(Corvane) if name in declared] == declared
