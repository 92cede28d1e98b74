"""Schemas in the forms users have them: our own JSON file (the shape of
``Schema.to_dict()``), the structured graph-schema dict that text-to-Cypher pipelines
expose, the schema text those pipelines put into their prompts, and files holding
any of the three.
"""

from __future__ import annotations

import json
import os
import re
from collections.abc import Mapping, Sequence
from typing import TypeGuard

from _corvane import Schema

Triple = tuple[str, str, Sequence[str]]
# What Schema() takes for one relationship type: its triple, or a list of triples
# when the type joins more than one (source, target) pair.
RelationshipValue = Triple | list[Triple]

_TRIPLE_SHAPE = (
    "[source label, target label, [property keys]] or a non-empty list of them, "
    'e.g. ["Person", "Movie", ["role"]]'
)
_PATTERN_SHAPE = '{"start": label, "type": type, "end": label}'
_PROPERTY_SHAPE = 'a property name or {"property": name, "type": type}'


def _entry(section: str, *keys: str | int) -> str:
    """An entry's address as a reader finds it in the document: nodes["Person"], relationships[3]."""
    return section + "".join(f"[{json.dumps(key, ensure_ascii=False)}]" for key in keys)


def _is_text_list(value: object) -> TypeGuard[list[str] | tuple[str, ...]]:
    return isinstance(value, (list, tuple)) and all(isinstance(item, str) for item in value)


def _object(document: Mapping[str, object], key: str) -> Mapping[str, object]:
    if key not in document:
        raise ValueError(f'missing key "{key}"')
    value = document[key]
    if not isinstance(value, Mapping):
        raise TypeError(f'"{key}" must be a JSON object')
    return value


class _SchemaParts:
    """Labels and relationship types with their keys, and the (source, target) pairs of
    each type, gathered in the order they are read and each kept once."""

    def __init__(self) -> None:
        self.node_keys: dict[str, list[str]] = {}
        self.rel_keys: dict[str, list[str]] = {}
        self.pairs: dict[str, list[tuple[str, str]]] = {}

    @staticmethod
    def _add_keys(table: dict[str, list[str]], name: str, keys: list[str]) -> None:
        known = table.setdefault(name, [])
        for key in keys:
            if key not in known:
                known.append(key)

    def add_label(self, label: str, keys: list[str]) -> None:
        self._add_keys(self.node_keys, label, keys)

    def add_rel_type(self, rel_type: str, keys: list[str]) -> None:
        self._add_keys(self.rel_keys, rel_type, keys)

    def add_pattern(self, source: str, rel_type: str, target: str) -> None:
        pairs = self.pairs.setdefault(rel_type, [])
        if (source, target) not in pairs:
            pairs.append((source, target))

    def schema(self) -> Schema:
        nodes = {label: list(keys) for label, keys in self.node_keys.items()}
        relationships: dict[str, RelationshipValue] = {}
        for rel_type, pairs in self.pairs.items():
            keys = self.rel_keys.get(rel_type, [])
            triples: list[Triple] = [(source, target, list(keys)) for source, target in pairs]
            relationships[rel_type] = triples[0] if len(triples) == 1 else triples
            # An endpoint with no properties of its own is still a label of the graph.
            for source, target in pairs:
                nodes.setdefault(source, [])
                nodes.setdefault(target, [])
        # A type with keys but no pattern is left out: with no pair of labels it joins,
        # nothing can be checked about it.
        return Schema(nodes, relationships)


# ---------------------------------------------------------------------------
# Parsed JSON


def schema_from_json(obj: object) -> Schema:
    """A Schema from parsed JSON in either of two shapes.

    Our own file format, the shape of ``Schema.to_dict()`` with lists for tuples::

        {"nodes": {"Person": ["name"], "Movie": ["title"]},
         "relationships": {"ACTED_IN": ["Person", "Movie", ["roles"]],
                           "RATED": [["Person", "Movie", ["stars"]],
                                     ["Person", "Show", ["stars"]]]}}

    where a type joining several (source, target) pairs maps to a list of triples.

    The structured graph schema of text-to-Cypher pipelines::

        {"node_props": {"Person": [{"property": "name", "type": "STRING"}]},
         "rel_props": {"ACTED_IN": [{"property": "roles", "type": "LIST"}]},
         "relationships": [{"start": "Person", "type": "ACTED_IN", "end": "Movie"}]}

    where properties may also be plain names, ``rel_props`` may be missing, other keys
    (such as ``metadata``) are ignored, a label that only appears as an endpoint has no
    keys, and a type listed in ``rel_props`` but in no relationship is left out, as it
    joins no known pair of labels (the pipelines leave a type's patterns out when
    their labels are excluded from the schema, and keep its properties).

    A value of the wrong kind raises TypeError, a missing key or a value of the right
    kind that cannot be used raises ValueError; the message names the entry.
    """
    if not isinstance(obj, Mapping):
        raise TypeError(
            'expected a JSON object with "nodes" and "relationships", or one with '
            f'"node_props", "rel_props" and "relationships"; got {type(obj).__name__}'
        )
    if "node_props" in obj or "rel_props" in obj:
        return _from_structured_schema(obj)
    return _from_schema_file(obj)


