"""Controller: the link as the system controller holds it, over the controller library."""

import collections.abc
import ctypes
import os
import re
import time
from collections.abc import Callable, Iterable, Sequence
from dataclasses import dataclass
from typing import Any, ClassVar, Self, TypeVar, overload

from vekpslink import _library

OK, USAGE, FAILURE, TIMEOUT, UNSUPPORTED, INTERNAL, NOT_JUDGED = range(7)
CONTROL, OBSERVE = 0, 1
PLACE_WORD, PLACE_RECORD, PLACE_ENTRY, PLACE_TABLE = range(4)


class Error(Exception):
    """A call of the controller library that did not succeed; str() is its one-line text.

    Each kind is also the built-in exception that it stands for, where one does, so that a
    test suite's `except ValueError` or `except TimeoutError` catches it as it catches the
    standard library's."""

    status: ClassVar[int | None] = None


class UsageError(Error, ValueError):
    """Refused before anything was touched: a bad name, index, value or argument."""

    status = USAGE


class FailureError(Error):
    """Did not succeed: the link is missing, a block is too small, a file is no trace, ...
    No one built-in stands for all of them, so it is only the package's Error."""

    status = FAILURE


class ControllerTimeoutError(Error, TimeoutError):
    """A wait ended without what it waited for; also the built-in TimeoutError."""

    status = TIMEOUT


class UnsupportedError(Error, NotImplementedError):
    """The platform cannot do it (a namespace on the real platform); also a
    NotImplementedError, as the standard library's os module raises for a call that the
    platform does not offer."""

    status = UNSUPPORTED


class InternalError(Error, RuntimeError):
    """A fault inside the library; also a RuntimeError."""

    status = INTERNAL


class NotJudgedError(Error, AssertionError):
    """A replay judged fewer cycles of its selection than it must: every one of them, unless
    min_judged accepts fewer. A cycle not judged shows nothing of the path server, so a replay
    that judged too little has not shown that it answers as recorded. Also an AssertionError,
    so that a test fails on it. result: the ReplayResult of the replay, or None when it was
    refused before it began (no cycle of the selection can be judged)."""

    status = NOT_JUDGED

    def __init__(self, text: str, result: "ReplayResult | None" = None) -> None:
        super().__init__(text)
        self.result = result


_KINDS_OF_ERROR: tuple[type[Error], ...] = (UsageError, FailureError, ControllerTimeoutError,
                                             UnsupportedError, InternalError, NotJudgedError)
_ERRORS = {e.status: e for e in _KINDS_OF_ERROR}


# The library marks each option that a text names (vekctl_last_error_marked): its name, as
# vekctl.h has it, between two unit separators. Python names it as a caller writes it here: a
# flag as its keyword set to True, any other option as its keyword with "=", joined to the
# value that follows it ("from_cycle=5").
_MARK = re.compile("\x1f([a-z0-9_]*)\x1f( (?=[-0-9'\"]))?")
_FLAG_OPTIONS = frozenset({"force", "across_gaps", "from_start"})
_KEYWORDS = {"from": "from_cycle", "to": "to_cycle", "max_size": "max_size_bytes",
             "max_duration": "max_duration_ms", "max_total": "max_total_bytes"}


def _worded(marked: str) -> str:
    """A text of the library in Python's words: "force=True" where C says "force"."""
    def word(mark: re.Match[str]) -> str:
        name = mark.group(1)
        keyword = _KEYWORDS.get(name, name)
        if name in _FLAG_OPTIONS:
            return f"{keyword}=True" + (mark.group(2) or "")
        return f"{keyword}="
    return _MARK.sub(word, marked)


def _last_error(lib: Any) -> str:
    return _worded(lib.vekctl_last_error_marked().decode("utf-8", "replace"))


def _check(status: int) -> None:
    if status != OK:
        raise _ERRORS.get(status, InternalError)(_last_error(_library.load()))


@overload
def _encode(text: None, what: str) -> None: ...


@overload
def _encode(text: str, what: str) -> bytes: ...


