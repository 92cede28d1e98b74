"""The dialect at the Python surface: how Corvane and parse_query take it, what
they refuse, how a validator shows it, and that every way of validating uses the
validator's own.

These tests check the plumbing, not the grammar: where a text is read alike in
both dialects they expect equal results; where the dialects may differ they only
expect each path to agree with the others of the same dialect."""

import pytest

from corvane import Corvane, QueryInfo, Schema, ValidationResult, parse_query

SCHEMA = Schema(
    {"Person": ["name", "born"], "Movie": ["title"]},
    {"ACTED_IN": ("Person", "Movie", ["roles"])},
)

# Read alike by both dialects.
PLAIN = [
    "MATCH (n) RETURN n",
    "MATCH (p:Person)-[:ACTED_IN]->(m:Movie) RETURN p.name, m.title",
    "MATCH (p:Persn) RETURN p.nam, x",
]

# Texts the dialects may read differently once cypher5 has its own rules: a syntax
# error (whose expected rules may differ), a keyword run into a name, backslash
# escapes, a doubled backtick, a doubled quote.
MAY_DIFFER = [
    "MATCH (n RETURN n",
    "RETURNn",
    "MATCH (n:Person) RETURNn.name",
    "MATCH (p:Person {name: 'O\\'Brien'}) RETURN p",
    'MATCH (p:Person) WHERE p.name = "a\\"b" RETURN p',
    "MATCH (p:Person) WHERE p.name = '\\\\' RETURN p",
    "MATCH (`a``b`:Person) RETURN `a``b`",
    "RETURN 'it''s'",
]

DIALECTS = ["core", "cypher5"]


def fields(obj):
    if isinstance(obj, ValidationResult):
        return (obj.is_valid, obj.errors, obj.syntax_errors, obj.semantic_errors, repr(obj))
    if isinstance(obj, QueryInfo):
        return (obj.is_valid, obj.errors, obj.labels_used, obj.rel_types_used, obj.properties_used, repr(obj))
    raise TypeError(obj)


# --- passing the dialect -------------------------------------------------------------------

VALIDATOR_CALLS = {
    "default": (lambda: Corvane(SCHEMA), "Corvane()"),
    "core-positional": (lambda: Corvane(SCHEMA, "core"), "Corvane()"),
    "core-keyword": (lambda: Corvane(SCHEMA, dialect="core"), "Corvane()"),
    "cypher5-positional": (lambda: Corvane(SCHEMA, "cypher5"), "Corvane(dialect='cypher5')"),
    "cypher5-keyword": (lambda: Corvane(SCHEMA, dialect="cypher5"), "Corvane(dialect='cypher5')"),
    "all-keywords": (lambda: Corvane(dialect="cypher5", schema=SCHEMA), "Corvane(dialect='cypher5')"),
    "str-subclass": (lambda: Corvane(SCHEMA, type("Name", (str,), {})("cypher5")), "Corvane(dialect='cypher5')"),
}


@pytest.mark.parametrize("make, shown", VALIDATOR_CALLS.values(), ids=VALIDATOR_CALLS.keys())
def test_a_validator_takes_its_dialect_by_position_or_keyword_and_shows_it(make, shown):
    assert repr(make()) == shown


PARSE_CALLS = {
    "positional": lambda query, dialect: parse_query(query, dialect),
    "keyword": lambda query, dialect: parse_query(query, dialect=dialect),
    "all-keywords": lambda query, dialect: parse_query(dialect=dialect, query=query),
}


@pytest.mark.parametrize("call", PARSE_CALLS.values(), ids=PARSE_CALLS.keys())
@pytest.mark.parametrize("dialect", DIALECTS)
def test_parse_query_takes_its_dialect_by_position_or_keyword(call, dialect):
    for query in PLAIN + MAY_DIFFER:
        assert fields(call(query, dialect)) == fields(parse_query(query, dialect))
    # The value reaches the check whichever way it is passed.
    with pytest.raises(ValueError, match="Unknown dialect 'cypher4'"):
        call("RETURN 1", "cypher4")


@pytest.mark.parametrize("query", PLAIN + MAY_DIFFER)
def test_the_default_dialect_is_core(query):
    assert fields(parse_query(query)) == fields(parse_query(query, "core"))
    assert fields(Corvane(SCHEMA).validate(query)) == fields(Corvane(SCHEMA, "core").validate(query))


