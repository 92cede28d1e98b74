"""Findings with their kind, place and suggestion: ValidationResult.diagnostics,
QueryInfo.diagnostics and the Diagnostic class."""

import pickle

import pytest

from corvane import Corvane, Diagnostic, Schema, parse_query

SCHEMA = Schema(
    {"Person": ["name"], "Movie": ["title"], "Director": []},
    {
        "ACTED_IN": ("Person", "Movie", ["role"]),
        "DIRECTED": [("Person", "Movie", []), ("Director", "Movie", [])],
        "OWNS": [("Person", "Movie", []), ("Director", "Person", [])],
    },
)
VALIDATORS = {dialect: Corvane(SCHEMA, dialect) for dialect in ("core", "cypher5")}


def places(result):
    return [(d.kind, d.line, d.column, d.end_line, d.end_column, d.suggestion) for d in result.diagnostics]


# (query, [(kind, line, column, end_line, end_column, suggestion)]); the place is the
# offending name or token, the end just past it.
CASES = [
    ("MATCH (n:Persn) RETURN n", [("unknown_label", 1, 10, 1, 15, "Person")]),
    ("MATCH (n:Zzzzzzzz) RETURN n", [("unknown_label", 1, 10, 1, 18, None)]),
    ("MATCH (n:`Persn`) RETURN n", [("unknown_label", 1, 10, 1, 17, "Person")]),
    ("MATCH (a)-[:ACTD_IN]->(b) RETURN a", [("unknown_rel_type", 1, 13, 1, 20, "ACTED_IN")]),
    ("MATCH (n:Person {nme: 1}) RETURN n", [("unknown_property", 1, 18, 1, 21, None)]),
    ("MATCH (n:Person) RETURN n.nme", [("unknown_property", 1, 27, 1, 30, None)]),
    ("MATCH (n:Person) SET n.age = 1", [("unknown_property", 1, 24, 1, 27, None)]),
    ("MATCH (n) RETURN m", [("unbound_variable", 1, 18, 1, 19, None)]),
    # the labels of the node that does not fit
    (
        "MATCH (m:Movie)-[:ACTED_IN]->(p:Person) RETURN m",
        [("endpoint", 1, 10, 1, 15, None), ("endpoint", 1, 33, 1, 39, None)],
    ),
    # several lines, a tab, and characters of several bytes before the name
    ("MATCH (n:Person)\n\tWHERE n.name = 'é😀' RETURN q", [("unbound_variable", 2, 29, 2, 30, None)]),
    ("MATCH (n)\r\nRETURN n.x, m", [("unbound_variable", 2, 13, 2, 14, None)]),
    ("// ünïcødé\nMATCH (n:Persn) RETURN n", [("unknown_label", 2, 10, 2, 15, "Person")]),
    # a name in backticks that holds a line break ends on the next line
    ("MATCH (n) RETURN `a\nb`", [("unbound_variable", 1, 18, 2, 3, None)]),
    # a syntax error points at the word where the parse stopped, or at one character
    ("MATCH (n RETURN n", [("syntax", 1, 10, 1, 16, None)]),
    ("MATCH (n) RETURN n +", [("syntax", 1, 21, 1, 21, None)]),
    ("MATCH (n)\nRETURN 'ñ', )", [("syntax", 2, 13, 2, 14, None)]),
]


@pytest.mark.parametrize("dialect", ["core", "cypher5"])
@pytest.mark.parametrize("query, expected", CASES)
def test_each_finding_points_at_the_offending_name(dialect, query, expected):
    result = VALIDATORS[dialect].validate(query)
    assert places(result) == expected
    assert [d.message for d in result.diagnostics] == result.errors


@pytest.mark.parametrize(
    "query, expected",
    [
        # inside a subquery, a pattern predicate and a map projection
        ("MATCH (n:Person) WHERE EXISTS { (n)-[:ACTED_IN]->(:Movi) } RETURN n",
         [("unknown_label", 1, 52, 1, 56, "Movie")]),
        ("MATCH (n:Person) WHERE (n)-[:ACTED_IN]->(x) RETURN n", [("unbound_variable", 1, 42, 1, 43, None)]),
        ("MATCH (n:Person) RETURN n {.nme}", [("unknown_property", 1, 29, 1, 32, None)]),
        # the end that fits no pair of DIRECTED; where each end fits some pair but no
        # pair fits both, the type as written
        ("MATCH (d:Director)-[:DIRECTED]->(p:Person) RETURN d", [("endpoint", 1, 36, 1, 42, None)]),
        ("MATCH (s:Person)-[:OWNS]->(t:Person) RETURN s", [("endpoint", 1, 20, 1, 24, None)]),
        ("MATCH (d:Movie)-[:DIRECTED]->(p:Movie) RETURN d", [("endpoint", 1, 10, 1, 15, None)]),
        ("RETURN size((a)-->())", [("syntax", 1, 13, 1, 14, None)]),
    ],
)
def test_cypher5_constructs(query, expected):
    assert places(VALIDATORS["cypher5"].validate(query)) == expected


