"""The accepted query language and the exact syntax-error texts.

Rows are grouped by area. Each failing row names the line and column of the
furthest failure and, where the rule list is pinned down, the rules listed
after "expected"; `syntax_error` composes the six-line text from them.
"""

import threading

import pytest

from _corvane import parse_query
from syntax_error_text import PARSE_ERROR_PREFIX, location_line, syntax_error

# The rule lists that recur: after a complete return item, and after an
# operand inside brackets or parentheses that are never closed.
AFTER_RETURN_ITEM = [
    "EOI",
    "union_clause",
    "order_clause",
    "skip_clause",
    "limit_clause",
    "or_kw",
    "xor_kw",
    "and_kw",
    "comparison_op",
    "postfix_op",
]
AFTER_OPERAND = ["or_kw", "xor_kw", "and_kw", "comparison_op", "postfix_op"]
INSIDE_NODE = ["node_labels", "properties", "variable"]

NINE_MATCHES_THEN_RETURN_A_B = "".join(f"MATCH ({v})\n" for v in "abcdefghi") + "RETURN a b"


def assert_parses(query):
    info = parse_query(query)
    assert info.errors == []
    assert info.is_valid is True


def error_text(query):
    """The one error text of a failing query, without the display prefix."""
    info = parse_query(query)
    assert info.is_valid is False
    assert len(info.errors) == 1
    (text,) = info.errors
    assert text.startswith(PARSE_ERROR_PREFIX)
    return text[len(PARSE_ERROR_PREFIX):]


def assert_syntax_error(query, line, column, expected):
    assert error_text(query) == syntax_error(query, line, column, expected)


def assert_fails_at(query, line, column):
    assert error_text(query).split("\n")[0] == location_line(line, column)


# ---------------------------------------------------------------------------
# The composed text itself, against texts written out in full.

WORKED_EXAMPLE = "MATCH (n RETURN n"
WORKED_EXAMPLE_TEXT = (
    " --> 1:10\n"
    "  |\n"
    "1 | MATCH (n RETURN n\n"
    "  |          ^---\n"
    "  |\n"
    "  = expected node_labels or properties"
)
EMPTY_TEXT_ERROR = " --> 1:1\n  |\n1 | \n  | ^---\n  |\n  = expected statement"


def test_helper_composes_the_worked_example():
    assert syntax_error(WORKED_EXAMPLE, 1, 10, ["node_labels", "properties"]) == WORKED_EXAMPLE_TEXT


def test_helper_composes_the_empty_text_error():
    assert syntax_error("", 1, 1, ["statement"]) == EMPTY_TEXT_ERROR


def test_helper_widens_the_margin_with_the_line_number():
    lines = syntax_error(NINE_MATCHES_THEN_RETURN_A_B, 10, 10, AFTER_RETURN_ITEM).split("\n")
    assert lines[0] == "  --> 10:10"
    assert lines[1] == "   |"
    assert lines[2] == "10 | RETURN a b"
    assert lines[3] == "   |          ^---"
    assert lines[5] == (
        "   = expected EOI, union_clause, order_clause, skip_clause, limit_clause, "
        "or_kw, xor_kw, and_kw, comparison_op, or postfix_op"
    )


def test_helper_keeps_tabs_in_the_caret_line():
    caret_line = syntax_error("MATCH (n)\n\tRETURN n +", 2, 12, ["atom"]).split("\n")[3]
    assert caret_line == "  | " + "\t" + " " * 10 + "^---"


def test_worked_example_text_is_reported_after_the_prefix():
    info = parse_query(WORKED_EXAMPLE)
    assert info.is_valid is False
    assert info.errors == ["Parse error: " + WORKED_EXAMPLE_TEXT]


def test_empty_text_error_in_full():
    assert error_text("") == EMPTY_TEXT_ERROR


# ---------------------------------------------------------------------------
# Tables. pytest.param ids carry the area, so a failure names its group.


def _rows(area, rows):
    def row_id(query):
        shown = repr(query)
        return f"{area}: {shown if len(shown) <= 70 else shown[:67] + '...'}"

    return [pytest.param(*row, id=row_id(row[0])) for row in rows]


# --- Position, shown line, caret and the statement frame -------------------

