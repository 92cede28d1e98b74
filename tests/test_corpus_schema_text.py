"""The schema texts of the text-to-Cypher corpus, one per database: each loads as
exactly the labels, types and (source, type, target) patterns the record lists, and a
validator built on it accepts every listed pattern and flags the reversals it does not
list."""

import json
import os
from pathlib import Path

import pytest

from corvane import Corvane, parse_schema_text

CORPUS = Path(os.environ.get("CORVANE_CORPUS", Path(__file__).resolve().parents[2] / "shared" / "corpus"))
pytestmark = pytest.mark.skipif(not CORPUS.is_dir(), reason="the shared query corpus is not present")

# Labels listed under "Node properties:" that no relationship touches (checked by hand).
LABELS_WITHOUT_RELATIONSHIPS = {"companies": {"Fewshot"}}


def _schema_texts():
    """Each distinct schema text with its database and its patterns as (source, type, target)."""
    if not CORPUS.is_dir():
        return []
    texts = {}
    with (CORPUS / "text2cypher.jsonl").open(encoding="utf-8") as lines:
        for line in lines:
            record = json.loads(line)
            patterns = {tuple(pattern) for pattern in record["relationship_patterns"]}
            texts.setdefault(record["schema"], (record["database"], patterns))
    return [pytest.param(database, text, patterns, id=database) for text, (database, patterns) in texts.items()]


SCHEMA_TEXTS = _schema_texts()


def test_every_database_has_its_own_text():
    assert len(SCHEMA_TEXTS) == 15


@pytest.mark.parametrize("database, text, patterns", SCHEMA_TEXTS)
def test_schema_text_loads_as_the_listed_patterns(database, text, patterns):
    schema = parse_schema_text(text)
    loaded = {
        (source, rel_type, target)
        for rel_type in schema.rel_types()
        for source, target in schema.rel_endpoint_pairs(rel_type)
    }
    assert loaded == patterns
    assert set(schema.rel_types()) == {rel_type for _, rel_type, _ in patterns}
    endpoints = {label for source, _, target in patterns for label in (source, target)}
    assert set(schema.node_labels()) == endpoints | LABELS_WITHOUT_RELATIONSHIPS.get(database, set())


def _query(source, rel_type, target):
    return f"MATCH (a:{source})-[:{rel_type}]->(b:{target}) RETURN a"


@pytest.mark.parametrize("database, text, patterns", SCHEMA_TEXTS)
def test_validator_accepts_listed_patterns_and_flags_unlisted_reversals(database, text, patterns):
    validator = Corvane(parse_schema_text(text), dialect="cypher5")
    # The queries name only declared labels and types, so any finding is about endpoints.
    rejected = [p for p in sorted(patterns) if validator.validate(_query(*p)).errors]
    reversals = sorted((target, rel_type, source) for source, rel_type, target in patterns
                       if (target, rel_type, source) not in patterns)
    accepted = [p for p in reversals if not validator.validate(_query(*p)).semantic_errors]
    assert (rejected, accepted) == ([], [])
