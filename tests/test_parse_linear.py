"""Texts on which a backtracking parser without memoisation takes exponential
time: at every level below, everything inside is parsed at least twice
(subscript tried before slice, list literal before list comprehension,
quantifier before function call; in cypher5 also list literal before pattern
comprehension, a whole query before a pattern in EXISTS and COUNT, a pattern
predicate before a parenthesized expression). With parse time linear in the
text length this file runs in a moment; an exponential parser never finishes.
The syntax-error texts must be exactly those of plain matching.

The texts of the core grammar are read alike by both dialects and run in both;
those of cypher5's forms run in cypher5. Every text expected to parse stays
well inside the bound of 256 nested expressions.
"""

import pytest

from _corvane import parse_query
from syntax_error_text import PARSE_ERROR_PREFIX, syntax_error

AFTER_OPERAND = ["or_kw", "xor_kw", "and_kw", "comparison_op", "postfix_op"]
AFTER_SUBQUERY_ITEM = ["union_clause", "order_clause", "skip_clause", "limit_clause"] + AFTER_OPERAND
AFTER_RETURN_ITEM = ["EOI"] + AFTER_SUBQUERY_ITEM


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


def _fails_at_last(text, word, expected):
    return (text, text.rindex(word) + 1, expected)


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


# --- cypher5: nested families ------------------------------------------------


def nested_pattern_comprehensions(n):
    """Each level is first tried as a list literal holding a pattern predicate,
    whose node holds the next level; two nesting levels each."""
    return "RETURN " + "[(a)-->(b {k: " * n + "1" + "}) | b]" * n


def parenthesized_paths(n, closing=")"):
    return "MATCH " + "(" * n + "(a)-->(b)" + closing * n + " RETURN a"


def label_expressions_in_a_pattern(n):
    return "MATCH (n:" + "(" * n + "A" + ")" * n + ") RETURN n"


def map_projections(n):
    return "RETURN " + "n {a: " * n + "1" + "}" * n


def exists_subqueries(n):
    """Each body is first tried as a whole query, then as a pattern."""
    return "MATCH (a) WHERE " + "EXISTS { MATCH (a) WHERE " * n + "true" + " }" * n + " RETURN a"


def exists_patterns(n):
    return "MATCH (a) WHERE " + "EXISTS { (a) WHERE " * n + "true" + " }" * n + " RETURN a"


def call_subqueries(n):
    return "CALL { " * n + "RETURN 1 AS x" + " }" * n + " RETURN x"


def collect_subqueries(n):
    return "RETURN " + "COLLECT { RETURN " * n + "1" + " }" * n


def foreach_clauses(n):
    return "MATCH (n) " + "FOREACH (x IN l | " * n + "SET n.k = x" + ")" * n


def list_types(n):
    return "RETURN 1 IS :: " + "LIST<" * n + "INTEGER" + ">" * n


def without_last(text, closing):
    """The text with its last `closing` left out."""
    at = text.rindex(closing)
    return text[:at] + text[at + len(closing):]


# Subqueries and pattern comprehensions count as five levels each toward the nesting
# bound of 256, so they nest 45 deep here.
CYPHER5_NESTED_PARSES = [
    pytest.param(nested_pattern_comprehensions(45), id="nested pattern comprehensions"),
    pytest.param(parenthesized_paths(200), id="nested parenthesized paths"),
    pytest.param(parenthesized_paths(200, "){1,3}"), id="nested quantified paths"),
    pytest.param(label_expressions_in_a_pattern(200), id="nested label expressions in a pattern"),
    pytest.param("RETURN n:" + "(" * 200 + "A" + ")" * 200, id="nested label expressions in a label test"),
    pytest.param(map_projections(200), id="nested map projections"),
    pytest.param(exists_subqueries(45), id="nested EXISTS subqueries"),
    pytest.param("RETURN " + "COUNT { (a) WHERE " * 45 + "true" + " } > 0" * 45, id="nested COUNT subqueries"),
    pytest.param(collect_subqueries(45), id="nested COLLECT subqueries"),
    pytest.param(call_subqueries(45), id="nested CALL subqueries"),
    pytest.param(foreach_clauses(200), id="nested FOREACH"),
    pytest.param(list_types(200), id="nested LIST types"),
    pytest.param("RETURN " + "reduce(s = 0, x IN l | " * 200 + "s" + ")" * 200, id="nested reduce"),
]

