"""The CypherGenerator class: query shapes, seeds, errors and its Python surface."""

import collections
import inspect
import re
import subprocess
import sys
import textwrap
import threading
import weakref

import pytest

import _corvane
from _corvane import CypherGenerator, Schema

TYPES = [
    "match_return",
    "match_where_return",
    "create",
    "merge",
    "aggregation",
    "match_relationship",
    "create_relationship",
    "match_set",
    "match_delete",
    "with_chain",
    "distinct_return",
    "order_by",
    "unwind",
]

NODES = {
    "Person": ["name", "age", "email", "born", "city"],
    "Movie": ["title", "released"],
    "Genre": ["name"],
    "Tag": [],
}
RELATIONSHIPS = {
    "ACTED_IN": ("Person", "Movie", ["role"]),
    "KNOWS": ("Person", "Person", []),
    "IN_GENRE": ("Movie", "Genre", []),
}

SCALAR = r'(?:"(?:Alice|Bob|Carol|Neo4j|hello)"|[1-9][0-9]?|100|true|false|\$(?:name|id|value|limit))'
LIMIT = r"(?: LIMIT (?:[1-9]|[1-4][0-9]|50))?"


def movie_schema():
    return Schema(NODES, RELATIONSHIPS)


def empty_schema():
    return Schema({}, {})


def sequence(generator, rounds=20):
    return [generator.generate(t) for _ in range(rounds) for t in TYPES]


