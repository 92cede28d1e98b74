"""Pickling: Schema, Corvane, ValidationResult and QueryInfo survive round trips with
equal content, through reconstructors that pickles find in corvane._pickle."""

import copy
import pickle
import pickletools
import re
import subprocess
import sys

import pytest

import _corvane
from corvane import Corvane, CypherGenerator, QueryInfo, Schema, ValidationResult, _pickle, parse_query

PROTOCOLS = list(range(pickle.HIGHEST_PROTOCOL + 1))

SCHEMAS = {
    "empty": Schema({}, {}),
    "movies": Schema(
        {"Person": ["name", "born"], "Movie": ["title", "released", "tagline"]},
        {"ACTED_IN": ("Person", "Movie", ["roles"]), "FOLLOWS": ("Person", "Person", [])},
    ),
    # Names that are not plain identifiers, non-ASCII text and an order that is not sorted.
    "unusual": Schema(
        {"Zebra": [], "`odd label`": ["a b", "ключ"], "Ä": ["z", "a"]},
        {"R": ("Zebra", "Ä", ["w", "v"]), "\u00e9t\u00e9": ("Ä", "Nowhere", [])},
    ),
}

QUERIES = {
    "valid": "MATCH (p:Person)-[:ACTED_IN]->(m:Movie) RETURN p.name, m.title",
    "semantic": "MATCH (p:Persn)-[:ACTED_IN]->(m:Movie) RETURN p.nam, x, y",
    "syntax": 'MATCH (n:Person)\n\tWHERE n.name = "caf\u00e9" AND\nRETURN n',
    "empty": "",
    "call": "CALL db.labels()",
    # Texts the two dialects may read differently: a keyword run into a name, an escape.
    "run-together": "MATCH (n:Person) RETURNn",
    "escape": "MATCH (p:Person {name: 'O\\'Brien'}) RETURN p",
}


def fields(obj):
    if isinstance(obj, ValidationResult):
        return (obj.is_valid, obj.errors, obj.syntax_errors, obj.semantic_errors, obj.diagnostics, repr(obj))
    if isinstance(obj, QueryInfo):
        return (obj.is_valid, obj.errors, obj.labels_used, obj.rel_types_used, obj.properties_used, obj.diagnostics,
                repr(obj))
    if isinstance(obj, Schema):
        return (obj.to_dict(), obj.node_labels(), obj.rel_types(), repr(obj))
    raise TypeError(obj)


def round_trip(obj, protocol=pickle.HIGHEST_PROTOCOL):
    copied = pickle.loads(pickle.dumps(obj, protocol=protocol))
    assert type(copied) is type(obj) and copied is not obj
    return copied


@pytest.fixture(scope="module")
def validator():
    return Corvane(SCHEMAS["movies"])


@pytest.mark.parametrize("protocol", PROTOCOLS)
@pytest.mark.parametrize("name", SCHEMAS)
def test_schema_round_trip_keeps_content_and_order(name, protocol):
    schema = SCHEMAS[name]
    assert fields(round_trip(schema, protocol)) == fields(schema)


@pytest.mark.parametrize("name", SCHEMAS)
def test_validator_round_trip_validates_alike(name):
    validator = Corvane(SCHEMAS[name])
    copied = round_trip(validator)
    assert repr(copied) == "Corvane()"
    for query in QUERIES.values():
        assert fields(copied.validate(query)) == fields(validator.validate(query))


@pytest.mark.parametrize("protocol", PROTOCOLS)
@pytest.mark.parametrize(
    "dialect, shown", [("core", "Corvane()"), ("cypher5", "Corvane(dialect='cypher5')")]
)
def test_validator_round_trip_keeps_its_dialect(dialect, shown, protocol):
    validator = Corvane(SCHEMAS["movies"], dialect)
    copied = round_trip(validator, protocol)
    assert repr(copied) == repr(validator) == shown
    for query in QUERIES.values():
        assert fields(copied.validate(query)) == fields(validator.validate(query))
    assert repr(copy.deepcopy(validator)) == shown


class _PickledBeforeDialects:
    """Reduces as a validator did before it had a dialect: to its schema's dict alone."""

    def __init__(self, schema):
        self.schema = schema

    def __reduce__(self):
        return _pickle.corvane, (self.schema.to_dict(),)


@pytest.mark.parametrize("protocol", PROTOCOLS)
def test_pickles_from_before_dialects_load_as_core_validators(protocol):
    old = pickle.dumps(_PickledBeforeDialects(SCHEMAS["movies"]), protocol=protocol)
    loaded = pickle.loads(old)
    core = Corvane(SCHEMAS["movies"])
    assert type(loaded) is Corvane and repr(loaded) == "Corvane()"
    for query in QUERIES.values():
        assert fields(loaded.validate(query)) == fields(core.validate(query))


@pytest.mark.parametrize("protocol", PROTOCOLS)
@pytest.mark.parametrize("query", QUERIES.values(), ids=QUERIES.keys())
def test_validation_result_round_trip(validator, query, protocol):
    result = validator.validate(query)
    copied = round_trip(result, protocol)
    assert fields(copied) == fields(result)
    assert (bool(copied), len(copied)) == (bool(result), len(result))


@pytest.mark.parametrize("protocol", PROTOCOLS)
@pytest.mark.parametrize("query", QUERIES.values(), ids=QUERIES.keys())
def test_query_info_round_trip(query, protocol):
    info = parse_query(query)
    assert fields(round_trip(info, protocol)) == fields(info)


def test_batches_of_results_round_trip(validator):
    results = validator.validate_batch(list(QUERIES.values()) * 20)
    assert [fields(r) for r in pickle.loads(pickle.dumps(results))] == [fields(r) for r in results]


