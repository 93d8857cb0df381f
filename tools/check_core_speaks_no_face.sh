#!/usr/bin/env bash
# The controller's core prints nothing and names no option of a face: only the faces (the tool,
# the C API, Python) print, and each words an option its own way (controller/wording.h). This
# fails on any of the core's C++ sources that
#   - names a standard stream or a function that prints to one, as a whole word of the code
#     (printf, puts, perror, stderr, stdout, cout, cerr, clog; snprintf is fine), or
#   - holds "--" in a string literal, as an option of the command line is written. Adjacent
#     literals count as the one string that they make, so "-" "-force" is "--force".
# Comments are not code: they may name a stream or an option.
#
# Usage: tools/check_core_speaks_no_face.sh [FILE or FOLDER...]   (default: controller/)
# Exit status 0 when every file is clean, 1 with one line "FILE:LINE: why" for each finding.
set -euo pipefail
cd "$(dirname "$0")/.."

# The one file whose literals may hold "--": the scenario language's own tokens ("--force",
# "--repost"), which a scenario's writer types in the file whichever face plays it. They are
# words of the file's syntax, not a face's wording of an option.
dash_exempt=controller/scenario_language.h

if [ $# -eq 0 ]; then
    set -- controller
fi
# A folder gives its C++ sources, a file itself whatever its name.
files=()
for arg in "$@"; do
    if [ -d "$arg" ]; then
        while IFS= read -r file; do
            files+=("$file")
        done < <(find "$arg" -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
    elif [ -f "$arg" ]; then
        files+=("$arg")
    else
        echo "check_core_speaks_no_face: $arg: no such file or folder" >&2
        exit 2
    fi
done
if [ ${#files[@]} -eq 0 ]; then
    echo "check_core_speaks_no_face: no C++ sources in $*" >&2
    exit 2
fi

status=0
for file in "${files[@]}"; do
    dashes=1
    if [ "$file" = "$dash_exempt" ]; then
        dashes=0
    fi
    # A small lexer of C++: code, string literals (also raw ones, over lines), character
    # literals, comments. What is left of the code is checked for the words, the strings for
    # "--".
    awk -v file="$file" -v dashes="$dashes" '
    function flush() {
        if (pending != "" && dashes && index(pending, "--") > 0) {
            printf "%s:%d: \"--\" in a string: name the option with Option() (controller/wording.h)\n", file, pendingLine
            found = 1
        }
        pending = ""
        havePending = 0
    }
    function literal(text) {
        if (!havePending) {
            pendingLine = FNR
            havePending = 1
        }
        pending = pending text
    }
    function checkCode(code) {
        if (match(code, /(^|[^A-Za-z0-9_])(printf|puts|perror|stderr|stdout|cout|cerr|clog)([^A-Za-z0-9_]|$)/)) {
            word = substr(code, RSTART, RLENGTH)
            gsub(/[^A-Za-z]/, "", word)
            printf "%s:%d: %s: the core prints nothing; a face prints what it returns\n", file, FNR, word
            found = 1
        }
    }
    BEGIN { state = "code"; found = 0; pending = ""; havePending = 0; quote = sprintf("%c", 39) }
    {
        line = $0
        code = ""
        i = 1
        n = length(line)
        while (i <= n) {
            c = substr(line, i, 1)
            d = substr(line, i + 1, 1)
            if (state == "comment") {
                if (c == "*" && d == "/") { state = "code"; i += 2 } else { i++ }
                code = code " "
                continue
            }
            if (state == "raw") {
                at = index(substr(line, i), rawEnd)
                if (at == 0) { literal(substr(line, i) "\n"); i = n + 1; continue }
                literal(substr(line, i, at - 1))
                i += at - 1 + length(rawEnd)
                state = "code"
                code = code " "
                continue
            }
            if (c == "/" && d == "/") { break }
            if (c == "/" && d == "*") { state = "comment"; i += 2; code = code "  "; continue }
            if (c == "\"") {
                before = substr(line, 1, i - 1)
                if (before ~ /(^|[^A-Za-z0-9_])(u8|u|U|L)?R$/) {
                    open = index(substr(line, i + 1), "(")
                    rawEnd = ")" substr(line, i + 1, open - 1) "\""
                    i += open + 1
                    state = "raw"
                    continue
                }
                j = i + 1
                text = ""
                while (j <= n) {
                    e = substr(line, j, 1)
                    if (e == "\\") { text = text substr(line, j, 2); j += 2; continue }
                    if (e == "\"") { break }
                    text = text e
                    j++
                }
                literal(text)
                code = code " "
                i = j + 1
                continue
            }
            if (c == quote) {
                # A digit separator (1'\''000) is part of a number, not a character literal.
                if (substr(line, 1, i - 1) ~ /(^|[^A-Za-z0-9_])[0-9][0-9A-Za-z_'\'']*$/) {
                    code = code c
                    i++
                    continue
                }
                j = i + 1
                while (j <= n) {
                    e = substr(line, j, 1)
                    if (e == "\\") { j += 2; continue }
                    if (e == quote) { break }
                    j++
                }
                flush()
                code = code " "
                i = j + 1
                continue
            }
            if (c != " " && c != "\t") { flush() }
            code = code c
            i++
        }
        checkCode(code)
    }
    END { flush(); exit found }
    ' "$file" || status=1
done
exit "$status"
