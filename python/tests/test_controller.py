"""The vekpslink package over the controller library: refusals as exceptions that carry the
library's text, numbers that ctypes would wrap refused instead, places and tables as Python
values, the library's lookup, and the path_server fixture's namespace."""

import _ctypes
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

import vekpslink
from vekpslink import Controller, _controller
from vekpslink.pytest_plugin import PathServer

PACKAGE = Path(vekpslink.__file__).resolve().parent


@pytest.fixture
def link(vekpslink_namespace):
    with Controller(vekpslink_namespace) as controller:
        yield controller


@pytest.mark.parametrize("call, error, message", [
    (lambda c: c.read("NoSuchField"), vekpslink.UsageError,
     "unknown field 'NoSuchField' (`vek-controller layout` lists them)"),
    (lambda c: c.write("NextDie[0]", 1), vekpslink.UsageError,
     "NextDie is written by the path server (force=True writes it anyway)"),
    (lambda c: c.write("SortStatus[0]", [1, 2]), vekpslink.UsageError,
     "SortStatus[0] takes 1 value, not 2"),
    # Numbers wider than the library's arguments, which ctypes would wrap silently.
    (lambda c: c.write("SortStatus[0]", 2**31), vekpslink.UsageError,
     "'2147483648': not a 32-bit integer (-2147483648 to 2147483647, or 0x hex)"),
    (lambda c: c.write("SortStatus[0]", "0x100000000"), vekpslink.UsageError,
     "'0x100000000': not a 32-bit word (hex 0x0 to 0xFFFFFFFF)"),
    (lambda c: c.post(-(2**31) - 1), vekpslink.UsageError,
     "'-2147483649': not a 32-bit integer (-2147483648 to 2147483647, or 0x hex)"),
    (lambda c: c.wait_echo(2**32 + 5), vekpslink.UsageError,
     "time-out '4294967301': not a number from 0 to 86400000"),
    (lambda c: c.wait_echo(86400001), vekpslink.UsageError,
     "time-out '86400001': not a number from 0 to 86400000"),
    (lambda c: c.read_word(2**32), vekpslink.UsageError,
     "word 4294967296 is outside the data block (0..10323)"),
    (lambda c: c.write_table("VisionAddressTable", [[1, 2, 3]]), vekpslink.UsageError,
     "VisionAddressTable[0] takes 4 values, not 3"),
    (lambda c: c.write_table("AbortBinID", [[1]]), vekpslink.UsageError,
     "AbortBinID is not a table (use write)"),
    (lambda c: c.wait_echo(0), vekpslink.ControllerTimeoutError,
     "no echo within 0 ms (is a path server running with the same RTAPI_NAMESPACE? "
     "this is '{ns}')"),
    (lambda c: c.wait_ready("NextBinReady", 10), vekpslink.ControllerTimeoutError,
     "wait-ready NextBinReady: still 0 after 10 ms"),
])
def test_refusals_carry_the_librarys_text(link, vekpslink_namespace, call, error, message):
    before = [link.read_word(w) for w in range(10324)]
    with pytest.raises(error) as raised:
        call(link)
    assert str(raised.value) == message.replace("{ns}", vekpslink_namespace)
    assert isinstance(raised.value, vekpslink.Error)
    assert [link.read_word(w) for w in range(10324)] == before


# One refusal, the path server's field written without force, in each face's words: Python
# names the keyword that the caller sets, C names vekctl.h's parameter, and both come from the
# one text that the library marks.
def test_a_refusal_names_force_in_each_faces_words(link):
    lib = vekpslink._library.load()
    refusal = "NextDie is written by the path server ("
    with pytest.raises(vekpslink.UsageError) as raised:
        link.write("NextDie[0]", 1)
    faces = [
        ("Python", str(raised.value), refusal + "force=True writes it anyway)"),
        ("C", lib.vekctl_last_error().decode(), refusal + "force writes it anyway)"),
        ("C, marked", lib.vekctl_last_error_marked().decode(),
         refusal + "\x1fforce\x1f writes it anyway)"),
    ]
    for face, says, want in faces:
        assert (face, says) == (face, want)


