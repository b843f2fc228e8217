#!/bin/bash
# dovecot-tls.sh -- the private Dovecot of dovecot.sh with TLS: STARTTLS on the
# IMAP port and implicit TLS on a second port, TLS 1.0 allowed with the RSA
# suites of the client. With "default" after the key the server keeps
# Dovecot's own protocol and cipher settings (as a newly installed server
# has them). Must run as root.
#   dovecot-tls.sh start DIR CERT.pem KEY.pem [default]   writes DIR/port and DIR/tlsport
#   dovecot-tls.sh stop DIR
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
cmd=${1:-}; D=${2:-}
case "$cmd" in
start)
  CERT=$3; KEY=$4; MODE=${5:-}
  bash "$HERE/dovecot.sh" start "$D" || exit 1
  tlsport=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  cp "$CERT" "$D/srv.pem"; cp "$KEY" "$D/srv.key"; chmod 600 "$D/srv.key"
  tls="ssl = yes\nssl_cert = <$D/srv.pem\nssl_key = <$D/srv.key"
  [ "$MODE" = default ] || tls="$tls\nssl_min_protocol = TLSv1\nssl_cipher_list = AES256-SHA:AES128-SHA:@SECLEVEL=0"
  sed -i -e "s|^ssl = no|$tls|" \
         -e "/inet_listener imaps {/,/}/s|port = 0|address = 127.0.0.1\n    port = $tlsport|" "$D/dovecot.conf"
  doveadm -c "$D/dovecot.conf" reload || { bash "$HERE/dovecot.sh" stop "$D"; exit 1; }
  echo "$tlsport" > "$D/tlsport"
  for _ in $(seq 1 200); do
    (exec 3<>/dev/tcp/127.0.0.1/$tlsport) 2>/dev/null && exit 0
    sleep 0.05
  done
  echo "imaps port not ready" >&2; cat "$D/dovecot.log" >&2; bash "$HERE/dovecot.sh" stop "$D"; exit 1
  ;;
stop)
  bash "$HERE/dovecot.sh" stop "$D"
  ;;
*) echo "usage: $0 start DIR CERT KEY [default] | stop DIR" >&2; exit 2 ;;
esac
