"""Finding and loading the controller library, and its functions' signatures."""

import ctypes
import ctypes.util
import os
import sys
from collections.abc import Iterator
from dataclasses import dataclass
from pathlib import Path
from typing import Any

from vekpslink._version import __version__

# The names the library has for the loader: the soname first, whose number is the version's
# major, as the CMake build sets it from the same version.
if sys.platform == "win32":
    _NAMES = ["vekctl.dll"]
else:
    _NAMES = [f"libvekctl.so.{__version__.split('.')[0]}", "libvekctl.so"]

_library: ctypes.CDLL | None = None
_path: str | None = None
_limits: "Limits | None" = None


class vekctl_place(ctypes.Structure):
    _fields_ = [
        ("kind", ctypes.c_int32),
        ("word", ctypes.c_uint32),
        ("words", ctypes.c_uint32),
        ("columns", ctypes.c_uint32),
        ("entries", ctypes.c_uint32),
        ("writable", ctypes.c_uint32),
    ]


class vekctl_record_options(ctypes.Structure):
    _fields_ = [
        ("cycles", ctypes.c_uint64),
        ("max_size_bytes", ctypes.c_uint64),
        ("max_total_bytes", ctypes.c_uint64),
        ("interval_us", ctypes.c_uint32),
        ("duration_ms", ctypes.c_uint32),
        ("max_duration_ms", ctypes.c_uint32),
        ("has_until_echo", ctypes.c_int32),
        ("until_echo", ctypes.c_int32),
        ("file_mode", ctypes.c_uint32),
    ]


class vekctl_record_summary(ctypes.Structure):
    _fields_ = [
        ("cycles", ctypes.c_uint64),
        ("answered", ctypes.c_uint64),
        ("whole", ctypes.c_uint64),
        ("not_whole", ctypes.c_uint64),
        ("seconds", ctypes.c_double),
        ("reason", ctypes.c_char * 16),
    ]


class vekctl_replay_options(ctypes.Structure):
    _fields_ = [
        ("from_", ctypes.c_uint64),
        ("to", ctypes.c_uint64),
        ("timeout_ms", ctypes.c_uint32),
        ("start_timeout_ms", ctypes.c_uint32),
        ("across_gaps", ctypes.c_int32),
        ("from_start", ctypes.c_int32),
    ]


class vekctl_replay_options_ex(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_uint32),
        ("reserved", ctypes.c_uint32),
        ("from_", ctypes.c_uint64),
        ("to", ctypes.c_uint64),
        ("timeout_ms", ctypes.c_uint32),
        ("start_timeout_ms", ctypes.c_uint32),
        ("across_gaps", ctypes.c_int32),
        ("from_start", ctypes.c_int32),
        ("min_judged_kind", ctypes.c_int32),
        ("reserved2", ctypes.c_uint32),
        ("min_judged", ctypes.c_uint64),
    ]


JUDGE_ALL, JUDGE_CYCLES, JUDGE_PERCENT = range(3)
DIVERGENCE_VALUES = 32


class vekctl_divergence(ctypes.Structure):
    _fields_ = [
        ("cycle", ctypes.c_uint64),
        ("command", ctypes.c_int32),
        ("has_entry", ctypes.c_int32),
        ("entry", ctypes.c_uint32),
        ("other_items", ctypes.c_uint32),
        ("values", ctypes.c_uint32),
        ("values_total", ctypes.c_uint32),
        ("recorded", ctypes.c_int32 * DIVERGENCE_VALUES),
        ("actual", ctypes.c_int32 * DIVERGENCE_VALUES),
        ("where", ctypes.c_char * 256),
        ("item", ctypes.c_char * 64),
        ("field", ctypes.c_char * 64),
        ("text", ctypes.c_char * 1024),
    ]


class vekctl_replay_result(ctypes.Structure):
    _fields_ = [
        ("replayed", ctypes.c_uint64),
        ("judged_words", ctypes.c_uint64),
        ("judged_echo_only", ctypes.c_uint64),
        ("not_judged", ctypes.c_uint64),
        ("matched", ctypes.c_uint64),
        ("diverged", ctypes.c_uint64),
        ("first", vekctl_divergence),
    ]


class vekctl_program_end(ctypes.Structure):
    _fields_ = [
        ("ended", ctypes.c_int32),
        ("exited", ctypes.c_int32),
        ("exit_status", ctypes.c_int32),
        ("signal", ctypes.c_int32),
        ("text", ctypes.c_char * 64),
    ]