@pytest.mark.parametrize("marked, worded", [
    ("no mark", "no mark"),
    ("(\x1fforce\x1f writes it anyway)", "(force=True writes it anyway)"),
    ("no state \x1ffrom_start\x1f and \x1facross_gaps\x1f judge anyway",
     "no state from_start=True and across_gaps=True judge anyway"),
    ("\x1ffrom\x1f 5 is after \x1fto\x1f 2", "from_cycle=5 is after to_cycle=2"),
    ("\x1fmin_judged\x1f '7x' is neither", "min_judged='7x' is neither"),
    ("\x1fmin_judged\x1f N accepts fewer", "min_judged= N accepts fewer"),
    ("with \x1fmax_size\x1f or \x1fmax_duration\x1f, the folder",
     "with max_size_bytes= or max_duration_ms=, the folder"),
])
def test_marks_become_the_keywords_a_caller_writes(marked, worded):
    assert vekpslink._controller._worded(marked) == worded


def _wait_echo(namespace):
    with Controller(namespace) as link:
        link.wait_echo(0)


def _wait_for_a_program_that_runs(namespace):
    with vekpslink.Program([sys.executable, "-c", "import time; time.sleep(60)"],
                           namespace) as program:
        program.wait(0.05)


# Each kind of error, from a call that raises it, caught as the built-in that it stands for,
# as a test suite's `except TimeoutError` or `except ValueError` catches the standard
# library's. The kinds that the stand-in never gives, from the library's status.
@pytest.mark.parametrize("call, kind, builtin", [
    (lambda ns: vekpslink.describe("NoSuchField"), vekpslink.UsageError, ValueError),
    (_wait_echo, vekpslink.ControllerTimeoutError, TimeoutError),
    (_wait_for_a_program_that_runs, vekpslink.ControllerTimeoutError, TimeoutError),
    (lambda ns: _controller._check(_controller.UNSUPPORTED), vekpslink.UnsupportedError,
     NotImplementedError),
    (lambda ns: _controller._check(_controller.INTERNAL), vekpslink.InternalError,
     RuntimeError),
    (lambda ns: _controller._check(_controller.NOT_JUDGED), vekpslink.NotJudgedError,
     AssertionError),
], ids=["usage", "wait_echo", "Program.wait", "unsupported", "internal", "not_judged"])
def test_each_error_is_caught_as_the_builtin_it_stands_for(vekpslink_namespace, call, kind,
                                                          builtin):
    try:
        call(vekpslink_namespace)
    except builtin as error:
        assert type(error) is kind
        assert isinstance(error, vekpslink.Error)
    else:
        pytest.fail(f"no {builtin.__name__}")


# What wait_init says of a path server that never reaches its Init: one that ends first, and
# one that runs on without it, whose wait is a time-out.
@pytest.mark.parametrize("script, kind, message", [
    ("exit 3", vekpslink.FailureError,
     "the path server {program} exited with status 3 before its Init"),
    ("exec sleep 60", TimeoutError, "the path server {program} did not Init within 200 ms "
     "(does it open the link in this RTAPI_NAMESPACE?)"),
])
def test_wait_init_says_why_there_was_no_init(vekpslink_namespace, tmp_path, script, kind,
                                             message):
    program = tmp_path / "no_init"
    program.write_text(f"#!/bin/sh\n{script}\n")
    program.chmod(0o755)
    server = PathServer(str(program), vekpslink_namespace)
    try:
        with pytest.raises(kind) as raised:
            server.wait_init(timeout_s=0.2)
    finally:
        server.end()
    assert isinstance(raised.value, vekpslink.Error)
    assert str(raised.value) == message.format(program=program)


