"""The shape of the _corvane module: entry, registration, class properties."""

import importlib
import inspect
import os
import subprocess
import sys
import textwrap

import pytest

import _corvane

CLASS_NAMES = ["Schema", "Corvane", "ValidationResult", "CypherGenerator", "QueryInfo"]
# Diagnostic is a plain value class, named where users import it from.
REGISTRATION_ORDER = [*CLASS_NAMES, "parse_query", "Diagnostic"]

PARSE_QUERY_DOC = """\
Parse a Cypher query and return structural information without requiring a schema.

Example::

    info = parse_query("MATCH (p:Person)-[:ACTED_IN]->(m:Movie) RETURN p.name")
    info.is_valid         # True
    info.labels_used      # ["Movie", "Person"]
    info.rel_types_used   # ["ACTED_IN"]
    info.properties_used  # ["name"]"""


# --- module entry -----------------------------------------------------------


def test_importing_twice_gives_the_same_module():
    assert importlib.import_module("_corvane") is _corvane


def test_reimport_after_dropping_from_sys_modules_gives_the_same_module(monkeypatch):
    monkeypatch.delitem(sys.modules, "_corvane")
    assert importlib.import_module("_corvane") is _corvane


def test_all_lists_the_names_in_registration_order():
    assert _corvane.__all__ == REGISTRATION_ORDER


def test_public_names_are_exactly_those_of_all():
    public = sorted(name for name in dir(_corvane) if not name.startswith("_"))
    assert public == sorted(REGISTRATION_ORDER)


def test_module_has_no_docstring():
    assert _corvane.__doc__ is None


def test_import_from_a_second_interpreter_fails_with_import_error():
    pytest.importorskip("_xxsubinterpreters")
    # A subprocess, so that a crash in the subinterpreter cannot take pytest down.
    script = textwrap.dedent(
        """
        import os
        import _xxsubinterpreters as interpreters
        import _corvane

        read_end, write_end = os.pipe()
        interp = interpreters.create()
        interpreters.run_string(interp, f'''
        import os
        try:
            import _corvane
        except ImportError as error:
            outcome = "ImportError: " + str(error)
        except BaseException as error:
            outcome = type(error).__name__ + ": " + str(error)
        else:
            outcome = "imported"
        os.write({write_end}, outcome.encode())
        ''')
        os.close(write_end)
        print(os.read(read_end, 4096).decode())
        interpreters.destroy(interp)
        # The first interpreter's module keeps working after the refusal.
        print(_corvane.parse_query("MATCH (n) RETURN n").is_valid)
        """
    )
    module_dir = os.path.dirname(_corvane.__file__)
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [module_dir, env.get("PYTHONPATH")]))
    completed = subprocess.run(
        [sys.executable, "-c", script], capture_output=True, text=True, env=env, timeout=60
    )
    assert completed.returncode == 0, completed.stderr
    outcome, still_working = completed.stdout.splitlines()
    assert outcome.startswith("ImportError: ")
    assert "interpreter" in outcome
    assert still_working == "True"


# --- classes ------------------------------------------------------------------


@pytest.mark.parametrize("name", CLASS_NAMES)
def test_class_is_named_as_a_builtin(name):
    cls = getattr(_corvane, name)
    assert isinstance(cls, type)
    assert cls.__module__ == "builtins"
    assert cls.__name__ == name
    assert cls.__qualname__ == name


@pytest.mark.parametrize("name", CLASS_NAMES)
def test_class_cannot_be_subclassed(name):
    cls = getattr(_corvane, name)
    with pytest.raises(TypeError):
        type("Derived", (cls,), {})


@pytest.mark.parametrize("name", CLASS_NAMES)
def test_class_attributes_cannot_be_set(name):
    cls = getattr(_corvane, name)
    with pytest.raises(TypeError):
        cls.extra = 1
    assert not hasattr(cls, "extra")


@pytest.mark.parametrize("name", ["ValidationResult", "QueryInfo"])
def test_result_class_cannot_be_called(name):
    with pytest.raises(TypeError):
        getattr(_corvane, name)()


@pytest.mark.parametrize(
    "name, signature",
    [
        ("Schema", "(nodes, relationships)"),
        ("Corvane", "(schema, dialect='core')"),
        ("CypherGenerator", "(schema, seed=None)"),
    ],
)
def test_constructor_signature(name, signature):
    assert str(inspect.signature(getattr(_corvane, name))) == signature


@pytest.mark.parametrize(
    "name, doc",
    [
        ("Schema", None),
        ("Corvane", None),
        ("ValidationResult", None),
        ("CypherGenerator", None),
        ("QueryInfo", "Information extracted from a parsed query without a schema."),
    ],
)
def test_class_docstring(name, doc):
    assert getattr(_corvane, name).__doc__ == doc


# --- parse_query ----------------------------------------------------------------


def test_parse_query_is_a_module_function():
    assert _corvane.parse_query.__name__ == "parse_query"
    assert _corvane.parse_query.__module__ == "_corvane"


def test_parse_query_signature():
    assert str(inspect.signature(_corvane.parse_query)) == "(query, dialect='core')"


def test_parse_query_docstring():
    assert _corvane.parse_query.__doc__ == PARSE_QUERY_DOC