FRAME_OK = [
    ("MATCH (n) RETURN n;",),
    ("MATCH (n) RETURN n // note",),
    ("/* lead */ MATCH (n) RETURN n ; // end",),
    ("match (n) return n",),
    ("MaTcH (n) ReTuRn n",),
    ("MATCH (n) // comment\r\nRETURN n",),
    ("MATCH (n) // comment\rRETURN n",),  # a lone CR does not end a line comment
    ("RETURN 1 /* a\nb */ + /**/2 // x\n// y",),
    ("\r\n\t MATCH (n)\r\n\tRETURN n\r\n",),
]

FRAME_ERRORS = [
    ("", 1, 1, ["statement"]),
    ("   ", 1, 4, ["statement"]),
    (";", 1, 1, ["statement"]),
    ("RETURN 1; RETURN 2", 1, 11, ["EOI"]),
    ("MATCH (n) RETURN n;;", 1, 20, ["EOI"]),
    (WORKED_EXAMPLE, 1, 10, ["node_labels", "properties"]),
    (NINE_MATCHES_THEN_RETURN_A_B, 10, 10, AFTER_RETURN_ITEM),
    ("\n" * 99 + "RETURN 1 +", 100, 11, ["atom"]),
    # CR LF is one line break and the CR is not shown.
    ("MATCH (n)\r\nRETURN", 2, 7, ["not_expr"]),
    ("MATCH (n)\r\nWHERE n.x\r\nRETURN n +", 3, 11, ["atom"]),
    # A tab before the failing spot stays a tab in the caret line.
    ("MATCH (n)\n\tRETURN n +", 2, 12, ["atom"]),
    # Failing at the very end of a text that ends with a line break.
    ("MATCH (n) RETURN\n", 2, 1, ["not_expr"]),
    ("MATCH (n) RETURN n AS", 1, 22, ["variable"]),
    # A failure inside an atomic rule is reported where the rule starts.
    ("MATCH (n) WHERE n.name = 'x RETURN n", 1, 26, ["atom"]),
    # Columns count characters, not bytes.
    ("RETURN 'h\u00e9llo' x", 1, 16, AFTER_RETURN_ITEM),
    ("RETURN '\U0001F600' x", 1, 12, AFTER_RETURN_ITEM),
]

FRAME_FAILS_AT = [
    # A lone CR is an ordinary character: still line 1, and it is counted.
    ("MATCH (n)\rRETURN", 1, 17),
]


# --- Words: whitespace, comments, names, reserved words, literals ----------

LEXICAL_OK = [
    ("MATCH (`match`) RETURN 1",),
    ("MATCH (`a b`), (``) RETURN `a b`",),
    ("MATCH (`\u00f1`) RETURN `\u00f1`",),
    # Words that merely begin with a reserved word.
    ("MATCH (Allies), (Orders), (Index), (casey) RETURN Allies, Orders, Index, casey",),
    # A shorter reserved word earlier in the list matches first and fails its boundary.
    ("MATCH (ORDER), (ASC), (ASCENDING), (DESCENDING), (ENDS) RETURN ORDER",),
    ("MATCH (n) RETURN n.order, n.asc, n.ends",),
    ("RETURN NOTE",),
    ("RETURN 0o17, 0x1f, 007",),
    ("RETURN 0xABCdef, 0o0, 0",),
    ("RETURN 1., 1.5e3, 1.e-2",),
    ("RETURN 00.5, 0.0e+0, 1.5E-3, 10.",),
    # Strings have no escapes; the other quote and line breaks may appear.
    ("RETURN 'a\\b', \"it's\", '', \"\", 'x\"y'",),
    ("RETURN 'line\nbreak'",),
    ("RETURN '//x', \"/* y */\"",),
    ("RETURN $1, $_x, $limit, $0",),
    ("RETURN count ( * )",),
    ("CALL my.proc()",),
    ("RETURN a.b.total([1])",),
    ("RETURN count(n), exists(n.x), any(x), my.count(1)",),
    ("RETURN `match`.f(1)",),
    ("RETURN 1 // c",),
    ("RETURN 1 // c\r\n",),
    ("RETURN /* a */ 1 /* b */",),
    ("RETURN true, FALSE, Null, TrUe",),
    # trueCount and nullable are usable as names outside expressions.
    ("MATCH (n) RETURN `nullable`, `trueCount`",),
    ("MATCH (n:nullable) RETURN n.trueCount AS nullable",),
    ("RETURN 1 AS `my alias`, 2 AS return2",),
]

