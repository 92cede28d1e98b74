"""Relationship types that join several pairs of labels: the schema forms, the endpoint
check in both dialects and the generator."""

import pickle

import pytest

from corvane import Corvane, CypherGenerator, Schema

NODES = {"Person": ["name"], "Director": ["name"], "Movie": ["title"], "Actor": [], "Studio": []}
RELATIONSHIPS = {
    "DIRECTED": [("Person", "Movie", ["year"]), ("Director", "Movie", ["role", "year"])],
    "ACTED_IN": ("Person", "Movie", ["role"]),
    "OWNS": [("Studio", "Movie", []), ("Person", "Studio", [])],
}
SCHEMA = Schema(NODES, RELATIONSHIPS)


@pytest.mark.parametrize(
    "rel_type, pairs, first, keys",
    [
        ("DIRECTED", [("Person", "Movie"), ("Director", "Movie")], ("Person", "Movie"), ["year", "role"]),
        ("ACTED_IN", [("Person", "Movie")], ("Person", "Movie"), ["role"]),
        ("UNKNOWN", None, None, []),
    ],
)
def test_pairs_first_pair_and_united_keys(rel_type, pairs, first, keys):
    assert SCHEMA.rel_endpoint_pairs(rel_type) == pairs
    assert SCHEMA.rel_endpoints(rel_type) == first
    assert SCHEMA.rel_properties(rel_type) == keys


def test_to_dict_gives_a_tuple_for_one_pair_and_a_list_for_several():
    relationships = SCHEMA.to_dict()["relationships"]
    assert relationships["ACTED_IN"] == ("Person", "Movie", ["role"])
    assert relationships["DIRECTED"] == [("Person", "Movie", ["year", "role"]), ("Director", "Movie", ["year", "role"])]
    again = Schema.from_dict(SCHEMA.to_dict())
    assert again.to_dict() == SCHEMA.to_dict()
    assert pickle.loads(pickle.dumps(SCHEMA)).to_dict() == SCHEMA.to_dict()


def test_a_pair_given_twice_is_kept_once():
    schema = Schema({}, {"R": [("A", "B", ["x"]), ("A", "B", ["y"])]})
    assert schema.rel_endpoint_pairs("R") == [("A", "B")]
    assert schema.to_dict()["relationships"]["R"] == ("A", "B", ["x", "y"])


@pytest.mark.parametrize(
    "value",
    [
        pytest.param([], id="empty-list"),
        pytest.param([("A", "B", []), ("A", "B")], id="short-item"),
        pytest.param([["A", "B", []]], id="list-item"),
        pytest.param([("A", "B", [1])], id="bad-key"),
    ],
)
def test_malformed_lists_get_the_relationship_message(value):
    with pytest.raises(TypeError, match=r"^Expected \(str, str, list\[str\]\) for relationship 'R'"):
        Schema({}, {"R": value})


def expects(role, labels, written):
    return f"Relationship :DIRECTED expects {role} label {labels}, but node has label(s): {written}"


ENDPOINT_CASES = [
    ("MATCH (a:Person)-[:DIRECTED]->(m:Movie) RETURN a", []),
    ("MATCH (a:Director)-[:DIRECTED]->(m:Movie) RETURN a", []),
    ("MATCH (m:Movie)<-[:DIRECTED]-(a:Director) RETURN a", []),
    ("MATCH (a:Actor:Director)-[:DIRECTED]->(m) RETURN a", []),
    ("MATCH (a)-[:DIRECTED]->(m:Movie) RETURN a", []),
    ("MATCH (a:Nobody)-[:DIRECTED]->(m:Movie) RETURN a", ["Unknown node label: :Nobody"]),
    ("MATCH (a:Actor)-[:DIRECTED]->(m:Movie) RETURN a", [expects("source", ":Person or :Director", ":Actor")]),
    (
        "MATCH (m:Movie)-[:DIRECTED]->(a:Actor) RETURN a",
        [expects("source", ":Person or :Director", ":Movie"), expects("target", ":Movie", ":Actor")],
    ),
    # Each end fits some pair, but no pair fits both.
    (
        "MATCH (s:Studio)-[:OWNS]->(t:Studio) RETURN s",
        ["Relationship :OWNS expects (:Studio)->(:Movie) or (:Person)->(:Studio), "
         "but nodes have label(s): (:Studio)->(:Studio)"],
    ),
    # The type as written.
    (
        "MATCH (a:Actor)-[:`DIRECTED`]->(m:Movie) RETURN a",
        ["Relationship :`DIRECTED` expects source label :Person or :Director, but node has label(s): :Actor"],
    ),
    # One pair per type keeps its own two findings.
    (
        "MATCH (m:Movie)-[:ACTED_IN]->(p:Person) RETURN m",
        ["Relationship :ACTED_IN expects source label :Person, but node has label(s): :Movie",
         "Relationship :ACTED_IN expects target label :Movie, but node has label(s): :Person"],
    ),
]


@pytest.mark.parametrize("dialect", ["core", "cypher5"])
@pytest.mark.parametrize("query, errors", ENDPOINT_CASES)
def test_a_finding_only_when_no_declared_pair_fits(dialect, query, errors):
    assert Corvane(SCHEMA, dialect).validate(query).errors == errors


def test_generated_relationship_queries_use_every_pair_and_pass_the_checks():
    validator = Corvane(SCHEMA)
    generator = CypherGenerator(SCHEMA, seed=7)
    seen = set()
    for query_type in ["match_relationship", "create_relationship"] * 100:
        query = generator.generate(query_type)
        assert validator.validate(query).is_valid, query
        for source, target in SCHEMA.rel_endpoint_pairs("DIRECTED"):
            if f"(a:{source})-[r:DIRECTED]->(b:{target})" in query or (
                f"MATCH (a:{source}),(b:{target}) CREATE (a)-[r:DIRECTED]" in query
            ):
                seen.add((source, target))
    assert seen == {("Person", "Movie"), ("Director", "Movie")}