def _encode(text: str | None, what: str) -> bytes | None:
    """A text as the library takes it. A NUL would end it there for the library, which would
    take a shorter name than the one given, so it is refused as open() refuses it."""
    if text is None:
        return None
    if not isinstance(text, str):
        raise TypeError(f"{what} must be a str, not {type(text).__name__}")
    if "\0" in text:
        raise ValueError(f"{what}: embedded null character")
    return text.encode("utf-8")


def _flag(value: bool, what: str) -> int:
    """A yes or no: only True or False, since any other value, the text 'no' among them,
    would count as true."""
    if not isinstance(value, bool):
        raise TypeError(f"{what} must be a bool, not {type(value).__name__}")
    return int(value)


_Item = TypeVar("_Item")


def _sequence(values: Sequence[_Item], what: str) -> list[_Item]:
    """A list of words (or of table entries) from a sequence of them. Bytes and dicts iterate
    too, as small numbers and as keys, and are refused, as are sets, which have no order."""
    if (isinstance(values, (str, bytes, bytearray, memoryview))
            or not isinstance(values, collections.abc.Sequence)):
        raise TypeError(f"{what} must be a list, not {type(values).__name__}")
    return list(values)


@dataclass(frozen=True)
class Place:
    """A place in the data block as the field table answers it."""

    kind: str  # "word", "record", "entry" or "table"
    word: int  # its first word in the data block
    words: int  # the words it addresses (a whole table: capacity times columns)
    columns: int  # a table's or an entry's columns; 0 otherwise
    entries: int  # a table's capacity, a record's words; 1 for one word
    writable: bool  # the controller writes it without force


_KINDS = {PLACE_WORD: "word", PLACE_RECORD: "record", PLACE_ENTRY: "entry", PLACE_TABLE: "table"}


def describe(place: str) -> Place:
    """The Place that a name such as "SortStatus[3]" names; UsageError for a bad one."""
    info = _library.vekctl_place()
    _check(_library.load().vekctl_describe(_encode(place, "place"), ctypes.byref(info)))
    return Place(_KINDS[info.kind], info.word, info.words, info.columns, info.entries,
                 bool(info.writable))


def remove_namespace(namespace: str | None = None) -> int:
    """Removes every object of a namespace (None: the environment's); how many there were."""
    removed = ctypes.c_int32(0)
    _check(_library.load().vekctl_remove_namespace(_encode(namespace, "namespace"),
                                                   ctypes.byref(removed)))
    return removed.value


_WORD_MIN, _WORD_MAX = -(2**31), 2**31 - 1


# A path as the package takes it, as typeshed names it: a str or what os.fspath makes one of.
StrPath = str | os.PathLike[str]

# A word as the package takes it: an int, or text as vek-controller reads a value.
Word = int | str

# What Controller.read gives: a word as an int, a record or an entry as a list, a whole table as
# a list of entries. Which one follows from the place's kind, so a caller that names a place
# knows it.
Value = int | list[int] | list[list[int]]


def _word(value: Word) -> int:
    """A value as a word: an int of 32 bits as it is; a wider int, or text ("0xFFFFFFFF"),
    read by the library as vek-controller reads a value, which refuses what is no word."""
    if isinstance(value, bool) or not isinstance(value, (int, str)):
        raise TypeError(f"a word is an int or a str, not {type(value).__name__}")
    if isinstance(value, int) and _WORD_MIN <= value <= _WORD_MAX:
        return value
    word = ctypes.c_int32(0)
    _check(_library.load().vekctl_parse_word(_encode(str(value), "a word"), ctypes.byref(word)))
    return word.value


def _words(values: Iterable[Word]) -> tuple["ctypes.Array[ctypes.c_int32]", int]:
    words = [_word(v) for v in values]
    return (ctypes.c_int32 * max(len(words), 1))(*words), len(words)