LEXICAL_ERRORS = [
    ("MATCH (match) RETURN 1", 1, 8, INSIDE_NODE),
    ("MATCH (Return) RETURN 1", 1, 8, INSIDE_NODE),
    ("MATCH (nULL) RETURN 1", 1, 8, INSIDE_NODE),
    ("MATCH (n:Match) RETURN n", 1, 10, ["label_name"]),
    ("RETURN n.count", 1, 10, ["property_key_name"]),
    ("RETURN 1 AS return", 1, 13, ["variable"]),
    ("RETURN match.f(1)", 1, 8, ["not_expr"]),
    ("RETURN \u00e9", 1, 8, ["not_expr"]),
    ("RETURN .5", 1, 8, ["not_expr"]),
    ("RETURN 1.e", 1, 10, AFTER_RETURN_ITEM),
    ("RETURN 0xG", 1, 9, AFTER_RETURN_ITEM),
    ("RETURN 0o8", 1, 9, AFTER_RETURN_ITEM),
    # An unterminated block comment is no comment: the "/" is a division.
    ("RETURN 1 /* x", 1, 11, ["atom"]),
    ("CALL my . proc()", 1, 6, ["explicit_procedure_invocation"]),
    # null_literal takes the first four letters without a boundary check.
    ("MATCH (n) RETURN nullable", 1, 22, AFTER_RETURN_ITEM),
    ("RETURN trueCount", 1, 12, AFTER_RETURN_ITEM),
]

LEXICAL_FAILS_AT = [
    ("RETURN 0X1F", 1, 9),
    ("RETURN 1e3", 1, 9),
    ("RETURN 'it''s'", 1, 12),
    ('RETURN "a\\"b"', 1, 12),
    ("RETURN $ x", 1, 8),
    ("RETURN $`x`", 1, 8),
]


# --- Expressions -----------------------------------------------------------

EXPRESSION_OK = [
    ("RETURN 1 + 2 * 3 % 4 ^ 5",),
    ("RETURN NOT NOT true",),
    ("RETURN a xor b or c and d",),
    ("RETURN x OR y, x OR(y), NOT(x), x AND(y)",),
    ("RETURN a < b <= c",),
    ("RETURN a <> b, a >= b, a <= b, a > b, a < b, a = b, -2 ^ 2, -x.y, a - -b",),
    ("MATCH (n) WHERE n.x IN list RETURN n",),
    ("RETURN n.x STARTS  WITH 'a'",),
    ("RETURN n.x STARTSWITH 'a', n.x ENDS WITH 'b', n.x ENDSWITH 'c', n.x CONTAINS 'd'",),
    ("RETURN a IN b, a CONTAINS b, a STARTS WITH b, a ENDS WITH b",),
    ("MATCH (n) WHERE n.name =~ 'A.*' RETURN n",),
    ("RETURN l[1], l[..2], l[x..], l[x..y]",),
    ("RETURN l[..], l[ .. ], l[1][2].x[i..j]",),
    ("RETURN [x IN r WHERE x > 1 | x * 2]",),
    ("RETURN [x IN r | x], [x IN r WHERE x]",),
    ("RETURN any(x IN l WHERE x = 1), anything(1)",),
    ("RETURN all(x IN l WHERE x > 0), none(x IN l WHERE x > 0), single (x IN l WHERE x > 0)",),
    # A bracket without WHERE or "|" is a list literal holding an IN comparison.
    ("RETURN [x IN r]",),
    ("RETURN [x IN [1, 2]]",),
    ("RETURN CASE WHEN a THEN 1 END, CASE x WHEN 1 THEN 2 ELSE 3 END",),
    ("RETURN {}, [], f()",),
    ("RETURN f(DISTINCT), count(DISTINCT x), f (1, 2)",),
    ("RETURN {a: 1, `b c`: [1, {d: $p}]}",),
    ("RETURN exists { (n)-->(m) }",),
    ("RETURN exists(n.x)",),
]

