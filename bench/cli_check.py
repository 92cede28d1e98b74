"""How long `corvane check` takes over a large file of corpus queries on one processor:
the command line as it is against the whole tool as it was before statements were split
in the core (the project at BASELINE, built once from git into build/ and kept there),
both measured in this run.

    python bench/cli_check.py [--quick] [--corpus ../shared/corpus] [--megabytes 50]

The file joins the corpus queries with ";\\n" until it reaches the size asked for; it and
a schema gathered from the corpus's own schemas are written to a temporary directory.
Each command runs in a fresh interpreter pinned to one processor (validation on one
thread), syntax only and against the schema in each dialect, and the two versions alternate so
that both see the same machine. Syntax only and core against the schema, they must
report the same number of findings (the baseline gives no column, so the lines
themselves differ); cypher5 now finds more (compile-time errors, and endpoints through
the labels a variable is bound with), so there the figure compares unequal work.
"""

import argparse
import json
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent

# The last commit whose command line split statements in Python.
BASELINE = "786fdc5"

# argv: "current" or the directory the baseline is installed in, then the command line's
# own arguments.
RUN = """
import os, sys
os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
if sys.argv[1] != "current":
    sys.path.insert(0, sys.argv[1])
from corvane import cli
sys.exit(cli.main(sys.argv[2:]))
"""

VERSIONS = ("current", "baseline")
SPEED_UP = "speed-up"


def baseline_installed():
    """The directory holding the project at BASELINE, extension and package, built from git
    the first time; None where git or its history is not at hand or the build fails."""
    target = ROOT / "build" / f"bench-baseline-{BASELINE}"
    if any(target.glob("_corvane*.so")):
        return target
    with tempfile.TemporaryDirectory() as scratch:
        try:
            archive = subprocess.run(["git", "-C", str(ROOT), "archive", "--format=tar", BASELINE],
                                     capture_output=True, check=True).stdout
            subprocess.run(["tar", "-x", "-C", scratch], input=archive, check=True)
            print(f"building the project at {BASELINE} for comparison ...", file=sys.stderr)
            subprocess.run([sys.executable, "-m", "pip", "install", "--quiet", "--no-build-isolation", "--no-deps",
                            "--target", str(target), scratch], check=True, stdout=subprocess.DEVNULL)
        except (OSError, subprocess.CalledProcessError):
            return None
    return target


def corpus_queries(corpus):
    return [
        json.loads(line)["query"]
        for name in ("text2cypher.jsonl", "tck.jsonl")
        if (corpus / name).is_file()
        for line in (corpus / name).read_text(encoding="utf-8").splitlines()
    ]


def corpus_schema(corpus):
    """Every label, relationship type and key of the text2cypher records' schema texts, in
    the JSON form both versions read: one (source, target, keys) triple per type, its
    first pair."""
    from corvane import parse_schema_text

    nodes, relationships = {}, {}
    path = corpus / "text2cypher.jsonl"
    texts = {json.loads(line)["schema"] for line in path.read_text(encoding="utf-8").splitlines()} if path.is_file() else set()
    for text in sorted(texts):
        schema = parse_schema_text(text)
        for label in schema.node_labels():
            nodes.setdefault(label, set()).update(schema.node_properties(label))
        for rel_type in schema.rel_types():
            source, target = schema.rel_endpoints(rel_type)
            keys = relationships.setdefault(rel_type, [source, target, set()])[2]
            keys.update(schema.rel_properties(rel_type))
    return {
        "nodes": {label: sorted(keys) for label, keys in nodes.items()},
        "relationships": {rel_type: [source, target, sorted(keys)] for rel_type, (source, target, keys) in relationships.items()},
    }


def timed_check(version, args):
    start = time.perf_counter()
    completed = subprocess.run([sys.executable, "-c", RUN, version, "check", *args], capture_output=True)
    seconds = time.perf_counter() - start
    if completed.returncode not in (0, 1):
        raise RuntimeError(f"corvane check failed: {completed.stderr.decode(errors='replace')}")
    return seconds, completed.stdout


def cli_figures(corpus, quick, megabytes=50):
    queries = corpus_queries(corpus)
    if not queries:
        return []
    baseline = baseline_installed()
    if baseline is None:
        return []
    programs = {"current": "current", "baseline": str(baseline)}
    rows = []
    with tempfile.TemporaryDirectory() as scratch:
        text = ";\n".join(queries) + ";\n"
        copies = -(-megabytes * 10**6 // len(text.encode("utf-8")))
        path = Path(scratch) / "queries.cypher"
        path.write_text(text * copies, encoding="utf-8")
        schema = Path(scratch) / "schema.json"
        schema.write_text(json.dumps(corpus_schema(corpus)), encoding="utf-8")
        size = path.stat().st_size / 10**6

        against_schema = ["--schema", str(schema), "--jobs", "1"]
        # (mode, arguments, whether both versions must report as many findings): cypher5
        # against a schema finds more now, compile-time errors and endpoints through
        # bound variables, so only core's findings are the same work in both versions.
        for mode, args, same_findings in (
            ("syntax only", [str(path)], True),
            ("against a schema, core", [*against_schema, "--dialect", "core", str(path)], True),
            ("against a schema, cypher5", [*against_schema, "--dialect", "cypher5", str(path)], False),
        ):
            times = {version: [] for version in VERSIONS}
            for _ in range(1 if quick else 3):
                findings = {}
                for version in VERSIONS:
                    seconds, output = timed_check(programs[version], args)
                    times[version].append(seconds)
                    findings[version] = output.count(b"\n")
                if same_findings and findings["current"] != findings["baseline"]:
                    raise RuntimeError(f"corvane check {mode}: the two versions report different findings")
            current, before = (statistics.median(times[version]) for version in VERSIONS)
            name = f"corvane check of {size:.0f} MB on 1 processor, {mode}"
            rows += [
                (f"{name}: now", current, "s"),
                (f"{name}: at {BASELINE}", before, "s"),
                (f"{name}: {SPEED_UP}", before / current, "x"),
            ]
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="one run of each command instead of three")
    parser.add_argument("--corpus", type=Path, default=ROOT.parent / "shared" / "corpus")
    parser.add_argument("--megabytes", type=int, default=50, help="size of the file checked (default: 50)")
    options = parser.parse_args()
    for name, value, unit in cli_figures(options.corpus, options.quick, options.megabytes):
        print(f"{name:<70}  {value:>8.3g} {unit}")


if __name__ == "__main__":
    main()
