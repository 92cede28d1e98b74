"""The ``corvane`` command: check, inspect and generate Cypher queries.

    corvane check [--schema SCHEMA.json] [--dialect core|cypher5] [--format text|json] [--jobs N]
                  [--exit-zero] PATH...
    corvane inspect [--dialect core|cypher5] [--total] [--format text|json] [--exit-zero] PATH...
    corvane generate --schema SCHEMA.json [--type T ...] [-n N] [--seed S]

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
import json
import os
import re
import sys
from collections.abc import Iterable, Iterator, Sequence
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Literal, NoReturn, TextIO

from tqdm import tqdm

import corvane
from _corvane import _split_statements
from corvane import Corvane, CypherGenerator, QueryInfo, Schema, ValidationResult, parse_query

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


@dataclass(frozen=True)
class Statement:
    """One statement of a source: its text and where it starts there (1-based)."""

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
    return [
        Statement(source, text, line, column)
        for text, line, column in _split_statements(source.text, dialect)
    ]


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


@dataclass(frozen=True)
class Finding:
    path: str
    line: int
    column: int | None  # None for a finding about the whole statement
    kind: str  # "syntax" or "semantic"
    message: str

    def text(self) -> str:
        where = f"{self.line}" if self.column is None else f"{self.line}:{self.column}"
        return f"{self.path}:{where}: {self.message}"

    def as_json(self) -> dict[str, Any]:
        return {
            "path": self.path,
            "line": self.line,
            "column": self.column,
            "kind": self.kind,
            "message": self.message,
        }


_PARSE_PREFIX = "Parse error: "
# The first line of a six-line syntax error, " --> L:C" with the arrow indented.
_ARROW = re.compile(r"^\s*--> (\d+):(\d+)$")
# A position inside a one-line parse error, such as the nesting limit's.
_AT_POSITION = re.compile(r" at (\d+):(\d+)(?=:)")


def _file_position(statement: Statement, line: int, column: int) -> tuple[int, int]:
    """A statement-relative position mapped back into the statement's file."""
    if line == 1:
        return statement.line, statement.column + column - 1
    return statement.line + line - 1, column


def syntax_finding(statement: Statement, error: str) -> Finding:
    """One finding for a parse error text (without the "Parse error: " prefix)."""
    path = statement.source.name
    lines = error.split("\n")
    arrow = _ARROW.match(lines[0])
    if arrow and len(lines) == 6:
        line, column = _file_position(statement, int(arrow[1]), int(arrow[2]))
        expected = lines[-1].strip().removeprefix("= ")
        return Finding(path, line, column, "syntax", f"syntax error: {expected}")
    position = _AT_POSITION.search(error)
    if position:
        line, column = _file_position(statement, int(position[1]), int(position[2]))
        message = error[: position.start()] + error[position.end() :]
        return Finding(path, line, column, "syntax", f"syntax error: {message}")
    return Finding(path, statement.line, statement.column, "syntax", f"syntax error: {error}")


def _validation_findings(statement: Statement, result: ValidationResult) -> list[Finding]:
    findings = [syntax_finding(statement, error) for error in result.syntax_errors]
    findings += [
        Finding(statement.source.name, statement.line, None, "semantic", message)
        for message in result.semantic_errors
    ]
    return findings


def _inspection_findings(statement: Statement, info: QueryInfo) -> list[Finding]:
    return [syntax_finding(statement, error.removeprefix(_PARSE_PREFIX)) for error in info.errors]


# ---------------------------------------------------------------------------
# Commands


def _report(stderr: TextIO, message: str) -> None:
    print(f"corvane: error: {message}", file=stderr)


def _plural(count: int, word: str, plural: str | None = None) -> str:
    return f"{count} {word if count == 1 else (plural or word + 's')}"


def _summary(findings: Sequence[Finding], statements: int, files: int, errors: Sequence[PathError]) -> str:
    checked = f"{_plural(statements, 'statement')} checked in {_plural(files, 'file')}"
    if findings:
        syntax = sum(1 for finding in findings if finding.kind == "syntax")
        semantic = len(findings) - syntax
        parts = [_plural(syntax, "syntax error")] if syntax else []
        if semantic:
            parts.append(_plural(semantic, "schema finding"))
        checked += f": {_plural(len(findings), 'problem')} ({', '.join(parts)})"
    if errors:
        return f"{checked}; could not check {', '.join(repr(error.path) for error in errors)}"
    return checked if findings else f"{checked}: no problems found"


def _exit_status(args: argparse.Namespace, findings: Sequence[Finding], errors: Sequence[PathError]) -> int:
    # --exit-zero is for runs that report findings without failing on them; a path
    # that gave nothing to check still fails, as a check that did not happen.
    if errors:
        return EXIT_ERROR
    return EXIT_FOUND if findings and not args.exit_zero else EXIT_CLEAN


def _split_sources(sources: Iterable[Source], dialect: str) -> list[Statement]:
    return [statement for source in sources for statement in split_statements(source, dialect)]


# A run shorter than this shows no progress bar.
PROGRESS_DELAY = 1.0
# Statements validated in one batch: few enough that the bar moves on a long run,
# many enough to keep the worker threads busy.
BATCH_SIZE = 1024


