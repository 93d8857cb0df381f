#!/usr/bin/env python3
"""tools/doc_blocks.py fails where it must: `check` on documents whose shell blocks are
unmarked or whose marks do not hold, `run` on blocks that fail as written, end with another
status than their mark says, or leave a process running. Each case is a small repository in a
temporary folder: its documents and the scripts that their marks name."""

import subprocess
import sys
import tempfile
import textwrap
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
TOOL = HERE.parent.parent / "tools" / "doc_blocks.py"

FENCE = "```"


def doc(text: str) -> str:
    """A document's text, with ''' standing for a fence so that the cases read plainly."""
    return textwrap.dedent(text).lstrip("\n").replace("'''", FENCE)


def tool(*args: str) -> "subprocess.CompletedProcess[str]":
    return subprocess.run([sys.executable, str(TOOL), *args], text=True, capture_output=True,
                          timeout=60)


class RepositoryTest(unittest.TestCase):
    def repository(self, files: dict[str, str]) -> Path:
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        root = Path(folder.name)
        for name, text in files.items():
            (root / name).parent.mkdir(parents=True, exist_ok=True)
            (root / name).write_text(text)
        return root


# check: (what, files of the repository, the problem that check must name, or None).
CHECK_CASES = [
    ("an unmarked sh block", {"README.md": doc("""
        Intro.

        '''sh
        bash tools/demo.sh
        '''
        """)}, "README.md:3: a shell block without a mark"),
    ("an unmarked block in a list item, indented", {"README.md": doc("""
        - a step:

          '''bash
          cmake --preset default
          '''
        """)}, "README.md:3: a shell block without a mark"),
    ("an unlabelled block that reads as commands", {"README.md": doc("""
        '''
        RTAPI_NAMESPACE=mine build/default/examples/path_server &
        '''
        """)}, "README.md:1: a shell block without a mark"),
    ("an unmarked console block", {"docs/a.md": doc("""
        '''console
        $ vek-controller status
        '''
        """)}, "docs/a.md:1: a shell block without a mark"),
    ("another HTML comment is no mark", {"docs/a.md": doc("""
        <!-- layout: generated; do not edit -->
        '''sh
        vek-controller layout
        '''
        """)}, "docs/a.md:2: a shell block without a mark"),
    ("a shell comment inside the block is no mark", {"README.md": doc("""
        '''sh
        # run by: tests/consumer/run_consumer_test.sh
        cmake --build build
        '''
        """)}, "README.md:1: `# run by: tests/consumer/run_consumer_test.sh` inside the block is no mark"),
    ("a program's output and another language need no mark", {"README.md": doc("""
        '''
        demo: 1000 cycles, 0 mismatches
        vek-controller: dump: VEK_DATA_PS_SHM is too small
        '''

        '''python
        import vekpslink
        '''
        """)}, None),
    ("a needs mark with its reason", {"README.md": doc("""
        <!-- needs: the reader's own path server -->

        '''sh
        ./my_path_server
        '''
        """)}, None),
    ("a needs mark without a reason", {"README.md": doc("""
        <!-- needs: -->
        '''sh
        ./my_path_server
        '''
        """)}, "README.md:2: `needs:` says nothing"),
    ("a mark that stands before text, not a block", {"README.md": doc("""
        <!-- run by: ci.sh -->
        Some text.

        '''text
        output
        '''
        """), "ci.sh": ""}, "README.md:1: a mark with no block right after it"),
    ("a runner that does not exist", {"README.md": doc("""
        <!-- run by: tests/gone.sh -->
        '''sh
        bash tools/demo.sh
        '''
        """)}, "`run by: tests/gone.sh`: there is no such file"),
    ("a runner that holds every command word for word", {"README.md": doc("""
        <!-- run by: ci.sh, CI's own script -->
        '''sh
        bash tools/demo.sh        # the demo
        cmake --preset default && \\
            cmake --build --preset default
        '''
        """), "ci.sh": "set -e\nbash   tools/demo.sh\ncmake --preset default && cmake --build --preset default\n"},
     None),
    ("a runner that holds one command but not the other", {"README.md": doc("""
        <!-- run by: ci.sh -->
        '''sh
        bash tools/demo.sh
        bash tools/demo.sh --cycles 5
        '''
        """), "ci.sh": "bash tools/demo.sh\nbash tools/demo.sh --cycles 500\n"},
     "nor holds its command `bash tools/demo.sh --cycles 5` word for word"),
    ("a runner whose script holds the command", {"README.md": doc("""
        <!-- run by: ci.sh -->
        '''sh
        bash tools/bench.sh --quick
        '''
        """), "ci.sh": "bash tools/all.sh\n", "tools/all.sh": "bash tools/bench.sh --quick\n"}, None),
    ("a runner that takes the block from the document", {"docs/a.md": doc("""
        <!-- run by: tests/run.sh -->
        '''sh
        anything at all
        '''
        """), "tests/run.sh": "python3 tools/doc_blocks.py run --run-by tests/run.sh docs/a.md\n"},
     None),
    ("a runner that takes blocks from another document only", {"docs/a.md": doc("""
        <!-- run by: tests/run.sh -->
        '''sh
        anything at all
        '''
        """), "tests/run.sh": "python3 tools/doc_blocks.py run --run-by tests/run.sh docs/a.md.bak\n"},
     "tests/run.sh neither takes the block from docs/a.md"),
    ("a runner whose call goes on on the next line", {"docs/a.md": doc("""
        <!-- run by: tests/run.sh -->
        '''sh
        anything at all
        '''
        """), "tests/run.sh": "python3 tools/doc_blocks.py run --run-by tests/run.sh \\\n    docs/a.md\n"},
     None),
    ("a runner that names the document only in a comment", {"docs/a.md": doc("""
        <!-- run by: tests/run.sh -->
        '''sh
        anything at all
        '''
        """), "tests/run.sh": "# doc_blocks of docs/a.md\n"
                              "python3 tools/doc_blocks.py run --run-by tests/run.sh docs/b.md\n"},
     "tests/run.sh neither takes the block from docs/a.md"),
    ("a runner that takes the blocks of another runner", {"docs/a.md": doc("""
        <!-- run by: tests/run.sh -->
        '''sh
        anything at all
        '''
        """), "tests/run.sh": "python3 tools/doc_blocks.py run --run-by tests/other.sh docs/a.md\n"},
     "tests/run.sh neither takes the block from docs/a.md"),
    ("a block of another language that a runner must write", {"docs/a.md": doc("""
        <!-- run by: ci.sh, as test_a.py -->
        '''python
        def test_a(): pass
        '''
        """), "ci.sh": "pytest\n"}, "ci.sh does not take the block from docs/a.md"),
]