class Index:
    """An integer-like object that is not an int."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class Text(str):
    pass


# --- supported types -----------------------------------------------------------


def test_supported_types_on_the_class_lists_the_thirteen_names_in_order():
    assert CypherGenerator.supported_types() == TYPES


def test_supported_types_on_an_instance_and_fresh_lists():
    generator = CypherGenerator(empty_schema(), 1)
    first = generator.supported_types()
    second = CypherGenerator.supported_types()
    assert first == second == TYPES
    assert first is not second
    first.clear()
    assert CypherGenerator.supported_types() == TYPES


@pytest.mark.parametrize("query_type", TYPES)
@pytest.mark.parametrize("schema", [movie_schema, empty_schema], ids=["movies", "empty"])
def test_every_supported_type_is_accepted(schema, query_type):
    generator = CypherGenerator(schema(), seed=3)
    for _ in range(20):
        query = generator.generate(query_type)
        assert type(query) is str and query


# --- exact shapes ----------------------------------------------------------------


@pytest.mark.parametrize(
    "query_type, pattern",
    [
        ("match_return", r"MATCH \(n:Node\) RETURN n" + LIMIT),
        ("match_where_return", r"MATCH \(n:Node\) RETURN n" + LIMIT),
        ("create", r"CREATE \(n:Node\) RETURN n"),
        ("merge", r"MERGE \(n:Node\) RETURN n"),
        ("aggregation", r"MATCH \(n:Node\) RETURN count\(n\) AS result"),
        ("match_relationship", r"MATCH \(n:Node\) RETURN n"),
        ("create_relationship", r"CREATE \(n:Node\) RETURN n"),
        ("match_set", r"MATCH \(n:Node\) RETURN n"),
        ("match_delete", r"MATCH \(n:Node\) DETACH DELETE n"),
        ("with_chain", r"MATCH \(n:Node\) WITH n AS val RETURN count\(\*\)"),
        ("distinct_return", r"MATCH \(n:Node\) RETURN DISTINCT n" + LIMIT),
        ("order_by", r"MATCH \(n:Node\) RETURN n ORDER BY n" + LIMIT),
        ("unwind", rf"UNWIND \[{SCALAR}(?:, {SCALAR}){{1,3}}\] AS item RETURN item"),
    ],
)
def test_empty_schema_outputs(query_type, pattern):
    generator = CypherGenerator(empty_schema(), seed=17)
    for _ in range(100):
        assert re.fullmatch(pattern, generator.generate(query_type))


@pytest.mark.parametrize(
    "query_type, pattern",
    [
        ("match_return", r"MATCH \(n:(?P<l>\w+)\) RETURN n" + LIMIT),
        ("match_where_return", rf"MATCH \(n:(?P<l>\w+)\) WHERE n\.(?P<p>\w+) = (?:\"(?:Alice|Bob|Carol|Neo4j)\"|\$(?:name|id|value)) RETURN n\.(?P=p)" + LIMIT),
        ("aggregation", r"MATCH \(n:(?P<l>\w+)\) RETURN count\(n\.(?P<p>\w+)\) AS result"),
        ("match_set", rf"MATCH \(n:(?P<l>\w+)\) SET n\.(?P<p>\w+) = (?:\"(?:Alice|Bob|Carol|Neo4j)\"|\$(?:name|id|value)) RETURN n"),
        ("with_chain", r"MATCH \(n:(?P<l>\w+)\) WITH n\.(?P<p>\w+) AS val RETURN count\(\*\)"),
        ("distinct_return", r"MATCH \(n:(?P<l>\w+)\) RETURN DISTINCT n\.(?P<p>\w+)" + LIMIT),
        ("order_by", r"MATCH \(n:(?P<l>\w+)\) RETURN n ORDER BY n\.(?P<p>\w+)(?: DESC)?" + LIMIT),
        ("unwind", r"MATCH \(n:(?P<l>\w+)\) UNWIND n\.(?P<p>\w+) AS item RETURN item"),
        ("match_delete", r"MATCH \(n:(?P<l>\w+)\) DETACH DELETE n"),
    ],
)
def test_label_and_key_come_from_the_schema(query_type, pattern):
    schema = Schema({"Person": ["name"], "Movie": ["title"]}, {})
    generator = CypherGenerator(schema, seed=5)
    labels = set()
    for _ in range(200):
        match = re.fullmatch(pattern, generator.generate(query_type))
        assert match
        labels.add(match["l"])
        if "p" in match.groupdict():
            assert match["p"] == schema.node_properties(match["l"])[0]
    assert labels == {"Person", "Movie"}


@pytest.mark.parametrize(
    "query_type, pattern",
    [
        (
            "match_relationship",
            r"(?:OPTIONAL )?MATCH \(a:(?P<s>\w+)\)-\[r:(?P<t>\w+)\]->\(b:(?P<g>\w+)\) RETURN a, r, b",
        ),
        (
            "create_relationship",
            r"MATCH \(a:(?P<s>\w+)\),\(b:(?P<g>\w+)\) CREATE \(a\)-\[r:(?P<t>\w+)\]->\(b\) RETURN r",
        ),
    ],
)
def test_relationship_queries_use_the_declared_endpoints(query_type, pattern):
    generator = CypherGenerator(movie_schema(), seed=9)
    seen = set()
    for _ in range(300):
        match = re.fullmatch(pattern, generator.generate(query_type))
        assert match
        assert (match["s"], match["g"]) == RELATIONSHIPS[match["t"]][:2]
        seen.add(match["t"])
    assert seen == set(RELATIONSHIPS)


def test_match_relationship_is_optional_about_one_time_in_four():
    generator = CypherGenerator(movie_schema(), seed=2024)
    optional = sum(generator.generate("match_relationship").startswith("OPTIONAL ") for _ in range(4000))
    assert 850 < optional < 1150


def test_a_one_key_label_creates_a_map_with_exactly_that_key():
    generator = CypherGenerator(Schema({"Person": ["name"]}, {}), seed=12)
    for _ in range(200):
        assert re.fullmatch(rf"CREATE \(n:Person \{{name: {SCALAR}\}}\) RETURN n", generator.generate("create"))
        assert re.fullmatch(rf"MERGE \(n:Person \{{name: {SCALAR}\}}\) RETURN n", generator.generate("merge"))


def test_a_five_key_label_creates_maps_of_one_to_three_distinct_keys():
    keys = NODES["Person"]
    generator = CypherGenerator(Schema({"Person": keys}, {}), seed=13)
    sizes = collections.Counter()
    for _ in range(1500):
        query = generator.generate("create")
        match = re.fullmatch(r"CREATE \(n:Person \{(.*)\}\) RETURN n", query)
        assert match, query
        entries = [entry.split(": ", 1) for entry in match[1].split(", ")]
        names = [name for name, _ in entries]
        assert len(set(names)) == len(names)
        assert set(names) <= set(keys)
        assert all(re.fullmatch(SCALAR, value) for _, value in entries)
        sizes[len(names)] += 1
    assert set(sizes) == {1, 2, 3}


def test_names_are_inserted_verbatim():
    schema = Schema({"my label": ["a-b"]}, {"HAS PART": ("x y", "z", [])})
    generator = CypherGenerator(schema, seed=1)
    assert generator.generate("match_delete") == "MATCH (n:my label) DETACH DELETE n"
    assert generator.generate("create_relationship") == "MATCH (a:x y),(b:z) CREATE (a)-[r:HAS PART]->(b) RETURN r"
    assert generator.generate("aggregation") == "MATCH (n:my label) RETURN count(n.a-b) AS result"


# --- every query parses ----------------------------------------------------------------


@pytest.mark.parametrize("seed", [0, 1, 42, 2**64 - 1])
@pytest.mark.parametrize("schema", [movie_schema, empty_schema], ids=["movies", "empty"])
def test_every_generated_query_parses(schema, seed):
    generator = CypherGenerator(schema(), seed)
    for query in sequence(generator, rounds=40):
        info = _corvane.parse_query(query)
        assert info.is_valid, (query, info.errors)


# --- seeds and reproducibility ---------------------------------------------------------


def test_same_seed_and_schema_built_alike_give_the_same_sequence():
    first = CypherGenerator(movie_schema(), 42)
    second = CypherGenerator(movie_schema(), seed=42)
    assert sequence(first) == sequence(second)


def test_two_generators_of_one_schema_object_agree():
    schema = movie_schema()
    assert sequence(CypherGenerator(schema, 7)) == sequence(CypherGenerator(schema, 7))


def test_a_schema_rebuilt_from_its_export_gives_the_same_sequence():
    schema = movie_schema()
    rebuilt = Schema.from_dict(schema.to_dict())
    assert sequence(CypherGenerator(schema, 8)) == sequence(CypherGenerator(rebuilt, 8))


def test_different_seeds_give_different_sequences():
    assert sequence(CypherGenerator(movie_schema(), 1)) != sequence(CypherGenerator(movie_schema(), 2))


def test_the_sequence_is_the_same_in_another_process():
    script = textwrap.dedent(
        f"""
        from _corvane import CypherGenerator, Schema
        generator = CypherGenerator(Schema({NODES!r}, {RELATIONSHIPS!r}), seed=99)
        for _ in range(10):
            for query_type in CypherGenerator.supported_types():
                print(generator.generate(query_type))
        """
    )
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True)
    assert result.stdout.splitlines() == sequence(CypherGenerator(movie_schema(), seed=99), rounds=10)


@pytest.mark.parametrize("seed", [None, "absent"])
def test_unseeded_generators_differ(seed):
    def make():
        if seed == "absent":
            return CypherGenerator(movie_schema())
        return CypherGenerator(movie_schema(), seed=None)

    assert sequence(make()) != sequence(make())


@pytest.mark.parametrize("seed", [0, 1, 2**63, 2**64 - 1, True, Index(5)], ids=repr)
def test_seeds_in_range_are_accepted(seed):
    CypherGenerator(movie_schema(), seed).generate("create")


def test_an_index_object_seeds_like_its_int():
    assert sequence(CypherGenerator(movie_schema(), Index(5))) == sequence(CypherGenerator(movie_schema(), 5))


@pytest.mark.parametrize(
    "seed, error",
    [
        (-1, OverflowError),
        (2**64, OverflowError),
        (-(2**70), OverflowError),
        (Index(-1), OverflowError),
        (1.0, TypeError),
        ("1", TypeError),
        (b"1", TypeError),
        ([1], TypeError),
    ],
    ids=repr,
)
def test_seeds_out_of_range_or_not_int_are_refused(seed, error):
    with pytest.raises(error) as excinfo:
        CypherGenerator(movie_schema(), seed)
    if error is TypeError:
        assert "'seed'" in str(excinfo.value)


# --- unknown types -----------------------------------------------------------------


@pytest.mark.parametrize(
    "query_type", ["MATCH_RETURN", "Match_Return", "match_return ", " create", "", "delete", "unwind\n", "créer"]
)
def test_unknown_type_raises_value_error_with_the_generator_text(query_type):
    generator = CypherGenerator(movie_schema(), seed=1)
    with pytest.raises(ValueError) as excinfo:
        generator.generate(query_type)
    assert str(excinfo.value) == "Generator error: Unknown query type: " + query_type


def test_a_failed_call_leaves_the_state_unchanged():
    failing = CypherGenerator(movie_schema(), seed=31)
    reference = CypherGenerator(movie_schema(), seed=31)
    observed, expected = [], []
    for query_type in TYPES:
        with pytest.raises(ValueError):
            failing.generate(query_type.upper())
        observed.append(failing.generate(query_type))
        expected.append(reference.generate(query_type))
    assert observed == expected


# --- argument binding ----------------------------------------------------------------


def test_keyword_and_positional_forms_agree():
    schema = movie_schema()
    by_keyword = CypherGenerator(schema=schema, seed=4)
    mixed = CypherGenerator(schema, seed=4)
    by_position = CypherGenerator(schema, 4)
    for query_type in TYPES:
        query = by_position.generate(query_type)
        assert by_keyword.generate(query_type=query_type) == query
        assert mixed.generate(Text(query_type)) == query


@pytest.mark.parametrize(
    "args, kwargs, needle",
    [
        ((), {}, "schema"),
        (({}, {}), {}, "schema"),
        ((None,), {}, "schema"),
        (("Schema",), {}, "schema"),
        ((), {"seed": 1}, "schema"),
        ((movie_schema(), 1, 2), {}, "CypherGenerator"),
        ((movie_schema(),), {"seed": 1, "extra": 2}, "extra"),
        ((movie_schema(), 1), {"seed": 1}, "seed"),
    ],
    ids=["nothing", "dicts", "none", "text", "seed only", "surplus", "unexpected keyword", "seed twice"],
)
def test_constructor_argument_errors(args, kwargs, needle):
    with pytest.raises(TypeError, match=needle):
        CypherGenerator(*args, **kwargs)


@pytest.mark.parametrize(
    "args, kwargs, needle",
    [
        ((), {}, "query_type"),
        ((1,), {}, "query_type"),
        ((b"create",), {}, "query_type"),
        ((None,), {}, "query_type"),
        (("create", "merge"), {}, "generate"),
        ((), {"type": "create"}, "type"),
    ],
    ids=["nothing", "int", "bytes", "none", "surplus", "unexpected keyword"],
)
def test_generate_argument_errors(args, kwargs, needle):
    generator = CypherGenerator(movie_schema(), seed=1)
    reference = CypherGenerator(movie_schema(), seed=1)
    with pytest.raises(TypeError, match=needle):
        generator.generate(*args, **kwargs)
    assert generator.generate("unwind") == reference.generate("unwind")


def test_supported_types_takes_no_arguments():
    with pytest.raises(TypeError):
        CypherGenerator.supported_types(1)
    with pytest.raises(TypeError):
        CypherGenerator.supported_types(kind="all")


# --- the Python surface -------------------------------------------------------------


def test_repr_and_str():
    generator = CypherGenerator(movie_schema(), 1)
    assert repr(generator) == "CypherGenerator()"
    assert str(generator) == "CypherGenerator()"
    assert repr(CypherGenerator(empty_schema())) == "CypherGenerator()"


@pytest.mark.parametrize(
    "member, signature",
    [
        (CypherGenerator, "(schema, seed=None)"),
        (CypherGenerator(Schema({}, {}), 0).generate, "(query_type)"),
        (CypherGenerator.supported_types, "()"),
    ],
    ids=["class", "generate", "supported_types"],
)
def test_signatures(member, signature):
    assert str(inspect.signature(member)) == signature
    assert member.__doc__ is None


def test_supported_types_is_a_static_method():
    assert isinstance(inspect.getattr_static(CypherGenerator, "supported_types"), staticmethod)


def test_instances_are_closed():
    generator = CypherGenerator(movie_schema(), 1)
    with pytest.raises(AttributeError):
        generator.seed = 2
    with pytest.raises(AttributeError):
        generator.generate = None
    assert not hasattr(generator, "__dict__")
    with pytest.raises(TypeError):
        weakref.ref(generator)


def test_the_generator_keeps_no_reference_to_the_schema():
    schema = movie_schema()
    reference = CypherGenerator(movie_schema(), 6)
    before = sys.getrefcount(schema)
    generator = CypherGenerator(schema, 6)
    assert sys.getrefcount(schema) == before
    del schema
    assert sequence(generator) == sequence(reference)


def test_threads_sharing_one_generator_draw_each_state_once():
    # Whatever the interleaving, the calls walk one state sequence, so the outputs
    # of all threads together are those of the same calls made one after another.
    shared = CypherGenerator(movie_schema(), seed=77)
    threads_count, calls = 8, 500
    outputs = [[] for _ in range(threads_count)]

    def work(index):
        for _ in range(calls):
            outputs[index].append(shared.generate("create"))

    threads = [threading.Thread(target=work, args=(i,)) for i in range(threads_count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    reference = CypherGenerator(movie_schema(), seed=77)
    expected = [reference.generate("create") for _ in range(threads_count * calls)]
    assert collections.Counter(query for chunk in outputs for query in chunk) == collections.Counter(expected)


def test_generated_queries_validate_without_findings_against_their_schema():
    # Endpoints are declared node labels, every name is a plain identifier.
    schema = Schema(
        {"Person": ["name", "age", "email"], "Movie": ["title", "released"], "Tag": []},
        {"ACTED_IN": ("Person", "Movie", ["role"]), "TAGGED": ("Movie", "Tag", [])},
    )
    validator = _corvane.Corvane(schema)
    generator = CypherGenerator(schema, seed=7)
    queries = [generator.generate(t) for _ in range(100) for t in CypherGenerator.supported_types()]
    findings = {q: r.errors for q, r in zip(queries, validator.validate_batch(queries)) if not r.is_valid}
    assert findings == {}


def test_an_undeclared_endpoint_label_is_reported_by_validation():
    # The relationship's source label is not a node label: the generated MATCH uses it
    # verbatim, and validation reports it as unknown.
    schema = Schema({"Movie": ["title"]}, {"ACTED_IN": ("Actor", "Movie", [])})
    query = CypherGenerator(schema, seed=1).generate("match_relationship")
    assert "(a:Actor)" in query
    assert "Unknown node label: :Actor" in _corvane.Corvane(schema).validate(query).errors
