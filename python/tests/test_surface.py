"""The package's public surface, pinned: the names `import vordaq` gives, each
class's public members and double-underscore methods with their signatures (type
hints included, as py.typed promises them), __all__, the module the names
show (help(), repr() of the classes, pickles), and what the import itself
loads. A name dropped or a signature changed in a reorganisation of the
modules fails here, not in a user's program.

When a name is added or changed on purpose, SURFACE changes with it.
"""

from __future__ import annotations

import inspect
import os
import pickle
import subprocess
import sys

import pytest

import vordaq
from conftest import PACKAGE

# name -> for a class, {member: signature, or None for a field or property};
# for a function, its signature; for a constant or module, its type's name.
SURFACE = {'Block': {'__getitem__': "(self, row: 'int') -> 'Snapshot'",
           '__init__': "(self, counts: 'Any', volts: 'Any', timestamps: 'Any', elapsed: 'Any', "
                       "skipped: 'int' = 0) -> 'None'",
           '__iter__': "(self) -> 'Iterator[Snapshot]'",
           '__len__': "(self) -> 'int'",
           '__repr__': "(self) -> 'str'",
           'counts': None,
           'elapsed': None,
           'skipped': None,
           'stats': "(self) -> 'Statistics'",
           'timestamps': None,
           'to_dataframe': "(self) -> 'Any'",
           'volts': None},
 'Board': {'__enter__': '(self) -> "\'Board\'"',
           '__exit__': "(self, kind: 'Optional[Type[BaseException]]', value: "
                       "'Optional[BaseException]', traceback: 'Optional[TracebackType]') -> "
                       "'None'",
           '__init__': "(self, index: 'int', info: 'BoardInfo') -> 'None'",
           '__repr__': "(self) -> 'str'",
           'calibrate_frequency': "(self) -> 'FrequencyCalibration'",
           'close': "(self) -> 'None'",
           'configure': "(self, block: 'Optional[Union[bytes, Sequence[int]]]' = None) -> 'None'",
           'disable': "(self) -> 'None'",
           'enable': "(self) -> 'None'",
           'index': None,
           'info': None,
           'read': "(self) -> 'Snapshot'",
           'read_many': "(self, count: 'Optional[int]' = None, *, rate_hz: 'Optional[float]' = "
                        "None, interval_s: 'Optional[float]' = None, duration_s: "
                        "'Optional[float]' = None, trigger: 'Optional[Trigger]' = None, pre: "
                        "'int' = 0, timeout_s: 'Optional[float]' = None) -> 'Block'",
           'set_calibration': "(self, source: 'CalibrationSource') -> 'None'",
           'set_phase': "(self, phase: 'int') -> 'None'",
           'status': "(self) -> 'bytes'",
           'stream': "(self, rate_hz: 'Optional[float]' = None, *, interval_s: 'Optional[float]' "
                     "= None, count: 'Optional[int]' = None, duration_s: 'Optional[float]' = "
                     "None, trigger: 'Optional[Trigger]' = None, pre: 'int' = 0, timeout_s: "
                     "'Optional[float]' = None) -> 'Iterator[Snapshot]'",
           'supports_calibration': "(self) -> 'bool'"},
 'BoardInfo': {'__getnewargs__': "(self: 'Any') -> 'Tuple[Any, ...]'",
               '__new__': "(cls: 'Any', *args: 'Any', **kwargs: 'Any') -> 'Any'",
               '__repr__': "(self: 'Any') -> 'str'",
               '__str__': "(self) -> 'str'",
               'compatible': None,
               'index': None,
               'name': None,
               'product_id': None},
 'DEVICE_INDEX_ONLY': 'int',
 'Error': {'__init__': "(self, number: 'int', name: 'str', text: 'str', call: 'str') -> 'None'",
           '__str__': "(self) -> 'str'",
           'call': None,
           'name': None,
           'number': None,
           'text': None},
 'FrequencyCalibration': {'__delattr__': "(self, name: 'str') -> 'None'",
                          '__eq__': "(self, other: 'object') -> 'bool'",
                          '__hash__': "(self) -> 'int'",
                          '__init__': "(self, enabled_before: 'bool', timed_out: 'bool', divisor: "
                                      "'int', tick_rate_hz: 'Optional[float]', divisor_bug: "
                                      "'bool', raw: 'bytes') -> 'None'",
                          '__reduce__': "(self) -> 'Any'",
                          '__repr__': "(self) -> 'str'",
                          '__setattr__': "(self, name: 'str', value: 'Any') -> 'None'",
                          'divisor': None,
                          'divisor_bug': None,
                          'enabled_before': None,
                          'from_reply': '(reply: \'bytes\') -> "\'FrequencyCalibration\'"',
                          'raw': None,
                          'tick_rate_hz': None,
                          'timed_out': None},
 'LibraryError': {},
 'MAX_RATE_HZ': 'int',
 'Recording': {'__init__': "(self, path: 'str', format: 'str', meta: 'Dict[str, Any]', blocks: "
                           "'Dict[Optional[int], Block]', captures: "
                           "'Optional[Dict[Optional[int], Any]]', rows: 'Any') -> 'None'",
               '__len__': "(self) -> 'int'",
               '__repr__': "(self) -> 'str'",
               'block': None,
               'blocks': None,
               'captures': None,
               'devices': None,
               'format': None,
               'meta': None,
               'path': None,
               'to_dataframe': "(self) -> 'Any'"},
 'RecordingError': {'__init__': "(self, path: 'str', line: 'int', reason: 'str') -> 'None'",
                    '__str__': "(self) -> 'str'",
                    'line': None,
                    'path': None,
                    'reason': None},
 'ShortReplyError': {'__init__': "(self, number: 'int', name: 'str', text: 'str', call: 'str', "
                                 "received: 'int', wanted: 'int') -> 'None'",
                     '__str__': "(self) -> 'str'",
                     'call': None,
                     'name': None,
                     'number': None,
                     'received': None,
                     'text': None,
                     'wanted': None},
 'Snapshot': {'__array__': "(self, dtype: 'Any' = None, copy: 'Optional[bool]' = None) -> 'Any'",
              '__delattr__': "(self, name: 'str') -> 'None'",
              '__eq__': "(self, other: 'object') -> 'bool'",
              '__getitem__': "(self, channel: 'Any') -> 'Any'",
              '__hash__': "(self) -> 'int'",
              '__init__': "(self, counts: 'Sequence[int]', volts: 'Optional[Sequence[float]]', "
                          "timestamp: 'float') -> 'None'",
              '__iter__': "(self) -> 'Iterator[float]'",
              '__len__': "(self) -> 'int'",
              '__reduce__': "(self) -> 'Any'",
              '__repr__': "(self) -> 'str'",
              '__setattr__': "(self, name: 'str', value: 'Any') -> 'None'",
              'counts': None,
              'from_reply': '(reply: \'bytes\', timestamp: \'float\') -> "\'Snapshot\'"',
              'timestamp': None,
              'volts': None},
 'Statistics': {'NAMES': None,
                '__repr__': "(self) -> 'str'",
                'count': None,
                'effective_bits': None,
                'max_v': None,
                'mean_count': None,
                'mean_v': None,
                'min_v': None,
                'noise_free_bits': None,
                'noise_lsb': None,
                'noise_v': None,
                'pp_lsb': None,
                'pp_v': None},
 'TOOL_CONFIG_BLOCK': 'bytes',
 'Trigger': {'__delattr__': "(self, name: 'str') -> 'None'",
             '__eq__': "(self, other: 'object') -> 'bool'",
             '__hash__': "(self) -> 'int'",
             '__init__': "(self, channel: 'int', level: 'float', edge: 'str' = 'rising', "
                         "hysteresis: 'float' = 0.0) -> 'None'",
             '__reduce__': "(self) -> 'Any'",
             '__repr__': "(self) -> 'str'",
             '__setattr__': "(self, name: 'str', value: 'Any') -> 'None'",
             'channel': None,
             'edge': None,
             'hysteresis': None,
             'level': None,
             'parse': '(text: \'str\') -> "\'Trigger\'"'},
 'TriggerTimeout': {'__init__': "(self, trigger: 'Trigger', timeout_s: 'float') -> 'None'",
                    '__reduce__': "(self) -> 'Any'",
                    'timeout_s': None,
                    'trigger': None},
 'boards': "() -> 'Tuple[BoardInfo, ...]'",
 'count_to_volts': "(count: 'int') -> 'float'",
 'error_name': "(number: 'int') -> 'str'",
 'error_text': "(number: 'int') -> 'str'",
 'is_compatible': "(product_id: 'int') -> 'bool'",
 'library': "() -> 'ctypes.CDLL'",
 'library_path': "() -> 'str'",
 'load': "(path: 'Union[str, os.PathLike]') -> 'Recording'",
 'open': "(index: 'Optional[int]' = None, *, allow_incompatible: 'bool' = False) -> "
         '"\'Board\'"',
 'printable': "(text: 'object', limit: 'int' = 200) -> 'str'",
 'protocol': 'module',
 'record': "(name: 'str', fields: 'Tuple[str, ...]') -> 'Any'"}


