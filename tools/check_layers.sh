#!/usr/bin/env bash
# check_layers.sh: fails on any #include that runs from a lower layer of the house to a higher
# one. The layers, from the ground up:
#
#   0 platform    platform/
#   1 link        link/, and the product's public headers include/vekpslink.h and
#                 include/vekpslink/ (link_layout.h)
#   2 exchange    exchange/
#   3 core        controller/, the controller's core
#   4 trace       controller/trace/, which stands on the core and not the other way round
#   5 faces       tools/, api/, python/, and include/vekctl*.h, the C API's face
#   6 users       tests/, bench/, examples/, which may include anything
#
# A file may include its own layer and any below it. An include is resolved the way the
# compiler finds it: "name" first in the including file's own folder, then, as <name> is, in
# the folders that the build puts on the include path (the root, include/, platform/,
# controller/, tests/); so "rtapi.h" is platform/rtapi.h and "link_objects.h" is
# controller/link_objects.h. What none of them holds (the system's headers, third-party and
# generated ones) is no file of the house and is not checked.
#
# An arrow that must run upwards is allowed by its exact pair in Allowed below, and the README.md
# of the including file's folder says why.
#
# Of platform/, the files of the systems' folders (platform/posix/, platform/win32/) and
# platform/standin_common.h are the platform's own, which no file above it includes: what the
# stand-in lets others know of it is in platform/rtapi_standin.h. posix_call.h, the way every
# POSIX file of the project makes its system calls, is open to the POSIX files of the layers.
#
# Usage: tools/check_layers.sh [ROOT]     checks the tree at ROOT (default: this repository)
#        tools/check_layers.sh --self-test
# Exit status: 0 no upward include, 1 upward includes (each named on standard error), 2 usage.
set -euo pipefail

# "including file -> included file", relative to the root: the upward arrows that are allowed.
Allowed=()

IncludeRoots=(. include platform controller tests)
IncludePattern='^[[:space:]]*#[[:space:]]*include[[:space:]]*(["<])([^">]+)[">]'
Layers=(platform link exchange core trace faces users)