def test_a_path_server_that_failed_to_start_is_started_afresh_until_it_is_ended(
        request, vekpslink_namespace, tmp_path):
    program = (request.config.getoption("vekpslink_path_server")
               or os.environ.get("VEKPSLINK_PATH_SERVER"))
    if not program:
        pytest.skip("no path-server program")
    # Ends before its Init at its first start, and is the path server from then on.
    flaky = tmp_path / "flaky.sh"
    started = tmp_path / "started"
    flaky.write_text(f'#!/bin/sh\n[ -e "{started}" ] || {{ touch "{started}"; exit 3; }}\n'
                     f'exec "{program}"\n')
    flaky.chmod(0o755)
    server = PathServer(str(flaky), vekpslink_namespace)
    try:
        assert server.process is None  # nothing runs before a call needs it
        with pytest.raises(vekpslink.FailureError, match="exited with status 3 before its Init"):
            server.wait_init()
        assert server.process is None
        assert server.greet(100) == 100  # started afresh, up to its Init
        assert server.process is not None and server.process.ended() is None
    finally:
        server.end()
    for call in (server.wait_init, server.restart, lambda: server.greet(100)):
        with pytest.raises(vekpslink.UsageError, match=f"^the path server {flaky} was ended$"):
            call()


# What ctypes and a bare truth test would take for something else: a text that a NUL would cut
# short for the library, a flag that is no bool, bytes and dicts that iterate as numbers.
@pytest.mark.parametrize("call, error, message", [
    (lambda c, ns, tmp: vekpslink.Controller(ns + "\0py"), ValueError,
     "namespace: embedded null character"),
    (lambda c, ns, tmp: c.record(tmp / "a.jsonl\0.zst"), ValueError,
     "path: embedded null character"),
    (lambda c, ns, tmp: c.write("AbortBinID", "5\0junk"), ValueError,
     "a word: embedded null character"),
    (lambda c, ns, tmp: c.read("AbortBinID\0[3]"), ValueError,
     "place: embedded null character"),
    (lambda c, ns, tmp: vekpslink.Controller(ns, observe="no"), TypeError,
     "observe must be a bool, not str"),
    (lambda c, ns, tmp: c.write("NextDie", [1, 2, 3, 4], force="no"), TypeError,
     "force must be a bool, not str"),
    (lambda c, ns, tmp: c.write_word(2054, 1, force=1), TypeError,
     "force must be a bool, not int"),
    (lambda c, ns, tmp: c.post_until_answered(5, 0, same_code="no"), TypeError,
     "same_code must be a bool, not str"),
    (lambda c, ns, tmp: vekpslink.replay(tmp / "none.jsonl", ns, across_gaps="no"), TypeError,
     "across_gaps must be a bool, not str"),
    (lambda c, ns, tmp: c.write("AbortBinID", b"\x07"), TypeError,
     "values must be a list, not bytes"),
    (lambda c, ns, tmp: c.write("AbortBinID", {9: 2}), TypeError,
     "values must be a list, not dict"),
    (lambda c, ns, tmp: c.write("AbortBinID", True), TypeError,
     "a word is an int or a str, not bool"),
    (lambda c, ns, tmp: c.write_table("TargetBinFrameTable", [b"\x01\x02"]), TypeError,
     "TargetBinFrameTable[0] must be a list, not bytes"),
])
def test_python_values_that_mean_something_else_are_refused(link, vekpslink_namespace, tmp_path,
                                                            call, error, message):
    before = [link.read_word(w) for w in range(10324)]
    with pytest.raises(error) as raised:
        call(link, vekpslink_namespace, tmp_path)
    assert str(raised.value) == message
    assert [link.read_word(w) for w in range(10324)] == before
    assert list(tmp_path.iterdir()) == []


