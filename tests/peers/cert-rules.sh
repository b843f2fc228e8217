#!/bin/bash
# cert-rules.sh DIR: certificates for the path rules beyond time, signature and basic constraints, made
# with the openssl CLI in DIR, each as NAME.pem and NAME.der. Every CA signs with ca.key unless named
# below, every end certificate holds leaf.key (so s_server can serve any of them). "Rules Root" (root)
# is the trust anchor of all but the rollover set.
#   Name constraints, one constrained CA each, with a leaf inside (ok) and one outside (bad):
#     ncdns      permitted DNS:example.com          dnsok www.example.com      dnsbad www.other.test
#     ncdnsx     excluded DNS:bad.example.com       dnsxok good.example.com    dnsxbad bad.example.com
#                                                   dnsxwild *.example.com (may stand for the excluded name)
#     ncip       permitted IP:127.0.0.0/8           ipok 127.0.0.1             ipbad 10.0.0.1
#     ncip6      permitted IP:2001:db8::/32         ip6ok 2001:db8::1          ip6bad 2001:db9::1
#     nccn       permitted DNS:example.com          cnok CN www.example.com    cnbad CN www.other.test (no SAN)
#     ncmail     permitted email:example.com        mailok a@example.com       mailbad a@other.test
#     ncdir      permitted O=Velbrin Rules Allowed  dirok O=...Allowed         dirbad O=Velbrin Rules
#     ncother    critical otherName subtree (not judged)     otherdns www.example.com (holds no otherName)
#     ncothernc  the same not critical, and DNS:example.com  otherok www.example.com
#     ncwild     permitted DNS:*.example.com (malformed)     wildbad www.example.com
#     ncipbad    an IPv4 subtree of 5 bytes (malformed)      ipbadlen 127.0.0.1
#     ncmany     3000 permitted DNS subtrees                 manyleaf 3000 DNS names, all inside the last
#   Private-PKI shapes (corp.example), each CA critical:
#     ncad       permitted DNS:corp.example and a UPN otherName @corp.example
#                adok DNS www.corp.example   adupn the same and a UPN   aduri the same and a URI
#     ncadx      permitted DNS:corp.example, excluded UPN @bad.corp.example
#                adxok DNS www.corp.example  adxupn the same and a UPN
#     ncuri      permitted DNS:corp.example and URI:.corp.example
#                uriok DNS www.corp.example  uribad the same and a URI
#     ncappl     permitted DNS:corp.example and IP:10.0.0.0/8
#                appl IP 10.1.2.3, CN appliance01   appldot IP 10.1.2.3, CN appliance01.lab.example
#     ncdircorp  permitted dirName O=Corp Example (UTF8String), leaves with DNS www.corp.example:
#                dirprint O=Corp Example as PrintableString   dirupper O=CORP EXAMPLE   dirspace O=" Corp  Example"
#                dirsplit O=Corp Ex ample (outside)
#   Constraints combined over the path (all below ncdns):
#     inner      CA without constraints                     innerok www.example.com   innerbad www.other.test
#     badname    CA whose own SAN ca.other.test is outside  badnameleaf www.example.com
#     narrow     permitted DNS:www.example.com              narrowok www.example.com  narrowbad x.example.com
#     disjoint   permitted DNS:other.test                   disjointleaf www.other.test
#   eenc         end certificate with name constraints, below root
#   Extensions and form, end certificates below root:
#     critok / critbad     an unknown extension, not critical / critical
#     dupext               the subjectAltName twice          sanbad   a subjectAltName that does not parse, CN localhost
#     algmix               signatureAlgorithm sha384 outside, sha256 inside (the signature is sha256's)
#   Host names: ip6cn (IP 2001:db8::1, CN 2001:db8::2), ip6loop (IP ::1, DNS localhost), below root
#   Self-issued intermediates: rroot "Rules Rollover Root", pathlen 0, self-signed; roll has the same
#     name, roll.key's key, signed by rroot; rollleaf below roll (signed with roll.key); rollsub a CA below
#     roll, rollsubleaf below rollsub (past rroot's path length)
#   Alternate issuers: altnc and altok, both "Rules Alternate CA" with ca.key's key below root, altnc
#     excluding DNS:localhost; altleaf below that name. short "Rules Short CA" valid 30 days below root;
#     mid1 "Rules Middle CA" below short, mid2 the same name below root; midleaf below that name
#   mesh: levels "Rules Mesh 1" .. "Rules Mesh 6" of ten certificates each (mesh<L>_<N>), each level
#     issued by the next, the last by "Rules Absent Root" that does not exist; meshleaf below level 1
#   Extended key usage of CAs (below root): ekumail emailProtection only, ekuclient clientAuth only,
#     ekuserver clientAuth and serverAuth, ekuany anyExtendedKeyUsage only; ekumailsub a CA without the
#     extension below ekumail. Leaves: ekumailleaf (serverAuth, DNS www.example.com) below ekumail,
#     ekusubleaf (the same) below ekumailsub, ekuclientleaf (no extendedKeyUsage) below ekuclient,
#     ekuserverleaf and ekuanyleaf (serverAuth) below ekuserver and ekuany
#   Version 1: v1root "Rules V1 Root", self-signed, no extensions; v1ca a v3 CA below it, v1leaf below
#     v1ca; v1mid a v1 certificate below v1root, v1midleaf below v1mid
#   Validity times (tbsCertificate rewritten and signed again): tgen notAfter GeneralizedTime
#     20501231235959Z; toffset notAfter UTCTime 491231230000+0100; tnosec notBefore UTCTime 2501010000Z
#     (no seconds); tfrac notAfter GeneralizedTime 20501231235959.5Z; toffca a CA below root with the
#     offset notAfter, toffcaleaf below it; toffroot "Rules Offset Root", self-signed with the offset
#     notAfter, toffrootleaf below it. The leaves name DNS:localhost
#   Key bounds: bigeca / edgeca (exponents 2^33+1 / 2^33-1), bignca / n16384ca / evenca (moduli of 16385
#     and 16384 bits, an even one), bigekeyleaf (a server holding bige.key); the same-name set samek_0 .. samek_14 over sameleaf
#   Anchors that are no CA: pin (cA FALSE) and pinnobc (no basicConstraints), self-signed, no keyUsage,
#     naming localhost; <r>leaf below each, <r>ca a CA below each and <r>subleaf below that; kuroot a CA
#     root whose keyUsage lacks keyCertSign, kuleaf below it; v1rootleaf directly below v1root; v1extroot
#     a version 1 root holding an extensions field, v1extleaf below it
#   Rewritten in Python (leaves below root unless named, host www.bank.example):
#     extnest      no extensions; the subject (CN x) nests an extensions-like [3] with a subjectAltName
#                  www.bank.example in an attribute's value (extnestnc the same below ncdns)
#     extdouble    a subjectAltName Extension of two OCTET STRINGs, www.bank.example then www.example.com
#                  (extdoublenc the same below ncdns); openssl cannot read either
#     extfalse / extcrit   a subjectAltName localhost with critical written out as FALSE / TRUE
#     cndecoy      no CN, no DNS name; another attribute's value nests SEQUENCE { CN, "www.bank.example" }
#                  (PrintableString); cndecoyutf8 a UTF8String; cndecoydeep three SEQUENCEs down;
#                  cndecoyip beside a subjectAltName of 127.0.0.1 only; cndecoync below ncbank (permitted
#                  DNS:bank.example); cndecoyreal beside a real CN x; cndecoyext the same as an unknown
#                  extension's value; decoyissued (no CN) below decoyca, whose subject holds the decoy
#     cnbank       CN www.bank.example, no subjectAltName; cnbankmulti the CN in a multi-valued RDN;
#                  cnbanknc below ncbank
#     bcdouble / bctagged / bcorder   CAs with basicConstraints { FALSE, TRUE } / { [1] TRUE } /
#                  { INTEGER 0, TRUE }; kutagged keyUsage as a [3] in place of the BIT STRING; ekutagged
#                  extendedKeyUsage { emailProtection, [6] serverAuth }; each with <name>leaf below it
# Every server certificate without its own names names DNS:localhost and IP:127.0.0.1.
set -u
D=$1
mkdir -p "$D"; cd "$D" || exit 1
[ -f done ] && exit 0
q() { "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }; }
ca='basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign'
srv='basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth'
{
  echo "[v3ca]"; echo "$ca"
  echo "[v3ca0]"; echo "$ca"; echo "basicConstraints=critical,CA:TRUE,pathlen:0"
  nc() { echo "[$1]"; echo "$ca"; echo "nameConstraints=$2"; }
  nc ncdns "critical,permitted;DNS:example.com"
  nc ncdnsx "critical,excluded;DNS:bad.example.com"
  nc ncip "critical,permitted;IP:127.0.0.0/255.0.0.0"
  nc ncip6 "critical,permitted;IP:2001:db8::/ffff:ffff::"
  nc ncmail "critical,permitted;email:example.com"
  nc ncdir "critical,permitted;dirName:dir_allowed"
  nc ncother "critical,permitted;otherName:1.3.6.1.4.1.55555.1;UTF8:x"
  nc ncothernc "permitted;otherName:1.3.6.1.4.1.55555.1;UTF8:x,permitted;DNS:example.com"
  nc ncwild "critical,permitted;DNS:*.example.com"
  nc ncipbad "critical,DER:300BA009300787057F000001FF"
  nc narrow "critical,permitted;DNS:www.example.com"
  nc disjoint "critical,permitted;DNS:other.test"
  nc ncmany "critical,@many_subtrees"
  nc altnc "critical,excluded;DNS:localhost"
  upn="otherName:1.3.6.1.4.1.311.20.2.3;UTF8"
  nc ncad "critical,permitted;DNS:corp.example,permitted;$upn:@corp.example"
  nc ncadx "critical,permitted;DNS:corp.example,excluded;$upn:@bad.corp.example"
  nc ncuri "critical,permitted;DNS:corp.example,permitted;URI:.corp.example"
  nc ncappl "critical,permitted;DNS:corp.example,permitted;IP:10.0.0.0/255.0.0.0"
  nc ncdircorp "critical,permitted;dirName:dir_corp"
  nc ncbank "critical,permitted;DNS:bank.example"
  eku() { echo "[$1]"; echo "$ca"; echo "extendedKeyUsage=$2"; }
  eku ekumail emailProtection
  eku ekuclient clientAuth
  eku ekuserver clientAuth,serverAuth
  eku ekuany anyExtendedKeyUsage
  echo "[s_noeku]"; echo "basicConstraints=critical,CA:FALSE"; echo "subjectAltName=DNS:localhost,IP:127.0.0.1"
  echo "[dir_corp]"; echo "O=Corp Example"
  echo "[v3pin]"; echo "basicConstraints=critical,CA:FALSE"; echo "subjectAltName=DNS:localhost,IP:127.0.0.1"
  echo "[v3pinnobc]"; echo "subjectAltName=DNS:localhost,IP:127.0.0.1"
  echo "[v3kunosign]"; echo "basicConstraints=critical,CA:TRUE"; echo "keyUsage=critical,digitalSignature"
  echo "[badname]"; echo "$ca"; echo "subjectAltName=DNS:ca.other.test"
  echo "[dir_allowed]"; echo "O=Velbrin Rules Allowed"
  echo "[many_subtrees]"
  for i in $(seq 1 2999); do echo "permitted;DNS.$i=n$i.example.test"; done
  echo "permitted;DNS.3000=zz.test"
  san() { echo "[$1]"; echo "$srv"; [ -n "$2" ] && echo "subjectAltName=$2"; [ -n "${3:-}" ] && echo "$3"; true; }
  san v3server "DNS:localhost,IP:127.0.0.1"
  san s_www "DNS:www.example.com"
  san s_other "DNS:www.other.test"
  san s_good "DNS:good.example.com"
  san s_bad "DNS:bad.example.com"
  san s_wild "DNS:*.example.com"
  san s_ip "IP:127.0.0.1"
  san s_ip10 "IP:10.0.0.1"
  san s_ip6 "IP:2001:db8::1"
  san s_ip6bad "IP:2001:db9::1"
  san s_nosan ""
  san s_mailok "DNS:localhost,email:a@example.com"
  san s_mailbad "DNS:localhost,email:a@other.test"
  san s_x "DNS:x.example.com"
  san s_many "@many_names"
  san s_eenc "DNS:localhost,IP:127.0.0.1" "nameConstraints=critical,permitted;DNS:localhost"
  san s_critok "DNS:localhost,IP:127.0.0.1" "1.3.6.1.4.1.55555.7=ASN1:NULL"
  san s_critbad "DNS:localhost,IP:127.0.0.1" "1.3.6.1.4.1.55555.7=critical,ASN1:NULL"
  san s_sanbad "" "2.5.29.17=DER:30108203612E62"
  san s_ip6cn "IP:2001:db8::1"
  san s_ip6loop "IP:::1,DNS:localhost"
  san s_corp "DNS:www.corp.example"
  san s_corpupn "DNS:www.corp.example,$upn:www@corp.example"
  san s_corpuri "DNS:www.corp.example,URI:https://www.corp.example/"
  san s_appl "IP:10.1.2.3"
  echo "[many_names]"
  for i in $(seq 1 3000); do echo "DNS.$i=h$i.zz.test"; done
} > ext.cnf
q openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out ca.key
q openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out leaf.key
q openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out roll.key
serial=1000
# cert NAME SUBJECT ISSUER|self EXTENSIONS [DAYS [KEY [ISSUERKEY]]]: servers (s_*, v3server) hold leaf.key;
# EXTENSIONS v1 makes a version 1 certificate (no extensions).
cert() {
  local n=$1 subj=$2 issuer=$3 ext=$4 days=${5:-3650} key=${6:-ca.key} ikey=${7:-ca.key}
  case $ext in s_*|v3server) key=leaf.key;; esac
  local exts="-extfile ext.cnf -extensions $ext"
  [ "$ext" = v1 ] && exts=
  q openssl req -new -key $key -subj "$subj" ${reqcnf:+-config $reqcnf} -out $n.csr
  if [ "$issuer" = self ]; then
    q openssl x509 -req -in $n.csr -signkey $key $exts -days $days -sha256 -set_serial $serial -out $n.pem
  else
    q openssl x509 -req -in $n.csr -CA $issuer.pem -CAkey $ikey $exts -days $days -sha256 \
        -set_serial $serial -out $n.pem
  fi
  serial=$((serial + 1))
  q openssl x509 -in $n.pem -outform DER -out $n.der
  rm -f $n.csr
}
O="/O=Velbrin Rules"
cert root "$O/CN=Rules Root" self v3ca
for c in ncdns ncdnsx ncip ncip6 ncmail ncdir ncother ncothernc ncwild ncipbad ncmany; do
  cert $c "$O/CN=Rules $c" root $c