class CheckTest(RepositoryTest):
    def test_cases(self) -> None:
        for what, files, problem in CHECK_CASES:
            with self.subTest(what):
                root = self.repository(files)
                result = tool("--root", str(root), "check")
                if problem is None:
                    self.assertEqual((result.returncode, result.stderr), (0, ""))
                else:
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertIn(problem, result.stderr)

    def test_the_fixture_with_an_unmarked_block_fails(self) -> None:
        result = tool("--root", str(HERE / "fixtures"), "check", "unmarked_block.md")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.splitlines(), [
            "doc_blocks: unmarked_block.md:11: a shell block without a mark: put "
            "`<!-- run by: FILE -->` (a test or script that runs it as it stands) or "
            "`<!-- needs: WHAT -->` (it needs the reader's own program) on the line before it"])

    def test_the_default_documents_are_the_readme_docs_and_examples(self) -> None:
        unmarked = doc("""
            '''sh
            false
            '''
            """)
        root = self.repository({name: unmarked for name in [
            "README.md", "docs/a.md", "examples/x/README.md", "docs/sub/b.md", "other/README.md"]})
        found = sorted(line.split(":")[1].strip() for line in tool("--root", str(root), "check")
                       .stderr.splitlines())
        self.assertEqual(found, ["README.md", "docs/a.md", "examples/x/README.md"])