class vekctl_trace_info(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_uint32),
        ("source", ctypes.c_uint32),
        ("version", ctypes.c_uint32),
        ("reserved", ctypes.c_uint32),
        ("interval_us", ctypes.c_int64),
        ("dropped_cycles", ctypes.c_uint64),
    ]


TRACE_OBSERVER, TRACE_JOURNAL = range(2)


class vekctl_trace_cycle(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_uint32),
        ("reserved", ctypes.c_uint32),
        ("cycle", ctypes.c_uint64),
        ("command_us", ctypes.c_int64),
        ("echo_us", ctypes.c_int64),
        ("answer_us", ctypes.c_int64),
        ("command", ctypes.c_int32),
        ("echo", ctypes.c_int32),
        ("has_echo", ctypes.c_int32),
        ("whole", ctypes.c_int32),
        ("why", ctypes.c_char * 32),
        ("changed_fields", ctypes.c_uint32),
        ("reserved2", ctypes.c_uint32),
    ]


# What vekctl_limit tells, by its vekctl_limit_id: the library's bounds and the data block's
# shape, which the package asks the library for rather than keep copies of.
LIMIT_IDS = {
    "timeout_ms": 0,
    "duration_ms": 1,
    "cycle": 2,
    "min_interval_us": 3,
    "max_interval_us": 4,
    "max_size_bytes": 5,
    "max_total_bytes": 6,
    "min_judged_percent": 7,
    "table_entries": 8,
    "data_block_words": 9,
    "path_shown": 10,
}


@dataclass(frozen=True)
class Limits:
    """The library's limits, as it gave them when it was loaded."""

    timeout_ms: int  # the longest time-out of a wait, a repost and a replay's echo
    duration_ms: int  # the longest duration_ms and max_duration_ms of a recording
    cycle: int  # the largest cycle number: a recording's cycles, a replay's from and to
    min_interval_us: int  # the least interval_us of a recording
    max_interval_us: int  # the largest interval_us of a recording
    max_size_bytes: int  # the largest piece of a recording
    max_total_bytes: int  # the most that a recording's pieces keep in all
    min_judged_percent: int  # the largest share of min_judged, in hundredths of a percent
    table_entries: int  # the entries of a table
    data_block_words: int  # the words of the data block
    path_shown: int  # the most characters of a path that a message shows before "..."


_i32 = ctypes.c_int32
_u32 = ctypes.c_uint32
_link = ctypes.c_void_p
_text = ctypes.c_char_p
_i32p = ctypes.POINTER(ctypes.c_int32)
_u32p = ctypes.POINTER(ctypes.c_uint32)

