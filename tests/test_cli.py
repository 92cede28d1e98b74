"""The corvane command line, end to end through subprocesses: outputs, positions,
formats and exit statuses; and the statement splitter it is built on."""

import gc
import io
import json
import os
import random
import shutil
import subprocess
import sys
import time
from pathlib import Path

import jsonschema
import pytest

from _corvane import _check_syntax
from corvane import Corvane, __version__, cli, parse_query
from corvane.cli import Source, split_statements
from statement_split_reference import reference_split

ROOT = Path(__file__).resolve().parent.parent
CORPUS = Path(os.environ.get("CORVANE_CORPUS", ROOT.parent / "shared" / "corpus"))
EXAMPLE_ARGS = ["check", "--schema", "examples/movies.schema.json", "examples/queries.cypher"]
# The rules a syntax error lists as expected differ between the dialects; the tests
# that compare those lists exactly read core's. Positions map back alike in both.
CORE = ["--dialect", "core"]

SCHEMA = {
    "nodes": {"Person": ["name", "born"], "Movie": ["title", "released"]},
    "relationships": {"ACTED_IN": ["Person", "Movie", ["roles"]]},
}


def corvane(*args, stdin=None, cwd=None):
    return subprocess.run(
        [sys.executable, "-m", "corvane", *map(str, args)],
        input=stdin, capture_output=True, text=True, cwd=cwd, timeout=120,
    )


def assert_no_traceback(completed):
    assert "Traceback" not in completed.stderr
    assert "Traceback" not in completed.stdout


@pytest.fixture
def schema_file(tmp_path):
    path = tmp_path / "schema.json"
    path.write_text(json.dumps(SCHEMA), encoding="utf-8")
    return path


def write(tmp_path, text, name="queries.cypher"):
    path = tmp_path / name
    path.write_bytes(text.encode("utf-8"))
    return path


# --- splitting files into statements ------------------------------------------


@pytest.mark.parametrize(
    "text, expected",
    [
        ("RETURN 1", [(1, 1, "RETURN 1")]),
        ("RETURN 1;RETURN 2;", [(1, 1, "RETURN 1"), (1, 10, "RETURN 2")]),
        ("\n\n  MATCH (n)\n  RETURN n;\n", [(3, 3, "MATCH (n)\n  RETURN n")]),
        ("RETURN 'a;b'; RETURN \"c;d\"", [(1, 1, "RETURN 'a;b'"), (1, 15, 'RETURN "c;d"')]),
        ("MATCH (`a;b`) RETURN 1", [(1, 1, "MATCH (`a;b`) RETURN 1")]),
        ("RETURN 'it''s;'", [(1, 1, "RETURN 'it''s;'")]),
        ("MATCH (`a``;b`) RETURN 1; RETURN 2", [(1, 1, "MATCH (`a``;b`) RETURN 1"), (1, 27, "RETURN 2")]),
        ("RETURN 'a\\\\b;'; RETURN 2", [(1, 1, "RETURN 'a\\\\b;'"), (1, 17, "RETURN 2")]),
        ("RETURN 1 // no; split\n;RETURN 2", [(1, 1, "RETURN 1 // no; split\n"), (2, 2, "RETURN 2")]),
        ("/* a; b */ RETURN 1 /* ; */", [(1, 12, "RETURN 1 /* ; */")]),
        ("RETURN 1 /* open; RETURN 2", [(1, 1, "RETURN 1 /* open"), (1, 19, "RETURN 2")]),
        ("RETURN 'open; RETURN 2", [(1, 1, "RETURN 'open"), (1, 15, "RETURN 2")]),
        ("RETURN 1 /*/ ; */ ; RETURN 2", [(1, 1, "RETURN 1 /*/ ; */ "), (1, 21, "RETURN 2")]),
        (";; \n ; // only a comment;\n/* and; this */;\t", []),
        ("", []),
        ("RETURN 1;\r\nRETURN 2\r\n", [(1, 1, "RETURN 1"), (2, 1, "RETURN 2\r\n")]),
        ("RETURN 1;\rRETURN 2", [(1, 1, "RETURN 1"), (1, 11, "RETURN 2")]),
        ("RETURN 'ü';  RETURN 2", [(1, 1, "RETURN 'ü'"), (1, 14, "RETURN 2")]),
    ],
    ids=[
        "one", "semicolons", "leading-blank-lines", "strings", "backticks", "doubled-quote",
        "doubled-backtick", "backslashes-then-semicolon", "line-comment", "block-comments",
        "unclosed-block-comment", "unclosed-string", "slash-star-slash", "only-empty-and-comments",
        "empty-file", "crlf", "lone-cr", "columns-count-characters",
    ],
)
@pytest.mark.parametrize("dialect", ["core", "cypher5"])
def test_split_statements(text, expected, dialect):
    statements = split_statements(Source("f", text), dialect)
    assert [(s.line, s.column, s.text) for s in statements] == expected