def test_no_link_and_a_closed_link(vekpslink_namespace):
    with pytest.raises(vekpslink.FailureError, match=r"^no link: VEK_PS_SHM does not exist in "
                       rf"namespace '{vekpslink_namespace}'"):
        Controller(vekpslink_namespace, observe=True)
    with Controller(vekpslink_namespace) as controller:
        with Controller(vekpslink_namespace, observe=True) as observer:
            with pytest.raises(vekpslink.UsageError, match="observing only"):
                observer.write("SortStatus[0]", 1)
    with pytest.raises(vekpslink.UsageError, match="the link is closed"):
        controller.read("AbortBinID")


def test_places_come_back_as_python_values(link):
    link.write("AbortBinID", "0xFFFFFFFF")  # the bits of the word, as the tool reads hex
    assert link.read("AbortBinID") == -1
    link.write("SortStatus", list(range(14)))
    assert link.read("SortStatus") == list(range(14))
    assert link.read("SortStatus[13]") == 13
    link.write_table("TargetBinFrameTable", [[1, 2], [3, 4], [5, 6]], force=True)
    assert link.read("TargetBinFrameTable") == [[1, 2], [3, 4], [5, 6]]
    assert link.read("TargetBinFrameTable[1]") == [3, 4]
    assert link.read("TargetBinFrameCount") == 3
    # Column 1 of entry 2: the table's second column starts 512 words after its first.
    place = vekpslink.describe("TargetBinFrameTable")
    assert (place.kind, place.word, place.columns, place.entries) == ("table", 9286, 2, 512)
    assert link.read_word(9286 + 512 + 2) == 6


def _python(code, **environment):
    """Runs code in a fresh interpreter, so that the library is looked up anew."""
    env = {k: v for k, v in os.environ.items() if k != "VEKCTL_LIBRARY"}
    env.update(environment)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(PACKAGE.parent),
                                                      env.get("PYTHONPATH")]))
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True)


def test_the_library_is_found_through_the_variable(tmp_path):
    result = _python("import vekpslink; vekpslink.describe('AbortBinID')",
                     VEKCTL_LIBRARY=str(tmp_path / "missing.so"))
    assert result.returncode != 0
    assert "VEKCTL_LIBRARY" in result.stderr and "missing.so" in result.stderr
    # A library that loads, but is another one.
    other = _ctypes.__file__
    result = _python("import vekpslink; vekpslink.describe('AbortBinID')", VEKCTL_LIBRARY=other)
    assert result.returncode != 0
    assert result.stderr.splitlines()[-1] == (
        "OSError: cannot load the controller library (set VEKCTL_LIBRARY to its path): "
        f"{other} (VEKCTL_LIBRARY): not the controller library (it has no vekctl_last_error)"
    ), result.stderr


# The built library's file, under its full version (libvekctl.so.0.1.0), and its soname, the
# name up to the version's major (libvekctl.so.0), as the build names them.
BUILT = Path(os.path.realpath(vekpslink.library_path()))
FULL_NAME = BUILT.name
SONAME = re.match(r"libvekctl\.so\.[0-9]+", FULL_NAME).group(0)


def test_the_version_is_the_one_the_build_gave_the_library():
    assert FULL_NAME == f"libvekctl.so.{vekpslink.__version__}"


# The names that a copy of the package holds the library under (each a copy of the file, as
# pip copies package data), and the one that it loads.
@pytest.mark.parametrize("names, loaded", [
    ([SONAME], SONAME),
    ([FULL_NAME], FULL_NAME),
    (["libvekctl.so"], "libvekctl.so"),
    ([FULL_NAME, "libvekctl.so", SONAME], SONAME),
])
def test_the_library_is_found_beside_the_package_under_any_of_its_names(tmp_path, names,
                                                                         loaded):
    assert FULL_NAME != SONAME  # the build gives the file its full version
    copy = tmp_path / "site" / "vekpslink"
    shutil.copytree(PACKAGE, copy, ignore=shutil.ignore_patterns("__pycache__", "*.so*"))
    for name in names:
        shutil.copy(BUILT, copy / name)
    code = ("import sys; sys.path.insert(0, sys.argv[1]); import vekpslink; "
            "vekpslink.describe('AbortBinID'); print(vekpslink.library_path())")
    result = subprocess.run([sys.executable, "-c", code, str(copy.parent)], capture_output=True,
                            text=True, env={k: v for k, v in os.environ.items()
                                            if k != "VEKCTL_LIBRARY"})
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == str(copy / loaded)


