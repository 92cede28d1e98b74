"""Text as deeply nested as the parser allows, and long flat chains, go through every
entry point without exhausting a stack: on the main thread, on another Python thread and
on the pool's workers. The expression forms nest alike in both dialects; cypher5's own
forms that hold themselves (label expressions, paths, subqueries, FOREACH, LIST types,
map projections) are bounded the same way."""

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

# (before, opening, inner, closing, after, deepest): the deepest repetition that parses
# is short of the bound by the levels that come with the text around it.
CYPHER5_NESTINGS = {
    # the label N
    "label expressions": ("MATCH (n:", "(", "N", ")", ") RETURN n.k", 255),
    # the WHERE expression and the label N
    "label tests": ("MATCH (n:N) WHERE n:", "(", "N", ")", " RETURN n.k", 254),
    # the innermost node's label
    "parenthesized paths": ("MATCH ", "(", "(n:N)-->(m)", ")", " RETURN n.k", 255),
    "quantified paths": ("MATCH ", "(", "(n:N)-->(m)", "){1,3}", " RETURN n.k", 255),
    # the innermost RETURN item; a subquery's body counts as four levels more
    "CALL subqueries": ("", "CALL { ", "MATCH (n:N) RETURN n.k AS k", " } RETURN k", "", 51),
    "COLLECT subqueries": ("MATCH (n:N) RETURN ", "COLLECT { RETURN ", "n.k", " }", "", 51),
    # the innermost SET value
    "FOREACH": ("MATCH (n:N) ", "FOREACH (x IN n.k | ", "SET n.k = x", ")", "", 255),
    # the RETURN item and the innermost type
    "LIST types": ("MATCH (n:N) RETURN n.k IS :: ", "LIST<", "INTEGER", ">", "", 254),
    # the outermost WHERE expression
    "EXISTS subqueries": ("MATCH (n:N) WHERE ", "EXISTS { MATCH (n) WHERE ", "n.k", " }", " RETURN n", 51),
    "COUNT subqueries": ("MATCH (n:N) WHERE ", "COUNT { (n) WHERE ", "n.k", " } > 0", " RETURN n", 51),
    # the RETURN item
    "map projections": ("MATCH (n:N) RETURN ", "n {k: ", "n.k", "}", "", 255),
    # the RETURN item; a comprehension from its pattern on counts as four levels more
    "pattern comprehensions": ("MATCH (n:N) RETURN ", "[(n)-->(m {k: ", "n.k", "}) | m]", "", 51),
}

DIALECTS = ["core", "cypher5"]
VALIDATORS = {dialect: Corvane(Schema({"N": ["k"]}, {}), dialect) for dialect in DIALECTS}


def nested(kind, depth=INSIDE):
    opening, inner, closing = NESTINGS[kind]
    return "MATCH (n:N) RETURN " + opening * depth + inner + closing * depth


def deepest(kind, extra=0):
    """The text of `kind` nested as deep as parses, and `extra` levels deeper."""
    if kind in NESTINGS:
        return nested(kind, INSIDE + extra)
    before, opening, inner, closing, after, depth = CYPHER5_NESTINGS[kind]
    return before + opening * (depth + extra) + inner + closing * (depth + extra) + after


KINDS = [pytest.param(kind, dialect, id=f"{kind} [{dialect}]") for kind in NESTINGS for dialect in DIALECTS] + [
    pytest.param(kind, "cypher5", id=f"{kind} [cypher5]") for kind in CYPHER5_NESTINGS
]


@pytest.mark.parametrize("kind, dialect", KINDS)
def test_deepest_nesting_parses_validates_and_inspects(kind, dialect):
    text = deepest(kind)
    assert parse_query(text, dialect).is_valid
    assert parse_query(text, dialect).properties_used == ["k"]
    assert VALIDATORS[dialect].validate(text).errors == []


@pytest.mark.parametrize("kind, dialect", KINDS)
def test_one_level_deeper_is_a_syntax_error_naming_the_limit(kind, dialect):
    result = VALIDATORS[dialect].validate(deepest(kind, 1))
    assert len(result.syntax_errors) == 1 and "256" in result.syntax_errors[0]


@pytest.mark.parametrize("kind", CYPHER5_NESTINGS)
def test_far_past_the_limit_and_unclosed_is_a_syntax_error_naming_it(kind):
    before, opening = CYPHER5_NESTINGS[kind][:2]
    result = VALIDATORS["cypher5"].validate(before + opening * 100_000)
    assert len(result.syntax_errors) == 1 and "256" in result.syntax_errors[0]


def test_deep_and_long_queries_on_pool_workers_and_another_thread():
    chain = "MATCH (n:N) RETURN n.k" + " + n.k" * 50000 + " AND NOT" * 20000 + " n.k"
    core = [nested(kind) for kind in NESTINGS] + [nested("lists", 5000), chain]
    cypher5 = [deepest(kind) for kind in CYPHER5_NESTINGS] + [
        CYPHER5_NESTINGS[kind][0] + CYPHER5_NESTINGS[kind][1] * 5000 for kind in CYPHER5_NESTINGS
    ]
    for validator, queries in ((VALIDATORS["core"], core), (VALIDATORS["cypher5"], core + cypher5)):
        expected = [validator.validate(q).errors for q in queries]
        assert [r.errors for r in validator.validate_batch(queries * 4)] == expected * 4

        outcome = []
        thread = threading.Thread(target=lambda: outcome.append([validator.validate(q).errors for q in queries]))
        thread.start()
        thread.join()
        assert outcome == [expected]
