"""Corvane checks Cypher graph queries: syntax errors with line, column and the rules
expected there, schema checks with suggestions, schema-free inspection, batch
validation on a thread pool and schema-conformant query generation.

The classes and ``parse_query`` come from the extension module ``_corvane``; this
package adds the loaders of the schemas users have (``load_schema``,
``schema_from_json``, ``parse_schema_text``), the command-line checker (``corvane`` /
``python -m corvane``), type stubs and the home of the pickle reconstructors.
"""

from _corvane import Corvane, CypherGenerator, Diagnostic, QueryInfo, Schema, ValidationResult, parse_query

from ._schema_sources import load_schema, parse_schema_text, schema_from_json

__version__ = "0.1.0"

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