# Core strings have no escapes: a string ends at the first matching quote. In cypher5
# a backslash escapes the character after it, so a semicolon after an escaped quote
# is still inside the string.
@pytest.mark.parametrize(
    "dialect, text, expected",
    [
        ("core", "RETURN 'a\\';' ; RETURN 2", [(1, 1, "RETURN 'a\\'"), (1, 13, "' "), (1, 17, "RETURN 2")]),
        ("cypher5", "RETURN 'a\\';' ; RETURN 2", [(1, 1, "RETURN 'a\\';' "), (1, 17, "RETURN 2")]),
        ("core", 'RETURN "a\\";" ; RETURN 2', [(1, 1, 'RETURN "a\\"'), (1, 13, '" '), (1, 17, "RETURN 2")]),
        ("cypher5", 'RETURN "a\\";" ; RETURN 2', [(1, 1, 'RETURN "a\\";" '), (1, 17, "RETURN 2")]),
        ("cypher5", "RETURN 'O\\'Brien; x';\nRETURN 2",
         [(1, 1, "RETURN 'O\\'Brien; x'"), (2, 1, "RETURN 2")]),
        ("cypher5", "RETURN 'a\\\\'; RETURN ';'", [(1, 1, "RETURN 'a\\\\'"), (1, 15, "RETURN ';'")]),
        ("cypher5", "RETURN 'a\\\\\\';'; RETURN 2", [(1, 1, "RETURN 'a\\\\\\';'"), (1, 18, "RETURN 2")]),
        ("cypher5", "RETURN \"'\\\"\"; RETURN 2", [(1, 1, "RETURN \"'\\\"\""), (1, 15, "RETURN 2")]),
        # An escaped quote closes nothing: the opening quote is an ordinary character.
        ("cypher5", "RETURN 'open\\'; RETURN 2", [(1, 1, "RETURN 'open\\'"), (1, 17, "RETURN 2")]),
        ("cypher5", "RETURN 'open\\", [(1, 1, "RETURN 'open\\")]),
    ],
    ids=[
        "core-single", "cypher5-single", "core-double", "cypher5-double", "cypher5-name",
        "cypher5-escaped-backslash", "cypher5-backslash-then-quote", "cypher5-other-quote-inside",
        "cypher5-unclosed", "cypher5-trailing-backslash",
    ],
)
def test_split_statements_by_the_dialects_string_rules(dialect, text, expected):
    statements = split_statements(Source("f", text), dialect)
    assert [(s.line, s.column, s.text) for s in statements] == expected


def test_splitting_strings_that_nothing_closes_takes_linear_time():
    # Every quote after the first is escaped: searched afresh for a closing quote
    # from each of them, this text would take minutes.
    text = "RETURN " + "'\\" * 100_000 + ";RETURN 1"
    statements = split_statements(Source("f", text), "cypher5")
    assert [(s.column, s.text) for s in statements] == [(1, text[:-9]), (len(text) - 7, "RETURN 1")]


# The core's splitter must agree with the Python one it replaced on every text: the
# corpus queries, random texts made of everything the splitter treats specially, and
# long hostile runs of it.

IN_BOTH_DIALECTS = pytest.mark.parametrize("dialect", ["core", "cypher5"])

# Every character and pair the splitter reads specially in either dialect, characters of
# one to four UTF-8 bytes, a lone surrogate, and blanks it does not count as blank.
PIECES = [
    "'", '"', "`", "``", "\\", "\\'", '\\"', "/", "*", "/*", "*/", "//", ";", ";;", "\n", "\r", "\r\n",
    " ", "\t", "\f", "\0", "x", "RETURN 1", "é", "名", "😀", "\ud800",
]

HOSTILE = {
    "escaped-quotes": "RETURN " + "'\\" * 20_000 + ";RETURN 1",
    "escaped-double-quotes": '"\\' * 20_000 + ";x",
    "doubled-backticks": "`" + "``" * 20_000 + ";x",
    "doubled-backticks-then-one": "``" * 20_000 + "`;x",
    "comment-openers": "/*" * 20_000 + ";x",
    "comment-closers-then-opener": "*/;" * 20_000 + "/*;x",
    "slash-star-slash": "/*/;" * 20_000 + "*/",
    "slashes": "/" * 40_001 + ";x",
    "quotes-of-each-kind": "'\"`;" * 20_000,
    "semicolons-and-blanks": "; \n\t\r" * 20_000,
    "long-line-of-statements": "é;" * 40_000,
}


def assert_splits_alike(text, dialect):
    split = [(s.text, s.line, s.column) for s in split_statements(Source("f", text), dialect)]
    assert split == reference_split(text, dialect), repr(text[:200])


@IN_BOTH_DIALECTS
def test_splitting_random_texts_agrees_with_the_reference(dialect):
    generator = random.Random(20240601)
    for _ in range(5000):
        assert_splits_alike("".join(generator.choices(PIECES, k=generator.randrange(40))), dialect)


@IN_BOTH_DIALECTS
@pytest.mark.parametrize("text", HOSTILE.values(), ids=HOSTILE.keys())
def test_splitting_hostile_texts_agrees_with_the_reference(text, dialect):
    assert_splits_alike(text, dialect)


