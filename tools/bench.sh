#!/usr/bin/env bash
# Runs every benchmark program and prints one table: area, case, ratio (our
# time / the anchor's, median of alternating rounds) and spread (25th..75th
# percentile), then the settings each area ran with.
#
#   tools/bench.sh [BUILD_DIR] [harness options, e.g. --rounds=7 --min-ms=25]
#
# BUILD_DIR defaults to build; the bench_* programs are built there first
# (at most 6 jobs). Cipher and digest also run with the AES and SHA
# instructions off on both sides. A program whose peers are missing (Dovecot
# for fetch) says so and adds no rows; a case whose outputs did not match is
# listed with CHECK FAILED and makes the script exit with status 1.
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
build=build
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then build=$1; shift; fi
case "$build" in /*) ;; *) build="$here/$build" ;; esac

targets=$(cd "$here/bench" && ls *.cpp | sed 's/\.cpp$//; s/^/bench_/')
# shellcheck disable=SC2086
cmake --build "$build" -j 6 --target $targets >/dev/null || { echo "building the benchmarks failed" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/velbrin-benchall-XXXXXX")
trap 'rm -rf "$work"' EXIT
table="$work/table.tsv"
: > "$table"
status=0
# Each case runs in a process of its own: what one case leaves in the C heap
# (memory kept, thresholds the allocator adapts) would otherwise favour one
# side of the cases after it. A program that lists no cases (its peers are
# missing) runs once to say why.
run() {
  local prog=$1; shift
  local cases
  cases=$("$build/$prog" --list "$@" 2>/dev/null | sed -n 's/^case\t//p')
  if [ -z "$cases" ]; then
    echo "== $prog $*" >&2
    VELBRIN_BENCH_TABLE="$table" "$build/$prog" "$@" >> "$work/$prog.log" 2>&1 || status=1
    return
  fi
  while IFS= read -r name; do
    echo "== $prog $* --case=$name" >&2
    VELBRIN_BENCH_TABLE="$table" "$build/$prog" "$@" "--case=$name" >> "$work/$prog.log" 2>&1 || status=1
  done <<< "$cases"
}
for t in $targets; do
  run "$t" "$@"
done
run bench_cipher --no-aesni "$@"
run bench_digest --no-shani "$@"

printf '\n%-12s %-44s %8s  %s\n' area case ratio spread
grep -v '^#setting' "$table" | awk -F'\t' '{ printf "%-12s %-44s %8s  %s\n", $1, $2, $3, $4 }'
printf '\nsettings:\n'
grep '^#setting' "$table" | awk -F'\t' '!seen[$0]++ { printf "  %-12s %s\n", $2, $3 }'
grep -q 'CHECK FAILED' "$table" && status=1
for t in $targets; do
  grep -q 'skipped' "$work/$t.log" 2>/dev/null && echo "note: $t: $(grep -m1 skipped "$work/$t.log")"
done
exit $status
