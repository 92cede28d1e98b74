"""The Schema class: construction, accessors, export, repr and its error texts."""

import collections
import inspect
import re
import weakref

import pytest

from _corvane import Schema

NODES = {"Person": ["name", "age"], "Movie": ["title"]}
RELATIONSHIPS = {"ACTED_IN": ("Person", "Movie", ["role"])}
WHOLE = {"nodes": NODES, "relationships": RELATIONSHIPS}

RELATIONSHIP_SUFFIX = "', e.g. ('Person', 'Movie', ['role'])"


def node_message(label):
    return f"Expected list[str] for node properties of label '{label}'"


def relationship_message(rel_type):
    return f"Expected (str, str, list[str]) for relationship '{rel_type}{RELATIONSHIP_SUFFIX}"


def exactly(message):
    return f"^{re.escape(message)}$"


class Text(str):
    pass


Endpoints = collections.namedtuple("Endpoints", "source target properties")


class Sequence:
    """A sequence that is neither a list nor a tuple, so reading it runs its methods."""

    def __init__(self, items, on_read=None):
        self.items = items
        self.on_read = on_read

    def __len__(self):
        if self.on_read is not None:
            self.on_read()
        return len(self.items)

    def __getitem__(self, index):
        return self.items[index]


def raising(error):
    def on_read():
        raise error

    return on_read


# --- construction -----------------------------------------------------------------


@pytest.mark.parametrize(
    "make",
    [
        pytest.param(lambda: Schema(NODES, RELATIONSHIPS), id="positional"),
        pytest.param(lambda: Schema(nodes=NODES, relationships=RELATIONSHIPS), id="keywords"),
        pytest.param(lambda: Schema(relationships=RELATIONSHIPS, nodes=NODES), id="keywords-swapped"),
        pytest.param(lambda: Schema(NODES, relationships=RELATIONSHIPS), id="mixed"),
        pytest.param(lambda: Schema(**WHOLE), id="unpacked"),
        pytest.param(lambda: Schema.from_dict(WHOLE), id="from_dict"),
        pytest.param(lambda: Schema.from_dict(d=WHOLE), id="from_dict-keyword"),
        pytest.param(lambda: Schema({}, {}).from_dict(WHOLE), id="from_dict-on-instance"),
        pytest.param(
            lambda: Schema.from_dict({**WHOLE, "indexes": None, 1: 2}), id="from_dict-extra-keys"
        ),
        pytest.param(
            lambda: Schema(collections.OrderedDict(NODES), collections.OrderedDict(RELATIONSHIPS)),
            id="dict-subclasses",
        ),
        pytest.param(
            lambda: Schema(
                {Text("Person"): ("name", "age"), "Movie": Sequence(["title"])},
                {Text("ACTED_IN"): Endpoints(Text("Person"), "Movie", (Text("role"),))},
            ),
            id="subclasses-and-other-sequences",
        ),
    ],
)
def test_every_way_of_building_gives_the_same_schema(make):
    schema = make()
    assert type(schema) is Schema
    assert schema.to_dict() == WHOLE
    for key in schema.node_labels() + schema.rel_types():
        assert type(key) is str


@pytest.mark.parametrize(
    "export",
    [
        pytest.param(lambda s: Schema.from_dict(s.to_dict()), id="from_dict"),
        pytest.param(lambda s: Schema(**s.to_dict()), id="constructor"),
    ],
)
@pytest.mark.parametrize(
    "nodes, relationships",
    [
        pytest.param({}, {}, id="empty"),
        pytest.param(NODES, RELATIONSHIPS, id="movies"),
        pytest.param(
            {"Z": ["b", "a", "b"], "A": [], "M": ["x"]},
            {"Z_REL": ("Nowhere", "Z", []), "A_REL": ("A", "A", ["w", "w"])},
            id="unsorted-duplicates-undeclared-endpoint",
        ),
        pytest.param(
            {"ünïcødé": ["名前"], 'a"b\n': ["\0"]}, {"😀": ("ünïcødé", 'a"b\n', [])}, id="unicode"
        ),
    ],
)
def test_round_trip_keeps_the_content(export, nodes, relationships):
    schema = Schema(nodes, relationships)
    again = export(schema)
    assert again.to_dict() == schema.to_dict() == {"nodes": nodes, "relationships": relationships}
    assert repr(again) == repr(schema)


class DistinctText(str):
    """Equal in text to a str, yet a different dict key."""

    def __eq__(self, other):
        return self is other

    def __hash__(self):
        return id(self)