def _progress(statements: int, stderr: TextIO) -> tqdm[NoReturn]:
    """A progress bar over the statements, on a terminal only. It clears itself when
    closed, before any finding is printed, so it never runs through them."""
    return tqdm(total=statements, file=stderr, unit="statement", leave=False, delay=PROGRESS_DELAY,
                dynamic_ncols=True, disable=not stderr.isatty())


def _validate(validator: Corvane, statements: Sequence[Statement], stderr: TextIO) -> list[ValidationResult]:
    results: list[ValidationResult] = []
    with _progress(len(statements), stderr) as bar:
        for start in range(0, len(statements), BATCH_SIZE):
            batch = statements[start : start + BATCH_SIZE]
            results += validator.validate_batch([statement.text for statement in batch])
            bar.update(len(batch))
    return results


def _inspect(statements: Sequence[Statement], dialect: Dialect, stderr: TextIO) -> list[QueryInfo]:
    inspected: list[QueryInfo] = []
    with _progress(len(statements), stderr) as bar:
        for statement in statements:
            inspected.append(parse_query(statement.text, dialect))
            bar.update()
    return inspected


def _run_check(args: argparse.Namespace, stdout: TextIO, stderr: TextIO) -> int:
    schema = load_schema(args.schema) if args.schema is not None else None
    sources, errors = _read_sources(args.paths, stderr)
    statements = _split_sources(sources, args.dialect)

    findings: list[Finding] = []
    if schema is not None:
        if args.jobs is not None:
            # Read when the worker pool starts, on this process's first batch.
            os.environ[THREADS_VARIABLE] = str(args.jobs)
        validator = Corvane(schema, args.dialect)
        for statement, result in zip(statements, _validate(validator, statements, stderr)):
            findings += _validation_findings(statement, result)
    else:
        for statement, info in zip(statements, _inspect(statements, args.dialect, stderr)):
            findings += _inspection_findings(statement, info)

    if args.format == "json":
        json.dump([finding.as_json() for finding in findings], stdout, indent=2, ensure_ascii=False)
        stdout.write("\n")
    else:
        for finding in findings:
            print(finding.text(), file=stdout)
        print(_summary(findings, len(statements), len(sources), errors), file=stdout)
    return _exit_status(args, findings, errors)


def _names(names: Sequence[str]) -> str:
    return ", ".join(names) if names else "-"


def _run_inspect(args: argparse.Namespace, stdout: TextIO, stderr: TextIO) -> int:
    sources, errors = _read_sources(args.paths, stderr)
    statements = _split_sources(sources, args.dialect)
    inspected = list(zip(statements, _inspect(statements, args.dialect, stderr)))
    findings = [finding for statement, info in inspected for finding in _inspection_findings(statement, info)]

    if args.total:
        labels = sorted({name for _, info in inspected for name in info.labels_used})
        rel_types = sorted({name for _, info in inspected for name in info.rel_types_used})
        properties = sorted({name for _, info in inspected for name in info.properties_used})
        if args.format == "json":
            document: Any = {
                "statements": len(statements),
                "labels": labels,
                "rel_types": rel_types,
                "properties": properties,
                "errors": [finding.as_json() for finding in findings],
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
                    "errors": [finding.as_json() for finding in _inspection_findings(statement, info)],
                }
                for statement, info in inspected
            ]
        else:
            for statement, info in inspected:
                if not info.is_valid:
                    for finding in _inspection_findings(statement, info):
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
        json.dump(document, stdout, indent=2, ensure_ascii=False)
        stdout.write("\n")
    return _exit_status(args, findings, errors)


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
    format_help = "text: one finding per line and a summary (default); json: a JSON array"
    dialect_help = "the Cypher the files are written in: cypher5, as Neo4j 5 accepts it (default), " \
        "or core, the smaller subset that the Python API accepts by default; its rules for strings " \
        "and backticked names also decide where statements are split"

    check = commands.add_parser(
        "check",
        help="report syntax errors and schema findings",
        description="Split each file into statements at top-level semicolons and check each one: "
        "against the schema when one is given, otherwise for syntax only. Findings print as "
        "PATH:LINE:COL: MESSAGE (syntax errors) or PATH:LINE: MESSAGE (schema findings, on the "
        "statement's first line).",
    )
    check.add_argument("--schema", metavar="SCHEMA.json",
                       help='graph schema as JSON: {"nodes": {label: [keys]}, '
                       '"relationships": {type: [source, target, [keys]]}}')
    check.add_argument("--dialect", choices=DIALECTS, default=DEFAULT_DIALECT, help=dialect_help)
    check.add_argument("--format", choices=("text", "json"), default="text", help=format_help)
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
    inspect.add_argument("--format", choices=("text", "json"), default="text", help=format_help)
    inspect.add_argument("--exit-zero", action="store_true", help=exit_zero_help)
    inspect.add_argument("paths", nargs="+", metavar="PATH", help=paths_help)

    generate = commands.add_parser(
        "generate",
        help="print random queries that fit a schema",
        description="Print random queries that fit the schema, one per line, cycling through "
        "the query types given (default: all of them).",
    )
    generate.add_argument("--schema", metavar="SCHEMA.json", required=True, help="graph schema as JSON")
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