# The layer number of a path relative to the root; nothing for a path of no layer.
layer_of() {
    case "$1" in
    platform/*) echo 0 ;;
    link/* | include/vekpslink.h | include/vekpslink/*) echo 1 ;;
    exchange/*) echo 2 ;;
    controller/trace/*) echo 4 ;;
    controller/*) echo 3 ;;
    tools/* | api/* | python/* | include/vekctl*.h | include/vekctl*.hpp) echo 5 ;;
    tests/* | bench/* | examples/*) echo 6 ;;
    esac
}

# The file that an include names, relative to the root, or nothing when no folder holds it.
# $1: the root, $2: the including file (relative), $3: the name, $4: '"' or '<'.
resolve() {
    local root=$1 from=$2 name=$3 quote=$4 dir candidate
    if [ "$quote" = '"' ]; then
        dir=$(dirname "$from")
        if [ -f "$root/$dir/$name" ]; then
            normalise "$dir/$name"
            return
        fi
    fi
    for dir in "${IncludeRoots[@]}"; do
        candidate="$dir/$name"
        if [ -f "$root/$candidate" ]; then
            normalise "$candidate"
            return
        fi
    done
}

# A relative path without "./" and without "folder/.." steps.
normalise() {
    local part out=()
    local IFS=/
    for part in $1; do
        case "$part" in
        "" | .) ;;
        ..) [ ${#out[@]} -gt 0 ] && unset 'out[${#out[@]}-1]' ;;
        *) out+=("$part") ;;
        esac
    done
    echo "${out[*]}"
}

# Whether a file of platform/ is the platform's own.
platform_own() {
    case "$1" in
    platform/posix/posix_call.h) return 1 ;;
    platform/standin_common.h | platform/posix/* | platform/win32/*) return 0 ;;
    esac
    return 1
}

allowed() {
    local arrow=$1 entry
    for entry in "${Allowed[@]+"${Allowed[@]}"}"; do
        [ "$entry" = "$arrow" ] && return 0
    done
    return 1
}

# Checks every source file of the layers below the top one under $1; prints each upward
# include on standard error and gives 1 when there is one.
check_tree() {
    local root=$1 failed=0 file line number quote name target from to
    while IFS= read -r file; do
        file=${file#"$root"/}
        from=$(layer_of "$file")
        [ -n "$from" ] || continue
        while IFS=: read -r number line; do
            [[ $line =~ $IncludePattern ]] || continue
            quote=${BASH_REMATCH[1]}
            name=${BASH_REMATCH[2]}
            target=$(resolve "$root" "$file" "$name" "$quote")
            [ -n "$target" ] || continue
            to=$(layer_of "$target")
            if [ -z "$to" ]; then
                echo "check_layers: $file:$number: includes $target, which is of no layer" >&2
                failed=1
            elif [ "$to" -gt "$from" ] && ! allowed "$file -> $target"; then
                echo "check_layers: $file:$number: includes $target: ${Layers[$from]} is below" \
                    "${Layers[$to]}" >&2
                failed=1
            elif [ "$from" -gt 0 ] && platform_own "$target"; then
                echo "check_layers: $file:$number: includes $target, which is the platform's" \
                    "own (see platform/rtapi_standin.h)" >&2
                failed=1
            fi
        done < <(grep -n '^[[:space:]]*#[[:space:]]*include' "$root/$file" || true)
    done < <(find "$root/platform" "$root/link" "$root/exchange" "$root/controller" \
        "$root/tools" "$root/api" "$root/python" "$root/include" \
        -type f \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) \
        2>/dev/null | LC_ALL=C sort)
    return $failed
}

# Writes under $1 a fixture tree with one include of each kind that must pass and one of each
# kind that must fail.
make_fixture() {
    local tree=$1
    mkdir -p "$tree"/{platform/posix,link,exchange,controller/trace,controller/posix,tools,api} \
        "$tree"/{include/vekpslink,tests/support,bench,examples,python,cmake}
    touch "$tree"/platform/rtapi.h "$tree"/platform/posix/names.h "$tree"/link/block.h \
        "$tree"/platform/posix/posix_call.h "$tree"/platform/standin_common.h \
        "$tree"/include/vekpslink.h "$tree"/include/vekpslink/layout.h "$tree"/include/vekctl.h \
        "$tree"/exchange/table.h "$tree"/controller/objects.h "$tree"/controller/trace/ring.h \
        "$tree"/tools/commands.h "$tree"/tests/support/test_support.h "$tree"/cmake/odd.h
    # Allowed: same layer, downwards, a folder's own file, a platform header without a prefix,
    # the include path's roots, ".." steps, angle brackets, system headers.
    printf '#include "names.h"\n#include "rtapi.h"\n#include <stdint.h>\n' \
        >"$tree"/platform/posix/event.cpp
    printf '#include "rtapi.h"\n#include "vekpslink.h"\n#include "vekpslink/layout.h"\n' \
        >"$tree"/link/link.cpp
    printf '#include "link/block.h"\n#include "../link/block.h"\n' >"$tree"/exchange/access.cpp
    printf '#include "objects.h"\n#include "exchange/table.h"\n#include "posix/posix_call.h"\n' \
        >"$tree"/controller/posix/objects.cpp
    printf '#include "controller/objects.h"\n#include "ring.h"\n' >"$tree"/controller/trace/rec.cpp
    printf '#include "objects.h"\n#include <vekctl.h>\n#include "controller/trace/ring.h"\n' \
        >"$tree"/api/api.cpp
    printf '#include "vekctl.h"\n#include "commands.h"\n' >"$tree"/tools/main.cpp
    printf '#include "support/test_support.h"\n#include "posix/names.h"\n' \
        >"$tree"/tests/any_test.cpp
    printf '#include "standin_common.h"\n' >"$tree"/platform/posix/rtapi.cpp
    # Upward, each must fail: link to exchange, exchange to the core, the core to the trace,
    # the core to a face (through the include path), the trace to a face's header, the
    # platform to the product's header, the core to the tests, the product's header to the C
    # API's face, an include of a file of no layer, the platform's own headers from above it;
    # and an allowed one, which must pass.
    printf '#include "exchange/table.h"\n' >"$tree"/link/up.cpp
    printf '#include "controller/objects.h"\n' >"$tree"/exchange/up.cpp
    printf '#include "controller/trace/ring.h"\n' >"$tree"/controller/up.cpp
    printf '  #  include "tools/commands.h"\n' >"$tree"/controller/posix/up.cpp
    printf '#include <vekctl.h>\n' >"$tree"/controller/trace/up.cpp
    printf '#include "vekpslink.h"\n' >"$tree"/platform/up.cpp
    printf '#include "support/test_support.h"\n' >"$tree"/controller/tested.cpp
    printf '#include "vekctl.h"\n' >"$tree"/include/vekpslink/up.h
    printf '#include "cmake/odd.h"\n' >"$tree"/link/odd.cpp
    printf '#include "exchange/table.h"\n' >"$tree"/link/allowed.cpp
    printf '#include "posix/names.h"\n#include "platform/standin_common.h"\n' \
        >"$tree"/controller/posix/own.cpp
}

# Checks the fixture tree against the exact lines expected, then without its upward includes,
# then without the entry that allows its one allowed arrow.
self_test() {
    local tree expected actual status=0
    tree=$(mktemp -d)
    trap 'rm -rf "$tree"' RETURN
    make_fixture "$tree"
    expected='check_layers: controller/posix/own.cpp:1: includes platform/posix/names.h, which is the platform'"'"'s own (see platform/rtapi_standin.h)
check_layers: controller/posix/own.cpp:2: includes platform/standin_common.h, which is the platform'"'"'s own (see platform/rtapi_standin.h)
check_layers: controller/posix/up.cpp:1: includes tools/commands.h: core is below faces
check_layers: controller/tested.cpp:1: includes tests/support/test_support.h: core is below users
check_layers: controller/trace/up.cpp:1: includes include/vekctl.h: trace is below faces
check_layers: controller/up.cpp:1: includes controller/trace/ring.h: core is below trace
check_layers: exchange/up.cpp:1: includes controller/objects.h: exchange is below core
check_layers: include/vekpslink/up.h:1: includes include/vekctl.h: link is below faces
check_layers: link/odd.cpp:1: includes cmake/odd.h, which is of no layer
check_layers: link/up.cpp:1: includes exchange/table.h: link is below exchange
check_layers: platform/up.cpp:1: includes include/vekpslink.h: platform is below link'
    local saved=("${Allowed[@]+"${Allowed[@]}"}")
    Allowed=("link/allowed.cpp -> exchange/table.h")
    actual=$(check_tree "$tree" 2>&1) && status=0 || status=$?
    if [ "$status" -ne 1 ] || [ "$actual" != "$expected" ]; then
        echo "check_layers: self-test: the fixture's upward includes were not reported as" \
            "expected (status $status):" >&2
        diff <(echo "$expected") <(echo "$actual") >&2 || true
        return 1
    fi
    # The same tree without its upward includes passes.
    rm "$tree"/link/up.cpp "$tree"/exchange/up.cpp "$tree"/controller/up.cpp \
        "$tree"/controller/posix/up.cpp "$tree"/controller/trace/up.cpp "$tree"/platform/up.cpp \
        "$tree"/controller/tested.cpp "$tree"/include/vekpslink/up.h "$tree"/link/odd.cpp \
        "$tree"/controller/posix/own.cpp
    if ! actual=$(check_tree "$tree" 2>&1); then
        echo "check_layers: self-test: a tree without upward includes failed:" >&2
        echo "$actual" >&2
        return 1
    fi
    # Without its entry in Allowed, the allowed arrow fails.
    Allowed=("${saved[@]+"${saved[@]}"}")
    if check_tree "$tree" 2>/dev/null; then
        echo "check_layers: self-test: an arrow that is not allowed passed" >&2
        return 1
    fi
    echo "check_layers: self-test passed"
}

case "${1:-}" in
--self-test)
    [ $# -eq 1 ] || { echo "check_layers: --self-test takes no argument" >&2; exit 2; }
    self_test
    ;;
-h | --help)
    sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'
    ;;
-*)
    echo "check_layers: unknown option '$1' (see --help)" >&2
    exit 2
    ;;
*)
    [ $# -le 1 ] || { echo "check_layers: one root at most" >&2; exit 2; }
    root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
    [ -d "$root" ] || { echo "check_layers: $root: no such folder" >&2; exit 2; }
    if check_tree "$root"; then
        echo "check_layers: no include runs upwards"
    else
        exit 1
    fi
    ;;
esac
