#!/usr/bin/env python3
"""The other clients of the fetch benchmark, fetching the same messages from
the same server one UID FETCH each. Prints "WALL_S CPU_S BYTES" for the fetch
alone (the login and selection are not counted for imaplib; curl's run is
counted whole, its CPU from its rusage).

Usage: fetch_peers.py imaplib|curl PORT MAILBOX FIRST_UID LAST_UID"""
import imaplib
import os
import resource
import subprocess
import sys
import tempfile
import time

kind, port, box, first, last = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
if kind == "imaplib":
    m = imaplib.IMAP4("127.0.0.1", port)
    m.login("alice", "secret1")
    m.select(box, readonly=True)
    t0, c0, n = time.perf_counter(), time.process_time(), 0
    for uid in range(first, last + 1):
        typ, data = m.uid("FETCH", str(uid), "(BODY.PEEK[])")
        n += len(data[0][1])
    print(time.perf_counter() - t0, time.process_time() - c0, n)
    m.logout()
else:
    with tempfile.NamedTemporaryFile("w", suffix=".cfg", delete=False) as cfg:
        for uid in range(first, last + 1):
            cfg.write('url = "imap://alice:secret1@127.0.0.1:%d/%s/;UID=%d"\noutput = "/dev/null"\n' % (port, box, uid))
    r0 = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.perf_counter()
    out = subprocess.run(["curl", "-s", "-K", cfg.name, "-w", "%{size_download}\\n"], capture_output=True, check=True)
    wall = time.perf_counter() - t0
    r1 = resource.getrusage(resource.RUSAGE_CHILDREN)
    os.unlink(cfg.name)
    n = sum(int(x) for x in out.stdout.split())
    print(wall, (r1.ru_utime - r0.ru_utime) + (r1.ru_stime - r0.ru_stime), n)
