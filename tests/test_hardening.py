"""Hostile and odd input through every entry point: NUL characters, lone surrogates,
non-ASCII names, str subclasses and odd sequences, 100 MB queries with bounded memory,
and many threads sharing one set of instances."""

import collections
import os
import subprocess
import sys
import textwrap
import threading

import pytest

from _corvane import Corvane, CypherGenerator, Schema, parse_query

NODES = {"Person": ["name", "age"], "Movie": ["title"], "`Größe`": ["`名前`", "höhe"], "`Nul\0Label`": ["`k\0ey`"]}
RELATIONSHIPS = {"ACTED_IN": ("Person", "Movie", ["role"]), "`MISST`": ("`Größe`", "Person", [])}


class Text(str):
    """A str subclass whose own methods must not be used to read its text."""

    def __str__(self):
        return "MATCH (wrong) RETURN wrong"

    def encode(self, *args, **kwargs):
        raise AssertionError("the text is read directly, not through encode")

    def __eq__(self, other):
        return False

    __hash__ = str.__hash__


class Queries(list):
    pass


@pytest.fixture(scope="module")
def schema():
    return Schema(NODES, RELATIONSHIPS)


@pytest.fixture(scope="module")
def validator(schema):
    return Corvane(schema)


def outcome(result):
    return (result.is_valid, result.syntax_errors, result.semantic_errors)


# --- NUL characters ----------------------------------------------------------------------

NUL_CASES = [
    pytest.param("RETURN 'a\0b'", True, [], id="in-a-string"),
    pytest.param("MATCH (p:`Nul\0Label`) RETURN p.`k\0ey`", True, [], id="in-backticked-names"),
    pytest.param("MATCH (p:`Nul\0Labe`) RETURN p", True,
                 ["Unknown node label: :`Nul\0Labe`, did you mean :`Nul\0Label`?"], id="in-a-suggestion"),
    pytest.param("RETURN `a\0b`", True, ["Variable '`a\0b`' is not bound in this scope"], id="in-a-variable"),
    pytest.param("MATCH (n) /* \0 */ RETURN n // \0", True, [], id="in-comments"),
    pytest.param("RETURN 1\0", False, None, id="after-the-statement"),
    pytest.param("\0", False, None, id="alone"),
    pytest.param("MATCH (n)\0RETURN n", False, None, id="between-clauses"),
]


@pytest.mark.parametrize("query, parses, semantic", NUL_CASES)
def test_nul_characters_are_ordinary_text(validator, query, parses, semantic):
    result = validator.validate(query)
    info = parse_query(query)
    assert info.is_valid is parses
    if parses:
        assert result.syntax_errors == [] and result.semantic_errors == semantic
    else:
        [error] = result.syntax_errors
        # The whole text, NUL included, is shown in the error's source line.
        shown = error.splitlines()[2]
        assert shown == "1 | " + query.split("\n")[0]
        assert info.errors == ["Parse error: " + error]
    assert [outcome(r) for r in validator.validate_batch([query, query])] == [outcome(result)] * 2


def test_nul_in_schema_names_survives_the_round_trip(schema):
    assert schema.has_node_label("`Nul\0Label`") and not schema.has_node_label("`Nul")
    assert schema.node_properties("`Nul\0Label`") == ["`k\0ey`"]
    assert Schema.from_dict(schema.to_dict()).to_dict() == schema.to_dict()


def test_nul_names_are_generated_verbatim():
    generator = CypherGenerator(Schema({"A\0B": ["p\0q"]}, {}), seed=0)
    assert "A\0B" in generator.generate("create")


# --- lone surrogates ---------------------------------------------------------------------

SURROGATE = "MATCH (n) RETURN n\ud800"


