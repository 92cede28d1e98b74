"""Types of the extension module ``_corvane``; ``corvane`` re-exports them."""

from collections.abc import Callable, Mapping, Sequence
from typing import Any, Literal, TypedDict, final

__all__ = ["Schema", "Corvane", "ValidationResult", "CypherGenerator", "QueryInfo", "parse_query", "Diagnostic"]

# One (source, target, keys) triple, or one per endpoint pair of the type.
_RelationshipValue = tuple[str, str, list[str]] | list[tuple[str, str, list[str]]]

class SchemaDict(TypedDict):
    """The whole-schema dict of ``Schema.to_dict()`` and ``Schema.from_dict()``.

    Exists for type checkers only: import it under ``typing.TYPE_CHECKING``.
    """

    nodes: dict[str, list[str]]
    relationships: dict[str, _RelationshipValue]

@final
class Schema:
    """A property graph: node labels with their property keys, and relationship types
    with the (source label, target label) pairs they join and their property keys.

    ``nodes`` and ``relationships`` must be dicts; each relationship value must be a
    tuple ``(source, target, keys)`` or, for a type that joins several pairs of labels,
    a non-empty list of such tuples (the type's keys are those of all of them).
    Immutable; lookups are exact and case-sensitive.
    """

    def __init__(
        self,
        nodes: Mapping[str, Sequence[str]],
        relationships: Mapping[str, tuple[str, str, Sequence[str]] | list[tuple[str, str, Sequence[str]]]],
    ) -> None: ...
    @staticmethod
    def from_dict(d: Mapping[str, Any]) -> Schema:
        """Create a Schema from a plain Python dict (e.g. previously exported with ``to_dict()``).

        Example::

            d = {
                "nodes": {"Person": ["name", "age"], "Movie": ["title"]},
                "relationships": {"ACTED_IN": ("Person", "Movie", ["role"])},
            }
            schema = Schema.from_dict(d)
        """
    def node_labels(self) -> list[str]: ...
    def rel_types(self) -> list[str]: ...
    def has_node_label(self, label: str) -> bool: ...
    def has_rel_type(self, rel_type: str) -> bool: ...
    def node_properties(self, label: str) -> list[str]:
        """Return the list of properties declared for a node label."""
    def rel_properties(self, rel_type: str) -> list[str]:
        """Return the list of properties declared for a relationship type."""
    def rel_endpoints(self, rel_type: str) -> tuple[str, str] | None:
        """Return `(src_label, tgt_label)` for a relationship type, or None if unknown."""
    def rel_endpoint_pairs(self, rel_type: str) -> list[tuple[str, str]] | None:
        """Return every `(src_label, tgt_label)` pair of a relationship type, or None if unknown."""
    def to_dict(self) -> SchemaDict:
        """Export the schema as a plain Python dict compatible with the Schema constructor."""
    def __reduce__(self) -> tuple[Callable[[SchemaDict], Schema], tuple[SchemaDict]]:
        """Helper for pickle."""

@final
class Corvane:
    """A validator: checks query texts for syntax errors and against the schema it
    was built with (its own copy)."""

    def __init__(self, schema: Schema, dialect: Literal["core", "cypher5"] = "core") -> None: ...
    def validate(self, query: str) -> ValidationResult: ...
    def validate_batch(self, queries: Sequence[str]) -> list[ValidationResult]:
        """Validate multiple queries at once and return one ``ValidationResult`` per query.

        The queries are validated in parallel on a worker-thread pool and the Python GIL is released
        for the duration of the batch, so other Python threads can run concurrently. Ctrl-C, or any
        signal whose handler raises, stops the batch within a fraction of a second and the call raises
        that exception.

        Example::

            results = validator.validate_batch([
                "MATCH (p:Person) RETURN p",
                "MATCH (p:BadLabel) RETURN p",
            ])
            for r in results:
                print(r.is_valid, r.errors)
        """
    def __reduce__(
        self,
    ) -> tuple[
        Callable[[SchemaDict, Literal["core", "cypher5"]], Corvane],
        tuple[SchemaDict, Literal["core", "cypher5"]],
    ]:
        """Helper for pickle."""

