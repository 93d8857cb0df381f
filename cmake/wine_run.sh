#!/bin/sh
# Runs a Windows program of the cross build under Wine, in the build tree's own Wine prefix.
#
# Usage: wine_run.sh <wine|wine64> <prefix> <program.exe> [arguments...]
#
# The prefix is created on first use (wineboot -i). Tests start in parallel, so the creation
# is serialised with flock(1) on a lock file next to the prefix, and a marker file written
# after wineboot has finished tells later runs that the prefix is complete. Programs that the
# test starts itself (peer processes) run under the same prefix and wineserver, since they
# inherit WINEPREFIX.
set -eu

if [ "$#" -lt 3 ]; then
    echo "usage: $0 <wine|wine64> <prefix> <program> [arguments...]" >&2
    exit 2
fi
loader_name=$1
prefix=$2
shift 2
# Wine takes only an absolute WINEPREFIX.
mkdir -p "$(dirname "$prefix")"
prefix=$(cd "$(dirname "$prefix")" && pwd)/$(basename "$prefix")

# Debian installs the 64-bit loader as /usr/lib/wine/wine64 without putting it on PATH.
loader=$(command -v "$loader_name" 2>/dev/null || true)
if [ -z "$loader" ] && [ -x "/usr/lib/wine/$loader_name" ]; then
    loader=/usr/lib/wine/$loader_name
fi
if [ -z "$loader" ]; then
    echo "$0: the Wine loader '$loader_name' is not installed" >&2
    exit 2
fi

WINEPREFIX=$prefix
WINEDEBUG=-all
export WINEPREFIX WINEDEBUG

ready=$prefix/.vekpslink-prefix-ready
if [ ! -f "$ready" ]; then
    (
        flock 9
        if [ ! -f "$ready" ]; then
            # A prefix without the marker is left over from a creation that was cut short.
            rm -rf "$prefix"
            # No Mono or Gecko: console test programs need neither, and their installers
            # would ask questions.
            WINEDLLOVERRIDES="mscoree,mshtml=" "$loader" wineboot -i >/dev/null 2>&1
            wineserver -w
            touch "$ready"
        fi
    ) 9>"$prefix.lock"
fi

exec "$loader" "$@"
