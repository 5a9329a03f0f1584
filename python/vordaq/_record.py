"""Named tuples without the collections module, whose import costs more than
the rest of the package's: a tuple subclass with a property per field."""

from __future__ import annotations

from _operator import itemgetter

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any, Dict, Tuple


def record(name: str, fields: Tuple[str, ...]) -> Any:
    """A tuple subclass named name, whose items are also the attributes fields.

    As collections.namedtuple's: construction by position or keyword,
    equality and hashing as a tuple, repr by field, _fields, _asdict(),
    _replace(), pickling.
    """

    def __new__(cls: Any, *args: Any, **kwargs: Any) -> Any:
        if len(args) + len(kwargs) != len(fields):
            raise TypeError(f"{name} takes {len(fields)} fields: {', '.join(fields)}")
        values = list(args) + [None] * (len(fields) - len(args))
        for key, value in kwargs.items():
            if key not in fields or fields.index(key) < len(args):
                raise TypeError(f"{name} got an unexpected or repeated field {key!r}")
            values[fields.index(key)] = value
        return tuple.__new__(cls, values)

    def __repr__(self: Any) -> str:
        items = ", ".join(f"{field}={value!r}" for field, value in zip(fields, self))
        return f"{type(self).__name__}({items})"

    def _asdict(self: Any) -> Dict[str, Any]:
        return dict(zip(fields, self))

    def _replace(self: Any, **changes: Any) -> Any:
        return type(self)(**{**dict(zip(fields, self)), **changes})

    def __getnewargs__(self: Any) -> Tuple[Any, ...]:
        return tuple(self)

    namespace: Dict[str, Any] = {
        "__slots__": (),
        "__new__": __new__,
        "__repr__": __repr__,
        "__getnewargs__": __getnewargs__,
        "_asdict": _asdict,
        "_replace": _replace,
        "_fields": fields,
    }
    for position, field in enumerate(fields):
        namespace[field] = property(itemgetter(position), doc=f"item {position}")
    return type(name, (tuple,), namespace)
