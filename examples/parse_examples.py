"""Checks the syntax of every query in a file (one query per line) and prints what each uses."""
import sys
from pathlib import Path

from _corvane import parse_query

path = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).with_name("queries.txt"))
for number, query in enumerate(path.read_text(encoding="utf-8").splitlines(), start=1):
    info = parse_query(query)
    print(f"{path}:{number}: {'ok' if info.is_valid else 'syntax error'}")
    for error in info.errors:
        print("    " + error.replace("\n", "\n    "))
