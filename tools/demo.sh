#!/bin/bash
# One command from a fresh checkout: installs what is missing (when run as
# root), builds the library, compiles the example program against it, starts
# a throwaway Dovecot on 127.0.0.1 with sample mail, runs the example and
# stops the server again.
#   bash tools/demo.sh
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD="$ROOT/build-demo"

if [ "$(id -u)" = 0 ]; then
  need=()
  for p in g++ cmake ninja-build python3 dovecot-core dovecot-imapd; do
    dpkg -s "$p" >/dev/null 2>&1 || need+=("$p")
  done
  if [ ${#need[@]} -gt 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
  fi
fi

# The example programs take the library in as another project would
# (add_subdirectory here; find_package after cmake --install works the same).
cmake -S "$ROOT/tools/demo" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELBRIN_FROM_SOURCE=ON >/dev/null
cmake --build "$BUILD" -j "$(nproc)" >/dev/null

# Dovecot's own users must be able to reach the directory.
TMP=$(mktemp -d /tmp/velbrin-demo-XXXXXX)
chmod 755 "$TMP"
cleanup() {
  bash "$ROOT/tests/peers/dovecot.sh" stop "$TMP/d" >/dev/null 2>&1 || true
  rm -rf "$TMP"
}
trap cleanup EXIT
bash "$ROOT/tests/peers/dovecot.sh" start "$TMP/d"
PORT=$(cat "$TMP/d/port")
# Sample mail with attachments and one message of 8 MB, stored by an
# independent writer (imaplib).
python3 "$ROOT/tests/imap/data/fetch_corpus.py" "$PORT" Samples "$TMP/corpus" 8000000 >/dev/null

"$BUILD/imap_demo" 127.0.0.1 "$PORT" alice secret1 INBOX Samples
