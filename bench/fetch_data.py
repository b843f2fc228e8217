#!/usr/bin/env python3
"""Fills the fetch benchmark's mailboxes through imaplib: "Bench1000" with
1000 messages of about 4 KiB, "BenchBig" with one message of BIG bytes.
Prints "sizes TOTAL1000 BIGSIZE"."""
import imaplib
import random
import sys

port, big = int(sys.argv[1]), int(sys.argv[2])
rnd = random.Random(1)
words = ["alpha", "beta", "gamma", "delta", "mail", "server", "fetch", "literal", "message", "body"]


def message(i, size):
    head = ("From: bench@example.test\r\nTo: reader@example.test\r\nSubject: benchmark message %d\r\n"
            "Date: Mon, 07 Dec 2026 10:00:00 +0000\r\nMessage-ID: <bench%d@example.test>\r\n"
            "Content-Type: text/plain; charset=us-ascii\r\n\r\n" % (i, i))
    lines, n = [], len(head)
    while n < size:
        line = " ".join(rnd.choice(words) for _ in range(12)) + "\r\n"
        lines.append(line)
        n += len(line)
    return (head + "".join(lines)).encode()


m = imaplib.IMAP4("127.0.0.1", port)
m.login("alice", "secret1")
total = 0
for box in ("Bench1000", "BenchBig"):
    m.delete(box)
    m.create(box)
for i in range(1000):
    raw = message(i, 4096)
    total += len(raw)
    m.append("Bench1000", None, None, raw)
raw = message(0, big)
m.append("BenchBig", None, None, raw)
m.logout()
print("sizes", total, len(raw))
