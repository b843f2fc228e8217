#!/usr/bin/env python3
"""Fills one mailbox of a test IMAP server with sample messages, through
imaplib, and writes what was stored so that tests can compare.

Usage: fetch_corpus.py PORT MAILBOX OUTDIR [BIG_BYTES [big-only]]

For every message KEY it writes OUTDIR/KEY.eml (the bytes appended) and one
manifest line "msg KEY UID FLAGS"; for every attachment (as Python's email
package sees it, in order) "att KEY N PART ENCODING NAMEHEX" with the decoded
payload in OUTDIR/KEY.att<N>. With BIG_BYTES a message of about that size is
appended last under the key "big"; with "big-only" it is the only message.
"""
import email
import email.policy
import imaplib
import os
import random
import sys
from email.message import EmailMessage
from email.mime.application import MIMEApplication
from email.mime.base import MIMEBase
from email.mime.message import MIMEMessage
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText

port, mailbox, outdir = int(sys.argv[1]), sys.argv[2], sys.argv[3]
big = int(sys.argv[4]) if len(sys.argv) > 4 else 0
big_only = len(sys.argv) > 5 and sys.argv[5] == "big-only"
os.makedirs(outdir, exist_ok=True)
rnd = random.Random(15)
policy = email.policy.SMTP  # CRLF line ends, as the server stores them


def header(m, subject):
    m["From"] = "Ann Sender <ann@example.test>"
    m["To"] = "Bob <bob@example.test>"
    m["Subject"] = subject
    m["Date"] = "Mon, 07 Dec 2026 10:00:00 +0000"
    m["Message-ID"] = "<%s@example.test>" % subject.encode("utf-8").hex()[:16]
    return m


def attachment(data, name, subtype="octet-stream", encoder=None):
    part = MIMEApplication(data, subtype)
    part.add_header("Content-Disposition", "attachment", filename=name)
    if encoder:
        del part["Content-Transfer-Encoding"]
        part.set_payload(data.decode("latin-1") if isinstance(data, bytes) else data)
        encoder(part)
    return part


msgs = []

m = header(EmailMessage(policy=policy), "Grüße aus Köln – plain")
m.set_content("Hallo Bob,\nein einfacher Text mit Umlauten: äöü ß.\n")
msgs.append(("plain", m, r"(\Seen $Forwarded)"))

m = header(MIMEMultipart("mixed", boundary="==mixed-1=="), "mixed with attachments")
m.attach(MIMEText("The body text of the mixed message.\n", "plain", "utf-8"))
m.attach(attachment(bytes(rnd.getrandbits(8) for _ in range(3000)), "report.pdf", "pdf"))
qp = MIMEText("Caf\xe9 cr\xe8me = tasty\nline two\n", "plain", "iso-8859-1")
del qp["Content-Transfer-Encoding"]
qp.set_payload("Caf\xe9 cr\xe8me = tasty\nline two\n".encode("iso-8859-1").decode("latin-1"))
email.encoders.encode_quopri(qp)
qp.add_header("Content-Disposition", "attachment", filename="notes.txt")
m.attach(qp)
seven = MIMEText("seven bit text\nsecond line\n", "plain", "us-ascii")
seven.add_header("Content-Disposition", "attachment", filename="seven.txt")
m.attach(seven)
msgs.append(("mixed", m, r"(\Flagged \Answered)"))

m = header(MIMEMultipart("mixed"), "nested alternative")
alt = MIMEMultipart("alternative")
alt.attach(MIMEText("plain version\n", "plain", "utf-8"))
alt.attach(MIMEText("<p>html version</p>\n", "html", "utf-8"))
m.attach(alt)
m.attach(attachment(bytes(range(256)) * 4, "image.png", "octet-stream"))
msgs.append(("nested", m, "()"))

inner = header(EmailMessage(policy=policy), "the embedded one")
inner.set_content("Text of the embedded message.\n")
m = header(MIMEMultipart("mixed"), "embedded message")
m.attach(MIMEMessage(inner))
m.attach(MIMEText("Text after the embedded message.\n", "plain", "utf-8"))
m.attach(attachment(b"zip bytes " * 50, "archive.zip", "zip"))
msgs.append(("embedded", m, "()"))

m = header(MIMEMultipart("mixed"), "signed looking")
m.attach(MIMEText("Signed text.\n", "plain", "utf-8"))
m.attach(attachment(b"%PDF-1.4 a" * 20, "a.pdf", "pdf"))
sig = MIMEApplication(b"0\x82\x01\x00signature-bytes", "pkcs7-signature")
sig.add_header("Content-Disposition", "attachment", filename="smime.p7s")
m.attach(sig)
m.attach(attachment(b"PK\x03\x04" * 30, "b.zip", "zip"))
m.attach(attachment(b"upper", "SMIME.P7S", "pkcs7-signature"))
msgs.append(("signed", m, "()"))

m = header(MIMEMultipart("mixed"), "hostile names")
m.attach(MIMEText("Look at the names.\n", "plain", "utf-8"))
m.attach(attachment(b"escape attempt", "../../evil.txt", "octet-stream"))
p = MIMEApplication(b"header injection", "octet-stream")
p.add_header("Content-Disposition", "attachment", filename=("utf-8", "", "a\r\nX-Injected: yes.txt"))
m.attach(p)
msgs.append(("hostile", m, "()"))

m = header(MIMEMultipart("related"), "related structure")
m.attach(MIMEText("<p>see the image</p>\n", "html", "utf-8"))
m.attach(attachment(b"img" * 100, "inline.gif", "octet-stream"))
msgs.append(("related", m, "()"))

if big_only:
    msgs = []
if big:
    m = header(MIMEMultipart("mixed"), "a big message")
    m.attach(MIMEText("The big one.\n", "plain", "utf-8"))
    m.attach(attachment(os.urandom(big * 3 // 4), "big.bin", "octet-stream"))
    msgs.append(("big", m, "()"))

imap = imaplib.IMAP4("127.0.0.1", port)
imap.login("alice", "secret1")
imap.delete(mailbox)
imap.create(mailbox)
manifest = open(os.path.join(outdir, "manifest.txt"), "w")
for key, msg, flags in msgs:
    raw = msg.as_bytes(policy=policy)
    open(os.path.join(outdir, key + ".eml"), "wb").write(raw)
    typ, data = imap.append(mailbox, flags, '"07-Dec-2026 10:00:00 +0000"', raw)
    assert typ == "OK", data
    code = data[0].decode()
    uid = int(code.split("APPENDUID ")[1].split()[1].rstrip("]"))
    manifest.write("msg %s %d %s\n" % (key, uid, flags))
    parsed = email.message_from_bytes(raw, policy=email.policy.compat32)
    n = 0
    for part in parsed.walk():
        if part.get_content_disposition() != "attachment":
            continue
        n += 1
        open(os.path.join(outdir, "%s.att%d" % (key, n)), "wb").write(part.get_payload(decode=True))
        manifest.write("att %s %d %s %s\n" % (key, n, part.get("Content-Transfer-Encoding", "7bit"),
                                             (part.get_filename() or "").encode("utf-8").hex()))
manifest.close()
imap.logout()
print("ok")