# Module-level names that are not the package's interface.
NOT_INTERFACE = {"annotations", "TYPE_CHECKING"}

# Attributes every class has, which say nothing of its interface.
CLASS_BOOKKEEPING = {
    "__module__", "__doc__", "__slots__", "__annotations__", "__dict__", "__weakref__",
    "__qualname__", "__firstlineno__", "__static_attributes__", "__orig_bases__",
    "__parameters__",
}


def _signature(value: object) -> "str | None":
    if not callable(value) or inspect.isclass(value):
        return None
    try:
        return str(inspect.signature(value))
    except (TypeError, ValueError):
        return None


def _members(cls: type) -> dict:
    """The public members and double-underscore methods the package's own classes in cls's MRO define."""
    found = {}
    for base in reversed(cls.__mro__):
        if not base.__module__.startswith("vordaq"):
            continue  # object, tuple, Exception: Python's, not the package's
        for name in set(vars(base)) | set(vars(base).get("__annotations__", {})):
            if name in CLASS_BOOKKEEPING or (name.startswith("_") and not name.endswith("__")):
                continue
            found[name] = _signature(getattr(cls, name, None))
    return dict(sorted(found.items()))


def _surface() -> dict:
    surface = {}
    for name in sorted(n for n in dir(vordaq) if not n.startswith("_")):
        if name in NOT_INTERFACE:
            continue
        value = getattr(vordaq, name)
        if inspect.isclass(value):
            surface[name] = _members(value)
        elif callable(value):
            surface[name] = _signature(value)
        else:
            surface[name] = type(value).__name__
    return surface


