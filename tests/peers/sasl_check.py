# DIGEST-MD5 (RFC 2831) and SCRAM-SHA-1/256 (RFC 5802) against dovecot with imaplib
import imaplib, hashlib, hmac, base64, os, re, sys
port = int(sys.argv[1]) if len(sys.argv) > 1 else 10143
def digest_md5(user, pw):
    def cb(chal):
        d = dict((k, v.strip('"')) for k, v in re.findall(r'([a-z-]+)=("[^"]*"|[^,]*)', chal.decode()))
        if 'rspauth' in d: return b''
        realm, nonce, cnonce, uri = d.get('realm', ''), d['nonce'], base64.b64encode(os.urandom(12)).decode(), 'imap/127.0.0.1'
        H = lambda s: hashlib.md5(s).digest(); HX = lambda s: hashlib.md5(s).hexdigest()
        a1 = H(f'{user}:{realm}:{pw}'.encode()) + f':{nonce}:{cnonce}'.encode()
        a2 = f'AUTHENTICATE:{uri}'.encode()
        resp = HX(f'{HX(a1)}:{nonce}:00000001:{cnonce}:auth:{HX(a2)}'.encode())
        return (f'charset=utf-8,username="{user}",realm="{realm}",nonce="{nonce}",nc=00000001,'
                f'cnonce="{cnonce}",digest-uri="{uri}",response={resp},qop=auth').encode()
    return cb
def scram(user, pw, hname):
    st = {}
    def cb(chal):
        if 'first' not in st:
            st['cn'] = base64.b64encode(os.urandom(18)).decode(); st['first'] = f'n={user},r={st["cn"]}'
            return ('n,,' + st['first']).encode()
        c = chal.decode()
        if c.startswith('v='): return b''
        d = dict(x.split('=', 1) for x in c.split(','))
        salted = hashlib.pbkdf2_hmac(hname, pw.encode(), base64.b64decode(d['s']), int(d['i']))
        ck = hmac.new(salted, b'Client Key', hname).digest(); sk = hashlib.new(hname, ck).digest()
        final = f'c=biws,r={d["r"]}'; am = f'{st["first"]},{c},{final}'.encode()
        sig = hmac.new(sk, am, hname).digest()
        return (final + ',p=' + base64.b64encode(bytes(a ^ b for a, b in zip(ck, sig))).decode()).encode()
    return cb
for mech, cb in [('DIGEST-MD5', digest_md5('alice', 'secret1')), ('SCRAM-SHA-1', scram('alice', 'secret1', 'sha1')),
                 ('SCRAM-SHA-256', scram('alice', 'secret1', 'sha256'))]:
    M = imaplib.IMAP4('127.0.0.1', port); print(mech, M.authenticate(mech, cb)); print('  SELECT', M.select('INBOX')); M.logout()
