"""The ``corvane`` command: check, inspect and generate Cypher queries.

    corvane check [--schema SCHEMA] [--dialect core|cypher5] [--format text|json|github|sarif]
                  [--jobs N] [--exit-zero] PATH...
    corvane inspect [--dialect core|cypher5] [--total] [--format text|json] [--exit-zero] PATH...
    corvane generate --schema SCHEMA [--type T ...] [-n N] [--seed S]

A PATH of ``-`` reads standard input; a directory stands for the ``*.cypher``,
``*.cql`` and ``*.cyp`` files below it, and each file is read once however often
it is named. Each file is split into statements at top-level semicolons, by
the string and name rules of the dialect, which is ``cypher5`` unless
``--dialect`` says otherwise: files on disk are written for a database.
Exit status: 0 when nothing was found, 1 when something was (0 with
``--exit-zero``), 2 for usage errors and paths that give no file to read.
"""

from __future__ import annotations

import argparse
import gc
import json
import os
import re
import sys
import time
import urllib.parse
from collections.abc import Callable, Iterable, Iterator, Sequence
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Literal, NamedTuple, NoReturn, TextIO, TypeVar

from tqdm import tqdm

import corvane
from _corvane import _check_syntax, _split_statements
from corvane import Corvane, CypherGenerator, Diagnostic, QueryInfo, Schema, ValidationResult, parse_query

EXIT_CLEAN = 0
EXIT_FOUND = 1
EXIT_ERROR = 2

STDIN_PATH = "-"
STDIN_NAME = "<stdin>"
THREADS_VARIABLE = "CORVANE_NUM_THREADS"

Dialect = Literal["core", "cypher5"]


class UsageError(Exception):
    """A problem with the command line or its files; reported without a traceback."""


# ---------------------------------------------------------------------------
# Sources and statements


@dataclass(frozen=True)
class Source:
    """One input: its display name and its text, decoded as UTF-8."""

    name: str
    text: str


class Statement(NamedTuple):
    """One statement of a source: its text and where it starts there (1-based). A tuple,
    as a large file has hundreds of thousands of them."""

    source: Source
    text: str
    line: int
    column: int


DIALECTS = ("core", "cypher5")
DEFAULT_DIALECT = "cypher5"

def split_statements(source: Source, dialect: str) -> list[Statement]:
    """The statements of a source, split at semicolons outside strings, backticked
    names and comments, which are read as `dialect` writes them. A statement
    starts at its first character that is neither blank nor part of a comment;
    statements with no such character are skipped."""
    # The tuple's own constructor: the generated one's keyword handling is slow on the
    # hundreds of thousands of statements of a large file.
    return [tuple.__new__(Statement, (source, *found)) for found in _split_statements(source.text, dialect)]


# Query files in a directory, whatever the letter case of their suffix.
QUERY_SUFFIXES = (".cypher", ".cql", ".cyp")
_SUFFIX_NAMES = "*.cypher, *.cql or *.cyp"


@dataclass(frozen=True)
class PathError:
    """A path named on the command line, or found below one, that gave no source."""

    path: str
    message: str


def _cannot_read(path: str, error: OSError) -> PathError:
    return PathError(path, f"cannot read {path!r}: {error.strerror or error}")


def _read_source(path: str) -> Source | PathError:
    try:
        if path == STDIN_PATH:
            data = sys.stdin.buffer.read()
            name = STDIN_NAME
        else:
            data = Path(path).read_bytes()
            name = path
    except OSError as error:
        if os.path.islink(path) and not os.path.exists(path):
            return PathError(path, f"cannot read {path!r}: broken symbolic link")
        return _cannot_read(path, error)
    try:
        # Line breaks are kept as they are: positions are counted on the raw text.
        return Source(name, data.decode("utf-8-sig"))
    except UnicodeDecodeError as error:
        return PathError(path, f"cannot read {path!r}: not UTF-8 text (byte {error.start} is invalid)")