def _timeout(ms: int, what: str = "time-out") -> int:
    """A time-out in ms; what ctypes would wrap into 32 bits is refused here, in the library's
    words, and the library refuses the rest of what is past its longest wait."""
    if isinstance(ms, bool) or not isinstance(ms, int):
        raise TypeError(f"a {what} is an int of milliseconds, not {type(ms).__name__}")
    if not 0 <= ms <= 0xFFFFFFFF:
        raise UsageError(f"{what} '{ms}': not a number from 0 to {_library.limits().timeout_ms}")
    return ms


def _word_index(word: int) -> int:
    if isinstance(word, bool) or not isinstance(word, int):
        raise TypeError(f"a word index is an int, not {type(word).__name__}")
    if not 0 <= word <= 0xFFFFFFFF:
        last = _library.limits().data_block_words - 1
        raise UsageError(f"word {word} is outside the data block (0..{last})")
    return word


class Controller:
    """The link, opened as the system controller opens it; a context manager.

    namespace: the stand-in's namespace (None: the one RTAPI_NAMESPACE names). observe=True
    opens only what exists and never writes, creates or resets anything.
    """

    def __init__(self, namespace: str | None = None, observe: bool = False) -> None:
        self.namespace = namespace
        self._lib = _library.load()
        self._link = ctypes.c_void_p()
        mode = OBSERVE if _flag(observe, "observe") else CONTROL
        _check(self._lib.vekctl_open(_encode(namespace, "namespace"), mode,
                                     ctypes.byref(self._link)))

    def close(self) -> None:
        """Releases the link; closing twice does nothing."""
        if self._link:
            self._lib.vekctl_close(self._link)
            self._link = ctypes.c_void_p()

    def __enter__(self) -> Self:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        if getattr(self, "_link", None):
            self.close()

    def _handle(self) -> ctypes.c_void_p:
        if not self._link:
            raise UsageError("the link is closed")
        return self._link

    # ---- Places ----------------------------------------------------------------------

    def read(self, place: str) -> Value:
        """A word as an int, a record or a table entry as a list, a whole table as a list
        of entries (its entries in use), each a list of its columns."""
        info = describe(place)
        buffer = (ctypes.c_int32 * info.words)()
        count = ctypes.c_uint32(0)
        _check(self._lib.vekctl_read(self._handle(), _encode(place, "place"), buffer,
                                     info.words, ctypes.byref(count)))
        words = list(buffer[: count.value])
        if info.kind == "word":
            return words[0]
        if info.kind == "table":
            return [words[i: i + info.columns] for i in range(0, len(words), info.columns)]
        return words

    def read_word(self, word: int) -> int:
        """One word of the data block by its index."""
        value = ctypes.c_int32(0)
        _check(self._lib.vekctl_read_word(self._handle(), _word_index(word), ctypes.byref(value)))
        return value.value

    def write(self, place: str, values: Word | Sequence[Word], force: bool = False) -> None:
        """Writes a word (an int), a record or a table entry (a list of words). A value is an
        int, or text as vek-controller reads it ("0xFFFFFFFF")."""
        if isinstance(values, (int, str)):
            values = [values]
        array, count = _words(_sequence(values, "values"))
        _check(self._lib.vekctl_write(self._handle(), _encode(place, "place"), array, count,
                                      _flag(force, "force")))

    def write_table(self, table: str, entries: Sequence[Sequence[Word]],
                    force: bool = False) -> None:
        """Writes a table's entries (a list of lists, one word per column) and its count."""
        place = describe(table)
        if place.kind != "table":
            what = "a whole table" if place.kind == "entry" else "a table"
            raise UsageError(f"{table} is not {what} (use write)")
        entries = [_sequence(entry, f"{table}[{i}]")
                   for i, entry in enumerate(_sequence(entries, "entries"))]
        columns = place.columns
        for i, entry in enumerate(entries):
            if len(entry) != columns:
                raise UsageError(f"{table}[{i}] takes {columns} values, not {len(entry)}")
        array, _ = _words(word for entry in entries for word in entry)
        _check(self._lib.vekctl_write_table(self._handle(), _encode(table, "table"), array,
                                            len(entries), _flag(force, "force")))

    def write_word(self, word: int, value: Word, force: bool = False) -> None:
        """One word of the data block by its index."""
        _check(self._lib.vekctl_write_word(self._handle(), _word_index(word), _word(value),
                                           _flag(force, "force")))

    # ---- The handshake ---------------------------------------------------------------

    def post(self, code: Word) -> None:
        """Posts a command code (resets the echo event, stores the code, signals)."""
        _check(self._lib.vekctl_post(self._handle(), _word(code)))

    def wait_echo(self, timeout_ms: int = 5000) -> int:
        """The echo code; ControllerTimeoutError (a TimeoutError) when none came within the
        time-out."""
        echo = ctypes.c_int32(0)
        _check(self._lib.vekctl_wait_echo(self._handle(), _timeout(timeout_ms),
                                          ctypes.byref(echo)))
        return echo.value

    def post_until_answered(self, code: Word, timeout_ms: int = 5000, repost_ms: int = 0,
                            same_code: bool = False) -> int:
        """Posts a code, again after every repost_ms without an answer; the echo code."""
        echo = ctypes.c_int32(0)
        _check(self._lib.vekctl_post_until_answered(
            self._handle(), _word(code), _timeout(timeout_ms), _timeout(repost_ms, "repost"),
            _flag(same_code, "same_code"), ctypes.byref(echo)))
        return echo.value

    def wait_ready(self, ready: str, timeout_ms: int = 5000) -> None:
        """Waits until NextDieReady or NextBinReady is 1, then clears it."""
        _check(self._lib.vekctl_wait_ready(self._handle(), _encode(ready, "ready word"),
                                           _timeout(timeout_ms)))

    # ---- Recording ---------------------------------------------------------------------

    def record(self, path: StrPath, **options: Any) -> "Recording":
        """Starts recording this link's namespace into a trace file (see Recording); a
        context manager that stops the recording when it ends. Start it before the path
        server, whose Init attaches to the recording's journal only if it exists then."""
        return Recording(path, namespace=self.namespace, **options)


