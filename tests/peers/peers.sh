#!/bin/bash
# peers.sh — start/stop all test peers on 127.0.0.1 with throwaway configs.
#   sudo-less; must run as root.   usage:  T=/tmp/somedir ./peers.sh start|stop
# Needs: apt-get install -y --no-install-recommends dovecot-core dovecot-imapd openssh-server openssh-client \
#        dante-server microsocks tinyproxy squid gnutls-bin libnss3-tools socat ncat curl python3-cryptography
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
T=${T:-$T}
PY=/usr/bin/python3          # Debian python (has python3-cryptography for the NTLM helper)
pidof_file() { cat "$T/pids/$1" 2>/dev/null; }
save_pid() { echo "$2" > "$T/pids/$1"; }
wait_port() { # host port [timeout_s]
  local i; for i in $(seq 1 $(( ${3:-10} * 20 ))); do (exec 3<>/dev/tcp/$1/$2) 2>/dev/null && return 0; sleep 0.05; done
  echo "port $1:$2 not ready" >&2; return 1; }
wait_imap_ready() { $PY - "$1" <<'EOF'
import socket, sys, time
end = time.time() + 10
while time.time() < end:
    try:
        s = socket.create_connection(('127.0.0.1', int(sys.argv[1])), 1); f = s.makefile('rb')
        while True:
            l = f.readline()
            if not l: break
            if b'ready.' in l: sys.exit(0)
    except OSError: time.sleep(0.05)
sys.exit(1)
EOF
}

make_pki() {
  local P=$T/pki; mkdir -p $P; cd $P
  cat > ext.cnf <<'EOF'
[t_server]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1
[t_client]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment,dataEncipherment
extendedKeyUsage=clientAuth,emailProtection
subjectAltName=email:alice@example.test
EOF
  openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 3650 -subj "/CN=Test CA" \
      -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj "/CN=localhost" 2>/dev/null
  openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out server.crt -days 3650 -extfile ext.cnf -extensions t_server 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -keyout alice.key -out alice.csr -subj "/CN=Alice/emailAddress=alice@example.test" 2>/dev/null
  openssl x509 -req -in alice.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out alice.crt -days 3650 -extfile ext.cnf -extensions t_client 2>/dev/null
  openssl genpkey -genparam -algorithm DH -pkeyopt group:ffdhe2048 -out ffdhe2048.pem   # instant, unlike 'openssl dhparam'
}

# ---- fake accounts, visible only inside mount namespaces (no change to the real /etc) ----
make_accounts() {
  mkdir -p $T/etc $T/run/sshd $T/home/tester; chmod 755 $T/run/sshd
  cp /etc/passwd $T/etc/passwd; cp /etc/group $T/etc/group
  echo "tester:x:2001:2001:test user:$T/home/tester:/bin/sh" >> $T/etc/passwd
  echo "tester:x:2001:" >> $T/etc/group
  { awk -F: -v h="$(openssl passwd -6 -salt rootsalt rootpw)" 'BEGIN{OFS=":"} $1=="root"{$2=h} {print}' /etc/shadow
    echo "tester:$(openssl passwd -6 -salt testsalt testpw):19000:0:99999:7:::"; } > $T/etc/shadow
  chmod 640 $T/etc/shadow; chown 2001:2001 $T/home/tester
}
in_accounts_ns() { # (call only in background: it execs) run "$@" with the fake passwd/shadow/group and a private /run (for /run/sshd)
  exec unshare -m sh -c "mount --bind $T/etc/passwd /etc/passwd && mount --bind $T/etc/shadow /etc/shadow && \
    mount --bind $T/etc/group /etc/group && mount --bind $T/run /run && exec \"\$@\"" sh "$@"; }

