"""Compose the syntax-error texts the parser reports, so tests can be written
as (query, line, column, expected rules) rows instead of literal six-line
strings.

The text has six lines joined by "\\n" (no newline after the last):

     --> L:C
      |
    L | <the line holding the error, CR and LF removed>
      | <caret line: a tab under each tab, a space under anything else, then ^--->
      |
      = expected <rule names>

where the margin before "-->", "|" and "=" is as many spaces as L has digits.
"""

PARSE_ERROR_PREFIX = "Parse error: "


def expected_phrase(names):
    """"expected a", "expected a or b", "expected a, b, or c"."""
    names = list(names)
    if not names:
        raise ValueError("a syntax error always names at least one rule")
    if len(names) == 1:
        listed = names[0]
    elif len(names) == 2:
        listed = f"{names[0]} or {names[1]}"
    else:
        listed = ", ".join(names[:-1]) + ", or " + names[-1]
    return "expected " + listed


def shown_line(text, line):
    """The source line `line` (1-based) as the error shows it.

    Lines are separated by LF (a CR LF pair is one break because it ends in
    LF; a lone CR is an ordinary character); every CR is dropped from the
    shown line."""
    lines = text.split("\n")
    if not 1 <= line <= len(lines):
        raise ValueError(f"the text has no line {line}")
    return lines[line - 1].replace("\r", "")


def location_line(line, column):
    """The first line of a syntax error: the margin, "--> ", "line:column"."""
    return " " * len(str(line)) + f"--> {line}:{column}"


def syntax_error(text, line, column, expected):
    """The exact six-line syntax-error text for a failure of `text` at
    (line, column), listing the rule names of `expected` in the given order.
    """
    shown = shown_line(text, line)
    if not 1 <= column <= len(shown) + 1:
        raise ValueError(f"column {column} lies outside line {line}: {shown!r}")
    caret = "".join("\t" if ch == "\t" else " " for ch in shown[: column - 1]) + "^---"
    margin = " " * len(str(line))
    return "\n".join(
        [
            location_line(line, column),
            margin + " |",
            f"{line} | {shown}",
            margin + " | " + caret,
            margin + " |",
            margin + " = " + expected_phrase(expected),
        ]
    )
