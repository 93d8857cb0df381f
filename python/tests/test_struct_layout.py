"""The package's ctypes structures and constants against vekctl.h, as the C compiler lays them
out: vekctl_struct_layout (tests/api) prints every structure's size, every member's offset,
size, type and count, and the constants' values; VEKCTL_STRUCT_LAYOUT names the program
(tools/python_tests.sh sets it)."""

import ctypes
import os
import subprocess

import pytest

import vekpslink._controller as controller
from vekpslink import _library

# The package's structures, each under its C name.
STRUCTURES = [
    _library.vekctl_place,
    _library.vekctl_record_options,
    _library.vekctl_record_summary,
    _library.vekctl_replay_options,
    _library.vekctl_replay_options_ex,
    _library.vekctl_divergence,
    _library.vekctl_replay_result,
    _library.vekctl_program_end,
    _library.vekctl_trace_info,
    _library.vekctl_trace_cycle,
]

# The package's constants, each with the C name that it restates.
CONSTANTS = {
    "VEKCTL_OK": controller.OK,
    "VEKCTL_USAGE": controller.USAGE,
    "VEKCTL_FAILURE": controller.FAILURE,
    "VEKCTL_TIMEOUT": controller.TIMEOUT,
    "VEKCTL_UNSUPPORTED": controller.UNSUPPORTED,
    "VEKCTL_INTERNAL": controller.INTERNAL,
    "VEKCTL_NOT_JUDGED": controller.NOT_JUDGED,
    "VEKCTL_CONTROL": controller.CONTROL,
    "VEKCTL_OBSERVE": controller.OBSERVE,
    "VEKCTL_PLACE_WORD": controller.PLACE_WORD,
    "VEKCTL_PLACE_RECORD": controller.PLACE_RECORD,
    "VEKCTL_PLACE_ENTRY": controller.PLACE_ENTRY,
    "VEKCTL_PLACE_TABLE": controller.PLACE_TABLE,
    "VEKCTL_DIVERGENCE_VALUES": _library.DIVERGENCE_VALUES,
    "VEKCTL_JUDGE_ALL": _library.JUDGE_ALL,
    "VEKCTL_JUDGE_CYCLES": _library.JUDGE_CYCLES,
    "VEKCTL_JUDGE_PERCENT": _library.JUDGE_PERCENT,
    **{f"VEKCTL_LIMIT_{name.upper()}": limit for name, limit in _library.LIMIT_IDS.items()},
}

_SCALARS = {
    ctypes.c_int32: "int32",
    ctypes.c_uint32: "uint32",
    ctypes.c_int64: "int64",
    ctypes.c_uint64: "uint64",
    ctypes.c_double: "double",
    ctypes.c_char: "char",
}


def _type_name(field_type):
    """A ctypes type as vekctl_struct_layout names a C type: (name, count)."""
    if issubclass(field_type, ctypes.Array):
        name, _ = _type_name(field_type._type_)
        return name, field_type._length_
    if issubclass(field_type, ctypes.Structure):
        return field_type.__name__, 1
    return _SCALARS.get(field_type, f"unknown {field_type.__name__}"), 1


def python_layout(structure):
    """A structure as ctypes lays it out: (size, [(member, offset, size, type, count)]). A
    member named after a Python keyword ends in "_" ("from_"), which C's name has not."""
    members = []
    for name, field_type in structure._fields_:
        descriptor = getattr(structure, name)
        members.append((name.removesuffix("_"), descriptor.offset, descriptor.size,
                        *_type_name(field_type)))
    return ctypes.sizeof(structure), members


def c_layout(output):
    """What vekctl_struct_layout printed: ({struct: (size, [members])}, {constant: value})."""
    structures, constants = {}, {}
    for line in output.splitlines():
        kind, *rest = line.split()
        if kind == "struct":
            structures[rest[0]] = (int(rest[1]), [])
        elif kind == "member":
            struct, name, offset, size, type_name, count = rest
            structures[struct][1].append((name, int(offset), int(size), type_name, int(count)))
        elif kind == "constant":
            constants[rest[0]] = int(rest[1])
    return structures, constants


def differences(structure, c_structures):
    """How a ctypes structure differs from the C compiler's layout of its namesake, one text a
    difference; [] when they agree member by member."""
    name = structure.__name__
    if name not in c_structures:
        return [f"{name}: vekctl.h has no such structure"]
    c_size, c_members = c_structures[name]
    size, members = python_layout(structure)
    found = []
    if size != c_size:
        found.append(f"{name}: {size} bytes, but {c_size} in C")
    for ours, theirs in zip(members, c_members):
        if ours != theirs:
            found.append(f"{name}: member {ours}, but {theirs} in C")
    if len(members) != len(c_members):
        found.append(f"{name}: {len(members)} members, but {len(c_members)} in C")
    return found


@pytest.fixture(scope="module")
def layout():
    program = os.environ.get("VEKCTL_STRUCT_LAYOUT")
    if not program:
        pytest.fail("VEKCTL_STRUCT_LAYOUT does not name vekctl_struct_layout (built in "
                    "tests/api; tools/python_tests.sh sets it)", pytrace=False)
    run = subprocess.run([program], capture_output=True, text=True, check=True)
    return c_layout(run.stdout)


@pytest.mark.parametrize("structure", STRUCTURES, ids=lambda s: s.__name__)
def test_each_structure_is_laid_out_as_the_c_compiler_lays_it_out(layout, structure):
    structures, _ = layout
    assert differences(structure, structures) == []


def test_every_structure_of_the_header_has_its_ctypes_structure(layout):
    structures, _ = layout
    assert sorted(structures) == sorted(s.__name__ for s in STRUCTURES)


def test_each_constant_has_the_value_of_the_header(layout):
    _, constants = layout
    assert {name: constants.get(name) for name in CONSTANTS} == CONSTANTS
    assert sorted(constants) == sorted(CONSTANTS)


def _variant(base, fields):
    return type(base.__name__, (ctypes.Structure,), {"_fields_": fields})


def _swapped(fields, a, b):
    fields = list(fields)
    i = [name for name, _ in fields].index(a)
    j = [name for name, _ in fields].index(b)
    fields[i], fields[j] = fields[j], fields[i]
    return fields


# Structures that are wrong in one way each, as a slip in _library.py would make them: the
# check must name each of them.
_OPTIONS = _library.vekctl_replay_options_ex._fields_
_DIVERGENCE = _library.vekctl_divergence._fields_
WRONG = {
    "two members of one size in the wrong order": _variant(
        _library.vekctl_replay_options_ex, _swapped(_OPTIONS, "timeout_ms", "start_timeout_ms")),
    "a signed member read as unsigned": _variant(
        _library.vekctl_divergence,
        [(n, ctypes.c_uint32 if n == "command" else t) for n, t in _DIVERGENCE]),
    "an array one element short": _variant(
        _library.vekctl_divergence,
        [(n, ctypes.c_char * 63 if n == "item" else t) for n, t in _DIVERGENCE]),
    "a member left out at the end": _variant(
        _library.vekctl_replay_options_ex, [f for f in _OPTIONS if f[0] != "min_judged"]),
    "a member under another name": _variant(
        _library.vekctl_replay_options_ex,
        [("reserved_" if n == "reserved2" else n, t) for n, t in _OPTIONS]),
}


@pytest.mark.parametrize("what", WRONG)
def test_a_structure_that_differs_from_the_header_is_named(layout, what):
    structures, _ = layout
    assert differences(WRONG[what], structures) != []
