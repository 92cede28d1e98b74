"""The corvane package: re-exports, version, and type stubs that match the extension
and satisfy mypy in strict mode."""

import ast
import importlib.metadata
import inspect
import subprocess
import sys
from pathlib import Path

import pytest

import _corvane
import corvane

NAMES = ["Schema", "Corvane", "ValidationResult", "CypherGenerator", "QueryInfo", "parse_query", "Diagnostic"]
LOADERS = ["load_schema", "schema_from_json", "parse_schema_text"]
PACKAGE_DIR = Path(corvane.__file__).parent
EXTENSION_STUB = Path(_corvane.__file__).parent / "_corvane-stubs" / "__init__.pyi"


def test_package_re_exports_the_extension_and_adds_the_schema_loaders():
    assert _corvane.__all__ == NAMES
    assert corvane.__all__ == NAMES + LOADERS
    for name in NAMES:
        assert getattr(corvane, name) is getattr(_corvane, name)


def test_version_is_the_installed_distributions():
    assert corvane.__version__ == importlib.metadata.version("corvane")


@pytest.mark.parametrize(
    "path",
    [PACKAGE_DIR / "py.typed", PACKAGE_DIR / "__init__.pyi", EXTENSION_STUB],
    ids=["py.typed", "package-stub", "extension-stub"],
)
def test_typing_files_are_installed(path):
    assert path.is_file()


# --- the stubs describe the extension exactly ------------------------------------------


def stub_definitions():
    """(qualified name, stub node, runtime object) for every function, method and
    property of the extension's stub."""
    tree = ast.parse(EXTENSION_STUB.read_text(encoding="utf-8"))
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            yield node.name, node, getattr(_corvane, node.name)
        elif isinstance(node, ast.ClassDef) and node.name in NAMES:
            cls = getattr(_corvane, node.name)
            for member in node.body:
                if isinstance(member, ast.FunctionDef):
                    yield f"{node.name}.{member.name}", member, getattr(cls, member.name)


DEFINITIONS = {name: (node, runtime) for name, node, runtime in stub_definitions()}
PLAIN_METHODS = {n for n, (node, _) in DEFINITIONS.items() if not node.decorator_list
                 and not n.endswith(("__init__", "__bool__", "__len__"))}


def test_stub_classes_declare_every_public_member():
    tree = ast.parse(EXTENSION_STUB.read_text(encoding="utf-8"))
    classes = {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}
    for name in (n for n in NAMES if n != "parse_query"):
        declared = {m.name for m in classes[name].body if isinstance(m, ast.FunctionDef)}
        runtime = {m for m in vars(getattr(_corvane, name)) if not m.startswith("_")}
        runtime |= {m for m in ("__bool__", "__len__", "__reduce__", "__eq__", "__hash__")
                    if m in vars(getattr(_corvane, name))}
        assert declared - {"__init__"} == runtime, name
    functions = {node.name for node in tree.body if isinstance(node, ast.FunctionDef)}
    assert functions == {"parse_query", "_split_statements", "_check_syntax"}


@pytest.mark.parametrize("name", sorted(PLAIN_METHODS))
def test_stub_parameters_match_the_runtime_signature(name):
    node, runtime = DEFINITIONS[name]
    declared = [arg.arg for arg in node.args.args + node.args.kwonlyargs]
    assert declared == list(inspect.signature(runtime).parameters)


@pytest.mark.parametrize("name", ["Schema", "Corvane", "CypherGenerator", "Diagnostic"])
def test_stub_constructors_match_the_runtime_signature(name):
    node, _ = DEFINITIONS[f"{name}.__init__"]
    declared = [arg.arg for arg in node.args.args][1:]
    assert declared == list(inspect.signature(getattr(_corvane, name)).parameters)


@pytest.mark.parametrize("name", sorted(n for n in DEFINITIONS if not n.endswith("__init__")))
def test_stub_docstrings_are_the_runtime_docstrings(name):
    node, runtime = DEFINITIONS[name]
    documented = runtime.fget.__doc__ if isinstance(runtime, property) else runtime.__doc__
    if name.endswith(("__bool__", "__len__")):
        documented = None  # slot wrappers carry CPython's own text
    assert ast.get_docstring(node) == (inspect.cleandoc(documented) if documented else None)


