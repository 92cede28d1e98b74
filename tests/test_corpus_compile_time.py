"""cypher5's compile-time analysis on real text: every openCypher TCK query a database
must reject at compile time, grouped by the error it expects, and the queries that a
database accepted, which must get none of the analysis's findings. Prints the figures
and fails below their bars."""

import json
import os
import re
from collections import Counter
from pathlib import Path

import pytest

from corvane import Corvane, Schema, parse_schema_text

CORPUS = Path(os.environ.get("CORVANE_CORPUS", Path(__file__).resolve().parents[2] / "shared" / "corpus"))
pytestmark = pytest.mark.skipif(not CORPUS.is_dir(), reason="the shared query corpus is not present")

VALIDATOR = Corvane(Schema({}, {}), dialect="cypher5")
# The kinds only the analysis reports. It also reports variables that DISTINCT or an
# aggregation dropped before ORDER BY (counted here, by their message), and unbound
# variables the schema checks do not read (reviewed in tests/test_corpus_cypher5.py).
ANALYSIS_KINDS = {
    "variable_type_conflict", "invalid_argument_type", "variable_already_bound", "invalid_aggregation",
    "nested_aggregation", "column_name_conflict", "different_columns_in_union", "invalid_clause_composition",
    "negative_integer_argument", "non_constant_expression", "no_expression_alias", "no_variables_in_scope",
    "creating_var_length", "requires_directed_relationship", "no_single_relationship_type", "invalid_parameter_use",
    "invalid_delete", "invalid_number_of_arguments", "relationship_uniqueness_violation",
    "ambiguous_aggregation_expression",
}
# The share of each group of ten or more queries that must get a finding of its kind.
GROUP_BAR = 80.0
OVERALL_BAR = 90.0


DROPPED_BY_PROJECTION = "In a WITH/RETURN with DISTINCT or an aggregation"


def _by_analysis(diagnostic):
    return diagnostic.kind in ANALYSIS_KINDS or diagnostic.message.startswith(DROPPED_BY_PROJECTION)


def _records(name):
    return [json.loads(line) for line in (CORPUS / name).read_text(encoding="utf-8").splitlines()]


def _kind(error):
    """The kind that reports an openCypher error: its name in snake case."""
    return {"UndefinedVariable": "unbound_variable", "UnexpectedSyntax": "syntax"}.get(
        error, re.sub(r"(?<!^)(?=[A-Z])", "_", error).lower())


def test_tck_compile_time_faults_are_found(report_figure):
    records = [r for r in _records("tck.jsonl") if r["kind"] == "query" and "at compile time" in (r["expect"] or "")]
    queries, found = Counter(), Counter()
    for record in records:
        error = record["expect"].rsplit(": ", 1)[1]
        queries[error] += 1
        if _kind(error) in {d.kind for d in VALIDATOR.validate(record["query"]).diagnostics}:
            found[error] += 1
    overall = 100.0 * sum(found.values()) / len(records)
    report_figure(f"cypher5 finds {sum(found.values())} of the {len(records)} TCK compile-time faults with "
                  f"their kind ({overall:.1f} %; goal >= {OVERALL_BAR:.0f} %):")
    for error, count in queries.most_common():
        report_figure(f"  {error}: {found[error]} of {count}")
    assert overall >= OVERALL_BAR
    low = {e: (found[e], n) for e, n in queries.items() if n >= 10 and 100.0 * found[e] / n < GROUP_BAR}
    assert low == {}


def test_no_analysis_finding_on_tck_queries_that_expect_a_result(report_figure):
    records = [r for r in _records("tck.jsonl") if r["kind"] != "query" or r["expect"] == "result"]
    wrong = [(r["query"], d.message) for r in records for d in VALIDATOR.validate(r["query"]).diagnostics
             if _by_analysis(d)]
    report_figure(f"analysis findings on {len(wrong)} of the {len(records)} TCK queries that expect a result "
                  "(goal: none)")
    assert wrong == []


def test_no_analysis_finding_on_llm_queries_the_database_accepted(report_figure):
    accepted = [r for r in _records("text2cypher.jsonl") if not r["db_syntax_error"]]
    validators = {}
    wrong = []
    for record in accepted:
        schema = record.get("schema") or ""
        if schema not in validators:
            validators[schema] = Corvane(parse_schema_text(schema) if schema else Schema({}, {}), dialect="cypher5")
        findings = [d.message for d in validators[schema].validate(record["query"]).diagnostics
                    if _by_analysis(d)]
        if findings:
            wrong.append((record["query"], findings))
    rate = 100.0 * len(wrong) / len(accepted)
    report_figure(f"analysis findings on {rate:.2f} % of the {len(accepted)} database-accepted LLM queries "
                  "(goal <= 0.2 %)")
    assert rate <= 0.2, wrong
