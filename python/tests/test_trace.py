"""Reading a recording from Python: read_trace gives what the tool's `trace export` gives, cycle
by cycle, for a plain, a compressed and a pieced trace; the reader is closed however the reading
ends; trace_dataframe's columns and values; the package without pandas and matplotlib; and the
picture, which must be a PNG of the size asked for."""

import csv
import gzip
import io
import json
import os
import shutil
import struct
import subprocess
import sys
from pathlib import Path

import pytest

import vekpslink
from vekpslink import TraceCycle, TraceInfo, plot
from vekpslink._library import library_path

REPOSITORY = Path(__file__).resolve().parents[2]
# The demo's codes (examples/README.md): a hello, a cycle with results, and the stop code.
HELLO, RESULTS, STOP = 100, 101, 199
RESULT_CYCLES = 12


def vek_controller():
    """The tool of the build whose library the package loaded, or VEK_CONTROLLER's."""
    explicit = os.environ.get("VEK_CONTROLLER")
    if explicit:
        return explicit
    build = Path(library_path()).resolve().parents[1]
    return str(build / "tools" / "vek-controller")


def export(trace):
    """The rows of `vek-controller trace export TRACE`, as TraceCycle, in the tool's order."""
    run = subprocess.run([vek_controller(), "trace", "export", str(trace)], capture_output=True,
                         text=True, check=False)
    assert run.returncode == 0, run.stderr
    return [exported_cycle(row) for row in csv.DictReader(io.StringIO(run.stdout))]


def _number(text):
    return None if text == "" else int(text)


def exported_cycle(row):
    """A row of the tool's CSV as a TraceCycle: an empty value is none, whole is 1 or 0 (true
    or false)."""
    return TraceCycle(
        cycle=int(row["cycle"]),
        command_us=int(row["command_us"]),
        echo_us=_number(row["echo_us"]),
        answer_us=_number(row["answer_us"]),
        command=int(row["command"]),
        echo=_number(row["echo"]),
        whole=row["whole"] in ("1", "true"),
        why=row["why"],
        changed_fields=int(row["changed_fields"]),
    )


@pytest.fixture
def recorded(path_server, tmp_path):
    """A journal's trace of the demo's codes from the path server's Init: a hello, cycles with
    results, the stop code."""
    trace = tmp_path / "run.jsonl"
    with path_server.record(trace) as recording:
        link = path_server.controller
        link.post(HELLO)
        assert link.wait_echo(5000) == HELLO
        for k in range(RESULT_CYCLES):
            link.write("VisionAddressInfo", [10 + k, 20, 30, 40])
            link.write("SortStatus[0]", k)
            link.post(RESULTS)
            assert link.wait_echo(5000) == RESULTS
        link.post(STOP)
        assert link.wait_echo(5000) == STOP
        path_server.wait()
    assert recording.summary.whole == RESULT_CYCLES + 2
    return trace


def compressed(trace):
    """The same trace compressed with gzip and with zstd, beside it."""
    made = []
    with open(trace, "rb") as plain, gzip.open(f"{trace}.gz", "wb") as packed:
        shutil.copyfileobj(plain, packed)
    made.append(Path(f"{trace}.gz"))
    if shutil.which("zstd"):
        subprocess.run(["zstd", "-q", str(trace), "-o", f"{trace}.zst"], check=True)
        made.append(Path(f"{trace}.zst"))
    return made


def committed_fixtures():
    """The small fixture traces of the tool's own tests, with known times."""
    folder = REPOSITORY / "tests" / "trace" / "fixtures"
    if not folder.is_dir():
        return []
    return sorted(p for p in folder.iterdir() if not p.name.startswith(("README", ".")))


@pytest.mark.parametrize("fixture", committed_fixtures(), ids=lambda p: p.name)
def test_the_reader_and_the_tool_agree_on_each_fixture(fixture):
    with vekpslink.read_trace(fixture) as trace:
        cycles = list(trace)
    assert cycles == export(fixture)


def test_the_reader_and_the_tool_agree_on_a_recording_plain_and_compressed(recorded):
    cycles = list(vekpslink.read_trace(recorded))
    # What the run posted, in its order, each answered and whole.
    assert [c.command for c in cycles] == [HELLO] + [RESULTS] * RESULT_CYCLES + [STOP]
    assert [c.echo for c in cycles] == [c.command for c in cycles]
    assert all(c.whole and c.why == "" for c in cycles)
    assert all(c.answer_us == c.echo_us - c.command_us >= 0 for c in cycles)
    assert [c.cycle for c in cycles] == sorted({c.cycle for c in cycles})
    for trace in [recorded, *compressed(recorded)]:
        assert list(vekpslink.read_trace(trace)) == cycles, trace.name
        assert export(trace) == cycles, trace.name