done
cert nccn "$O/CN=Rules nccn" root ncdns
cert dnsok "$O/CN=dnsok" ncdns s_www
cert dnsbad "$O/CN=dnsbad" ncdns s_other
cert dnsxok "$O/CN=dnsxok" ncdnsx s_good
cert dnsxbad "$O/CN=dnsxbad" ncdnsx s_bad
cert dnsxwild "$O/CN=dnsxwild" ncdnsx s_wild
cert ipok "$O/CN=ipok" ncip s_ip
cert ipbad "$O/CN=ipbad" ncip s_ip10
cert ip6ok "$O/CN=ip6ok" ncip6 s_ip6
cert ip6bad "$O/CN=ip6bad" ncip6 s_ip6bad
cert cnok "$O/CN=www.example.com" nccn s_nosan
cert cnbad "$O/CN=www.other.test" nccn s_nosan
cert mailok "$O/CN=mailok" ncmail s_mailok
cert mailbad "$O/CN=mailbad" ncmail s_mailbad
cert dirok "/O=Velbrin Rules Allowed/CN=dirok" ncdir s_www
cert dirbad "$O/CN=dirbad" ncdir s_www
cert otherdns "$O/CN=otherdns" ncother s_www
cert otherok "$O/CN=otherok" ncothernc s_www
cert wildbad "$O/CN=wildbad" ncwild s_www
cert ipbadlen "$O/CN=ipbadlen" ncipbad s_ip
cert manyleaf "$O/CN=manyleaf" ncmany s_many
for c in ncad ncadx ncuri ncappl ncdircorp; do
  cert $c "$O/CN=Rules $c" root $c