# run: (what, the document, the status and the words that its run must end with).
RUN_CASES = [
    ("blocks run in order in one shell", doc("""
        <!-- run by: t.sh -->
        '''sh
        mkdir inner && cd inner
        export WORD=kept
        '''

        <!-- run by: t.sh -->
        '''sh
        test "$(basename "$PWD")" = inner && test "$WORD" = kept
        '''
        """), 0, "passed"),
    ("a command that fails in the middle of a block", doc("""
        <!-- run by: t.sh -->
        '''sh
        true
        false && echo never   # set -e lets this pass
        true
        '''
        """), 1, "docs/a.md:4: exit status 1: false && echo never"),
    ("a continued command that fails", doc("""
        <!-- run by: t.sh -->
        '''sh
        test 1 = \\
            2
        '''
        """), 1, "docs/a.md:3: exit status 1: test 1 = \\"),
    ("a block that ends with the status that its mark gives", doc("""
        <!-- run by: t.sh, exit status 3 -->
        '''sh
        true
        (exit 3)
        '''
        """), 0, "passed"),
    ("a block that succeeds where its mark says it fails", doc("""
        <!-- run by: t.sh, exit status 1 -->
        '''sh
        true
        '''
        """), 1, "docs/a.md:2: the block ends with exit status 0, not 1"),
    ("a console block: only its commands run", doc("""
        <!-- run by: t.sh -->
        '''console
        $ echo one > out.txt
        this is output, not a command
        $ test "$(cat out.txt)" = one
        '''
        """), 0, "passed"),
    ("a console block's command that fails, named by its line", doc("""
        <!-- run by: t.sh -->
        '''console
        $ true
        output
        $ false
        '''
        """), 1, "docs/a.md:5: exit status 1: false"),
    ("a block that leaves a process running", doc("""
        <!-- run by: t.sh -->
        '''sh
        sleep 60 &
        '''
        """), 1, "sleep 60"),
    ("a block of another language written where the shell finds it", doc("""
        <!-- run by: t.sh, as sub/example.py -->
        '''python
        print("one")
        '''

        <!-- run by: t.sh -->
        '''sh
        test "$(cat sub/example.py)" = 'print("one")'
        '''
        """), 0, "passed"),
    ("a document with no block for the runner", doc("""
        <!-- run by: other.sh -->
        '''sh
        true
        '''
        """), 1, "docs/a.md has no block marked `run by: t.sh`"),
]


class RunTest(RepositoryTest):
    def test_cases(self) -> None:
        for what, text, status, words in RUN_CASES:
            with self.subTest(what):
                root = self.repository({"docs/a.md": text, "build/default/.keep": ""})
                writes_files = "as sub/" in text
                place = ["--build", str(root / "build" / "default")] if writes_files else \
                    ["--in", str(root)]
                result = tool("--root", str(root), "run", "--run-by", "t.sh", "--grace", "0.5",
                              *place, "docs/a.md")
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(words, result.stderr.splitlines()[-1] if status == 0 else
                              result.stderr)

    def test_a_scratch_copy_leaves_the_repository_alone(self) -> None:
        root = self.repository({"docs/a.md": doc("""
            <!-- run by: t.sh -->
            '''sh
            echo changed > docs/a.md && touch new.txt && test -L build/default/tools
            '''
            """), "build/default/tools/.keep": ""})
        before = (root / "docs" / "a.md").read_text()
        result = tool("--root", str(root), "run", "--run-by", "t.sh", "--build",
                      str(root / "build" / "default"), "docs/a.md")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual((root / "docs" / "a.md").read_text(), before)
        self.assertFalse((root / "new.txt").exists())


if __name__ == "__main__":
    unittest.main()