def test_the_public_names_and_members_are_the_pinned_ones():
    surface = _surface()
    assert sorted(surface) == sorted(SURFACE)
    for name, expected in SURFACE.items():
        assert surface[name] == expected, name


def test_all_lists_the_interface_but_open():
    # open is left out so that "from vordaq import *" keeps the built-in open.
    assert sorted(vordaq.__all__) == sorted(set(SURFACE) - {"open", "printable", "protocol", "record"})
    namespace: dict = {}
    exec("from vordaq import *", namespace)
    assert sorted(set(namespace) - {"__builtins__"}) == sorted(vordaq.__all__)
    assert "MAX_RATE_HZ" in dir(vordaq) and vordaq.MAX_RATE_HZ == 1_000_000
    assert {"Trigger", "TriggerTimeout"} <= set(dir(vordaq))


# The names the package defines itself, which show it as their module; the
# rest keep the module they always showed.
OWN_MODULE = {
    "Block": "vordaq", "Board": "vordaq", "BoardInfo": "vordaq", "Error": "vordaq",
    "FrequencyCalibration": "vordaq", "ShortReplyError": "vordaq", "Snapshot": "vordaq",
    "boards": "vordaq", "count_to_volts": "vordaq", "error_name": "vordaq",
    "error_text": "vordaq", "open": "vordaq", "LibraryError": "vordaq._library",
    "Statistics": "vordaq._stats", "is_compatible": "vordaq._protocol",
    "library": "vordaq._library", "library_path": "vordaq._library",
    "printable": "vordaq._printable", "record": "vordaq._record",
    "Trigger": "vordaq", "TriggerTimeout": "vordaq", "Recording": "vordaq",
    "RecordingError": "vordaq", "load": "vordaq",
}


