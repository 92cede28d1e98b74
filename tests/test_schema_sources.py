"""Loading the schemas users have: our JSON file, the structured graph-schema dict and
the schema text of text-to-Cypher pipelines, from objects, texts and files; the error
each names; and the command line reading every form."""

import json
import subprocess
import sys

import pytest

from corvane import load_schema, parse_schema_text, schema_from_json

MOVIES = {
    "nodes": {"Movie": ["title", "released"], "Person": ["name"]},
    "relationships": {
        "ACTED_IN": ("Person", "Movie", ["roles"]),
        "REVIEWED": ("Person", "Movie", ["summary", "rating"]),
        "FOLLOWS": ("Person", "Person", []),
    },
}

# As the pipelines print it: details after each name, with colons and braces of their own.
MOVIES_TEXT = """\
Node properties:
- **Movie**
  - `title`: STRING Example: "The Matrix: {Reloaded}"
  - `released`: INTEGER Min: 1975, Max: 2012
- **Person**
  - `name`: STRING Example: "Keanu Reeves"
Relationship properties:
- **ACTED_IN**
  - `roles: LIST` Min Size: 1, Max Size: 6
- **REVIEWED**
  - `summary: STRING` Available options: ['Pretty funny: at times', 'A solid romp']
  - `rating: INTEGER` Min: 45, Max:  100
The relationships:
(:Person)-[:ACTED_IN]->(:Movie)
(:Person)-[:REVIEWED]->(:Movie)
(:Person)-[:FOLLOWS]->(:Person)
"""

MOVIES_BRACED_TEXT = """\
Node properties are the following:
Movie {title: STRING, released: INTEGER}
Person {name: STRING}
Relationship properties are the following:
ACTED_IN {roles: LIST}
REVIEWED {summary: STRING, rating: INTEGER}
The relationships are the following:
(:Person)-[:ACTED_IN]->(:Movie)
(:Person)-[:REVIEWED]->(:Movie)
(:Person)-[:FOLLOWS]->(:Person)
"""


def _props(*names):
    return [{"property": name, "type": "STRING"} for name in names]


MOVIES_STRUCTURED = {
    "node_props": {"Movie": _props("title", "released"), "Person": _props("name")},
    "rel_props": {"ACTED_IN": _props("roles"), "REVIEWED": _props("summary", "rating")},
    "relationships": [
        {"start": "Person", "type": "ACTED_IN", "end": "Movie"},
        {"start": "Person", "type": "REVIEWED", "end": "Movie"},
        {"start": "Person", "type": "FOLLOWS", "end": "Person"},
    ],
    "metadata": {"constraint": [], "index": []},
}


def as_json(value):
    """What a JSON file of `value` reads back as: lists where it has tuples."""
    return json.loads(json.dumps(value))


# --- the forms, each read as the schema it describes ---------------------------------------


@pytest.mark.parametrize(
    "obj",
    [as_json(MOVIES), MOVIES, MOVIES_STRUCTURED],
    ids=["schema-file", "to-dict-with-tuples", "structured"],
)
def test_schema_from_json_reads_both_shapes(obj):
    assert schema_from_json(obj).to_dict() == MOVIES


@pytest.mark.parametrize(
    "structured, expected",
    [
        pytest.param(
            {"node_props": {"Person": ["name", "born"]},
             "relationships": [{"start": "Person", "type": "KNOWS", "end": "Person"}]},
            {"nodes": {"Person": ["name", "born"]},
             "relationships": {"KNOWS": ("Person", "Person", [])}},
            id="plain-names-and-no-rel-props",
        ),
        pytest.param(
            {"node_props": {"Person": _props("name")},
             "rel_props": {"ACTED_IN": _props("roles"), "HIDDEN": _props("since")},
             "relationships": [{"start": "Person", "type": "ACTED_IN", "end": "Movie"},
                               {"start": "Person", "type": "ACTED_IN", "end": "Movie"}]},
            {"nodes": {"Person": ["name"], "Movie": []},
             "relationships": {"ACTED_IN": ("Person", "Movie", ["roles"])}},
            id="endpoint-only-label-repeated-pattern-type-without-pattern",
        ),
    ],
)
def test_structured_schema_fills_in_what_it_leaves_out(structured, expected):
    assert schema_from_json(structured).to_dict() == expected


