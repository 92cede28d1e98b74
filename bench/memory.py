"""Memory figures: peak memory of validate_batch over a million queries, and memory
per byte of query text for one huge query of several shapes.

    python bench/memory.py [--quick] [--corpus ../shared/corpus]

Every figure is measured in a fresh interpreter (the installed module), with the
inputs already built: the peak resident size while the call runs minus the resident
size just before it. The peak is the kernel's high-water mark (VmHWM), reset just
before the call through /proc/self/clear_refs; getrusage's ru_maxrss cannot be reset
and starts at the parent's peak in a child, so it serves only where /proc is missing. Children run under an address-space cap, so
a shape that needs more than the cap is reported as such instead of exhausting the
machine.
"""

import argparse
import json
import pathlib
import resource
import subprocess
import sys
import textwrap

ROOT = pathlib.Path(__file__).resolve().parent.parent
CAP = 12 * 2**30
MB = 2**20

PEAK = """
import os, resource
def reset_peak():
    try:
        with open("/proc/self/clear_refs", "w") as control:
            control.write("5")
    except OSError:
        pass
def memory(field):
    try:
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith(field + ":"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
"""

BATCH = PEAK + """
import json, pathlib, resource, sys
from _corvane import Corvane, Schema
count, corpus = int(sys.argv[1]), pathlib.Path(sys.argv[2])
texts = []
for path in sorted(corpus.glob("*.jsonl")):
    for line in path.read_text(encoding="utf-8").splitlines():
        query = json.loads(line).get("query")
        if isinstance(query, str):
            texts.append(query)
if not texts:
    texts = ["MATCH (p:Person)-[:ACTED_IN]->(m:Movie) WHERE p.age > 30 RETURN p.name, m.title",
             "MATCH (p:Persn) RETURN p.nam, x", "MATCH (n RETURN n"]
queries = [texts[i % len(texts)] for i in range(count)]
text_bytes = sum(len(q.encode("utf-8", "surrogatepass")) for q in queries)
validator = Corvane(Schema({"Person": ["name", "age"], "Movie": ["title"]},
                           {"ACTED_IN": ("Person", "Movie", ["role"])}))
reset_peak()
before = memory("VmRSS")
results = validator.validate_batch(queries)
after = memory("VmHWM")
print(json.dumps({"before": before, "after": after, "text_bytes": text_bytes,
                  "results": len(results)}))
"""

# Shapes of one huge query: (template, filler repeated to the size).
HUGE_SHAPES = {
    "string literal": ("RETURN '{}'", "a"),
    "whitespace": ("MATCH (n) RETURN n{}", " "),
    "block comment": ("MATCH (n) /*{}*/ RETURN n", "z"),
    "non-ASCII backticked name": ("RETURN `{}`", "\u00e9"),
    "dense sum 1+1+...": ("RETURN {}1", "1+"),
    "dense list [1,1,...]": ("RETURN [{}1]", "1,"),
}

HUGE = PEAK + """
import json, resource, sys
from _corvane import Corvane, Schema, parse_query
template, filler, size, entry = json.loads(sys.argv[1]), json.loads(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
query = template.format(filler * (size // len(filler.encode())))
text_bytes = len(query.encode())
validator = Corvane(Schema({"Person": ["name"]}, {}))
reset_peak()
before = memory("VmRSS")
ok = (validator.validate(query) if entry == "validate" else parse_query(query)).is_valid is not None
after = memory("VmHWM")
print(json.dumps({"before": before, "after": after, "text_bytes": text_bytes}))
"""


def huge_query(shape, size, entry):
    """The memory figures of one `entry` call on a query of `shape` and `size` bytes."""
    template, filler = HUGE_SHAPES[shape]
    return child(HUGE, json.dumps(template), json.dumps(filler), size, entry)


def child(script, *args):
    def cap():
        resource.setrlimit(resource.RLIMIT_AS, (CAP, CAP))

    result = subprocess.run([sys.executable, "-c", textwrap.dedent(script), *map(str, args)],
                            capture_output=True, text=True, preexec_fn=cap)
    if result.returncode != 0:
        return None
    return json.loads(result.stdout)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="100k queries and smaller texts")
    parser.add_argument("--corpus", type=pathlib.Path, default=ROOT.parent / "shared" / "corpus")
    args = parser.parse_args(argv)

    count = 100_000 if args.quick else 1_000_000
    rows = []
    batch = child(BATCH, count, args.corpus)
    if batch is None:
        rows.append((f"validate_batch over {count:,} queries", "failed (over the cap?)", ""))
    else:
        extra = batch["after"] - batch["before"]
        rows.append((f"validate_batch over {count:,} queries: peak RSS", f"{batch['after'] / MB:,.0f} MB",
                     f"inputs built: {batch['before'] / MB:,.0f} MB, {batch['text_bytes'] / MB:,.0f} MB of text"))
        rows.append((f"validate_batch over {count:,} queries: peak growth during the call",
                     f"{extra / MB:,.0f} MB", f"{extra / count:,.0f} B per query"))

    size = 10 * MB if args.quick else 100 * MB
    for shape in HUGE_SHAPES:
        for entry in ("validate", "parse_query"):
            figure = huge_query(shape, size, entry)
            name = f"{entry}, one {size // MB} MB query, {shape}"
            if figure is None:
                rows.append((name, f"over the {CAP // 2**30} GB cap", ""))
                continue
            extra = max(figure["after"] - figure["before"], 0)
            rows.append((name, f"{extra / figure['text_bytes']:.2f} B per text byte", f"peak +{extra / MB:,.0f} MB"))

    width = max(len(row[0]) for row in rows)
    for name, value, note in rows:
        print(f"{name:<{width}}  {value:>22}  {note}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