def test_the_info_tells_a_journal_trace(recorded):
    info = vekpslink.trace_info(recorded)
    assert (info.path, info.source, info.dropped_cycles) == (str(recorded), "journal", 0)
    header = json.loads(recorded.read_text().splitlines()[0])
    assert info.version == header["version"]


def test_the_reader_is_closed_however_the_reading_ends(recorded, tmp_path):
    # At the last cycle.
    trace = vekpslink.read_trace(recorded)
    assert len(list(trace)) == RESULT_CYCLES + 2 and trace.closed
    assert list(trace) == []  # read to its end, as a file's lines
    # A loop left early.
    trace = vekpslink.read_trace(recorded)
    for cycle in trace:
        break
    assert trace.closed
    with pytest.raises(ValueError, match="closed trace"):
        list(trace)
    # The end of a with block, before any cycle.
    with vekpslink.read_trace(recorded) as trace:
        assert not trace.closed
    assert trace.closed
    # A read that fails: a line that is no trace's, after the first cycles.
    broken = tmp_path / "broken.jsonl"
    lines = recorded.read_text().splitlines(keepends=True)
    broken.write_text("".join(lines[:-2]) + "{this is no line of a trace\n")
    trace = vekpslink.read_trace(broken)
    with pytest.raises(vekpslink.Error, match="broken.jsonl"):
        list(trace)
    assert trace.closed