EXPRESSION_ERRORS = [
    ("RETURN CASE END", 1, 13, ["not_expr"]),
    ("RETURN any(x IN l | x)", 1, 19, AFTER_OPERAND),
    ("RETURN exists { }", 1, 17, ["pattern_part"]),
    ("RETURN {a 1}", 1, 9, ["property_key_value_pair"]),
    ("RETURN 1 +", 1, 11, ["atom"]),
    ("RETURN -", 1, 9, ["atom"]),
    ("RETURN (1", 1, 10, AFTER_OPERAND),
    ("RETURN [1, 2", 1, 13, AFTER_OPERAND),
    ("RETURN {a: 1", 1, 13, AFTER_OPERAND),
    ("RETURN f(1,)", 1, 12, ["not_expr"]),
    ("RETURN l[]", 1, 10, ["not_expr"]),
    ("RETURN [x IN l WHERE]", 1, 21, ["not_expr"]),
    ("RETURN n.", 1, 10, ["property_key_name"]),
]

EXPRESSION_FAILS_AT = [
    ("RETURN x ORy", 1, 10),
    ("RETURN a ANDb", 1, 10),
    ("RETURN a INx", 1, 10),
    ("RETURN a CONTAINSx", 1, 10),
    ("RETURN a IS NULLx", 1, 10),
]


# --- Patterns --------------------------------------------------------------

PATTERN_OK = [
    ("MATCH ( n : Person : Admin {name: $x} ) RETURN n",),
    ("MATCH (a)<-->(b) RETURN a",),
    ("MATCH (a)-[]-(b) RETURN a",),
    ("MATCH (a)-[r]-(b) RETURN a",),
    ("MATCH (a)-[:A|B|:C]->(b) RETURN a",),
    ("MATCH (a)-[r:T*1..2 {a:1}]->(b) RETURN a",),
    ("MATCH (a)-[*2..]->(b), (c) RETURN a",),
    ("MATCH p = (a)-->(b)<--(c) RETURN p",),
    ("MATCH (a)-[r $p]->(b) RETURN a",),
    ("MATCH (:Person) RETURN 1",),
    ("MATCH () RETURN 1",),
    ("MATCH (a)--(b)-->(c)<--(d)<-->(e) RETURN a",),
    ("MATCH (a)-[:`weird type`]->(:`odd label`) RETURN a",),
    (
        "MATCH (a) - [ r ] -> (b), (c)<-[*]-(d), (e)<-[* 1 .. 3]->(f), "
        "(g)-[*3]-(h), (i)-[*0x2..0o7]-(j) RETURN a",
    ),
]

PATTERN_ERRORS = [
    ("MATCH (a)-[*1..2:T]->(b) RETURN a", 1, 17, ["properties"]),
    ("MATCH (a:A|B) RETURN a", 1, 11, ["properties"]),
    ("MATCH (a)-[r:]->(b) RETURN a", 1, 14, ["rel_type_name"]),
    ("MATCH (a)-[:A|]->(b) RETURN a", 1, 15, ["rel_type_name"]),
    ("MATCH (a:) RETURN a", 1, 10, ["label_name"]),
    ("MATCH ((a)) RETURN a", 1, 8, INSIDE_NODE),
    ("MATCH (a)-[*..3]->(b) RETURN a", 1, 13, ["properties", "integer_literal"]),
    ("MATCH (a WHERE a.x = 1) RETURN a", 1, 10, ["node_labels", "properties"]),
    ("MATCH a RETURN a", 1, 7, ["node_pattern"]),
]

PATTERN_FAILS_AT = [
    ("MATCH (a)->(b) RETURN a", 1, 10),
    ("MATCH (a)- -(b) RETURN a", 1, 10),
    ("MATCH (a)<-(b) RETURN a", 1, 10),
]


# --- Statements and clauses ------------------------------------------------