def test_the_fixture_removes_its_namespace(pytester):
    # A suite of its own that leaves the link's objects behind in its namespace.
    pytester.makeconftest('pytest_plugins = ["vekpslink.pytest_plugin"]')
    pytester.makepyfile("""
        from vekpslink import Controller
        def test_leaves_objects(vekpslink_namespace):
            Controller(vekpslink_namespace).close()
            print("NAMESPACE=" + vekpslink_namespace)
    """)
    result = pytester.runpytest_subprocess("-s")
    result.assert_outcomes(passed=1)
    namespace = re.search(r"NAMESPACE=(\S+)", result.stdout.str()).group(1)
    assert vekpslink.remove_namespace(namespace) == 0


def test_the_fixture_names_how_a_path_server_ended(vekpslink_namespace, tmp_path, monkeypatch):
    # A path server that does its Init (the zero fill of the word the fixture marks) and then
    # crashes, before it answers anything; its path is longer than a message shows.
    folder = tmp_path / ("d" * 200) / ("e" * 200)
    folder.mkdir(parents=True)
    program = folder / "crashes_after_init"
    program.write_text(f"""#!{sys.executable}
import os, signal
from vekpslink import Controller
with Controller() as link:
    link.write_word(10323, 0, force=True)
os.kill(os.getpid(), signal.SIGSEGV)
""")
    program.chmod(0o755)
    monkeypatch.setenv("VEKCTL_LIBRARY", vekpslink.library_path())
    monkeypatch.setenv("PYTHONPATH", str(PACKAGE.parent))
    server = PathServer(str(program), vekpslink_namespace)
    try:
        server.wait_init()
        with pytest.raises(vekpslink.ControllerTimeoutError) as raised:
            server.greet(100, timeout_ms=2000)
    finally:
        server.end()
    assert str(raised.value) == (f"no echo of 100 within 2000 ms (the path server "
                                 f"{str(program)[:255]}... was killed by signal "
                                 f"{int(signal.SIGSEGV)})")


def _processes_in(namespace):
    """The processes that run with RTAPI_NAMESPACE=namespace in the environment they were
    started with: what is left of a program started there. A zombie has ended."""
    entry = f"RTAPI_NAMESPACE={namespace}".encode()
    found = []
    for process in Path("/proc").iterdir():
        try:
            state = process.joinpath("stat").read_bytes().rpartition(b")")[2].split()[0]
            if process.name.isdigit() and state != b"Z" and \
                    entry in process.joinpath("environ").read_bytes().split(b"\0"):
                found.append(int(process.name))
        except (OSError, IndexError):
            pass  # ended meanwhile, or not a process
    return found


@pytest.mark.skipif(not Path("/proc/self/environ").exists(), reason="needs /proc and /bin/sh")
def test_the_fixture_ends_what_a_wrapper_started(pytester, request, tmp_path):
    program = (request.config.getoption("vekpslink_path_server")
               or os.environ.get("VEKPSLINK_PATH_SERVER"))
    if not program:
        pytest.skip("no path-server program")
    # A wrapper script that starts the path server with & and waits for it.
    wrapper = tmp_path / "wrapper.sh"
    wrapper.write_text(f'#!/bin/sh\n"{program}" &\nwait\n')
    wrapper.chmod(0o755)
    pytester.makeconftest('pytest_plugins = ["vekpslink.pytest_plugin"]')
    pytester.makepyfile("""
        def test_runs(path_server):
            path_server.wait_init()
            print("NAMESPACE=" + path_server.namespace)
    """)
    result = pytester.runpytest_subprocess("-s", f"--path-server={wrapper}")
    result.assert_outcomes(passed=1)
    namespace = re.search(r"NAMESPACE=(\S+)", result.stdout.str()).group(1)
    assert _processes_in(namespace) == []


