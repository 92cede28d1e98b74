"""What parse_query reports a query uses: every clause, pattern, expression and
subquery contributes, and the names are collected and sorted."""

import pytest

from _corvane import parse_query

# (query, labels_used, rel_types_used, properties_used)
USES = [
    ("MATCH (p:Person)-[:ACTED_IN]->(m:Movie) RETURN p.name", ["Movie", "Person"], ["ACTED_IN"], ["name"]),
    ("MATCH (a:Person), (b:Person) RETURN a", ["Person"], [], []),
    ("MATCH (x:B), (y:a), (z:A) RETURN x", ["A", "B", "a"], [], []),
    ("MATCH (a)-[r:KNOWS {since: 2020}]->(b) RETURN a", [], ["KNOWS"], ["since"]),
    ("MATCH (n {name: 'x', age: m.age}) RETURN n", [], [], ["age", "name"]),
    ("MATCH (n) SET n.age = 1 RETURN n", [], [], ["age"]),
    ("MATCH (n) SET n:A, n += {b: m.c} REMOVE n:D, n.e DETACH DELETE n.f", ["A", "D"], [], ["c", "e", "f"]),
    ("MATCH (n) WITH n.x AS x ORDER BY n.o WHERE n.w RETURN x", [], [], ["o", "w", "x"]),
    ("MATCH (n) RETURN n ORDER BY n.y SKIP n.s LIMIT n.l", [], [], ["l", "s", "y"]),
    ("MATCH (n:N) WHERE EXISTS { (n)-[:R]->(m:M {k: 1}) } RETURN n", ["M", "N"], ["R"], ["k"]),
    ("CALL db.proc(n.a) YIELD x RETURN x", [], [], ["a"]),
    ("CALL db.labels()", [], [], []),
    ("MATCH (a:A)-[:R]->(b) RETURN a.x UNION MATCH (c:C)<-[:S|T]-(d) RETURN c.y", ["A", "C"], ["R", "S", "T"], ["x", "y"]),
    ("MATCH (a:A) WITH a MATCH (a)-[:R]->(b:B) WHERE b.k > a.j RETURN b.z", ["A", "B"], ["R"], ["j", "k", "z"]),
    ("CREATE (a:A {p: 1})-[:R {q: 2}]->(b:B) MERGE (c:C {r: 3})", ["A", "B", "C"], ["R"], ["p", "q", "r"]),
    ("MERGE (c:C) ON CREATE SET c.made = 1 ON MATCH SET c.seen = 2", ["C"], [], ["made", "seen"]),
    ("UNWIND [n.a] AS x RETURN x", [], [], ["a"]),
    ("MATCH (n) WHERE [x IN n.list WHERE x.v > n.w | x.p] RETURN count(*)", [], [], ["list", "p", "v", "w"]),
    ("MATCH (`a b`:`Odd Label`) RETURN `a b`.`odd key`", ["`Odd Label`"], [], ["`odd key`"]),
    ("MATCH (n) RETURN *", [], [], []),
    ("MATCH (n:`Émile`:Zed) RETURN n.b, n.B, n.a", ["Zed", "`Émile`"], [], ["B", "a", "b"]),
]


@pytest.mark.parametrize("query, labels, rel_types, properties", USES, ids=[row[0][:50] for row in USES])
def test_names_used(query, labels, rel_types, properties):
    info = parse_query(query)
    assert info.errors == []
    assert info.is_valid
    assert (info.labels_used, info.rel_types_used, info.properties_used) == (labels, rel_types, properties)


@pytest.mark.parametrize("query", ["MATCH (n:Person RETURN n.name", "RETURN 1; RETURN 2", ""])
def test_a_query_that_does_not_parse_reports_nothing_used(query):
    info = parse_query(query)
    assert not info
    assert (info.labels_used, info.rel_types_used, info.properties_used) == ([], [], [])
    assert len(info.errors) == 1 and info.errors[0].startswith("Parse error: ")


def test_deep_chains_are_inspected_without_deep_recursion():
    query = "MATCH (n) WHERE n.a" + " + n.a" * 100000 + " > 0 RETURN NOT " + "NOT " * 50000 + "n.b"
    assert parse_query(query).properties_used == ["a", "b"]