def _from_schema_file(document: Mapping[str, object]) -> Schema:
    node_table = _object(document, "nodes")
    rel_table = _object(document, "relationships")
    nodes: dict[str, list[str]] = {}
    for label, keys in node_table.items():
        if not _is_text_list(keys):
            raise TypeError(f"{_entry('nodes', label)} must be a list of property-key strings")
        nodes[label] = list(keys)
    relationships: dict[str, RelationshipValue] = {}
    for rel_type, value in rel_table.items():
        relationships[rel_type] = _relationship_value(rel_type, value)
    return Schema(nodes, relationships)


def _triple(value: object) -> Triple | None:
    if (
        isinstance(value, (list, tuple))
        and len(value) == 3
        and isinstance(value[0], str)
        and isinstance(value[1], str)
        and _is_text_list(value[2])
    ):
        return (value[0], value[1], list(value[2]))
    return None


def _relationship_value(rel_type: str, value: object) -> RelationshipValue:
    triple = _triple(value)
    if triple is not None:
        return triple
    if isinstance(value, (list, tuple)) and value and not isinstance(value[0], str):
        triples = [triple for triple in map(_triple, value) if triple is not None]
        if len(triples) == len(value):
            return triples
    raise TypeError(f"{_entry('relationships', rel_type)} must be {_TRIPLE_SHAPE}")


def _property_names(section: str, owner: str, properties: object) -> list[str]:
    if not isinstance(properties, (list, tuple)):
        raise TypeError(f"{_entry(section, owner)} must be a list of properties")
    names = []
    for index, item in enumerate(properties):
        name = item.get("property") if isinstance(item, Mapping) else item
        if not isinstance(name, str):
            raise TypeError(f"{_entry(section, owner, index)} must be {_PROPERTY_SHAPE}")
        names.append(name)
    return names


def _from_structured_schema(document: Mapping[str, object]) -> Schema:
    parts = _SchemaParts()
    for label, properties in _object(document, "node_props").items():
        parts.add_label(label, _property_names("node_props", label, properties))
    rel_props = _object(document, "rel_props") if "rel_props" in document else {}
    for rel_type, properties in rel_props.items():
        parts.add_rel_type(rel_type, _property_names("rel_props", rel_type, properties))
    if "relationships" not in document:
        raise ValueError('missing key "relationships"')
    patterns = document["relationships"]
    if not isinstance(patterns, (list, tuple)):
        raise TypeError(f'"relationships" must be a list of {_PATTERN_SHAPE}')
    for index, pattern in enumerate(patterns):
        parts.add_pattern(*_pattern(index, pattern))
    return parts.schema()


def _pattern(index: int, pattern: object) -> tuple[str, str, str]:
    if isinstance(pattern, Mapping):
        source, rel_type, target = (pattern.get(key) for key in ("start", "type", "end"))
        if isinstance(source, str) and isinstance(rel_type, str) and isinstance(target, str):
            return source, rel_type, target
    raise TypeError(f"{_entry('relationships', index)} must be {_PATTERN_SHAPE}")


# ---------------------------------------------------------------------------
# Schema text

_SECTION = re.compile(
    r"(?P<section>Node properties|Relationship properties|The relationships)"
    r"(?: are the following)?:",
    re.IGNORECASE,
)
_NAME = r"`(?:[^`]|``)+`|[^`()\[\]]+"
_PATTERN = re.compile(rf"\(:(?P<source>{_NAME})\)-\[:(?P<type>{_NAME})\]->\(:(?P<target>{_NAME})\)")
# "- **Person**", on a line of its own, opens the list of the label's properties.
_BULLET_OWNER = re.compile(r"- \*\*(?P<name>.+)\*\*")
# "  - `name`: STRING Example: ..." or "  - `name: STRING` Min: 1, Max: 5", indented.
_BULLET_PROPERTY = re.compile(r"\s+- (?P<item>.*)")
# "Person {name: STRING, born: INTEGER}": a label and all its properties on one line.
_BRACED_OWNER = re.compile(r"(?P<name>[^{]+?)\s*\{(?P<properties>.*)\}")
_BRACED_PROPERTY = re.compile(r"\s*(?P<name>`(?:[^`]|``)+`|[^:`]+?)\s*:.*")

_SECTION_NAMES = '"Node properties:", "Relationship properties:" and "The relationships:"'


def _unquoted(name: str) -> str:
    name = name.strip()
    if len(name) > 1 and name[0] == name[-1] == "`":
        return name[1:-1].replace("``", "`")
    return name


