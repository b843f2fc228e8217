#!/bin/bash
# mailutils.sh -- start or stop one private Mailutils imap4d for the IMAP tests,
# on 127.0.0.1 only, in a throwaway directory. Must run as root (the server
# takes the mail user's ids for each session).
#   mailutils.sh start DIR  DIR must not exist; its parents must be traversable
#                           by the mail user (nobody). Writes DIR/port and
#                           DIR/pid; returns once the greeting is served.
#   mailutils.sh stop DIR   stops that instance by its pid and waits for it.
# User: alice@example.test:secret1 from a virtual-domain password file of DIR
# (no system account is touched), for LOGIN and, through the SASL password
# file, PLAIN and CRAM-MD5. Maildir folders under DIR/home/alice, "/" as the
# hierarchy delimiter; INBOX holds the messages of seed-maildir.sh and one
# with an attachment whose name is RFC 2231 encoded; the folder
# 'Quote "q" back\slash' exists (the server lists it as a literal).
# No TLS. Needs: mailutils-imap4d python3 openssl
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
PY=/usr/bin/python3
cmd=${1:-}; D=${2:-}
[ -n "$D" ] || { echo "usage: $0 start|stop DIR" >&2; exit 2; }

. "$HERE/server-lib.sh"

start() {
  [ -e "$D" ] && { echo "$D exists" >&2; exit 1; }
  command -v imap4d >/dev/null || { echo "imap4d not installed" >&2; exit 3; }
  [ "$(id -u)" = 0 ] || { echo "needs root: imap4d takes the mail user's ids; run the tests as root" >&2; exit 4; }
  mkdir -p "$D/pw" "$D/home" && chmod 755 "$D" "$D/home"
  local H="$D/home/alice" port hash
  port=$(free_port)
  hash=$(openssl passwd -1 secret1) || exit 1
  # The mail user is nobody: the sessions run with its ids.
  echo "alice:$hash:65534:65534::$H:/bin/sh" > "$D/pw/example.test"
  printf 'alice@example.test\tsecret1\n' > "$D/cram-passwd"
  chmod 600 "$D/cram-passwd"
  # The server reads maildir files with LF line ends (it sends CR LF).
  sh "$HERE/seed-maildir.sh" "$H/INBOX" >/dev/null
  for f in "$H/INBOX/cur/"*; do sed -i 's/\r$//' "$f"; done
  cat > "$H/INBOX/cur/1700000005.M5P1.test:2," <<'EOF'
Date: Fri, 05 Jan 2024 14:00:00 +0000
From: Erin <erin@example.test>
To: Alice <alice@example.test>
Subject: Encoded attachment name
Message-ID: <rfc2231-5@example.test>
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="b5"

--b5
Content-Type: text/plain; charset=us-ascii

See the file.
--b5
Content-Type: application/octet-stream;
 name*=utf-8''%C3%9Cbersicht%20%E2%82%AC.bin
Content-Transfer-Encoding: base64
Content-Disposition: attachment;
 filename*=utf-8''%C3%9Cbersicht%20%E2%82%AC.bin

AAECAwQFBgc=
--b5--
EOF
  mkdir -p "$H/Quote \"q\" back\\slash/"{cur,new,tmp}
  chown -R 65534:65534 "$H"
  cat > "$D/imap4d.conf" <<CONF
mode daemon;
foreground yes;
pidfile $D/imap4d.pid;
auth {
  authentication clear;
  authentication generic;
  authorization clear;
  authorization virtdomain;
};
virtdomain { passwd-dir $D/pw; };
gsasl { enable yes; cram-passwd $D/cram-passwd; };
mailbox { mailbox-type maildir; };
namespace personal {
  prefix "" { directory "\$home"; delimiter "/"; mailbox-type maildir; };
};
logging { syslog no; };
server 127.0.0.1:$port { transcript no; };
CONF
  imap4d --config-file="$D/imap4d.conf" > "$D/imap4d.log" 2>&1 &
  echo $! > "$D/pid"
  echo "$port" > "$D/port"
  wait_ready "$port" '^\* OK' || { echo "imap4d not ready" >&2; cat "$D/imap4d.log" >&2; stop; exit 1; }
}

stop() { stop_pidfile "$D/pid"; }

case "$cmd" in
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop DIR" >&2; exit 2 ;;
esac
