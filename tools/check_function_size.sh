#!/usr/bin/env bash
# Fails on any function longer than 80 lines in the controller's core (controller/) and its faces
# (tools/, api/), as clang-tidy's readability-function-size counts them: the lines of the body,
# from its opening brace to its closing one, whitespace and comments included.
#
# A function that is longer for a good reason says so on its own line, where clang-tidy reports
# it:
#     int Long(...) {  // NOLINT(readability-function-size): <why it stays in one piece>
# (or NOLINTNEXTLINE on the line above). The reason takes at least three words. A NOLINT that
# would silence the check without one is refused: one without a check list, one whose list
# covers the check without a reason after it, and a NOLINTBEGIN range over it, which hides every
# function inside.
#
# Usage: tools/check_function_size.sh [-p BUILD_DIR] [-w BUILD_DIR] [-j JOBS] [PATH...]
#   PATH      files or folders to check, from the repository's root (default: controller tools
#             api); the folders' headers are checked through the files that include them
#   -p        the native build whose compile_commands.json says how each file is compiled
#             (default: build/default)
#   -w        the Windows cross build whose compile_commands.json says how the files that only
#             Windows compiles are (default: build/windows-x64; `cmake --preset windows-x64`
#             writes it). clang-tidy reads them for the MinGW-w64 target, with the cross
#             compiler's C++ headers. Without it they are listed as not checked, and with
#             VEKPSLINK_REQUIRE_WINDOWS=1 that fails.
#   -j        clang-tidy processes at once (default: the processors)
# A file named on the command line that neither build compiles is read as plain C++20 (C11 for
# a .c file).
# Exit status: 0 all short or excused, 1 a finding, a refused NOLINT, a file clang-tidy could
# not read or one left unchecked that must not be, 2 a usage error.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
usage() {
    echo "usage: tools/check_function_size.sh [-p BUILD_DIR] [-w BUILD_DIR] [-j JOBS] [PATH...]" >&2
    exit 2
}

lines=80  # the most lines a function's body may take
build=build/default
windows=build/windows-x64
jobs=$(nproc 2>/dev/null || echo 2)
while getopts "p:w:j:h" option; do
    case $option in
        p) build=$OPTARG ;;
        w) windows=$OPTARG ;;
        j) jobs=$OPTARG ;;
        *) usage ;;
    esac