def _shown_path(path: StrPath) -> str:
    """A path as a message shows it: cut with "..." past as many characters as the library's
    messages show of one."""
    text = os.fspath(path)
    shown = _library.limits().path_shown
    return text if len(text) <= shown else text[:shown] + "..."


@overload
def _path(path: None, what: str) -> None: ...


@overload
def _path(path: StrPath, what: str) -> bytes: ...


def _path(path: StrPath | None, what: str) -> bytes | None:
    if isinstance(path, os.PathLike):
        path = os.fspath(path)
    return _encode(path, what)


def _option(value: int | None, name: str, bits: int) -> int:
    """An option as the library's field takes it: None leaves it out (0); what does not fit
    the field is refused here, in the library's words."""
    if value is None:
        return 0
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{name} is an int, not {type(value).__name__}")
    if not 0 < value < 2**bits:
        raise UsageError(f"{name}: '{value}' is not a whole number from 1")
    return value


@dataclass(frozen=True)
class RecordSummary:
    """What a recording saw."""

    cycles: int  # cycles opened by a command
    answered: int  # of them, answered by an echo
    whole: int  # seen whole: replay judges them word by word
    not_whole: int  # marked in the trace with the reason
    seconds: float  # from the start to the end
    reason: str  # why it ended: "stopped", "duration", "cycles", "until-echo"


