"""The package as pip installs it: the wheel that setuptools builds from python/, offline, as
the docs install it. It carries the version, the readme and the type marker, and pytest finds
its plugin through the entry point alone, once, whether or not a suite names it as well."""

import email
import os
import shutil
import subprocess
import sys
import zipfile
from pathlib import Path

import pytest

import vekpslink

# The package's project folder in the source tree, as this test lies in it.
SOURCE = Path(__file__).resolve().parent.parent


@pytest.fixture(scope="module")
def wheel(tmp_path_factory):
    """The wheel, built as pip's --no-build-isolation builds it, from a copy of the project
    folder, where setuptools leaves its build folders."""
    work = tmp_path_factory.mktemp("wheel")
    source = work / "source"
    shutil.copytree(SOURCE, source, ignore=shutil.ignore_patterns(
        "__pycache__", "*.egg-info", "build", "tests", "*.so*", "*.dll"))
    code = "import sys, setuptools.build_meta as b; print(b.build_wheel(sys.argv[1]))"
    result = subprocess.run([sys.executable, "-c", code, str(work)], cwd=source,
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    return work / result.stdout.strip().splitlines()[-1]


def test_the_wheel_carries_its_version_readme_and_type_marker(wheel):
    with zipfile.ZipFile(wheel) as archive:
        names = set(archive.namelist())
        metadata = email.message_from_bytes(
            archive.read(f"vekpslink-{vekpslink.__version__}.dist-info/METADATA"))
    assert {"vekpslink/py.typed", "vekpslink/VERSION", "vekpslink/pytest_plugin.py"} <= names
    assert (metadata["Name"], metadata["Version"]) == ("vekpslink", vekpslink.__version__)
    assert metadata["Description-Content-Type"] == "text/markdown"
    assert metadata.get_payload().strip() == (SOURCE / "README.md").read_text().strip()
    assert metadata["License"]


# The plugin of an installed package (the wheel unpacked where Python finds it), alone, and
# named as well: on the command line, as a run from the source tree names it, and in a
# conftest's pytest_plugins. Each loads the one plugin, from the installed package.
@pytest.mark.parametrize("named", [None, "-p", "pytest_plugins"])
def test_the_installed_plugin_loads_once_however_it_is_named(wheel, pytester, tmp_path,
                                                             monkeypatch, named):
    site = tmp_path / "site"
    with zipfile.ZipFile(wheel) as archive:
        archive.extractall(site)
    monkeypatch.setenv("PYTHONPATH", os.pathsep.join(
        filter(None, [str(site), os.environ.get("PYTHONPATH")])))
    if named == "pytest_plugins":
        pytester.makeconftest('pytest_plugins = ["vekpslink.pytest_plugin"]')
    pytester.makepyfile(f"""
        def test_has_the_fixture(request, vekpslink_namespace):
            plugin = request.config.pluginmanager.get_plugin("vekpslink.pytest_plugin")
            assert plugin.__file__.startswith({str(site)!r}), plugin.__file__
    """)
    result = pytester.runpytest_subprocess(*(["-p", "vekpslink.pytest_plugin"]
                                             if named == "-p" else []))
    result.assert_outcomes(passed=1)
