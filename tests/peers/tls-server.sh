#!/bin/bash
# tls-server.sh: throwaway openssl s_server peers on 127.0.0.1 for the TLS tests.
#   tls-server.sh pki DIR                 CA, server and client certificates in DIR
#   tls-server.sh start DIR PORT ARGS...  s_server on 127.0.0.1:PORT, stdin from DIR/in, output in DIR/out
#   tls-server.sh say DIR TEXT            a line on the server's stdin ("R" asks for a renegotiation)
#   tls-server.sh legacy DIR P12 PASSWORD SPEC...
#                                         legacy-tls-server.java (SSL 3.0, 3DES, RC4); output in DIR/out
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
[other]
basicConstraints=CA:FALSE
subjectAltName=DNS:mail.example.test,DNS:*.example.test
[cli]
basicConstraints=CA:FALSE
extendedKeyUsage=clientAuth
CNF
  q() { "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }; }
  q openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 3650 -subj "/CN=Velbrin Test CA" \
      -extensions ca -config <(printf '[req]\ndistinguished_name=dn\n[dn]\n'; cat ext.cnf) -sha256
  for n in srv cli other; do
    cn=$(case $n in srv) echo "Imap Gateway";; cli) echo "Test Client";; *) echo "127.0.0.1";; esac)
    q openssl req -newkey rsa:2048 -nodes -keyout $n.key -out $n.csr -subj "/O=Velbrin Tests/CN=$cn"
    q openssl x509 -req -in $n.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out $n.pem -days 3650 \
        -extfile ext.cnf -extensions $n -sha256
    q openssl x509 -in $n.pem -outform DER -out $n.der
    q openssl rsa -in $n.key -traditional -outform DER -out $n.key.der
  done
  q openssl x509 -in ca.pem -outform DER -out ca.der
  # A server certificate that expired long ago, from the same CA.
  mkdir -p cadb; : > cadb/index.txt; echo 1000 > cadb/serial
  cat > ca.cnf <<CNF
[ca]
default_ca=d
[d]
dir=$D/cadb
database=\$dir/index.txt
serial=\$dir/serial
new_certs_dir=\$dir
certificate=$D/ca.pem
private_key=$D/ca.key
default_md=sha256
policy=p
copy_extensions=none
[p]
commonName=supplied
organizationName=optional
[srv]
basicConstraints=CA:FALSE
subjectAltName=DNS:localhost,IP:127.0.0.1
CNF
  q openssl req -newkey rsa:2048 -nodes -keyout old.key -out old.csr -subj "/O=Velbrin Tests/CN=Imap Gateway"
  q openssl ca -batch -config ca.cnf -extensions srv -startdate 20200101000000Z -enddate 20210101000000Z \
      -in old.csr -out old.pem -notext
  # The certificate and key as one PEM and as a PFX, as users supply them.
  cat cli.pem cli.key > cli-bundle.pem
  q openssl pkcs12 -export -in srv.pem -inkey srv.key -out srv.p12 -passout pass:srvsecret
  q openssl pkcs12 -export -in other.pem -inkey other.key -out other.p12 -passout pass:srvsecret
  q openssl pkcs12 -export -in cli.pem -inkey cli.key -certfile ca.pem -out cli.pfx -passout pass:pfxsecret \
      -keypbe PBE-SHA1-3DES -certpbe PBE-SHA1-3DES -macalg sha1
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
legacy)
  command -v java >/dev/null || { echo "java is not installed" >&2; exit 3; }
  mkdir -p "$D"
  printf 'jdk.tls.disabledAlgorithms=\njdk.tls.legacyAlgorithms=\n' > "$D/legacy.security"
  java -Djava.security.properties="$D/legacy.security" -Dsun.security.ssl.allowUnsafeRenegotiation=true "$(dirname "$0")/legacy-tls-server.java" \
      "$@" < /dev/null > "$D/out" 2>&1 &
  echo $! > "$D/server.pid"
  for i in $(seq 1 600); do
    grep -q ready "$D/out" 2>/dev/null && exit 0
    kill -0 $(cat "$D/server.pid") 2>/dev/null || { cat "$D/out" >&2; exit 1; }
    sleep 0.05
  done
  echo "legacy server did not start" >&2; exit 1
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