@final
class ValidationResult:
    """The findings for one query. Made only by ``Corvane.validate`` and
    ``Corvane.validate_batch``; truthy when valid, ``len()`` counts the errors."""

    @property
    def is_valid(self) -> bool: ...
    @property
    def errors(self) -> list[str]:
        """All errors (syntax + semantic) combined."""
    @property
    def syntax_errors(self) -> list[str]:
        """Parse/syntax errors only."""
    @property
    def semantic_errors(self) -> list[str]:
        """Schema-level semantic errors only."""
    @property
    def diagnostics(self) -> list[Diagnostic]:
        """One Diagnostic per error, in the order of ``errors``: its kind, place and suggestion."""
    def __bool__(self) -> bool: ...
    def __len__(self) -> int: ...
    def __reduce__(
        self,
    ) -> tuple[
        Callable[[list[str], list[str], list[Diagnostic] | None], ValidationResult],
        tuple[list[str], list[str], list[Diagnostic] | None],
    ]:
        """Helper for pickle."""

@final
class CypherGenerator:
    """Random queries that fit a schema, reproducible for a seed."""

    def __init__(self, schema: Schema, seed: int | None = None) -> None: ...
    def generate(self, query_type: str) -> str: ...
    @staticmethod
    def supported_types() -> list[str]: ...

@final
class QueryInfo:
    """Information extracted from a parsed query without a schema."""

    @property
    def is_valid(self) -> bool:
        """True if the query is syntactically valid."""
    @property
    def errors(self) -> list[str]:
        """Syntax error messages (empty if valid)."""
    @property
    def labels_used(self) -> list[str]:
        """Node labels referenced in the query."""
    @property
    def rel_types_used(self) -> list[str]:
        """Relationship types referenced in the query."""
    @property
    def properties_used(self) -> list[str]:
        """Property keys accessed in the query (e.g. ``["name", "age"]``)."""
    @property
    def diagnostics(self) -> list[Diagnostic]:
        """One Diagnostic per error, in the order of ``errors``: its kind, place and suggestion."""
    def __bool__(self) -> bool: ...
    def __reduce__(
        self,
    ) -> tuple[
        Callable[[list[str], list[str], list[str], list[str], list[Diagnostic] | None], QueryInfo],
        tuple[list[str], list[str], list[str], list[str], list[Diagnostic] | None],
    ]:
        """Helper for pickle."""

@final
class Diagnostic:
    """One finding about a query: its kind, its text, where the offending name or token
    stands (1-based lines and columns, columns in characters, the end just past it)
    and the did-you-mean name. Immutable; compares and hashes by value."""

    def __init__(
        self,
        kind: str,
        message: str,
        line: int,
        column: int,
        end_line: int,
        end_column: int,
        suggestion: str | None = None,
    ) -> None: ...
    @property
    def kind(self) -> str:
        """What the finding is: "syntax", "unknown_label", "unknown_rel_type", "unknown_property", "unbound_variable", "endpoint", or in cypher5 a compile-time fault named after the error Neo4j raises, such as "variable_type_conflict" or "invalid_argument_type"."""
    @property
    def message(self) -> str:
        """The finding's text, exactly as in ``errors``."""
    @property
    def line(self) -> int:
        """The 1-based line where the offending name or token starts."""
    @property
    def column(self) -> int:
        """The 1-based column, in characters, where it starts."""
    @property
    def end_line(self) -> int:
        """The line just past its end."""
    @property
    def end_column(self) -> int:
        """The column, in characters, just past its end."""
    @property
    def suggestion(self) -> str | None:
        """The did-you-mean name, or None."""
    def __eq__(self, value: object) -> bool:
        """Return self==value."""
    def __hash__(self) -> int:
        """Return hash(self)."""
    def __reduce__(
        self,
    ) -> tuple[type[Diagnostic], tuple[str, str, int, int, int, int, str | None]]:
        """Helper for pickle."""

def parse_query(query: str, dialect: Literal["core", "cypher5"] = "core") -> QueryInfo:
    """Parse a Cypher query and return structural information without requiring a schema.

    Example::

        info = parse_query("MATCH (p:Person)-[:ACTED_IN]->(m:Movie) RETURN p.name")
        info.is_valid         # True
        info.labels_used      # ["Movie", "Person"]
        info.rel_types_used   # ["ACTED_IN"]
        info.properties_used  # ["name"]
    """

def _split_statements(text: str, dialect: str) -> list[tuple[str, int, int]]:
    """Split a file's text into its statements at the semicolons outside strings, backticked
    names and comments, read by the rules of the dialect. Each statement comes as
    ``(text, line, column)``: where it starts, 1-based, the column counted in characters.
    Statements holding only blanks and comments are left out.
    """

def _check_syntax(queries: Sequence[str], dialect: str) -> list[QueryInfo | None]:
    """For each query, None when it parses, else the QueryInfo that parse_query gives for it."""