done
cert adok "$O/CN=adok" ncad s_corp
cert adupn "$O/CN=adupn" ncad s_corpupn
cert aduri "$O/CN=aduri" ncad s_corpuri
cert adxok "$O/CN=adxok" ncadx s_corp
cert adxupn "$O/CN=adxupn" ncadx s_corpupn
cert uriok "$O/CN=uriok" ncuri s_corp
cert uribad "$O/CN=uribad" ncuri s_corpuri
cert appl "$O/CN=appliance01" ncappl s_appl
cert appldot "$O/CN=appliance01.lab.example" ncappl s_appl
# openssl req writes PrintableString where the text allows it under this
# configuration's string mask, UTF8String under its default one.
printf '[req]\ndistinguished_name = dn\nstring_mask = default\n[dn]\n' > printable.cnf
reqcnf=printable.cnf cert dirprint "/O=Corp Example/CN=dirprint" ncdircorp s_corp
cert dirupper "/O=CORP EXAMPLE/CN=dirupper" ncdircorp s_corp
cert dirspace "/O= Corp  Example/CN=dirspace" ncdircorp s_corp
cert dirsplit "/O=Corp Ex ample/CN=dirsplit" ncdircorp s_corp
cert inner "$O/CN=Rules Inner" ncdns v3ca
cert innerok "$O/CN=innerok" inner s_www
cert innerbad "$O/CN=innerbad" inner s_other
cert badname "$O/CN=Rules Bad Name" ncdns badname
cert badnameleaf "$O/CN=badnameleaf" badname s_www
cert narrow "$O/CN=Rules Narrow" ncdns narrow
cert narrowok "$O/CN=narrowok" narrow s_www
cert narrowbad "$O/CN=narrowbad" narrow s_x
cert disjoint "$O/CN=Rules Disjoint" ncdns disjoint
cert disjointleaf "$O/CN=disjointleaf" disjoint s_other
cert eenc "$O/CN=eenc" root s_eenc
cert critok "$O/CN=critok" root s_critok
cert critbad "$O/CN=critbad" root s_critbad
cert sanbad "$O/CN=localhost" root s_sanbad
cert ip6cn "$O/CN=2001:db8::2" root s_ip6cn
cert ip6loop "$O/CN=ip6loop" root s_ip6loop
cert plain "$O/CN=plain" root v3server
cert rroot "$O/CN=Rules Rollover Root" self v3ca0
cert roll "$O/CN=Rules Rollover Root" rroot v3ca 3650 roll.key
cert rollleaf "$O/CN=rollleaf" roll v3server 3650 leaf.key roll.key
cert rollsub "$O/CN=Rules Rollover Sub" roll v3ca 3650 ca.key roll.key
cert rollsubleaf "$O/CN=rollsubleaf" rollsub v3server
cert altnc "$O/CN=Rules Alternate CA" root altnc
cert altok "$O/CN=Rules Alternate CA" root v3ca
cert altleaf "$O/CN=altleaf" altok v3server
cert short "$O/CN=Rules Short CA" root v3ca 30
cert mid1 "$O/CN=Rules Middle CA" short v3ca
cert mid2 "$O/CN=Rules Middle CA" root v3ca
cert midleaf "$O/CN=midleaf" mid2 v3server
for c in ekumail ekuclient ekuserver ekuany; do
  cert $c "$O/CN=Rules $c" root $c
