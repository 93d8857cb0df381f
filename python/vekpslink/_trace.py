"""Reading a recording: its cycles one at a time, through the controller library's reader.

The library's reader is the one that `vek-controller trace info`, `trace export` and `replay`
use, so what Python reads of a trace is what the tool reads, cycle by cycle: a plain trace, a
compressed one, or a folder of pieces. It streams, holding only the current cycle, so a
recording of any length reads in bounded memory.

    for cycle in vekpslink.read_trace("run.jsonl"):
        if cycle.answer_us is not None and cycle.answer_us > 1000:
            print(cycle.cycle, cycle.command, cycle.answer_us)
"""

from __future__ import annotations

import ctypes
import os
from collections.abc import Iterable, Iterator
from dataclasses import dataclass, fields
from types import TracebackType
from typing import TYPE_CHECKING, Any

from vekpslink import _controller, _library

if TYPE_CHECKING:
    # pandas is optional and has no type information of its own: only its name is used here.
    from pandas import DataFrame  # type: ignore[import]

_SOURCES = {_library.TRACE_OBSERVER: "observer", _library.TRACE_JOURNAL: "journal"}


@dataclass(frozen=True)
class TraceInfo:
    """What a trace's header tells, before its first cycle."""

    path: str  # the trace as it was opened: a file or a folder of pieces
    source: str  # "journal" (exact times) or "observer" (times include its wake-ups)
    version: int  # the trace format's version that the file was written in
    interval_us: int  # an observer's interval between looks; 0 for a journal
    dropped_cycles: int  # cycles in pieces that the recorder removed to keep its bound


@dataclass(frozen=True)
class TraceCycle:
    """One cycle of a recording: a command and, where it came, its echo."""

    cycle: int  # the cycle's number in the recording
    command_us: int  # when the command was posted, in µs of the recording's clock
    echo_us: int | None  # when its echo was given; None without an echo
    answer_us: int | None  # echo_us - command_us: the path server's answer time; None without
    command: int  # the command code
    echo: int | None  # the echo code; None without an echo
    whole: bool  # the trace knows every word of the cycle
    why: str  # why the cycle is not whole ("lost", ...); "" for a whole one
    changed_fields: int  # the fields that the cycle changed


def _text(path: str | os.PathLike[str]) -> str:
    if isinstance(path, os.PathLike):
        path = os.fspath(path)
    if not isinstance(path, str):
        raise TypeError(f"a trace's path must be a str or a path, not {type(path).__name__}")
    return path


def _cycle(raw: _library.vekctl_trace_cycle) -> TraceCycle:
    has_echo = bool(raw.has_echo)
    return TraceCycle(
        cycle=raw.cycle,
        command_us=raw.command_us,
        echo_us=raw.echo_us if has_echo else None,
        answer_us=raw.answer_us if has_echo and raw.answer_us >= 0 else None,
        command=raw.command,
        echo=raw.echo if has_echo else None,
        whole=bool(raw.whole),
        why=raw.why.decode("utf-8", "replace"),
        changed_fields=raw.changed_fields,
    )


# The longest note that is taken whole; a longer one comes cut short.
_NOTE_BYTES = 4096


def _notes(lib: Any, handle: ctypes.c_void_p) -> list[str]:
    count = ctypes.c_uint32(0)
    text = ctypes.create_string_buffer(_NOTE_BYTES)
    _controller._check(lib.vekctl_trace_note(handle, 0, text, _NOTE_BYTES, ctypes.byref(count)))
    notes = []
    for index in range(count.value):
        _controller._check(lib.vekctl_trace_note(handle, index, text, _NOTE_BYTES,
                                                 ctypes.byref(count)))
        notes.append(text.value.decode("utf-8", "replace"))
    return notes