STATEMENT_OK = [
    ("MATCH (n)",),
    ("MATCH (n) WITH n",),
    ("WITH 1 AS x RETURN x",),
    ("UNWIND [1,2] AS x WITH x RETURN x",),
    ("CREATE (n) WITH n MATCH (m) RETURN m",),
    ("MATCH (n) WITH n MATCH (m) WITH m, n CREATE (o) SET o.x = 1 WITH o RETURN o",),
    ("MATCH (n) RETURN *",),
    ("MATCH (n) RETURN DISTINCT *",),
    ("MATCH (n) WITH * RETURN *",),
    ("MATCH (n) SET n += {a: 1}, n:A:B, n = {}",),
    ("MATCH (n) SET n.a.b = 1 RETURN n",),
    ("MATCH (n) REMOVE n:Old, n.prop",),
    ("CALL ns.proc(1, 2) YIELD a AS b, c RETURN b",),
    ("CALL db.labels()",),
    ("CALL db.labels() YIELD label RETURN label",),
    ("MATCH (n) CALL db.f(n) YIELD x RETURN x",),
    ("MATCH (n) RETURN n UNION ALL MATCH (m) RETURN m UNION MATCH (k) RETURN k",),
    ("MATCH (n) WITH DISTINCT n ORDER BY n.x SKIP 1 LIMIT 2 WHERE n.y RETURN n",),
    ("MATCH (n) WITH n WHERE n.x",),
    ("MATCH (n) DELETE n",),
    ("MATCH (n) DETACH DELETE n, m",),
    ("MATCH (n) RETURN n ORDER BY n.x DESCENDING, n.y",),
    (
        "OPTIONAL MATCH (n) WHERE n.x > 1 RETURN DISTINCT n AS m "
        "ORDER BY m ASC, m.y ASCENDING, m.z DESC SKIP 2 LIMIT 3",
    ),
    (
        "MERGE (a:A {k: 1}) ON CREATE SET a.x = 1 ON MATCH SET a.y = 2, a.z = 3 "
        "ON CREATE SET a += {w: 4} RETURN a",
    ),
    # Clause keywords have no boundary test.
    ("RETURNn",),
    ("OPTIONALMATCH (n) RETURN n",),
    (
        "match (n) optional match (m) where m.x in [1] with distinct n order by n asc "
        "skip 1 limit 2 where n.y return n union all return 1",
    ),
]

STATEMENT_ERRORS = [
    ("RETURN *, n", 1, 9, ["EOI", "union_clause", "order_clause", "skip_clause", "limit_clause"]),
    ("MATCH (n) SET n.x += 1", 1, 19, ["property_lookup"]),
    ("MATCH (n) SET n.x", 1, 18, ["property_lookup"]),
    ("MATCH (n) SET n", 1, 16, ["node_labels", "property_lookup"]),
    ("MATCH (n) REMOVE n", 1, 19, ["node_labels", "property_lookup"]),
    ("CALL ns.proc YIELD a", 1, 6, ["explicit_procedure_invocation"]),
    ("CALL db.labels", 1, 6, ["explicit_procedure_invocation"]),
    ("CALL ns.proc() YIELD *", 1, 22, ["yield_item"]),
    ("CALL ns.proc() YIELD a AS, b", 1, 26, ["variable"]),
    ("RETURN 1 UNION", 1, 15, ["single_query"]),
    ("MERGE (a) ON MATCH n.x = 1", 1, 20, ["set_clause"]),
    ("UNWIND [1] x RETURN x", 1, 12, AFTER_OPERAND),
    ("MATCH (n) RETURN n ORDER n", 1, 20, AFTER_RETURN_ITEM),
    # ORDER BY, SKIP and LIMIT only in this order; WHERE only after WITH.
    (
        "MATCH (n) RETURN n LIMIT 1 SKIP 2",
        1,
        28,
        ["EOI", "union_clause", "or_kw", "xor_kw", "and_kw", "comparison_op", "postfix_op"],
    ),
    ("MATCH (n) WHERE n.x RETURN n WHERE n.y", 1, 30, AFTER_RETURN_ITEM),
]

STATEMENT_FAILS_AT = [
    ("CREATE (n) MATCH (m) RETURN m", 1, 12),
    ("MERGE (a)-[:R]->(b), (c)", 1, 20),
    ("MATCH (n) DETACH n", 1, 11),
]


# --- Bare IS NULL / IS NOT NULL and integer slice bounds --------------------

NULL_TEST_AND_SLICE_OK = [
    ("MATCH (n) WHERE n.x IS NULL RETURN n",),
    ("RETURN n.x IS NOT NULL",),
    ("RETURN a IS NULL = true",),
    ("MATCH (n) WHERE n.a IS NULL AND n.b IS NOT NULL RETURN n",),
    ("RETURN a IS NULL IS NOT NULL",),
    ("MATCH (n) WHERE n.x IS NULL",),
    ("MATCH (n) where n.x is  null return n",),
    ("RETURN a is not null = a Is  NoT   nUlL",),
    ("RETURN l[1..2]",),
    ("RETURN l[2..]",),
    ("RETURN a[a[1..2]..3]",),
    ("RETURN l[0..1][1..][..2]",),
    ("MATCH (a)-[*1..2]->(b) RETURN a",),
]

