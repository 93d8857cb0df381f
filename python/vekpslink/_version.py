"""The package's version, from the file VERSION beside this one, which the project's CMake
build reads too: the library's file name and soname carry the same version as the package."""

from importlib import resources

__version__ = resources.files("vekpslink").joinpath("VERSION").read_text(encoding="utf-8").strip()