done
cert ekumailsub "$O/CN=Rules ekumailsub" ekumail v3ca
cert ekumailleaf "$O/CN=ekumailleaf" ekumail s_www
cert ekusubleaf "$O/CN=ekusubleaf" ekumailsub s_www
cert ekuclientleaf "$O/CN=ekuclientleaf" ekuclient s_noeku
cert ekuserverleaf "$O/CN=ekuserverleaf" ekuserver v3server
cert ekuanyleaf "$O/CN=ekuanyleaf" ekuany v3server
cert v1root "$O/CN=Rules V1 Root" self v1
cert v1ca "$O/CN=Rules V1 CA" v1root v3ca
cert v1leaf "$O/CN=v1leaf" v1ca v3server
cert v1mid "$O/CN=Rules V1 Mid" v1root v1
cert v1midleaf "$O/CN=v1midleaf" v1mid v3server
cert v1rootleaf "$O/CN=v1rootleaf" v1root v3server
# Trust anchors that are no CA: pin (cA FALSE) and pinnobc (no basicConstraints), both without keyUsage
# and naming localhost, as pinned or self-made server certificates are; kuroot a CA whose keyUsage lacks
# keyCertSign.
for r in pin pinnobc; do
  if [ $r = pin ]; then cert pin "$O/CN=Rules Pinned" self v3pin; else cert pinnobc "$O/CN=Rules Pinned No BC" self v3pinnobc; fi
  cert ${r}leaf "$O/CN=${r}leaf" $r v3server
  cert ${r}ca "$O/CN=Rules $r CA" $r v3ca
  cert ${r}subleaf "$O/CN=${r}subleaf" ${r}ca v3server