@IN_BOTH_DIALECTS
@pytest.mark.skipif(not CORPUS.is_dir(), reason="the shared query corpus is not present")
def test_splitting_the_corpus_agrees_with_the_reference(dialect):
    queries = [
        json.loads(line)["query"]
        for name in ("text2cypher.jsonl", "tck.jsonl")
        for line in (CORPUS / name).read_text(encoding="utf-8").splitlines()
    ]
    # One query at a time, so that one query's unclosed quote does not decide how the
    # rest are read; then all as one file.
    for query in queries:
        assert_splits_alike(query + ";\n" + query, dialect)
    assert_splits_alike(";\n".join(queries), dialect)


# --- check ----------------------------------------------------------------------

def readme_example_output():
    """The output the README shows for its first command."""
    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    after = readme[readme.index(f"pip install . && corvane {' '.join(EXAMPLE_ARGS)}\n"):]
    return after.split("```\n", 2)[1]


def test_check_the_bundled_example_prints_what_the_readme_shows():
    completed = corvane(*EXAMPLE_ARGS, cwd=ROOT)
    assert completed.stdout == readme_example_output()
    assert completed.stdout.endswith("13 statements checked in 1 file: 6 problems (1 syntax error, 5 schema findings)\n")
    assert completed.stderr == ""
    assert completed.returncode == 1


def test_console_script_is_installed():
    script = shutil.which("corvane") or str(Path(sys.executable).with_name("corvane"))
    assert os.path.exists(script)
    completed = subprocess.run([script, *EXAMPLE_ARGS], capture_output=True, text=True, cwd=ROOT, timeout=120)
    assert completed.stdout == readme_example_output()
    assert completed.returncode == 1


@pytest.mark.parametrize(
    "text, expected",
    [
        ("MATCH (n RETURN n", "1:10: syntax error: expected node_labels or properties"),
        ("RETURN 1; MATCH (n RETURN n", "1:20: syntax error: expected node_labels or properties"),
        ("RETURN 1;\n\n   MATCH (n RETURN n", "3:13: syntax error: expected node_labels or properties"),
        ("RETURN 1;\n  MATCH (n)\n\tRETURN n +;", "3:12: syntax error: expected atom"),
        ("RETURN 1; /* x */ MATCH (n)\r\nRETURN;", "2:7: syntax error: expected not_expr"),
        ("RETURN 1;\nMATCH (n) WHERE n.name = 'x RETURN n", "2:26: syntax error: expected atom"),
    ],
    ids=["first-statement", "same-line", "later-line", "tab", "crlf-and-comment",
         "unclosed-string"],
)
def test_syntax_error_positions_map_back_to_the_file(tmp_path, text, expected):
    path = write(tmp_path, text)
    completed = corvane("check", *CORE, path)
    assert completed.stdout.splitlines()[:-1] == [f"{path}:{expected}"]
    assert completed.returncode == 1


def test_nesting_limit_is_reported_at_its_file_position(tmp_path):
    # The limit's message carries a position inside the statement; it is mapped too.
    path = write(tmp_path, "RETURN 1;\n  RETURN " + "[" * 300 + "]" * 300)
    [finding, _] = corvane("check", path).stdout.splitlines()
    assert finding == (
        f"{path}:2:266: syntax error: Query nested too deeply: "
        "expressions may nest at most 256 levels deep"
    )


# Schema findings on the first line of a statement that starts mid-line, and on a later
# line of one that starts indented; then a syntax error.
MIXED = "RETURN 1; MATCH (p:Persn) RETURN p;\n  MATCH (p:Person)\n  RETURN p.nam, x;\nRETURN +"


def test_schema_findings_are_placed_at_what_they_are_about(tmp_path, schema_file):
    path = write(tmp_path, MIXED)
    completed = corvane("check", *CORE, "--schema", schema_file, path)
    assert completed.stdout.splitlines() == [
        f"{path}:1:20: Unknown node label: :Persn, did you mean :Person?",
        f"{path}:3:12: Unknown property 'nam' on variable 'p' with label :Person",
        f"{path}:3:17: Variable 'x' is not bound in this scope",
        f"{path}:4:8: syntax error: expected not_expr",
        "4 statements checked in 1 file: 4 problems (1 syntax error, 3 schema findings)",
    ]
    assert completed.returncode == 1


def test_compile_time_errors_are_counted_apart_in_cypher5(tmp_path, schema_file):
    path = write(tmp_path, "RETURN 'foo' OR true;\nMATCH (p:Persn) RETURN p")
    completed = corvane("check", "--schema", schema_file, path)
    assert completed.stdout.splitlines() == [
        f"{path}:1:8: Type mismatch: expected Boolean but was String",
        f"{path}:2:10: Unknown node label: :Persn, did you mean :Person?",
        "2 statements checked in 1 file: 2 problems (1 schema finding, 1 compile-time error)",
    ]


def test_without_a_schema_only_syntax_is_checked(tmp_path):
    path = write(tmp_path, "MATCH (p:Persn) RETURN p.nam, x;\nRETURN 1")
    completed = corvane("check", path)
    assert completed.stdout == "2 statements checked in 1 file: no problems found\n"
    assert completed.returncode == 0


def finding(kind, message, start, end, suggestion=None):
    return {"kind": kind, "message": message, "start": {"line": start[0], "column": start[1]},
            "end": {"line": end[0], "column": end[1]}, "suggestion": suggestion}


