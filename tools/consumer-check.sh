#!/usr/bin/env bash
# Uses the library the way another project does, so that the README's
# instructions cannot rot: installs the build given (cmake --install) into a
# throwaway prefix and builds the example programs of tools/demo against it
# with find_package(velbrin), then configures the same programs taking the
# library in with add_subdirectory. The installed headers are checked on the
# way (tools/header-check.sh), and on both routes the library's include folder
# must reach the programs as a system folder, so that a project's own warning
# flags do not turn on the library's headers.
#   bash tools/consumer-check.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: consumer-check.sh BUILD_DIR}
work=$(mktemp -d "${VELBRIN_TMP:-/tmp}/velbrin-consumer-XXXXXX")
trap 'rm -rf "$work"' EXIT

# The include folder is passed to the example program's compilation as a
# system folder (-isystem DIR); compile_commands.json shows how.
expect_system_include() {
    local dir=$1 folder=$2 route=$3
    python3 - "$dir/compile_commands.json" "$folder" "$route" <<'PY'
import json, os, shlex, sys
path, folder, route = sys.argv[1], os.path.realpath(sys.argv[2]), sys.argv[3]
for entry in json.load(open(path)):
    if not entry["file"].endswith("first_mail.cpp"):
        continue
    args = entry.get("arguments") or shlex.split(entry["command"])
    system, plain = set(), set()
    for i, a in enumerate(args):
        for flag, into in (("-isystem", system), ("-I", plain)):
            if a == flag and i + 1 < len(args):
                into.add(os.path.realpath(args[i + 1]))
            elif a.startswith(flag) and len(a) > len(flag):
                into.add(os.path.realpath(a[len(flag):]))
    if folder in system and folder not in plain:
        sys.exit(0)
    sys.exit("consumer check: with %s the include folder %s is not a system folder: %s"
             % (route, folder, " ".join(args)))
sys.exit("consumer check: first_mail.cpp not in " + path)
PY
}

cmake --install "$build" --prefix "$work/prefix" >/dev/null
bash tools/header-check.sh "$work/prefix"
cmake -S tools/demo -B "$work/installed" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
expect_system_include "$work/installed" "$work/prefix/include/velbrin" find_package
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

cmake -S tools/demo -B "$work/subproject" -G Ninja -DVELBRIN_FROM_SOURCE=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
    >"$work/subproject.log" 2>&1 ||
    { cat "$work/subproject.log" >&2; echo "consumer check: add_subdirectory configure failed" >&2; exit 1; }
expect_system_include "$work/subproject" "$PWD" add_subdirectory
echo "consumer check: find_package and add_subdirectory both work"
