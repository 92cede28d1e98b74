"""Text as deeply nested as the parser allows, and long flat chains, go through every
entry point without exhausting a stack: on the main thread, on another Python thread and
on the pool's workers."""

import threading

import pytest

from _corvane import Corvane, Schema, parse_query

INSIDE = 255  # the RETURN item itself is the 256th nested expression

NESTINGS = {
    "parentheses": ("(", "n.k", ")"),
    "lists": ("[", "n.k", "]"),
    "maps": ("{a: ", "n.k", "}"),
    "calls": ("f(", "n.k", ")"),
    "CASE": ("CASE WHEN n.k THEN ", "n.k", " END"),
    "comprehensions": ("[x IN ", "n.k", " WHERE x | x]"),
    "subscripts": ("n[", "n.k", "]"),
}


def nested(kind, depth=INSIDE):
    opening, inner, closing = NESTINGS[kind]
    return "MATCH (n:N) RETURN " + opening * depth + inner + closing * depth


VALIDATOR = Corvane(Schema({"N": ["k"]}, {}))


@pytest.mark.parametrize("kind", NESTINGS)
def test_deepest_nesting_parses_validates_and_inspects(kind):
    text = nested(kind)
    assert parse_query(text).is_valid
    assert parse_query(text).properties_used == ["k"]
    assert VALIDATOR.validate(text).errors == []


@pytest.mark.parametrize("kind", NESTINGS)
def test_one_level_deeper_is_a_syntax_error_naming_the_limit(kind):
    result = VALIDATOR.validate(nested(kind, INSIDE + 1))
    assert len(result.syntax_errors) == 1 and "256" in result.syntax_errors[0]


def test_deep_and_long_queries_on_pool_workers_and_another_thread():
    chain = "MATCH (n:N) RETURN n.k" + " + n.k" * 50000 + " AND NOT" * 20000 + " n.k"
    queries = [nested(kind) for kind in NESTINGS] + [nested("lists", 5000), chain]
    expected = [VALIDATOR.validate(q).errors for q in queries]
    assert [r.errors for r in VALIDATOR.validate_batch(queries * 4)] == expected * 4

    outcome = []
    thread = threading.Thread(target=lambda: outcome.append([VALIDATOR.validate(q).errors for q in queries]))
    thread.start()
    thread.join()
    assert outcome == [expected]
