"""Write the fuzzing seed corpus: one file per query of the shared query corpora.

    python fuzz/make_seeds.py [--corpus DIR] [--out DIR] [--max-bytes N]

Reads the "query" field of every line of DIR/*.jsonl (default ../shared/corpus, next
to the repository) and writes each distinct query to OUT (default
../fuzz-corpus/seeds) under the hash of its text, so reruns add nothing twice.
"""

import argparse
import hashlib
import json
import pathlib
import sys

REPO = pathlib.Path(__file__).resolve().parent.parent


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--corpus", type=pathlib.Path, default=REPO.parent / "shared" / "corpus")
    parser.add_argument("--out", type=pathlib.Path, default=REPO.parent / "fuzz-corpus" / "seeds")
    parser.add_argument("--max-bytes", type=int, default=0, help="skip longer queries (0: keep all)")
    args = parser.parse_args(argv)

    sources = sorted(args.corpus.glob("*.jsonl"))
    if not sources:
        print(f"no *.jsonl files in {args.corpus}", file=sys.stderr)
        return 2
    args.out.mkdir(parents=True, exist_ok=True)
    written = 0
    for source in sources:
        with source.open(encoding="utf-8") as lines:
            for line in lines:
                query = json.loads(line).get("query") if line.strip() else None
                if not isinstance(query, str):
                    continue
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
