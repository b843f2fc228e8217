#!/bin/sh
# Makes the certificate, key and CMS fixtures of the pki tests with openssl.
# Run once from this folder; the outputs are committed so the tests do not
# depend on the openssl version.
set -e
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
key="-newkey rsa:1024 -nodes -keyout $T/k.pem"
openssl req -x509 $key -subj "/C=US/O=Example, Inc./CN=Test" -set_serial 0xA1B2 -days 1 \
    -outform DER -out cert_serial00.der 2>/dev/null
cp $T/k.pem $T/serial00.key
openssl req -x509 $key -subj "/CN=Long Lived" -days 10000 -outform DER -out cert_gentime.der 2>/dev/null
printf '[req]\ndistinguished_name=dn\nstring_mask=MASK:0x800\nprompt=no\n[dn]\nCN=Bmp Name\nO=Bmp Org\n' > $T/bmp.cnf
openssl req -x509 $key -config $T/bmp.cnf -days 30 -outform DER -out cert_bmp.der 2>/dev/null
openssl req -x509 $key -utf8 -subj "/CN=Ünïcode/OU=One/OU=Two" -days 30 -outform DER -out cert_utf8.der 2>/dev/null
openssl req -x509 $key -multivalue-rdn -subj "/CN=a+O=b/C=DE" -days 30 -outform DER -out cert_multirdn.der 2>/dev/null
openssl req -x509 $key -subj "/CN=san" -days 30 -addext "subjectAltName=DNS:a.example,DNS:b.example" \
    -outform DER -out cert_san_dns.der 2>/dev/null
openssl req -x509 $key -subj "/CN=san2" -days 30 -addext "subjectAltName=DNS:a.example,email:x@y.example" \
    -outform DER -out cert_san_email.der 2>/dev/null
openssl req -x509 $key -subj "/CN=san3" -days 30 -addext "subjectAltName=IP:127.0.0.1" \
    -outform DER -out cert_san_ip.der 2>/dev/null
# A version 1 certificate: signed from a request without extensions.
openssl req -new -key $T/serial00.key -subj "/CN=Version One" -out $T/v1.csr
openssl x509 -req -in $T/v1.csr -signkey $T/serial00.key -days 30 -outform DER -out cert_v1.der 2>/dev/null
# Two certificates in a .p7b file.
openssl x509 -inform DER -in cert_san_dns.der -out $T/a.pem
openssl x509 -inform DER -in cert_serial00.der -out $T/b.pem
cat $T/a.pem $T/b.pem > $T/chain.pem
openssl crl2pkcs7 -nocrl -certfile $T/chain.pem -outform DER -out chain.p7b
# Keys and CMS objects for the round trips.
openssl rsa -in $T/serial00.key -traditional -outform DER -out key_pkcs1.der 2>/dev/null
openssl pkcs8 -topk8 -nocrypt -in $T/serial00.key -outform DER -out key_pkcs8.der
printf 'hello, signed world\n' > $T/msg.txt
openssl cms -sign -in $T/msg.txt -signer $T/b.pem -inkey $T/serial00.key -outform DER -nodetach \
    -out cms_signed.der
openssl cms -encrypt -in $T/msg.txt -aes128 -outform DER -out cms_enveloped.der $T/b.pem
# BER with indefinite lengths and constructed OCTET STRINGs.
openssl cms -sign -in $T/msg.txt -signer $T/b.pem -inkey $T/serial00.key -outform DER -nodetach -stream \
    -out cms_signed_ber.der