def test_json_format(tmp_path, schema_file):
    path = write(tmp_path, MIXED)
    clean = write(tmp_path, "RETURN 1", "clean.cypher")
    completed = corvane("check", *CORE, "--schema", schema_file, "--format", "json", path, clean,
                        tmp_path / "missing.cypher")
    assert json.loads(completed.stdout) == {
        "version": 1,
        "files": [
            {"path": str(path), "statements": 4, "findings": [
                finding("unknown_label", "Unknown node label: :Persn, did you mean :Person?", (1, 20), (1, 25),
                        "Person"),
                finding("unknown_property", "Unknown property 'nam' on variable 'p' with label :Person",
                        (3, 12), (3, 15)),
                finding("unbound_variable", "Variable 'x' is not bound in this scope", (3, 17), (3, 18)),
                finding("syntax", "syntax error: expected not_expr", (4, 8), (4, 9)),
            ]},
            {"path": str(clean), "statements": 1, "findings": []},
        ],
        "errors": [{"path": str(tmp_path / "missing.cypher"),
                    "message": f"cannot read {str(tmp_path / 'missing.cypher')!r}: No such file or directory"}],
    }
    assert completed.returncode == 2


def test_standard_input_directories_and_several_paths(tmp_path, schema_file):
    tree = tmp_path / "repo"
    (tree / "nested").mkdir(parents=True)
    write(tree, "MATCH (n:Movie) RETURN n", "a.cypher")
    write(tree / "nested", "MATCH (n:Film) RETURN n", "b.cypher")
    write(tree, "not cypher at all", "notes.txt")
    completed = corvane("check", *CORE, "--schema", schema_file, tree, "-", stdin="MATCH (n RETURN n")
    assert completed.stdout.splitlines() == [
        f"{tree / 'nested' / 'b.cypher'}:1:10: Unknown node label: :Film",
        "<stdin>:1:10: syntax error: expected node_labels or properties",
        "3 statements checked in 3 files: 2 problems (1 syntax error, 1 schema finding)",
    ]
    assert completed.returncode == 1


def test_github_format_escapes_messages_and_properties(tmp_path, schema_file):
    # A name with a percent sign and a line break puts them into the message; the file
    # name puts the characters that end a property into one.
    write(tmp_path, "MATCH (p:Person) RETURN p.`a%b\r\nc`;\nMATCH (n:Persn) RETURN n", "a,b:c%.cypher")
    completed = corvane("check", "--schema", schema_file, "--format", "github", "a,b:c%.cypher",
                        "missing.cypher", cwd=tmp_path)
    assert completed.stdout.splitlines() == [
        "::error file=a%2Cb%3Ac%25.cypher,line=1,col=27,endLine=2,endColumn=3,title=unknown_property"
        "::Unknown property '`a%25b%0D%0Ac`' on variable 'p' with label :Person",
        "::error file=a%2Cb%3Ac%25.cypher,line=3,col=10,endLine=3,endColumn=15,title=unknown_label"
        "::Unknown node label: :Persn, did you mean :Person?",
        "::error::cannot read 'missing.cypher': No such file or directory",
    ]
    assert completed.returncode == 2


SARIF_SCHEMA = json.loads((ROOT / "tests" / "data" / "sarif-schema-2.1.0.json").read_text(encoding="utf-8"))


def test_sarif_format_is_a_valid_log_of_the_findings(tmp_path, schema_file):
    (tmp_path / "my queries").mkdir()
    write(tmp_path / "my queries", "MATCH (p:Persn) RETURN p", "q.cypher")
    absolute = write(tmp_path, "RETURN +", "absolute.cypher")
    completed = corvane("check", *CORE, "--schema", schema_file, "--format", "sarif", "my queries/q.cypher",
                        absolute, "missing.cypher", cwd=tmp_path)
    log = json.loads(completed.stdout)
    jsonschema.validators.validator_for(SARIF_SCHEMA)(SARIF_SCHEMA).validate(log)

    [run] = log["runs"]
    driver = run["tool"]["driver"]
    assert (driver["name"], driver["version"]) == ("corvane", __version__)
    rule_ids = [rule["id"] for rule in driver["rules"]]
    assert set(rule_ids) >= {"syntax", "unknown_label", "unknown_rel_type", "unknown_property",
                             "unbound_variable", "endpoint"}
    assert [
        (result["ruleId"], result["level"], result["message"]["text"], result["locations"][0]["physicalLocation"])
        for result in run["results"]
    ] == [
        ("unknown_label", "error", "Unknown node label: :Persn, did you mean :Person?", {
            "artifactLocation": {"uri": "my%20queries/q.cypher"},
            "region": {"startLine": 1, "startColumn": 10, "endLine": 1, "endColumn": 15}}),
        ("syntax", "error", "syntax error: expected not_expr", {
            "artifactLocation": {"uri": absolute.as_uri()},
            "region": {"startLine": 1, "startColumn": 8, "endLine": 1, "endColumn": 9}}),
    ]
    assert run["results"][0]["properties"] == {"suggestion": "Person"}
    assert run["columnKind"] == "unicodeCodePoints"
    [invocation] = run["invocations"]
    assert invocation["executionSuccessful"] is False
    assert [n["message"]["text"] for n in invocation["toolExecutionNotifications"]] == [
        "cannot read 'missing.cypher': No such file or directory"]
    assert completed.returncode == 2


