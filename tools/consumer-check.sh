#!/usr/bin/env bash
# Uses the library the way another project does, so that the README's
# instructions cannot rot: installs the build given (cmake --install) into a
# throwaway prefix and builds the example programs of tools/demo against it
# with find_package(velbrin), then configures the same programs taking the
# library in with add_subdirectory.
#   bash tools/consumer-check.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: consumer-check.sh BUILD_DIR}
work=$(mktemp -d "${VELBRIN_TMP:-/tmp}/velbrin-consumer-XXXXXX")
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
cmake -S tools/demo -B "$work/installed" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/installed" -j "$(nproc)" >/dev/null
for program in first_mail imap_demo; do
    [ -x "$work/installed/$program" ] || { echo "consumer check: $program was not built" >&2; exit 1; }
done
# Without arguments the programs print their usage and exit with 2.
set +e
"$work/installed/first_mail" >/dev/null 2>&1
rc=$?
set -e
[ "$rc" = 2 ] || { echo "consumer check: first_mail exited with $rc" >&2; exit 1; }

cmake -S tools/demo -B "$work/subproject" -G Ninja -DVELBRIN_FROM_SOURCE=ON >"$work/subproject.log" 2>&1 ||
    { cat "$work/subproject.log" >&2; echo "consumer check: add_subdirectory configure failed" >&2; exit 1; }
echo "consumer check: find_package and add_subdirectory both work"