def _query_files(directory: str) -> tuple[list[str], list[PathError]]:
    """The query files below a directory, in the order of their path components,
    and the subdirectories that could not be listed. Links to directories are not
    followed, so a link cannot lead the walk round in a circle."""
    files: list[Path] = []
    errors: list[PathError] = []

    def unlisted(error: OSError) -> None:
        errors.append(_cannot_read(str(error.filename), error))

    for folder, _, names in os.walk(directory, onerror=unlisted):
        files += [Path(folder, name) for name in names if name.lower().endswith(QUERY_SUFFIXES)]
    return [str(file) for file in sorted(files, key=lambda file: file.parts)], errors


def _identity(path: str) -> object:
    """What tells two spellings of one file apart from two files."""
    if path == STDIN_PATH:
        return path
    try:
        status = os.stat(path)
    except OSError:
        return os.path.abspath(path)
    return status.st_dev, status.st_ino


def _expand_paths(paths: Iterable[str]) -> list[str | PathError]:
    """The files that the command-line paths stand for, each once and in the order
    named, and in their place the paths that stand for none."""
    seen: set[object] = set()
    expanded: list[str | PathError] = []
    for path in paths:
        if path != STDIN_PATH and os.path.isdir(path):
            found, unlisted = _query_files(path)
            expanded += unlisted
            if not found and not unlisted:
                expanded.append(PathError(path, f"{path!r} holds no {_SUFFIX_NAMES} files"))
        else:
            found = [path]
        for file in found:
            identity = _identity(file)
            if identity not in seen:
                seen.add(identity)
                expanded.append(file)
    return expanded


def _read_sources(paths: Sequence[str], stderr: TextIO) -> tuple[list[Source], list[PathError]]:
    """The sources the paths stand for, and the paths that gave none, each reported
    on ``stderr``."""
    sources: list[Source] = []
    errors: list[PathError] = []
    for item in _expand_paths(paths):
        read = _read_source(item) if isinstance(item, str) else item
        if isinstance(read, PathError):
            _report(stderr, read.message)
            errors.append(read)
        else:
            sources.append(read)
    return sources, errors


# ---------------------------------------------------------------------------
# The schema file


def load_schema(path: str) -> Schema:
    """``corvane.load_schema``, its failures reported as usage errors."""
    try:
        return corvane.load_schema(path)
    except OSError as error:
        raise UsageError(f"cannot read schema file {path!r}: {error.strerror or error}") from None
    except ValueError as error:
        raise UsageError(str(error)) from None


# ---------------------------------------------------------------------------
# Findings


class Position(NamedTuple):
    """A place in a file: 1-based line, and 1-based column counted in characters."""

    line: int
    column: int


class Finding(NamedTuple):
    """One diagnostic of a statement, placed in the statement's file. A tuple, as a large
    file can have hundreds of thousands of them."""

    path: str
    kind: str
    message: str  # for a syntax error, one line
    start: Position
    end: Position  # just past the last character of what the finding is about
    suggestion: str | None

    def text(self) -> str:
        return f"{self.path}:{self.start.line}:{self.start.column}: {self.message}"

    def as_json(self) -> dict[str, Any]:
        return {
            "kind": self.kind,
            "message": self.message,
            "start": self.start._asdict(),
            "end": self.end._asdict(),
            "suggestion": self.suggestion,
        }


@dataclass(frozen=True)
class CheckedFile:
    path: str
    statements: int
    findings: list[Finding]


# The kinds a check against the schema finds in both dialects; the others after "syntax"
# are the faults cypher5's analysis finds, which a database would reject at compile time.
SCHEMA_KINDS = frozenset({"unknown_label", "unknown_rel_type", "unknown_property", "unbound_variable", "endpoint"})

