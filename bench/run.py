"""Runs every benchmark and prints one table: figure, value, goal, value against goal.

    python bench/run.py [--quick] [--corpus ../shared/corpus]

Python-level figures use the installed module (pip install . first); C++-level figures
build the core benchmark with CMake. Every figure is the median of several repetitions
after a warm-up, measured in this run.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent

# figure name -> (goal, "<=" when lower is better, ">=" when higher is better)
GOALS = {
    "validate per query (Python, 1 thread)": (2.4, "<="),
    "parse_query per query (Python)": (2.0, "<="),
    "validate_batch speed-up, 2 threads vs 1": (1.85, ">="),
    "generate from Python": (0.5, ">="),
    "text2cypher parse + build per query": (0.8, "<="),
    "text2cypher parse + build bandwidth": (150.0, ">="),
    "text2cypher parse + build + check per query": (1.5, "<="),
    "text2cypher cypher5 against core, parse + build + check of queries both accept": (1.2, "<="),
    "generate in the core": (1.0, ">="),
}
# Every hostile family's worst growth of parse and build time from one size to its double,
# in each dialect.
GROWTH_SUFFIX = "worst time ratio per doubling"
GROWTH_GOAL = (2.3, "<=")


def median_time(work, repetitions):
    work()
    times = []
    for _ in range(repetitions):
        start = time.perf_counter()
        work()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def load_records(corpus):
    path = corpus / "text2cypher.jsonl"
    if not path.is_file():
        return []
    return [json.loads(line) for line in path.read_text(encoding="utf-8").splitlines()]


def schema_of(record, cache, dialect="core"):
    import _corvane

    shape = record.get("schema_dict")
    if shape is None:
        shape = {"nodes": {}, "relationships": {}}
    key = json.dumps(shape, sort_keys=True)
    if key not in cache:
        relationships = {t: tuple(v) for t, v in shape["relationships"].items()}
        cache[key] = _corvane.Corvane(_corvane.Schema(shape["nodes"], relationships), dialect)
    return cache[key]


def python_figures(corpus, repetitions):
    import _corvane

    rows = []
    records = load_records(corpus)
    if records:
        cache = {}
        pairs = [(schema_of(r, cache), r["query"]) for r in records]
        seconds = median_time(lambda: [v.validate(q) for v, q in pairs], repetitions)
        rows.append(("validate per query (Python, 1 thread)", seconds / len(pairs) * 1e6, "us"))
        cypher5_cache = {}
        cypher5_pairs = [(schema_of(r, cypher5_cache, "cypher5"), r["query"]) for r in records]
        seconds = median_time(lambda: [v.validate(q) for v, q in cypher5_pairs], repetitions)
        rows.append(("validate per query (Python, 1 thread), cypher5", seconds / len(pairs) * 1e6, "us"))
        queries = [q for _, q in pairs]
        seconds = median_time(lambda: [_corvane.parse_query(q) for q in queries], repetitions)
        rows.append(("parse_query per query (Python)", seconds / len(queries) * 1e6, "us"))
        validator = next(iter(cache.values()))
        batch = queries * 4
        loop = median_time(lambda: [validator.validate(q) for q in batch], repetitions)
        one_call = median_time(lambda: validator.validate_batch(batch), repetitions)
        rows.append(("validate_batch vs a loop of validate (same thread count)", one_call / loop, "x time"))

    schema = _corvane.Schema(
        {"Person": ["name", "age"], "Movie": ["title", "released"]},
        {"ACTED_IN": ("Person", "Movie", ["role"])},
    )
    generator = _corvane.CypherGenerator(schema, seed=1)
    types = _corvane.CypherGenerator.supported_types() * 2000
    seconds = median_time(lambda: [generator.generate(t) for t in types], repetitions)
    rows.append(("generate from Python", len(types) / seconds / 1e6, "M queries/s"))
    return rows


def batch_throughput(threads, corpus, repetitions):
    """Queries per second of validate_batch in a fresh process with `threads` workers."""
    code = f"""
import json, statistics, time, _corvane
from pathlib import Path
path = Path({str(corpus)!r}) / "text2cypher.jsonl"
queries = [json.loads(l)["query"] for l in path.read_text(encoding="utf-8").splitlines()] if path.is_file() else []
queries = (queries or ["MATCH (p:Person)-[:ACTED_IN]->(m:Movie) WHERE p.age > 3 RETURN p.name"] * 5000) * 20
v = _corvane.Corvane(_corvane.Schema({{}}, {{}}))
v.validate_batch(queries[:1000])
times = []
for _ in range({repetitions}):
    start = time.perf_counter(); v.validate_batch(queries); times.append(time.perf_counter() - start)
