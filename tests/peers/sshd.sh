#!/bin/bash
# sshd.sh -- throwaway OpenSSH servers for the SSH tests, on 127.0.0.1 only,
# in a private directory, never the system's sshd. Must run as root.
#   sshd.sh keys DIR              makes DIR (must not exist) with host keys
#                                 (RSA 2048, DSA), client keys id_rsa, id_dsa
#                                 (traditional PEM), authorized_keys and the
#                                 fake accounts root:rootpw, tester:testpw.
#   sshd.sh start DIR NAME [sshd -o options...]
#                                 starts one sshd on a free port with those
#                                 keys and the options; writes DIR/NAME.port
#                                 and DIR/NAME.pid; returns once it answers.
#   sshd.sh stop DIR NAME         stops that instance by its pid.
# The accounts exist only inside a private mount namespace in which sshd
# runs; the real /etc is not touched.
# Needs: openssh-server openssh-client python3 openssl util-linux
set -u
cmd=${1:-}; D=${2:-}
[ -n "$D" ] || { echo "usage: $0 keys|start|stop DIR [NAME [opts]]" >&2; exit 2; }
PY=/usr/bin/python3

HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/server-lib.sh"

keys() {
  [ -e "$D" ] && { echo "$D exists" >&2; exit 1; }
  [ -x /usr/sbin/sshd ] || { echo "openssh-server not installed" >&2; exit 3; }
  mkdir -p "$D/etc" "$D/run/sshd" "$D/home/tester" && chmod 755 "$D" "$D/run/sshd"
  ssh-keygen -q -t rsa -b 2048 -m PEM -N '' -f "$D/host_rsa" -C host-rsa || exit 1
  ssh-keygen -q -t dsa -m PEM -N '' -f "$D/host_dsa" -C host-dsa || exit 1
  ssh-keygen -q -t rsa -b 2048 -m PEM -N '' -f "$D/id_rsa" -C client-rsa || exit 1
  ssh-keygen -q -t dsa -m PEM -N '' -f "$D/id_dsa" -C client-dsa || exit 1
  cat "$D/id_rsa.pub" "$D/id_dsa.pub" > "$D/authorized_keys"
  # sshd reads authorized_keys as the user logging in.
  chmod 644 "$D/authorized_keys"; chmod a+x "$(dirname "$D")"
  cp /etc/passwd "$D/etc/passwd"; cp /etc/group "$D/etc/group"
  echo "tester:x:2001:2001:test user:$D/home/tester:/bin/sh" >> "$D/etc/passwd"
  echo "tester:x:2001:" >> "$D/etc/group"
  { awk -F: -v h="$(openssl passwd -6 -salt rootsalt rootpw)" 'BEGIN{OFS=":"} $1=="root"{$2=h} {print}' /etc/shadow
    echo "tester:$(openssl passwd -6 -salt testsalt testpw):19000:0:99999:7:::"; } > "$D/etc/shadow"
  chmod 640 "$D/etc/shadow"; chown 2001:2001 "$D/home/tester"
}

start() {
  local name=${3:?name}; shift 3
  local port; port=$(free_port)
  cat > "$D/$name.conf" <<CONF
Port $port
ListenAddress 127.0.0.1
HostKey $D/host_rsa
HostKey $D/host_dsa
PidFile $D/$name.sshd.pid
UsePAM no
PermitRootLogin yes
PasswordAuthentication yes
KbdInteractiveAuthentication no
PubkeyAuthentication yes
AuthorizedKeysFile $D/authorized_keys
StrictModes no
AllowTcpForwarding yes
PermitOpen any
X11Forwarding no
UseDNS no
Compression yes
MaxAuthTries 10
LogLevel DEBUG1
KexAlgorithms diffie-hellman-group14-sha1,diffie-hellman-group1-sha1
HostKeyAlgorithms ssh-rsa,ssh-dss
PubkeyAcceptedAlgorithms ssh-rsa,ssh-dss
Ciphers aes256-ctr,aes128-ctr,aes256-cbc,aes128-cbc,3des-cbc
MACs hmac-sha1,hmac-md5
CONF
  unshare -m sh -c "mount --bind '$D/etc/passwd' /etc/passwd && mount --bind '$D/etc/shadow' /etc/shadow && \
    mount --bind '$D/etc/group' /etc/group && mount --bind '$D/run' /run && \
    exec /usr/sbin/sshd -D -e -f '$D/$name.conf' \"\$@\"" sh "$@" > "$D/$name.log" 2>&1 < /dev/null &
  echo $! > "$D/$name.pid"
  wait_ready "$port" '^SSH-' || { echo "sshd $name did not start:" >&2; tail -5 "$D/$name.log" >&2; exit 1; }
  echo "$port" > "$D/$name.port"
}

stop() {
  local name=${3:?name}
  [ -f "$D/$name.pid" ] || exit 0
  local pid; pid=$(cat "$D/$name.pid")
  kill "$pid" 2>/dev/null
  for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  rm -f "$D/$name.pid"
}

case "$cmd" in
  keys) keys ;;
  start) start "$@" ;;
  stop) stop "$@" ;;
  *) echo "usage: $0 keys|start|stop DIR [NAME [opts]]" >&2; exit 2 ;;
esac