def test_a_later_key_with_the_same_text_replaces_the_earlier_in_place():
    nodes = {"A": ["a"], "B": ["old"], "C": [], DistinctText("B"): ["new"]}
    relationships = {"R": ("A", "B", []), "S": ("A", "A", []), DistinctText("R"): ("C", "C", ["x"])}
    schema = Schema(nodes, relationships)
    assert schema.node_labels() == ["A", "B", "C"]
    assert schema.node_properties("B") == ["new"]
    assert schema.rel_types() == ["R", "S"]
    assert schema.rel_endpoints("R") == ("C", "C")
    assert schema.rel_properties("R") == ["x"]


def test_nothing_passed_in_is_referenced_afterwards():
    properties = ["name"]
    nodes = {"Person": properties}
    relationships = {"KNOWS": ("Person", "Person", ["since"])}
    schema = Schema(nodes, relationships)
    properties.append("age")
    nodes["Movie"] = []
    relationships.clear()
    assert schema.to_dict() == {
        "nodes": {"Person": ["name"]},
        "relationships": {"KNOWS": ("Person", "Person", ["since"])},
    }


# --- accessors --------------------------------------------------------------------

BIG = Schema(
    {"Person": ["name", "age", "name"], "Movie": ["title"], "Empty": []},
    {"ACTED_IN": ("Person", "Movie", ["role"]), "FROM_NOWHERE": ("Ghost", "Person", [])},
)


@pytest.mark.parametrize(
    "method, argument, expected",
    [
        ("has_node_label", "Person", True),
        ("has_node_label", "Empty", True),
        ("has_node_label", "person", False),
        ("has_node_label", "PERSON", False),
        ("has_node_label", " Person", False),
        ("has_node_label", "ACTED_IN", False),
        ("has_node_label", "", False),
        ("has_rel_type", "ACTED_IN", True),
        ("has_rel_type", "acted_in", False),
        ("has_rel_type", "Person", False),
        ("node_properties", "Person", ["name", "age", "name"]),
        ("node_properties", "Empty", []),
        ("node_properties", "person", []),
        ("node_properties", "Ghost", []),
        ("rel_properties", "ACTED_IN", ["role"]),
        ("rel_properties", "FROM_NOWHERE", []),
        ("rel_properties", "Acted_In", []),
        ("rel_endpoints", "ACTED_IN", ("Person", "Movie")),
        ("rel_endpoints", "FROM_NOWHERE", ("Ghost", "Person")),
        ("rel_endpoints", "ACTED_in", None),
        ("rel_endpoints", "", None),
    ],
)
def test_lookup(method, argument, expected):
    assert getattr(BIG, method)(argument) == expected
    # The same answer by keyword and for a str subclass.
    param = "label" if method.startswith(("has_node", "node")) else "rel_type"
    assert getattr(BIG, method)(**{param: Text(argument)}) == expected


@pytest.mark.parametrize(
    "method",
    ["node_labels", "rel_types", "node_properties", "rel_properties", "to_dict"],
)
def test_results_are_new_objects_on_every_call(method):
    args = {"node_properties": ("Person",), "rel_properties": ("ACTED_IN",)}.get(method, ())
    first = getattr(BIG, method)(*args)
    first_copy = getattr(BIG, method)(*args)
    assert first == first_copy and first is not first_copy
    first.clear()
    assert getattr(BIG, method)(*args) == first_copy


def test_to_dict_shape():
    exported = BIG.to_dict()
    assert list(exported) == ["nodes", "relationships"]
    assert type(exported["nodes"]["Movie"]) is list
    triple = exported["relationships"]["ACTED_IN"]
    assert type(triple) is tuple and type(triple[2]) is list
    assert exported["relationships"]["ACTED_IN"] is not BIG.to_dict()["relationships"]["ACTED_IN"]


@pytest.mark.parametrize(
    "labels",
    [
        pytest.param(["Zebra", "Apple", "Mango", "apple", "Banana"], id="unsorted"),
        pytest.param([f"L{i}" for i in range(200, 0, -1)], id="many"),
    ],
)
def test_enumeration_keeps_insertion_order(labels):
    types = [label + "_REL" for label in labels]
    schema = Schema({label: [] for label in labels}, {t: ("A", "B", []) for t in types})
    assert schema.node_labels() == labels
    assert schema.rel_types() == types
    assert list(schema.to_dict()["nodes"]) == labels
    assert list(schema.to_dict()["relationships"]) == types
    assert repr(schema) == (
        "Schema(nodes=[" + ", ".join(f'"{x}"' for x in labels) + "], relationships=["
        + ", ".join(f'"{x}"' for x in types) + "])"
    )


