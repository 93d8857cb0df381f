#!/usr/bin/env python3
"""The shell blocks of the project's documents, each run by a test as it stands or marked as one
that needs the reader's own program.

A block's mark is an HTML comment, which a rendered document does not show, on the last line
before its opening fence that is not blank:

    <!-- run by: FILE[, words] -->   FILE runs the block as it stands
    <!-- needs: WHAT -->             the block needs the reader's own WHAT: a path server of
                                     theirs, their install prefix, ...

FILE runs a block in one of two ways, and `check` takes a mark only where FILE does one:
  - FILE takes the block from the document when it runs, through this script (`run` or
    `extract`), so that the two cannot drift: a line of FILE's code calls doc_blocks (the
    script, a shell function or a CMake function of that name) with the document, and FILE
    calls the script with `--run-by FILE`;
  - FILE holds each of the block's commands word for word as a line of its own, or a script
    that FILE runs as `bash SCRIPT` (or `sh SCRIPT`) does, as CI's own script holds the
    README's quick start.
The words of a mark may say `exit status N`: the block must end with that status (a replay
that finds a divergence, say); it runs in a subshell, so that what it sets stays there. A
block of another language may be marked too, with `as PATH`: `run` writes it to PATH in its
scratch copy before the shell blocks run, where they pick it up (a pytest example that the
document's own pytest command then runs, say).

Shell blocks are those labelled sh, bash, shell, console or shell-session (of a console block
only the lines after a `$ ` prompt are commands), and unlabelled ones whose first line that is
not a comment reads as a command: a `$ ` prompt, a known program's name or a path to one,
after any VARIABLE=value words. An unlabelled block of a program's output ("demo: 1000
cycles", "vek-controller: dump: ...") is not one.

`run` runs the blocks that FILE runs of each document given, document after document, in one
shell: each top-level command must end with status 0 (an `a && b` whose `a` fails too, which
`set -e` would let pass) unless its block says otherwise, and nothing of the blocks may still
run --grace seconds (10 unless given) after the last one ends. By default the folder is a scratch copy of the repository
whose build/default holds links to the build's folders, so that a block's
`build/default/tools/vek-controller` is the build's and what the blocks write stays in the
copy; RTAPI_NAMESPACE is one of the run's own unless a block sets one. A namespace that a block
names itself is the same for every run, so runs that name it take turns (a lock in the system's
temporary folder), and its objects are removed before and after. With --in-tree the blocks
run in the repository itself, for a script such as CI's that builds it, and with --in DIR in
a folder that the caller made (an unpacked archive).

Usage:
  doc_blocks.py [--root DIR] check [DOC...]
      every shell block of each DOC (default: README.md, docs/*.md, examples/**/README.md) has
      a mark, and each mark holds
  doc_blocks.py [--root DIR] extract --run-by FILE DOC
      the commands of the blocks of DOC that FILE runs, one block after another
  doc_blocks.py [--root DIR] run --run-by FILE [--in-tree | --in DIR | --build DIR]
                                 [--timeout S] [--grace S] DOC...
      runs those blocks as above

Exit status: 0 when all holds, 1 when a check or a run fails, 2 for a usage error.
"""

import argparse
import ctypes
import fcntl
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import types
import typing
from dataclasses import dataclass, field
from pathlib import Path

SHELL_LANGUAGES = {"sh", "bash", "shell", "console", "shell-session"}
CONSOLE_LANGUAGES = {"console", "shell-session"}
# The programs whose name at the start of an unlabelled block's line makes it a command.
KNOWN_PROGRAMS = {
    ".", "apt", "apt-get", "bash", "cc", "cd", "cmake", "cp", "ctest", "echo", "env", "export",
    "g++", "gcc", "git", "i686-w64-mingw32-gcc", "kill", "ln", "ls", "make", "mkdir", "mv",
    "ninja", "pip", "pip3", "pkg-config", "pytest", "python", "python3", "rm", "rtapi_clean",
    "set", "sh", "sleep", "source", "sudo", "tar", "taskset", "unset", "unzip", "until",
    "vek-controller", "wait", "while", "wine", "wine64", "wineboot", "x86_64-w64-mingw32-gcc",
}
MARK = re.compile(r"^<!--\s*(run by|needs):\s*(.*?)\s*-->$")
FENCE = re.compile(r"^(\s*)(`{3,}|~{3,})\s*([^\s`]*)")
EXIT_STATUS = re.compile(r"\bexit status (\d+)\b")
WRITE_AS = re.compile(r"\bas ([\w/.-]*\w\.\w+)")
NAMESPACE = re.compile(r"""\bRTAPI_NAMESPACE=(['"]?)([A-Za-z0-9_.-]+)\1(?=\s|;|&|$)""")
# What a test's run leaves out of its scratch copy of the repository.
NOT_COPIED_AT_TOP = {".git", "build", "dist", "out", ".venv", ".cache"}
NOT_COPIED = {"__pycache__"}


