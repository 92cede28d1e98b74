"""Reference and memory leaks: every entry point, on good, bad and hostile input and on
every error path, run many times; neither the interpreter's live blocks nor the
process's resident memory may grow once warmed up."""

import collections
import gc
import os
import subprocess
import sys
import textwrap

import pytest

from _corvane import Corvane, CypherGenerator, Schema, parse_query

NODES = {"Person": ["name", "age"], "Movie": ["title"], "Größe": ["名前"]}
RELATIONSHIPS = {"ACTED_IN": ("Person", "Movie", ["role"]), "KNOWS": ("Person", "Person", [])}


class Text(str):
    pass


class Queries(list):
    pass


class Growing:
    """A sequence whose reading adds entries to the dict being read."""

    def __init__(self, target):
        self.target = target

    def __len__(self):
        for i in range(20):
            self.target[f"Added{i}"] = []
        return 1

    def __getitem__(self, index):
        if index:
            raise IndexError(index)
        return "title"


class Exploding(collections.UserList):
    def __getitem__(self, index):
        raise RuntimeError("cannot read item")


def resized_while_read():
    nodes = {"Person": ["name"], "Movie": None}
    nodes["Movie"] = Growing(nodes)
    Schema(nodes, {})


DEEP = "RETURN " + "(" * 256 + "1" + ")" * 256
TOO_DEEP = "RETURN " + "(" * 257 + "1" + ")" * 257
LONG_VALID = "MATCH (p:Person) RETURN " + " + ".join(["p.age"] * 3000)
LONG_INVALID = "MATCH (p:Persn) RETURN " + " + ".join(f"x{i}" for i in range(2000))
QUERIES = [
    "MATCH (p:Person)-[:ACTED_IN]->(m:Movie) RETURN p.name, m.title",
    "MATCH (p:Persn) RETURN p.nam, x",
    "MATCH (n RETURN n",
    "",
    "RETURN '\0'",
    "MATCH (g:`Größe`) RETURN g.名前",
    Text("MATCH (p:Person) RETURN p"),
    DEEP,
    TOO_DEEP,
    LONG_VALID,
    LONG_INVALID,
]

# Each entry is (call, exception it must raise or None).
SCHEMA_ERRORS = [
    (lambda: Schema([], {}), TypeError),
    (lambda: Schema({}, None), TypeError),
    (lambda: Schema({1: []}, {}), TypeError),
    (lambda: Schema({"Person": "name"}, {}), TypeError),
    (lambda: Schema({"Person": ["name", 2]}, {}), TypeError),
    (lambda: Schema({"Person": ["\ud800"]}, {}), TypeError),
    (lambda: Schema({"\ud800": []}, {}), UnicodeEncodeError),
    (lambda: Schema({}, {"R": ["A", "B", []]}), TypeError),
    (lambda: Schema({}, {"R": ("A", "B")}), TypeError),
    (lambda: Schema({}, {"R": ("A", 2, [])}), TypeError),
    (lambda: Schema.from_dict({}), KeyError),
    (lambda: Schema.from_dict({"nodes": {}}), KeyError),
    (lambda: Schema.from_dict({"nodes": [], "relationships": {}}), TypeError),
    (lambda: Schema.from_dict({"nodes": {}, "relationships": []}), TypeError),
    (lambda: Schema.from_dict("nodes"), TypeError),
    (lambda: Schema(nodes={}), TypeError),
    (lambda: Schema({}, {}, {}), TypeError),
    (lambda: Schema({}, relationships={}, extra=1), TypeError),
]


def raise_each(calls):
    """Make each call, which must raise its error."""
    for call, error in calls:
        try:
            call()
        except error:
            pass
        else:
            raise AssertionError("expected " + error.__name__)


