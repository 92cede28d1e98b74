"""The cypher5 dialect on real text: the LLM-written queries a database accepted and the
openCypher TCK. Prints the acceptance figures and the rate of wrong "not bound"
findings, and fails below their bars."""

import json
import os
import re
from pathlib import Path

import pytest

from _corvane import Corvane, Schema, parse_query

CORPUS = Path(os.environ.get("CORVANE_CORPUS", Path(__file__).resolve().parents[2] / "shared" / "corpus"))
pytestmark = pytest.mark.skipif(not CORPUS.is_dir(), reason="the shared query corpus is not present")

PATTERN_AS_VALUE = "Pattern expression used as a value"
UNBOUND = re.compile(r"Variable '(.*)' is not bound in this scope")

# Queries the database accepted whose "not bound" findings are right: the corpus flags
# only syntax errors, and each of these names a variable that nothing in scope binds
# (checked by hand). A fragment of the query (its whitespace as single spaces), then
# the variables reported.
RIGHTLY_UNBOUND = [
    # never bound anywhere
    ("WHERE p.name IN [c1.text, c2.text, c3.text, c4.text, c5.text]", {"c1", "c2", "c3", "c4", "c5", "o"}),
    ("MAX(review.rating) AS HighestRating", {"review"}),
    ("MATCH (:Answer {is_accepted: true}) RETURN uuid", {"uuid"}),
    ("sum(toInteger(ORDERS.quantity))", {"ORDERS"}),
    ("WITH m, avg(r.rating) AS avgRating, count(u) AS numUsers", {"r"}),
    ("RETURN lang.name AS Language, avg(r.rating) AS AverageRating", {"r"}),
    # a property map value reads a variable, it does not bind one
    ("-[:ACTED_IN {roles: roles}]->", {"roles"}),
    ("<-[:REVIEWED {rating: r}]-", {"r"}),
    ("<-[:ORDERS {quantity: q}]-", {"q"}),
    # dropped by a WITH that does not project it
    ("WITH c, count(DISTINCT e) AS sectorCount", {"f"}),
    ("WITH a, count(DISTINCT g.name) AS genresCount", {"m"}),
    ("WITH a, count(DISTINCT g) AS genresCount", {"m"}),
    ("WITH q, COUNT(c) AS comments ORDER BY q.view_count", {"u"}),
    # bound inside an EXISTS subquery only
    ("(prev)<-[:VERSION]-(s:Software) } RETURN prev, s", {"s"}),
    ("collect(DISTINCT c1.categoryName)", {"c1"}),
    ("(c:Comment)-[:COMMENTED_ON]->(q) } WITH q, count(c)", {"c"}),
]


def _records(name):
    return [json.loads(line) for line in (CORPUS / name).read_text(encoding="utf-8").splitlines()]


def _accepted(query):
    return parse_query(query, dialect="cypher5")


def _percent(part, whole):
    return 100.0 * part / whole


def test_llm_queries_the_database_accepted(report_figure):
    accepted = [r for r in _records("text2cypher.jsonl") if not r["db_syntax_error"]]
    infos = [(r["query"], _accepted(r["query"])) for r in accepted]
    # Neo4j 5 rejects a pattern used as a value (size((a)-->())); so does cypher5.
    measured = [(q, i) for q, i in infos if not (i.errors and PATTERN_AS_VALUE in i.errors[0])]
    rejected = [q for q, i in measured if not i.is_valid]
    share = _percent(len(measured) - len(rejected), len(measured))
    report_figure(
        f"cypher5 accepts {share:.2f} % of the {len(measured)} database-accepted LLM queries that use no "
        f"pattern as a value (goal >= 99.5 %); {len(infos) - len(measured)} use one"
    )
    assert share >= 99.5, rejected


def test_tck_queries_that_expect_a_result(report_figure):
    expecting = [r for r in _records("tck.jsonl") if r["kind"] != "query" or r["expect"] == "result"]
    rejected = [r["query"] for r in expecting if not _accepted(r["query"]).is_valid]
    share = _percent(len(expecting) - len(rejected), len(expecting))
    report_figure(f"cypher5 accepts {share:.2f} % of the {len(expecting)} TCK queries that expect a result "
                  "(setup and control included; goal >= 99.5 %)")
    assert share >= 99.5, rejected


def test_tck_queries_that_expect_unexpected_syntax(report_figure):
    expecting = [r["query"] for r in _records("tck.jsonl") if "UnexpectedSyntax" in (r["expect"] or "")]
    accepted = [q for q in expecting if _accepted(q).is_valid]
    report_figure(f"cypher5 rejects {len(expecting) - len(accepted)} of the {len(expecting)} TCK queries "
                  "that expect UnexpectedSyntax (goal: all)")
    assert accepted == []


def _validator(record, cache):
    shape = record.get("schema_dict") or {"nodes": {}, "relationships": {}}
    key = record["database"] if record.get("schema_dict") else None
    if key not in cache:
        relationships = {t: tuple(v) for t, v in shape["relationships"].items()}
        cache[key] = Corvane(Schema(shape["nodes"], relationships), dialect="cypher5")
    return cache[key]


def _rightly_unbound(query, variables):
    query = " ".join(query.split())  # the fragments are written on one line
    return any(fragment in query and variables == expected for fragment, expected in RIGHTLY_UNBOUND)


def test_no_wrong_unbound_variable_findings(report_figure):
    accepted = [r for r in _records("text2cypher.jsonl") if not r["db_syntax_error"]]
    cache = {}
    flagged, wrong = 0, []
    for record in accepted:
        findings = _validator(record, cache).validate(record["query"]).semantic_errors
        variables = {m.group(1) for m in map(UNBOUND.fullmatch, findings) if m}
        if not variables:
            continue
        flagged += 1
        if not _rightly_unbound(record["query"], variables):
            wrong.append((record["query"], sorted(variables)))
    rate = _percent(len(wrong), len(accepted))
    report_figure(
        f"wrong 'not bound' findings on {rate:.2f} % of the {len(accepted)} database-accepted LLM queries "
        f"(goal <= 0.2 %); {flagged - len(wrong)} more queries rightly get one (reviewed)"
    )
    assert rate <= 0.2, wrong
