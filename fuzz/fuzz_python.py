"""Coverage-guided fuzzing of the _corvane module's Python entry points (atheris).

    python fuzz/fuzz_python.py [libFuzzer flags] [CORPUS_DIR ...]

Every input drives: a Schema built from arbitrary nested Python data (dicts, lists,
tuples, str subclasses, numbers, None, surrogates), its methods and to_dict round
trip, Corvane.validate and validate_batch over odd sequences and parse_query, in a
dialect the input picks (core, cypher5 or an odd value), and the generator with
fuzzed seeds and type names, and _split_statements, which must split as the Python
splitter kept beside the tests does. The documented exceptions (TypeError,
KeyError, ValueError, OverflowError, UnicodeEncodeError) are expected; anything else,
including the internal-failure exception, or a broken invariant, is a finding.
"""

import itertools
import sys
from pathlib import Path

import atheris

with atheris.instrument_imports():
    import _corvane
    from _corvane import Corvane, CypherGenerator, Schema, _check_syntax, _split_statements, parse_query

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests"))
from statement_split_reference import reference_split  # noqa: E402

EXPECTED = (TypeError, KeyError, ValueError, OverflowError, UnicodeEncodeError)
TYPES = CypherGenerator.supported_types()
WORDS = ["Person", "Movie", "name", "ACTED_IN", "KNOWS", "title", "Größe", "名前", "", "\0", "\ud800", "a b"]
QUERY_PARTS = [
    "MATCH ", "(", ")", "(p:Person)", "-[:ACTED_IN]->", "(m:Movie)", " RETURN ", "p", "p.name", " WHERE ",
    " = ", "'x'", ", ", "count(*)", " CREATE ", " WITH ", "[", "]", "{", "}", "`", ":", "\0", "\ud800", "é",
    "EXISTS {", "COUNT {", "CALL {", "(p)-->()", "|", "&", "!", "p {.name}", " || ", " IS :: INTEGER", "{1,3}",
    "'\\''", ";", "//", "/*", "*/", "\n", "\\",
]
DIALECTS = ["core", "cypher5"]


class Text(str):
    pass


class Names(list):
    pass


class Mapping(dict):
    pass


def text(fdp):
    choice = fdp.ConsumeIntInRange(0, 3)
    if choice == 0:
        value = WORDS[fdp.ConsumeIntInRange(0, len(WORDS) - 1)]
    elif choice == 1:
        value = fdp.ConsumeUnicodeNoSurrogates(fdp.ConsumeIntInRange(0, 12))
    elif choice == 2:
        value = fdp.ConsumeUnicode(fdp.ConsumeIntInRange(0, 12))
    else:
        value = "".join(QUERY_PARTS[fdp.ConsumeIntInRange(0, len(QUERY_PARTS) - 1)]
                        for _ in range(fdp.ConsumeIntInRange(0, 12)))
    return Text(value) if fdp.ConsumeBool() else value


def value(fdp, depth):
    """Arbitrary nested Python data, biased towards the shapes a schema uses."""
    kind = fdp.ConsumeIntInRange(0, 11 if depth < 4 else 4)
    if kind <= 1:
        return text(fdp)
    if kind == 2:
        return fdp.ConsumeIntInRange(-(2**70), 2**70)
    if kind == 3:
        return [None, True, 1.5, b"bytes", object()][fdp.ConsumeIntInRange(0, 4)]
    if kind == 4:
        return {text(fdp)}
    items = [value(fdp, depth + 1) for _ in range(fdp.ConsumeIntInRange(0, 4))]
    if kind in (5, 6):
        return items
    if kind == 7:
        return tuple(items)
    if kind == 8:
        return Names(items)
    if kind == 9:
        return (text(fdp), text(fdp), [text(fdp) for _ in range(fdp.ConsumeIntInRange(0, 3))])
    mapping = {text(fdp): value(fdp, depth + 1) for _ in range(fdp.ConsumeIntInRange(0, 4))}
    return Mapping(mapping) if kind == 10 else mapping


def schema_from(fdp):
    if fdp.ConsumeIntInRange(0, 3) == 0:
        data = value(fdp, 0)
        return Schema.from_dict(data) if fdp.ConsumeBool() else Schema(data, value(fdp, 1))
    nodes = {text(fdp): [text(fdp) for _ in range(fdp.ConsumeIntInRange(0, 3))]
             for _ in range(fdp.ConsumeIntInRange(0, 4))}
    relationships = {text(fdp): (text(fdp), text(fdp), [text(fdp) for _ in range(fdp.ConsumeIntInRange(0, 2))])
                     for _ in range(fdp.ConsumeIntInRange(0, 3))}
    return Schema(nodes, relationships)


def queries_from(fdp):
    queries = [text(fdp) for _ in range(fdp.ConsumeIntInRange(0, 6))]
    shape = fdp.ConsumeIntInRange(0, 5)
    if shape == 1:
        return tuple(queries)
    if shape == 2:
        return Names(queries)
    if shape == 3:
        return queries + [value(fdp, 2)]
    if shape == 4:
        return value(fdp, 1)
    return queries


