#!/usr/bin/env bash
# Builds the library and runs its tests.
#   bash tools/test.sh           every test: plain build (warnings as errors), then
#                                the unit tests again under AddressSanitizer and
#                                UndefinedBehaviorSanitizer, then the thread tests
#                                (suites named *Threads) under ThreadSanitizer, then
#                                every fuzz target for a bounded time (clang), then
#                                the Windows build's tests and COM server under Wine
#   bash tools/test.sh plain     only the plain build and its tests
#   bash tools/test.sh asan      only the sanitizer build and its tests
#   bash tools/test.sh tsan      only the ThreadSanitizer build and its thread tests
#   bash tools/test.sh fuzz      only the bounded fuzz runs (FUZZ_SECONDS each, 15 by default)
#   bash tools/test.sh wine      only the Windows build and its tests under Wine (tools/wine-test.sh)
# Extra arguments after the mode go to ctest (for example -R Md5).
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-all}
shift || true
jobs=$(nproc)

# Each run keeps its temporary files in a folder of its own (the tests put
# theirs under VELBRIN_TMP), so that what it leaves is told apart from what
# another run on the machine is doing. Traversable by the servers' own users.
run_tmp=$(mktemp -d "${TMPDIR:-/tmp}/velbrin-run-XXXXXX")
chmod 755 "$run_tmp"
export VELBRIN_TMP=$run_tmp
trap 'rm -rf "$run_tmp"' EXIT

# Every server a test starts is stopped when its test program ends, however it
# ends; one still running afterwards is a fault of the tests.
check_no_servers_left() {
    sleep 3
    local left
    left=$(pgrep -af -- "$run_tmp/" | grep -v -e 'velbrin-reap-' -e pgrep || true)
    if [ -n "$left" ]; then
        echo "servers started by the tests are still running:" >&2
        echo "$left" >&2
        pkill -KILL -f -- "$run_tmp/" || true
        return 1
    fi
}

configure_and_build() {
    local dir=$1; shift
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
}

run_plain() {
    configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELBRIN_WERROR=ON
    ctest --test-dir build --output-on-failure -j "$jobs" "$@"
    check_no_servers_left
    bash tools/consumer-check.sh build
}

run_asan() {
    configure_and_build build-asan -DCMAKE_BUILD_TYPE=Debug -DVELBRIN_SANITIZE=ON -DVELBRIN_BENCH=OFF
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
        VELBRIN_SANITIZED=1 ctest --test-dir build-asan --output-on-failure -j "$jobs" "$@"
    check_no_servers_left
}

run_tsan() {
    configure_and_build build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELBRIN_TSAN=ON -DVELBRIN_BENCH=OFF \
        -DVELBRIN_THREAD_TESTS_ONLY=ON
    TSAN_OPTIONS=halt_on_error=1 VELBRIN_SANITIZED=1 \
        ctest --test-dir build-tsan --output-on-failure -j "$jobs" -R 'Threads\.' --no-tests=ignore "$@"
    check_no_servers_left
}

case "$mode" in
    all)
        run_plain "$@"
        run_asan "$@"
        run_tsan "$@"
        FUZZ_SECONDS=${FUZZ_SECONDS:-15} bash tools/fuzz.sh
        bash tools/wine-test.sh
        ;;
    plain) run_plain "$@" ;;
    asan) run_asan "$@" ;;
    tsan) run_tsan "$@" ;;
    fuzz) FUZZ_SECONDS=${FUZZ_SECONDS:-15} bash tools/fuzz.sh ;;
    wine) bash tools/wine-test.sh ;;
    *) echo "unknown mode: $mode (all, plain, asan, tsan, fuzz, wine)" >&2; exit 2 ;;
esac
