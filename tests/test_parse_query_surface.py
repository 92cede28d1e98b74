"""parse_query's argument handling and the QueryInfo objects it returns."""

import re
import sys
import unicodedata
import weakref

import pytest

from _corvane import QueryInfo, parse_query

EXAMPLE = "MATCH (p:Person)-[:ACTED_IN]->(m:Movie) RETURN p.name"

# The worked syntax-error example: the furthest failure is after "(n ".
BROKEN = "MATCH (n RETURN n"
BROKEN_ERROR = "\n".join(
    [
        " --> 1:10",
        "  |",
        "1 | MATCH (n RETURN n",
        "  |          ^---",
        "  |",
        "  = expected node_labels or properties",
    ]
)

LIST_ATTRIBUTES = ["errors", "labels_used", "rel_types_used", "properties_used"]


# --- a reference for the debug rendering of texts in reprs ----------------------

_ESCAPES = {"\\": "\\\\", '"': '\\"', "\n": "\\n", "\r": "\\r", "\t": "\\t", "\0": "\\0"}
_NON_PRINTABLE_CATEGORIES = {"Cc", "Cf", "Cs", "Co", "Zl", "Zp"}


def _is_printable(ch):
    category = unicodedata.category(ch)
    if category in _NON_PRINTABLE_CATEGORIES:
        return False
    if category == "Zs":
        return ch == " "
    code = ord(ch)
    return (code & 0xFFFE) != 0xFFFE and not 0xFDD0 <= code <= 0xFDEF


def debug_quote(text):
    parts = []
    for ch in text:
        if ch in _ESCAPES:
            parts.append(_ESCAPES[ch])
        elif _is_printable(ch):
            parts.append(ch)
        else:
            parts.append("\\u{%x}" % ord(ch))
    return '"' + "".join(parts) + '"'


def debug_list(items):
    return "[" + ", ".join(debug_quote(item) for item in items) + "]"


def expected_repr(info):
    return (
        f"QueryInfo(is_valid={'true' if info.is_valid else 'false'}, "
        f"labels={debug_list(info.labels_used)}, "
        f"rel_types={debug_list(info.rel_types_used)}, "
        f"properties={debug_list(info.properties_used)}, "
        f"errors={debug_list(info.errors)})"
    )


# --- arguments ------------------------------------------------------------------


class TextSubclass(str):
    pass


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        pytest.param((42,), {}, "parse_query() argument 'query' must be str, not int", id="int"),
        pytest.param(
            (None,), {}, "parse_query() argument 'query' must be str, not None", id="none"
        ),
        pytest.param(
            (b"MATCH (n) RETURN n",), {}, "parse_query() argument 'query' must be str, not bytes",
            id="bytes",
        ),
        pytest.param(
            (), {"query": 1.5}, "parse_query() argument 'query' must be str, not float",
            id="keyword-float",
        ),
        pytest.param(
            (), {}, "parse_query() missing required argument 'query' (pos 1)", id="missing"
        ),
        pytest.param(
            ("a", "core", "b"), {}, "parse_query() takes at most 2 arguments (3 given)", id="surplus"
        ),
        pytest.param(
            (), {"text": "a"}, "parse_query() got an unexpected keyword argument 'text'",
            id="unexpected-keyword",
        ),
        pytest.param(
            ("a",), {"query": "b"}, "parse_query() got multiple values for argument 'query'",
            id="duplicate",
        ),
    ],
)
def test_argument_errors(args, kwargs, message):
    with pytest.raises(TypeError, match=f"^{re.escape(message)}$"):
        parse_query(*args, **kwargs)


def test_lone_surrogate_raises_the_encoding_error():
    with pytest.raises(UnicodeEncodeError):
        parse_query("MATCH (n) RETURN n\ud800")


