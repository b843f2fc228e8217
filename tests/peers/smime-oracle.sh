#!/bin/bash
# smime-oracle.sh — make S/MIME / CMS / PKCS#12 reference objects with OpenSSL 3.0 (Debian 12)
# usage: T=$T ./smime-oracle.sh   (needs $T/pki from peers.sh: ca.crt, alice.crt, alice.key)
set -e
K=$T/pki; O=$T/smime; mkdir -p $O; cd $O
LEG="-provider legacy -provider default"      # RC2, DES, RC4 and RC2/RC4 PBEs live in the legacy provider
printf 'Content-Type: text/plain; charset=us-ascii\r\n\r\nHello S/MIME world.\r\n' > msg.txt
# --- signed ---
openssl smime -sign -in msg.txt -signer $K/alice.crt -inkey $K/alice.key -certfile $K/ca.crt -md sha256 -out signed-detached.eml   # multipart/signed (default = detached)
openssl smime -sign -in msg.txt -signer $K/alice.crt -inkey $K/alice.key -md sha1 -nodetach -out signed-opaque.eml                  # application/x-pkcs7-mime; smime-type=signed-data
openssl smime -sign -in msg.txt -signer $K/alice.crt -inkey $K/alice.key -md sha1 -nodetach -outform DER -out signed-opaque.p7m
openssl cms   -sign -in msg.txt -signer $K/alice.crt -inkey $K/alice.key -md sha512 -keyopt rsa_padding_mode:pss -out signed-pss.eml
openssl smime -verify -in signed-detached.eml -CAfile $K/ca.crt -out /dev/null
openssl smime -verify -in signed-opaque.eml   -CAfile $K/ca.crt -out /dev/null
openssl smime -verify -in signed-opaque.p7m -inform DER -CAfile $K/ca.crt -out /dev/null
openssl cms   -verify -in signed-pss.eml      -CAfile $K/ca.crt -out /dev/null
# --- enveloped ---
for c in des3 aes128 aes192 aes256; do
  openssl smime -encrypt -$c -in msg.txt -out env-$c.eml $K/alice.crt
  openssl smime -decrypt -in env-$c.eml -recip $K/alice.crt -inkey $K/alice.key | grep -q 'Hello S/MIME'; done
for c in rc2-40 rc2-64 rc2-128 des; do                     # fail without $LEG: "unsupported ... RC2-40-CBC"
  openssl smime -encrypt $LEG -$c -in msg.txt -out env-$c.eml $K/alice.crt
  openssl smime -decrypt $LEG -in env-$c.eml -recip $K/alice.crt -inkey $K/alice.key | grep -q 'Hello S/MIME'; done
openssl cms -encrypt -aes-128-cbc -recip $K/alice.crt -keyopt rsa_padding_mode:oaep -in msg.txt -out env-oaep.eml
openssl cms -decrypt -in env-oaep.eml -recip $K/alice.crt -inkey $K/alice.key | grep -q 'Hello S/MIME'
openssl cms -encrypt -aes-128-gcm -in msg.txt -out env-gcm.eml $K/alice.crt                      # AuthEnvelopedData (RFC 5083)
openssl cms -decrypt -in env-gcm.eml -recip $K/alice.crt -inkey $K/alice.key | grep -q 'Hello S/MIME'
# signed then enveloped
openssl smime -sign -in msg.txt -signer $K/alice.crt -inkey $K/alice.key | openssl smime -encrypt -des3 -out signed-then-env.eml $K/alice.crt
# --- PKCS#12 ---
P12="-in $K/alice.crt -inkey $K/alice.key -certfile $K/ca.crt -name alice -passout pass:p12pass"
openssl pkcs12 -export $P12 -out alice-default.p12                                        # PBES2/PBKDF2/AES-256-CBC, MAC sha256
openssl pkcs12 -export $P12 -legacy -out alice-legacy.p12                                 # key: pbeWithSHA1And3-KeyTripleDES-CBC, certs: pbeWithSHA1And40BitRC2-CBC, MAC sha1
openssl pkcs12 -export $P12 -legacy -keypbe PBE-SHA1-3DES -certpbe PBE-SHA1-RC2-40 -macalg sha1 -iter 2048 -out alice-3des-rc2-40.p12
openssl pkcs12 -export $P12 -legacy -keypbe PBE-SHA1-RC2-128 -certpbe PBE-SHA1-RC2-128 -macalg md5 -out alice-rc2-128-md5mac.p12
openssl pkcs12 -export $P12 -legacy -keypbe PBE-SHA1-RC4-128 -certpbe NONE -out alice-rc4-certplain.p12
openssl pkcs12 -export $P12 -keypbe PBE-SHA1-3DES -certpbe PBE-SHA1-3DES -out alice-3des-3des.p12   # no legacy provider needed for 3DES
openssl pkcs12 -export $P12 -keypbe AES-256-CBC -certpbe AES-128-CBC -macalg sha256 -out alice-pbes2.p12
openssl pkcs12 -export -in $K/alice.crt -inkey $K/alice.key -keypbe NONE -certpbe NONE -nomac -passout pass: -out alice-plain.p12
for f in *.p12; do openssl pkcs12 -legacy -in $f -passin pass:p12pass -nodes -noout; done  # reading RC2/RC4 ones needs -legacy too
echo "smime oracle OK: $(ls | wc -l) files in $O"
