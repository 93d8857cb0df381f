"""The vekpslink package over the controller library: refusals as exceptions that carry the
library's text, numbers that ctypes would wrap refused instead, places and tables as Python
values, the library's lookup, and the path_server fixture's namespace."""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import vekpslink
from vekpslink import Controller

PACKAGE = Path(vekpslink.__file__).resolve().parent


@pytest.fixture
def link(vekpslink_namespace):
    with Controller(vekpslink_namespace) as controller:
        yield controller


@pytest.mark.parametrize("call, error, message", [
    (lambda c: c.read("NoSuchField"), vekpslink.UsageError,
     "unknown field 'NoSuchField' (`vek-controller layout` lists them)"),
    (lambda c: c.write("NextDie[0]", 1), vekpslink.UsageError,
     "NextDie is written by the path server (--force writes it anyway)"),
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
    (lambda c: c.wait_echo(0), vekpslink.TimeoutError,
     "no echo within 0 ms (is a path server running with the same RTAPI_NAMESPACE? "
     "this is '{ns}')"),
    (lambda c: c.wait_ready("NextBinReady", 10), vekpslink.TimeoutError,
     "wait-ready NextBinReady: still 0 after 10 ms"),
])
def test_refusals_carry_the_librarys_text(link, vekpslink_namespace, call, error, message):
    before = [link.read_word(w) for w in range(10324)]
    with pytest.raises(error) as raised:
        call(link)
    assert str(raised.value) == message.replace("{ns}", vekpslink_namespace)
    assert isinstance(raised.value, vekpslink.Error)
    assert [link.read_word(w) for w in range(10324)] == before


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


def test_the_library_is_found_through_the_variable_then_beside_the_package(tmp_path):
    built = vekpslink.library_path()
    result = _python("import vekpslink; vekpslink.describe('AbortBinID')",
                     VEKCTL_LIBRARY=str(tmp_path / "missing.so"))
    assert result.returncode != 0
    assert "VEKCTL_LIBRARY" in result.stderr and "missing.so" in result.stderr

    # A copy of the package with the library beside it.
    copy = tmp_path / "site" / "vekpslink"
    shutil.copytree(PACKAGE, copy, ignore=shutil.ignore_patterns("__pycache__", "*.so*"))
    shutil.copy(built, copy / Path(built).name)
    code = ("import sys; sys.path.insert(0, sys.argv[1]); import vekpslink; "
            "print(vekpslink.library_path())")
    result = subprocess.run([sys.executable, "-c", code, str(copy.parent)], capture_output=True,
                            text=True, env={k: v for k, v in os.environ.items()
                                            if k != "VEKCTL_LIBRARY"})
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == str(copy / Path(built).name)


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