@pytest.mark.parametrize(
    "call",
    [
        pytest.param(lambda q: parse_query(query=q), id="keyword"),
        # A keyword name built at run time is not interned, so it is matched by value.
        pytest.param(
            lambda q: parse_query(**{"".join(["qu", "ery"]): q}), id="keyword-not-interned"
        ),
        pytest.param(lambda q: parse_query(TextSubclass(q)), id="str-subclass"),
    ],
)
@pytest.mark.parametrize("query", [EXAMPLE, BROKEN], ids=["valid", "broken"])
def test_other_call_forms_behave_as_the_positional_form(call, query):
    assert repr(call(query)) == repr(parse_query(query))


@pytest.mark.parametrize(
    "query",
    [
        pytest.param("", id="empty"),
        pytest.param("   ", id="blank"),
        pytest.param("\0", id="nul"),
        pytest.param("MATCH (n RETURN n", id="broken-pattern"),
        pytest.param("RETURN 'x", id="unterminated-string"),
        pytest.param("(" * 5000, id="deep-nesting"),
        pytest.param("MATCH (n) RETURN n\n" * 1000, id="many-lines"),
    ],
)
def test_bad_queries_are_reported_not_raised(query):
    info = parse_query(query)
    assert type(info) is QueryInfo
    assert info.is_valid is False
    assert len(info.errors) == 1
    assert info.errors[0].startswith("Parse error: ")
    assert (info.labels_used, info.rel_types_used, info.properties_used) == ([], [], [])


# --- QueryInfo ----------------------------------------------------------------------


def test_documented_example():
    info = parse_query(EXAMPLE)
    assert info.is_valid is True
    assert info.labels_used == ["Movie", "Person"]
    assert info.rel_types_used == ["ACTED_IN"]
    assert info.properties_used == ["name"]
    assert info.errors == []
    assert repr(info) == (
        'QueryInfo(is_valid=true, labels=["Movie", "Person"], rel_types=["ACTED_IN"], '
        'properties=["name"], errors=[])'
    )


def test_syntax_error_is_reported_with_its_prefix():
    info = parse_query(BROKEN)
    assert info.is_valid is False
    assert info.errors == ["Parse error: " + BROKEN_ERROR]
    assert repr(info) == (
        "QueryInfo(is_valid=false, labels=[], rel_types=[], properties=[], errors=["
        '"Parse error:  --> 1:10\\n  |\\n1 | MATCH (n RETURN n\\n  |          ^---\\n'
        '  |\\n  = expected node_labels or properties"])'
    )


@pytest.mark.parametrize(
    "query, truth", [(EXAMPLE, True), (BROKEN, False)], ids=["valid", "broken"]
)
def test_truth_value_is_is_valid(query, truth):
    info = parse_query(query)
    assert bool(info) is truth
    assert info.is_valid is truth


@pytest.mark.parametrize("query", [EXAMPLE, BROKEN], ids=["valid", "broken"])
def test_str_is_repr(query):
    info = parse_query(query)
    assert str(info) == repr(info)


def test_has_no_length():
    with pytest.raises(TypeError):
        len(parse_query(EXAMPLE))


@pytest.mark.parametrize(
    "query, attribute",
    [
        pytest.param(BROKEN, "errors", id="errors"),
        pytest.param(EXAMPLE, "labels_used", id="labels_used"),
        pytest.param(EXAMPLE, "rel_types_used", id="rel_types_used"),
        pytest.param(EXAMPLE, "properties_used", id="properties_used"),
    ],
)
def test_list_attributes_are_fresh_on_every_read(query, attribute):
    info = parse_query(query)
    first = getattr(info, attribute)
    second = getattr(info, attribute)
    assert first == second
    assert first is not second
    assert first and all(type(item) is str for item in first)
    first.append("changed")
    first[0] = "changed"
    assert getattr(info, attribute) == second


@pytest.mark.parametrize("attribute", ["is_valid", *LIST_ATTRIBUTES])
def test_attributes_are_read_only(attribute):
    info = parse_query(EXAMPLE)
    with pytest.raises(AttributeError):
        setattr(info, attribute, [])
    with pytest.raises(AttributeError):
        delattr(info, attribute)


def test_instances_have_no_dict_and_no_weak_references():
    info = parse_query(EXAMPLE)
    assert not hasattr(info, "__dict__")
    with pytest.raises(AttributeError):
        info.extra = 1
    with pytest.raises(TypeError):
        weakref.ref(info)