@pytest.mark.parametrize(
    "nodes, relationships, expected",
    [
        pytest.param({}, {}, "Schema(nodes=[], relationships=[])", id="empty"),
        pytest.param(
            NODES, RELATIONSHIPS,
            'Schema(nodes=["Person", "Movie"], relationships=["ACTED_IN"])', id="movies",
        ),
        pytest.param(
            {'a"b\\c': [], "tab\there\n": [], "ünï": []},
            {"nul\0\u200b": ("x", "y", ["not shown"])},
            'Schema(nodes=["a\\"b\\\\c", "tab\\there\\n", "ünï"], '
            'relationships=["nul\\0\\u{200b}"])',
            id="escapes",
        ),
    ],
)
def test_repr(nodes, relationships, expected):
    assert repr(Schema(nodes, relationships)) == expected


def test_empty_schema():
    schema = Schema({}, {})
    assert schema.node_labels() == [] and schema.rel_types() == []
    assert schema.rel_endpoints("ACTED_IN") is None
    assert schema.to_dict() == {"nodes": {}, "relationships": {}}


# --- malformed descriptions -------------------------------------------------------


@pytest.mark.parametrize(
    "value",
    [
        pytest.param("name", id="str"),
        pytest.param(Text("name"), id="str-subclass"),
        pytest.param(42, id="int"),
        pytest.param(None, id="none"),
        pytest.param({"name"}, id="set"),
        pytest.param({"name": 1}, id="dict"),
        pytest.param(iter(["name"]), id="iterator"),
        pytest.param(("name", 1), id="int-element"),
        pytest.param(["name", None], id="none-element"),
        pytest.param([["name"]], id="nested-list"),
        pytest.param(b"name", id="bytes"),
        pytest.param(["ok", "\ud800"], id="unencodable-element"),
        pytest.param(Sequence(["name"], raising(ValueError("boom"))), id="sequence-raising"),
    ],
)
def test_bad_node_value(value):
    with pytest.raises(TypeError, match=exactly(node_message("Person"))) as caught:
        Schema({"Movie": ["title"], "Person": value}, {})
    assert caught.value.__cause__ is None


@pytest.mark.parametrize(
    "value",
    [
        pytest.param(["Person", "Movie", ["role"]], id="list"),
        pytest.param(("Person", "Movie"), id="two-elements"),
        pytest.param(("Person", "Movie", [], []), id="four-elements"),
        pytest.param((), id="empty-tuple"),
        pytest.param(None, id="none"),
        pytest.param("Person", id="str"),
        pytest.param({"Person", "Movie"}, id="set"),
        pytest.param((1, "Movie", []), id="int-source"),
        pytest.param(("Person", None, []), id="none-target"),
        pytest.param(("Person", "Movie", "role"), id="str-properties"),
        pytest.param(("Person", "Movie", None), id="none-properties"),
        pytest.param(("Person", "Movie", [1]), id="int-property"),
        pytest.param(("Person", "Movie", {"role"}), id="set-properties"),
        pytest.param(("\ud800", "Movie", []), id="unencodable-source"),
    ],
)
def test_bad_relationship_value(value):
    with pytest.raises(TypeError, match=exactly(relationship_message("ACTED_IN"))):
        Schema(NODES, {"KNOWS": ("Person", "Person", []), "ACTED_IN": value})


def test_messages_name_the_label_as_given():
    with pytest.raises(TypeError, match=exactly(node_message("it's \"ünï\""))):
        Schema({"it's \"ünï\"": "x"}, {})
    with pytest.raises(TypeError, match=exactly(relationship_message("a\0b"))):
        Schema({}, {"a\0b": []})


@pytest.mark.parametrize("where", ["nodes", "relationships"])
@pytest.mark.parametrize(
    "key, error",
    [
        pytest.param(1, TypeError, id="int"),
        pytest.param(None, TypeError, id="none"),
        pytest.param(b"Person", TypeError, id="bytes"),
        pytest.param(("Person",), TypeError, id="tuple"),
        pytest.param("\ud800", UnicodeEncodeError, id="unencodable"),
    ],
)
def test_bad_key_raises_the_text_conversion_error(where, key, error):
    # The value is malformed too: the key is converted first.
    if where == "nodes":
        call = lambda: Schema({"Fine": [], key: "bad"}, {})  # noqa: E731
    else:
        call = lambda: Schema(NODES, {"Fine": ("A", "B", []), key: "bad"})  # noqa: E731
    with pytest.raises(error) as caught:
        call()
    assert type(caught.value) is error
    assert "Expected" not in str(caught.value)
    if error is TypeError:
        assert "must be str" in str(caught.value)


