"""The statement splitter as the command line first wrote it, in Python with regular
expressions. The core's splitter must agree with it on every text; the tests compare
the two and the CLI benchmark measures against it.

Semicolons split outside strings, backticked names and comments, read per dialect:
core has no escapes; in cypher5 a backslash escapes the next character of a string
and a doubled backtick stands for one in a name. An unclosed quote or "/*" is an
ordinary character. A statement starts at its first character that is neither blank
nor in a comment; lines end at "\\n" only; columns count characters.
"""

import bisect
import re

_TOKENS = re.compile(
    r"""
      (?P<quote> ['"`] )
    | (?P<line_comment> //[^\n]* )
    | (?P<block_comment> /\* )
    | (?P<semicolon> ; )
    | (?P<code> [^'"`/;\ \t\r\n]+ | / )
    """,
    re.VERBOSE,
)

_QUOTED_REST = {
    "core": {quote: re.compile(f"[^{quote}]*{quote}") for quote in "'\"`"},
    "cypher5": {
        "'": re.compile(r"(?:[^'\\]|\\.)*'", re.DOTALL),
        '"': re.compile(r'(?:[^"\\]|\\.)*"', re.DOTALL),
        "`": re.compile(r"(?:[^`]|``)*`"),
    },
}


def reference_split(text: str, dialect: str) -> list[tuple[str, int, int]]:
    """Each statement of `text` as (text, line, column), as `_split_statements` gives it."""
    quoted_rest = _QUOTED_REST[dialect]
    breaks = [match.start() for match in re.finditer("\n", text)]
    statements = []
    start = None

    def close(end):
        if start is not None:
            line = bisect.bisect_left(breaks, start)
            line_start = breaks[line - 1] + 1 if line > 0 else 0
            statements.append((text[start:end], line + 1, start - line_start + 1))

    last_close = text.rfind("*/")
    unclosed = set()
    position = 0
    while (token := _TOKENS.search(text, position)) is not None:
        kind = token.lastgroup
        position = token.end()
        if kind == "quote":
            quote = token.group()
            rest = None if quote in unclosed else quoted_rest[quote].match(text, position)
            if rest is None:
                unclosed.add(quote)
            else:
                position = rest.end()
            kind = "code"
        if kind == "block_comment":
            if position <= last_close:
                position = text.index("*/", position) + 2
                continue
            kind = "code"
            position = token.start() + 1
        if kind == "semicolon":
            close(token.start())
            start = None
        elif kind != "line_comment" and start is None:
            start = token.start()
    close(len(text))
    return statements
