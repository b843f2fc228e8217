#!/bin/sh
# usage: seed.sh MAILDIR   -- writes 4 fixed messages into MAILDIR/cur (CRLF line ends)
set -e
M=$1; mkdir -p "$M/cur" "$M/new" "$M/tmp"
n=0
put() { # $1 = flags, stdin = message with LF endings
  n=$((n+1)); f="$M/tmp/msg$n"
  sed 's/$/\r/' > "$f"
  s=$(stat -c %s "$f")
  mv "$f" "$M/cur/170000000$n.M${n}P1.test,S=$s:2,$1"
}
put S <<'EOF'
Return-Path: <bob@example.test>
Date: Mon, 01 Jan 2024 10:00:00 +0000
From: Bob <bob@example.test>
To: Alice <alice@example.test>
Subject: Plain hello
Message-ID: <plain-1@example.test>
MIME-Version: 1.0
Content-Type: text/plain; charset=us-ascii

Hello Alice,
this is a plain text message.
EOF
put "" <<'EOF'
Date: Tue, 02 Jan 2024 11:00:00 +0100
From: =?UTF-8?B?SsO8cmdlbiBNw7xsbGVy?= <juergen@example.test>
To: =?ISO-8859-1?Q?Fran=E7ois_Lef=E8vre?= <francois@example.test>
Cc: alice@example.test
Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe_aus_K=C3=B6ln_=E2=82=AC?= and
 =?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?=
Message-ID: <nonascii-2@example.test>
MIME-Version: 1.0
Content-Type: text/plain; charset=utf-8
Content-Transfer-Encoding: quoted-printable

Gr=C3=BC=C3=9Fe! Caf=C3=A9 =E2=82=AC 5
EOF
put "F" <<'EOF'
Date: Wed, 03 Jan 2024 12:00:00 +0000
From: Carol <carol@example.test>
To: Alice <alice@example.test>
Subject: Report with attachments
Message-ID: <multi-3@example.test>
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="outer-boundary"

This is a multi-part message in MIME format.

--outer-boundary
Content-Type: multipart/alternative; boundary="alt-boundary"

--alt-boundary
Content-Type: text/plain; charset=us-ascii

See the attached files.
--alt-boundary
Content-Type: text/html; charset=us-ascii

<html><body><p>See the <b>attached</b> files.</p></body></html>
--alt-boundary--

--outer-boundary
Content-Type: application/octet-stream; name="data.bin"
Content-Transfer-Encoding: base64
Content-Disposition: attachment; filename="data.bin"

AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=
--outer-boundary
Content-Type: text/plain; charset=utf-8; name="=?UTF-8?Q?r=C3=A9sum=C3=A9.txt?="
Content-Transfer-Encoding: quoted-printable
Content-Disposition: attachment; filename*=UTF-8''r%C3%A9sum%C3%A9.txt

R=C3=A9sum=C3=A9 text.
--outer-boundary
Content-Type: message/rfc822

From: Dave <dave@example.test>
To: Carol <carol@example.test>
Subject: Forwarded inner message
Date: Thu, 28 Dec 2023 09:00:00 +0000
MIME-Version: 1.0
Content-Type: text/plain; charset=us-ascii

Inner body.
--outer-boundary--
EOF
put "" <<'EOF'
Date: Thu, 04 Jan 2024 13:00:00 +0000
From: Alice <alice@example.test>
To: Bob <bob@example.test>
Subject: Image
Message-ID: <image-4@example.test>
MIME-Version: 1.0
Content-Type: multipart/related; boundary="rel"

--rel
Content-Type: text/html; charset=us-ascii

<img src="cid:img1@example.test">
--rel
Content-Type: image/gif
Content-ID: <img1@example.test>
Content-Transfer-Encoding: base64

R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==
--rel--
EOF
