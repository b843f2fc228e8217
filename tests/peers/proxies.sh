#!/bin/bash
# proxies.sh: start/stop the proxy peers of the connection tests on 127.0.0.1
# with throwaway configs: an echo service, dante (SOCKS4/5, no login and
# user/password against a private passwd copy), microsocks (SOCKS5, no login
# and its own login), tinyproxy (CONNECT open and with Basic) and squid
# (CONNECT with Basic and NTLM checked by ntlm-helper.py). Must run as root.
#   usage:  T=/tmp/dir tests/peers/proxies.sh start|stop
# Ports: echo 21007, dante 21080/21081, microsocks 21082/21083,
#        tinyproxy 21128/21129, squid 21130.
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
T=${T:?set T to a fresh directory}
PY=/usr/bin/python3
save_pid() { echo "$2" > "$T/pids/$1"; }
wait_port() {
  local i; for i in $(seq 1 $(( ${3:-10} * 20 ))); do (exec 3<>/dev/tcp/$1/$2) 2>/dev/null && return 0; sleep 0.05; done
  echo "port $1:$2 not ready" >&2; return 1; }

start_echo() {
  cat > $T/echo.py <<'EOF'
import socket, sys, threading
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', int(sys.argv[1]))); s.listen(64)
def serve(c):
    with c:
        while True:
            d = c.recv(65536)
            if not d: return
            c.sendall(d)
while True:
    c, _ = s.accept(); threading.Thread(target=serve, args=(c,), daemon=True).start()
EOF
  $PY $T/echo.py 21007 > $T/echo.log 2>&1 & save_pid echo $!
  wait_port 127.0.0.1 21007
}

# A copy of passwd/shadow with the user tester:testpw, visible only inside a
# private mount namespace (dante's username method checks system accounts).
make_accounts() {
  mkdir -p $T/etc
  cp /etc/passwd $T/etc/passwd; cp /etc/group $T/etc/group
  echo "tester:x:2001:2001:test user:/nonexistent:/bin/sh" >> $T/etc/passwd
  echo "tester:x:2001:" >> $T/etc/group
  { cat /etc/shadow; echo "tester:$(openssl passwd -6 -salt testsalt testpw):19000:0:99999:7:::"; } > $T/etc/shadow
  chmod 640 $T/etc/shadow
}
in_accounts_ns() {
  exec unshare -m sh -c "mount --bind $T/etc/passwd /etc/passwd && mount --bind $T/etc/shadow /etc/shadow && \
    mount --bind $T/etc/group /etc/group && exec \"\$@\"" sh "$@"; }

start_socks() {
  local Q=$T/socks; mkdir -p $Q
  for v in noauth auth; do
    port=21080; meth=none; [ $v = auth ] && { port=21081; meth=username; }
    cat > $Q/danted-$v.conf <<EOF
logoutput: stderr
internal: 127.0.0.1 port = $port
external: 127.0.0.1
clientmethod: none
socksmethod: $meth
user.privileged: root
user.unprivileged: nobody
client pass {
  from: 127.0.0.0/8 to: 0.0.0.0/0
  log: error
}
socks block {
  from: 127.0.0.0/8 to: 127.0.0.1/32 port = 21009
  log: error
}
socks pass {
  from: 127.0.0.0/8 to: 127.0.0.0/8
  command: connect
  protocol: tcp
  log: error connect
}
EOF
  done
  /usr/sbin/danted -f $Q/danted-noauth.conf -p $Q/danted-noauth.pid -N 1 > $Q/danted-noauth.log 2>&1 &
  save_pid danted-noauth $!
  ( in_accounts_ns /usr/sbin/danted -f $Q/danted-auth.conf -p $Q/danted-auth.pid -N 1 ) > $Q/danted-auth.log 2>&1 &
  save_pid danted-auth $!
  microsocks -i 127.0.0.1 -p 21082 > $Q/microsocks.log 2>&1 & save_pid microsocks $!
  microsocks -i 127.0.0.1 -p 21083 -u msuser -P mspass > $Q/microsocks-auth.log 2>&1 & save_pid microsocks-auth $!
  wait_port 127.0.0.1 21080 && wait_port 127.0.0.1 21081 && wait_port 127.0.0.1 21082 && wait_port 127.0.0.1 21083
}

start_http_proxies() {
  local H=$T/httpproxy; mkdir -p $H
  for v in noauth auth; do port=21128; [ $v = auth ] && port=21129
    cat > $H/tinyproxy-$v.conf <<EOF
User nobody
Group nogroup
Port $port
Listen 127.0.0.1
Timeout 60
LogLevel Info
MaxClients 50
Allow 127.0.0.1
DisableViaHeader Yes
EOF
  done
  echo 'BasicAuth proxyuser proxypw' >> $H/tinyproxy-auth.conf
  tinyproxy -d -c $H/tinyproxy-noauth.conf > $H/tinyproxy-noauth.log 2>&1 & save_pid tinyproxy-noauth $!
  tinyproxy -d -c $H/tinyproxy-auth.conf > $H/tinyproxy-auth.log 2>&1 & save_pid tinyproxy-auth $!
  mkdir -p $H/squid; local Q=$H/squid
  cp "$HERE/ntlm-helper.py" $Q/ntlm-helper.py; chmod 755 $Q/ntlm-helper.py
  printf 'proxyuser:%s\n' "$(openssl passwd -apr1 proxypw)" > $Q/passwd
  echo 'proxyuser:{PLAIN}proxypw' > $Q/ntlm-users
  cat > $Q/squid.conf <<EOF
http_port 127.0.0.1:21130
pid_filename $Q/squid.pid
cache_log $Q/cache.log
access_log stdio:$Q/access.log
cache_store_log none
cache deny all
cache_mem 8 MB
coredump_dir $Q
cache_effective_user proxy
netdb_filename none
logfile_rotate 0
shutdown_lifetime 0 seconds
dns_nameservers 127.0.0.1
pinger_enable off
auth_param ntlm program /usr/bin/env NTLM_USERS=$Q/ntlm-users /usr/bin/python3 $Q/ntlm-helper.py
auth_param ntlm children 4
auth_param basic program /usr/lib/squid/basic_ncsa_auth $Q/passwd
auth_param basic realm squid-test
auth_param basic children 2
acl localhost_src src 127.0.0.1/32 ::1
acl authed proxy_auth REQUIRED
http_access deny !localhost_src
http_access allow authed
http_access deny all
EOF
  chown -R proxy:proxy $Q
  squid -N -f $Q/squid.conf > $Q/squid.out 2>&1 & save_pid squid $!
  wait_port 127.0.0.1 21128 && wait_port 127.0.0.1 21129 && wait_port 127.0.0.1 21130
}

stop_all() {
  local f p
  for f in $T/pids/*; do [ -f "$f" ] || continue; p=$(cat $f); kill $p 2>/dev/null; done
  for f in $T/pids/*; do [ -f "$f" ] || continue; p=$(cat $f)
    for i in $(seq 100); do kill -0 $p 2>/dev/null || break; sleep 0.05; done
    kill -0 $p 2>/dev/null && kill -9 $p
    rm -f $f; done
}

case "${1:-}" in
  start)
    mkdir -p $T/pids; chmod 755 $T
    for step in start_echo make_accounts start_socks start_http_proxies; do
      ( $step ) || { echo "FAILED: $step"; stop_all; exit 1; }
    done
    echo started ;;
  stop) stop_all; echo stopped ;;
  *) echo "usage: T=dir $0 start|stop"; exit 2 ;;
esac