@pytest.mark.parametrize(
    "call",
    [
        pytest.param(lambda v, s, g: v.validate(SURROGATE), id="validate"),
        pytest.param(lambda v, s, g: v.validate(Text(SURROGATE)), id="validate-subclass"),
        pytest.param(lambda v, s, g: v.validate_batch(["RETURN 1", SURROGATE]), id="validate_batch-last"),
        pytest.param(lambda v, s, g: v.validate_batch((SURROGATE, "RETURN 1")), id="validate_batch-tuple-first"),
        pytest.param(lambda v, s, g: s.has_node_label("\udfff"), id="has_node_label"),
        pytest.param(lambda v, s, g: s.has_rel_type("\udfff"), id="has_rel_type"),
        pytest.param(lambda v, s, g: s.node_properties("\udfff"), id="node_properties"),
        pytest.param(lambda v, s, g: s.rel_properties("\udfff"), id="rel_properties"),
        pytest.param(lambda v, s, g: s.rel_endpoints("\udfff"), id="rel_endpoints"),
        pytest.param(lambda v, s, g: g.generate("create\ud800"), id="generate"),
        pytest.param(lambda v, s, g: Schema.from_dict({"nodes": {"\ud800": []}, "relationships": {}}),
                     id="from_dict-label"),
    ],
)
def test_lone_surrogates_raise_the_encoding_error(validator, schema, call):
    generator = CypherGenerator(schema, seed=1)
    reference = CypherGenerator(schema, seed=1)
    with pytest.raises(UnicodeEncodeError):
        call(validator, schema, generator)
    # Nothing was half done: the generator's sequence is untouched and the
    # instances still work.
    assert generator.generate("create") == reference.generate("create")
    assert validator.validate("RETURN 1").is_valid


def test_a_batch_with_a_surrogate_validates_nothing_and_leaves_the_validator_usable(validator):
    for _ in range(3):
        with pytest.raises(UnicodeEncodeError):
            validator.validate_batch(["RETURN 1"] * 1000 + [SURROGATE])
    assert all(r.is_valid for r in validator.validate_batch(["RETURN 1"] * 1000))


@pytest.mark.parametrize(
    "queries, index",
    [
        ([SURROGATE, "RETURN 1"], 0),
        (["RETURN 1", "RETURN 'ü'", "RETURN 3", SURROGATE, "RETURN 'é'"], 3),
        (("RETURN 1",) * 999 + (SURROGATE,), 999),
    ],
    ids=["first", "among-non-ascii-queries", "last-of-a-tuple"],
)
def test_a_batch_names_the_query_that_holds_a_lone_surrogate(validator, queries, index):
    with pytest.raises(UnicodeEncodeError) as raised:
        validator.validate_batch(queries)
    assert str(raised.value) == (
        "'utf-8' codec can't encode character '\\ud800' in position 18: surrogates not allowed "
        f"(validate_batch() argument 'queries' item {index})"
    )
    assert (raised.value.object, raised.value.start) == (SURROGATE, 18)


# --- non-ASCII names ----------------------------------------------------------------------

# Plain names are ASCII; any other name is written in backticks, which stay part of
# the name. A syntax error's column counts characters, not bytes.
NON_ASCII_CASES = [
    pytest.param("MATCH (g:`Größe`)-[:`MISST`]->(p:Person) RETURN g.`名前`, g.höhe", "1:60",
                 id="plain-non-ascii-key"),
    pytest.param("MATCH (g:`Größe`)-[:`MISST`]->(p:Person) RETURN g.`名前`, p.age", [], id="backticked-everywhere"),
    pytest.param("MATCH (`ä b`:`Größe`) RETURN `ä b`.`名前`", [], id="backticked-variable"),
    pytest.param("MATCH (g:`Grösse`) RETURN g", ["Unknown node label: :`Grösse`, did you mean :`Größe`?"],
                 id="misspelt-label-suggests"),
    pytest.param("MATCH (g:`Größe`) RETURN g.`name`",
                 ["Unknown property '`name`' on variable 'g' with label :`Größe`"], id="unknown-key"),
    pytest.param("MATCH (g:`😀`)<-[:`関係`]-(h) RETURN 'ünï' + g.`🔑`", None, id="astral-and-cjk"),
    pytest.param("MATCH (g:Größe) RETURN g", "1:12", id="plain-non-ascii-label"),
    pytest.param("RETURN 'héllo' + ünï", "1:18", id="plain-non-ascii-variable"),
    pytest.param("RETURN '名前' +\n  ünï", "2:3", id="second-line"),
]