@pytest.mark.parametrize("jobs", ["1", "3"])
def test_many_statements_in_batches_on_worker_threads(tmp_path, schema_file, jobs):
    statements = ["MATCH (p:Person) RETURN p.name", "MATCH (p:Persn) RETURN p", "RETURN +"] * 700
    path = write(tmp_path, ";\n".join(statements))
    completed = corvane("check", "--schema", schema_file, "--jobs", jobs, "--format", "json", path)
    [checked] = json.loads(completed.stdout)["files"]
    assert [(f["start"]["line"], f["kind"]) for f in checked["findings"]] == [
        (line, kind) for n in range(700) for line, kind in ((3 * n + 2, "unknown_label"), (3 * n + 3, "syntax"))
    ]
    assert completed.returncode == 1


# --- progress ---------------------------------------------------------------------------------


class Terminal(io.StringIO):
    def isatty(self):
        return True


PROGRESS_RUNS = pytest.mark.parametrize(
    "command", [["check"], ["check", "--schema", "schema.json"], ["inspect", "--total"]],
    ids=["check-syntax", "check-against-schema", "inspect"],
)


@PROGRESS_RUNS
def test_a_terminal_shows_progress_and_then_the_findings_unbroken(monkeypatch, capsys, tmp_path, schema_file,
                                                                  command):
    monkeypatch.setattr(cli, "BATCH_SIZE", 7)
    path = write(tmp_path, ";\n".join(["MATCH (n:Persn) RETURN n", "RETURN +"] * 20), "q.cypher")
    monkeypatch.chdir(tmp_path)
    cli.main([*command, str(path)])
    findings = capsys.readouterr().out

    def slow_split(source, dialect):
        time.sleep(0.3)
        return split_statements(source, dialect)

    # The run has taken longer than the delay before its first statement is checked,
    # so the bar shows at once, though checking them takes less time than the delay.
    monkeypatch.setattr(cli, "PROGRESS_DELAY", 0.2)
    monkeypatch.setattr(cli, "split_statements", slow_split)
    terminal = Terminal()  # standard output and standard error on one screen
    monkeypatch.setattr(sys, "stdout", terminal)
    monkeypatch.setattr(sys, "stderr", terminal)
    cli.main([*command, str(path)])
    bar, _, printed = terminal.getvalue().rpartition("\r")
    assert "/40 [" in bar
    assert printed == findings


@PROGRESS_RUNS
def test_no_progress_bar_when_standard_error_is_not_a_terminal(monkeypatch, capsys, tmp_path, schema_file,
                                                              command):
    monkeypatch.setattr(cli, "PROGRESS_DELAY", 0)
    path = write(tmp_path, ";\n".join(["RETURN +"] * 40), "q.cypher")
    monkeypatch.chdir(tmp_path)
    cli.main([*command, str(path)])
    assert capsys.readouterr().err == ""


# --- the dialect ---------------------------------------------------------------------

DIALECT_OPTIONS = pytest.mark.parametrize(
    "options, dialect",
    [([], "cypher5"), (["--dialect", "core"], "core"), (["--dialect", "cypher5"], "cypher5")],
    ids=["default", "core", "cypher5"],
)


@DIALECT_OPTIONS
def test_the_dialect_decides_where_files_are_split(tmp_path, options, dialect):
    # In cypher5 the escaped quote keeps the first semicolon inside the string; core
    # strings have no escapes, so there it ends the statement.
    path = write(tmp_path, "RETURN 'a\\';' ; RETURN 2")
    columns = {"core": [1, 13, 17], "cypher5": [1, 17]}[dialect]
    inspected = json.loads(corvane("inspect", *options, "--format", "json", path).stdout)
    assert [entry["column"] for entry in inspected] == columns
    summary = corvane("check", *options, path).stdout.splitlines()[-1]
    assert summary.startswith(f"{len(columns)} statements checked in 1 file")


@DIALECT_OPTIONS
@pytest.mark.parametrize("command", [["check", "--schema"], ["check"], ["inspect"]],
                         ids=["check-against-schema", "check-syntax", "inspect"])
def test_the_dialect_reaches_validation_and_inspection(monkeypatch, tmp_path, schema_file,
                                                      command, options, dialect):
    used = []

    def validator(schema, dialect="core"):
        used.append(dialect)
        return Corvane(schema, dialect)

    def inspection(query, dialect="core"):
        used.append(dialect)
        return parse_query(query, dialect)

    def syntax_check(queries, dialect):
        used.append(dialect)
        return _check_syntax(queries, dialect)

    monkeypatch.setattr(cli, "Corvane", validator)
    monkeypatch.setattr(cli, "parse_query", inspection)
    monkeypatch.setattr(cli, "_check_syntax", syntax_check)
    args = [*command, schema_file] if command[-1] == "--schema" else command
    assert cli.main([*map(str, args), *options, str(write(tmp_path, "MATCH (n) RETURN n; RETURN 1"))]) == 0
    assert used and set(used) == {dialect}


# --- exit statuses and user errors ---------------------------------------------------