done
cert kuroot "$O/CN=Rules KU Root" self v3kunosign
cert kuleaf "$O/CN=kuleaf" kuroot v3server
# CAs whose basicConstraints, keyUsage or extendedKeyUsage values are rewritten below, each with a leaf.
for c in bcdouble bctagged bcorder kutagged ekutagged; do
  cert $c "$O/CN=Rules $c" root v3ca
  cert ${c}leaf "$O/CN=${c}leaf" $c v3server
done
cert ncbank "$O/CN=Rules ncbank" root ncbank
cert decoyca "$O/CN=Rules decoyca" root v3ca
# Validity-time shapes: made as usual here, their times rewritten below.
cert tgen "$O/CN=tgen" root v3server
cert toffset "$O/CN=toffset" root v3server
cert tnosec "$O/CN=tnosec" root v3server
cert tfrac "$O/CN=tfrac" root v3server
cert toffca "$O/CN=Rules Offset CA" root v3ca
cert toffcaleaf "$O/CN=toffcaleaf" toffca v3server
cert toffroot "$O/CN=Rules Offset Root" self v3ca
cert toffrootleaf "$O/CN=toffrootleaf" toffroot v3server
# The mesh: level 6 names an issuer that is never made.
cert absent "$O/CN=Rules Absent Root" self v3ca
for level in 6 5 4 3 2 1; do
  for n in 0 1 2 3 4 5 6 7 8 9; do
    if [ $level = 6 ]; then up=absent; else up=mesh$((level + 1))_0; fi
    cert mesh${level}_$n "$O/CN=Rules Mesh $level" $up v3ca
  done