@dataclass
class Block:
    """A fenced block of a document: where it is, its language, its text and its mark."""

    doc: str  # the document's path relative to the repository
    line: int  # the line of the opening fence, from 1
    language: str
    lines: list[str]
    mark: str | None = None  # "run by" or "needs"
    mark_value: str = ""
    mark_line: int = 0

    @property
    def where(self) -> str:
        return f"{self.doc}:{self.line}"

    @property
    def is_shell(self) -> bool:
        if self.language in SHELL_LANGUAGES:
            return True
        return self.language == "" and looks_like_commands(self.lines)

    @property
    def runner(self) -> str:
        """The file that a `run by` mark names."""
        return self.mark_value.split(",")[0].split()[0] if self.mark_value.strip() else ""

    @property
    def expected_status(self) -> int:
        found = EXIT_STATUS.search(self.mark_value)
        return int(found.group(1)) if found else 0

    @property
    def write_as(self) -> str | None:
        found = WRITE_AS.search(self.mark_value)
        return found.group(1) if found else None

    def commands(self) -> list[str]:
        """The block's commands line by line: its lines, or of a console block the lines after
        the prompt, with its output as blank lines."""
        if self.language not in CONSOLE_LANGUAGES:
            return list(self.lines)
        commands, continued = [], False
        for line in self.lines:
            if line.startswith("$ "):
                commands.append(line[2:])
            elif continued:
                commands.append(line[2:] if line.startswith("> ") else line)
            else:
                commands.append("")
            continued = bool(commands[-1]) and line.endswith("\\")
        return commands


@dataclass
class Problem:
    where: str
    what: str

    def __str__(self) -> str:
        return f"{self.where}: {self.what}"


def looks_like_commands(lines: list[str]) -> bool:
    """Whether an unlabelled block reads as shell: its first line that is not blank or a
    comment starts with a prompt, or with a known program or a path after any assignments."""
    for line in lines:
        text = line.strip()
        if not text or text.startswith("#"):
            continue
        if text.startswith("$ "):
            return True
        words = text.split()
        while words and re.match(r"^[A-Za-z_][A-Za-z0-9_]*=", words[0]):
            words.pop(0)
        if not words:
            return True  # assignments alone
        first = words[0]
        if first.endswith(":"):
            return False  # a program's message: "demo: 1000 cycles", "rtapi: open ..."
        return first in KNOWN_PROGRAMS or re.fullmatch(r"[\w.~$-]*(/[\w.${}-]+)+", first) is not None
    return False


def read_blocks(root: Path, doc: str) -> tuple[list[Block], list[Problem]]:
    """Every fenced block of a document with its mark, and the marks that stand before no
    block."""
    lines = (root / doc).read_text(encoding="utf-8").splitlines()
    blocks, problems = [], []
    pending = None  # a mark waiting for its block: (line number, kind, value)
    index = 0
    while index < len(lines):
        stripped = lines[index].strip()
        opening = FENCE.match(lines[index])
        if opening:
            indent, fence, language = opening.groups()
            body, after = _block_body(lines, index + 1, fence)
            block = Block(doc, index + 1, language.lower(),
                          [_dedent(text, len(indent)) for text in body])
            if pending:
                block.mark_line, block.mark, block.mark_value = pending
                pending = None
            blocks.append(block)
            index = after
            continue
        if pending and stripped:
            problems.append(Problem(f"{doc}:{pending[0]}", "a mark with no block right after it"))
            pending = None
        mark = MARK.match(stripped)
        if mark:
            pending = (index + 1, mark.group(1), mark.group(2))
        index += 1
    if pending:
        problems.append(Problem(f"{doc}:{pending[0]}", "a mark with no block right after it"))
    return blocks, problems