@pytest.mark.parametrize(
    "attribute, doc",
    [
        ("is_valid", "True if the query is syntactically valid."),
        ("errors", "Syntax error messages (empty if valid)."),
        ("labels_used", "Node labels referenced in the query."),
        ("rel_types_used", "Relationship types referenced in the query."),
        ("properties_used", 'Property keys accessed in the query (e.g. ``["name", "age"]``).'),
    ],
)
def test_attribute_docstrings(attribute, doc):
    assert getattr(QueryInfo, attribute).__doc__ == doc


def test_attribute_order():
    public = [name for name in vars(QueryInfo) if not name.startswith("_")]
    assert public == ["is_valid", *LIST_ATTRIBUTES, "diagnostics"]


# --- debug rendering in repr ----------------------------------------------------------
# The error text of a query that does not parse shows the failing line, so
# characters put on that line come back through repr's debug rendering.


@pytest.mark.parametrize(
    "ch, rendered",
    [
        pytest.param('"', '\\"', id="double-quote"),
        pytest.param("\\", "\\\\", id="backslash"),
        pytest.param("\t", "\\t", id="tab"),
        pytest.param("\0", "\\0", id="nul"),
        pytest.param("\x01", "\\u{1}", id="c0-control"),
        pytest.param("\x7f", "\\u{7f}", id="delete"),
        pytest.param("\x85", "\\u{85}", id="c1-control"),
        pytest.param("\xa0", "\\u{a0}", id="no-break-space"),
        pytest.param("\xad", "\\u{ad}", id="soft-hyphen"),
        pytest.param("\u200b", "\\u{200b}", id="zero-width-space"),
        pytest.param("\u2028", "\\u{2028}", id="line-separator"),
        pytest.param("\u3000", "\\u{3000}", id="ideographic-space"),
        pytest.param("\ufeff", "\\u{feff}", id="byte-order-mark"),
        pytest.param("\ue000", "\\u{e000}", id="private-use"),
        pytest.param("\U0010fffd", "\\u{10fffd}", id="supplementary-private-use"),
        pytest.param("\uffff", "\\u{ffff}", id="noncharacter"),
        pytest.param("'", "'", id="single-quote"),
        pytest.param(" ", " ", id="space"),
        pytest.param("\xe9", "\xe9", id="latin-letter"),
        pytest.param("\u4e2d", "\u4e2d", id="cjk-letter"),
        pytest.param("\U0001f600", "\U0001f600", id="emoji"),
    ],
)
def test_repr_escapes_characters_of_error_texts(ch, rendered):
    info = parse_query('RETURN "x' + ch + "y")
    assert info.errors and ('RETURN "x' + ch + "y") in info.errors[0]
    assert '1 | RETURN \\"x' + rendered + "y\\n" in repr(info)


def test_repr_escape_of_a_backslash_before_a_quote():
    info = parse_query('RETURN "a\\"b')
    assert '1 | RETURN \\"a\\\\\\"b\\n' in repr(info)


def test_repr_renders_every_non_printable_category():
    # Every Cc, Cf, Zs, Zl and Zp character, samples of the private use areas and
    # of printable text, all on the one line the error text shows. Line breaks
    # are left out: the shown line drops them.
    escaped_categories = {"Cc", "Cf", "Zs", "Zl", "Zp"}
    chars = [
        chr(code)
        for code in range(sys.maxunicode + 1)
        if unicodedata.category(chr(code)) in escaped_categories and chr(code) not in "\r\n"
    ]
    chars += ["\ue000", "\uf8ff", "\U000f0000", "\U000ffffd", "\U00100000", "\U0010fffd"]
    chars += ["a", "Z", "'", "\xe9", "\u0416", "\u4e2d", "\U0001f600", "\u00e0"]
    line = 'RETURN "' + "".join(chars)
    info = parse_query(line)
    assert line in info.errors[0]
    assert repr(info) == expected_repr(info)