print(len(queries) / statistics.median(times))
"""
    env = dict(os.environ)
    if threads:
        env["CORVANE_NUM_THREADS"] = str(threads)
    else:
        env.pop("CORVANE_NUM_THREADS", None)
    output = subprocess.run([sys.executable, "-c", code], env=env, check=True, capture_output=True, text=True)
    return float(output.stdout.strip())


def batch_figures(corpus, repetitions):
    """Throughput on 1, 2 and all threads, each the median over rounds; the speed-up is
    that of 2 threads against 1 whatever the machine's size, the median of each round's
    ratio, its processes run back to back, so that a change in the machine's load between
    rounds falls on both alike."""
    rounds = {1: [], 2: [], None: []}
    for _ in range(5):
        for threads, figures in rounds.items():
            figures.append(batch_throughput(threads, corpus, repetitions))
    speed_ups = [two / one for one, two in zip(rounds[1], rounds[2])]
    return [
        ("validate_batch throughput, 1 thread", statistics.median(rounds[1]), "queries/s"),
        ("validate_batch throughput, 2 threads", statistics.median(rounds[2]), "queries/s"),
        ("validate_batch throughput, all threads", statistics.median(rounds[None]), "queries/s"),
        ("validate_batch speed-up, 2 threads vs 1", statistics.median(speed_ups), "x"),
    ]


def core_figures(corpus, quick):
    cmake = shutil.which("cmake") or str(Path(sys.executable).parent / "cmake")
    build = ROOT / "build" / "bench"
    configure = [cmake, "-S", str(ROOT), "-B", str(build), "-DCORVANE_BUILD_EXTENSION=OFF",
                 "-DCORVANE_BUILD_BENCH=ON", "-DCMAKE_BUILD_TYPE=Release"]
    ninja = shutil.which("ninja")
    if ninja and not (build / "CMakeCache.txt").exists():
        configure += ["-G", "Ninja"]
    subprocess.run(configure, check=True, capture_output=True)
    subprocess.run([cmake, "--build", str(build), "--target", "corvane_bench", "-j", "2"], check=True,
                   capture_output=True)
    args = [str(build / "corvane_bench"), "--corpus", str(corpus)] + (["--quick"] if quick else [])
    output = subprocess.run(args, check=True, capture_output=True, text=True).stdout
    rows = []
    for line in output.splitlines():
        name, value, unit = line.split("\t")
        rows.append((name, float(value), unit))
    return rows


def memory_figures(quick):
    """Peak memory added while `validate` checks one huge query, per byte of its text,
    for the shapes bench/memory.py measures."""
    sys.path.insert(0, str(Path(__file__).resolve().parent))
    import memory

    big = 10 if quick else 100
    rows = []
    for shape in memory.HUGE_SHAPES:
        figure = memory.huge_query(shape, big * memory.MB, "validate")
        name = f"peak memory, one {big} MB query: {shape}"
        GOALS[name] = (12.0, "<=")
        if figure is None:
            rows.append((name, float("inf"), "x text (over the cap)"))
            continue
        extra = max(figure["after"] - figure["before"], 0)
        rows.append((name, extra / figure["text_bytes"], "x text"))
    return rows


def cli_figures(corpus, quick):
    """`corvane check` over a 50 MB file on one processor, now against the command line
    before statements were split in the core (bench/cli_check.py)."""
    sys.path.insert(0, str(Path(__file__).resolve().parent))
    import cli_check

    rows = cli_check.cli_figures(corpus, quick)
    for name, _, _ in rows:
        if name.endswith(cli_check.SPEED_UP):
            GOALS[name] = (3.0, ">=")
    return rows


def print_table(rows):
    width = max(len(name) for name, _, _ in rows)
    print(f"{'figure':<{width}}  {'value':>12}  {'unit':<12}  {'goal':>10}  value/goal")
    for name, value, unit in rows:
        goal = GROWTH_GOAL if name.endswith(GROWTH_SUFFIX) else GOALS.get(name)
        goal_text, ratio = "", ""
        if goal:
            goal_text = f"{goal[1]} {goal[0]:g}"
            ratio = f"{value / goal[0]:.2f}"
        print(f"{name:<{width}}  {value:>12.4g}  {unit:<12}  {goal_text:>10}  {ratio}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="fewer repetitions")
    parser.add_argument("--corpus", type=Path, default=ROOT.parent / "shared" / "corpus")
    parser.add_argument("--skip-core", action="store_true", help="only the Python-level figures")
    options = parser.parse_args()
    repetitions = 3 if options.quick else 7

    rows = python_figures(options.corpus, repetitions)
    rows += batch_figures(options.corpus, repetitions)
    if not options.skip_core:
        rows += core_figures(options.corpus, options.quick)
    rows += memory_figures(options.quick)
    rows += cli_figures(options.corpus, options.quick)
    print_table(rows)


if __name__ == "__main__":
    main()
