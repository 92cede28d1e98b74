"""Write src/validator/semantic/unicode_lower_table.inc from this Python's Unicode data.

The checker lower-cases names on worker threads that run without the interpreter lock,
so it cannot call str.lower(); it reads the tables written here instead. Every value is
taken from the running interpreter (str.lower() and unicodedata), so rerunning the script
under a Python with a newer Unicode version brings the tables up to date:

    python tools/gen_unicode_lower.py           # rewrite the table
    python tools/gen_unicode_lower.py --check   # exit 1 when the table is stale

Tables written:

- lower_runs: the code points whose lower-case form is one other code point, as runs
  sharing one offset, either consecutive or every second code point (the upper/lower
  pairs of many scripts alternate).
- lower_expansions: the code points whose lower-case form is several code points.
- case_class_starts: where the class that the final-sigma rule needs changes.
  A capital sigma is lower-cased by str.lower() as final when, skipping case-ignorable
  characters, a cased character precedes it and none follows it. The skipping comes
  first, so a character that is both cased and case-ignorable counts as case-ignorable;
  the classes are 0 (neither), 1 (cased, not case-ignorable), 2 (case-ignorable).
"""

from __future__ import annotations

import argparse
import sys
import unicodedata
from pathlib import Path

OUTPUT = Path(__file__).resolve().parent.parent / "src" / "validator" / "semantic" / "unicode_lower_table.inc"

CAPITAL_SIGMA = "\u03a3"
FINAL_SIGMA = "\u03c2"
MAX_CODE_POINT = 0x10FFFF
SPAN_BITS = 10
CLASS_OTHER, CLASS_CASED, CLASS_IGNORABLE = 0, 1, 2


def scalar_values():
    for cp in range(MAX_CODE_POINT + 1):
        if not 0xD800 <= cp <= 0xDFFF:
            yield cp


def lower_mappings():
    """(single, multiple): code point -> lower-case code point, and -> lower-case text."""
    single: dict[int, int] = {}
    multiple: dict[int, str] = {}
    for cp in scalar_values():
        # A lone capital sigma has no cased character before it, so this gives the
        # non-final form; the final form is chosen by context at run time.
        lowered = chr(cp).lower()
        if lowered == chr(cp):
            continue
        if len(lowered) == 1:
            single[cp] = ord(lowered)
        else:
            multiple[cp] = lowered
    return single, multiple


def is_cased(ch: str) -> bool:
    # Unicode's Cased: Lowercase or Uppercase or general category Lt.
    return ch.islower() or ch.isupper() or unicodedata.category(ch) == "Lt"


def case_class(ch: str) -> int:
    # unicodedata does not expose Case_Ignorable (it depends on Word_Break), so it is read
    # from str.lower()'s own sigma handling: after "A" + ch a sigma is final when ch is
    # skipped or cased; after ch alone it is final only when ch is cased and not skipped.
    after_cased = ("A" + ch + CAPITAL_SIGMA).lower()[-1] == FINAL_SIGMA
    after_alone = (ch + CAPITAL_SIGMA).lower()[-1] == FINAL_SIGMA
    if after_cased and not after_alone:
        return CLASS_IGNORABLE
    if after_alone:
        if not is_cased(ch):
            raise SystemExit(f"U+{ord(ch):04X} ends a word for str.lower() but is not Cased")
        return CLASS_CASED
    if is_cased(ch):
        raise SystemExit(f"U+{ord(ch):04X} is Cased but str.lower() does not treat it so")
    return CLASS_OTHER


def case_class_starts():
    always_ignorable = {"Mn", "Me", "Cf", "Lm", "Sk"}
    starts: list[tuple[int, int]] = []
    previous = None
    for cp in range(MAX_CODE_POINT + 1):
        if 0xD800 <= cp <= 0xDFFF:
            current = CLASS_OTHER
        else:
            ch = chr(cp)
            current = case_class(ch)
            if unicodedata.category(ch) in always_ignorable and current != CLASS_IGNORABLE:
                raise SystemExit(f"U+{cp:04X} should be case-ignorable by its category")
        if current != previous:
            starts.append((cp, current))
            previous = current
    return starts