class TraceReader:
    """An open trace: its info, then its cycles as an iterator of TraceCycle.

    The library's reader is closed when the last cycle has been read, when a read fails (the
    package's Error, with the library's text), when a loop over it ends early and the
    iterator is dropped, on leaving a `with` block, and on close(). Its cycles can be iterated
    once, as a file's lines can; notes has what the reader told on the way, once they are
    read."""

    def __init__(self, path: str | os.PathLike[str]) -> None:
        text = _text(path)
        lib = _library.load()
        raw = _library.vekctl_trace_info()
        raw.size = ctypes.sizeof(raw)
        handle = ctypes.c_void_p()
        self._handle: ctypes.c_void_p | None = None
        _controller._check(lib.vekctl_trace_open(_controller._encode(text, "trace"),
                                                 ctypes.byref(raw), ctypes.byref(handle)))
        self._handle = handle
        self._ended = False
        # What the reader told of what it read that is no fault of the trace (a last line cut
        # short, left out), one text each, once the last cycle has been read.
        self.notes: list[str] = []
        self.info = TraceInfo(
            path=text,
            source=_SOURCES.get(raw.source, f"source {raw.source}"),
            version=raw.version,
            interval_us=raw.interval_us,
            dropped_cycles=raw.dropped_cycles,
        )

    @property
    def closed(self) -> bool:
        return self._handle is None

    def close(self) -> None:
        """Closes the library's reader; a second close does nothing."""
        handle, self._handle = self._handle, None
        if handle is not None:
            _controller._check(_library.load().vekctl_trace_close(handle))

    def __enter__(self) -> TraceReader:
        return self

    def __exit__(self, kind: type[BaseException] | None, error: BaseException | None,
                 traceback: TracebackType | None) -> None:
        self.close()

    def __del__(self) -> None:
        # A reader that nobody closed, at the latest when it is collected. A failure here has
        # no caller to go to, and the library frees the reader in any case.
        try:
            self.close()
        except Exception:  # noqa: BLE001
            pass

    def __iter__(self) -> Iterator[TraceCycle]:
        if self._handle is None:
            if self._ended:
                return
            raise ValueError(f"{self.info.path}: reading a closed trace")
        handle = self._handle
        lib = _library.load()
        raw = _library.vekctl_trace_cycle()
        got = ctypes.c_int32(0)
        try:
            while True:
                raw.size = ctypes.sizeof(raw)
                _controller._check(lib.vekctl_trace_next(handle, ctypes.byref(raw),
                                                         ctypes.byref(got)))
                if not got.value:
                    self.notes = _notes(lib, handle)
                    self._ended = True
                    return
                yield _cycle(raw)
        finally:
            # Exhausted, failed, or left early: the generator's end closes the reader.
            self.close()

    def to_dataframe(self) -> DataFrame:
        """The rest of the trace's cycles as a pandas DataFrame (see trace_dataframe)."""
        return trace_dataframe(self)


def read_trace(path: str | os.PathLike[str]) -> TraceReader:
    """Opens a trace (a file, compressed or not, or a folder of pieces) for its cycles:

        with vekpslink.read_trace("run.jsonl") as trace:
            print(trace.info.source)
            for cycle in trace:
                ...

    A trace that cannot be read raises the package's Error (UsageError or FailureError) with
    the library's text, here or at the cycle where the reading fails."""
    return TraceReader(path)


def trace_info(path: str | os.PathLike[str]) -> TraceInfo:
    """A trace's TraceInfo, without reading its cycles."""
    with TraceReader(path) as trace:
        return trace.info


# The columns of a DataFrame of cycles and their types: the optional ones as pandas' nullable
# integers, so that a cycle without an echo is <NA> rather than every value a float.
_DTYPES = {
    "cycle": "uint64",
    "command_us": "int64",
    "echo_us": "Int64",
    "answer_us": "Int64",
    "command": "int32",
    "echo": "Int32",
    "whole": "bool",
    "why": "string",
    "changed_fields": "uint32",
}
COLUMNS = tuple(f.name for f in fields(TraceCycle))


def _pandas() -> Any:
    try:
        import pandas
    except ImportError as error:
        raise ModuleNotFoundError(
            "trace_dataframe needs pandas, which vekpslink does not require and which is not "
            "installed (Debian: apt install python3-pandas; pip: pip install pandas)",
            name="pandas") from error
    return pandas


def trace_dataframe(
        source: str | os.PathLike[str] | Iterable[TraceCycle]) -> DataFrame:
    """The cycles of a trace, or of an iterable of TraceCycle, as a pandas DataFrame with one
    row a cycle and a column for each field of TraceCycle (COLUMNS). Needs pandas, which the
    package does not: ModuleNotFoundError, naming it, without it."""
    pandas = _pandas()
    if isinstance(source, (str, os.PathLike)):
        with TraceReader(source) as trace:
            rows = [tuple(vars(c).values()) for c in trace]
    else:
        rows = [tuple(vars(c).values()) for c in source]
    columns = {name: pandas.array([row[i] for row in rows], dtype=_DTYPES[name])
               for i, name in enumerate(COLUMNS)}
    return pandas.DataFrame(columns)