# Every function returns a status (int32), but for the three that give texts.
_SIGNATURES: dict[str, tuple[Any, list[Any]]] = {
    "vekctl_last_error": (_text, []),
    "vekctl_last_error_marked": (_text, []),
    "vekctl_status_name": (_text, [_i32]),
    "vekctl_open": (_i32, [_text, _i32, ctypes.POINTER(_link)]),
    "vekctl_close": (_i32, [_link]),
    "vekctl_remove_namespace": (_i32, [_text, _i32p]),
    "vekctl_describe": (_i32, [_text, ctypes.POINTER(vekctl_place)]),
    "vekctl_read": (_i32, [_link, _text, _i32p, _u32, _u32p]),
    "vekctl_write": (_i32, [_link, _text, _i32p, _u32, _i32]),
    "vekctl_write_table": (_i32, [_link, _text, _i32p, _u32, _i32]),
    "vekctl_read_word": (_i32, [_link, _u32, _i32p]),
    "vekctl_write_word": (_i32, [_link, _u32, _i32, _i32]),
    "vekctl_post": (_i32, [_link, _i32]),
    "vekctl_wait_echo": (_i32, [_link, _u32, _i32p]),
    "vekctl_post_until_answered": (_i32, [_link, _i32, _u32, _u32, _i32, _i32p]),
    "vekctl_wait_ready": (_i32, [_link, _text, _u32]),
    "vekctl_parse_word": (_i32, [_text, _i32p]),
    "vekctl_record_start": (_i32, [_text, _text, ctypes.POINTER(vekctl_record_options),
                                   ctypes.POINTER(_link)]),
    "vekctl_record_stop": (_i32, [_link, ctypes.POINTER(vekctl_record_summary)]),
    "vekctl_replay": (_i32, [_text, _text, ctypes.POINTER(vekctl_replay_options),
                             ctypes.POINTER(vekctl_replay_result)]),
    "vekctl_program_start": (_i32, [ctypes.POINTER(_text), _text, ctypes.POINTER(_link)]),
    "vekctl_program_ended": (_i32, [_link, ctypes.POINTER(vekctl_program_end)]),
    "vekctl_program_stop": (_i32, [_link, ctypes.POINTER(vekctl_program_end)]),
    "vekctl_program_free": (_i32, [_link]),
    "vekctl_replay_ex": (_i32, [_text, _text, ctypes.POINTER(vekctl_replay_options_ex),
                                ctypes.POINTER(vekctl_replay_result)]),
    "vekctl_limit": (_i32, [_i32, ctypes.POINTER(ctypes.c_uint64)]),
    "vekctl_program_start_until_init": (_i32, [_link, ctypes.POINTER(_text), _u32,
                                               ctypes.POINTER(_link)]),
    "vekctl_program_replay": (_i32, [_link, _text, ctypes.POINTER(vekctl_replay_options_ex),
                                     ctypes.POINTER(vekctl_replay_result)]),
    "vekctl_trace_open": (_i32, [_text, ctypes.POINTER(vekctl_trace_info),
                                 ctypes.POINTER(_link)]),
    "vekctl_trace_next": (_i32, [_link, ctypes.POINTER(vekctl_trace_cycle), _i32p]),
    "vekctl_trace_close": (_i32, [_link]),
    "vekctl_trace_note": (_i32, [_link, _u32, ctypes.c_char_p, _u32, _u32p]),
}


def _beside_the_package(here: Path) -> list[Path]:
    """The library's files in the package's folder, under any of its names: the soname first,
    then the rest by name (the development link, the file under the full version). A copy
    that holds it under one name only, whichever, is found all the same."""
    if sys.platform == "win32":
        found = [here / name for name in _NAMES]
    else:
        found = sorted(here.glob("libvekctl.so*"), key=lambda path: (path.name != _NAMES[0],
                                                                     path.name))
    return [path for path in found if path.is_file()]


def _candidates() -> Iterator[tuple[str, str]]:
    """Where the library is looked for, in order: (path or name, why)."""
    explicit = os.environ.get("VEKCTL_LIBRARY")
    if explicit:
        yield explicit, "VEKCTL_LIBRARY"
        return
    for path in _beside_the_package(Path(__file__).resolve().parent):
        yield str(path), "beside the package"
    for name in _NAMES:
        yield name, "the loader"
    found = ctypes.util.find_library("vekctl")
    if found:
        yield found, "the loader"


def load() -> ctypes.CDLL:
    """The loaded library, with its functions' signatures set."""
    global _library, _path, _limits
    if _library is not None:
        return _library
    tried = []
    for candidate, how in _candidates():
        try:
            library = ctypes.CDLL(candidate)
        except OSError as error:
            tried.append(f"{candidate} ({how}): {error}")
            continue
        try:
            for name, (result, arguments) in _SIGNATURES.items():
                function = getattr(library, name)
                function.restype = result
                function.argtypes = arguments
        except AttributeError:
            # Another library under the name or at the path: it loads, but has not our
            # functions.
            tried.append(f"{candidate} ({how}): not the controller library (it has no {name})")
            continue
        _library, _path, _limits = library, candidate, _read_limits(library, candidate)
        return library
    raise OSError(
        "cannot load the controller library (set VEKCTL_LIBRARY to its path): "
        + "; ".join(tried)
    )


def _read_limits(library: ctypes.CDLL, candidate: str) -> Limits:
    values = {}
    for name, limit in LIMIT_IDS.items():
        value = ctypes.c_uint64(0)
        if library.vekctl_limit(limit, ctypes.byref(value)) != 0:
            raise OSError(f"{candidate}: the controller library does not know its limit {name} "
                          f"({library.vekctl_last_error().decode('utf-8', 'replace')})")
        values[name] = value.value
    return Limits(**values)


def limits() -> Limits:
    """The loaded library's Limits."""
    load()
    assert _limits is not None  # load() has set it, or raised
    return _limits


def library_path() -> str:
    """The path or name that the library was loaded from."""
    load()
    assert _path is not None  # load() has set it, or raised
    return _path