# What each kind of finding means, in the order tools list them.
FINDING_KINDS = {
    "syntax": "Text that the dialect's grammar does not accept",
    "unknown_label": "A node label that the schema does not define",
    "unknown_rel_type": "A relationship type that the schema does not define",
    "unknown_property": "A property key that the schema does not give the label or relationship type",
    "unbound_variable": "A variable used where it is not bound",
    "endpoint": "A relationship whose endpoints contradict the schema",
    "variable_type_conflict": "A variable used as a node, relationship or path that is bound as something else",
    "invalid_argument_type": "An operand or argument whose type the operation cannot take",
    "variable_already_bound": "A variable declared or created again where it is already bound",
    "invalid_aggregation": "An aggregating function where none may stand",
    "nested_aggregation": "An aggregating function inside another one",
    "column_name_conflict": "Two result columns with the same name",
    "different_columns_in_union": "Queries joined by UNION that return different columns",
    "invalid_clause_composition": "UNION and UNION ALL mixed in one query",
    "negative_integer_argument": "A negative SKIP or LIMIT",
    "non_constant_expression": "A SKIP or LIMIT that reads a variable",
    "no_expression_alias": "A WITH item that is neither a variable nor aliased",
    "no_variables_in_scope": "RETURN * or WITH * where no variable is bound",
    "creating_var_length": "A variable-length relationship in CREATE or MERGE",
    "requires_directed_relationship": "An undirected relationship in CREATE",
    "no_single_relationship_type": "A relationship in CREATE or MERGE without exactly one type",
    "invalid_parameter_use": "A parameter map as the properties of a MATCH or MERGE pattern",
    "invalid_delete": "DELETE given a label expression",
    "invalid_number_of_arguments": "A built-in function called with too few or too many arguments",
    "relationship_uniqueness_violation": "One relationship variable for two relationships of a pattern",
    "ambiguous_aggregation_expression": "An aggregating expression that reads what is not a grouping key",
}

_PARSE_PREFIX = "Parse error: "
# The statement-relative position inside a one-line parse error, such as the nesting
# limit's; in a file the finding's own position takes its place.
_AT_POSITION = re.compile(r" at \d+:\d+(?=:)")


def _file_position(statement: Statement, line: int, column: int) -> Position:
    """A statement-relative position mapped into the statement's file."""
    if line == 1:
        return tuple.__new__(Position, (statement.line, statement.column + column - 1))
    return tuple.__new__(Position, (statement.line + line - 1, column))


def _one_line(diagnostic: Diagnostic) -> str:
    if diagnostic.kind != "syntax":
        return diagnostic.message
    text = diagnostic.message.removeprefix(_PARSE_PREFIX)
    lines = text.split("\n")
    # A syntax error with a caret block: its last line says what was expected there,
    # and the rest shows the statement, which the finding's position points into.
    headline = lines[-1].strip().removeprefix("= ") if len(lines) > 1 else _AT_POSITION.sub("", text)
    return f"syntax error: {headline}"


# Findings and their positions are made with the tuple's own constructor, not the
# generated one, whose keyword handling took a tenth of a run over a large file.
def _finding(statement: Statement, diagnostic: Diagnostic) -> Finding:
    return tuple.__new__(Finding, (
        statement.source.name,
        diagnostic.kind,
        _one_line(diagnostic),
        _file_position(statement, diagnostic.line, diagnostic.column),
        _file_position(statement, diagnostic.end_line, diagnostic.end_column),
        diagnostic.suggestion,
    ))


def _findings(statement: Statement, result: ValidationResult | QueryInfo | None) -> list[Finding]:
    """What a check found in a statement; None stands for a statement that parses."""
    if result is None or result.is_valid:
        return []
    return [_finding(statement, diagnostic) for diagnostic in result.diagnostics]


# ---------------------------------------------------------------------------
# Output formats


def _plural(count: int, word: str, plural: str | None = None) -> str:
    return f"{count} {word if count == 1 else (plural or word + 's')}"


def _summary(files: Sequence[CheckedFile], errors: Sequence[PathError]) -> str:
    statements = sum(file.statements for file in files)
    checked = f"{_plural(statements, 'statement')} checked in {_plural(len(files), 'file')}"
    findings = [finding for file in files for finding in file.findings]
    if findings:
        syntax = sum(1 for finding in findings if finding.kind == "syntax")
        schema = sum(1 for finding in findings if finding.kind in SCHEMA_KINDS)
        compile_time = len(findings) - syntax - schema
        parts = [_plural(syntax, "syntax error")] if syntax else []
        if schema:
            parts.append(_plural(schema, "schema finding"))
        if compile_time:
            parts.append(_plural(compile_time, "compile-time error"))
        checked += f": {_plural(len(findings), 'problem')} ({', '.join(parts)})"
    if errors:
        return f"{checked}; could not check {', '.join(repr(error.path) for error in errors)}"
    return checked if findings else f"{checked}: no problems found"