class Recording:
    """A recording of a namespace's link (None: the environment's) into a trace file, on a
    thread of the library, from the call on. A context manager; stop() ends it and gives its
    RecordSummary, which stays in .summary.

    It makes the journal that the path server's own library writes, and needs no link: a path
    server started after it journals from its Init, so the trace has every cycle whole at any
    speed and judging starts at its first cycle. One that runs already is joined at a later
    Check_Command, and what it did before is unknown, so a replay judges a path server that
    keeps state only from its next Init. Where handshakes go by and no library attaches (a
    path server on another library), the recording observes the two blocks instead, and the
    link must exist.

    Options as vek-controller record's, None leaving one out: interval_us, duration_ms,
    cycles, until_echo, max_size_bytes, max_duration_ms, max_total_bytes.
    """

    def __init__(self, path: StrPath, namespace: str | None = None, *,
                 interval_us: int | None = None, duration_ms: int | None = None,
                 cycles: int | None = None, until_echo: Word | None = None,
                 max_size_bytes: int | None = None, max_duration_ms: int | None = None,
                 max_total_bytes: int | None = None) -> None:
        self._lib = _library.load()
        self.path = path
        self.summary: RecordSummary | None = None
        options = _library.vekctl_record_options()
        options.interval_us = _option(interval_us, "interval_us", 32)
        options.duration_ms = _option(duration_ms, "duration_ms", 32)
        options.cycles = _option(cycles, "cycles", 64)
        options.max_size_bytes = _option(max_size_bytes, "max_size_bytes", 64)
        options.max_duration_ms = _option(max_duration_ms, "max_duration_ms", 32)
        options.max_total_bytes = _option(max_total_bytes, "max_total_bytes", 64)
        if until_echo is not None:
            options.has_until_echo = 1
            options.until_echo = _word(until_echo)
        self._recording = ctypes.c_void_p()
        _check(self._lib.vekctl_record_start(_encode(namespace, "namespace"),
                                             _path(path, "path"), ctypes.byref(options),
                                             ctypes.byref(self._recording)))

    def stop(self) -> RecordSummary:
        """Ends the recording; its RecordSummary. FailureError (or another Error) when the
        recording failed; the trace holds what was recorded until then."""
        if not self._recording:
            if self.summary is None:
                raise UsageError("the recording was stopped already")
            return self.summary
        summary = _library.vekctl_record_summary()
        handle, self._recording = self._recording, ctypes.c_void_p()
        _check(self._lib.vekctl_record_stop(handle, ctypes.byref(summary)))
        self.summary = RecordSummary(summary.cycles, summary.answered, summary.whole,
                                     summary.not_whole, summary.seconds,
                                     summary.reason.decode("utf-8", "replace"))
        return self.summary

    def _discard(self) -> None:
        # Ends the recording quietly, without a summary, whatever went wrong with it: for when
        # something else has failed, which is what matters. Twice, or after stop(), nothing.
        if getattr(self, "_recording", None):
            handle, self._recording = self._recording, ctypes.c_void_p()
            self._lib.vekctl_record_stop(handle, None)

    def __enter__(self) -> Self:
        return self

    def __exit__(self, exc_type: type[BaseException] | None, *exc: object) -> None:
        if exc_type is None:
            if self._recording:
                self.stop()
        else:
            self._discard()  # the test's own exception is what matters

    def __del__(self) -> None:
        self._discard()


# ---- Replay ---------------------------------------------------------------------------

def _text(field: bytes) -> str:
    return field.decode("utf-8", "replace")


@dataclass(frozen=True)
class Divergence:
    """One item that the path server left otherwise than the trace has it."""

    cycle: int  # the cycle's number in the trace
    command: int  # its command code
    where: str  # FILE:LINE of its command line in the trace
    item: str  # "NextBin[2]", or "echo code"
    field: str  # "NextBin"; "" for the echo code
    entry: int | None  # a record's word or a table's entry, or None
    recorded: list[int]  # what the trace has after the echo (at most 32 words)
    actual: list[int]  # what the path server left
    other_items: int  # further items of the same cycle that differ
    text: str  # the line that vek-controller replay prints for it

    def __str__(self) -> str:
        return self.text


@dataclass(frozen=True)
class ReplayResult:
    """What a replay came to. passed: no judged cycle diverged."""

    replayed: int  # cycles posted
    judged_words: int  # cycles judged word by word
    judged_echo_only: int  # cycles judged by their echo code alone
    not_judged: int  # cycles not judged (gaps, before a fresh link, ...)
    matched: int  # judged cycles that matched
    diverged: int  # judged cycles that diverged
    first: Divergence | None  # the first Divergence, or None

    @property
    def passed(self) -> bool:
        return self.diverged == 0

    @property
    def judged(self) -> int:
        return self.judged_words + self.judged_echo_only

    @property
    def selected(self) -> int:
        """The cycles of the selection, judged or not."""
        return self.judged + self.not_judged


