#!/usr/bin/python3
# ssh_peer.py -- a scripted SSH server on 127.0.0.1 for what OpenSSH's sshd
# no longer does: group exchange with the one-number request, plain "zlib"
# compression, keyboard-interactive logins (also carrying a password change)
# without system accounts, and banners. Serves connections until killed.
#   ssh_peer.py PORTFILE HOSTKEY [--kex K] [--cipher C] [--mac M]
#               [--compress] [--auth password|kbd|kbd-change|kbd-two]
#               [--banner TEXT] [--rekey]
# Writes the port to PORTFILE once it listens. Users: tester/testpw.
# direct-tcpip channels are forwarded to their target on 127.0.0.1.
# Needs: python3-paramiko, and /etc/ssh/moduli for group exchange.
import argparse
import os
import socket
import sys
import threading

import paramiko

ap = argparse.ArgumentParser()
ap.add_argument('portfile')
ap.add_argument('hostkey')
ap.add_argument('--kex')
ap.add_argument('--cipher')
ap.add_argument('--mac')
ap.add_argument('--compress', action='store_true')
ap.add_argument('--auth', default='password')
ap.add_argument('--banner')
ap.add_argument('--rekey', action='store_true', help='start a key exchange while a channel carries data')
args = ap.parse_args()

host_key = paramiko.RSAKey(filename=args.hostkey)
if os.environ.get('SSH_PEER_DEBUG'):
    paramiko.util.log_to_file(args.portfile + '.paramiko.log', level='DEBUG')
log = open(args.portfile + '.log', 'a', buffering=1)


class Server(paramiko.ServerInterface):
    def __init__(self):
        self.changed = False

    def get_allowed_auths(self, username):
        return 'password' if args.auth == 'password' else 'keyboard-interactive'

    def check_auth_password(self, username, password):
        ok = args.auth == 'password' and username == 'tester' and password == 'testpw'
        return paramiko.AUTH_SUCCESSFUL if ok else paramiko.AUTH_FAILED

    def check_auth_interactive(self, username, submethods):
        if username != 'tester' or args.auth == 'password':
            return paramiko.AUTH_FAILED
        q = paramiko.server.InteractiveQuery('login', 'answer the prompts')
        if args.auth == 'kbd-two':
            q.add_prompt('Password: ', False)
            q.add_prompt('Token: ', False)
        else:
            q.add_prompt('Password: ', False)
        self.stage = 0
        return q

    def check_auth_interactive_response(self, responses):
        log.write('responses %r\n' % (list(responses),))
        if args.auth == 'kbd-two':
            return paramiko.AUTH_SUCCESSFUL if len(responses) == 0 else paramiko.AUTH_FAILED
        if args.auth == 'kbd':
            ok = list(responses) == ['testpw']
            return paramiko.AUTH_SUCCESSFUL if ok else paramiko.AUTH_FAILED
        # kbd-change: the old password, then the new one twice.
        if self.stage == 0:
            if list(responses) != ['testpw']:
                return paramiko.AUTH_FAILED
            self.stage = 1
            q = paramiko.server.InteractiveQuery('change', 'password expired')
            q.add_prompt('Enter NEW password: ', False)
            return q
        if self.stage == 1:
            if list(responses) != ['newpw']:
                return paramiko.AUTH_FAILED
            self.stage = 2
            q = paramiko.server.InteractiveQuery('change', '')
            q.add_prompt('Retype new password: ', False)
            return q
        return paramiko.AUTH_SUCCESSFUL if list(responses) == ['newpw'] else paramiko.AUTH_FAILED

    def check_channel_direct_tcpip_request(self, chanid, origin, destination):
        # paramiko keeps no destination on the channel; one channel at a time here.
        self.last_dest = destination
        return paramiko.OPEN_SUCCEEDED

    def check_channel_request(self, kind, chanid):
        return paramiko.OPEN_SUCCEEDED if kind == 'direct-tcpip' else paramiko.OPEN_FAILED_ADMINISTRATIVELY_PROHIBITED

    def get_banner(self):
        return (args.banner, 'en') if args.banner else (None, None)


# Ids of the ends that have carried data.
flowing = set()


def pump(a, b):
    try:
        while True:
            d = a.recv(65536)
            if not d:
                break
            flowing.add(a)
            b.sendall(d)
    except Exception:
        pass
    try:
        b.shutdown(socket.SHUT_WR) if isinstance(b, socket.socket) else b.shutdown_write()
    except Exception:
        pass


def serve(conn):
    t = paramiko.Transport(conn)
    opts = t.get_security_options()
    if args.kex:
        opts.kex = tuple(args.kex.split(','))
    if args.cipher:
        opts.ciphers = tuple(args.cipher.split(','))
    if args.mac:
        opts.digests = tuple(args.mac.split(','))
    opts.key_types = ('ssh-rsa',)
    t.use_compression(args.compress)
    t.add_server_key(host_key)
    t.load_server_moduli()
    server = Server()
    try:
        t.start_server(server=server)
    except Exception as e:
        log.write('negotiation failed: %r\n' % (e,))
        return
    log.write('kex %s cipher %s mac %s compression %s\n' % (
        t.kex_engine.__class__.__name__ if t.kex_engine else None, t.remote_cipher, t.remote_mac,
        t.remote_compression))
    # One key exchange at a time on a transport: a channel's exchange may still
    # run when the next channel's data starts, and a second KEXINIT during an
    # exchange is a protocol error.
    rekey_lock = threading.Lock()
    while t.is_active():
        chan = t.accept(1)
        if chan is None:
            continue
        try:
            target = socket.create_connection(server.last_dest, 5)
        except Exception as e:
            log.write('forward failed: %r\n' % (e,))
            chan.close()
            continue
        threading.Thread(target=pump, args=(chan, target), daemon=True).start()
        threading.Thread(target=pump, args=(target, chan), daemon=True).start()
        if args.rekey:
            def rekey(chan=chan):
                # Once data flows: wait for the first bytes the client sent on
                # this channel (the set holds the objects, not their ids, which
                # a later channel could reuse).
                import time
                while chan not in flowing:
                    time.sleep(0.01)
                try:
                    with rekey_lock:
                        t.renegotiate_keys()
                    log.write('rekey done\n')
                except Exception as e:
                    log.write('rekey failed: %r\n' % (e,))
            threading.Thread(target=rekey, daemon=True).start()


s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', 0))
s.listen(8)
import os
with open(args.portfile + '.tmp', 'w') as f:
    f.write(str(s.getsockname()[1]))
os.rename(args.portfile + '.tmp', args.portfile)
while True:
    c, _ = s.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