def _write_text(files: Sequence[CheckedFile], errors: Sequence[PathError], stdout: TextIO) -> None:
    stdout.writelines(f"{finding.text()}\n" for file in files for finding in file.findings)
    print(_summary(files, errors), file=stdout)


def _dump_json(document: object, stdout: TextIO) -> None:
    json.dump(document, stdout, indent=2, ensure_ascii=False)
    stdout.write("\n")


# The shape of the --format json document: raised by a change that would break its readers.
JSON_VERSION = 1


def _write_json(files: Sequence[CheckedFile], errors: Sequence[PathError], stdout: TextIO) -> None:
    _dump_json(
        {
            "version": JSON_VERSION,
            "files": [
                {
                    "path": file.path,
                    "statements": file.statements,
                    "findings": [finding.as_json() for finding in file.findings],
                }
                for file in files
            ],
            "errors": [{"path": error.path, "message": error.message} for error in errors],
        },
        stdout,
    )


def _command_data(text: str) -> str:
    """Text escaped for the message of a GitHub Actions workflow command."""
    return text.replace("%", "%25").replace("\r", "%0D").replace("\n", "%0A")


def _command_property(text: str) -> str:
    """Text escaped for a property value of a workflow command, where ":" and ","
    would end the value."""
    return _command_data(text).replace(":", "%3A").replace(",", "%2C")


def _write_github(files: Sequence[CheckedFile], errors: Sequence[PathError], stdout: TextIO) -> None:
    for file in files:
        for finding in file.findings:
            properties = {
                "file": finding.path,
                "line": finding.start.line,
                "col": finding.start.column,
                "endLine": finding.end.line,
                "endColumn": finding.end.column,
                "title": finding.kind,
            }
            where = ",".join(f"{name}={_command_property(str(value))}" for name, value in properties.items())
            print(f"::error {where}::{_command_data(finding.message)}", file=stdout)
    for error in errors:
        print(f"::error::{_command_data(error.message)}", file=stdout)


SARIF_SCHEMA = "https://docs.oasis-open.org/sarif/sarif/v2.1.0/errata01/os/schemas/sarif-schema-2.1.0.json"


def _artifact_location(path: str) -> dict[str, Any]:
    if path == STDIN_NAME:
        return {"description": {"text": "standard input"}}
    if os.path.isabs(path):
        return {"uri": Path(path).as_uri()}
    # A relative reference, resolved against wherever the log is read, such as the
    # checkout of a repository.
    return {"uri": urllib.parse.quote(Path(path).as_posix())}


def _region(finding: Finding) -> dict[str, int]:
    return {
        "startLine": finding.start.line,
        "startColumn": finding.start.column,
        "endLine": finding.end.line,
        "endColumn": finding.end.column,
    }


def _sarif_result(finding: Finding) -> dict[str, Any]:
    location = {"artifactLocation": _artifact_location(finding.path), "region": _region(finding)}
    result: dict[str, Any] = {
        "ruleId": finding.kind,
        "level": "error",
        "message": {"text": finding.message},
        "locations": [{"physicalLocation": location}],
    }
    if finding.suggestion is not None:
        result["properties"] = {"suggestion": finding.suggestion}
    return result


def _write_sarif(files: Sequence[CheckedFile], errors: Sequence[PathError], stdout: TextIO) -> None:
    rules = [
        {"id": kind, "shortDescription": {"text": meaning}, "defaultConfiguration": {"level": "error"}}
        for kind, meaning in FINDING_KINDS.items()
    ]
    notifications = [
        {
            "level": "error",
            "message": {"text": error.message},
            "locations": [{"physicalLocation": {"artifactLocation": _artifact_location(error.path)}}],
        }
        for error in errors
    ]
    run = {
        "tool": {"driver": {"name": "corvane", "version": corvane.__version__, "rules": rules}},
        "invocations": [{"executionSuccessful": not errors, "toolExecutionNotifications": notifications}],
        # Columns count characters, as the findings' positions do.
        "columnKind": "unicodeCodePoints",
        "results": [_sarif_result(finding) for file in files for finding in file.findings],
    }
    _dump_json({"$schema": SARIF_SCHEMA, "version": "2.1.0", "runs": [run]}, stdout)