# A share of the selection: "95%" or "99.5%", at most two decimals.
_SHARE = re.compile(r"([0-9]{1,3})(?:\.([0-9]{1,2}))?%")


def _min_judged(value: int | str | None) -> tuple[int, int]:
    """min_judged as the library takes it: (kind, value). None: every cycle; an int: that many
    cycles; a str "P%": that share of the selection, in hundredths of a percent."""
    if value is None:
        return _library.JUDGE_ALL, 0
    if isinstance(value, bool) or not isinstance(value, (int, str)):
        raise TypeError(f"min_judged is an int or a str such as '95%', not "
                        f"{type(value).__name__}")
    if isinstance(value, int):
        if not 0 <= value < 2**64:
            raise UsageError(f"min_judged: '{value}' is not a whole number from 0")
        return _library.JUDGE_CYCLES, value
    share = _SHARE.fullmatch(value)
    hundredths = (int(share.group(1)) * 100 + int((share.group(2) or "0").ljust(2, "0"))
                  if share else None)
    most = _library.limits().min_judged_percent
    if hundredths is None or hundredths > most:
        raise UsageError(f"min_judged: {value!r} is neither a count of cycles nor a share from "
                         f"'0%' to '{most // 100}%' (with at most two decimals)")
    return _library.JUDGE_PERCENT, hundredths


def _replay_options(*, from_cycle: int | None = None, to_cycle: int | None = None,
                    timeout_ms: int | None = None, start_timeout_ms: int | None = None,
                    across_gaps: bool = False, from_start: bool = False,
                    min_judged: int | str | None = None) -> _library.vekctl_replay_options_ex:
    """A replay's options as the library takes them; see replay()."""
    options = _library.vekctl_replay_options_ex()
    options.size = ctypes.sizeof(options)
    options.from_ = _option(from_cycle, "from", 64)
    options.to = _option(to_cycle, "to", 64)
    options.timeout_ms = _option(timeout_ms, "timeout_ms", 32)
    options.start_timeout_ms = _option(start_timeout_ms, "start_timeout_ms", 32)
    options.across_gaps = _flag(across_gaps, "across_gaps")
    options.from_start = _flag(from_start, "from_start")
    options.min_judged_kind, options.min_judged = _min_judged(min_judged)
    return options


def _replay_outcome(lib: Any, status: int, result: _library.vekctl_replay_result) -> ReplayResult:
    """What a replay's call came to: its ReplayResult, or the Error of its status."""
    if status not in (OK, NOT_JUDGED):
        _check(status)
    first = None
    if result.diverged:
        d = result.first
        first = Divergence(d.cycle, d.command, _text(d.where), _text(d.item), _text(d.field),
                           d.entry if d.has_entry else None, list(d.recorded[: d.values]),
                           list(d.actual[: d.values]), d.other_items, _text(d.text))
    outcome = ReplayResult(result.replayed, result.judged_words, result.judged_echo_only,
                           result.not_judged, result.matched, result.diverged, first)
    if status == NOT_JUDGED:
        # A replay that ran has counted every cycle of its selection, which is never empty.
        raise NotJudgedError(_last_error(lib), outcome if outcome.selected else None)
    return outcome


def replay(trace: StrPath, namespace: str | None = None, *,
           from_cycle: int | None = None, to_cycle: int | None = None,
           timeout_ms: int | None = None, start_timeout_ms: int | None = None,
           across_gaps: bool = False, from_start: bool = False,
           min_judged: int | str | None = None) -> ReplayResult:
    """Replays a trace (a file or a folder of pieces) as the controller against the path
    server that runs in a namespace (None: the environment's), judging its answers as
    vek-controller replay does. A divergence is a result (ReplayResult.first). Every cycle of
    the selection must be judged: NotJudgedError when fewer were and none diverged, unless
    min_judged accepts fewer (an int: that many cycles; a str such as "95%": that share of the
    selection). ControllerTimeoutError when a judged cycle's echo did not come, FailureError for
    a file that is no trace."""
    lib = _library.load()
    options = _replay_options(from_cycle=from_cycle, to_cycle=to_cycle, timeout_ms=timeout_ms,
                              start_timeout_ms=start_timeout_ms, across_gaps=across_gaps,
                              from_start=from_start, min_judged=min_judged)
    result = _library.vekctl_replay_result()
    status = lib.vekctl_replay_ex(_encode(namespace, "namespace"), _path(trace, "trace"),
                                  ctypes.byref(options), ctypes.byref(result))
    return _replay_outcome(lib, status, result)