def test_copy_and_deepcopy(validator):
    for obj in (SCHEMAS["movies"], validator.validate(QUERIES["semantic"]), parse_query(QUERIES["valid"])):
        assert fields(copy.copy(obj)) == fields(obj)
        assert fields(copy.deepcopy(obj)) == fields(obj)
    query = QUERIES["semantic"]
    assert fields(copy.deepcopy(validator).validate(query)) == fields(validator.validate(query))


def test_reductions_are_plain_data_for_named_reconstructors(validator):
    schema = SCHEMAS["movies"]
    result = validator.validate(QUERIES["semantic"])
    info = parse_query(QUERIES["valid"])
    assert schema.__reduce__() == (_pickle.schema, (schema.to_dict(),))
    assert validator.__reduce__() == (_pickle.corvane, (schema.to_dict(), "core"))
    assert Corvane(schema, "cypher5").__reduce__() == (_pickle.corvane, (schema.to_dict(), "cypher5"))
    assert result.__reduce__() == (
        _pickle.validation_result, (result.syntax_errors, result.semantic_errors, result.diagnostics)
    )
    assert info.__reduce__() == (
        _pickle.query_info,
        (info.errors, info.labels_used, info.rel_types_used, info.properties_used, info.diagnostics),
    )
    # A pickle names nothing but the reconstructors and the public Diagnostic class: the
    # other classes stay unnamed.
    data = pickle.dumps([schema, validator, result, info], protocol=2)
    names = {arg for op, arg, _ in pickletools.genops(data) if op.name == "GLOBAL"}
    assert names == {f"corvane._pickle {name}" for name in ("schema", "corvane", "validation_result", "query_info")} | {
        "corvane Diagnostic"
    }


def test_reconstructors_live_only_in_corvane_pickle():
    for name in _pickle.__all__:
        reconstructor = getattr(_pickle, name)
        assert reconstructor.__module__ == "corvane._pickle" and reconstructor.__name__ == name
        assert reconstructor not in vars(_corvane).values()
    assert _corvane.__all__ == ["Schema", "Corvane", "ValidationResult", "CypherGenerator", "QueryInfo",
                                "parse_query", "Diagnostic"]


@pytest.mark.parametrize(
    "reconstructor, args, error, message",
    [
        ("validation_result", (["a", "b"], []), ValueError, "at most one syntax error"),
        ("validation_result", (["a"], ["b"]), ValueError, "holds no semantic errors"),
        ("validation_result", ("a", []), TypeError, "syntax_errors"),
        ("validation_result", ([], [1]), TypeError, "semantic_errors"),
        ("query_info", (["a", "b"], [], [], []), ValueError, "at most one error"),
        ("query_info", (["a"], ["A"], [], []), ValueError, "lists no labels"),
        ("query_info", ([], ["B", "A"], [], []), ValueError, "'labels_used' must be sorted and unique"),
        ("query_info", ([], [], ["R", "R"], []), ValueError, "'rel_types_used' must be sorted and unique"),
        ("query_info", ([], [], [], ["b", "a"]), ValueError, "'properties_used' must be sorted and unique"),
        ("schema", ({"nodes": {}},), KeyError, "'relationships' key missing from dict"),
        ("corvane", ({"nodes": {"A": "x"}, "relationships": {}},), TypeError,
         "Expected list[str] for node properties of label 'A'"),
        ("corvane", ({"nodes": {}, "relationships": {}}, "cypher4"), ValueError,
         "Unknown dialect 'cypher4': expected 'core' or 'cypher5'"),
        ("corvane", ({"nodes": {}, "relationships": {}}, None), TypeError,
         "corvane() argument 'dialect' must be str, not None"),
    ],
)
def test_reconstructors_refuse_what_no_object_holds(reconstructor, args, error, message):
    with pytest.raises(error, match=re.escape(message)):
        getattr(_pickle, reconstructor)(*args)


def test_reconstructed_results_keep_their_invariants():
    result = _pickle.validation_result([], ["x", "x"])
    assert (result.is_valid, result.errors, len(result)) == (False, ["x", "x"], 2)
    assert _pickle.validation_result([], []).is_valid
    assert not _pickle.query_info(["Parse error: x"], [], [], []).is_valid
    assert _pickle.query_info([], ["A", "B", "a"], [], []).labels_used == ["A", "B", "a"]


def test_pickles_load_in_a_fresh_interpreter(validator):
    objects = [SCHEMAS["unusual"], validator, validator.validate(QUERIES["syntax"]), parse_query(QUERIES["valid"])]
    script = (
        "import pickle, sys\n"
        "schema, validator, result, info = pickle.load(sys.stdin.buffer)\n"
        "print(repr(schema.to_dict()))\n"
        "print(repr(validator.validate('MATCH (p:Persn) RETURN p').errors))\n"
        "print(repr(result.errors))\n"
        "print(repr(info))\n"
    )
    completed = subprocess.run(
        [sys.executable, "-c", script], input=pickle.dumps(objects), capture_output=True, timeout=60
    )
    assert completed.returncode == 0, completed.stderr.decode()
    assert completed.stdout.decode().splitlines() == [
        repr(SCHEMAS["unusual"].to_dict()),
        repr(validator.validate("MATCH (p:Persn) RETURN p").errors),
        repr(objects[2].errors),
        repr(objects[3]),
    ]


def test_a_generator_is_not_picklable():
    # Its random state is meant to stay with one object; it has no reduction.
    with pytest.raises((TypeError, pickle.PicklingError)):
        pickle.dumps(CypherGenerator(SCHEMAS["movies"], seed=1))