_CHECK_FORMATS = {"text": _write_text, "json": _write_json, "github": _write_github, "sarif": _write_sarif}


# ---------------------------------------------------------------------------
# Commands


def _report(stderr: TextIO, message: str) -> None:
    print(f"corvane: error: {message}", file=stderr)


def _exit_status(args: argparse.Namespace, found: bool, errors: Sequence[PathError]) -> int:
    # --exit-zero is for runs that report findings without failing on them; a path
    # that gave nothing to check still fails, as a check that did not happen.
    if errors:
        return EXIT_ERROR
    return EXIT_FOUND if found and not args.exit_zero else EXIT_CLEAN


# A run shorter than this shows no progress bar.
PROGRESS_DELAY = 1.0
# Statements validated in one batch: few enough that the bar moves on a long run,
# many enough to keep the worker threads busy.
BATCH_SIZE = 1024


def _progress(statements: int, stderr: TextIO, started: float) -> tqdm[NoReturn]:
    """A progress bar over the statements, on a terminal only, once the run that
    started at `started` (a ``time.monotonic()``) has taken PROGRESS_DELAY seconds.
    It clears itself when closed, before any finding is printed, so it never runs
    through them."""
    delay = max(0.0, started + PROGRESS_DELAY - time.monotonic())
    return tqdm(total=statements, file=stderr, unit="statement", leave=False, delay=delay,
                dynamic_ncols=True, disable=not stderr.isatty())


Checked = TypeVar("Checked")


def _check_in_batches(
    check: Callable[[list[str]], Sequence[Checked]], statements: Sequence[Statement], stderr: TextIO, started: float
) -> list[Checked]:
    """`check` applied to the statements' texts a batch at a time, so that the bar moves."""
    results: list[Checked] = []
    with _progress(len(statements), stderr, started) as bar:
        for start in range(0, len(statements), BATCH_SIZE):
            batch = statements[start : start + BATCH_SIZE]
            results += check([statement.text for statement in batch])
            bar.update(len(batch))
    return results


def _inspect(statements: Sequence[Statement], dialect: Dialect, stderr: TextIO, started: float) -> list[QueryInfo]:
    return _check_in_batches(lambda texts: [parse_query(text, dialect) for text in texts], statements, stderr, started)


def _run_check(args: argparse.Namespace, stdout: TextIO, stderr: TextIO) -> int:
    started = time.monotonic()
    schema = load_schema(args.schema) if args.schema is not None else None
    sources, errors = _read_sources(args.paths, stderr)
    split = [(source, split_statements(source, args.dialect)) for source in sources]
    statements = [statement for _, found in split for statement in found]

    results: Sequence[ValidationResult | QueryInfo | None]
    if schema is not None:
        if args.jobs is not None:
            # Read when the worker pool starts, on this process's first batch.
            os.environ[THREADS_VARIABLE] = str(args.jobs)
        validated: list[ValidationResult] = _check_in_batches(
            Corvane(schema, args.dialect).validate_batch, statements, stderr, started
        )
        results = validated
    else:
        dialect = args.dialect
        syntax_checked: list[QueryInfo | None] = _check_in_batches(
            lambda texts: _check_syntax(texts, dialect), statements, stderr, started
        )
        results = syntax_checked
    # One result per statement, in the order of the files; most statements have no finding.
    remaining: Iterator[ValidationResult | QueryInfo | None] = iter(results)
    files = []
    for source, found in split:
        findings: list[Finding] = []
        for statement, result in zip(found, remaining):
            if result is not None and not result.is_valid:
                findings += _findings(statement, result)
        files.append(CheckedFile(source.name, len(found), findings))

    _CHECK_FORMATS[args.format](files, errors, stdout)
    return _exit_status(args, any(file.findings for file in files), errors)


def _names(names: Sequence[str]) -> str:
    return ", ".join(names) if names else "-"


