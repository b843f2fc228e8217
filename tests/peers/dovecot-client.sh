#!/bin/bash
# dovecot-client.sh -- the IMAP tests' private Dovecot (tests/peers/dovecot.sh)
# with a chosen hierarchy separator.
#   dovecot-client.sh start DIR SEP   SEP is "/" (the default of dovecot.sh) or "."
#   dovecot-client.sh stop DIR
# The instance is started by dovecot.sh; for "." its configuration is changed
# and reloaded before the first client connects.
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
cmd=${1:-}; D=${2:-}; SEP=${3:-/}
[ -n "$D" ] || { echo "usage: $0 start|stop DIR [SEP]" >&2; exit 2; }
case "$cmd" in
  start)
    bash "$HERE/dovecot.sh" start "$D" || exit $?
    if [ "$SEP" != "/" ]; then
      sed -i "s|^  separator = /\$|  separator = $SEP|" "$D/dovecot.conf"
      grep -q "^  separator = $SEP\$" "$D/dovecot.conf" || { echo "separator not set" >&2; bash "$HERE/dovecot.sh" stop "$D"; exit 1; }
      dovecot -c "$D/dovecot.conf" reload || { bash "$HERE/dovecot.sh" stop "$D"; exit 1; }
      # The reload is done when a new login sees the separator.
      port=$(cat "$D/port")
      /usr/bin/python3 - "$port" "$SEP" <<'PYEOF' || { echo "reload not seen" >&2; bash "$HERE/dovecot.sh" stop "$D"; exit 1; }
import imaplib, sys, time
end = time.time() + 15
while time.time() < end:
    try:
        m = imaplib.IMAP4('127.0.0.1', int(sys.argv[1])); m.login('bob', 'secret2')
        typ, data = m.list('""', 'INBOX'); m.logout()
        if data and data[0] and ('"%s"' % sys.argv[2]).encode() in data[0]: sys.exit(0)
    except Exception: pass
    time.sleep(0.1)
sys.exit(1)
PYEOF
    fi
    ;;
  stop) bash "$HERE/dovecot.sh" stop "$D" ;;
  *) echo "usage: $0 start|stop DIR [SEP]" >&2; exit 2 ;;
esac