@pytest.mark.parametrize(
    "text, expected",
    [
        pytest.param(MOVIES_TEXT, MOVIES, id="bullets"),
        pytest.param(MOVIES_BRACED_TEXT, MOVIES, id="braced"),
        pytest.param("\r\n\r\n".join(MOVIES_TEXT.split("\n")), MOVIES, id="crlf-and-blank-lines"),
        pytest.param(
            MOVIES_TEXT.replace('"The Matrix: {Reloaded}"', '"Wake up,\nNeo {said: Trinity}\n(:has) you"'),
            MOVIES,
            id="example-running-over-lines",
        ),
        pytest.param(
            "Node properties:\n- **`Film Star`**\n  - `stage name`: STRING\n- **Movie**\n"
            "Relationship properties:\n- **ACTED IN**\n  - `credited as: STRING` Example: \"x\"\n"
            "The relationships:\n(:`Film Star`)-[:ACTED IN]->(:Movie)\n(:`Odd``Label`)-[:`LIKES`]->(:Movie)\n",
            {"nodes": {"Film Star": ["stage name"], "Movie": [], "Odd`Label": []},
             "relationships": {"ACTED IN": ("Film Star", "Movie", ["credited as"]),
                               "LIKES": ("Odd`Label", "Movie", [])}},
            id="backticks-and-spaces",
        ),
        pytest.param(
            "Node properties:\n- **Person**\n  - `name`: STRING\n"
            "Relationship properties:\n- **HIDDEN**\n  - `since: DATE`\n"
            "The relationships:\n(:Person)-[:WORKS_AT]->(:Company)\n",
            {"nodes": {"Person": ["name"], "Company": []},
             "relationships": {"WORKS_AT": ("Person", "Company", [])}},
            id="endpoint-only-label-and-type-without-pattern",
        ),
        pytest.param(
            "Node properties:\nRelationship properties:\n\nThe relationships:\n",
            {"nodes": {}, "relationships": {}},
            id="empty-sections",
        ),
    ],
)
def test_parse_schema_text(text, expected):
    assert parse_schema_text(text).to_dict() == expected


SEVERAL_PAIRS = [
    pytest.param(
        lambda: parse_schema_text(
            "Node properties:\n- **Person**\nRelationship properties:\n- **RATED**\n  - `stars: INTEGER`\n"
            "The relationships:\n(:Person)-[:RATED]->(:Movie)\n(:Person)-[:RATED]->(:Show)\n"
            "(:Person)-[:RATED]->(:Movie)\n"
        ),
        id="text",
    ),
    pytest.param(
        lambda: schema_from_json({
            "node_props": {"Person": []},
            "rel_props": {"RATED": _props("stars")},
            "relationships": [{"start": "Person", "type": "RATED", "end": end} for end in ("Movie", "Show")],
        }),
        id="structured",
    ),
    pytest.param(
        lambda: schema_from_json(as_json({
            "nodes": {"Person": [], "Movie": [], "Show": []},
            "relationships": {"RATED": [("Person", "Movie", ["stars"]), ("Person", "Show", ["stars"])]},
        })),
        id="schema-file",
    ),
]


@pytest.mark.parametrize("load", SEVERAL_PAIRS)
def test_a_type_joining_several_pairs_keeps_each_pair(load):
    schema = load()
    assert schema.rel_endpoint_pairs("RATED") == [("Person", "Movie"), ("Person", "Show")]
    assert schema.rel_properties("RATED") == ["stars"]
    assert sorted(schema.node_labels()) == ["Movie", "Person", "Show"]


# --- errors name what is wrong --------------------------------------------------------------

TRIPLE = ('must be [source label, target label, [property keys]] or a non-empty list of them, '
          'e.g. ["Person", "Movie", ["role"]]')
PATTERN = 'must be {"start": label, "type": type, "end": label}'
PROPERTY = 'must be a property name or {"property": name, "type": type}'