def _block_body(lines: list[str], start: int, fence: str) -> tuple[list[str], int]:
    """The lines of a block from start up to its closing fence, and the index after that."""
    closing = re.compile(r"^\s*" + re.escape(fence[0]) + "{" + str(len(fence)) + r",}\s*$")
    body = []
    index = start
    while index < len(lines) and not closing.match(lines[index]):
        body.append(lines[index])
        index += 1
    return body, index + 1


def _dedent(text: str, width: int) -> str:
    """A block line without the indentation of its fence (inside a list item)."""
    cut = 0
    while cut < width and cut < len(text) and text[cut] == " ":
        cut += 1
    return text[cut:]


def default_docs(root: Path) -> list[str]:
    """README.md, docs/*.md and examples/**/README.md, as paths relative to the repository."""
    docs = [root / "README.md"]
    docs += sorted((root / "docs").glob("*.md"))
    docs += sorted((root / "examples").glob("**/README.md"))
    return [str(doc.relative_to(root)) for doc in docs if doc.is_file()]


# ---- check ------------------------------------------------------------------------------------


def split_commands(lines: list[str]) -> list[tuple[int, str]]:
    """The top-level commands of a block's lines, each with the index of its first line: lines
    joined until bash reads them as complete (a continued line, a loop, a here-document)."""
    commands: list[tuple[int, str]] = []
    pending: list[str] = []
    first = 0
    for index, line in enumerate(lines):
        if not pending:
            if not line.strip() or line.strip().startswith("#"):
                continue
            first = index
        pending.append(line)
        text = "\n".join(pending)
        if line.endswith("\\") or not _complete(text):
            continue
        commands.append((first, text))
        pending = []
    if pending:
        commands.append((first, "\n".join(pending)))
    return commands


def _complete(text: str) -> bool:
    result = subprocess.run(["bash", "-n"], input=text, text=True, capture_output=True)
    return result.returncode == 0 and not result.stderr


def _words(command: str) -> list[str] | None:
    """A command's words without its comment, or None where the shell's quoting is beyond
    shlex."""
    try:
        return shlex.split(command.replace("\\\n", " "), comments=True)
    except ValueError:
        return None


def _held_lines(root: Path, script: str, seen: set[str]) -> list[list[str]]:
    """The words of every line of a script and of the scripts that it runs as `bash SCRIPT`
    or `sh SCRIPT`."""
    if script in seen or not (root / script).is_file():
        return []
    seen.add(script)
    text = (root / script).read_text(encoding="utf-8", errors="replace")
    held = []
    for line in text.replace("\\\n", " ").splitlines():
        words = _words(line)
        if not words:
            continue
        held.append(words)
        if len(words) >= 2 and words[0] in ("bash", "sh"):
            held += _held_lines(root, words[1], seen)
    return held


def _names(text: str, name: str) -> bool:
    return re.search(r"(?<![\w/.-])" + re.escape(name) + r"(?![\w/-]|\.\w)", text) is not None


def takes_blocks(text: str, runner: str, doc: str) -> bool:
    """Whether a runner's text takes the document's blocks through this script: it calls
    doc_blocks.py with `--run-by RUNNER`, and one of its lines that is no comment (continued
    lines joined) names doc_blocks with the document, as a call of the script, of a shell
    function of that name or of the CMake function that registers a document's test does."""
    lines = [line for line in text.replace("\\\n", " ").splitlines()
             if not line.lstrip().startswith("#")]
    code = "\n".join(lines)
    if "doc_blocks.py" not in code or not re.search(
            r"--run-by\s+['\"]?" + re.escape(runner) + r"(?![\w/.-])", code):
        return False
    return any("doc_blocks" in line and _names(line, doc) for line in lines)