@pytest.mark.parametrize(
    "nodes, relationships, message",
    [
        pytest.param(
            {"A": "x", "B": 1}, {"R": []}, node_message("A"), id="first-node-wins"
        ),
        pytest.param(
            {"A": [], "B": 1}, {"R": []}, node_message("B"), id="nodes-before-relationships"
        ),
        pytest.param(
            {"A": []}, {"R": [], "S": ()}, relationship_message("R"), id="first-relationship-wins"
        ),
    ],
)
def test_first_failing_entry_is_reported(nodes, relationships, message):
    with pytest.raises(TypeError, match=exactly(message)):
        Schema(nodes, relationships)


@pytest.mark.parametrize(
    "call, message",
    [
        pytest.param(
            lambda: Schema([], {}), "Schema() argument 'nodes' must be dict, not list", id="nodes"
        ),
        pytest.param(
            lambda: Schema({}, None), "Schema() argument 'relationships' must be dict, not None",
            id="relationships",
        ),
        pytest.param(
            lambda: Schema(relationships={}, nodes=[("A", [])]),
            "Schema() argument 'nodes' must be dict, not list", id="nodes-keyword",
        ),
        pytest.param(
            lambda: Schema({}), "Schema() missing required argument 'relationships' (pos 2)",
            id="missing",
        ),
        pytest.param(
            lambda: Schema({}, {}, {}), "Schema() takes at most 2 arguments (3 given)",
            id="surplus",
        ),
        pytest.param(
            lambda: Schema({}, rels={}), "Schema() got an unexpected keyword argument 'rels'",
            id="unexpected-keyword",
        ),
        pytest.param(
            lambda: Schema({}, {}, nodes={}), "Schema() got multiple values for argument 'nodes'",
            id="duplicate",
        ),
        pytest.param(
            lambda: Schema.from_dict([]), "from_dict() argument 'd' must be dict, not list",
            id="from_dict-d",
        ),
        pytest.param(
            lambda: Schema.from_dict(), "from_dict() missing required argument 'd' (pos 1)",
            id="from_dict-missing",
        ),
    ],
)
def test_argument_errors_name_the_parameter(call, message):
    with pytest.raises(TypeError, match=exactly(message)):
        call()


class MissingHook(dict):
    def __missing__(self, key):
        return {}


@pytest.mark.parametrize(
    "d, error, message",
    [
        pytest.param({}, KeyError, "'nodes' key missing from dict", id="empty"),
        pytest.param(
            {"relationships": {}}, KeyError, "'nodes' key missing from dict", id="no-nodes"
        ),
        pytest.param(
            {"nodes": {}}, KeyError, "'relationships' key missing from dict", id="no-relationships"
        ),
        pytest.param({"nodes": []}, TypeError, "'nodes' must be a dict", id="nodes-list-no-rels"),
        pytest.param(
            {"nodes": None, "relationships": None}, TypeError, "'nodes' must be a dict",
            id="both-not-dicts",
        ),
        pytest.param(
            {"nodes": {}, "relationships": [("R", "A", "B")]}, TypeError,
            "'relationships' must be a dict", id="relationships-list",
        ),
        pytest.param(
            {"nodes": {"A": "bad"}, "relationships": ()}, TypeError,
            "'relationships' must be a dict", id="shapes-checked-before-content",
        ),
        pytest.param(
            {"Nodes": {}, "relationships": {}}, KeyError, "'nodes' key missing from dict",
            id="case-sensitive-key",
        ),
        pytest.param(
            MissingHook(), KeyError, "'nodes' key missing from dict", id="missing-hook-ignored"
        ),
        pytest.param(
            {"nodes": {"Person": "name"}, "relationships": {}}, TypeError,
            node_message("Person"), id="node-value",
        ),
        pytest.param(
            {"nodes": {}, "relationships": {"ACTED_IN": ["A", "B", []]}}, TypeError,
            relationship_message("ACTED_IN"), id="relationship-list",
        ),
    ],
)
def test_from_dict_errors_in_order(d, error, message):
    with pytest.raises(error) as caught:
        Schema.from_dict(d)
    assert type(caught.value) is error
    assert caught.value.args == (message,)


# --- user code run while a description is read -------------------------------------


def mutated_nodes(change):
    nodes = {"Person": ["name"], "Movie": None, "Genre": []}
    nodes["Movie"] = Sequence(["title"], lambda: change(nodes))
    return nodes, {}


def mutated_relationships(change):
    relationships = {"KNOWS": ("A", "A", []), "ACTED_IN": None, "DIRECTED": ("A", "B", [])}
    relationships["ACTED_IN"] = ("A", "B", Sequence(["role"], lambda: change(relationships)))
    return NODES, relationships