@pytest.mark.parametrize(
    "obj, error, message",
    [
        pytest.param([1, 2], TypeError, 'expected a JSON object with "nodes" and "relationships", or one with '
                     '"node_props", "rel_props" and "relationships"; got list', id="not-object"),
        pytest.param({"relationships": {}}, ValueError, 'missing key "nodes"', id="no-nodes"),
        pytest.param({"nodes": {}}, ValueError, 'missing key "relationships"', id="no-relationships"),
        pytest.param({"nodes": [], "relationships": {}}, TypeError, '"nodes" must be a JSON object',
                     id="nodes-list"),
        pytest.param({"nodes": {"Person": ["name", 1]}, "relationships": {}}, TypeError,
                     'nodes["Person"] must be a list of property-key strings', id="node-key-number"),
        pytest.param({"nodes": {}, "relationships": {"KNOWS": ["Person", "Person"]}}, TypeError,
                     f'relationships["KNOWS"] {TRIPLE}', id="short-triple"),
        pytest.param({"nodes": {}, "relationships": {"KNOWS": []}}, TypeError,
                     f'relationships["KNOWS"] {TRIPLE}', id="no-triples"),
        pytest.param({"nodes": {}, "relationships": {"KNOWS": [["A", "B", []], ["A", "B", "since"]]}},
                     TypeError, f'relationships["KNOWS"] {TRIPLE}', id="one-bad-triple-of-several"),
        pytest.param({"rel_props": {}, "relationships": []}, ValueError, 'missing key "node_props"',
                     id="no-node-props"),
        pytest.param({"node_props": {}}, ValueError, 'missing key "relationships"', id="no-patterns"),
        pytest.param({"node_props": {"Person": "name"}, "relationships": []}, TypeError,
                     'node_props["Person"] must be a list of properties', id="node-props-text"),
        pytest.param({"node_props": {"Person": [{"type": "STRING"}]}, "relationships": []}, TypeError,
                     f'node_props["Person"][0] {PROPERTY}', id="property-without-name"),
        pytest.param({"node_props": {}, "rel_props": {"KNOWS": ["since", 2]}, "relationships": []}, TypeError,
                     f'rel_props["KNOWS"][1] {PROPERTY}', id="rel-property-number"),
        pytest.param({"node_props": {}, "relationships": {"KNOWS": ["A", "A", []]}}, TypeError,
                     f'"relationships" must be a list of {PATTERN[len("must be "):]}', id="patterns-object"),
        pytest.param({"node_props": {}, "relationships": [{"start": "A", "type": "T", "end": "B"},
                                                          {"start": "A", "type": "T"}]},
                     TypeError, f"relationships[1] {PATTERN}", id="pattern-without-end"),
    ],
)
def test_schema_from_json_names_the_offending_entry(obj, error, message):
    with pytest.raises(error) as raised:
        schema_from_json(obj)
    assert str(raised.value) == message


SECTIONS = '"Node properties:", "Relationship properties:" and "The relationships:"'


@pytest.mark.parametrize(
    "text, message",
    [
        pytest.param("", f"no schema found: expected the sections {SECTIONS}", id="empty"),
        pytest.param("\nPerson {name: STRING}\n",
                     f"line 2: expected a section header, one of {SECTIONS}; got 'Person {{name: STRING}}'",
                     id="no-header"),
        pytest.param("The relationships:\n(:Person)-[:KNOWS]->(:Person)\n(:Person)-[KNOWS]->(:Person)",
                     'line 3: expected a pattern (:Source)-[:TYPE]->(:Target) under "The relationships:"; '
                     "got '(:Person)-[KNOWS]->(:Person)'",
                     id="pattern"),
        pytest.param("Node properties:\n  - `name`: STRING",
                     "line 2: expected a label as - **NAME** or NAME {property: TYPE, ...}, or one of its "
                     "properties; got '- `name`: STRING'",
                     id="property-before-label"),
        pytest.param("Node properties:\nPerson {name STRING}",
                     "line 2: expected properties as {name: TYPE, ...}; got 'Person {name STRING}'",
                     id="braced-property"),
        pytest.param("Relationship properties:\n- **KNOWS**\nThe relationships:\n(:A)-[:KNOWS]->(:A)\n"
                     "Relationship properties:\nSINCE",
                     "line 6: expected a relationship type as - **NAME** or NAME {property: TYPE, ...}, or one "
                     "of its properties; got 'SINCE'",
                     id="relationship-type"),
    ],
)
def test_parse_schema_text_names_the_line(text, message):
    with pytest.raises(ValueError) as raised:
        parse_schema_text(text)
    assert str(raised.value) == message


