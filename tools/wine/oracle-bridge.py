#!/usr/bin/env python3
"""Runs the test oracles for test programs that run under Wine.

The Windows build of the tests cannot start Linux programs (Python, openssl,
the real servers' scripts), so its oracle helper sends each command here over
127.0.0.1 instead, and this bridge runs it with /bin/sh, its input on stdin,
and sends back the exit code and what it printed.

Usage: oracle-bridge.py PORT_FILE TOKEN
Writes the port it listens on to PORT_FILE. Every request must start with
TOKEN, so only the test run that started the bridge can use it. It stops when
its parent process (the test script) is gone.

Request:  b"TOKEN <command-length> <input-length>\n" + command + input
Answer:   b"<exit-code> <output-length>\n" + output
"""
import os
import socket
import socketserver
import subprocess
import sys
import tempfile
import threading
import time

port_file, token = sys.argv[1], sys.argv[2].encode()


def read_exact(f, n):
    data = f.read(n)
    if data is None or len(data) != n:
        raise EOFError
    return data


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        try:
            head = self.rfile.readline(200).split()
            if len(head) != 3 or head[0] != token:
                return
            command = read_exact(self.rfile, int(head[1])).decode("utf-8", "surrogateescape")
            data = read_exact(self.rfile, int(head[2]))
        except (EOFError, ValueError):
            return
        # The input comes from a file, as on the Linux side, so a command may
        # open /dev/stdin more than once and read it from the start each time.
        with tempfile.TemporaryFile() as f:
            f.write(data)
            f.seek(0)
            p = subprocess.run(["/bin/sh", "-c", "(" + command + ")"], stdin=f, stdout=subprocess.PIPE)
        code = p.returncode if p.returncode >= 0 else -1
        self.wfile.write(b"%d %d\n" % (code, len(p.stdout)) + p.stdout)


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


server = Server(("127.0.0.1", 0), Handler)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.replace(port_file + ".tmp", port_file)
parent = os.getppid()


def watch_parent():
    while os.getppid() == parent:
        time.sleep(1)
    server.shutdown()


threading.Thread(target=watch_parent, daemon=True).start()
server.serve_forever()