@pytest.mark.parametrize(
    "args, message",
    [
        (["check"], "the following arguments are required: PATH"),
        (["check", "--jobs", "0", "q.cypher"], "argument --jobs: expected a positive integer"),
        (["check", "--format", "xml", "q.cypher"], "argument --format: invalid choice: 'xml'"),
        (["check", "--dialect", "cypher4", "q.cypher"], "argument --dialect: invalid choice: 'cypher4'"),
        (["inspect", "--dialect", "Core", "q.cypher"], "argument --dialect: invalid choice: 'Core'"),
        (["lint", "q.cypher"], "argument COMMAND: invalid choice: 'lint'"),
        (["generate"], "the following arguments are required: --schema"),
        (["generate", "--schema", "s.json", "--type", "MATCH_RETURN"], "invalid choice: 'MATCH_RETURN'"),
        (["generate", "--schema", "s.json", "-n", "-1"], "argument -n: expected a number of at least 0"),
        (["generate", "--schema", "s.json", "--seed", "x"], "argument --seed: expected an integer seed"),
        ([], "the following arguments are required: COMMAND"),
    ],
    ids=["no-path", "jobs", "format", "dialect", "inspect-dialect", "command", "no-schema", "type", "count", "seed", "nothing"],
)
def test_usage_errors_exit_2(args, message):
    completed = corvane(*args)
    assert completed.returncode == 2
    assert message in completed.stderr
    assert_no_traceback(completed)


@pytest.mark.parametrize(
    "content, problem",
    [
        ('{"nodes": {}, ',
         "invalid JSON at line 1, column 15: Expecting property name enclosed in double quotes"),
        ("[1, 2]", 'expected a JSON object with "nodes" and "relationships"'),
        ('{"relationships": {}}', 'missing key "nodes"'),
        ('{"nodes": {}}', 'missing key "relationships"'),
        ('{"nodes": [], "relationships": {}}', '"nodes" must be a JSON object'),
        ('{"nodes": {"Person": "name"}, "relationships": {}}',
         'nodes["Person"] must be a list of property-key strings'),
        ('{"nodes": {"Person": ["name", 1]}, "relationships": {}}',
         'nodes["Person"] must be a list of property-key strings'),
        ('{"nodes": {}, "relationships": {"KNOWS": ["Person", "Person"]}}',
         'relationships["KNOWS"] must be [source label, target label, [property keys]]'),
        ('{"nodes": {}, "relationships": {"KNOWS": {"source": "Person"}}}',
         'relationships["KNOWS"] must be [source label, target label, [property keys]]'),
    ],
    ids=["json", "not-object", "no-nodes", "no-relationships", "nodes-list", "node-keys-text",
         "node-key-number", "short-relationship", "relationship-object"],
)
def test_malformed_schema_file_names_the_problem(tmp_path, content, problem):
    schema = tmp_path / "schema.json"
    schema.write_text(content, encoding="utf-8")
    queries = write(tmp_path, "RETURN 1")
    completed = corvane("check", "--schema", schema, queries)
    assert completed.returncode == 2
    assert completed.stderr.startswith(f"corvane: error: schema file {str(schema)!r}: {problem}")
    assert completed.stderr.count("\n") == 1
    assert completed.stdout == ""
    assert_no_traceback(completed)


def test_missing_schema_file(tmp_path):
    completed = corvane("check", "--schema", tmp_path / "none.json", write(tmp_path, "RETURN 1"))
    assert completed.returncode == 2
    assert completed.stderr == (
        f"corvane: error: cannot read schema file {str(tmp_path / 'none.json')!r}: "
        "No such file or directory\n"
    )


def test_unreadable_input_exits_2_after_checking_the_rest(tmp_path):
    good = write(tmp_path, "MATCH (n RETURN n")
    missing = tmp_path / "missing.cypher"
    latin1 = tmp_path / "latin1.cypher"
    latin1.write_bytes("RETURN 'caf\xe9'".encode("latin-1"))
    completed = corvane("check", missing, good, latin1)
    assert completed.returncode == 2
    assert completed.stderr.splitlines() == [
        f"corvane: error: cannot read {str(missing)!r}: No such file or directory",
        f"corvane: error: cannot read {str(latin1)!r}: not UTF-8 text (byte 11 is invalid)",
    ]
    [finding, summary] = completed.stdout.splitlines()
    assert finding.startswith(f"{good}:1:10: syntax error")
    assert summary == (f"1 statement checked in 1 file: 1 problem (1 syntax error); "
                       f"could not check {str(missing)!r}, {str(latin1)!r}")
    assert_no_traceback(completed)


@pytest.mark.parametrize(
    "args, status",
    [
        (["check", "q.cypher"], 1),
        (["check", "--schema", "schema.json", "q.cypher"], 1),
        (["inspect", "q.cypher"], 1),
        (["inspect", "--total", "q.cypher"], 1),
        (["check", "q.cypher", "missing.cypher"], 2),
        (["check", "--jobs", "0", "q.cypher"], 2),
    ],
    ids=["syntax", "schema", "inspect", "inspect-total", "missing-path", "usage-error"],
)
def test_exit_zero_changes_only_the_status_of_findings(tmp_path, schema_file, args, status):
    write(tmp_path, "MATCH (n:Persn) RETURN n;\nRETURN +", "q.cypher")
    failing = corvane(*args, cwd=tmp_path)
    completed = corvane(*args, "--exit-zero", cwd=tmp_path)
    assert (failing.returncode, completed.returncode) == (status, 0 if status == 1 else 2)
    assert (completed.stdout, completed.stderr) == (failing.stdout, failing.stderr)


