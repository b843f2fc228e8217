#!/usr/bin/env python3
"""A scripted IMAP server for the engine's tests: it accepts one connection on
127.0.0.1 and plays the steps of a script file, one step a line:
  S <base64>   send these bytes
  R            read one line from the client (up to LF)
  N <n>        read n raw bytes from the client
  BIG <n>      send n bytes of 'x' without a line end (then nothing)
  W <ms>       wait
  C            close the connection
  T            wait until the client closes
  TLS <cert> <key>  start TLS as the server, with this certificate and key
                    (PEM files); the steps after it run inside TLS
It prints the port on the first line, then, when the script is done, the
base64 of every byte the client sent, on one line."""
import base64, socket, sys, time, warnings
warnings.simplefilter('ignore', DeprecationWarning)

steps = [l.split(b' ', 1) for l in open(sys.argv[1], 'rb').read().split(b'\n') if l.strip()]
srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(('127.0.0.1', 0))
srv.listen(1)
print(srv.getsockname()[1], flush=True)
srv.settimeout(30)
got = bytearray()
try:
    conn, _ = srv.accept()
    conn.settimeout(20)
    f = conn.makefile('rb')
    for st in steps:
        op = st[0].decode()
        arg = st[1] if len(st) > 1 else b''
        try:
            if op == 'S':
                conn.sendall(base64.b64decode(arg))
            elif op == 'R':
                got += f.readline()
            elif op == 'N':
                got += f.read(int(arg))
            elif op == 'BIG':
                n = int(arg); chunk = b'x' * 65536
                while n > 0:
                    k = min(n, len(chunk)); conn.sendall(chunk[:k]); n -= k
            elif op == 'W':
                time.sleep(int(arg) / 1000.0)
            elif op == 'C':
                conn.shutdown(socket.SHUT_RDWR); conn.close(); break
            elif op == 'TLS':
                import ssl
                cert, key = arg.decode().split()
                ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
                # The client speaks TLS 1.0 with RSA key exchange.
                ctx.minimum_version = ssl.TLSVersion.TLSv1
                ctx.set_ciphers('AES256-SHA:AES128-SHA:@SECLEVEL=0')
                ctx.load_cert_chain(cert, key)
                conn = ctx.wrap_socket(conn, server_side=True)
                f = conn.makefile('rb')
            elif op == 'T':
                while True:
                    b = f.read(1)
                    if not b: break
                    got += b
        except (OSError, ValueError):
            break
except OSError:
    pass
print(base64.b64encode(bytes(got)).decode(), flush=True)
