#!/bin/bash
# One command from a fresh checkout: installs what is missing (when run as
# root), builds the library, compiles the example program against it, starts
# a throwaway Dovecot on 127.0.0.1 with sample mail, runs the example, then
# shows a TLS connection refused and accepted once the server's (throwaway)
# CA is trusted as the README says, and stops the servers again.
#   bash tools/demo.sh
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD="$ROOT/build-demo"

if [ "$(id -u)" = 0 ]; then
  need=()
  for p in g++ cmake ninja-build python3 openssl ca-certificates dovecot-core dovecot-imapd; do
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
  bash "$ROOT/tests/peers/dovecot-tls.sh" stop "$TMP/t" >/dev/null 2>&1 || true
  rm -rf "$TMP"
}
trap cleanup EXIT
bash "$ROOT/tests/peers/dovecot.sh" start "$TMP/d"
PORT=$(cat "$TMP/d/port")
# Sample mail with attachments and one message of 8 MB, stored by an
# independent writer (imaplib).
python3 "$ROOT/tests/imap/data/fetch_corpus.py" "$PORT" Samples "$TMP/corpus" 8000000 >/dev/null

"$BUILD/imap_demo" 127.0.0.1 "$PORT" alice secret1 INBOX Samples

# TLS: a Dovecot whose certificate a throwaway CA issued (TLS 1.0 allowed, as
# the client needs). The CA is not trusted yet, so the first connect fails.
bash "$ROOT/tests/peers/tls-server.sh" pki "$TMP/pki" >/dev/null
bash "$ROOT/tests/peers/dovecot-tls.sh" start "$TMP/t" "$TMP/pki/srv.pem" "$TMP/pki/srv.key"
TLSPORT=$(cat "$TMP/t/tlsport")
echo
echo "first_mail over TLS, the server's CA not trusted:"
if "$BUILD/first_mail" --tls 127.0.0.1 "$TLSPORT" alice secret1 2>"$TMP/refused.txt"; then
  echo "  unexpected: the server was trusted" >&2
  exit 1
fi
grep -m1 -o "Server certificate root is not trusted." "$TMP/refused.txt" | sed 's/^/  /' ||
  { cat "$TMP/refused.txt" >&2; exit 1; }

# The README's steps for trusting a private CA on Linux, with the demo's
# folder in place of ~/velbrin-stores.
mkdir -p "$TMP/velbrin-stores/CurrentUser/ROOT"
cp "$TMP/pki/ca.pem" "$TMP/velbrin-stores/CurrentUser/ROOT/"
export VELBRIN_CRYPT_ROOT="$TMP/velbrin-stores"
echo "first_mail over TLS, the CA trusted:"
"$BUILD/first_mail" --tls 127.0.0.1 "$TLSPORT" alice secret1 | sed 's/^/  /'
