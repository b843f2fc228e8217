#!/usr/bin/env python3
"""A scripted IMAP peer on 127.0.0.1 for engine tests.

Usage: canned_imap.py SCRIPT.json RECEIVED.log

Prints the port it listens on, accepts one connection, sends a greeting, then
answers each command line with the next entry of the script (a list of
segments): a text (latin-1; "{TAG}" becomes the command's tag), {"bytes": N,
"pattern": "ab"} (N bytes of the repeated pattern, sent in pieces),
{"sleep": seconds} or {"close": true}. Every command line received is written
to RECEIVED.log. Exits when the client goes away, after the script, or after
60 seconds.
"""
import json
import socket
import sys
import time


def main():
    script = json.load(open(sys.argv[1]))
    received = open(sys.argv[2], "wb")
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.bind(("127.0.0.1", 0))
    srv.listen(1)
    srv.settimeout(60)
    print(srv.getsockname()[1], flush=True)
    conn, _ = srv.accept()
    conn.settimeout(60)
    conn.sendall(b"* OK canned peer ready\r\n")
    buf = b""
    for entry in script:
        while b"\r\n" not in buf:
            data = conn.recv(65536)
            if not data:
                return
            buf += data
        line, buf = buf.split(b"\r\n", 1)
        received.write(line + b"\n")
        received.flush()
        tag = line.split(b" ", 1)[0]
        for seg in entry:
            if isinstance(seg, str):
                conn.sendall(seg.replace("{TAG}", tag.decode("latin-1")).encode("latin-1"))
            elif "bytes" in seg:
                pattern = seg.get("pattern", "x").encode("latin-1")
                left = seg["bytes"]
                block = pattern * (1048576 // len(pattern) + 1)
                while left > 0:
                    n = min(left, 1048576)
                    try:
                        conn.sendall(block[:n])
                    except OSError:
                        return
                    left -= n
            elif "sleep" in seg:
                time.sleep(seg["sleep"])
            elif seg.get("close"):
                conn.close()
                return
    # Drain until the client closes, so its last reads see the bytes.
    try:
        while conn.recv(65536):
            pass
    except OSError:
        pass


if __name__ == "__main__":
    main()