@pytest.mark.parametrize("query", PLAIN)
def test_plain_queries_are_read_alike_by_both_dialects(query):
    assert fields(parse_query(query, "cypher5")) == fields(parse_query(query))
    assert fields(Corvane(SCHEMA, "cypher5").validate(query)) == fields(Corvane(SCHEMA).validate(query))


# --- refusals ------------------------------------------------------------------------------

CALLERS = {
    "Corvane": lambda *args, **kwargs: Corvane(SCHEMA, *args, **kwargs),
    "parse_query": lambda *args, **kwargs: parse_query("RETURN 1", *args, **kwargs),
}


@pytest.mark.parametrize("name", CALLERS)
@pytest.mark.parametrize(
    "value, shown",
    [("x", "'x'"), ("Core", "'Core'"), ("CYPHER5", "'CYPHER5'"), ("cypher 5", "'cypher 5'"), ("", "''"),
     ("core ", "'core '"), ("it's", '"it\'s"')],
    ids=["other", "capitalised", "upper-case", "spaced", "empty", "trailing-blank", "quote"],
)
def test_an_unknown_dialect_is_a_value_error(name, value, shown):
    expected = f"Unknown dialect {shown}: expected 'core' or 'cypher5'"
    for call in (lambda: CALLERS[name](value), lambda: CALLERS[name](dialect=value)):
        with pytest.raises(ValueError) as raised:
            call()
        assert type(raised.value) is ValueError and str(raised.value) == expected


@pytest.mark.parametrize("name", CALLERS)
@pytest.mark.parametrize(
    "value, type_name",
    [(None, "None"), (1, "int"), (b"core", "bytes"), (["core"], "list"), (SCHEMA, "Schema")],
    ids=["none", "int", "bytes", "list", "schema"],
)
def test_a_dialect_that_is_not_a_str_is_a_type_error(name, value, type_name):
    with pytest.raises(TypeError) as raised:
        CALLERS[name](dialect=value)
    assert str(raised.value) == f"{name}() argument 'dialect' must be str, not {type_name}"


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: Corvane(SCHEMA, "core", "core"), "Corvane() takes at most 2 arguments (3 given)"),
        (lambda: Corvane(SCHEMA, "core", dialect="core"), "Corvane() got multiple values for argument 'dialect'"),
        (lambda: Corvane(dialect="core"), "Corvane() missing required argument 'schema' (pos 1)"),
        (lambda: parse_query("RETURN 1", "core", "core"), "parse_query() takes at most 2 arguments (3 given)"),
        (lambda: parse_query("RETURN 1", "core", dialect="core"),
         "parse_query() got multiple values for argument 'dialect'"),
        (lambda: parse_query(dialect="core"), "parse_query() missing required argument 'query' (pos 1)"),
        # The arguments are checked in order: a bad query is reported before a bad dialect.
        (lambda: parse_query(1, "cypher4"), "parse_query() argument 'query' must be str, not int"),
        (lambda: Corvane({}, "cypher4"), "Corvane() argument 'schema' must be Schema, not dict"),
    ],
    ids=["validator-too-many", "validator-twice", "validator-no-schema", "parse-too-many", "parse-twice",
         "parse-no-query", "query-first", "schema-first"],
)
def test_argument_binding_errors(call, message):
    with pytest.raises(TypeError) as raised:
        call()
    assert str(raised.value) == message


# --- every way of validating uses the validator's dialect ----------------------------------


@pytest.mark.parametrize("dialect", DIALECTS)
def test_validate_batch_uses_the_validators_dialect(dialect):
    validator = Corvane(SCHEMA, dialect)
    queries = (PLAIN + MAY_DIFFER) * 40
    batch = validator.validate_batch(queries)
    assert [fields(result) for result in batch] == [fields(validator.validate(query)) for query in queries]


@pytest.mark.parametrize("dialect", DIALECTS)
@pytest.mark.parametrize("query", PLAIN + MAY_DIFFER)
def test_a_validator_and_parse_query_of_one_dialect_agree_on_syntax(dialect, query):
    result = Corvane(SCHEMA, dialect).validate(query)
    info = parse_query(query, dialect)
    assert info.is_valid == (not result.syntax_errors)
    assert [error.removeprefix("Parse error: ") for error in info.errors] == [
        error.removeprefix("Parse error: ") for error in result.syntax_errors
    ]

