#!/usr/bin/env bash
# The Windows leg: cross-builds the library and its tests with MinGW-w64 and
# runs the test programs under Wine, in a throwaway prefix. The oracles and
# real servers the tests use run on the Linux side through
# tools/wine/oracle-bridge.py. Tests named in tools/wine/skip.txt are left out
# there, each with its reason.
# A full run ends with the COM leg (tools/wine/com-test.sh): the in-process
# servers registered and driven by a client and by the script host.
#   bash tools/wine-test.sh [program ...]    (default: every test program built, then the COM leg)
set -euo pipefail
cd "$(dirname "$0")/.."
src=$(pwd)
build=${VELBRIN_WIN_BUILD:-build-win}

cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=tools/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
    -DVELBRIN_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

work=$(mktemp -d /tmp/velbrin-wine-XXXXXX)
# The programs' temporary files go to a folder of this run's own (the tests
# read VELBRIN_TMP), emptied after each program.
export VELBRIN_TMP=$work/tmp
mkdir -p "$VELBRIN_TMP"
chmod 755 "$work" "$VELBRIN_TMP"
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d"
export LANG=C.UTF-8
unset DISPLAY
bridge_pid=
cleanup() {
    [ -n "$bridge_pid" ] && kill "$bridge_pid" 2>/dev/null || true
    wineserver -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
wineboot -i >/dev/null 2>&1
wineserver -w

export VELBRIN_ORACLE_TOKEN=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
python3 tools/wine/oracle-bridge.py "$work/port" "$VELBRIN_ORACLE_TOKEN" &
bridge_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
export VELBRIN_ORACLE_PORT=$(cat "$work/port")

if [ $# -gt 0 ]; then
    programs=("$@")
else
    programs=()
    for exe in "$build"/test_*.exe; do programs+=("$(basename "$exe" .exe)"); done
fi

failed=0
for prog in "${programs[@]}"; do
    # The negative filter of this program: every pattern listed for it.
    skip=$(sed -e 's/#.*//' tools/wine/skip.txt | awk -v p="$prog" '$1 == p":" {print $2}' | paste -sd: -)
    filter=${skip:+-$skip}
    log=$work/$prog.log
    if wine "$build/$prog.exe" ${filter:+--gtest_filter=$filter} >"$log" 2>&1 &&
        grep -q '^\[  PASSED  \]' "$log"; then
        echo "$prog: $(grep '^\[  PASSED  \]' "$log")"
    else
        failed=1
        echo "$prog: FAILED"
        # A program that stopped without a gtest line (or whose log is gone)
        # must not end the run here: the other programs and the COM leg go on.
        grep -E '^\[  FAILED  \]|Unhandled exception' "$log" | sort -u | head -50 || true
    fi
    # The Windows programs leave their temporary directories (their own
    # removal would have to walk the peers' sockets and links through Wine);
    # what this program made goes now, after the servers it started there.
    # Only a program that left servers behind waits for them to go.
    if pkill -TERM -f -- "$VELBRIN_TMP/" 2>/dev/null; then
        sleep 1
        pkill -KILL -f -- "$VELBRIN_TMP/" 2>/dev/null || true
    fi
    find "$VELBRIN_TMP" -mindepth 1 -maxdepth 1 -exec rm -rf {} + 2>/dev/null || true
done
if [ $# -eq 0 ]; then
    bash tools/wine/com-test.sh "$build" || failed=1
fi
exit $failed