def check_mark(root: Path, block: Block) -> list[Problem]:
    """What is wrong with a block's mark: none, a needs without a reason, a runner that does
    not run it."""
    if block.mark is None:
        inside = next((line.strip() for line in block.lines if line.strip()), "")
        if re.match(r"#\s*(run by|needs):", inside):
            return [Problem(block.where, f"`{inside}` inside the block is no mark: the mark is "
                            "an HTML comment on the line before the block, `<!-- run by: FILE -->` "
                            "or `<!-- needs: WHAT -->`")]
        return [Problem(block.where, "a shell block without a mark: put `<!-- run by: FILE -->` "
                        "(a test or script that runs it as it stands) or `<!-- needs: WHAT -->` "
                        "(it needs the reader's own program) on the line before it")]
    if block.mark == "needs":
        if not block.mark_value:
            return [Problem(block.where, "`needs:` says nothing: say what the block needs")]
        return []
    runner = block.runner
    if not runner:
        return [Problem(block.where, "`run by:` names no file")]
    if not (root / runner).is_file():
        return [Problem(block.where, f"`run by: {runner}`: there is no such file")]
    text = (root / runner).read_text(encoding="utf-8", errors="replace")
    if takes_blocks(text, runner, block.doc):
        return []
    if not block.is_shell:
        return [Problem(block.where, f"`run by: {runner}`: {runner} does not take the block from "
                        f"{block.doc} through tools/doc_blocks.py")]
    held = _held_lines(root, runner, set())
    for _, command in split_commands(block.commands()):
        words = _words(command)
        if words is None or words not in held:
            return [Problem(block.where, f"`run by: {runner}`: {runner} neither takes the block "
                            f"from {block.doc} through tools/doc_blocks.py nor holds its command "
                            f"`{command.strip()}` word for word")]
    return []


def check(root: Path, docs: list[str]) -> list[Problem]:
    problems = []
    for doc in docs:
        blocks, stray = read_blocks(root, doc)
        problems += stray
        for block in blocks:
            if block.is_shell or block.mark == "run by":
                problems += check_mark(root, block)
    return problems


# ---- run --------------------------------------------------------------------------------------


@dataclass
class Run:
    """A run's folder and environment, and the namespaces it takes turns for."""

    folder: Path
    env: dict[str, str]
    rtapi_clean: Path | None
    namespaces: list[str] = field(default_factory=list)
    locks: list[typing.IO[str]] = field(default_factory=list)


def blocks_run_by(root: Path, doc: str, runner: str) -> list[Block]:
    blocks, _ = read_blocks(root, doc)
    return [block for block in blocks if block.mark == "run by" and block.runner == runner]


def shell_script(blocks: list[Block]) -> str:
    """One script of the blocks: every top-level command printed, run, and its status checked;
    a block that must end with another status runs in a subshell of its own."""
    parts = ["set -o pipefail"]
    for block in blocks:
        expected = block.expected_status
        if expected:
            parts.append("(")
        for first, command in split_commands(block.commands()):
            where = shlex.quote(f"{block.doc}:{block.line + 1 + first}")
            shown = "\n".join("+ " + line for line in command.splitlines())
            parts.append(f"printf '%s\\n' {shlex.quote(shown)} >&2")
            parts.append(command)
            if expected:
                parts.append('__status=$?; if [ "$__status" -ne 0 ]; then exit "$__status"; fi')
            else:
                first_line = shlex.quote(command.splitlines()[0].strip())
                parts.append('__status=$?; if [ "$__status" -ne 0 ]; then printf '
                             f"'doc_blocks: %s: exit status %s: %s\\n' {where} \"$__status\" "
                             f"{first_line} >&2; exit 1; fi")
        if expected:
            parts.append(")")
            parts.append(f'__status=$?; if [ "$__status" -ne {expected} ]; then printf '
                         f"'doc_blocks: %s: the block ends with exit status %s, not {expected}\\n' "
                         f'{shlex.quote(block.where)} "$__status" >&2; exit 1; fi')
    return "\n".join(parts) + "\n"


def copy_tree(root: Path, folder: Path, build: Path) -> None:
    """A scratch copy of the repository as a clone holds it, with build/default's entries
    linked to those of the build."""

    def left_out(directory: str, names: list[str]) -> set[str]:
        at_top = Path(directory).resolve() == root.resolve()
        skipped = {n for n in names if n in NOT_COPIED or n.endswith(".egg-info")}
        if at_top:
            skipped |= {n for n in names if n in NOT_COPIED_AT_TOP}
        if Path(directory).resolve() == (root / "python").resolve():
            skipped |= {"build"} & set(names)
        return skipped

    shutil.copytree(root, folder, symlinks=True, ignore=left_out, dirs_exist_ok=True)
    linked = folder / "build" / "default"
    linked.mkdir(parents=True)
    for entry in build.iterdir():
        (linked / entry.name).symlink_to(entry.resolve())