start_dovecot() {
  local D=$T/dovecot; mkdir -p $D
  cp "$HERE/ntlm-helper.py" $D/ntlm-helper.py; chmod 755 $D/ntlm-helper.py
  printf 'alice:{PLAIN}secret1\nbob:{PLAIN}secret2\n' > $D/users
  cat > $D/dovecot.conf <<EOF
protocols = imap
listen = 127.0.0.1
base_dir = $D/run
state_dir = $D/state
instance_name = dovecot-test
log_path = $D/dovecot.log
default_internal_user = dovecot
default_login_user = dovenull
first_valid_uid = 1
first_valid_gid = 1
auth_mechanisms = plain login cram-md5 digest-md5 scram-sha-1 scram-sha-256 ntlm
auth_use_winbind = yes
auth_winbind_helper_path = $D/ntlm-helper.py
disable_plaintext_auth = no
auth_failure_delay = 0
auth_realms = example.test
auth_default_realm = example.test
auth_verbose = yes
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
ssl = yes
ssl_cert = <$T/pki/server.crt
ssl_key = <$T/pki/server.key
ssl_dh = <$T/pki/ffdhe2048.pem
ssl_min_protocol = TLSv1
ssl_cipher_list = ALL:eNULL:@SECLEVEL=0
ssl_prefer_server_ciphers = no
service imap-login {
  inet_listener imap {
    address = 127.0.0.1
    port = 10143
  }
  inet_listener imaps {
    address = 127.0.0.1
    port = 10993
    ssl = yes
  }
}
EOF
  sh "$HERE/seed-maildir.sh" $D/home/alice/Maildir; mkdir -p $D/home/bob/Maildir/{cur,new,tmp}
  chown -R dovecot:dovecot $D/home
  dovecot -c $D/dovecot.conf -F > $D/stdout.log 2>&1 &
  save_pid dovecot $!
  wait_imap_ready 10143
}

start_sshd() {
  local S=$T/sshd; mkdir -p $S/keys $S/authorized_keys
  for t in rsa ecdsa ed25519 dsa; do ssh-keygen -q -t $t -N '' -f $S/keys/ssh_host_${t}_key -C host-$t; done
  for t in rsa dsa ed25519; do ssh-keygen -q -t $t -N '' -f $S/keys/client_$t -C client-$t; done
  cat $S/keys/client_*.pub > $S/authorized_keys/root; cp $S/authorized_keys/root $S/authorized_keys/tester
  cat > $S/sshd_config <<EOF
Port 12222
ListenAddress 127.0.0.1
HostKey $S/keys/ssh_host_rsa_key
HostKey $S/keys/ssh_host_ecdsa_key
HostKey $S/keys/ssh_host_ed25519_key
HostKey $S/keys/ssh_host_dsa_key
PidFile $S/sshd.pid
UsePAM no
PermitRootLogin yes
PasswordAuthentication yes
KbdInteractiveAuthentication no
PubkeyAuthentication yes
AuthorizedKeysFile $S/authorized_keys/%u
StrictModes no
AllowTcpForwarding yes
PermitOpen any
X11Forwarding no
UseDNS no
Compression yes
MaxAuthTries 10
MaxStartups 100:30:200
LogLevel DEBUG1
KexAlgorithms +diffie-hellman-group1-sha1,diffie-hellman-group14-sha1,diffie-hellman-group-exchange-sha1,diffie-hellman-group-exchange-sha256
HostKeyAlgorithms +ssh-rsa,ssh-dss
PubkeyAcceptedAlgorithms +ssh-rsa,ssh-dss
Ciphers +aes128-cbc,aes192-cbc,aes256-cbc,3des-cbc
MACs +hmac-sha1,hmac-sha1-96,hmac-md5,hmac-md5-96
EOF
  in_accounts_ns /usr/sbin/sshd -D -e -f $S/sshd_config > $S/sshd.log 2>&1 &
  save_pid sshd $!
  wait_port 127.0.0.1 12222
}
SSHC() { echo "-F /dev/null -p 12222 -o UserKnownHostsFile=/dev/null -o GlobalKnownHostsFile=/dev/null -o StrictHostKeyChecking=no -o LogLevel=ERROR -o IdentitiesOnly=yes -o BatchMode=yes -i $T/sshd/keys/client_ed25519"; }