@pytest.mark.parametrize("name, module", OWN_MODULE.items())
def test_each_name_shows_its_module_and_has_a_docstring(name, module):
    value = getattr(vordaq, name)
    assert value.__module__ == module
    assert inspect.getdoc(value)
    if inspect.isclass(value):
        assert repr(value) == f"<class '{module}.{name}'>"
        for member, signature in SURFACE[name].items():
            if signature is not None and not member.startswith("_"):
                assert inspect.getdoc(getattr(value, member)), f"{name}.{member}"


@pytest.mark.parametrize(
    "value",
    [
        vordaq.Snapshot([1] * 16, None, 2.5),
        vordaq.BoardInfo(0, 0x8040, "Bench board", True),
        vordaq.FrequencyCalibration.from_reply(b"\x01\x00\x2e\xe0"),
        vordaq.Error(8, "VORDAQ_ERR_TIMEOUT", "timed out", "GenericVendorRead R-AD"),
        vordaq.RecordingError("run.csv", 3, "the last line is torn: it has no line end"),
        vordaq.ShortReplyError(0, "VORDAQ_OK", "success", "GenericVendorRead R-AD", 3, 32),
        vordaq.Trigger(3, -1.5, "falling", 0.25),
        vordaq.TriggerTimeout(vordaq.Trigger(3, 1.5), 0.5),
    ],
    ids=lambda value: type(value).__name__,
)
def test_pickles_name_the_package_not_one_of_its_modules(value):
    # A pickle names the class by its module: one naming vordaq._snapshot
    # would stop loading when the modules are arranged again.
    data = pickle.dumps(value, protocol=0)
    assert f"cvordaq\n{type(value).__name__}\n".encode() in data
    copy = pickle.loads(data)
    assert type(copy) is type(value)
    assert copy == value if not isinstance(value, Exception) else copy.args == value.args


def test_the_import_leaves_ctypes_numpy_typing_and_the_pacing_and_trigger_rules_for_later():
    # What `import vordaq` must not load: each costs more than the package
    # itself (ctypes comes with the library, NumPy with the first array).
    script = (
        "import sys\nbefore = set(sys.modules)\nimport vordaq\n"
        "print(' '.join(sorted(set(sys.modules) - before)))"
    )
    env = dict(os.environ, PYTHONPATH=str(PACKAGE.parent))
    run = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True,
                         timeout=120, check=True)
    loaded = set(run.stdout.split())
    assert {f"vordaq.{path[:-3]}" for path in os.listdir(PACKAGE)
            if path.endswith(".py")
            and path not in ("__init__.py", "__main__.py", "_pacing.py", "_trigger.py")
            } <= loaded
    for heavy in ("ctypes", "numpy", "typing", "numbers", "threading", "collections", "struct",
                  "re", "json", "pandas",
                  "vordaq._pacing", "vordaq._trigger"):
        assert heavy not in loaded, heavy