def assert_replays(trace: StrPath, namespace: str | None = None,
                   **options: Any) -> ReplayResult:
    """Replays a trace as one test assertion: AssertionError with the first divergence's line
    when the path server diverged, NotJudgedError (an AssertionError too) when it judged fewer
    cycles than the selection holds (or than min_judged accepts); the ReplayResult
    otherwise."""
    return _asserted(trace, lambda: replay(trace, namespace, **options))


def _asserted(trace: StrPath, replaying: Callable[[], ReplayResult]) -> ReplayResult:
    """A replay's result as a test assertion (assert_replays)."""
    try:
        result = replaying()
    except NotJudgedError as error:
        raise NotJudgedError(f"replay of {_shown_path(trace)}: "
                             f"{error}; min_judged accepts fewer",
                             error.result) from None
    if result.first is not None:  # the first of the cycles that diverged
        more = f" ({result.diverged} cycles diverged)" if result.diverged > 1 else ""
        raise AssertionError(f"replay of {_shown_path(trace)}: {result.first.text}{more}")
    return result


# ---- The path server as a program ------------------------------------------------------

@dataclass(frozen=True)
class ProgramEnd:
    """How the started process of a Program ended."""

    exit_status: int | None  # the status it exited with (on Windows its exit code), or None
    signal: int | None  # the signal that ended it (POSIX), or None
    text: str  # "exited with status 1", "was killed by signal 15"

    @property
    def returncode(self) -> int:
        """As subprocess gives it: the exit status, or the signal's number negated."""
        if self.exit_status is not None:
            return self.exit_status
        assert self.signal is not None  # an end that is no exit is a signal's
        return -self.signal

    def __str__(self) -> str:
        return self.text


def _program_end(end: _library.vekctl_program_end) -> ProgramEnd | None:
    if not end.ended:
        return None
    return ProgramEnd(end.exit_status if end.exited else None,
                      end.signal if not end.exited else None, _text(end.text))


# How often wait() looks whether the program has ended, in seconds.
_PROGRAM_POLL_S = 0.005