def _bullet_property_name(item: str) -> str:
    if not item.startswith("`"):
        return item.partition(":")[0].strip()
    quoted, closed, rest = item[1:].partition("`")
    # `name`: TYPE puts the type after the name; `name: TYPE` keeps it inside.
    if closed and not rest.startswith(":") and ":" in quoted:
        return quoted.rpartition(":")[0].strip()
    return quoted


def parse_schema_text(text: str) -> Schema:
    """A Schema from the plain-text schema of text-to-Cypher pipelines::

        Node properties:
        - **Person**
          - `name`: STRING Example: "Keanu Reeves"
        - **Movie**
          - `title`: STRING Example: "The Matrix"
        Relationship properties:
        - **ACTED_IN**
          - `roles: LIST` Min Size: 1, Max Size: 6
        The relationships:
        (:Person)-[:ACTED_IN]->(:Movie)

    Section headers may also read "Node properties are the following:" and so on, and
    a label or type may list its properties on one line, ``Person {name: STRING,
    born: INTEGER}``. What follows a property's name (its type, examples, ranges) is
    not kept, and may run onto further lines. Names may be backticked.

    Each line of "The relationships:" gives one (source, target) pair of a type; a
    type with several pairs joins each of them. A type that appears only there has
    no keys; a label that appears only there has none either. A type listed under
    "Relationship properties:" but in no pattern is left out: it joins no known
    pair of labels, which is what the pipelines print when they exclude the labels
    of its patterns.

    Raises ValueError naming the line that cannot be read.
    """
    parts = _SchemaParts()
    section: str | None = None
    owner: str | None = None
    # Whether a line that fits no form may be the rest of a property's example value.
    after_property = False
    for number, raw_line in enumerate(text.split("\n"), start=1):
        line = raw_line.strip()
        if not line:
            continue
        header = _SECTION.fullmatch(line)
        if header:
            section = header["section"].lower()
            owner = None
            after_property = False
            continue
        if section is None:
            raise ValueError(f"line {number}: expected a section header, one of {_SECTION_NAMES}; got {line!r}")
        if section == "the relationships":
            pattern = _PATTERN.fullmatch(line)
            if pattern is None:
                raise ValueError(
                    f"line {number}: expected a pattern (:Source)-[:TYPE]->(:Target) "
                    f'under "The relationships:"; got {line!r}'
                )
            parts.add_pattern(*(_unquoted(pattern[part]) for part in ("source", "type", "target")))
            continue
        add = parts.add_label if section == "node properties" else parts.add_rel_type
        bullet_owner = _BULLET_OWNER.fullmatch(line)
        bullet_property = _BULLET_PROPERTY.fullmatch(raw_line.rstrip())
        braced_owner = _BRACED_OWNER.fullmatch(line)
        if bullet_owner:
            owner = _unquoted(bullet_owner["name"])
            add(owner, [])
            after_property = False
        elif bullet_property and owner is not None:
            add(owner, [_bullet_property_name(bullet_property["item"])])
            after_property = True
        elif after_property:
            continue  # example values hold braces and colons of their own
        elif braced_owner:
            items = [item for item in braced_owner["properties"].split(",") if item.strip()]
            names = [name["name"] for name in map(_BRACED_PROPERTY.fullmatch, items) if name]
            if len(names) != len(items):
                raise ValueError(f"line {number}: expected properties as {{name: TYPE, ...}}; got {line!r}")
            add(_unquoted(braced_owner["name"]), [_unquoted(name) for name in names])
            owner = None
        else:
            what = "label" if section == "node properties" else "relationship type"
            raise ValueError(
                f"line {number}: expected a {what} as - **NAME** or NAME {{property: TYPE, ...}}"
                f", or one of its properties; got {line!r}"
            )
    if section is None:
        raise ValueError(f"no schema found: expected the sections {_SECTION_NAMES}")
    return parts.schema()


# ---------------------------------------------------------------------------
# Files


def load_schema(path: str | os.PathLike[str]) -> Schema:
    """A Schema from a file in any of the forms that ``schema_from_json`` and
    ``parse_schema_text`` read, told apart by content: a file whose first character
    other than a blank is ``{`` or ``[`` is JSON, anything else is schema text.

    A file that cannot be read raises OSError; one whose content is not a schema
    raises ValueError, its message starting ``schema file 'PATH': ``.
    """
    shown = os.fspath(path)
    try:
        with open(path, encoding="utf-8-sig") as file:
            text = file.read()
    except UnicodeDecodeError:
        raise ValueError(f"schema file {shown!r}: not UTF-8 text") from None
    try:
        if text.lstrip()[:1] not in ("{", "["):
            return parse_schema_text(text)
        try:
            document = json.loads(text)
        except json.JSONDecodeError as error:
            raise ValueError(f"invalid JSON at line {error.lineno}, column {error.colno}: {error.msg}") from None
        return schema_from_json(document)
    except (TypeError, ValueError) as error:
        # The content is at fault, not the argument: a wrong kind of JSON value is a
        # bad value of the file.
        raise ValueError(f"schema file {shown!r}: {error}") from None