# --- files -----------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "content",
    [
        json.dumps(MOVIES, indent=2).encode(),
        json.dumps(MOVIES_STRUCTURED).encode(),
        MOVIES_TEXT.encode(),
        b"\xef\xbb\xbf" + MOVIES_BRACED_TEXT.encode(),
    ],
    ids=["schema-file", "structured", "text", "braced-text-with-bom"],
)
def test_load_schema_tells_the_forms_apart(tmp_path, content):
    path = tmp_path / "schema"
    path.write_bytes(content)
    assert load_schema(path).to_dict() == MOVIES


@pytest.mark.parametrize(
    "content, problem",
    [
        (b'{"nodes": {}, ', "invalid JSON at line 1, column 15: Expecting property name enclosed in double quotes"),
        (b"[1, 2]", 'expected a JSON object with "nodes" and "relationships", or one with '
                    '"node_props", "rel_props" and "relationships"; got list'),
        (b'{"nodes": {"Person": "name"}, "relationships": {}}',
         'nodes["Person"] must be a list of property-key strings'),
        (b"Node properties:\n- **Person**\nThe relationships:\nPerson KNOWS Person\n",
         'line 4: expected a pattern (:Source)-[:TYPE]->(:Target) under "The relationships:"; '
         "got 'Person KNOWS Person'"),
        (b"Node properties:\n- **Stra\xdfe**\n", "not UTF-8 text"),
        (b"  \n", f"no schema found: expected the sections {SECTIONS}"),
    ],
    ids=["invalid-json", "json-array", "json-entry", "text-line", "not-utf8", "blank"],
)
def test_load_schema_errors_name_the_file(tmp_path, content, problem):
    path = tmp_path / "schema.json"
    path.write_bytes(content)
    with pytest.raises(ValueError) as raised:
        load_schema(path)
    assert type(raised.value) is ValueError
    assert str(raised.value) == f"schema file {str(path)!r}: {problem}"


def test_load_schema_of_a_missing_file_raises_oserror(tmp_path):
    with pytest.raises(FileNotFoundError):
        load_schema(tmp_path / "none.json")


# --- the command line reads every form -------------------------------------------------------


def corvane(*args):
    return subprocess.run([sys.executable, "-m", "corvane", *map(str, args)],
                          input="", capture_output=True, text=True, timeout=120)


def test_check_reads_a_schema_text_file(tmp_path):
    schema = tmp_path / "movies.txt"
    schema.write_text(MOVIES_TEXT, encoding="utf-8")
    queries = tmp_path / "queries.cypher"
    queries.write_text("MATCH (p:Person)-[:ACTED_IN]->(m:Movie) RETURN p.name;\n"
                       "MATCH (m:Movie)-[:ACTED_IN]->(p:Person) RETURN m.title;\n", encoding="utf-8")
    completed = corvane("check", "--schema", schema, queries)
    assert completed.returncode == 1, completed.stderr
    assert completed.stdout.startswith(f"{queries}:2:10: Relationship :ACTED_IN expects source label :Person")
    assert completed.stdout.endswith("2 statements checked in 1 file: 2 problems (2 schema findings)\n")


def test_check_reports_a_malformed_schema_text_by_file_and_line(tmp_path):
    schema = tmp_path / "schema.txt"
    schema.write_text("Node properties:\n- **Person**\nThe relationships:\n(Person)-[:KNOWS]->(Person)\n",
                      encoding="utf-8")
    completed = corvane("check", "--schema", schema, "-")
    assert completed.returncode == 2
    assert completed.stderr == (
        f"corvane: error: schema file {str(schema)!r}: line 4: expected a pattern (:Source)-[:TYPE]->(:Target) "
        "under \"The relationships:\"; got '(Person)-[:KNOWS]->(Person)'\n"
    )