def test_recording_and_replay_refusals(link, vekpslink_namespace, tmp_path):
    not_a_trace = tmp_path / "hello.jsonl"
    not_a_trace.write_text("hello\n")
    cases = [
        (lambda: link.record(""), vekpslink.UsageError,
         "give the file (or, with max_size_bytes= or max_duration_ms=, the folder) to write"),
        (lambda: link.record(tmp_path / "t.jsonl", interval_us=10), vekpslink.UsageError,
         "interval_us: '10' is not a whole number from 50 to 1000000"),
        (lambda: link.record(tmp_path / "t.jsonl", cycles=-1), vekpslink.UsageError,
         "cycles: '-1' is not a whole number from 1"),
        (lambda: link.record(tmp_path / "no" / "t.jsonl"), vekpslink.FailureError,
         f"cannot create {tmp_path / 'no' / 't.jsonl'}.partial: No such file or directory"),
        (lambda: vekpslink.replay(not_a_trace, vekpslink_namespace), vekpslink.FailureError,
         f"{not_a_trace}:1: malformed line: not JSON (at byte 1, near 'hello')"),
        (lambda: vekpslink.replay(not_a_trace, vekpslink_namespace, from_cycle=5, to_cycle=2),
         vekpslink.UsageError, "from_cycle=5 is after to_cycle=2"),
        (lambda: vekpslink.replay(not_a_trace, vekpslink_namespace, timeout_ms=2**32),
         vekpslink.UsageError, "timeout_ms: '4294967296' is not a whole number from 1"),
    ]
    for call, error, message in cases:
        with pytest.raises(error) as raised:
            call()
        assert str(raised.value) == message


def test_a_changed_answer_fails_the_assertion_with_its_line(path_server, tmp_path):
    trace = tmp_path / "run.jsonl"
    # The recording, then the program: its Init attaches to the journal, whose trace has every
    # cycle whole, posted and taken at once.
    with path_server.record(trace) as recording:
        link = path_server.controller
        for code in (100, 101, 199):
            if code == 101:
                link.write("VisionAddressInfo", [10, 20, 30, 40])
                link.write("SortStatus[0]", 7)
            link.post(code)
            assert link.wait_echo(5000) == code
        path_server.wait()
    assert recording.stop() == recording.summary  # stopping again gives the same summary
    assert (recording.summary.cycles, recording.summary.whole) == (3, 3)
    # Cycle 2, of command 101: the path server's store of NextDie[0] made to say 99.
    store = '"cycle":2,"call":"SetNextDie","field":"NextDie","entry":0,"words":[17]'
    text = trace.read_text()
    assert store in text
    trace.write_text(text.replace(store, store.replace("[17]", "[99]")))

    path_server.restart()
    with pytest.raises(AssertionError) as raised:
        vekpslink.assert_replays(trace, path_server.namespace)
    assert re.fullmatch(rf"replay of {re.escape(str(trace))}: cycle 2 \(command 101, "
                        rf"{re.escape(str(trace))}:\d+\): store 1, NextDie\[0\].*: recorded 99, "
                        r"actual 17", str(raised.value)), str(raised.value)
    # The same trace as a result.
    path_server.restart()
    result = vekpslink.replay(trace, path_server.namespace)
    assert (result.diverged, result.first.cycle, result.first.item, result.first.entry,
            result.first.recorded, result.first.actual) == (1, 2, "NextDie[0]", 0, [99], [17])
    assert not result.passed


