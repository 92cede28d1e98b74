"""Where pickles of corvane objects find their reconstructors.

Each class's ``__reduce__`` returns one of the four functions below with the
object's content as plain lists, dicts and strings: a ``Schema`` its ``to_dict()``
form, a ``Corvane`` the ``to_dict()`` form of its schema and its dialect's name
(pickles from before validators had a dialect lack the name and load as core), a
``ValidationResult`` its syntax and semantic findings, a ``QueryInfo`` its errors
and name lists.

The classes are named like built-ins, so pickle cannot refer to them or to their
methods by name; it refers to these functions as attributes of this module
instead. They are made by the extension and reachable only through
``__reduce__``, so they are bound here from the reduction of one small object of
each class.
"""

from __future__ import annotations

from typing import Any, Callable

from _corvane import Corvane, Schema, parse_query

__all__ = ["schema", "corvane", "validation_result", "query_info"]


def _reconstructor(obj: object) -> Callable[..., Any]:
    reduced = obj.__reduce__()
    assert isinstance(reduced, tuple) and callable(reduced[0])
    function: Callable[..., Any] = reduced[0]
    return function


_validator = Corvane(Schema({}, {}))

schema = _reconstructor(Schema({}, {}))
corvane = _reconstructor(_validator)
validation_result = _reconstructor(_validator.validate("RETURN 1"))
query_info = _reconstructor(parse_query("RETURN 1"))

del _validator
