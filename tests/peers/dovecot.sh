#!/bin/bash
# dovecot.sh -- start or stop one private Dovecot for the IMAP tests, on
# 127.0.0.1 only, in a throwaway directory. Must run as root.
#   dovecot.sh start DIR    DIR must not exist; its parents must be traversable
#                           by the dovecot users. Writes DIR/port (the IMAP port)
#                           and DIR/pid; returns once the greeting is served.
#   dovecot.sh stop DIR     stops that instance by its pid and waits for it.
# Users: alice:secret1, bob:secret2 (PLAIN, LOGIN, CRAM-MD5, and NTLM through
# the verifying helper ntlm-helper.py). No TLS: STARTTLS is refused.
# Needs: dovecot-core dovecot-imapd python3 python3-cryptography
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
PY=/usr/bin/python3
cmd=${1:-}; D=${2:-}
[ -n "$D" ] || { echo "usage: $0 start|stop DIR" >&2; exit 2; }

. "$HERE/server-lib.sh"

start() {
  [ -e "$D" ] && { echo "$D exists" >&2; exit 1; }
  command -v dovecot >/dev/null || { echo "dovecot not installed" >&2; exit 3; }
  # The server runs its processes as its own users (dovecot, dovenull).
  [ "$(id -u)" = 0 ] || { echo "needs root: the test Dovecot runs as its own users; run the tests as root" >&2; exit 4; }
  mkdir -p "$D" && chmod 755 "$D"
  cp "$HERE/ntlm-helper.py" "$D/ntlm-helper.py"; chmod 755 "$D/ntlm-helper.py"
  printf 'alice:{PLAIN}secret1\nbob:{PLAIN}secret2\n' > "$D/users"
  local port; port=$(free_port)
  cat > "$D/dovecot.conf" <<CONF
protocols = imap
listen = 127.0.0.1
base_dir = $D/run
state_dir = $D/state
instance_name = velbrin-imap-test
log_path = $D/dovecot.log
default_internal_user = dovecot
default_login_user = dovenull
first_valid_uid = 1
first_valid_gid = 1
auth_mechanisms = plain login cram-md5 ntlm
auth_use_winbind = yes
auth_winbind_helper_path = $D/ntlm-helper.py
disable_plaintext_auth = no
auth_failure_delay = 0
auth_realms = example.test
auth_default_realm = example.test
passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%n $D/users
}
userdb {
  driver = static
  args = uid=dovecot gid=dovecot home=$D/home/%n
}
mail_location = maildir:~/Maildir
namespace inbox {
  inbox = yes
  separator = /
}
ssl = no
service imap-login {
  inet_listener imap {
    address = 127.0.0.1
    port = $port
  }
  inet_listener imaps {
    port = 0
  }
}
service anvil {
  chroot =
}
CONF
  sh "$HERE/seed-maildir.sh" "$D/home/alice/Maildir" >/dev/null
  mkdir -p "$D/home/bob/Maildir"
  chown -R dovecot:dovecot "$D/home"
  dovecot -c "$D/dovecot.conf" -F > "$D/stdout.log" 2>&1 &
  echo $! > "$D/pid"
  echo "$port" > "$D/port"
  wait_ready "$port" 'ready\.' || { echo "dovecot not ready" >&2; cat "$D/stdout.log" "$D/dovecot.log" >&2 2>/dev/null; stop; exit 1; }
}

stop() { stop_pidfile "$D/pid"; }

case "$cmd" in
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop DIR" >&2; exit 2 ;;
esac