start_socks() {
  local Q=$T/socks; mkdir -p $Q
  for v in noauth auth; do
    port=11080; meth=none; [ $v = auth ] && { port=11081; meth=username; }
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
socks pass {
  from: 127.0.0.0/8 to: 127.0.0.0/8
  command: connect bind udpassociate
  protocol: tcp udp
  log: error connect
}
EOF
  done
  /usr/sbin/danted -f $Q/danted-noauth.conf -p $Q/danted-noauth.pid -N 1 > $Q/danted-noauth.log 2>&1 &
  save_pid danted-noauth $!
  in_accounts_ns /usr/sbin/danted -f $Q/danted-auth.conf -p $Q/danted-auth.pid -N 1 > $Q/danted-auth.log 2>&1 &
  save_pid danted-auth $!
  microsocks -i 127.0.0.1 -p 11082 > $Q/microsocks.log 2>&1 & save_pid microsocks $!
  microsocks -i 127.0.0.1 -p 11083 -u msuser -P mspass > $Q/microsocks-auth.log 2>&1 & save_pid microsocks-auth $!
  wait_port 127.0.0.1 11080; wait_port 127.0.0.1 11081; wait_port 127.0.0.1 11082; wait_port 127.0.0.1 11083
  ssh $(SSHC) -N -o ExitOnForwardFailure=yes -D 127.0.0.1:11084 root@127.0.0.1 > $Q/ssh-D.log 2>&1 & save_pid ssh-socks $!
  wait_port 127.0.0.1 11084
}

start_http_proxies() {
  local H=$T/httpproxy; mkdir -p $H
  for v in noauth auth; do port=13128; [ $v = auth ] && port=13129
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
http_port 127.0.0.1:13130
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
  wait_port 127.0.0.1 13128; wait_port 127.0.0.1 13129; wait_port 127.0.0.1 13130
}