done
shift $((OPTIND - 1))
[[ $jobs =~ ^[1-9][0-9]*$ ]] || usage
[ $# -gt 0 ] || set -- controller tools api

# Debian's clang-tidy 14 (tools/install_deps.sh), whose line count this check is written for.
tidy=${CLANG_TIDY:-$(command -v clang-tidy-14 || command -v clang-tidy || true)}
if [ -z "$tidy" ]; then
    echo "check_function_size: clang-tidy-14 is missing (bash tools/install_deps.sh)" >&2
    exit 1
fi
database=$build/compile_commands.json
if [ ! -f "$database" ]; then
    echo "check_function_size: $database is missing: configure first (cmake --preset default)" >&2
    exit 1
fi
build=$(cd "$build" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/check_function_size.XXXXXX")
trap 'rm -rf "$work"' EXIT

absolute() { if [[ $1 == /* ]]; then echo "$1"; else echo "$root/$1"; fi; }

# The files that a build compiles, as its compilation database names them (absolute paths, one
# "file" line each in what CMake writes).
files_of() { sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$1" | sort -u; }
compiled=$(files_of "$database")
is_compiled() { grep -qxF "$1" <<<"$compiled"; }

# The Windows build's database, as clang reads it: without GCC's one option that clang lacks,
# and with the cross compiler's C++ and MinGW-w64 headers in place of the native ones. GCC's own
# folder stays out: its intrinsics are GCC's builtins, and clang brings its own.
cross_compiled=""
cross_args=()
if [ -f "$windows/compile_commands.json" ]; then
    mkdir "$work/windows"
    sed 's/ -fno-keep-inline-dllexport//' "$windows/compile_commands.json" \
        >"$work/windows/compile_commands.json"
    cross_compiled=$(files_of "$work/windows/compile_commands.json")
    compiler=$(sed -n 's/^ *"command": "\([^ ]*g++[^ ]*\) .*/\1/p;T;q' \
        "$work/windows/compile_commands.json")
    target=$(basename "${compiler%-g++*}")
    cross_args=(--extra-arg-before=--target="$target" --extra-arg=-nostdinc++)
    while IFS= read -r folder; do
        case $folder in
            */c++* | */"$target"/include) cross_args+=(--extra-arg=-isystem"$folder") ;;
        esac
    done < <(echo | "$compiler" -E -x c++ -v - 2>&1 |
        sed -n '/#include <...> search starts here:/,/End of search list./{s/^ //;p}')
fi
is_cross_compiled() { [ -n "$cross_compiled" ] && grep -qxF "$1" <<<"$cross_compiled"; }
# How each source is read: "db" natively, "cross" for Windows, "plain" as bare C++20.
kind_of() {
    local file
    file=$(absolute "$1")
    if is_compiled "$file"; then
        echo db
    elif is_cross_compiled "$file"; then
        echo cross
    else
        echo "$2"
    fi
}

sources=()    # to run clang-tidy on, as "db|path", "cross|path" or "plain|path"
skipped=()    # sources in the folders that no build here compiles
texts=()      # every source and header, for the NOLINT comments
header_filter=()
for path in "$@"; do
    path=${path%/}
    if [ -d "$path" ]; then
        while IFS= read -r file; do
            texts+=("$file")
            case $file in
                *.cpp | *.c)
                    kind=$(kind_of "$file" none)
                    if [ "$kind" = none ]; then
                        skipped+=("$file")
                    else
                        sources+=("$kind|$file")
                    fi
                    ;;
            esac
        done < <(find "$path" -type f \( -name '*.cpp' -o -name '*.c' -o -name '*.h' -o \
            -name '*.hpp' \) | sort)
        # shellcheck disable=SC2001 # one escape for every special character
        header_filter+=("$(sed 's/[.[\^$*+?(){}|]/\\&/g' <<<"$(absolute "$path")")/")
    elif [ -f "$path" ]; then
        texts+=("$path")
        sources+=("$(kind_of "$path" plain)|$path")
    else
        echo "check_function_size: $path: no such file or folder" >&2
        exit 2
    fi
done

# The NOLINT comments: every one that could silence readability-function-size must name a check
# and, where its list covers this one, give a reason; a range over it is refused. clang-tidy
# itself sees to it that a NOLINT silences only the line it is on (NOLINTNEXTLINE: the next).
covers_check() {
    local list=$1 glob
    IFS=',' read -ra globs <<<"$list"
    for glob in "${globs[@]}"; do
        glob=${glob//[[:space:]]/}
        # shellcheck disable=SC2053 # the glob is the pattern
        [[ $glob != -* && readability-function-size == $glob ]] && return 0
    done
    return 1
}
refused=0
refuse() {
    echo "$1: $2"
    refused=$((refused + 1))
}
nolint='NOLINT(NEXTLINE|BEGIN|END)?(\(([^)]*)\))?(.*)$'
while IFS= read -r hit; do
    where=${hit%%:NOLINT*}
    text=NOLINT${hit#*:NOLINT}
    [[ $text =~ ^$nolint ]] || continue
    form=NOLINT${BASH_REMATCH[1]}
    parens=${BASH_REMATCH[2]}
    list=${BASH_REMATCH[3]}
    rest=${BASH_REMATCH[4]}
    if [ -z "$parens" ]; then
        refuse "$where" "$form without a check list silences readability-function-size too:" \
            "write $form(<check>): <reason>"
    elif covers_check "$list"; then
        reason=$(sed -n 's/^[[:space:]]*:[[:space:]]*\(.*[^[:space:]]\)[[:space:]]*$/\1/p' \
            <<<"$rest")
        reason=${reason%%\*/*}
        if [ "$form" = NOLINTBEGIN ] || [ "$form" = NOLINTEND ]; then
            refuse "$where" "$form over readability-function-size hides every function in its" \
                "range: excuse each function on its own line"
        elif [ "$(wc -w <<<"$reason")" -lt 3 ]; then
            refuse "$where" "$form($list) without a reason: write $form($list): <why the" \
                "function stays long, in at least three words>"
        fi
    fi
done < <(if [ ${#texts[@]} -gt 0 ]; then grep -nHoE 'NOLINT.*$' "${texts[@]}" || true; fi)

# clang-tidy over every source, a few at once, each one's report in a file of its own.
# shellcheck disable=SC2089 # the quotes are clang-tidy's YAML, passed as one argument
config="{Checks: '-*,readability-function-size', CheckOptions: [
    {key: readability-function-size.LineThreshold, value: $lines}]}"
filter="^($(IFS='|'; echo "${header_filter[*]:-\$^}"))"
: >"$work/cross_args"
[ ${#cross_args[@]} -eq 0 ] || printf '%s\n' "${cross_args[@]}" >"$work/cross_args"
# shellcheck disable=SC2090
export tidy build config filter work
run_one() {
    local index=$1 kind=${2%%|*} file=${2#*|}
    local how=(--quiet --config="$config" --header-filter="$filter")
    case $kind in
        db) how+=(-p "$build" "$file") ;;
        cross)
            local extra
            mapfile -t extra <"$work/cross_args"
            how+=(-p "$work/windows" "${extra[@]}" "$file")
            ;;
        plain)
            local standard=-std=c++20
            [[ $file == *.c ]] && standard=-std=c11
            how+=("$file" -- "$standard")
            ;;
    esac
    local status=0
    "$tidy" "${how[@]}" >"$work/$index.out" 2>"$work/$index.err" || status=$?
    echo "$status" >"$work/$index.rc"
    echo "$file" >"$work/$index.file"
}
export -f run_one
# shellcheck disable=SC2016 # the arguments expand in the shell that xargs starts
for index in "${!sources[@]}"; do
    printf '%s\0%s\0' "$index" "${sources[$index]}"
done | xargs -0 -n 2 -P "$jobs" bash -c 'run_one "$1" "$2"' _

# Each finding once, although a header's reaches every file that includes it: its place, the
# function and its length.
findings=$(for index in "${!sources[@]}"; do
    awk -v root="$root/" -v most="$lines" '
        /warning: function .* exceeds .* \[readability-function-size\]/ {
            split($0, at, ":"); place = at[1] ":" at[2]; sub("^" root, "", place)
            name = $0; sub(/^.*warning: function '\''/, "", name); sub(/'\'' exceeds.*$/, "", name)
            next
        }
        place != "" && /note: [0-9]+ lines including whitespace and comments/ {
            lines = $0; sub(/^.*note: /, "", lines); sub(/ including.*$/, "", lines)
            print place ": " name ": " lines " (threshold " most ")"; place = ""
        }' "$work/$index.out"
done | sort -t: -k1,1 -k2,2n -u)
[ -z "$findings" ] || echo "$findings"
unread=0
for index in "${!sources[@]}"; do
    if [ "$(cat "$work/$index.rc")" != 0 ]; then
        echo "$(cat "$work/$index.file"): clang-tidy could not read it:"
        cat "$work/$index.out" "$work/$index.err" | grep -v 'warnings\? generated\.$' |
            sed 's/^/    /'
        unread=$((unread + 1))
    fi
done

unchecked=0
if [ ${#skipped[@]} -gt 0 ]; then
    echo "check_function_size: in no build, so not checked: ${skipped[*]}" \
        "(the Windows files: cmake --preset windows-x64)"
    [ "${VEKPSLINK_REQUIRE_WINDOWS:-0}" != 1 ] || unchecked=${#skipped[@]}
fi
long=$(grep -c . <<<"$findings" || true)
if [ "$long" -ne 0 ] || [ $refused -ne 0 ] || [ $unread -ne 0 ] || [ "$unchecked" -ne 0 ]; then
    echo "check_function_size: FAILED in ${#sources[@]} file(s):" \
        "$long function(s) over $lines lines, $refused NOLINT comment(s) refused," \
        "$unread file(s) unread, $unchecked left unchecked"
    exit 1
fi
echo "check_function_size: ${#sources[@]} file(s), every function within $lines lines or excused"