def test_a_last_line_cut_short_is_a_note_not_a_fault(recorded, tmp_path):
    # As a recorder killed mid-write leaves it: the last line without its end.
    cut = tmp_path / "cut.jsonl"
    text = recorded.read_text()
    last = text.rstrip("\n").rfind("\n") + 1
    cut.write_text(text[:last + (len(text) - last) // 2])
    trace = vekpslink.read_trace(cut)
    cycles = list(trace)
    assert cycles == export(cut) and len(cycles) >= RESULT_CYCLES
    assert len(trace.notes) == 1 and "cut.jsonl" in trace.notes[0], trace.notes


@pytest.mark.parametrize("path, error", [
    ("no-such-trace.jsonl", vekpslink.Error),
    ("a\0b.jsonl", ValueError),
    (7, TypeError),
])
def test_a_trace_that_cannot_be_opened_is_refused(tmp_path, path, error):
    if isinstance(path, str):
        path = str(tmp_path / path)
    with pytest.raises(error):
        vekpslink.read_trace(path)


def test_the_dataframe_has_a_column_for_each_field_with_the_readers_values(recorded):
    pandas = pytest.importorskip("pandas")
    frame = vekpslink.trace_dataframe(recorded)
    cycles = list(vekpslink.read_trace(recorded))
    assert list(frame.columns) == ["cycle", "command_us", "echo_us", "answer_us", "command",
                                   "echo", "whole", "why", "changed_fields"]
    assert len(frame) == len(cycles)
    assert frame["command"].tolist() == [c.command for c in cycles]
    assert frame["answer_us"].tolist() == [c.answer_us for c in cycles]
    assert frame["whole"].dtype == bool
    assert (frame["answer_us"] == frame["echo_us"] - frame["command_us"]).all()
    # A reader's method, and an iterable of cycles, give the same.
    pandas.testing.assert_frame_equal(vekpslink.read_trace(recorded).to_dataframe(), frame)
    pandas.testing.assert_frame_equal(vekpslink.trace_dataframe(iter(cycles)), frame)


def test_a_cycle_without_an_echo_is_missing_in_the_dataframe_not_a_float():
    pytest.importorskip("pandas")
    cycles = [TraceCycle(1, 1000, 1007, 7, 101, 101, True, "", 3),
              TraceCycle(2, 2000, None, None, 101, None, False, "lost", 0)]
    frame = vekpslink.trace_dataframe(cycles)
    assert str(frame["answer_us"].dtype) == "Int64" and str(frame["echo"].dtype) == "Int32"
    assert frame["answer_us"].tolist()[0] == 7 and frame["answer_us"].isna().tolist() == [
        False, True]
    assert frame["why"].tolist() == ["", "lost"]


def test_without_pandas_the_dataframe_names_it_and_the_package_still_loads():
    # pandas and matplotlib made unimportable in a fresh interpreter.
    program = """
import sys
sys.modules["pandas"] = None
sys.modules["matplotlib"] = None
import vekpslink, vekpslink.plot
try:
    vekpslink.trace_dataframe([])
except ModuleNotFoundError as error:
    print(error.name, "|", error)
"""
    run = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True,
                         check=False, env=os.environ)
    assert run.returncode == 0, run.stderr
    name, text = run.stdout.strip().split(" | ")
    assert name == "pandas" and "python3-pandas" in text


def png_size(path):
    """The width and height in a PNG's header (its IHDR chunk, first after the signature)."""
    head = Path(path).read_bytes()[:24]
    assert head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR", head
    return struct.unpack(">II", head[16:24])


@pytest.mark.parametrize("size", [(640, 480), (1200, 500)])
def test_the_plot_is_a_png_of_the_size_asked_for(recorded, tmp_path, size):
    pytest.importorskip("matplotlib")
    replay = tmp_path / "replay.json"
    replay.write_text(json.dumps({"diverged": 1, "divergences": [{"cycle": 3}]}) + "\n")
    out = tmp_path / "run.png"
    run = subprocess.run([sys.executable, "-m", "vekpslink.plot", str(recorded), "-o", str(out),
                          "--replay", str(replay), "--width", str(size[0]),
                          "--height", str(size[1])],
                         capture_output=True, text=True, check=False, env=os.environ)
    assert run.returncode == 0, run.stderr
    assert png_size(out) == size


@pytest.mark.parametrize("arguments, message", [
    (["--width", "20"], "'20': not a number of pixels from 100 to 10000"),
    (["--replay", "{trace}"], "not the --json summary of vek-controller replay"),
])
def test_the_plot_refuses_what_it_cannot_draw(recorded, tmp_path, arguments, message):
    pytest.importorskip("matplotlib")
    arguments = [a.format(trace=recorded) for a in arguments]
    run = subprocess.run([sys.executable, "-m", "vekpslink.plot", str(recorded), "-o",
                          str(tmp_path / "x.png"), *arguments],
                         capture_output=True, text=True, check=False, env=os.environ)
    assert run.returncode != 0 and message in run.stderr
    assert not (tmp_path / "x.png").exists()


def test_the_distribution_steps_through_each_answer_time():
    assert plot.ccdf([3, 1, 2, 2]) == ([1, 2, 2, 3], [1.0, 0.75, 0.5, 0.25])


@pytest.mark.parametrize("source, interval_us, words", [
    ("journal", 0, ["journal trace", "3 cycles", "from taking a command to its echo"]),
    ("observer", 1000, ["observer trace", "3 cycles", "includes its wake-ups, every 1000 µs"]),
])
def test_the_title_names_the_recording_its_kind_and_length(source, interval_us, words):
    cycles = [TraceCycle(n, 1_000_000 * n, 1_000_000 * n + 5, 5, 101, 101, True, "", 1)
              for n in range(1, 4)]
    recording = plot.gather("run.jsonl", TraceInfo("run.jsonl", source, 3, interval_us, 0),
                            cycles)
    title = plot._title(recording)
    assert title.startswith("run.jsonl: ") and "over 2 s" in title
    for word in words:
        assert word in title


def test_each_code_is_drawn_with_its_own_line_and_marker_and_its_count_in_the_legend():
    pytest.importorskip("matplotlib")
    codes = [100, 101, 102, 103, 104]
    cycles = [TraceCycle(n, 100 * n, 100 * n + n % 7, n % 7, codes[n % 5], codes[n % 5],
                         n % 11 != 0, "" if n % 11 else "lost", 0) for n in range(1, 101)]
    recording = plot.gather("t", TraceInfo("t", "journal", 3, 0, 0), cycles)
    left, right = plot.figure(recording, 800, 400, diverged=[5, 999]).axes
    lines = left.get_lines()
    assert [line.get_label() for line in lines] == [f"{c} (20 answers)" for c in codes]
    styles = {(line.get_linestyle(), line.get_marker()) for line in lines}
    assert len(styles) == len(codes)
    labels = [t.get_text() for t in right.get_legend().get_texts()]
    # The cycles 11, 22, ... are not whole; only cycle 5 of the divergences is in the trace.
    assert labels[-2:] == ["not whole (9)", "diverged in replay (1)"]
    assert left.get_xlabel() == "answer time (µs)" and right.get_ylabel() == "answer time (µs)"
