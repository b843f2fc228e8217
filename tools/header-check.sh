#!/usr/bin/env bash
# Checks the headers of an installed library the way a project that uses them
# meets them: each header compiles on its own from the prefix, and one file
# that includes every header compiles without a warning under -Wall -Wextra
# -Wpedantic -Werror, with g++ and with clang++. The prefix is given as a
# plain include folder (-I), so that a warning is not hidden as it would be in
# a system folder.
#   bash tools/header-check.sh PREFIX
set -euo pipefail
prefix=${1:?usage: header-check.sh PREFIX}
inc="$prefix/include/velbrin"
[ -d "$inc" ] || { echo "header check: $inc not found" >&2; exit 1; }
work=$(mktemp -d "${VELBRIN_TMP:-/tmp}/velbrin-headers-XXXXXX")
trap 'rm -rf "$work"' EXIT

(cd "$inc" && find . -name '*.h' | sed 's|^\./||' | LC_ALL=C sort) >"$work/headers"
count=$(wc -l <"$work/headers")
[ "$count" -gt 0 ] || { echo "header check: no headers under $inc" >&2; exit 1; }
sed 's|.*|#include "&"|' "$work/headers" >"$work/all.cpp"

flags=(-std=c++17 -fsyntax-only -Wall -Wextra -Wpedantic -Werror -I "$inc")
compilers=()
for cxx in g++ clang++; do
    if command -v "$cxx" >/dev/null; then
        compilers+=("$cxx")
    else
        echo "header check: $cxx not found, skipped"
    fi
done
[ "${#compilers[@]}" -gt 0 ] || { echo "header check: no compiler" >&2; exit 1; }

failed=0
for cxx in "${compilers[@]}"; do
    # Each header alone: a source file holding only its #include.
    mkdir -p "$work/$cxx"
    : >"$work/$cxx.failed"
    export cxx work
    export flags_text="${flags[*]}"
    # shellcheck disable=SC2016
    xargs -P "$(nproc)" -I{} bash -c '
        h=$1
        log="$work/$cxx/$(echo "$h" | tr / _).log"
        printf "#include \"%s\"\n" "$h" | $cxx $flags_text -x c++ - >"$log" 2>&1 || echo "$h" >>"$work/$cxx.failed"
    ' _ {} <"$work/headers"
    if [ -s "$work/$cxx.failed" ]; then
        failed=1
        echo "header check: with $cxx these headers do not compile on their own:" >&2
        while read -r h; do
            echo "  $h" >&2
            head -5 "$work/$cxx/$(echo "$h" | tr / _).log" | sed 's/^/    /' >&2
        done <"$work/$cxx.failed"
    fi
    if ! "$cxx" "${flags[@]}" "$work/all.cpp" >"$work/$cxx.all.log" 2>&1; then
        failed=1
        echo "header check: with $cxx the file including every header does not compile cleanly:" >&2
        head -40 "$work/$cxx.all.log" >&2
    fi
done
[ "$failed" -eq 0 ] || exit 1
echo "header check: $count installed headers compile alone and together without warnings (${compilers[*]})"