def take_namespaces(run: Run, script: str) -> None:
    """Waits for every namespace that the blocks name themselves, and clears its objects."""
    for name in sorted({found.group(2) for found in NAMESPACE.finditer(script)}):
        lock = open(Path(tempfile.gettempdir()) / f"vekpslink-doc-blocks.{name}.lock", "w")
        fcntl.flock(lock, fcntl.LOCK_EX)
        run.locks.append(lock)
        run.namespaces.append(name)
    clear_namespaces(run)


def clear_namespaces(run: Run) -> None:
    if run.rtapi_clean is None:
        return
    for name in run.namespaces:
        subprocess.run([str(run.rtapi_clean), "--force", name], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, env=run.env)


def session_members(session: int) -> list[tuple[int, str]]:
    """The processes of a session that still run, with their command lines."""
    members = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
            fields = stat[stat.rindex(")") + 2:].split()
            if fields[0] == "Z" or int(fields[3]) != session:
                continue
            command = (entry / "cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace")
        except (OSError, ValueError, IndexError):
            continue
        members.append((int(entry.name), command.strip()))
    return members


def reap() -> None:
    """Collects the processes that ended among those that the run inherited as subreaper."""
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def kill_session(session: int) -> list[tuple[int, str]]:
    """Kills every process of the session, whatever its process group, and names them."""
    members = session_members(session)
    for pid, _ in members:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    time.sleep(0.1)
    reap()
    return members


def end_session(session: int, grace_s: float) -> list[tuple[int, str]]:
    """Waits up to grace_s for the session's processes to end, then kills what is left and
    names it."""
    deadline = time.monotonic() + grace_s
    while True:
        reap()
        if not session_members(session) or time.monotonic() >= deadline:
            break
        time.sleep(0.1)
    return kill_session(session)


def run_script(run: Run, script: str, timeout_s: float | None, grace_s: float) -> bool:
    """Runs the script in a session of its own in the run's folder; true when it passed and
    left nothing running."""
    # Orphans of the blocks come to this process, which collects them, rather than to init.
    ctypes.CDLL(None, use_errno=True).prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER
    with tempfile.NamedTemporaryFile("w", suffix=".sh", delete=False) as file:
        file.write(script)
    process = subprocess.Popen(["bash", "--noprofile", "--norc", file.name], cwd=run.folder,
                               env=run.env, start_new_session=True)

    def stop(signum: int, _frame: types.FrameType | None) -> None:
        kill_session(process.pid)
        raise SystemExit(128 + signum)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    try:
        status = process.wait(timeout=timeout_s)
    except subprocess.TimeoutExpired:
        print(f"doc_blocks: the blocks ran longer than {timeout_s:g} s (killed)", file=sys.stderr)
        kill_session(process.pid)
        process.wait()
        return False
    finally:
        os.unlink(file.name)
    if status != 0:
        kill_session(process.pid)  # what a failed block started has nothing left to finish
        return False
    left = end_session(process.pid, grace_s)
    if left:
        print(f"doc_blocks: still running {grace_s:g} s after the blocks ended "
              "(killed):", file=sys.stderr)
        for pid, command in left:
            print(f"  {pid} {command}", file=sys.stderr)
    return not left


def write_files(run: Run, blocks: list[Block]) -> None:
    """Writes the blocks of other languages to the paths that their marks give, in order."""
    written: set[str] = set()
    for block in blocks:
        name = block.write_as or ""
        target = run.folder / name
        target.parent.mkdir(parents=True, exist_ok=True)
        with open(target, "a" if name in written else "w", encoding="utf-8") as file:
            if name in written:
                file.write("\n\n")
            file.write("\n".join(block.lines) + "\n")
        written.add(name)


