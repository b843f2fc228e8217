#!/usr/bin/env python3
"""The other clients of the fetch benchmark, fetching the same messages from
the same server one UID FETCH each (curl's URL fetch asks for BODY[] alone).
Prints "WALL_S CPU_S BYTES" for the fetch alone (the login and selection are
not counted for imaplib; curl's run is counted whole, its CPU from its
rusage).

Usage: fetch_peers.py imaplib|curl PORT MAILBOX FIRST_UID LAST_UID"""
import imaplib
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

kind, port, box, first, last = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
# imaplib asks for what the library's client asks for (FLAGS and INTERNALDATE
# cost the server time too); ITEMS in the environment overrides it.
items = os.environ.get("ITEMS", "(FLAGS INTERNALDATE BODY.PEEK[])")
if kind == "imaplib":
    m = imaplib.IMAP4("127.0.0.1", port)
    m.login("alice", "secret1")
    m.select(box, readonly=True)
    t0, c0, n = time.perf_counter(), time.process_time(), 0
    for uid in range(first, last + 1):
        typ, data = m.uid("FETCH", str(uid), items)
        n += len(data[0][1])
    print(time.perf_counter() - t0, time.process_time() - c0, n)
    m.logout()
else:
    # Each message goes to a file of its own (curl reports no download size
    # for IMAP fetches); in memory-backed storage when the machine has it.
    base = "/dev/shm" if os.path.isdir("/dev/shm") else None
    out_dir = tempfile.mkdtemp(dir=base)
    cfg = os.path.join(out_dir, "urls.cfg")
    with open(cfg, "w") as f:
        for uid in range(first, last + 1):
            f.write('url = "imap://alice:secret1@127.0.0.1:%d/%s/;UID=%d"\noutput = "%s/%d.eml"\n'
                    % (port, box, uid, out_dir, uid))
    r0 = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.perf_counter()
    subprocess.run(["curl", "-s", "-K", cfg], check=True)
    wall = time.perf_counter() - t0
    r1 = resource.getrusage(resource.RUSAGE_CHILDREN)
    n = sum(os.path.getsize(os.path.join(out_dir, "%d.eml" % uid)) for uid in range(first, last + 1))
    shutil.rmtree(out_dir)
    print(wall, (r1.ru_utime - r0.ru_utime) + (r1.ru_stime - r0.ru_stime), n)