def check_schema(schema, fdp):
    as_dict = schema.to_dict()
    assert Schema.from_dict(as_dict).to_dict() == as_dict
    repr(schema)
    for label in schema.node_labels():
        assert schema.has_node_label(label)
        schema.node_properties(label)
    for rel_type in schema.rel_types():
        assert schema.has_rel_type(rel_type)
        schema.rel_properties(rel_type)
        schema.rel_endpoints(rel_type)
    name = value(fdp, 3)
    for method in (schema.has_node_label, schema.has_rel_type, schema.node_properties,
                   schema.rel_properties, schema.rel_endpoints):
        try:
            method(name)
        except EXPECTED:
            pass


def dialect_from(fdp):
    """A dialect's name, as str or a str subclass, and now and then an odd value."""
    if fdp.ConsumeIntInRange(0, 7) == 0:
        return value(fdp, 3)
    name = DIALECTS[fdp.ConsumeIntInRange(0, 1)]
    return Text(name) if fdp.ConsumeBool() else name


def check_diagnostics(query, errors, diagnostics):
    """One diagnostic per error, each a span of the query's lines, which names a name
    that the text holds there; a name in backticks may hold a line break."""
    assert [d.message for d in diagnostics] == errors
    lines = query.split("\n")
    line_starts = list(itertools.accumulate((len(line) + 1 for line in lines[:-1]), initial=0))
    for d in diagnostics:
        assert 1 <= d.line <= d.end_line <= len(lines)
        assert 1 <= d.column <= len(lines[d.line - 1]) + 1
        assert 1 <= d.end_column <= len(lines[d.end_line - 1]) + 1
        if d.suggestion is not None or d.kind in ("unknown_label", "unknown_rel_type", "unbound_variable"):
            start = line_starts[d.line - 1] + d.column - 1
            end = line_starts[d.end_line - 1] + d.end_column - 1
            assert start < end and query[start:end] in d.message


def check_validation(schema, fdp):
    dialect = dialect_from(fdp)
    validator = Corvane(schema, dialect)
    repr(validator)
    queries = queries_from(fdp)
    try:
        batch = validator.validate_batch(queries)
    except EXPECTED:
        batch = None
    if batch is not None:
        assert len(batch) == len(queries)
        for query, result in zip(queries, batch):
            one = validator.validate(query)
            assert (one.is_valid, one.errors, one.syntax_errors, one.semantic_errors) == (
                result.is_valid, result.errors, result.syntax_errors, result.semantic_errors)
            assert bool(result) == result.is_valid and len(result) == len(result.errors)
            assert result.diagnostics == one.diagnostics
            check_diagnostics(query, result.errors, result.diagnostics)
            repr(result)
    query = text(fdp)
    try:
        info = parse_query(query, dialect)
    except EXPECTED:
        return
    assert info.is_valid == (validator.validate(query).syntax_errors == [])
    [checked] = _check_syntax([query], dialect)
    assert (checked is None) if info.is_valid else (checked.errors, checked.diagnostics) == (info.errors, info.diagnostics)
    check_diagnostics(query, info.errors, info.diagnostics)
    repr(info), info.labels_used, info.rel_types_used, info.properties_used, bool(info)


def check_generator(schema, fdp):
    seed = [None, 0, 2**64 - 1, fdp.ConsumeIntInRange(-(2**65), 2**65), value(fdp, 3)][fdp.ConsumeIntInRange(0, 4)]
    generator = CypherGenerator(schema, seed)
    repr(generator)
    validators = {dialect: Corvane(schema, dialect) for dialect in DIALECTS}
    for _ in range(fdp.ConsumeIntInRange(0, 4)):
        query_type = TYPES[fdp.ConsumeIntInRange(0, len(TYPES) - 1)] if fdp.ConsumeBool() else value(fdp, 3)
        try:
            query = generator.generate(query_type)
        except EXPECTED:
            continue
        # Names go in verbatim, so a query from an odd schema need not parse.
        for dialect, validator in validators.items():
            assert parse_query(query, dialect).is_valid == (validator.validate(query).syntax_errors == [])


def check_splitting(fdp):
    dialect = dialect_from(fdp)
    texts = [text(fdp) for _ in range(fdp.ConsumeIntInRange(1, 4))]
    file_text = ";".join(texts) if fdp.ConsumeBool() else "".join(texts)
    try:
        statements = _split_statements(file_text, dialect)
    except EXPECTED:
        return
    assert statements == reference_split(file_text, dialect), (file_text, dialect)


def test_one_input(data):
    fdp = atheris.FuzzedDataProvider(data)
    try:
        schema = schema_from(fdp)
    except EXPECTED:
        schema = Schema({"Person": ["name"]}, {"KNOWS": ("Person", "Person", [])})
    check_schema(schema, fdp)
    try:
        check_validation(schema, fdp)
    except EXPECTED:
        pass
    try:
        check_generator(schema, fdp)
    except EXPECTED:
        pass
    check_splitting(fdp)


def main():
    # The extension is native code; coverage comes from this harness's own branches
    # (which shapes and exceptions each input reached).
    atheris.instrument_all()
    atheris.Setup(sys.argv, test_one_input)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
