"""Texts on which a backtracking parser without memoisation takes exponential
time: at every level below, everything inside is parsed at least twice
(subscript tried before slice, list literal before list comprehension,
quantifier before function call). With parse time linear in the text length
this file runs in a moment; an exponential parser never finishes. The
syntax-error texts must be exactly those of plain matching.

Every text expected to parse stays well inside the bound of 256 nested
expressions.
"""

import pytest

from _corvane import parse_query
from syntax_error_text import PARSE_ERROR_PREFIX, syntax_error

AFTER_OPERAND = ["or_kw", "xor_kw", "and_kw", "comparison_op", "postfix_op"]
AFTER_RETURN_ITEM = ["EOI", "union_clause", "order_clause", "skip_clause", "limit_clause"] + AFTER_OPERAND


# --- Nested families: text of n levels --------------------------------------


def nested_slices(n):
    """a[a[a[...1..2]..2]..2]: each level is first tried as a subscript."""
    return "RETURN " + "a[" * n + "1" + "..2]" * n


def nested_comprehensions(n):
    """Each level is first tried as a list literal holding an IN comparison."""
    return "RETURN " + "[x IN " * n + "[1]" + " WHERE x | x]" * n


def nested_projections(n):
    return "RETURN " + "[x IN " * n + "[1]" + " | x]" * n


def unclosed_subscripts(n):
    return "RETURN " + "a[" * n + "1"


def slices_missing_last_bracket(n):
    return "RETURN " + "a[" * n + "1" + "..2]" * (n - 1) + "..2"


def comprehensions_missing_last_bracket(n):
    return "RETURN " + "[x IN " * n + "[1]" + " WHERE x | x]" * (n - 1)


def projections_in_quantifiers(n):
    """The quantifier fails at the "|", then the same text is tried again as
    a function call, at every level; the failure is at the innermost "|"."""
    return "RETURN " + "any(x IN " * n + "[1]" + " | x)" * n


NESTED_PARSES = [
    pytest.param(nested_slices(100), id="nested slices"),
    pytest.param(nested_comprehensions(60), id="nested list comprehensions"),
    pytest.param(nested_projections(60), id="nested projections"),
]


def _fails_at_end(text, expected):
    return (text, len(text) + 1, expected)


# (text, column of the failure on line 1, expected rules)
NESTED_FAILS = [
    pytest.param(*_fails_at_end(unclosed_subscripts(100), AFTER_OPERAND), id="unclosed subscripts"),
    pytest.param(*_fails_at_end(slices_missing_last_bracket(100), AFTER_OPERAND), id="slices missing ]"),
    pytest.param(
        *_fails_at_end(comprehensions_missing_last_bracket(60), AFTER_OPERAND), id="comprehensions missing ]"
    ),
    pytest.param(
        projections_in_quantifiers(60),
        len(projections_in_quantifiers(60).split("|")[0]) + 1,
        AFTER_OPERAND,
        id="projections inside quantifiers",
    ),
]


# --- Long flat texts ---------------------------------------------------------

LONG_LIST = "RETURN [" + ", ".join(["1"] * 20_000) + "]"
AND_CHAIN = "RETURN " + " AND ".join(["x"] * 10_000)

FLAT_PARSES = [
    pytest.param("RETURN " + " + ".join(["a.b[1]"] * 10_000), id="long operator chain"),
    pytest.param("RETURN " + " < ".join(["a"] * 10_000) + " IS NULL", id="long comparison chain"),
    pytest.param("RETURN " + "NOT " * 10_000 + "true", id="many NOT"),
    pytest.param(LONG_LIST, id="long list"),
    pytest.param("MATCH (n) " * 5_000 + "RETURN n", id="many MATCH clauses"),
    pytest.param("MATCH (n) WITH n " * 3_000 + "RETURN n", id="many query parts"),
    pytest.param(" UNION ".join(["MATCH (n) WITH n RETURN n"] * 2_000), id="many UNION parts"),
    pytest.param("RETURN '" + "x" * 200_000 + "'", id="long string"),
]

# (text, line, column, expected rules)
FLAT_FAILS = [
    pytest.param(LONG_LIST + " x", 1, len(LONG_LIST) + 2, AFTER_RETURN_ITEM, id="long list, stray name"),
    pytest.param(AND_CHAIN + " AND", 1, len(AND_CHAIN) + 5, ["not_expr"], id="AND chain, no last operand"),
    pytest.param("MATCH (n)\n" * 5_000 + "RETURN n +", 5_001, 11, ["atom"], id="many lines"),
]


@pytest.mark.parametrize("query", NESTED_PARSES + FLAT_PARSES)
def test_hostile_text_parses(query):
    info = parse_query(query)
    assert info.errors == []
    assert info.is_valid is True


@pytest.mark.parametrize("query, column, expected", NESTED_FAILS)
def test_hostile_nested_text_fails_with_the_exact_error(query, column, expected):
    info = parse_query(query)
    assert info.is_valid is False
    assert info.errors == [PARSE_ERROR_PREFIX + syntax_error(query, 1, column, expected)]


@pytest.mark.parametrize("query, line, column, expected", FLAT_FAILS)
def test_long_flat_text_fails_with_the_exact_error(query, line, column, expected):
    info = parse_query(query)
    assert info.is_valid is False
    assert info.errors == [PARSE_ERROR_PREFIX + syntax_error(query, line, column, expected)]
