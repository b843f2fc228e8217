#!/bin/bash
# check-peers.sh — smoke-test every peer started by peers.sh with standard clients
T=${T:-$T}; P=$T/pki; PY=/usr/bin/python3
ok=0; bad=0
chk() { local name=$1; shift; if out=$("$@" 2>&1); then ok=$((ok+1)); echo "PASS $name"; else bad=$((bad+1)); echo "FAIL $name: $(echo "$out" | tail -2 | tr '\n' ' ')"; fi; }
has() { grep -q -- "$1"; }
SSHC="-F /dev/null -p 12222 -o UserKnownHostsFile=/dev/null -o GlobalKnownHostsFile=/dev/null -o StrictHostKeyChecking=no -o LogLevel=ERROR -o IdentitiesOnly=yes -o ConnectTimeout=5"

# --- IMAP (dovecot) ---
chk imaplib-all sh -c "T=$T $PY - <<'PYEOF'
import imaplib, ssl, os
P=os.environ['T']+'/pki'
def ctx():
    c=ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT); c.minimum_version=c.maximum_version=ssl.TLSVersion.TLSv1
    c.set_ciphers('AES128-SHA:@SECLEVEL=0'); c.load_verify_locations(P+'/ca.crt'); return c
def run(M):
    assert M.login('alice','secret1')[0]=='OK'
    assert M.list()[0]=='OK'
    assert M.select('INBOX')[1]==[b'4']
    t,d=M.fetch('1:4','(UID FLAGS ENVELOPE BODYSTRUCTURE)'); assert t=='OK'
    t,d=M.fetch('3','(BODY.PEEK[])'); assert b'outer-boundary' in d[0][1]
    M.logout()
run(imaplib.IMAP4('127.0.0.1',10143))
M=imaplib.IMAP4('127.0.0.1',10143); M.starttls(ssl_context=ctx()); assert M.sock.version()=='TLSv1'; run(M)
M=imaplib.IMAP4_SSL('127.0.0.1',10993,ssl_context=ctx()); assert M.sock.cipher()[0]=='AES128-SHA'; run(M)
M=imaplib.IMAP4('127.0.0.1',10143); assert M.login_cram_md5('alice','secret1')[0]=='OK'; M.logout()
PYEOF"
for c in AES128-SHA AES256-SHA DHE-RSA-AES128-SHA ECDHE-RSA-AES128-SHA NULL-SHA NULL-MD5; do
  chk "imaps-tls1-$c" sh -c "echo | timeout 5 openssl s_client -connect 127.0.0.1:10993 -tls1 -cipher '$c@SECLEVEL=0' -CAfile $P/ca.crt 2>&1 | grep -q 'Cipher is $c'"; done
