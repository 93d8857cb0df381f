#!/usr/bin/env bash
# Counts the instructions of each of the 34 exported functions with no journal, in this build
# and in another (by default the library as it was before the journal, at commit 9915d64), with
# valgrind's callgrind, and prints each function's inclusive count per call for both and their
# ratio. Counting, not timing: the counts do not move from run to run, so a branch added to a
# ten-instruction getter shows as what it is.
#
#   bash tools/journal_cost.sh                 both builds; the base is built once in
#                                              build/journal-base (a detached worktree there)
#   bash tools/journal_cost.sh --base DIR      DIR holds the other build's libvekpslink.so.0
#                                              and platform/posix/librtapi.so.0
#   --calls N (1000)  --entries E (8)          calls of each function; entries of each table
#   --csv FILE                                 also writes the table as CSV
#
# The driver (bench/journal_cost_driver.c) is built here and run against each library through
# LD_LIBRARY_PATH, in an object namespace of its own that is removed afterwards. Init and Close
# are called a tenth as often and open and close objects: their counts include the stand-in's.
set -euo pipefail
cd "$(dirname "$0")/.."

base_commit=9915d64
base=""
calls=1000
entries=8
csv=""
while [ $# -gt 0 ]; do
    case "$1" in
        --base) base=$2; shift 2 ;;
        --calls) calls=$2; shift 2 ;;
        --entries) entries=$2; shift 2 ;;
        --csv) csv=$2; shift 2 ;;
        -h | --help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "journal_cost.sh: unknown option: $1" >&2; exit 2 ;;
    esac
done
command -v valgrind >/dev/null || { echo "journal_cost.sh: valgrind is missing" >&2; exit 1; }

cmake --preset default >/dev/null
cmake --build --preset default -j 4 --target journal_cost_driver rtapi_clean >/dev/null
driver=build/default/bench/journal_cost_driver

if [ -z "$base" ]; then
    tree=build/journal-base
    if [ ! -d "$tree/.git" ] && [ ! -f "$tree/.git" ]; then
        git worktree add --detach "$tree" "$base_commit" >/dev/null
    fi
    # The same preset, so the same compiler and flags; only the library and the stand-in.
    (cd "$tree" && cmake --preset default -DVEKPSLINK_BUILD_TESTS=OFF -DVEKPSLINK_BUILD_BENCH=OFF \
        >/dev/null && cmake --build --preset default -j 4 --target vekpslink rtapi >/dev/null)
    base=$tree/build/default
fi

out=$(mktemp -d)
ns=jcost$$
trap 'RTAPI_NAMESPACE=$ns build/default/tools/rtapi_clean >/dev/null 2>&1 || true; rm -rf "$out"' EXIT

count() {  # <label> <library path>
    RTAPI_NAMESPACE=$ns LD_LIBRARY_PATH=$2 valgrind --tool=callgrind \
        --callgrind-out-file="$out/$1.out" "$driver" "$calls" "$entries" 2>/dev/null
    RTAPI_NAMESPACE=$ns build/default/tools/rtapi_clean >/dev/null
}
count base "$base:$base/platform/posix"
count this "build/default:build/default/platform/posix"

python3 - "$out/base.out" "$out/this.out" "$csv" <<'PY'
import re, sys

# The inclusive cost of every call that main makes, by callee: in callgrind's format a "calls="
# line inside main's record is followed by the position and the inclusive cost of those calls.
# Also the cost of the calls from Check_Command (and its cold part) into the journal's code,
# without the command channel's wait that the cold path makes as the hot one does.
cold_share = {}

def inclusive_from_main(path):
    names, costs, counts = {}, {}, {}
    current, callee, pending = None, None, False
    cold = 0
    for line in open(path):
        line = line.rstrip("\n")
        if pending:
            pending = False
            if current == "main" and callee is not None:
                ir = int(line.split()[1])
                costs[callee] = costs.get(callee, 0) + ir
            elif (current or "").startswith("Check_Command") and "journal::" in (callee or ""):
                cold += int(line.split()[1])
            elif "CheckCommandJournaled" in (current or "") and \
                    "CommandChannel::CheckCommand" in (callee or ""):
                cold -= int(line.split()[1])  # the wait itself, which the hot path makes too
            continue
        m = re.match(r"^(c?fn)=\((\d+)\)(?: (.*))?$", line)
        if m:
            kind, ident, name = m.groups()
            if name is not None:
                names[ident] = name
            if kind == "fn":
                current, callee = names.get(ident), None
            else:
                callee = names.get(ident)
            continue
        m = re.match(r"^calls=(\d+)", line)
        if m:
            pending = True
            if current == "main" and callee is not None:
                counts[callee] = counts.get(callee, 0) + int(m.group(1))
    cold_share[path] = cold
    return {n: (costs[n], counts[n]) for n in costs}

base, this = inclusive_from_main(sys.argv[1]), inclusive_from_main(sys.argv[2])
exported = """Init Close Check_Command Echo_Command SetNextDie SetNextDie2 SetNextIndexDieLoc
GetNextIndexDieResule GetVisionAddressResult SetNextBin SetCurrentBinFull GetSortStatus
GetAbortBinID SetChangeBinData GetChangeBinData GetTargetBinData SetTargetBinFrameList
GetClearBinMiniDieCount SetCurrentPreloadBinData GetCurrentPreloadBinData SetNextPreloadBinData
GetNextPreloadBinData SetBTVisionAlignRefPos GetBTVisionAlignResult SetBTAlignCalParameters
GetBTAlignCalParameters SetBTAlignParameters GetBTAlignParameters SetDiePitch GetDiePitch
SetDebugParameters GetDebugParameters SetPrescanDatas GetPrescanDatas""".split()
rows = []
print(f"{'function':26} {'base':>10} {'this':>10} {'added':>7} {'ratio':>7}")
for name in exported:
    b, t = base.get(name), this.get(name)
    if b is None or t is None:
        print(f"{name:26} missing from a count")
        continue
    pb, pt = b[0] / b[1], t[0] / t[1]
    ratio = pt / pb
    flag = "" if ratio <= 1.02 else "  > 1.02"
    print(f"{name:26} {pb:10.1f} {pt:10.1f} {pt - pb:+7.1f} {ratio:7.3f}{flag}")
    rows.append((name, pb, pt, ratio))
command = this.get("Check_Command")
if command:
    cold = cold_share[sys.argv[2]] / command[1]
    print(f"Check_Command in this build: {command[0] / command[1] - cold:.1f} per call on its hot path,"
          f" {cold:.1f} more in its looks for a journal (the clock, at most every {64}th call at full"
          f" speed, and an open attempt per 100 ms of valgrind's slow time)")
if sys.argv[3]:
    with open(sys.argv[3], "w") as f:
        f.write("function,base_instructions_per_call,this_instructions_per_call,ratio\n")
        for name, pb, pt, ratio in rows:
            f.write(f"{name},{pb:.1f},{pt:.1f},{ratio:.4f}\n")
PY