def run_blocks(root: Path, docs: list[str], runner: str, folder: Path | None,
               build: Path | None, timeout_s: float | None, grace_s: float) -> int:
    """Runs the blocks of the documents that the runner runs: in folder, or in a scratch copy
    of the repository with build/default standing for build."""
    blocks = []
    for doc in docs:
        found = blocks_run_by(root, doc, runner)
        if not found:
            print(f"doc_blocks: {doc} has no block marked `run by: {runner}`", file=sys.stderr)
            return 1
        blocks += found
    shell = [block for block in blocks if block.is_shell]
    others = [block for block in blocks if not block.is_shell]
    for block in others:
        if not block.write_as or folder is not None:
            print(f"doc_blocks: {block.where}: a block of {block.language or 'text'} that "
                  "`run` can only write to a file of a scratch copy (`as PATH`)", file=sys.stderr)
            return 1
    env = dict(os.environ)
    scratch = None
    build = build or root / "build" / "default"
    if folder is None:
        if not build.is_dir():
            print(f"doc_blocks: no build folder {build}", file=sys.stderr)
            return 1
        scratch = Path(tempfile.mkdtemp(prefix="vekpslink-doc-blocks."))
        folder = scratch / "repository"
        copy_tree(root, folder, build)
        env["RTAPI_NAMESPACE"] = f"doc-blocks-{os.getpid()}"
    clean = build / "tools" / "rtapi_clean"
    run = Run(folder, env, clean if clean.is_file() else None)
    if scratch is not None:
        run.namespaces.append(env["RTAPI_NAMESPACE"])
    script = shell_script(shell)
    try:
        write_files(run, others)
        take_namespaces(run, script)
        passed = run_script(run, script, timeout_s, grace_s)
    finally:
        clear_namespaces(run)
        if scratch is not None:
            shutil.rmtree(scratch, ignore_errors=True)
    print(f"doc_blocks: {' '.join(docs)}: {len(shell)} block(s) run by {runner}: "
          f"{'passed' if passed else 'FAILED'}", file=sys.stderr)
    return 0 if passed else 1


# ---- the command line ---------------------------------------------------------------------------


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(prog="doc_blocks.py", description=__doc__.split("\n\n")[0])
    parser.add_argument("--root", type=Path, default=Path(__file__).resolve().parent.parent,
                        help="the repository (default: the one of this script)")
    commands = parser.add_subparsers(dest="command", required=True)
    check_command = commands.add_parser("check", help="every shell block is marked, every mark holds")
    check_command.add_argument("docs", nargs="*")
    extract_command = commands.add_parser("extract", help="the blocks of DOC that FILE runs")
    extract_command.add_argument("--run-by", required=True, metavar="FILE")
    extract_command.add_argument("doc")
    run_command = commands.add_parser("run", help="runs the blocks of each DOC that FILE runs")
    run_command.add_argument("--run-by", required=True, metavar="FILE")
    place = run_command.add_mutually_exclusive_group()
    place.add_argument("--in-tree", action="store_true", help="in the repository itself")
    place.add_argument("--in", dest="folder", type=Path, metavar="DIR",
                       help="in DIR, a folder that the caller made (an unpacked archive, say)")
    place.add_argument("--build", type=Path, help="the build that build/default stands for")
    run_command.add_argument("--timeout", type=float, metavar="S")
    run_command.add_argument("--grace", type=float, metavar="S", default=10.0,
                             help="how long the blocks' processes may outlive them (default 10)")
    run_command.add_argument("docs", nargs="+")
    args = parser.parse_args(argv)
    root = args.root.resolve()
    docs = getattr(args, "docs", None) or ([args.doc] if args.command == "extract" else None)
    for doc in docs or []:
        if not (root / doc).is_file():
            parser.error(f"no document {doc} in {root}")

    if args.command == "check":
        docs = docs or default_docs(root)
        problems = check(root, docs)
        for problem in problems:
            print(f"doc_blocks: {problem}", file=sys.stderr)
        return 1 if problems else 0
    if args.command == "extract":
        blocks = [b for b in blocks_run_by(root, args.doc, args.run_by) if b.is_shell]
        if not blocks:
            print(f"doc_blocks: {args.doc} has no shell block marked `run by: {args.run_by}`",
                  file=sys.stderr)
            return 1
        sys.stdout.write("".join("\n".join(b.commands()) + "\n" for b in blocks))
        return 0
    folder = root if args.in_tree else args.folder.resolve() if args.folder else None
    return run_blocks(root, list(docs or []), args.run_by, folder,
                      args.build.resolve() if args.build else None, args.timeout, args.grace)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