chk imap-starttls-s_client sh -c "echo 'a LOGOUT' | timeout 5 openssl s_client -connect 127.0.0.1:10143 -starttls imap -tls1 -cipher 'AES128-SHA@SECLEVEL=0' -CAfile $P/ca.crt -verify_return_error 2>&1 | grep -q 'Verify return code: 0'"
chk imap-ntlm-good sh -c "timeout 10 curl -sS --login-options AUTH=NTLM -u alice:secret1 'imap://127.0.0.1:10143/INBOX?ALL' | grep -q 'SEARCH 1 2 3 4'"
chk imap-ntlm-bad sh -c "! timeout 10 curl -sS --login-options AUTH=NTLM -u alice:wrong 'imap://127.0.0.1:10143/INBOX?ALL'"
chk imap-digest-scram sh -c "$PY $(dirname $0)/sasl_check.py 10143 | grep -c Logged | grep -q 3"
# --- TLS servers ---
chk s_server-tls1-clientcert sh -c "echo hello | timeout 5 openssl s_client -connect 127.0.0.1:11443 -tls1 -cipher 'AES128-SHA@SECLEVEL=0' -cert $P/alice.crt -key $P/alice.key -CAfile $P/ca.crt -quiet 2>/dev/null | grep -q olleh"
chk s_server-tls1-nocert-refused sh -c "! (echo hello | timeout 5 openssl s_client -connect 127.0.0.1:11443 -tls1 -cipher 'AES128-SHA@SECLEVEL=0' -quiet 2>/dev/null | grep -q olleh)"
chk s_server2-tls1_1 sh -c "echo hello | timeout 5 openssl s_client -connect 127.0.0.1:11444 -tls1_1 -cipher 'AES128-SHA@SECLEVEL=0' -quiet 2>/dev/null | grep -q olleh"
for vc in ssl3:000A ssl3:0005 ssl3:0004 tls1.0:000A tls1.0:0005; do v=${vc%%:*}; c=:${vc#*:}
  chk "selfserv-$v-$c" sh -c "printf 'GET / HTTP/1.0\r\n\r\n' | timeout 5 tstclnt -v -h 127.0.0.1 -p 11447 -d sql:$T/tls/nssdb -V $v:$v -c $c 2>&1 | grep -q '200 OK'"; done
chk selfserv-ssl3-version sh -c "printf 'GET / HTTP/1.0\r\n\r\n' | timeout 5 tstclnt -v -h 127.0.0.1 -p 11447 -d sql:$T/tls/nssdb -V ssl3:ssl3 -c :0005 2>&1 | grep -q 'SSL version 3.0 using 128-bit RC4'"
for cs in 3DES-CBC:+SHA1 ARCFOUR-128:+SHA1 ARCFOUR-128:+MD5; do
  chk "gnutls-tls1.0-RSA-$cs" sh -c "printf 'ping\n' | timeout 5 gnutls-cli --port 11446 --x509cafile $P/ca.crt --priority 'NONE:+VERS-TLS1.0:+RSA:+$cs:+COMP-NULL:+SIGN-ALL:+CTYPE-X509' 127.0.0.1 2>&1 | grep -q '^ping'"; done
# --- SSH ---
greet() { timeout 10 ssh $SSHC "$@" -W 127.0.0.1:10143 root@127.0.0.1 < <(sleep 1) 2>/dev/null | head -c 60 | grep -q 'OK \['; }
chk ssh-ed25519-W greet -o BatchMode=yes -i $T/sshd/keys/client_ed25519
chk ssh-group1-sshrsa-aes128cbc-md5-zlib greet -o BatchMode=yes -i $T/sshd/keys/client_rsa -o KexAlgorithms=diffie-hellman-group1-sha1 -o HostKeyAlgorithms=ssh-rsa -o PubkeyAcceptedAlgorithms=ssh-rsa -o Ciphers=aes128-cbc -o MACs=hmac-md5 -o Compression=yes
chk ssh-group14sha1-dss-3des-sha1 greet -o BatchMode=yes -i $T/sshd/keys/client_dsa -o KexAlgorithms=diffie-hellman-group14-sha1 -o HostKeyAlgorithms=ssh-dss -o PubkeyAcceptedAlgorithms=ssh-dss -o Ciphers=3des-cbc -o MACs=hmac-sha1
chk ssh-gexsha1-aes128ctr greet -o BatchMode=yes -i $T/sshd/keys/client_rsa -o KexAlgorithms=diffie-hellman-group-exchange-sha1 -o HostKeyAlgorithms=ssh-rsa -o PubkeyAcceptedAlgorithms=ssh-rsa -o Ciphers=aes128-ctr -o MACs=hmac-sha1-96
printf '#!/bin/sh\necho "$SSH_TEST_PASSWORD"\n' > $T/sshd/askpass.sh; chmod +x $T/sshd/askpass.sh
chk ssh-password-root env SSH_ASKPASS=$T/sshd/askpass.sh SSH_ASKPASS_REQUIRE=force SSH_TEST_PASSWORD=rootpw bash -c "$(declare -f greet); SSHC='$SSHC'; greet -o PreferredAuthentications=password -o PubkeyAuthentication=no -o KexAlgorithms=diffie-hellman-group-exchange-sha256 -o Ciphers=aes256-ctr"
chk ssh-password-tester env SSH_ASKPASS=$T/sshd/askpass.sh SSH_ASKPASS_REQUIRE=force SSH_TEST_PASSWORD=testpw sh -c "timeout 10 ssh $SSHC -o PreferredAuthentications=password -o PubkeyAuthentication=no -W 127.0.0.1:10143 tester@127.0.0.1 < /dev/null | head -c 4 | grep -q OK"
chk ssh-password-wrong-refused env SSH_ASKPASS=$T/sshd/askpass.sh SSH_ASKPASS_REQUIRE=force SSH_TEST_PASSWORD=nope sh -c "! timeout 10 ssh $SSHC -o NumberOfPasswordPrompts=1 -o PreferredAuthentications=password -o PubkeyAuthentication=no -W 127.0.0.1:10143 root@127.0.0.1 < /dev/null"
# --- SOCKS ---
U=http://127.0.0.1:18080/index.html; UH=http://localhost:18080/index.html
chk dante-socks4 sh -c "curl -sf -m 5 --socks4 127.0.0.1:11080 $U | grep -q hello"
chk dante-socks5 sh -c "curl -sf -m 5 --socks5 127.0.0.1:11080 $U | grep -q hello"
chk dante-socks5-hostname sh -c "curl -sf -m 5 --socks5-hostname 127.0.0.1:11080 $UH | grep -q hello"
chk dante-socks4a-unsupported sh -c "! curl -sf -m 5 --socks4a 127.0.0.1:11080 $UH"
chk dante-socks5-userpass sh -c "curl -sf -m 5 --socks5 127.0.0.1:11081 --proxy-user tester:testpw $U | grep -q hello"
chk dante-socks5-badpass-refused sh -c "! curl -sf -m 5 --socks5 127.0.0.1:11081 --proxy-user tester:bad $U"
chk microsocks-socks5 sh -c "curl -sf -m 5 --socks5-hostname 127.0.0.1:11082 $UH | grep -q hello"
chk microsocks-userpass sh -c "curl -sf -m 5 --socks5 127.0.0.1:11083 --proxy-user msuser:mspass $U | grep -q hello"
chk microsocks-badpass-refused sh -c "! curl -sf -m 5 --socks5 127.0.0.1:11083 --proxy-user msuser:bad $U"
chk sshD-socks4 sh -c "curl -sf -m 5 --socks4 127.0.0.1:11084 $U | grep -q hello"
chk sshD-socks4a sh -c "curl -sf -m 5 --socks4a 127.0.0.1:11084 $UH | grep -q hello"
chk sshD-socks5 sh -c "curl -sf -m 5 --socks5-hostname 127.0.0.1:11084 $UH | grep -q hello"
# --- HTTP CONNECT ---
chk tinyproxy-connect sh -c "curl -sf -m 5 -p -x http://127.0.0.1:13128 $U | grep -q hello"
chk tinyproxy-connect-imaps-s_client sh -c "echo | timeout 5 openssl s_client -proxy 127.0.0.1:13128 -connect 127.0.0.1:10993 -tls1 -cipher 'AES128-SHA@SECLEVEL=0' 2>&1 | grep -q 'Cipher is AES128-SHA'"
chk tinyproxy-basic sh -c "curl -sf -m 5 -p -x http://proxyuser:proxypw@127.0.0.1:13129 $U | grep -q hello"
chk tinyproxy-basic-s_client sh -c "echo | timeout 5 openssl s_client -proxy 127.0.0.1:13129 -proxy_user proxyuser -proxy_pass pass:proxypw -connect 127.0.0.1:10993 2>&1 | grep -q 'Cipher is'"
chk tinyproxy-noauth-407 sh -c "curl -s -m 5 -p -x http://127.0.0.1:13129 $U -o /dev/null -w '%{http_connect}' | grep -q 407"
chk tinyproxy-badauth-401 sh -c "curl -s -m 5 -p -x http://proxyuser:x@127.0.0.1:13129 $U -o /dev/null -w '%{http_connect}' | grep -q 401"
chk squid-basic sh -c "curl -sf -m 5 -p -x http://proxyuser:proxypw@127.0.0.1:13130 $U | grep -q hello"
chk squid-ntlm sh -c "curl -sf -m 5 -p --proxy-ntlm -U proxyuser:proxypw -x http://127.0.0.1:13130 $U | grep -q hello"
chk squid-ntlm-bad-407 sh -c "curl -s -m 5 -p --proxy-ntlm -U proxyuser:bad -x http://127.0.0.1:13130 $U -o /dev/null -w '%{http_connect}' | grep -q 407"
chk squid-ntlm-connect-imaps sh -c "curl -sf -m 10 --proxy-ntlm -U proxyuser:proxypw -x http://127.0.0.1:13130 --cacert $P/ca.crt -u alice:secret1 'imaps://127.0.0.1:10993/' | grep -q INBOX"
echo "$ok passed, $bad failed"
[ $bad = 0 ]