def _run_inspect(args: argparse.Namespace, stdout: TextIO, stderr: TextIO) -> int:
    started = time.monotonic()
    sources, errors = _read_sources(args.paths, stderr)
    statements = [statement for source in sources for statement in split_statements(source, args.dialect)]
    inspected = [
        (statement, info, _findings(statement, info))
        for statement, info in zip(statements, _inspect(statements, args.dialect, stderr, started))
    ]
    findings = [finding for _, _, found in inspected for finding in found]

    if args.total:
        labels = sorted({name for _, info, _ in inspected for name in info.labels_used})
        rel_types = sorted({name for _, info, _ in inspected for name in info.rel_types_used})
        properties = sorted({name for _, info, _ in inspected for name in info.properties_used})
        if args.format == "json":
            document: Any = {
                "statements": len(statements),
                "labels": labels,
                "rel_types": rel_types,
                "properties": properties,
                "errors": [{"path": finding.path, **finding.as_json()} for finding in findings],
            }
        else:
            for finding in findings:
                print(finding.text(), file=stdout)
            print(f"labels: {_names(labels)}", file=stdout)
            print(f"relationship types: {_names(rel_types)}", file=stdout)
            print(f"properties: {_names(properties)}", file=stdout)
    else:
        if args.format == "json":
            document = [
                {
                    "path": statement.source.name,
                    "line": statement.line,
                    "column": statement.column,
                    "is_valid": info.is_valid,
                    "labels": info.labels_used,
                    "rel_types": info.rel_types_used,
                    "properties": info.properties_used,
                    "errors": [finding.as_json() for finding in found],
                }
                for statement, info, found in inspected
            ]
        else:
            for statement, info, found in inspected:
                if not info.is_valid:
                    for finding in found:
                        print(finding.text(), file=stdout)
                    continue
                print(
                    f"{statement.source.name}:{statement.line}: "
                    f"labels: {_names(info.labels_used)}; "
                    f"relationship types: {_names(info.rel_types_used)}; "
                    f"properties: {_names(info.properties_used)}",
                    file=stdout,
                )
    if args.format == "json":
        _dump_json(document, stdout)
    return _exit_status(args, bool(findings), errors)


def _run_generate(args: argparse.Namespace, stdout: TextIO, stderr: TextIO) -> int:
    schema = load_schema(args.schema)
    generator = CypherGenerator(schema, seed=args.seed)
    types: list[str] = args.types or CypherGenerator.supported_types()
    for index in range(args.count):
        print(generator.generate(types[index % len(types)]), file=stdout)
    return EXIT_CLEAN


# ---------------------------------------------------------------------------
# The command line


