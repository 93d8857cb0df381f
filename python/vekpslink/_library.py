"""Finding and loading the controller library, and its functions' signatures."""

import ctypes
import ctypes.util
import os
import sys
from pathlib import Path

# The names the library has beside the package and for the loader: the soname first.
if sys.platform == "win32":
    _NAMES = ["vekctl.dll"]
else:
    _NAMES = ["libvekctl.so.0", "libvekctl.so"]

_library = None
_path = None


class vekctl_place(ctypes.Structure):
    _fields_ = [
        ("kind", ctypes.c_int32),
        ("word", ctypes.c_uint32),
        ("words", ctypes.c_uint32),
        ("columns", ctypes.c_uint32),
        ("entries", ctypes.c_uint32),
        ("writable", ctypes.c_uint32),
    ]


_i32 = ctypes.c_int32
_u32 = ctypes.c_uint32
_link = ctypes.c_void_p
_text = ctypes.c_char_p
_i32p = ctypes.POINTER(ctypes.c_int32)
_u32p = ctypes.POINTER(ctypes.c_uint32)

# Every function returns a status (int32), but for the two that give texts.
_SIGNATURES = {
    "vekctl_last_error": (_text, []),
    "vekctl_status_name": (_text, [_i32]),
    "vekctl_open": (_i32, [_text, _i32, ctypes.POINTER(_link)]),
    "vekctl_close": (_i32, [_link]),
    "vekctl_remove_namespace": (_i32, [_text, _i32p]),
    "vekctl_describe": (_i32, [_text, ctypes.POINTER(vekctl_place)]),
    "vekctl_read": (_i32, [_link, _text, _i32p, _u32, _u32p]),
    "vekctl_write": (_i32, [_link, _text, _i32p, _u32, _i32]),
    "vekctl_write_table": (_i32, [_link, _text, _i32p, _u32, _i32]),
    "vekctl_read_word": (_i32, [_link, _u32, _i32p]),
    "vekctl_write_word": (_i32, [_link, _u32, _i32, _i32]),
    "vekctl_post": (_i32, [_link, _i32]),
    "vekctl_wait_echo": (_i32, [_link, _u32, _i32p]),
    "vekctl_post_until_answered": (_i32, [_link, _i32, _u32, _u32, _i32, _i32p]),
    "vekctl_wait_ready": (_i32, [_link, _text, _u32]),
    "vekctl_parse_word": (_i32, [_text, _i32p]),
}


def _candidates():
    """Where the library is looked for, in order: (path or name, why)."""
    explicit = os.environ.get("VEKCTL_LIBRARY")
    if explicit:
        yield explicit, "VEKCTL_LIBRARY"
        return
    here = Path(__file__).resolve().parent
    for name in _NAMES:
        if (here / name).is_file():
            yield str(here / name), "beside the package"
    for name in _NAMES:
        yield name, "the loader"
    found = ctypes.util.find_library("vekctl")
    if found:
        yield found, "the loader"


def load():
    """The loaded library, with its functions' signatures set."""
    global _library, _path
    if _library is not None:
        return _library
    tried = []
    for candidate, how in _candidates():
        try:
            library = ctypes.CDLL(candidate)
        except OSError as error:
            tried.append(f"{candidate} ({how}): {error}")
            continue
        for name, (result, arguments) in _SIGNATURES.items():
            function = getattr(library, name)
            function.restype = result
            function.argtypes = arguments
        _library, _path = library, candidate
        return library
    raise OSError(
        "cannot load the controller library (set VEKCTL_LIBRARY to its path): "
        + "; ".join(tried)
    )


def library_path():
    """The path or name that the library was loaded from."""
    load()
    return _path