class Program:
    """A path-server program that the controller library started (vekctl_program_start), in a
    group of its own that whatever it starts joins: a process group on POSIX, a job object on
    Windows. It runs with this process's environment, RTAPI_NAMESPACE set to namespace unless
    that is None, and its standard output on this process's standard error. A context manager;
    stop() ends the whole group, and so does close() or the end of the with block.

    args: the program (a str or a path), or a list of it and its arguments.
    """

    def __init__(self, args: StrPath | Sequence[StrPath],
                 namespace: str | None = None) -> None:
        array = self._prepare(args, namespace)
        _check(self._lib.vekctl_program_start(array, _encode(namespace, "namespace"),
                                              ctypes.byref(self._program)))

    @classmethod
    def start_until_init(cls, controller: "Controller", args: StrPath | Sequence[StrPath],
                         init_timeout_ms: int = 20000) -> Self:
        """Starts the program as Program(args, controller.namespace) does, and returns it once
        its Init has zero-filled the controller's link: a command posted from then on is the
        program's, with every word written before it. The controller's link must be open
        without observe. FailureError when the program ended before its Init (the text says
        how), ControllerTimeoutError (a TimeoutError) when it ran on without one for
        init_timeout_ms; either way it is stopped again."""
        if isinstance(init_timeout_ms, bool) or not isinstance(init_timeout_ms, int):
            raise TypeError(f"init_timeout_ms is an int of milliseconds, not "
                            f"{type(init_timeout_ms).__name__}")
        longest = _library.limits().timeout_ms
        if not 1 <= init_timeout_ms <= longest:
            raise UsageError(f"init_timeout_ms: '{init_timeout_ms}' is not a whole number from "
                             f"1 to {longest}")
        program = cls.__new__(cls)
        array = program._prepare(args, controller.namespace)
        _check(program._lib.vekctl_program_start_until_init(
            controller._handle(), array, init_timeout_ms, ctypes.byref(program._program)))
        return program

    def _prepare(self, args: StrPath | Sequence[StrPath],
                 namespace: str | None) -> "ctypes.Array[ctypes.c_char_p]":
        """Sets what a Program holds before its start; the arguments as the library takes
        them."""
        self._lib = _library.load()
        self._program = ctypes.c_void_p()
        if isinstance(args, (str, os.PathLike)):
            args = [args]
        words = [_path(arg, "an argument") for arg in args]
        if not words:
            raise UsageError("args: give the program, then its arguments")
        self.args = [os.fsdecode(word) for word in words]
        self.namespace = namespace
        self._end: ProgramEnd | None = None
        return (ctypes.c_char_p * (len(words) + 1))(*words, None)

    def _handle(self) -> ctypes.c_void_p:
        if not self._program:
            raise UsageError("the program was closed")
        return self._program

    def ended(self) -> ProgramEnd | None:
        """How the started process ended (a ProgramEnd), or None while it runs. Its group may
        still run: what a wrapper started, or left behind."""
        end = _library.vekctl_program_end()
        _check(self._lib.vekctl_program_ended(self._handle(), ctypes.byref(end)))
        return _program_end(end)

    def wait(self, timeout_s: float | None = None) -> ProgramEnd:
        """Waits until the started process has ended, and gives its ProgramEnd;
        ControllerTimeoutError (a TimeoutError) when it still runs after timeout_s seconds
        (None: waits for ever)."""
        deadline = None if timeout_s is None else time.monotonic() + timeout_s
        while (end := self.ended()) is None:
            if deadline is not None and time.monotonic() >= deadline:
                raise ControllerTimeoutError(f"{self.args[0]} still runs after {timeout_s} s")
            time.sleep(_PROGRAM_POLL_S)
        return end

    def replay(self, trace: StrPath, **options: Any) -> ReplayResult:
        """Replays a trace against this program in its namespace, as replay() does, and with
        its options; the replay itself ends the program and starts it afresh up to its Init
        before the first cycle that it plays, and again wherever the recorded path server began
        again, so no journal needs to outlast the recording on any system. The program that it
        started last still runs afterwards, unless it ended by itself."""
        lib = self._lib
        replay_options = _replay_options(**options)
        result = _library.vekctl_replay_result()
        status = lib.vekctl_program_replay(self._handle(), _path(trace, "trace"),
                                           ctypes.byref(replay_options), ctypes.byref(result))
        return _replay_outcome(lib, status, result)

    def stop(self) -> ProgramEnd | None:
        """Ends the whole group (SIGTERM, then SIGKILL after the library's grace time; on
        Windows the job is terminated) and gives how the started process ended. FailureError,
        naming the processes, when something of the group outlived the kill; stopping again
        does nothing."""
        end = _library.vekctl_program_end()
        status = self._lib.vekctl_program_stop(self._handle(), ctypes.byref(end))
        self._end = _program_end(end)
        _check(status)
        return self._end

    def close(self) -> None:
        """Stops the program if it was not stopped, saying nothing of what outlived it, and
        releases it; closing twice does nothing."""
        if self._program:
            handle, self._program = self._program, ctypes.c_void_p()
            self._lib.vekctl_program_free(handle)

    def __enter__(self) -> Self:
        return self

    def __exit__(self, exc_type: type[BaseException] | None, *exc: object) -> None:
        if exc_type is None and self._program:
            try:
                self.stop()
            finally:
                self.close()
        else:
            self.close()

    def __del__(self) -> None:
        if getattr(self, "_program", None):
            self.close()