@pytest.mark.parametrize("query, expected", NON_ASCII_CASES)
def test_non_ascii_names(validator, query, expected):
    result = validator.validate(query)
    info = parse_query(query)
    if isinstance(expected, str):
        [error] = result.syntax_errors
        lines = error.splitlines()
        assert lines[0].endswith("--> " + expected)
        line, column = map(int, expected.split(":"))
        assert lines[2].endswith(" | " + query.splitlines()[line - 1])
        assert lines[3].index("^") - lines[3].index("|") - 2 == column - 1
        assert not info.is_valid
        return
    assert result.syntax_errors == []
    if expected is not None:
        assert result.semantic_errors == expected
    assert info.is_valid
    names = info.labels_used + info.rel_types_used + info.properties_used
    assert all(name.startswith("`") and name.endswith("`") or name.isascii() for name in names)


def test_non_ascii_names_come_back_exactly(validator):
    info = parse_query("MATCH (g:`Größe`)-[:`関係`]->(:`😀`) RETURN g.`名前`")
    assert (info.labels_used, info.rel_types_used, info.properties_used) == (
        ["`Größe`", "`😀`"], ["`関係`"], ["`名前`"])


@pytest.mark.skipif(sys.implementation.name != "cpython", reason="the UTF-8 copy a str caches is CPython's")
def test_checking_a_non_ascii_query_leaves_no_utf8_copy_on_it(validator):
    # A str keeps a UTF-8 copy of itself once asked for one, for the rest of its life.
    query = "MATCH (g:`Größe`) RETURN g.`名前`"
    size = sys.getsizeof(query)
    validator.validate(query)
    validator.validate_batch([query])
    parse_query(query)
    assert sys.getsizeof(query) == size


# --- str subclasses and odd sequences ------------------------------------------------------


def test_str_subclasses_are_read_as_their_text_everywhere(schema, validator):
    query = "MATCH (p:Person) RETURN p.nme"
    expected = outcome(validator.validate(query))
    assert outcome(validator.validate(Text(query))) == expected
    assert outcome(validator.validate(query=Text(query))) == expected
    assert repr(parse_query(Text(query))) == repr(parse_query(query))
    assert schema.has_node_label(Text("Person")) and schema.has_rel_type(Text("ACTED_IN"))
    assert schema.node_properties(Text("Person")) == ["name", "age"]
    assert schema.rel_properties(Text("ACTED_IN")) == ["role"]
    assert schema.rel_endpoints(Text("ACTED_IN")) == ("Person", "Movie")
    generator, reference = CypherGenerator(schema, seed=5), CypherGenerator(schema, seed=5)
    assert generator.generate(Text("match_return")) == reference.generate("match_return")


def test_schema_from_str_subclasses_and_odd_containers():
    class Mapping(dict):
        def __getitem__(self, key):
            raise AssertionError("read directly")

    odd = Schema(Mapping({Text("Person"): (Text("name"),), "Movie": Queries([Text("title")])}),
                 Mapping({Text("ACTED_IN"): (Text("Person"), Text("Movie"), (Text("role"),))}))
    plain = Schema({"Person": ["name"], "Movie": ["title"]}, {"ACTED_IN": ("Person", "Movie", ["role"])})
    assert odd.to_dict() == plain.to_dict()
    assert all(type(name) is str for name in odd.node_labels() + odd.node_properties("Person"))


@pytest.mark.parametrize(
    "make",
    [
        pytest.param(lambda qs: tuple(Text(q) for q in qs), id="tuple-of-str-subclasses"),
        pytest.param(lambda qs: Queries(Text(q) for q in qs), id="list-subclass-of-str-subclasses"),
        pytest.param(lambda qs: collections.UserList(qs), id="user-list"),
        pytest.param(lambda qs: [qs[0]] * 500, id="one-object-many-times"),
    ],
)
def test_odd_sequences_in_validate_batch(validator, make):
    queries = ["MATCH (p:Person) RETURN p.nme", "RETURN x", "MATCH (n RETURN n", "RETURN 1"]
    odd = make(queries)
    if isinstance(odd, collections.UserList):
        # Not a sequence in the C sense of a list or tuple, but passes the sequence check.
        expected = [outcome(validator.validate(q)) for q in odd]
    else:
        expected = [outcome(validator.validate(str.__str__(q))) for q in odd]
    assert [outcome(r) for r in validator.validate_batch(odd)] == expected