NULL_TEST_FAILS_AT = [
    ("RETURN a IS NULL b", 1, 18),
    ("RETURN a IS NOT NULL b", 1, 22),
]


OK_ROWS = (
    _rows("frame", FRAME_OK)
    + _rows("lexical", LEXICAL_OK)
    + _rows("expression", EXPRESSION_OK)
    + _rows("pattern", PATTERN_OK)
    + _rows("statement", STATEMENT_OK)
    + _rows("null test and slice", NULL_TEST_AND_SLICE_OK)
)
ERROR_ROWS = (
    _rows("frame", FRAME_ERRORS)
    + _rows("lexical", LEXICAL_ERRORS)
    + _rows("expression", EXPRESSION_ERRORS)
    + _rows("pattern", PATTERN_ERRORS)
    + _rows("statement", STATEMENT_ERRORS)
)
FAILS_AT_ROWS = (
    _rows("frame", FRAME_FAILS_AT)
    + _rows("lexical", LEXICAL_FAILS_AT)
    + _rows("expression", EXPRESSION_FAILS_AT)
    + _rows("pattern", PATTERN_FAILS_AT)
    + _rows("statement", STATEMENT_FAILS_AT)
    + _rows("null test", NULL_TEST_FAILS_AT)
)


@pytest.mark.parametrize("query", OK_ROWS)
def test_accepted(query):
    assert_parses(query)


@pytest.mark.parametrize("query, line, column, expected", ERROR_ROWS)
def test_syntax_error_text(query, line, column, expected):
    assert_syntax_error(query, line, column, expected)


@pytest.mark.parametrize("query, line, column", FAILS_AT_ROWS)
def test_syntax_error_position(query, line, column):
    assert_fails_at(query, line, column)


# ---------------------------------------------------------------------------
# Nesting bound: at most 256 nested expressions.

WITHIN_BOUND = 200
BEYOND_BOUND = 1000

NESTINGS = [
    # (opening, closing, nested expressions per repeat)
    pytest.param("(", ")", 1, id="parentheses"),
    pytest.param("[", "]", 1, id="list brackets"),
    pytest.param("{a: ", "}", 1, id="map braces"),
    pytest.param("[(", ")]", 2, id="brackets and parentheses"),
]


def nested(opening, closing, repeats):
    return "RETURN " + opening * repeats + "1" + closing * repeats


def assert_nesting_error(info):
    assert info.is_valid is False
    assert len(info.errors) == 1
    (text,) = info.errors
    assert text.startswith(PARSE_ERROR_PREFIX)
    assert "nest" in text.lower()
    assert "256" in text


@pytest.mark.parametrize("opening, closing, per_repeat", NESTINGS)
def test_nesting_within_the_bound_parses(opening, closing, per_repeat):
    assert_parses(nested(opening, closing, WITHIN_BOUND // per_repeat))


def test_nesting_within_the_bound_in_node_properties_parses():
    assert_parses("MATCH (n " + "{a: " * WITHIN_BOUND + "1" + "}" * WITHIN_BOUND + ") RETURN n")


@pytest.mark.parametrize("opening, closing, per_repeat", NESTINGS)
def test_nesting_beyond_the_bound_is_a_parse_error(opening, closing, per_repeat):
    assert_nesting_error(parse_query(nested(opening, closing, BEYOND_BOUND // per_repeat)))


@pytest.mark.parametrize("depth", [BEYOND_BOUND, 100_000])
def test_unclosed_deep_nesting_fails_without_crashing(depth):
    info = parse_query("RETURN " + "(" * depth)
    assert info.is_valid is False
    assert len(info.errors) == 1
    assert info.errors[0].startswith(PARSE_ERROR_PREFIX)


def test_nesting_beyond_the_bound_on_a_worker_thread():
    texts = [nested(o, c, BEYOND_BOUND) for o, c in (("(", ")"), ("[", "]"), ("{a: ", "}"))]
    results = []
    worker = threading.Thread(target=lambda: results.extend(parse_query(t) for t in texts))
    worker.start()
    worker.join()
    assert len(results) == len(texts)
    for info in results:
        assert_nesting_error(info)