done
cert meshleaf "$O/CN=meshleaf" mesh1_0 v3server
rm -f absent.pem absent.der
# Key bounds: bigeca's key has the public exponent 2^33+1, edgeca's 2^33-1
# (both made by openssl); bignca, n16384ca and evenca are root-signed CAs whose
# key was replaced by a 16385-bit, a 16384-bit and an even 2048-bit modulus (no
# private key exists, so their leaves carry signatures that cannot verify);
# bigekeyleaf is a server certificate holding bige.key. The same-name set: samek_0 .. samek_14 all
# "Rules Same", each issued by that name but signed with ca.key, over
# sameleaf, so each is a candidate issuer of every other and no pair verifies.
q openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -pkeyopt rsa_keygen_pubexp:8589934593 -out bige.key
q openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -pkeyopt rsa_keygen_pubexp:8589934591 -out edge.key
{ echo "[keysrv]"; echo "$srv"; echo "subjectAltName=DNS:localhost,IP:127.0.0.1"; } >> ext.cnf
cert bigeca "$O/CN=Rules Big Exponent CA" root v3ca 3650 bige.key
cert bigeleaf "$O/CN=bigeleaf" bigeca v3server 3650 leaf.key bige.key
cert edgeca "$O/CN=Rules Edge Exponent CA" root v3ca 3650 edge.key
cert edgeleaf "$O/CN=edgeleaf" edgeca v3server 3650 leaf.key edge.key
cert bigekeyleaf "$O/CN=bigekeyleaf" root keysrv 3650 bige.key
cert bignca "$O/CN=Rules Big Modulus CA" root v3ca
cert bignleaf "$O/CN=bignleaf" bignca v3server
cert n16384ca "$O/CN=Rules 16384 CA" root v3ca
cert n16384leaf "$O/CN=n16384leaf" n16384ca v3server
cert evenca "$O/CN=Rules Even Modulus CA" root v3ca
cert evenleaf "$O/CN=evenleaf" evenca v3server
for n in $(seq 0 14); do
  q openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out samek_$n.key
  cert samek_$n "$O/CN=Rules Same" root v3ca 3650 samek_$n.key
done
# Two certificates openssl will not write: the subjectAltName twice (signed
# again), and the outer signature algorithm changed (the signature left as it
# was, over tbsCertificate and its sha256 algorithm); then the key-bound and
# same-name certificates above rewritten.
python3 - <<'PY' || { echo "failed: rewriting certificates" >&2; exit 1; }
import base64, random, subprocess
def tlv(b, i):
    t = b[i]; n = b[i + 1]; j = i + 2
    if n & 0x80:
        k = n & 0x7F; n = int.from_bytes(b[j:j + k], 'big'); j += k
    return t, j, j + n