class Exploding(collections.UserList):
    def __getitem__(self, index):
        raise RuntimeError("cannot read item")


class ExplodingList(list):
    def __iter__(self):
        raise RuntimeError("cannot iterate")


@pytest.mark.parametrize("queries", [Exploding(["RETURN 1"]), ExplodingList(["RETURN 1"])],
                         ids=["item-access-raises", "iteration-raises"])
def test_a_sequence_that_raises_while_read_passes_its_error_on(validator, queries):
    with pytest.raises(RuntimeError, match="cannot"):
        validator.validate_batch(queries)
    assert validator.validate_batch(["RETURN 1"])[0].is_valid


# --- 100 MB queries ------------------------------------------------------------------------

HUGE = 100 * 2**20
HUGE_SHAPES = {
    "string-literal": "RETURN 'x' + '{}'",
    "whitespace": "MATCH (n) RETURN n{}",
    "block-comment": "MATCH (n) /*{}*/ RETURN n",
    "line-comment": "MATCH (n) RETURN n //{}",
}
FILLERS = {"string-literal": "a", "whitespace": " \n\t", "block-comment": "z", "line-comment": "q"}


def sanitized():
    return any(name in os.environ.get("LD_PRELOAD", "") for name in ("libasan", "libtsan"))


def peak_memory_per_byte(template, filler, size, entry, dialect="core"):
    """Run one entry on one big ASCII query in a fresh interpreter, reading the dialect
    given; return whether it was valid, the peak memory added during the call per byte
    of text, and the memory still held per byte once the result is dropped and a small
    query has run."""
    script = textwrap.dedent(
        f"""
        import resource
        def memory(field):
            with open("/proc/self/status") as status:
                return next(int(line.split()[1]) * 1024 for line in status if line.startswith(field + ":"))
        from _corvane import Corvane, Schema, parse_query
        filler = {filler!r}
        query = {template!r}.format(filler * ({size} // len(filler)))
        validator = Corvane(Schema({{"Person": ["name"]}}, {{}}), {dialect!r})
        # An address-space cap turns a blow-up into a failure instead of a machine
        # out of memory.
        resource.setrlimit(resource.RLIMIT_AS, (2 * 2**30, 2 * 2**30))
        # Peak resident size from here on: reset the high-water mark (getrusage's
        # ru_maxrss cannot be reset and starts at the parent's peak).
        with open("/proc/self/clear_refs", "w") as control:
            control.write("5")
        before = memory("VmRSS")
        def run(text):
            if {entry!r} == "validate":
                return validator.validate(text).is_valid
            if {entry!r} == "validate_batch":
                return validator.validate_batch([text, "RETURN 1"])[0].is_valid
            return parse_query(text, {dialect!r}).is_valid
        valid = run(query)
        peak = memory("VmHWM")
        run("RETURN 1")
        print(valid, (peak - before) / len(query), (memory("VmRSS") - before) / len(query))
        """
    )
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    valid, per_byte, held_per_byte = result.stdout.split()
    return valid == "True", float(per_byte), float(held_per_byte)


linux_memory = pytest.mark.skipif(sys.platform != "linux", reason="memory figures from /proc/self/status")


@linux_memory
@pytest.mark.parametrize("entry", ["validate", "validate_batch", "parse_query"])
@pytest.mark.parametrize("shape", list(HUGE_SHAPES))
def test_a_100_mb_query_runs_in_bounded_memory(shape, entry):
    if sanitized():
        pytest.skip("sanitizers change the memory figures")
    valid, per_byte, _ = peak_memory_per_byte(HUGE_SHAPES[shape], FILLERS[shape], HUGE, entry)
    assert valid
    # Extra peak memory per byte of text: a copy or two of the text at most.
    assert per_byte < 2.5


dense_shapes = pytest.mark.parametrize(
    "template, filler", [("RETURN {}1", "1+"), ("RETURN [{}1]", "1,")], ids=["sum", "list"]
)