@pytest.mark.parametrize("build", [mutated_nodes, mutated_relationships])
@pytest.mark.parametrize(
    "change",
    [
        pytest.param(lambda d: d.__setitem__("Added", []), id="insert"),
        pytest.param(lambda d: d.popitem(), id="remove-later-entry"),
        pytest.param(lambda d: d.clear(), id="clear"),
        pytest.param(
            lambda d: [d.__setitem__(f"K{i}", []) for i in range(100)], id="grow-and-rehash"
        ),
    ],
)
def test_dict_changing_size_while_read_is_an_internal_failure(build, change):
    nodes, relationships = build(change)
    with pytest.raises(BaseException) as caught:
        Schema(nodes, relationships)
    assert not isinstance(caught.value, Exception)
    assert type(caught.value) not in (KeyboardInterrupt, SystemExit, GeneratorExit)


@pytest.mark.parametrize("error", [KeyboardInterrupt, SystemExit, MemoryError])
def test_interruptions_while_reading_a_value_are_not_replaced(error):
    with pytest.raises(error):
        Schema({"Person": Sequence(["name"], raising(error()))}, {})


# --- the class surface --------------------------------------------------------------

FROM_DICT_DOC = """\
Create a Schema from a plain Python dict (e.g. previously exported with ``to_dict()``).

Example::

    d = {
        "nodes": {"Person": ["name", "age"], "Movie": ["title"]},
        "relationships": {"ACTED_IN": ("Person", "Movie", ["role"])},
    }
    schema = Schema.from_dict(d)"""


@pytest.mark.parametrize(
    "name, signature, doc",
    [
        ("from_dict", "(d)", FROM_DICT_DOC),
        ("node_labels", "($self)", None),
        ("rel_types", "($self)", None),
        ("has_node_label", "($self, label)", None),
        ("has_rel_type", "($self, rel_type)", None),
        ("node_properties", "($self, label)",
         "Return the list of properties declared for a node label."),
        ("rel_properties", "($self, rel_type)",
         "Return the list of properties declared for a relationship type."),
        ("rel_endpoints", "($self, rel_type)",
         "Return `(src_label, tgt_label)` for a relationship type, or None if unknown."),
        ("to_dict", "($self)",
         "Export the schema as a plain Python dict compatible with the Schema constructor."),
    ],
)
def test_method_signature_and_doc(name, signature, doc):
    method = getattr(Schema, name)
    assert method.__text_signature__ == signature
    assert method.__doc__ == doc
    bound_signature = signature.replace("$self, ", "").replace("$self", "")
    assert str(inspect.signature(getattr(BIG, name))) == bound_signature


def test_members_are_in_declared_order():
    declared = [
        "from_dict", "node_labels", "rel_types", "has_node_label", "has_rel_type",
        "node_properties", "rel_properties", "rel_endpoints", "to_dict",
    ]
    assert [name for name in vars(Schema) if name in declared] == declared


def test_from_dict_is_a_static_method():
    assert isinstance(inspect.getattr_static(Schema, "from_dict"), staticmethod)
    assert BIG.from_dict(WHOLE).to_dict() == WHOLE


@pytest.mark.parametrize(
    "method, param",
    [
        ("has_node_label", "label"),
        ("has_rel_type", "rel_type"),
        ("node_properties", "label"),
        ("rel_properties", "rel_type"),
        ("rel_endpoints", "rel_type"),
    ],
)
@pytest.mark.parametrize("bad", [1, None, b"Person", ["Person"]], ids=["int", "none", "bytes", "list"])
def test_accessor_argument_type_error_names_the_parameter(method, param, bad):
    message = f"{method}() argument '{param}' must be str, not {type(bad).__name__}"
    message = message.replace("NoneType", "None")
    with pytest.raises(TypeError, match=exactly(message)):
        getattr(BIG, method)(bad)
    with pytest.raises(TypeError, match=exactly(message)):
        getattr(BIG, method)(**{param: bad})


@pytest.mark.parametrize("method", ["node_labels", "rel_types", "to_dict"])
def test_methods_without_parameters_refuse_arguments(method):
    with pytest.raises(TypeError):
        getattr(BIG, method)("Person")


def test_instances_are_final_fixed_and_plain():
    with pytest.raises(TypeError):

        class Derived(Schema):  # noqa: F841
            pass

    schema = Schema(NODES, RELATIONSHIPS)
    with pytest.raises(AttributeError):
        schema.extra = 1
    with pytest.raises(AttributeError):
        schema.node_labels = None
    assert not hasattr(schema, "__dict__")
    with pytest.raises(TypeError):
        weakref.ref(schema)
