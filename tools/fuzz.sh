#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz/ with clang and runs each for a
# bounded time (FUZZ_SECONDS, 15 by default). A crash or sanitizer report
# fails the run; the inputs it found stay in build-fuzz/corpus/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-15}
if ! command -v clang++ >/dev/null; then
    echo "clang++ not found: fuzz targets skipped"
    exit 0
fi
ls tests/fuzz/*.cpp >/dev/null 2>&1 || { echo "no fuzz targets"; exit 0; }
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELBRIN_FUZZ=ON -DVELBRIN_BENCH=OFF >/dev/null
targets=$(cd tests/fuzz && ls *.cpp | sed 's/\.cpp$//; s/^/fuzz_/')
cmake --build build-fuzz -j "$(nproc)" --target $targets
passed=0 failed=0
for t in $targets; do
    mkdir -p "build-fuzz/corpus/$t"
    seeds=()
    [ -d "tests/fuzz/seeds/${t#fuzz_}" ] && seeds=("tests/fuzz/seeds/${t#fuzz_}")
    if "build-fuzz/$t" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=0 \
        "build-fuzz/corpus/$t" "${seeds[@]}" >"build-fuzz/$t.log" 2>&1; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "fuzz target $t failed:"; tail -40 "build-fuzz/$t.log"
    fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
