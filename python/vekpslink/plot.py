"""A picture of a recording's answer times, drawn with matplotlib:

    python3 -m vekpslink.plot TRACE -o FILE.png [--replay REPLAY.json] [--width PX --height PX]

On the left, for each command code, the fraction of its answers slower than a given time (the
complementary distribution, both axes logarithmic so that the tail shows, as
docs/perf/handshake.png draws the handshake's round trips); on the right, every answer time
over the recording, with the cycles that the trace does not know whole marked, and the cycles
at which a replay (`vek-controller replay --json`, saved to REPLAY.json) diverged. Each code
has its own line style and marker shape, so the picture reads without colour.

matplotlib is needed here only; the rest of the package does not need it.
"""

from __future__ import annotations

import argparse
import json
import os
import sys
from collections.abc import Iterable, Sequence
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any

from vekpslink._controller import Error
from vekpslink._trace import TraceCycle, TraceInfo, read_trace

# Dots per inch of the figure: the picture's size in pixels is --width by --height exactly.
_DPI = 100
# Line styles and marker shapes, taken in turn by the command codes: a pair each, told apart
# in black and white.
_LINES = ["-", "--", ":", "-."]
_MARKERS = ["o", "s", "^", "D", "v", "P", "X", "*"]
# Below this answer time the axes are linear, so that an answer of 0 µs has a place.
_LINEAR_BELOW_US = 1.0


@dataclass
class Recording:
    """What the picture shows of a trace, gathered in one pass over its cycles."""

    name: str
    info: TraceInfo
    cycles: int = 0
    first_us: int | None = None
    last_us: int | None = None
    # Per command code: the answer times, and the seconds into the recording they came at.
    answers: dict[int, list[int]] = field(default_factory=dict)
    at_s: dict[int, list[float]] = field(default_factory=dict)
    # The cycles that the trace does not know whole: (seconds, answer time or None).
    not_whole: list[tuple[float, int | None]] = field(default_factory=list)
    # Each cycle's seconds into the recording, for placing a replay's divergences.
    seconds: dict[int, float] = field(default_factory=dict)

    @property
    def length_s(self) -> float:
        if self.first_us is None or self.last_us is None:
            return 0.0
        return (self.last_us - self.first_us) / 1e6


def gather(name: str, info: TraceInfo, cycles: Iterable[TraceCycle]) -> Recording:
    """A Recording of the cycles of a trace."""
    recording = Recording(name, info)
    for cycle in cycles:
        if recording.first_us is None:
            recording.first_us = cycle.command_us
        recording.last_us = cycle.echo_us if cycle.echo_us is not None else cycle.command_us
        at = (cycle.command_us - recording.first_us) / 1e6
        recording.cycles += 1
        recording.seconds[cycle.cycle] = at
        if cycle.answer_us is not None:
            recording.answers.setdefault(cycle.command, []).append(cycle.answer_us)
            recording.at_s.setdefault(cycle.command, []).append(at)
        if not cycle.whole:
            recording.not_whole.append((at, cycle.answer_us))
    return recording


def ccdf(values: Sequence[int]) -> tuple[list[int], list[float]]:
    """The points of the steps of a complementary distribution: for each answer time in
    order, the fraction of the answers that took at least as long."""
    ordered = sorted(values)
    n = len(ordered)
    return ordered, [(n - i) / n for i in range(n)]


def divergences(path: str | os.PathLike[str]) -> list[int]:
    """The cycles at which a replay diverged, from what `vek-controller replay --json` printed
    (one JSON object; its first line that is one, where more was saved with it)."""
    text = Path(path).read_text(encoding="utf-8")
    try:
        summary = json.loads(text)
    except json.JSONDecodeError:
        summary = None
        for line in text.splitlines():
            if line.startswith("{"):
                summary = json.loads(line)
                break
    if not isinstance(summary, dict) or "divergences" not in summary:
        raise ValueError(f"{path}: not the --json summary of vek-controller replay")
    return sorted({int(d["cycle"]) for d in summary["divergences"]})


def _title(recording: Recording) -> str:
    info = recording.info
    length = recording.length_s
    span = f"{length:.3g} s" if length >= 1 else f"{length * 1000:.3g} ms"
    title = (f"{recording.name}: {info.source} trace, {recording.cycles:,} cycles over {span}")
    if info.source == "observer":
        title += ("\nobserver's times: each includes its wake-ups, "
                  f"every {info.interval_us} µs")
    else:
        title += "\nthe journal's times: the path server's, from taking a command to its echo"
    return title


def _style(index: int) -> tuple[str, str]:
    return _LINES[index % len(_LINES)], _MARKERS[index % len(_MARKERS)]


