"""pytest fixtures that start a path server in a fresh object namespace.

Installing the package is enough: pytest loads the plugin through the package's pytest11 entry
point, whose name is the module's, so that naming it as well (with -p vekpslink.pytest_plugin,
as a run from the source tree does, or in a conftest.py's pytest_plugins) loads it only once.
Name the path-server program with --path-server=PROGRAM, or VEKPSLINK_PATH_SERVER in the
environment. Fixtures:

    vekpslink_namespace  a namespace of the test's own, removed before and after the test
    path_server          the program started in that namespace (PathServer), with a
                         Controller open in it; afterwards the controller is closed, the
                         program and all that it started are ended, and the namespace is
                         removed. wait_init() waits for its Init, restart() starts it afresh
                         (for a replay), record(path) records it from its Init on

The program is started by the controller library (vekpslink.Program) in a group of its own, so
that a wrapper script's path server, or a launcher's helpers, end with it.

A recording begins before the path server: the recorder makes the journal that the path
server's library writes, and the library attaches at its Init only if the journal exists then.
So a test records through path_server.record(path), which starts the recording and then the
program afresh, rather than through path_server.controller.record(path), whose trace of the
program that already runs begins where the library joined it, with its state before unknown:

    def test_replays(path_server, tmp_path):
        trace = tmp_path / "run.jsonl"
        with path_server.record(trace) as recording:   # the recording, then the program
            ...                                         # drive it, at any speed
        assert recording.summary.not_whole == 0
        path_server.restart()
        vekpslink.assert_replays(trace, path_server.namespace)   # judges every cycle
"""

import itertools
import os
import re
import time
from collections.abc import Iterator
from typing import Any

import pytest

from vekpslink import (Controller, ControllerTimeoutError, FailureError, Program, Recording,
                       UsageError, describe, remove_namespace)
from vekpslink._controller import _shown_path

_counter = itertools.count(1)


def pytest_addoption(parser: pytest.Parser) -> None:
    group = parser.getgroup("vekpslink")
    group.addoption("--path-server", dest="vekpslink_path_server", default=None,
                    help="the path-server program that the path_server fixture starts "
                         "(default: $VEKPSLINK_PATH_SERVER)")


# The block's last word, reserved: no path server writes it, and its Init zero-fills it last.
# Its index is the field table's, asked of the library.
_INIT_MARK_FIELD, _INIT_MARK = "Reserved10323", 0x1D1E


class PathServer:
    """A path-server program running in a namespace of its own, with the controller's side
    open there from before the program starts."""

    def __init__(self, program: str, namespace: str) -> None:
        self.program = program
        self.namespace = namespace
        self.process: Program | None = None  # the running Program
        self._mark_word = describe(_INIT_MARK_FIELD).word
        self.controller = Controller(namespace)
        try:
            self._start()
        except BaseException:
            self.controller.close()
            raise

    def _running(self) -> Program:
        if self.process is None:
            raise UsageError(f"the path server {_shown_path(self.program)} was ended")
        return self.process

    def _start(self) -> None:
        # Marked before the start, the reserved word reads 0 once Init has zero-filled the
        # block.
        self.controller.write_word(self._mark_word, _INIT_MARK, force=True)
        self.process = Program(self.program, self.namespace)

    def wait_init(self, timeout_s: float = 20) -> None:
        """Waits until the program's Init has zero-filled the link: what is posted from then
        on is its own. A trace recorded from here on starts at a fresh link. FailureError
        when the program ended before its Init, ControllerTimeoutError (a TimeoutError) when
        it runs without one after timeout_s seconds."""
        deadline = time.monotonic() + timeout_s
        while self.controller.read_word(self._mark_word) != 0:
            if (end := self._running().ended()) is not None:
                raise FailureError(f"the path server {_shown_path(self.program)} {end} "
                                   f"before its Init")
            if time.monotonic() >= deadline:
                raise ControllerTimeoutError(f"the path server {_shown_path(self.program)} did "
                                             f"not Init within {timeout_s} s")
            time.sleep(0.001)

    def restart(self) -> None:
        """Ends the program if it still runs and starts it afresh in the same namespace, up
        to its Init: for replaying what was recorded against a path server that knows
        nothing yet. The journal that a recording made stays in the namespace once the
        recording has ended, so the new program's Init attaches to it, and a replay of a
        journal's trace takes the journal over and judges from that Init on."""
        self._stop()
        self._start()
        self.wait_init()

    def record(self, path: str | os.PathLike[str], **options: Any) -> Recording:
        """Starts recording the namespace into a trace file, then starts the program afresh,
        up to its Init: the recording's journal exists at that Init, so the path server's
        library journals from its first call on, and the trace has every cycle whole, whatever
        the speed, from a fresh point before its first cycle. The Recording (a context manager
        that stops it; options as Controller.record's). The program that ran before is ended
        first; a program that ends, or does not Init, stops the recording again."""
        # The program that runs is ended before the journal exists, so that nothing of it
        # comes into the trace.
        self._stop()
        recording = self.controller.record(path, **options)
        try:
            self._start()
            self.wait_init()
        except BaseException:
            recording._discard()
            raise
        return recording

    def greet(self, code: int | str, timeout_ms: int = 20000, repost_ms: int = 250) -> int:
        """Posts a code until the path server answers it: a code posted before its Init is
        wiped by the zero fill. The echo. A time-out after the program has ended says how it
        ended, which is what the test's reader needs, rather than ask whether one runs."""
        try:
            return self.controller.post_until_answered(code, timeout_ms=timeout_ms,
                                                       repost_ms=repost_ms, same_code=True)
        except ControllerTimeoutError as error:
            if (end := self._running().ended()) is None:
                raise
            raise ControllerTimeoutError(f"no echo of {code} within {timeout_ms} ms (the path "
                                         f"server {_shown_path(self.program)} {end})") from error

    def wait(self, timeout_s: float = 10) -> int:
        """The program's exit status once it has ended (the signal's number negated, for
        one that a signal ended), as subprocess gives it."""
        return self._running().wait(timeout_s).returncode

    def end(self) -> None:
        self.controller.close()
        self._stop()

    def _stop(self) -> None:
        """Ends the program and all that it started; vekpslink.FailureError, naming them,
        when something outlived the kill."""
        if self.process is not None:
            process, self.process = self.process, None
            try:
                process.stop()
            finally:
                process.close()


def _namespace_for(node_name: str) -> str:
    # A namespace name holds only A-Z a-z 0-9 _ . - and at most 64 characters.
    tag = re.sub(r"[^A-Za-z0-9_.-]", "_", node_name)[:32]
    return f"pytest-{os.getpid()}-{next(_counter)}-{tag}"


@pytest.fixture
def vekpslink_namespace(request: pytest.FixtureRequest) -> Iterator[str]:
    namespace = _namespace_for(request.node.name)
    remove_namespace(namespace)  # whatever an earlier run under this process id left
    yield namespace
    remove_namespace(namespace)


@pytest.fixture
def path_server(request: pytest.FixtureRequest, vekpslink_namespace: str) -> Iterator[PathServer]:
    program = (request.config.getoption("vekpslink_path_server")
               or os.environ.get("VEKPSLINK_PATH_SERVER"))
    if not program:
        pytest.fail("no path-server program: give --path-server=PROGRAM or set "
                    "VEKPSLINK_PATH_SERVER", pytrace=False)
    server = PathServer(program, vekpslink_namespace)
    try:
        yield server
    finally:
        server.end()
