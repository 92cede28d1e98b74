"""The command line's syntax check decides without building a tree where no builder can
fail; it must say exactly what parse_query says, on every text."""

import json
import os
import random
from pathlib import Path

import pytest

from _corvane import _check_syntax
from corvane import parse_query

CORPUS = Path(os.environ.get("CORVANE_CORPUS", Path(__file__).resolve().parents[2] / "shared" / "corpus"))
DIALECTS = ["core", "cypher5"]

# Patterns as values and as conditions, beside texts that do not parse at all.
TEXTS = [
    "MATCH (n) RETURN n",
    "RETURN size((a)-->())",
    "MATCH (a) WHERE (a)-->() RETURN a",
    "MATCH (a) RETURN [(a)-->(b) | b.x], exists((a)-->())",
    "MATCH (a) RETURN (a)-[:R]->(:B) AS p",
    "MATCH (a) WITH a WHERE NOT (a)<--() RETURN count((a)--())",
    "MATCH (n RETURN n",
    "RETURN 1 +",
    "",
]


def check_agrees(texts, dialect):
    checked = _check_syntax(texts, dialect)
    assert len(checked) == len(texts)
    for text, outcome in zip(texts, checked):
        info = parse_query(text, dialect)
        if info.is_valid:
            assert outcome is None, text
        else:
            assert outcome is not None and (outcome.errors, outcome.diagnostics) == (info.errors, info.diagnostics), text


@pytest.mark.parametrize("dialect", DIALECTS)
def test_agrees_with_parse_query(dialect):
    check_agrees(TEXTS, dialect)


@pytest.mark.parametrize("dialect", DIALECTS)
def test_agrees_on_mutated_texts(dialect):
    # Cut and spliced variants of the texts above reach the builder's failure from
    # many directions.
    rng = random.Random(7)
    texts = []
    for _ in range(2000):
        text = rng.choice(TEXTS)
        cut = rng.randrange(len(text) + 1)
        texts.append(text[:cut] + rng.choice(TEXTS)[cut:])
    check_agrees(texts, dialect)


@pytest.mark.skipif(not CORPUS.is_dir(), reason="the shared query corpus is not present")
@pytest.mark.parametrize("dialect", DIALECTS)
def test_agrees_on_the_corpora(dialect):
    texts = [
        json.loads(line)["query"]
        for name in ("text2cypher.jsonl", "tck.jsonl")
        for line in (CORPUS / name).read_text(encoding="utf-8").splitlines()
    ]
    check_agrees(texts, dialect)