# --- paths -------------------------------------------------------------------------------


def test_a_directory_stands_for_its_query_files_below_it_in_a_stable_order(tmp_path):
    tree = tmp_path / "repo"
    (tree / "nested" / "deeper").mkdir(parents=True)
    for name in ("z.cypher", "a.CQL", "a-b.cql", "nested/m.cyp", "nested/deeper/x.Cypher",
                 "notes.txt", "cypher", "old.cql.bak"):
        write(tree, "RETURN 1", name)
    # Followed, a link back up the tree would lead the walk round in a circle.
    (tree / "nested" / "up").symlink_to(tree, target_is_directory=True)
    completed = corvane("inspect", "repo", cwd=tmp_path)
    assert [line.split(":")[0] for line in completed.stdout.splitlines()] == [
        "repo/a-b.cql", "repo/a.CQL", "repo/nested/deeper/x.Cypher", "repo/nested/m.cyp", "repo/z.cypher",
    ]
    assert completed.returncode == 0


@pytest.mark.parametrize(
    "paths",
    [["a.cql", "./a.cql"], ["a.cql", str(Path("..") / "work" / "a.cql")], ["dir", "dir/b.cql"],
     ["dir/b.cql", "dir"], ["a.cql", "link.cql"], ["-", "-"]],
    ids=["dot-slash", "dot-dot", "directory-then-file", "file-then-directory", "link", "stdin"],
)
def test_a_file_named_twice_is_checked_once(tmp_path, paths):
    work = tmp_path / "work"
    (work / "dir").mkdir(parents=True)
    write(work, "RETURN +", "a.cql")
    write(work / "dir", "RETURN +", "b.cql")
    (work / "link.cql").symlink_to(work / "a.cql")
    completed = corvane("check", *paths, cwd=work, stdin="RETURN +")
    assert completed.stdout.splitlines()[-1] == "1 statement checked in 1 file: 1 problem (1 syntax error)"
    assert completed.returncode == 1


@pytest.mark.parametrize(
    "make, path, unchecked, message",
    [
        (lambda base: None, "missing.cypher", "missing.cypher",
         "cannot read 'missing.cypher': No such file or directory"),
        (lambda base: (base / "empty").mkdir(), "empty", "empty",
         "'empty' holds no *.cypher, *.cql or *.cyp files"),
        (lambda base: write(base / "docs", "RETURN 1", "notes.txt"), "docs", "docs",
         "'docs' holds no *.cypher, *.cql or *.cyp files"),
        (lambda base: (base / "broken.cql").symlink_to(base / "gone.cql"), "broken.cql", "broken.cql",
         "cannot read 'broken.cql': broken symbolic link"),
        (lambda base: (base / "docs" / "broken.cql").symlink_to(base / "gone.cql"), "docs", "docs/broken.cql",
         "cannot read 'docs/broken.cql': broken symbolic link"),
    ],
    ids=["missing-file", "empty-directory", "no-query-files", "broken-link", "broken-link-in-directory"],
)
@pytest.mark.parametrize("command", ["check", "inspect"])
def test_a_path_that_gives_no_file_exits_2_and_is_named(tmp_path, make, path, unchecked, message, command):
    (tmp_path / "docs").mkdir()
    make(tmp_path)
    write(tmp_path, "RETURN 1", "good.cql")
    completed = corvane(command, "good.cql", path, cwd=tmp_path)
    assert completed.stderr == f"corvane: error: {message}\n"
    assert completed.returncode == 2
    if command == "check":
        assert completed.stdout == f"1 statement checked in 1 file; could not check {unchecked!r}\n"


# --- inspect ---------------------------------------------------------------------------

INSPECTED = "MATCH (p:Person)-[:ACTED_IN]->(m:Movie) RETURN p.name;\nCREATE (:Tag {name: 'x'});\nRETURN 1"


def test_inspect_per_statement(tmp_path):
    path = write(tmp_path, INSPECTED)
    completed = corvane("inspect", path)
    assert completed.stdout.splitlines() == [
        f"{path}:1: labels: Movie, Person; relationship types: ACTED_IN; properties: name",
        f"{path}:2: labels: Tag; relationship types: -; properties: name",
        f"{path}:3: labels: -; relationship types: -; properties: -",
    ]
    assert completed.returncode == 0


def test_inspect_total_reports_syntax_errors_and_exits_1(tmp_path):
    path = write(tmp_path, INSPECTED + ";\nMATCH (x:Zebra RETURN x")
    completed = corvane("inspect", *CORE, "--total", path)
    assert completed.stdout.splitlines() == [
        f"{path}:4:16: syntax error: expected properties",
        "labels: Movie, Person, Tag",
        "relationship types: ACTED_IN",
        "properties: name",
    ]
    assert completed.returncode == 1


