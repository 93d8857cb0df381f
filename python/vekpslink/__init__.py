"""The system controller's side of the vekpslink link, for a path server's test suite.

A thin layer over the controller API (vekctl.h) through ctypes: the same link that
`vek-controller` opens, the same checks of names, indices and values, the same messages.

    from vekpslink import Controller

    with Controller("my-test") as link:          # the controller's side, in a namespace
        link.post_until_answered(100, timeout_ms=20000, repost_ms=250)
        link.write("SortStatus[0]", 7)
        link.post(101)
        assert link.wait_echo(5000) == 101
        assert link.read("NextDie") == [17, 27, 37, 47]

A recording and its replay, as one assertion of a test:

    with link.record("run.jsonl"):                # from before the path server's first cycle
        ...                                       # drive the path server
    vekpslink.assert_replays("run.jsonl", "my-test")   # against a fresh path server

The library is found through VEKCTL_LIBRARY, then beside this package, then by the system's
loader. `vekpslink.read_trace` reads a recording's cycles, `vekpslink.trace_dataframe` puts
them in a pandas DataFrame, and `python3 -m vekpslink.plot` draws their answer times.
`vekpslink.pytest_plugin`, which pytest loads from the package's entry point, has a
fixture that starts a path server in a fresh namespace.

Every error is a vekpslink.Error, and also the built-in exception it stands for: UsageError a
ValueError, ControllerTimeoutError a TimeoutError, UnsupportedError a NotImplementedError,
InternalError a RuntimeError, NotJudgedError an AssertionError.
"""

from vekpslink._controller import (
    Controller,
    ControllerTimeoutError,
    Divergence,
    Error,
    FailureError,
    InternalError,
    NotJudgedError,
    Place,
    Program,
    ProgramEnd,
    RecordSummary,
    Recording,
    ReplayResult,
    UnsupportedError,
    UsageError,
    assert_replays,
    describe,
    remove_namespace,
    replay,
)
from vekpslink._library import library_path
from vekpslink._trace import (
    TraceCycle,
    TraceInfo,
    TraceReader,
    read_trace,
    trace_dataframe,
    trace_info,
)
from vekpslink._version import __version__

__all__ = [
    "Controller",
    "ControllerTimeoutError",
    "Divergence",
    "Error",
    "FailureError",
    "InternalError",
    "NotJudgedError",
    "Place",
    "Program",
    "ProgramEnd",
    "RecordSummary",
    "Recording",
    "ReplayResult",
    "TraceCycle",
    "TraceInfo",
    "TraceReader",
    "UnsupportedError",
    "UsageError",
    "assert_replays",
    "describe",
    "library_path",
    "read_trace",
    "remove_namespace",
    "replay",
    "trace_dataframe",
    "trace_info",
    "__version__",
]