CYPHER5_NESTED_FAILS = [
    pytest.param(
        *_fails_at_end(without_last(nested_pattern_comprehensions(45), "]"), AFTER_OPERAND),
        id="pattern comprehensions missing ]",
    ),
    # The outermost path takes the last ")" of its inner ones, so RETURN is met inside it.
    pytest.param(
        *_fails_at_last(
            without_last(parenthesized_paths(100), ")"),
            "RETURN",
            ["where_clause", "node_pattern", "parenthesized_path", "quantifier"],
        ),
        id="parenthesized paths missing )",
    ),
    pytest.param(
        *_fails_at_last(
            without_last(parenthesized_paths(100, "){1,3}"), "){1,3}"),
            "RETURN",
            ["where_clause", "node_pattern", "parenthesized_path"],
        ),
        id="quantified paths missing ){1,3}",
    ),
    # The innermost "(" opens a label expression that nothing closes.
    pytest.param(
        *_fails_at_last("RETURN n:" + "(" * 100 + "A", "(", ["label_name"]), id="unclosed label expressions"
    ),
    # The outermost label expression takes the node's ")".
    pytest.param(
        *_fails_at_last(
            without_last(label_expressions_in_a_pattern(100), ")"), "RETURN", ["where_clause", "properties"]
        ),
        id="label expressions in a pattern missing )",
    ),
    pytest.param(
        *_fails_at_end(without_last(map_projections(100), "}"), AFTER_OPERAND), id="map projections missing }"
    ),
    pytest.param(
        *_fails_at_end(without_last(exists_subqueries(45), " }"), AFTER_SUBQUERY_ITEM),
        id="EXISTS subqueries missing }",
    ),
    pytest.param(
        *_fails_at_last(without_last(exists_patterns(45), " }"), "RETURN", AFTER_OPERAND),
        id="EXISTS patterns missing }",
    ),
    pytest.param(
        *_fails_at_end(without_last(call_subqueries(45), " }"), AFTER_SUBQUERY_ITEM), id="CALL subqueries missing }"
    ),
    pytest.param(
        *_fails_at_end(without_last(collect_subqueries(45), " }"), AFTER_SUBQUERY_ITEM),
        id="COLLECT subqueries missing }",
    ),
    pytest.param(*_fails_at_end(without_last(foreach_clauses(100), ")"), ["updating_clause"]), id="FOREACH missing )"),
    # The inner types close; the outermost fails as a whole.
    pytest.param(
        without_last(list_types(100), ">"), len("RETURN 1 IS :: ") + 1, ["type_name"], id="LIST types missing >"
    ),
]


# --- cypher5: long flat texts --------------------------------------------------

CONCAT_CHAIN = "RETURN 'a'" + " || 'a'" * 20_000
PATTERN_PREDICATES = "MATCH (a) WHERE (a)-->(a)" + " AND (a)-->(a)" * 5_000
LABEL_ALTERNATIVES = "MATCH (n) WHERE n:A" + "|A" * 50_000

CYPHER5_FLAT_PARSES = [
    pytest.param("MATCH (n) WHERE n" + ":A" * 50_000 + " RETURN n", id="long label test"),
    pytest.param(LABEL_ALTERNATIVES + " RETURN n", id="long label disjunction"),
    pytest.param("MATCH (n:A" + "&!B" * 30_000 + ") RETURN n", id="long label conjunction in a pattern"),
    # Negations cancel in pairs: the run makes no tree as deep as itself.
    pytest.param("MATCH (n:" + "!" * 300_000 + "A)-[:" + "!" * 300_001 + "R]->() RETURN n:" + "!" * 300_000 + "B",
                 id="long runs of label negations"),
    pytest.param(CONCAT_CHAIN, id="long || chain"),
    pytest.param(PATTERN_PREDICATES + " RETURN a", id="many pattern predicates"),
    pytest.param("RETURN 1" + " IS :: INTEGER" * 10_000, id="many type tests"),
    pytest.param("MATCH (a)" + "-->+(a)" * 5_000 + " RETURN a", id="long quantified path"),
    pytest.param("CALL { RETURN 1 AS x } " * 2_000 + "RETURN 1", id="many CALL subqueries"),
    pytest.param("MATCH (n) RETURN n {.a" + ", .a" * 20_000 + "}", id="many map projection items"),
    pytest.param("MATCH (match) RETURN match" + ".end" * 20_000, id="keywords as names"),
]

CYPHER5_FLAT_FAILS = [
    pytest.param(CONCAT_CHAIN + " ||", 1, len(CONCAT_CHAIN) + 4, ["atom"], id="|| chain, no last operand"),
    pytest.param(
        PATTERN_PREDICATES + " AND (a)-->(",
        1,
        len(PATTERN_PREDICATES) + len(" AND (a)-->(") + 1,
        ["where_clause", "properties", "variable", "label_expression"],
        id="pattern predicates, last node unclosed",
    ),
    pytest.param(
        LABEL_ALTERNATIVES + "|", 1, len(LABEL_ALTERNATIVES) + 2, ["label_name"], id="label disjunction, no last label"
    ),
    pytest.param(
        "MATCH (n)\n" * 5_000 + "CALL { RETURN 1", 5_001, 16, AFTER_SUBQUERY_ITEM, id="many lines, unclosed CALL"
    ),
]


def in_dialects(params, dialects):
    return [pytest.param(*p.values, dialect, id=f"{p.id} [{dialect}]") for p in params for dialect in dialects]


BOTH = ["core", "cypher5"]


@pytest.mark.parametrize(
    "query, dialect",
    in_dialects(NESTED_PARSES + FLAT_PARSES, BOTH)
    + in_dialects(CYPHER5_NESTED_PARSES + CYPHER5_FLAT_PARSES, ["cypher5"]),
)
def test_hostile_text_parses(query, dialect):
    info = parse_query(query, dialect)
    assert info.errors == []
    assert info.is_valid is True


@pytest.mark.parametrize(
    "query, column, expected, dialect",
    in_dialects(NESTED_FAILS, BOTH) + in_dialects(CYPHER5_NESTED_FAILS, ["cypher5"]),
)
def test_hostile_nested_text_fails_with_the_exact_error(query, column, expected, dialect):
    info = parse_query(query, dialect)
    assert info.is_valid is False
    assert info.errors == [PARSE_ERROR_PREFIX + syntax_error(query, 1, column, expected)]


@pytest.mark.parametrize(
    "query, line, column, expected, dialect",
    in_dialects(FLAT_FAILS, BOTH) + in_dialects(CYPHER5_FLAT_FAILS, ["cypher5"]),
)
def test_long_flat_text_fails_with_the_exact_error(query, line, column, expected, dialect):
    info = parse_query(query, dialect)
    assert info.is_valid is False
    assert info.errors == [PARSE_ERROR_PREFIX + syntax_error(query, line, column, expected)]
