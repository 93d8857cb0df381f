#!/usr/bin/env bash
# tools/check_core_speaks_no_face.sh can fail: each case is a small source, and the check must
# name exactly the finding that the case expects, at its line, or pass a source that only looks
# bad (a stream in a comment, snprintf, an option in a comment, a lone dash in each of two
# separate strings).
set -euo pipefail
check="$(cd "$(dirname "$0")/../.." && pwd)/tools/check_core_speaks_no_face.sh"
dir=$(mktemp -d "${TMPDIR:-/tmp}/core_speaks.XXXXXX")
trap 'rm -rf "$dir"' EXIT
failed=0

# expect NAME [FINDING...]: the source from standard input, saved as NAME.cpp, must give these
# findings ("LINE: what", in order), or pass when none are given.
expect() {
    local name=$1
    shift
    cat >"$dir/$name.cpp"
    local got status=0
    got=$(bash "$check" "$dir/$name.cpp" 2>&1) || status=$?
    local want="" finding
    for finding in "$@"; do
        want+="$dir/$name.cpp:$finding"$'\n'
    done
    want=${want%$'\n'}
    local wantStatus=0
    if [ $# -gt 0 ]; then
        wantStatus=1
    fi
    # Each finding's why after its first word is the check's own text, not the case's.
    local shown
    shown=$(printf '%s\n' "$got" | sed -E 's/^([^:]+:[0-9]+: [^ :]+).*/\1/')
    if [ "$status" -ne "$wantStatus" ] || [ "$shown" != "$want" ]; then
        echo "FAIL $name: status $status, want $wantStatus"
        echo "  got:  ${got//$'\n'/$'\n'        }"
        echo "  want: ${want//$'\n'/$'\n'        }"
        failed=1
    fi
}

expect clean <<'EOF'
// Prints nothing: a comment may say stderr, printf or --force.
/* A block comment over lines,
   std::cout << "--force"; */
#include <cstdio>
int Size(char* out, int n) { return std::snprintf(out, n, "%d-%d", 1'000, 2); }
const char quote = '"';
const char apostrophe = '\'';
const char* dash = "-"; const char* other = "-";
int stderr_lines = 0;
const char* raw = R"x(one-dash "-" only)x";
EOF

expect printf "4: printf" <<'EOF'
#include <cstdio>

void Say() {
    std::printf("hello\n");
}
EOF

expect stream_words "2: stderr" "3: stdout" "4: cerr" "5: puts" <<'EOF'
void Say() {
    std::fputs("a", stderr);
    std::fflush(stdout);
    std::cerr << "b";
    puts("c");
}
EOF

expect option_in_string '2: "--"' <<'EOF'
void Refuse() {
    throw UsageError("NextDie is written by the path server (--force writes it anyway)");
}
EOF

expect option_in_adjacent_strings '2: "--"' <<'EOF'
const char* why =
    "-"
    /* between them */ "-force writes it anyway";
EOF

expect option_in_raw_string '1: "--"' <<'EOF'
const char* help = R"(usage:
  run --repost MS)";
int after = 0;
EOF

expect option_after_escaped_quote '1: "--"' <<'EOF'
const char* why = "say \"--force\"";
EOF

expect string_after_comment '1: "--"' <<'EOF'
/* "--x" here is a comment */ const char* s = "--y";
EOF

if [ "$failed" -ne 0 ]; then
    exit 1
fi
echo "check_core_speaks_no_face: every case as expected"