def _record_a_run(path_server, trace):
    """Records hello, a cycle and the stop code, which ends the program."""
    with path_server.record(trace) as recording:
        link = path_server.controller
        for code in (100, 101, 199):
            if code == 101:
                link.write("VisionAddressInfo", [10, 20, 30, 40])
                link.write("SortStatus[0]", 7)
            link.post(code)
            assert link.wait_echo(5000) == code
        assert path_server.wait() == 0
    assert (recording.summary.cycles, recording.summary.whole) == (3, 3)


# The fixture's own replay starts the program afresh itself, up to its Init, over a journal
# that it lays out: it needs no restart(), and no journal left over from the recording. The
# namespace emptied after the recording is what a Windows replay finds, where the journal goes
# with its last handle.
@pytest.mark.parametrize("journal_left", [True, False], ids=["journal-left", "journal-gone"])
def test_the_fixture_replays_against_its_program_which_the_replay_starts(path_server, tmp_path,
                                                                        journal_left):
    trace = tmp_path / "run.jsonl"
    _record_a_run(path_server, trace)
    if not journal_left:
        assert vekpslink.remove_namespace(path_server.namespace) > 0
    result = path_server.assert_replays(trace)
    assert (result.judged_words, result.matched, result.diverged) == (3, 3, 0)
    assert path_server.wait() == 0  # the program that the replay started, ended by its stop
    # Cycle 2's store of NextDie[0] made to say 99: the same program, started afresh again.
    store = '"cycle":2,"call":"SetNextDie","field":"NextDie","entry":0,"words":[17]'
    text = trace.read_text()
    assert store in text
    trace.write_text(text.replace(store, store.replace("[17]", "[99]")))
    with pytest.raises(AssertionError) as raised:
        path_server.assert_replays(trace)
    assert re.fullmatch(rf"replay of {re.escape(str(trace))}: cycle 2 \(command 101, "
                        rf"{re.escape(str(trace))}:\d+\): store 1, NextDie\[0\].*: recorded 99, "
                        r"actual 17", str(raised.value)), str(raised.value)
    result = path_server.replay(trace, to_cycle=2)
    assert (result.replayed, result.diverged, result.first.cycle) == (2, 1, 2)
    # The replay stops before the stop code this time: the program it started answers on, over
    # the link that the replay made (the fixture's is the one removed, for journal-gone).
    with Controller(path_server.namespace) as link:
        assert link.post_until_answered(100, timeout_ms=5000) == 100


# A start up to the program's Init refused before anything starts, and one of a program that
# cannot start.
@pytest.mark.parametrize("call, error, message", [
    (lambda c, o: vekpslink.Program.start_until_init(o, ["true"]), vekpslink.UsageError,
     "the program's Init: the link is open for observing only"),
    (lambda c, o: vekpslink.Program.start_until_init(c, ["true"], 0), vekpslink.UsageError,
     "init_timeout_ms: '0' is not a whole number from 1 to {longest}"),
    (lambda c, o: vekpslink.Program.start_until_init(c, ["true"], 2**32), vekpslink.UsageError,
     "init_timeout_ms: '4294967296' is not a whole number from 1 to {longest}"),
    (lambda c, o: vekpslink.Program.start_until_init(c, ["true"], True), TypeError,
     "init_timeout_ms is an int of milliseconds, not bool"),
    (lambda c, o: vekpslink.Program.start_until_init(c, []), vekpslink.UsageError,
     "args: give the program, then its arguments"),
    (lambda c, o: vekpslink.Program.start_until_init(c, ["/no/such/program"]),
     vekpslink.FailureError, "cannot start the path server /no/such/program: No such file or "
     "directory"),
], ids=["observing", "zero", "past-32-bits", "bool", "no-program", "cannot-start"])
def test_a_start_until_init_that_cannot_begin(link, vekpslink_namespace, call, error, message):
    with Controller(vekpslink_namespace, observe=True) as observer:
        with pytest.raises(error) as raised:
            call(link, observer)
    longest = vekpslink._library.limits().timeout_ms
    assert str(raised.value).startswith(message.format(longest=longest)), str(raised.value)