def _draw_ccdf(axes: Any, recording: Recording) -> None:
    for index, code in enumerate(sorted(recording.answers)):
        xs, ys = ccdf(recording.answers[code])
        line, marker = _style(index)
        axes.step(xs, ys, where="post", linestyle=line, linewidth=2, color=f"C{index % 10}",
                  marker=marker, markevery=max(1, len(xs) // 8), markersize=6,
                  label=f"{code} ({len(xs):,} answer{'' if len(xs) == 1 else 's'})")
    axes.set_xscale("symlog", linthresh=_LINEAR_BELOW_US)
    axes.set_yscale("log")
    axes.set_xlim(left=0)
    axes.set_ylim(top=1.2)
    axes.set_xlabel("answer time (µs)")
    axes.set_ylabel("fraction of answers at least as slow")
    axes.grid(True, which="both", alpha=0.3)
    if recording.answers:
        axes.legend(title="command code", loc="lower left", fontsize="small")


def _draw_over_time(axes: Any, recording: Recording, diverged: Sequence[int]) -> None:
    for index, code in enumerate(sorted(recording.answers)):
        _, marker = _style(index)
        axes.plot(recording.at_s[code], recording.answers[code], linestyle="none",
                  marker=marker, markersize=3, color=f"C{index % 10}", alpha=0.6,
                  label=f"{code}")
    answered = [(at, us) for at, us in recording.not_whole if us is not None]
    unanswered = [at for at, us in recording.not_whole if us is None]
    label = f"not whole ({len(recording.not_whole):,})"
    if answered:
        axes.plot([at for at, _ in answered], [us for _, us in answered], linestyle="none",
                  marker="x", markersize=7, color="black", label=label)
        label = "_"
    if unanswered:
        # Without an answer time: on the axis' foot, at their time.
        axes.plot(unanswered, [0.02] * len(unanswered), linestyle="none", marker="x",
                  markersize=7, color="black", label=label,
                  transform=axes.get_xaxis_transform())
    placed = [recording.seconds[c] for c in diverged if c in recording.seconds]
    if placed:
        axes.vlines(placed, 0, 1, transform=axes.get_xaxis_transform(), colors="black",
                    linestyles=(0, (1, 2)), linewidth=1)
        axes.plot(placed, [0.97] * len(placed), linestyle="none", marker="v", markersize=8,
                  color="black", transform=axes.get_xaxis_transform(),
                  label=f"diverged in replay ({len(placed):,})")
    axes.set_yscale("symlog", linthresh=_LINEAR_BELOW_US)
    axes.set_ylim(bottom=0)
    axes.set_xlabel("time into the recording (s)")
    axes.set_ylabel("answer time (µs)")
    axes.grid(True, which="both", alpha=0.3)
    if recording.answers or recording.not_whole or placed:
        axes.legend(loc="upper right", fontsize="small", markerscale=2)


def figure(recording: Recording, width: int, height: int,
           diverged: Sequence[int] = ()) -> Any:
    """The picture of a Recording as a matplotlib Figure of width by height pixels."""
    from matplotlib.figure import Figure  # type: ignore[import]

    picture = Figure(figsize=(width / _DPI, height / _DPI), dpi=_DPI, layout="constrained")
    left, right = picture.subplots(1, 2)
    _draw_ccdf(left, recording)
    _draw_over_time(right, recording, diverged)
    picture.suptitle(_title(recording))
    return picture


def plot(trace: str | os.PathLike[str], output: str | os.PathLike[str], *,
         replay: str | os.PathLike[str] | None = None, width: int = 960,
         height: int = 600) -> Recording:
    """Draws a trace to a PNG file of width by height pixels; the Recording it drew."""
    diverged = divergences(replay) if replay is not None else []
    with read_trace(trace) as reader:
        recording = gather(Path(os.fspath(trace)).name, reader.info, reader)
    from matplotlib.backends.backend_agg import FigureCanvasAgg  # type: ignore[import]

    picture = figure(recording, width, height, diverged)
    FigureCanvasAgg(picture).print_png(os.fspath(output))
    return recording


def _pixels(text: str) -> int:
    value = int(text)
    if not 100 <= value <= 10000:
        raise argparse.ArgumentTypeError(f"'{text}': not a number of pixels from 100 to 10000")
    return value


def main(argv: Sequence[str] | None = None) -> int:
    parser = argparse.ArgumentParser(
        prog="python3 -m vekpslink.plot",
        description="Draws a recording's answer times per command code to a PNG file.")
    parser.add_argument("trace", help="the trace: a file, compressed or not, or a folder")
    parser.add_argument("-o", "--output", required=True, help="the PNG file to write")
    parser.add_argument("--replay", help="what `vek-controller replay --json` printed for the "
                        "trace, to mark its divergences")
    parser.add_argument("--width", type=_pixels, default=960, help="pixels (default 960)")
    parser.add_argument("--height", type=_pixels, default=600, help="pixels (default 600)")
    arguments = parser.parse_args(argv)
    try:
        plot(arguments.trace, arguments.output, replay=arguments.replay,
             width=arguments.width, height=arguments.height)
    except (Error, OSError, ValueError) as error:
        print(f"vekpslink.plot: {error}", file=sys.stderr)
        return 1
    except ModuleNotFoundError as error:
        print(f"vekpslink.plot: needs {error.name} (Debian: apt install python3-matplotlib)",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