def exercise(schema, validator, generator):
    """One round over every entry point and error path."""
    try:
        resized_while_read()
    except Exception:
        raise
    except BaseException:
        pass  # the internal-failure exception
    else:
        raise AssertionError("expected the internal failure")
    raise_each(SCHEMA_ERRORS)
    built = Schema(NODES, RELATIONSHIPS)
    round_tripped = Schema.from_dict(built.to_dict())
    repr(round_tripped)
    for label in ("Person", "Nope", Text("Movie")):
        schema.has_node_label(label), schema.node_properties(label)
        schema.has_rel_type(label), schema.rel_properties(label), schema.rel_endpoints(label)
    schema.node_labels(), schema.rel_types(), schema.to_dict()
    for method in (schema.has_node_label, schema.node_properties, schema.has_rel_type,
                   schema.rel_properties, schema.rel_endpoints):
        for bad, error in ((None, TypeError), (b"Person", TypeError), ("\ud800", UnicodeEncodeError)):
            try:
                method(bad)
            except error:
                pass

    Corvane(schema=built)
    repr(validator)
    repr(Corvane(built, Text("cypher5"))), repr(Corvane(built, dialect="core"))
    reconstruct, args = Corvane(built, "cypher5").__reduce__()
    repr(reconstruct(*args)), repr(reconstruct(*args[:1]))
    for query in QUERIES:
        result = validator.validate(query)
        result.is_valid, result.errors, result.syntax_errors, result.semantic_errors
        bool(result), len(result), repr(result)
        info = parse_query(query=query)
        info.is_valid, info.errors, info.labels_used, info.rel_types_used, info.properties_used
        bool(info), repr(info)
        parse_query(query, "cypher5")
    validator.validate_batch(QUERIES)
    validator.validate_batch(tuple(QUERIES))
    validator.validate_batch(Queries(QUERIES))
    validator.validate_batch([])
    bad_calls = [
        (lambda: validator.validate(1), TypeError),
        (lambda: validator.validate("RETURN 1\ud800"), UnicodeEncodeError),
        (lambda: validator.validate(), TypeError),
        (lambda: validator.validate(query="x", other=1), TypeError),
        (lambda: validator.validate_batch("RETURN 1"), TypeError),
        (lambda: validator.validate_batch(["RETURN 1", None]), TypeError),
        (lambda: validator.validate_batch(["RETURN 1", "\ud800"]), UnicodeEncodeError),
        (lambda: validator.validate_batch(iter(QUERIES)), TypeError),
        (lambda: validator.validate_batch({"RETURN 1"}), TypeError),
        (lambda: validator.validate_batch(Exploding(QUERIES)), RuntimeError),
        (lambda: parse_query(None), TypeError),
        (lambda: parse_query("\ud800"), UnicodeEncodeError),
        (lambda: Corvane({}), TypeError),
        (lambda: Corvane(), TypeError),
        (lambda: Corvane(schema, "cypher4"), ValueError),
        (lambda: Corvane(schema, dialect=1), TypeError),
        (lambda: Corvane(schema, "\ud800"), UnicodeEncodeError),
        (lambda: parse_query("RETURN 1", dialect=Text("Core")), ValueError),
        (lambda: parse_query("RETURN 1", b"core"), TypeError),
        (lambda: CypherGenerator(schema, -1), OverflowError),
        (lambda: CypherGenerator(schema, 2**64), OverflowError),
        (lambda: CypherGenerator(schema, "seed"), TypeError),
        (lambda: CypherGenerator(None), TypeError),
        (lambda: generator.generate("MATCH_RETURN"), ValueError),
        (lambda: generator.generate("\ud800"), UnicodeEncodeError),
        (lambda: generator.generate(3), TypeError),
    ]
    raise_each(bad_calls)

    repr(generator)
    for query_type in CypherGenerator.supported_types():
        generator.generate(query_type)
    CypherGenerator(schema, seed=0).generate("create")
    CypherGenerator(schema, seed=2**64 - 1).generate("merge")
    CypherGenerator(schema).generate("unwind")


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def sanitized():
    return any(name in os.environ.get("LD_PRELOAD", "") for name in ("libasan", "libtsan"))


@pytest.fixture(scope="module")
def instances():
    schema = Schema(NODES, RELATIONSHIPS)
    return schema, Corvane(schema), CypherGenerator(schema, seed=7)


def test_live_blocks_and_objects_stay_flat(instances):
    for _ in range(20):
        exercise(*instances)
    gc.collect()
    blocks, objects = sys.getallocatedblocks(), len(gc.get_objects())
    for _ in range(200):
        exercise(*instances)
    gc.collect()
    # A leak of one object per call would be tens of thousands of blocks here.
    assert sys.getallocatedblocks() - blocks < 300
    assert len(gc.get_objects()) - objects < 100


@pytest.mark.skipif(sys.platform != "linux", reason="reads /proc/self/statm")
def test_resident_memory_stays_flat(instances):
    if sanitized():
        pytest.skip("a sanitizer's quarantine holds freed memory")
    for _ in range(20):
        exercise(*instances)
    gc.collect()
    before = resident_bytes()
    for _ in range(200):
        exercise(*instances)
    gc.collect()
    # Each round passes about 150 KB of query text through the core; keeping even
    # a tenth of it would add 3 MB.
    assert resident_bytes() - before < 2 * 1024 * 1024


@pytest.mark.skipif(sys.platform != "linux", reason="reads /proc/self/statm")
def test_resident_memory_stays_flat_over_large_batches_in_a_fresh_process():
    if sanitized():
        pytest.skip("a sanitizer's quarantine holds freed memory")
    script = textwrap.dedent(
        f"""
        import gc, os
        from _corvane import Corvane, Schema
        def resident():
            with open("/proc/self/statm") as statm:
                return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
        validator = Corvane(Schema({NODES!r}, {RELATIONSHIPS!r}))
        queries = [f"MATCH (p:Person) WHERE p.age > {{i}} RETURN p.nam{{i % 3}}, x" for i in range(10000)]
        for _ in range(3):
            validator.validate_batch(queries)
        gc.collect()
        before = resident()
        for _ in range(10):
            validator.validate_batch(queries)
        gc.collect()
        print(resident() - before)
        """
    )
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    assert int(result.stdout) < 4 * 1024 * 1024