def test_inspect_json(tmp_path):
    path = write(tmp_path, INSPECTED + ";\n  MATCH (x:Zebra RETURN x")
    per_statement = json.loads(corvane("inspect", *CORE, "--format", "json", path).stdout)
    assert per_statement[0] == {
        "path": str(path), "line": 1, "column": 1, "is_valid": True, "labels": ["Movie", "Person"],
        "rel_types": ["ACTED_IN"], "properties": ["name"], "errors": [],
    }
    assert [entry["line"] for entry in per_statement] == [1, 2, 3, 4]
    syntax_error = finding("syntax", "syntax error: expected properties", (4, 18), (4, 24))
    assert per_statement[3]["errors"] == [syntax_error]
    total = json.loads(corvane("inspect", *CORE, "--total", "--format", "json", path).stdout)
    assert total == {"statements": 4, "labels": ["Movie", "Person", "Tag"], "rel_types": ["ACTED_IN"],
                     "properties": ["name"], "errors": [{"path": str(path), **syntax_error}]}


# --- a closed output pipe --------------------------------------------------------------------

CLOSED_PIPE_RUNS = pytest.mark.parametrize(
    "args",
    [["generate", "--schema", "schema.json", "-n", "20000"], ["check", "q.cypher"], ["inspect", "q.cypher"],
     ["check", "--format", "json", "q.cypher"]],
    ids=["generate", "check", "inspect", "check-json"],
)


def run_into(stdout, args, cwd):
    # Buffered as a user's run is: unbuffered, every print would meet the closed pipe
    # itself, and the flush at the end, where the fault hides, would have nothing to do.
    environment = {name: value for name, value in os.environ.items() if name != "PYTHONUNBUFFERED"}
    return subprocess.Popen([sys.executable, "-m", "corvane", *args], cwd=cwd, stdout=stdout,
                            stderr=subprocess.PIPE, text=True, env=environment)


@CLOSED_PIPE_RUNS
def test_a_reader_that_stops_early_ends_the_run_quietly(tmp_path, schema_file, args):
    # Each run prints far more than a pipe holds, so it writes on after `head` is gone.
    write(tmp_path, ";\n".join(["RETURN +"] * 5000), "q.cypher")
    writer = run_into(subprocess.PIPE, args, tmp_path)
    head = subprocess.run(["head", "-n", "1"], stdin=writer.stdout, capture_output=True, timeout=120)
    writer.stdout.close()
    assert head.stdout
    assert writer.communicate(timeout=120)[1] == ""
    assert writer.returncode == 0


@CLOSED_PIPE_RUNS
def test_a_reader_gone_before_the_run_ends_it_quietly(tmp_path, schema_file, args):
    # The little output is held in a buffer until the run ends; flushed only at exit,
    # into the closed pipe, it would raise where nothing handles it.
    write(tmp_path, "RETURN +", "q.cypher")
    reader, writer_end = os.pipe()
    os.close(reader)
    writer = run_into(writer_end, [*args[:-1], "1"] if args[0] == "generate" else args, tmp_path)
    os.close(writer_end)
    assert writer.communicate(timeout=120)[1] == ""
    assert writer.returncode == 0


# --- generate ----------------------------------------------------------------------------


def test_generate_is_reproducible_for_a_seed_and_fits_the_schema(tmp_path, schema_file):
    args = ["generate", "--schema", schema_file, "-n", "40", "--seed", "42"]
    first, second = corvane(*args), corvane(*args)
    queries = first.stdout.splitlines()
    assert first.returncode == 0 and len(queries) == 40
    assert second.stdout == first.stdout
    assert corvane(*args[:-1], "43").stdout != first.stdout
    checked = corvane("check", "--schema", schema_file, "-", stdin=";\n".join(queries))
    assert checked.returncode == 0, checked.stdout


def test_generate_cycles_through_the_given_types(schema_file):
    completed = corvane("generate", "--schema", schema_file, "--type", "match_delete",
                        "--type", "create_relationship", "-n", "4", "--seed", "1")
    lines = completed.stdout.splitlines()
    assert [line.endswith(") DETACH DELETE n") for line in lines] == [True, False, True, False]
    assert lines[1] == lines[3] == "MATCH (a:Person),(b:Movie) CREATE (a)-[r:ACTED_IN]->(b) RETURN r"


def test_generate_zero_queries(schema_file):
    completed = corvane("generate", "--schema", schema_file, "-n", "0")
    assert (completed.returncode, completed.stdout) == (0, "")


def test_version_and_help():
    assert corvane("--version").stdout == f"corvane {__version__}\n"
    completed = corvane("check", "--help")
    assert completed.returncode == 0
    assert "--schema SCHEMA" in completed.stdout and "--jobs N" in completed.stdout
    for command in ("check", "inspect"):
        assert "--dialect {core,cypher5}" in corvane(command, "--help").stdout


def test_a_run_in_process_leaves_the_cycle_collector_as_it_found_it(tmp_path):
    path = str(write(tmp_path, "MATCH (n RETURN n"))
    assert cli.main(["check", path]) == 1 and gc.isenabled()
    gc.disable()
    try:
        cli.main(["check", path])
        assert not gc.isenabled()
    finally:
        gc.enable()
