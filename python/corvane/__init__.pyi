"""Corvane checks Cypher graph queries: syntax errors with line, column and the rules
expected there, schema checks with suggestions, schema-free inspection, batch
validation on a thread pool and schema-conformant query generation."""

from _corvane import (
    Corvane as Corvane,
    CypherGenerator as CypherGenerator,
    Diagnostic as Diagnostic,
    QueryInfo as QueryInfo,
    Schema as Schema,
    SchemaDict as SchemaDict,
    ValidationResult as ValidationResult,
    parse_query as parse_query,
)

from ._schema_sources import (
    load_schema as load_schema,
    parse_schema_text as parse_schema_text,
    schema_from_json as schema_from_json,
)

__version__: str

__all__ = [
    "Schema",
    "Corvane",
    "ValidationResult",
    "CypherGenerator",
    "QueryInfo",
    "parse_query",
    "Diagnostic",
    "load_schema",
    "schema_from_json",
    "parse_schema_text",
]