def test_stub_properties_are_the_runtime_attributes():
    for name in ("ValidationResult", "QueryInfo"):
        cls = getattr(_corvane, name)
        properties = {n.split(".")[1] for n, (node, _) in DEFINITIONS.items()
                      if n.startswith(name + ".") and any(
                          isinstance(d, ast.Name) and d.id == "property" for d in node.decorator_list)}
        assert properties == {m for m in vars(cls) if not m.startswith("_")}


# --- mypy, strict ----------------------------------------------------------------------------

TYPED_USAGE = '''\
from __future__ import annotations

import pickle
from pathlib import Path
from typing import TYPE_CHECKING

import _corvane
import corvane
from corvane import Corvane, CypherGenerator, QueryInfo, Schema, ValidationResult, parse_query
from corvane import load_schema, parse_schema_text, schema_from_json

if TYPE_CHECKING:
    from corvane import SchemaDict

nodes = {"Person": ["name", "born"], "Movie": ["title"]}
relationships = {"ACTED_IN": ("Person", "Movie", ["roles"])}
schema = Schema(nodes, relationships)
exported: SchemaDict = schema.to_dict()
same: Schema = Schema.from_dict(exported)
keys: list[str] = same.node_properties("Person") + same.rel_properties("ACTED_IN")
endpoints: tuple[str, str] | None = same.rel_endpoints("ACTED_IN")
known: bool = same.has_node_label("Person") and same.has_rel_type("ACTED_IN")

validator = Corvane(schema=schema)
cypher5 = Corvane(schema, dialect="cypher5")
core = Corvane(schema, "core")
result: ValidationResult = validator.validate("MATCH (p:Person) RETURN p.name")
batch: list[ValidationResult] = validator.validate_batch(("RETURN 1", "RETURN 2"))
valid: bool = result.is_valid and bool(result) and len(result) == 0
errors: list[str] = result.errors + result.syntax_errors + result.semantic_errors

info: QueryInfo = parse_query(query="MATCH (n:Person) RETURN n.name")
inspected: list[QueryInfo] = [parse_query("RETURN 1", "cypher5"), parse_query("RETURN 1", dialect="core")]
names: list[str] = info.labels_used + info.rel_types_used + info.properties_used + info.errors

generator = CypherGenerator(schema, seed=7)
generated: list[str] = [generator.generate(t) for t in CypherGenerator.supported_types()]
copied: Corvane = pickle.loads(pickle.dumps(validator))
from_extension: _corvane.Schema = schema
version: str = corvane.__version__

loaded: list[Schema] = [
    load_schema("movies.json"),
    load_schema(Path("movies.txt")),
    schema_from_json({"nodes": {}, "relationships": {}}),
    parse_schema_text("Node properties:"),
]
'''

MISTAKES = '''\
from corvane import Corvane, CypherGenerator, Schema, load_schema, parse_query

schema = Schema({"Person": ["name"]}, {})
Corvane({"Person": ["name"]})
parse_query(1)
parse_query("RETURN 1").labels_used = []
schema.rel_endpoints("KNOWS")[0]
CypherGenerator(schema, seed="1")
Corvane(schema, dialect="cypher4")
parse_query("RETURN 1", "Core")
load_schema(1)
'''


def mypy(tmp_path, *args):
    completed = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-error-summary", "--hide-error-context",
         "--cache-dir", str(tmp_path / ".mypy_cache"), *args],
        capture_output=True, text=True, cwd=tmp_path, timeout=300,
    )
    return completed.returncode, completed.stdout.splitlines()


def test_mypy_strict_accepts_typed_usage_and_catches_mistakes(tmp_path):
    (tmp_path / "usage.py").write_text(TYPED_USAGE, encoding="utf-8")
    (tmp_path / "mistakes.py").write_text(MISTAKES, encoding="utf-8")
    status, lines = mypy(tmp_path, "usage.py", "mistakes.py")
    assert status == 1
    flagged = [line.split(": error:")[0] for line in lines]
    assert flagged == [f"mistakes.py:{n}" for n in (4, 5, 6, 7, 8, 9, 10, 11)], "\n".join(lines)


def test_mypy_strict_accepts_the_package_itself(tmp_path):
    status, lines = mypy(tmp_path, "-p", "corvane")
    assert status == 0, "\n".join(lines)


def test_python_dash_m_runs_the_command_line():
    completed = subprocess.run([sys.executable, "-m", "corvane", "--help"], capture_output=True, text=True,
                               timeout=60)
    assert completed.returncode == 0
    assert completed.stdout.startswith("usage: corvane ")
    for command in ("check", "inspect", "generate"):
        assert command in completed.stdout
