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
                         removed. It runs past its Init when the test begins; restart()
                         starts it afresh, record(path) records it from its Init on, and
                         assert_replays(trace) replays a trace against it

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
        path_server.assert_replays(trace)   # against the program afresh: judges every cycle

The replay starts the program afresh itself, up to its Init, so it judges from there on
whether or not the recording's journal has outlasted the recording (on Windows it goes with
its last handle).
"""

import itertools
import math
import os
import re
from collections.abc import Iterator
from typing import Any

import pytest

from vekpslink import (Controller, ControllerTimeoutError, Program, Recording, ReplayResult,
                       UsageError, remove_namespace)
from vekpslink._controller import _asserted, _shown_path

_counter = itertools.count(1)


def pytest_addoption(parser: pytest.Parser) -> None:
    group = parser.getgroup("vekpslink")
    group.addoption("--path-server", dest="vekpslink_path_server", default=None,
                    help="the path-server program that the path_server fixture starts "
                         "(default: $VEKPSLINK_PATH_SERVER)")


class PathServer:
    """A path-server program running in a namespace of its own, with the controller's side
    open there from before the program starts. The program starts, up to its Init, at the
    first call that needs it (the path_server fixture's start() before the test)."""

    # How long a start waits for the program's Init when no call says otherwise.
    init_timeout_s: float = 20

    def __init__(self, program: str, namespace: str) -> None:
        self.program = program
        self.namespace = namespace
        self.process: Program | None = None  # the running Program
        self._ended = False
        self.controller = Controller(namespace)

    def _not_ended(self) -> None:
        if self._ended:
            raise UsageError(f"the path server {_shown_path(self.program)} was ended")

    def _running(self) -> Program:
        self._not_ended()
        if self.process is None:
            self.start()
        assert self.process is not None  # start() has set it, or raised
        return self.process

    def start(self, timeout_s: float | None = None) -> None:
        """Starts the program up to its Init unless it runs: what is posted from then on is
        its own, and a trace recorded from here on starts at a fresh link. FailureError when
        the program cannot be started or ends before its Init, ControllerTimeoutError (a
        TimeoutError) when it runs without one after timeout_s seconds (None: init_timeout_s);
        it is ended again then, and the next call that needs it starts it afresh."""
        self._not_ended()
        if self.process is not None:
            return
        seconds = self.init_timeout_s if timeout_s is None else timeout_s
        self.process = Program.start_until_init(self.controller, self.program,
                                                max(1, math.ceil(seconds * 1000)))

    def wait_init(self, timeout_s: float = 20) -> None:
        """Waits until the program's Init has zero-filled the link, starting it as start()
        does: a program that runs has done its Init already. Errors as start()'s."""
        self.start(timeout_s)

    def restart(self) -> None:
        """Ends the program if it still runs and starts it afresh in the same namespace, up
        to its Init: for a replay against a path server that knows nothing yet. On POSIX the
        journal that a recording made stays in the namespace once the recording has ended, so
        the new program's Init attaches to it, and a replay of a journal's trace takes the
        journal over and judges from that Init on. On Windows the journal goes with the
        recording: replay through assert_replays() or replay() here, which start the program
        themselves."""
        self._not_ended()
        self._stop()
        self.start()

    def record(self, path: str | os.PathLike[str], **options: Any) -> Recording:
        """Starts recording the namespace into a trace file, then starts the program afresh,
        up to its Init: the recording's journal exists at that Init, so the path server's
        library journals from its first call on, and the trace has every cycle whole, whatever
        the speed, from a fresh point before its first cycle. The Recording (a context manager
        that stops it; options as Controller.record's). The program that ran before is ended
        first; a program that ends, or does not Init, stops the recording again."""
        # The program that runs is ended before the journal exists, so that nothing of it
        # comes into the trace.
        self._not_ended()
        self._stop()
        recording = self.controller.record(path, **options)
        try:
            self.start()
        except BaseException:
            recording._discard()
            raise
        return recording

    def replay(self, trace: str | os.PathLike[str], **options: Any) -> ReplayResult:
        """Replays a trace against the program, as vekpslink.replay does and with its options;
        the replay starts the program afresh itself, up to its Init, before the first cycle
        that it plays and wherever the recorded path server began again, so it needs no
        restart() before it, on any system. The program that it started last runs on."""
        return self._running().replay(trace, **options)

    def assert_replays(self, trace: str | os.PathLike[str], **options: Any) -> ReplayResult:
        """replay() as one test assertion, as vekpslink.assert_replays is."""
        return _asserted(trace, lambda: self.replay(trace, **options))

    def greet(self, code: int | str, timeout_ms: int = 20000, repost_ms: int = 250) -> int:
        """Posts a code until the path server answers it, again every repost_ms; the echo. A
        program not started yet is started first, as start() does, within timeout_ms. A
        time-out after the program has ended says how it ended, which is what the test's reader
        needs, rather than ask whether one runs."""
        if self.process is None:
            self.start(timeout_ms / 1000)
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
        self._ended = True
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
        server.start()
        yield server
    finally:
        server.end()
