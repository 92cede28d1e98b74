"""Write the fuzzing seed corpus: one file per query of the shared query corpora and of
the matcher tests' sample queries.

    python fuzz/make_seeds.py [--corpus DIR] [--out DIR] [--max-bytes N]

Reads the "query" field of every line of DIR/*.jsonl (default ../shared/corpus, next
to the repository) and the sample queries of tests/core/test_parser.cpp, which hold
the forms of both dialects that the corpora seldom or never use, and writes each
distinct query to OUT (default ../fuzz-corpus/seeds) under the hash of its text, so
reruns add nothing twice.
"""

import argparse
import ast
import hashlib
import json
import pathlib
import re
import sys

REPO = pathlib.Path(__file__).resolve().parent.parent
SAMPLES = REPO / "tests" / "core" / "test_parser.cpp"


def corpus_queries(sources):
    for source in sources:
        with source.open(encoding="utf-8") as lines:
            for line in lines:
                query = json.loads(line).get("query") if line.strip() else None
                if isinstance(query, str):
                    yield query


def sample_queries(path):
    """The string literals of the `..._queries` tables, one per line."""
    inside = False
    for line in path.read_text(encoding="utf-8").splitlines():
        if re.match(r"const std::vector<std::string> \w*_queries = \{$", line):
            inside = True
        elif line.startswith("};"):
            inside = False
        elif inside and (literal := re.fullmatch(r'\s*(".*"),', line)):
            # The literals use only the escapes C++ and Python share.
            yield ast.literal_eval(literal.group(1))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--corpus", type=pathlib.Path, default=REPO.parent / "shared" / "corpus")
    parser.add_argument("--out", type=pathlib.Path, default=REPO.parent / "fuzz-corpus" / "seeds")
    parser.add_argument("--max-bytes", type=int, default=0, help="skip longer queries (0: keep all)")
    args = parser.parse_args(argv)

    sources = sorted(args.corpus.glob("*.jsonl"))
    if not sources:
        print(f"no *.jsonl files in {args.corpus}; only the sample queries", file=sys.stderr)
    args.out.mkdir(parents=True, exist_ok=True)
    written = 0
    for query in [*corpus_queries(sources), *sample_queries(SAMPLES)]:
        data = query.encode("utf-8", "surrogatepass")
        if args.max_bytes and len(data) > args.max_bytes:
            continue
        path = args.out / hashlib.sha1(data).hexdigest()
        if not path.exists():
            path.write_bytes(data)
            written += 1
    print(f"{written} new seeds in {args.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