def _positive_int(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected a positive integer, got {text!r}") from None
    if value < 1:
        raise argparse.ArgumentTypeError(f"expected a positive integer, got {text!r}")
    return value


def _count(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected a number, got {text!r}") from None
    if value < 0:
        raise argparse.ArgumentTypeError(f"expected a number of at least 0, got {text!r}")
    return value


def _seed(text: str) -> int:
    try:
        value = int(text, 0)
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected an integer seed, got {text!r}") from None
    if not 0 <= value < 2**64:
        raise argparse.ArgumentTypeError(f"the seed must lie in 0..2**64-1, got {text!r}")
    return value


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="corvane",
        description="Check Cypher queries for syntax errors and against a graph schema.",
        epilog="Exit status: 0 when nothing was found, 1 when something was (0 with --exit-zero), "
        "2 for usage errors and paths that give no file to read.",
    )
    parser.add_argument("--version", action="version", version=f"corvane {corvane.__version__}")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")

    paths_help = "files of statements separated by semicolons; - reads standard input, " \
        "a directory stands for the *.cypher, *.cql and *.cyp files below it, each file is read once"
    exit_zero_help = "exit with status 0 even when problems are found; usage errors and paths " \
        "that give no file still exit with status 2"
    check_format_help = "text: one finding per line and a summary (default); json: one JSON document; " \
        "github: GitHub Actions annotations; sarif: a SARIF 2.1.0 log"
    inspect_format_help = "text: one line per statement, or the lists with --total (default); " \
        "json: the same as one JSON document"
    dialect_help = "the Cypher the files are written in: cypher5, as Neo4j 5 accepts it (default), " \
        "or core, the smaller subset that the Python API accepts by default; its rules for strings " \
        "and backticked names also decide where statements are split"

    check = commands.add_parser(
        "check",
        help="report syntax errors and schema findings",
        description="Split each file into statements at top-level semicolons and check each one: "
        "against the schema when one is given, otherwise for syntax only. Findings print as "
        "PATH:LINE:COL: MESSAGE, at the start of the text each one is about.",
    )
    check.add_argument("--schema", metavar="SCHEMA",
                       help='graph schema file: JSON ({"nodes": {label: [keys]}, "relationships": '
                       '{type: [source, target, [keys]]}}, or node_props/rel_props/relationships), '
                       'or the "Node properties: ..." schema text')
    check.add_argument("--dialect", choices=DIALECTS, default=DEFAULT_DIALECT, help=dialect_help)
    check.add_argument("--format", choices=tuple(_CHECK_FORMATS), default="text", help=check_format_help)
    check.add_argument("--jobs", type=_positive_int, metavar="N",
                       help="validation threads when checking against a schema "
                       "(default: the processors available)")
    check.add_argument("--exit-zero", action="store_true", help=exit_zero_help)
    check.add_argument("paths", nargs="+", metavar="PATH", help=paths_help)

    inspect = commands.add_parser(
        "inspect",
        help="list the labels, relationship types and properties used",
        description="List the node labels, relationship types and property keys that each "
        "statement uses, or all of them together with --total. Needs no schema.",
    )
    inspect.add_argument("--dialect", choices=DIALECTS, default=DEFAULT_DIALECT, help=dialect_help)
    inspect.add_argument("--total", action="store_true", help="one list for all statements together")
    inspect.add_argument("--format", choices=("text", "json"), default="text", help=inspect_format_help)
    inspect.add_argument("--exit-zero", action="store_true", help=exit_zero_help)
    inspect.add_argument("paths", nargs="+", metavar="PATH", help=paths_help)

    generate = commands.add_parser(
        "generate",
        help="print random queries that fit a schema",
        description="Print random queries that fit the schema, one per line, cycling through "
        "the query types given (default: all of them).",
    )
    generate.add_argument("--schema", metavar="SCHEMA", required=True,
                          help="graph schema file, in any form that check reads")
    generate.add_argument("--type", dest="types", action="append", metavar="T",
                          choices=CypherGenerator.supported_types(),
                          help="a query type; repeat for several (choices: %(choices)s)")
    generate.add_argument("-n", dest="count", type=_count, default=10, metavar="N",
                          help="how many queries to print (default: 10)")
    generate.add_argument("--seed", type=_seed, metavar="S",
                          help="seed for a reproducible sequence (default: a random one)")
    return parser


_COMMANDS = {"check": _run_check, "inspect": _run_inspect, "generate": _run_generate}


def _exit_quietly_on_closed_stdout() -> NoReturn:
    # The reader went away (`corvane generate -n 1000000 | head`): it took what it
    # wanted, so the run ends as a success. What is left in the buffer would be
    # flushed at exit into the closed pipe and raise again; it goes nowhere instead.
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, sys.stdout.fileno())
    sys.exit(EXIT_CLEAN)


def main(argv: Sequence[str] | None = None) -> int:
    """Runs the command line and returns the exit status."""
    args = build_parser().parse_args(argv)
    # A run's objects (statements, results, findings) form no reference cycles, so
    # reference counting frees them; the cycle collector's passes over hundreds of
    # thousands of them would only cost time.
    collecting = gc.isenabled()
    gc.disable()
    try:
        status = _COMMANDS[args.command](args, sys.stdout, sys.stderr)
        # Flushed here, a closed pipe raises where it is handled below.
        sys.stdout.flush()
        return status
    except UsageError as error:
        _report(sys.stderr, str(error))
        return EXIT_ERROR
    except BrokenPipeError:
        _exit_quietly_on_closed_stdout()
    except KeyboardInterrupt:
        return 130
    finally:
        if collecting:
            gc.enable()
