#!/bin/bash
# cert-chains.sh DIR: the certificate chains of the chain-check tests, made with the openssl CLI in DIR,
# each certificate as NAME.pem and NAME.der (its request as NAME.csr). Every issuer signs with ca.key,
# every end certificate holds leaf.key (so s_server can serve any of them).
#   root           "Chain Root", self-signed CA              md5root       another self-signed CA, signed with MD5
#   inter          CA below root                             leaf          server (serverAuth) below inter
#   ee             end entity below root (CA:FALSE, no KU)   eeleaf        server below ee
#   len0           CA, pathlen 0, below root                 len0sub       CA below len0; lenleaf below len0sub
#   nocertsign     CA whose keyUsage lacks keyCertSign       nocertsignleaf  server below it
#   md5inter       CA below root, signed with MD5            md5interleaf  server below md5inter
#   md5leaf        server below inter, signed with MD5       clientonly    clientAuth-only leaf below inter
#   shortinter     CA below root valid for 30 days           shortleaf     server below shortinter
#   md5rootleaf    server below md5root
# Every server certificate names DNS:localhost and IP:127.0.0.1.
set -u
D=$1
mkdir -p "$D"; cd "$D" || exit 1
[ -f done ] && exit 0
q() { "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }; }
cat > ext.cnf <<'CNF'
[v3ca]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
[v3ca_len0]
basicConstraints=critical,CA:TRUE,pathlen:0
keyUsage=critical,keyCertSign,cRLSign
[v3ca_nocertsign]
basicConstraints=critical,CA:TRUE
keyUsage=critical,digitalSignature,cRLSign
[v3ee]
basicConstraints=critical,CA:FALSE
[v3server]
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=DNS:localhost,IP:127.0.0.1
[v3client]
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=clientAuth
subjectAltName=DNS:localhost,IP:127.0.0.1
CNF
q openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out ca.key
q openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out leaf.key
serial=100
# cert NAME CN ISSUER|self EXTENSIONS DAYS DIGEST
cert() {
  local n=$1 cn=$2 issuer=$3 ext=$4 days=$5 md=$6 key=ca.key
  case $ext in v3server|v3client) key=leaf.key;; esac
  q openssl req -new -key $key -subj "/O=Velbrin Chains/CN=$cn" -out $n.csr
  if [ "$issuer" = self ]; then
    q openssl x509 -req -in $n.csr -signkey ca.key -extfile ext.cnf -extensions $ext -days $days -$md \
        -set_serial $serial -out $n.pem
  else
    q openssl x509 -req -in $n.csr -CA $issuer.pem -CAkey ca.key -extfile ext.cnf -extensions $ext \
        -days $days -$md -set_serial $serial -out $n.pem
  fi
  serial=$((serial + 1))
  q openssl x509 -in $n.pem -outform DER -out $n.der
}
cert root "Chain Root" self v3ca 3650 sha256
cert inter "Chain Intermediate" root v3ca 3650 sha256
cert leaf "Chain Server" inter v3server 3650 sha256
cert ee "End Entity Issuer" root v3ee 3650 sha256
cert eeleaf "Issued By End Entity" ee v3server 3650 sha256
cert len0 "Path Length Zero" root v3ca_len0 3650 sha256
cert len0sub "Below Path Length Zero" len0 v3ca 3650 sha256
cert lenleaf "Path Too Long" len0sub v3server 3650 sha256
cert nocertsign "CA Without CertSign" root v3ca_nocertsign 3650 sha256
cert nocertsignleaf "Issued Without CertSign" nocertsign v3server 3650 sha256
cert md5inter "MD5 Intermediate" root v3ca 3650 md5
cert md5interleaf "Below MD5 Intermediate" md5inter v3server 3650 sha256
cert md5leaf "MD5 Server" inter v3server 3650 md5
cert clientonly "Client Only" inter v3client 3650 sha256
cert shortinter "Short Intermediate" root v3ca 30 sha256
cert shortleaf "Below Short Intermediate" shortinter v3server 3650 sha256
cert md5root "MD5 Root" self v3ca 3650 md5
cert md5rootleaf "Below MD5 Root" md5root v3server 3650 sha256
q openssl req -in leaf.csr -outform DER -out leaf.csr.der
touch done
