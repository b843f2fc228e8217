#!/bin/bash
# tls-server.sh: throwaway openssl s_server peers on 127.0.0.1 for the TLS tests.
#   tls-server.sh pki DIR                 CA, server and client certificates in DIR
#   tls-server.sh start DIR PORT ARGS...  s_server on 127.0.0.1:PORT, stdin from DIR/in, output in DIR/out
#   tls-server.sh say DIR TEXT            a line on the server's stdin ("R" asks for a renegotiation)
#   tls-server.sh stop DIR                stops the server started in DIR (by its pid)
set -u
cmd=$1; D=$2; shift 2
case "$cmd" in
pki)
  mkdir -p "$D"; cd "$D" || exit 1
  [ -f done ] && exit 0
  cat > ext.cnf <<'CNF'
[ca]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
[srv]
basicConstraints=CA:FALSE
subjectAltName=DNS:localhost,IP:127.0.0.1
[cli]
basicConstraints=CA:FALSE
extendedKeyUsage=clientAuth
CNF
  q() { "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }; }
  q openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 3650 -subj "/CN=Velbrin Test CA" \
      -extensions ca -config <(printf '[req]\ndistinguished_name=dn\n[dn]\n'; cat ext.cnf) -sha256
  for n in srv cli; do
    cn=$([ $n = srv ] && echo "Imap Gateway" || echo "Test Client")
    q openssl req -newkey rsa:2048 -nodes -keyout $n.key -out $n.csr -subj "/O=Velbrin Tests/CN=$cn"
    q openssl x509 -req -in $n.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out $n.pem -days 3650 \
        -extfile ext.cnf -extensions $n -sha256
    q openssl x509 -in $n.pem -outform DER -out $n.der
    q openssl rsa -in $n.key -traditional -outform DER -out $n.key.der
  done
  q openssl x509 -in ca.pem -outform DER -out ca.der
  touch done
  ;;
start)
  port=$1; shift
  mkdir -p "$D"; rm -f "$D/in" "$D/out"; mkfifo "$D/in"
  # The fifo is held open by a sleeper so the server never sees end of input.
  sleep 100000 > "$D/in" 2>/dev/null < /dev/null &
  echo $! > "$D/holder.pid"
  openssl s_server -accept 127.0.0.1:$port "$@" < "$D/in" > "$D/out" 2>&1 &
  echo $! > "$D/server.pid"
  for i in $(seq 1 200); do
    (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && exit 0
    kill -0 $(cat "$D/server.pid") 2>/dev/null || { cat "$D/out" >&2; exit 1; }
    sleep 0.025
  done
  echo "s_server did not listen" >&2; exit 1
  ;;
say)
  printf '%s\n' "$1" > "$D/in"
  ;;
stop)
  for f in server holder; do
    [ -f "$D/$f.pid" ] && kill $(cat "$D/$f.pid") 2>/dev/null
    rm -f "$D/$f.pid"
  done
  exit 0
  ;;
esac