def enc(t, c):
    n = len(c)
    if n < 0x80: h = bytes([n])
    else:
        l = n.to_bytes((n.bit_length() + 7) // 8, 'big'); h = bytes([0x80 | len(l)]) + l
    return bytes([t]) + h + c
def parts(b):
    _, s, e = tlv(b, 0); out = []
    while s < e:
        _, cs, ce = tlv(b, s); out.append(b[s:ce]); s = ce
    return out
# The PEM is written here, as openssl writes it: some of these certificates are ones openssl cannot read.
def save(name, der):
    open(name + '.der', 'wb').write(der)
    b64 = base64.b64encode(der).decode()
    lines = [b64[i:i + 64] for i in range(0, len(b64), 64)]
    open(name + '.pem', 'w').write('-----BEGIN CERTIFICATE-----\n' + '\n'.join(lines) + '\n-----END CERTIFICATE-----\n')
tbs, alg, sig = parts(open('plain.der', 'rb').read())
fields = parts(tbs)
exts_item = fields[-1]                    # [3] { SEQUENCE OF Extension }
_, cs, ce = tlv(exts_item, 0)
exts = parts(exts_item[cs:ce])
san = [e for e in exts if b'\x06\x03\x55\x1d\x11' in e[:8]][0]
new_exts = enc(0xA3, enc(0x30, b''.join(exts + [san])))
new_tbs = enc(0x30, b''.join(fields[:-1] + [new_exts]))
s = subprocess.run(['openssl', 'dgst', '-sha256', '-sign', 'ca.key', '-binary'], input=new_tbs,
                   capture_output=True, check=True).stdout
save('dupext', enc(0x30, new_tbs + alg + enc(0x03, b'\x00' + s)))
sha384 = bytes.fromhex('300d06092a864886f70d01010c0500')
assert alg == bytes.fromhex('300d06092a864886f70d01010b0500')
save('algmix', enc(0x30, tbs + sha384 + sig))
def integer(v):
    return enc(0x02, v.to_bytes(v.bit_length() // 8 + 1, 'big'))
# Key bounds and the same-name set: tbsCertificates changed and signed again with ca.key.
def resign(name, tbs):
    s = subprocess.run(['openssl', 'dgst', '-sha256', '-sign', 'ca.key', '-binary'], input=tbs,
                       capture_output=True, check=True).stdout
    save(name, enc(0x30, tbs + bytes.fromhex('300d06092a864886f70d01010b0500') + enc(0x03, b'\x00' + s)))
rng = random.Random(16385)
for name, bits, odd in (('bignca', 16385, 1), ('n16384ca', 16384, 1), ('evenca', 2048, 0)):
    tbs = parts(open(name + '.der', 'rb').read())[0]
    fields = parts(tbs)
    n = ((1 << (bits - 1)) | rng.getrandbits(bits - 1)) & ~1 | odd
    key = enc(0x30, integer(n) + integer(65537))
    fields[6] = enc(0x30, bytes.fromhex('300d06092a864886f70d0101010500') + enc(0x03, b'\x00' + key))
    resign(name, enc(0x30, b''.join(fields)))
# Validity times: notBefore and notAfter replaced (UTCTime tag 0x17, GeneralizedTime 0x18).
def retime(name, before, after):
    fields = parts(parts(open(name + '.der', 'rb').read())[0])
    old = parts(fields[4])
    times = [enc(new[0], new[1].encode()) if new else old[i] for i, new in enumerate((before, after))]
    fields[4] = enc(0x30, b''.join(times))
    resign(name, enc(0x30, b''.join(fields)))
retime('tgen', None, (0x18, '20501231235959Z'))
retime('toffset', None, (0x17, '491231230000+0100'))
retime('tnosec', (0x17, '2501010000Z'), None)
retime('tfrac', None, (0x18, '20501231235959.5Z'))
retime('toffca', None, (0x17, '491231230000+0100'))
retime('toffroot', None, (0x17, '491231230000+0100'))
# The same-name set: issuer "Rules Same" in place of the root's name.
same = parts(parts(open('samek_0.der', 'rb').read())[0])[5]
for i in list(range(15)) + ['leaf']:
    name = 'samek_%d' % i if i != 'leaf' else 'sameleaf'
    src = 'samek_%d' % i if i != 'leaf' else 'plain'
    fields = parts(parts(open(src + '.der', 'rb').read())[0])
    fields[3] = same
    resign(name, enc(0x30, b''.join(fields)))
# Shapes that a search of the certificate would misread, and their genuine neighbours. Names and
# extensions are built here; each certificate is plain's tbsCertificate with its issuer, subject,
# serial and extensions replaced, signed again with ca.key.
def oid(dotted):
    a = [int(x) for x in dotted.split('.')]
    out = b''
    for v in [40 * a[0] + a[1]] + a[2:]:
        chunk = [v & 0x7F]; v >>= 7
        while v: chunk.append(0x80 | (v & 0x7F)); v >>= 7
        out += bytes(reversed(chunk))
    return enc(0x06, out)
def atv(o, value): return enc(0x30, oid(o) + value)
def rdn(*atvs): return enc(0x31, b''.join(atvs))
def dn(*rdns): return enc(0x30, b''.join(rdns))
def pstr(t): return enc(0x13, t.encode())
def ustr(t): return enc(0x0C, t.encode())
def ext(o, value, critical=None):
    flag = b'' if critical is None else enc(0x01, b'\xff' if critical else b'\x00')
    return enc(0x30, oid(o) + flag + enc(0x04, value))
def dns(*names): return enc(0x30, b''.join(enc(0x82, n.encode()) for n in names))
SAN, CN, DECOY = '2.5.29.17', '2.5.4.3', '1.3.6.1.4.1.55555.7'
ORG = rdn(atv('2.5.4.10', ustr('Velbrin Rules')))
def tbs_fields(name): return parts(parts(open(name + '.der', 'rb').read())[0])
def subject_of(name):
    fields = tbs_fields(name)
    return fields[5 if fields[0][0] == 0xA0 else 4]
def ext_list(name):
    item = tbs_fields(name)[7]
    _, cs, ce = tlv(item, 0)
    return parts(item[cs:ce])
def ext_oid(e): return parts(e)[0]
def without(exts, *oids): return [e for e in exts if ext_oid(e) not in [oid(o) for o in oids]]
plain_exts = ext_list('plain')
nosan = without(plain_exts, SAN)
serial = [5000]
def leaf(name, subject, exts, issuer='root', tail=None):
    fields = tbs_fields('plain')[:7]
    fields[1] = integer(serial[0]); serial[0] += 1
    fields[3] = subject_of(issuer)
    fields[5] = subject
    if exts is not None: fields.append(enc(0xA3, enc(0x30, b''.join(exts))))
    resign(name, enc(0x30, b''.join(fields + (tail or []))))
# One reading of the extensions: a leaf without extensions whose subject nests an extensions-like [3]
# holding a subjectAltName, below root and below ncdns; a subjectAltName extension of two OCTET STRINGs
# (the host name first, a name within example.com second); a subjectAltName with critical written out
# as FALSE, and one critical, which are well formed.
nested = enc(0xA3, enc(0x30, ext(SAN, dns('www.bank.example'))))
nest_subject = dn(ORG, rdn(atv(CN, ustr('x'))), rdn(atv(DECOY, enc(0x30, nested))))
leaf('extnest', nest_subject, None)
leaf('extnestnc', nest_subject, None, 'ncdns')
double = enc(0x30, oid(SAN) + enc(0x04, dns('www.bank.example')) + enc(0x04, dns('www.example.com')))
leaf('extdouble', dn(ORG, rdn(atv(CN, ustr('extdouble')))), nosan + [double])
leaf('extdoublenc', dn(ORG, rdn(atv(CN, ustr('extdoublenc')))), nosan + [double], 'ncdns')
leaf('extfalse', dn(ORG, rdn(atv(CN, ustr('extfalse')))), nosan + [ext(SAN, dns('localhost'), False)])
leaf('extcrit', dn(ORG, rdn(atv(CN, ustr('extcrit')))), nosan + [ext(SAN, dns('localhost'), True)])
# The subject's common name: no CN and no DNS name, the value of another attribute nesting
# SEQUENCE { CN, "www.bank.example" } as a PrintableString, a UTF8String, three SEQUENCEs down, beside
# a subjectAltName of an address only, and below ncbank, which permits the name. Refused today and kept
# so: a real CN beside the decoy, the decoy in the issuer's name (decoyca's subject), the decoy as an
# unknown extension's value. Genuine: the CN itself, alone, in a multi-valued RDN, below ncbank.
def decoy(value, depth=1):
    inner = atv(CN, value)
    for _ in range(depth - 1): inner = enc(0x30, inner)
    return rdn(atv(DECOY, inner))
bank = 'www.bank.example'
leaf('cndecoy', dn(ORG, decoy(pstr(bank))), nosan)
leaf('cndecoyutf8', dn(ORG, decoy(ustr(bank))), nosan)
leaf('cndecoydeep', dn(ORG, decoy(pstr(bank), 3)), nosan)
leaf('cndecoyip', dn(ORG, decoy(pstr(bank))), nosan + [ext(SAN, enc(0x30, enc(0x87, bytes([127, 0, 0, 1]))))])
leaf('cndecoync', dn(ORG, decoy(pstr(bank))), nosan, 'ncbank')
leaf('cndecoyreal', dn(ORG, rdn(atv(CN, ustr('x'))), decoy(pstr(bank))), nosan)
leaf('cndecoyext', dn(ORG), nosan + [ext(DECOY, atv(CN, pstr(bank)))])
leaf('cnbank', dn(ORG, rdn(atv(CN, ustr(bank)))), nosan)
leaf('cnbankmulti', dn(rdn(atv('2.5.4.10', ustr('Velbrin Rules')), atv(CN, ustr(bank)))), nosan)
leaf('cnbanknc', dn(ORG, rdn(atv(CN, ustr(bank)))), nosan, 'ncbank')
# decoyca: its subject carries the decoy, and decoyissued (no CN) is its leaf.
fields = tbs_fields('decoyca')
fields[5] = dn(ORG, rdn(atv(CN, ustr('Rules decoyca'))), decoy(pstr(bank)))
resign('decoyca', enc(0x30, b''.join(fields)))
leaf('decoyissued', dn(ORG), nosan, 'decoyca')
# A version 1 self-signed root that nonetheless holds an extensions field (basicConstraints cA FALSE),
# and its leaf: not the version 1 anchor that may issue without the CA flag.
fields = tbs_fields('pin')[1:]
fields[2] = fields[4] = dn(ORG, rdn(atv(CN, ustr('Rules V1 Ext Root'))))
fields[6] = enc(0xA3, enc(0x30, ext('2.5.29.19', enc(0x30, b''), True)))
resign('v1extroot', enc(0x30, b''.join(fields)))
leaf('v1extleaf', dn(ORG, rdn(atv(CN, ustr('v1extleaf')))), plain_exts, 'v1extroot')
# CA extension values read by a search of their items: basicConstraints { FALSE, TRUE }, { [1] TRUE },
# { INTEGER 0, TRUE }; keyUsage as a [3] in place of the BIT STRING; extendedKeyUsage
# { emailProtection, [6] serverAuth }. Their names and keys stay, so their leaves still verify.
def rewrite(name, o, value):
    fields = tbs_fields(name)
    exts = ext_list(name)
    found = [i for i, e in enumerate(exts) if ext_oid(e) == oid(o)]
    new = ext(o, value, True if o != '2.5.29.37' else None)
    if found: exts[found[0]] = new
    else: exts.append(new)
    fields[7] = enc(0xA3, enc(0x30, b''.join(exts)))
    resign(name, enc(0x30, b''.join(fields)))
rewrite('bcdouble', '2.5.29.19', bytes.fromhex('30060101000101ff'))
rewrite('bctagged', '2.5.29.19', bytes.fromhex('30038101ff'))
rewrite('bcorder', '2.5.29.19', bytes.fromhex('30060201000101ff'))
rewrite('kutagged', '2.5.29.15', bytes.fromhex('83020106'))
rewrite('ekutagged', '2.5.29.37', enc(0x30, oid('1.3.6.1.5.5.7.3.4') + b'\x86' + oid('1.3.6.1.5.5.7.3.1')[1:]))
PY
touch done