def lower_runs(single: dict[int, int]):
    """Runs (first, span, alternate, delta) covering exactly the keys of single."""
    runs: list[list[int]] = []
    for cp in sorted(single):
        delta = single[cp] - cp
        if runs:
            first, span, alternate, run_delta = runs[-1]
            last = first + span
            step = cp - last
            if run_delta == delta and span + step < (1 << SPAN_BITS):
                if step == 1 and (span == 0 or not alternate):
                    runs[-1][1] = span + 1
                    continue
                if step == 2 and (span == 0 or alternate):
                    runs[-1][1] = span + 2
                    runs[-1][2] = 1
                    continue
        runs.append([cp, 0, 0, delta])
    covered = {}
    for first, span, alternate, delta in runs:
        for cp in range(first, first + span + 1, 2 if alternate else 1):
            covered[cp] = cp + delta
    if covered != single:
        raise SystemExit("the runs do not reproduce the mapping")
    for before, after in zip(runs, runs[1:]):
        if before[0] + before[1] >= after[0]:
            raise SystemExit("runs overlap")
    return runs


def c_string(text: str) -> str:
    out = []
    for byte in text.encode("utf-8"):
        ch = chr(byte)
        if 0x20 <= byte < 0x7F and ch not in '\\"?':
            out.append(ch)
        else:
            out.append(f"\\{byte:03o}")
    return '"' + "".join(out) + '"'


def render() -> str:
    single, multiple = lower_mappings()
    runs = lower_runs(single)
    starts = case_class_starts()
    lines = [
        f"// Generated by tools/gen_unicode_lower.py from Unicode {unicodedata.unidata_version}",
        "// (unicodedata.unidata_version of the generating Python). Do not edit; rerun the script.",
        "//",
        "// lower_runs {first, span, alternate, delta}: the code points first, first + step, ...,",
        "// first + span (step 2 when alternate, else 1) lower-case to themselves plus delta.",
        "// lower_expansions {code point, UTF-8}: lower-case forms of several code points.",
        "// case_class_starts {first, class}: from first up to the next entry's first, the class",
        "// for the final-sigma rule: 0 neither, 1 cased, 2 case-ignorable (case-ignorable wins",
        "// for a character that is both, as the rule skips those before looking for a cased one).",
        "// A capital sigma maps to the non-final small sigma here; the rule picks the final form.",
        "",
        f"inline constexpr LowerRun lower_runs[{len(runs)}] = {{",
    ]
    for first, span, alternate, delta in runs:
        lines.append(f"    {{0x{first:05X}, {span}, {alternate}, {delta}}},")
    lines.append("};")
    lines.append("")
    lines.append(f"inline constexpr LowerExpansion lower_expansions[{len(multiple)}] = {{")
    for cp in sorted(multiple):
        lines.append(f"    {{0x{cp:05X}, {c_string(multiple[cp])}}},")
    lines.append("};")
    lines.append("")
    lines.append(f"inline constexpr CaseClassStart case_class_starts[{len(starts)}] = {{")
    row: list[str] = []
    for first, cls in starts:
        row.append(f"{{0x{first:05X}, {cls}}},")
        if len(row) == 6:
            lines.append("    " + " ".join(row))
            row = []
    if row:
        lines.append("    " + " ".join(row))
    lines.append("};")
    return "\n".join(lines) + "\n"


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true", help="exit 1 when the written table differs")
    args = parser.parse_args()
    text = render()
    if args.check:
        current = OUTPUT.read_text(encoding="utf-8") if OUTPUT.exists() else None
        if current != text:
            print(f"{OUTPUT} is not what this Python's Unicode data gives", file=sys.stderr)
            return 1
        return 0
    OUTPUT.write_text(text, encoding="utf-8", newline="\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