@linux_memory
@dense_shapes
def test_a_dense_query_takes_memory_linear_in_its_size(template, filler):
    # Every operand is a node of both trees, so a dense text needs far more than the few
    # bytes per byte of a text of strings; what must hold is a fixed cost per operand.
    if sanitized():
        pytest.skip("sanitizers change the memory figures")
    valid_small, small_per_byte, _ = peak_memory_per_byte(template, filler, 2**20, "validate")
    valid_large, large_per_byte, _ = peak_memory_per_byte(template, filler, 4 * 2**20, "validate")
    assert valid_small and valid_large
    assert large_per_byte < 128
    assert large_per_byte < 1.25 * small_per_byte


@linux_memory
@pytest.mark.parametrize("dialect", ["core", "cypher5"])
@pytest.mark.parametrize("entry", ["validate", "validate_batch", "parse_query"])
@dense_shapes
def test_the_memory_a_dense_query_took_is_given_back(template, filler, entry, dialect):
    # Its trees are millions of small blocks, which the allocator would keep resident,
    # and cypher5's analysis walks it on stacks that each thread keeps for its next.
    if sanitized():
        pytest.skip("sanitizers change the memory figures")
    valid, _, held_per_byte = peak_memory_per_byte(template, filler, 2 * 2**20, entry, dialect)
    assert valid
    assert held_per_byte < 2


# --- many threads on shared instances ------------------------------------------------------

THREAD_QUERIES = [
    "MATCH (p:Person)-[:ACTED_IN]->(m:Movie) RETURN p.name, m.title",
    "MATCH (p:Persn) RETURN p.nam, x",
    "MATCH (n RETURN n",
    "MATCH (g:`Größe`)-[:`MISST`]->(p:Person) RETURN g.`名前`, p.age",
    "RETURN " + "[" * 256 + "1" + "]" * 256,
    "RETURN " + "(" * 257 + "1" + ")" * 257,
]


def test_many_threads_calling_every_method_of_shared_instances(schema, validator):
    generator = CypherGenerator(schema, seed=11)
    rounds, threads = 40, 8
    expected_validation = [outcome(validator.validate(q)) for q in THREAD_QUERIES]
    expected_info = [repr(parse_query(q)) for q in THREAD_QUERIES]
    expected_schema = (schema.node_labels(), schema.rel_types(), schema.to_dict(), repr(schema),
                       [schema.node_properties(label) for label in schema.node_labels()],
                       [(schema.rel_properties(t), schema.rel_endpoints(t)) for t in schema.rel_types()])
    generated = [[] for _ in range(threads)]
    failures = []
    barrier = threading.Barrier(threads)

    def work(index):
        try:
            barrier.wait()
            for round_ in range(rounds):
                pick = (index + round_) % len(THREAD_QUERIES)
                assert outcome(validator.validate(THREAD_QUERIES[pick])) == expected_validation[pick]
                assert repr(parse_query(THREAD_QUERIES[pick])) == expected_info[pick]
                if round_ % 8 == index % 8:
                    batch = validator.validate_batch(THREAD_QUERIES * 20)
                    assert [outcome(r) for r in batch] == expected_validation * 20
                assert (schema.node_labels(), schema.rel_types(), schema.to_dict(), repr(schema),
                        [schema.node_properties(label) for label in schema.node_labels()],
                        [(schema.rel_properties(t), schema.rel_endpoints(t)) for t in schema.rel_types()]
                        ) == expected_schema
                assert schema.has_node_label("Person") and not schema.has_rel_type("Person")
                assert Schema.from_dict(schema.to_dict()).to_dict() == expected_schema[2]
                assert repr(validator).startswith("Corvane(")
                generated[index].append(generator.generate("match_relationship"))
                assert repr(generator).startswith("CypherGenerator(")
                assert CypherGenerator.supported_types()[0] == "match_return"
                with pytest.raises(ValueError):
                    generator.generate("no_such_type")
        except BaseException as error:  # noqa: B036 - reported on the main thread
            failures.append(error)

    workers = [threading.Thread(target=work, args=(i,)) for i in range(threads)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    assert failures == []
    # Each generate call took the generator whole: together the threads drew exactly
    # the first threads*rounds queries of the seeded sequence.
    reference = CypherGenerator(schema, seed=11)
    sequence = [reference.generate("match_relationship") for _ in range(threads * rounds)]
    assert collections.Counter(q for part in generated for q in part) == collections.Counter(sequence)