start_tls_servers() {
  local L=$T/tls; mkdir -p $L; local P=$T/pki
  # OpenSSL: TLS 1.0 only, RSA kx allowed, client certificate REQUIRED (-Verify 1; use -verify 1 to only request)
  openssl s_server -accept 127.0.0.1:11443 -cert $P/server.crt -key $P/server.key -CAfile $P/ca.crt \
     -tls1 -cipher 'ALL:eNULL:@SECLEVEL=0' -dhparam $P/ffdhe2048.pem -Verify 1 -rev > $L/s_server.log 2>&1 &
  save_pid s_server $!
  # OpenSSL: TLS 1.0..1.3, no client cert
  openssl s_server -accept 127.0.0.1:11444 -cert $P/server.crt -key $P/server.key \
     -min_protocol TLSv1 -cipher 'ALL:eNULL:@SECLEVEL=0' -dhparam $P/ffdhe2048.pem -rev > $L/s_server2.log 2>&1 &
  save_pid s_server2 $!
  # NSS selfserv (SSL 3.0 + RC4/3DES/DES) and gnutls-serv (TLS1.0 RC4/3DES) bind the wildcard address:
  # run them in a private network namespace and bridge to host 127.0.0.1 through unix sockets.
  mkdir -p $L/nssdb; certutil -N -d sql:$L/nssdb --empty-password
  openssl pkcs12 -export -in $P/server.crt -inkey $P/server.key -certfile $P/ca.crt -name server -passout pass:x -out $L/server.p12
  pk12util -i $L/server.p12 -d sql:$L/nssdb -W x -K '' >/dev/null
  certutil -M -d sql:$L/nssdb -n 'Test CA' -t 'CT,C,C'     # trust the CA (for tstclnt)
  cat > $L/netns-tls.sh <<EOF
#!/bin/sh
ip link set lo up
selfserv -d sql:$L/nssdb -n server -p 11447 -V ssl3:tls1.2 -c ':000A:0005:0004:0009:002F:0035:0001:0002' -i $L/selfserv.pid > $L/selfserv.log 2>&1 &
gnutls-serv --port 11446 --x509certfile $P/server.crt --x509keyfile $P/server.key --x509cafile $P/ca.crt --echo --disable-client-cert \\
  --priority 'NORMAL:-VERS-ALL:+VERS-TLS1.0:+VERS-TLS1.1:+VERS-TLS1.2:+RSA:+ARCFOUR-128:+3DES-CBC:+MD5:+SHA1:%VERIFY_ALLOW_SIGN_WITH_SHA1' > $L/gnutls-serv.log 2>&1 &
echo \$! > $L/gnutls-serv.pid
socat UNIX-LISTEN:$L/gnutls.sock,fork,mode=600 TCP:127.0.0.1:11446 &
echo \$! > $L/gnutls-bridge.pid
exec socat UNIX-LISTEN:$L/selfserv.sock,fork,mode=600 TCP:127.0.0.1:11447
EOF
  chmod +x $L/netns-tls.sh; rm -f $L/*.sock
  unshare -n $L/netns-tls.sh > $L/netns.log 2>&1 & save_pid netns-tls $!
  for i in $(seq 100); do [ -S $L/selfserv.sock ] && [ -S $L/gnutls.sock ] && break; sleep 0.05; done
  socat TCP-LISTEN:11447,bind=127.0.0.1,reuseaddr,fork UNIX-CONNECT:$L/selfserv.sock > $L/relay-selfserv.log 2>&1 & save_pid relay-selfserv $!
  socat TCP-LISTEN:11446,bind=127.0.0.1,reuseaddr,fork UNIX-CONNECT:$L/gnutls.sock > $L/relay-gnutls.log 2>&1 & save_pid relay-gnutls $!
  wait_port 127.0.0.1 11443; wait_port 127.0.0.1 11444; wait_port 127.0.0.1 11446; wait_port 127.0.0.1 11447
  sleep 0.3   # selfserv / gnutls-serv behind the relays
}

start_http() {
  mkdir -p $T/www; echo "hello from loopback http" > $T/www/index.html
  $PY -m http.server 18080 --bind 127.0.0.1 --directory $T/www > $T/www.log 2>&1 & save_pid http $!
  wait_port 127.0.0.1 18080
}

stop_all() {
  local f p
  # processes that were started inside the netns / write their own pid files
  for f in $T/tls/selfserv.pid $T/tls/gnutls-serv.pid $T/tls/gnutls-bridge.pid; do p=$(cat $f 2>/dev/null) && kill $p 2>/dev/null; done
  for f in $T/pids/*; do [ -f "$f" ] || continue; p=$(cat $f); kill $p 2>/dev/null; done
  for f in $T/pids/*; do [ -f "$f" ] || continue; p=$(cat $f)
    for i in $(seq 100); do kill -0 $p 2>/dev/null || break; sleep 0.05; done   # dovecot/squid take 2-3 s
    kill -0 $p 2>/dev/null && { echo "SIGKILL $(basename $f) $p"; kill -9 $p; }
    rm -f $f; done
}

case "${1:-}" in
  start)
    [ -e "$T" ] && { echo "$T exists: run '$0 stop' and remove it first (certutil/ssh-keygen would prompt forever)"; exit 1; }
    mkdir -p $T/pids; chmod 755 $T; t0=$(date +%s.%N)   # T and its parents must be traversable by dovecot/dovenull/proxy/nobody
    for step in make_pki make_accounts start_http start_dovecot start_sshd start_socks start_http_proxies start_tls_servers; do
      s=$(date +%s.%N); ( $step ) || { echo "FAILED: $step"; exit 1; }
      printf '%-20s %.2fs\n' $step $(echo "$(date +%s.%N) - $s" | bc); done
    printf 'all started in %.2fs\n' $(echo "$(date +%s.%N) - $t0" | bc) ;;
  stop) s=$(date +%s.%N); stop_all; printf 'all stopped in %.2fs\n' $(echo "$(date +%s.%N) - $s" | bc) ;;
  *) echo "usage: T=dir $0 start|stop"; exit 2 ;;
esac