def test_a_recording_begun_before_the_program_stops_when_the_program_does_not_start(
        path_server, tmp_path, monkeypatch):
    # A program that cannot be started: the recording that record() began for it is ended
    # again, and the next one in the namespace is not refused as another recorder's.
    program = tmp_path / "no_such_program"
    monkeypatch.setattr(path_server, "program", str(program))
    with pytest.raises(vekpslink.FailureError) as raised:
        path_server.record(tmp_path / "none.jsonl")
    assert str(raised.value).startswith("cannot start the path server ")
    # The error, which a test keeps, holds what record() held; the recording is ended anyway.
    with Controller(path_server.namespace).record(tmp_path / "next.jsonl") as recording:
        pass
    assert recording.summary.cycles == 0


def test_a_replay_that_judged_too_little_fails_unless_fewer_are_accepted(path_server, tmp_path):
    path_server.wait_init()
    # This build's header, from a recording of nothing; then two hellos from a fresh link, the
    # second one a gap: a replay judges one of the two cycles.
    recorded = tmp_path / "nothing.jsonl"
    with path_server.controller.record(recorded):
        pass
    # An observer's header, for the observer's lines below.
    header = json.loads(recorded.read_text().splitlines()[0])
    header.update(source="observer", interval_us=1000)
    header = json.dumps(header)
    lines = [
        {"type": "fresh", "t_us": 1, "cycle": 1},
        {"type": "command", "t_us": 2, "cycle": 1, "code": 100, "seen": "event", "whole": True},
        {"type": "echo", "t_us": 3, "cycle": 1, "code": 100, "seen": "event", "whole": True},
        {"type": "command", "t_us": 4, "cycle": 2, "code": 100, "seen": "inferred",
         "whole": False, "why": "count-jumped"},
        {"type": "echo", "t_us": 5, "cycle": 2, "code": 100, "seen": "event", "whole": True},
    ]
    trace = tmp_path / "gap.jsonl"
    trace.write_text("\n".join([header] + [json.dumps(line) for line in lines]) + "\n")

    with pytest.raises(vekpslink.NotJudgedError) as raised:
        vekpslink.assert_replays(trace, path_server.namespace)
    assert str(raised.value) == (f"replay of {trace}: judged 1 of 2 cycles, fewer than the 2 "
                                 "required; not judged: 1 after a gap at cycle 2; min_judged "
                                 "accepts fewer")
    # A failed assertion of a test, and one of the package's errors.
    assert isinstance(raised.value, AssertionError) and isinstance(raised.value, vekpslink.Error)
    assert (raised.value.result.judged, raised.value.result.selected) == (1, 2)
    for accepted in (1, 0, "50%", "50.0%", "0%"):
        assert vekpslink.assert_replays(trace, path_server.namespace,
                                        min_judged=accepted).judged == 1
    for required in (2, "51%", "50.01%", "100%"):
        with pytest.raises(vekpslink.NotJudgedError):
            vekpslink.replay(trace, path_server.namespace, min_judged=required)
    # Nothing of the selection can be judged: refused before the replay began.
    with pytest.raises(vekpslink.NotJudgedError) as raised:
        vekpslink.replay(trace, path_server.namespace, from_cycle=2)
    assert raised.value.result is None
    assert str(raised.value).startswith("no cycle of the selection can be judged")
    for wrong, error in ((-1, vekpslink.UsageError), ("101%", vekpslink.UsageError),
                         ("1.234%", vekpslink.UsageError), ("5", vekpslink.UsageError),
                         ("50%\0", vekpslink.UsageError), (True, TypeError), (0.5, TypeError)):
        with pytest.raises(error):
            vekpslink.replay(trace, path_server.namespace, min_judged=wrong)
    assert path_server.controller.post_until_answered(199) == 199
    assert path_server.wait() == 0