def test_a_valid_query_has_none_and_batches_have_them_too():
    queries = ["MATCH (n:Person) RETURN n", "MATCH (n:Persn) RETURN n", "MATCH (n RETURN n"]
    results = VALIDATORS["core"].validate_batch(queries)
    assert [places(r) for r in results] == [places(VALIDATORS["core"].validate(q)) for q in queries]
    assert results[0].diagnostics == []


def test_parse_query_gives_the_syntax_diagnostic():
    info = parse_query("MATCH (n:Person)\nRETURN n.name,")
    [diagnostic] = info.diagnostics
    assert (diagnostic.kind, diagnostic.message, diagnostic.line, diagnostic.column) == ("syntax", info.errors[0], 2, 15)
    assert parse_query("MATCH (n) RETURN n").diagnostics == []


@pytest.mark.parametrize(
    "make",
    [
        pytest.param(lambda: VALIDATORS["core"].validate("MATCH (n:Persn) RETURN m"), id="result"),
        pytest.param(lambda: VALIDATORS["core"].validate("MATCH (n RETURN n"), id="syntax-result"),
        pytest.param(lambda: parse_query("MATCH (n RETURN n"), id="query-info"),
    ],
)
def test_pickles_keep_the_diagnostics(make):
    original = make()
    copy = pickle.loads(pickle.dumps(original))
    assert copy.diagnostics == original.diagnostics and copy.errors == original.errors


def test_a_result_pickled_without_diagnostics_loads_and_says_so():
    reconstructor, (syntax_errors, semantic_errors, _) = VALIDATORS["core"].validate("RETURN m").__reduce__()
    old = reconstructor(syntax_errors, semantic_errors)
    assert old.errors == ["Variable 'm' is not bound in this scope"]
    with pytest.raises(ValueError, match="kept no positions"):
        old.diagnostics
    assert pickle.loads(pickle.dumps(old)).errors == old.errors


def test_reconstructors_refuse_diagnostics_that_do_not_match():
    reconstructor, (syntax_errors, semantic_errors, diagnostics) = VALIDATORS["core"].validate("RETURN m").__reduce__()
    other = Diagnostic("unbound_variable", "Variable 'x' is not bound in this scope", 1, 8, 1, 9)
    with pytest.raises(ValueError, match="does not match"):
        reconstructor(syntax_errors, semantic_errors, [other])
    with pytest.raises(ValueError, match="one diagnostic per error"):
        reconstructor(syntax_errors, semantic_errors, [])
    assert reconstructor(syntax_errors, semantic_errors, diagnostics).diagnostics == diagnostics


DIAGNOSTIC = Diagnostic("unknown_label", "Unknown node label: :Persn", 1, 10, 1, 15, "Person")


def test_diagnostic_is_an_immutable_value():
    same = Diagnostic(kind="unknown_label", message="Unknown node label: :Persn", line=1, column=10, end_line=1,
                      end_column=15, suggestion="Person")
    assert same == DIAGNOSTIC and hash(same) == hash(DIAGNOSTIC) and len({same, DIAGNOSTIC}) == 1
    assert DIAGNOSTIC != Diagnostic("unknown_label", "Unknown node label: :Persn", 1, 10, 1, 15)
    assert DIAGNOSTIC != ("unknown_label",)
    assert pickle.loads(pickle.dumps(DIAGNOSTIC)) == DIAGNOSTIC
    assert repr(DIAGNOSTIC) == (
        "Diagnostic(kind='unknown_label', message='Unknown node label: :Persn', line=1, column=10, "
        "end_line=1, end_column=15, suggestion='Person')"
    )
    with pytest.raises(AttributeError):
        DIAGNOSTIC.line = 2  # type: ignore[misc]
    with pytest.raises(TypeError):
        DIAGNOSTIC < DIAGNOSTIC  # type: ignore[operator]


@pytest.mark.parametrize(
    "args, error",
    [
        (("syntax", "m", 1, 1, 1), TypeError),
        ((1, "m", 1, 1, 1, 1), TypeError),
        (("syntax", "m", "1", 1, 1, 1), TypeError),
        (("syntax", "m", True, 1, 1, 1), TypeError),
        (("syntax", "m", 0, 1, 1, 1), ValueError),
        (("syntax", "m", 1, 1, 1, 1, 5), TypeError),
    ],
)
def test_diagnostic_refuses_bad_fields(args, error):
    with pytest.raises(error):
        Diagnostic(*args)


def test_str_subclasses_are_kept_as_plain_str():
    class Text(str):
        pass

    diagnostic = Diagnostic(Text("syntax"), Text("m"), 1, 1, 1, 2, Text("s"))
    assert {type(diagnostic.kind), type(diagnostic.message), type(diagnostic.suggestion)} == {str}
