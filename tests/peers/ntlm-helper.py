#!/usr/bin/python3
"""Verifying NTLM helper for dovecot's winbind mechanism (squid-2.5-ntlmssp protocol).
dovecot runs: ntlm-helper.py --helper-protocol=squid-2.5-ntlmssp
  in : "YR <b64 type1>"  -> out: "TT <b64 type2>"
  in : "KK <b64 type3>"  -> out: "AF <user>" | "NA <reason>"
Users come from the passwd-file in $NTLM_USERS, default: 'users' next to this script (lines user:{PLAIN}password).
Checks NTLMv2, NTLMv1 and NTLMv1+ESS (NTLM2 session response). Needs python3-cryptography (DES)."""
import sys, os, base64, struct, hmac, hashlib
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

def md4(m):
    f=lambda x,y,z:(x&y)|(~x&z); g=lambda x,y,z:(x&y)|(x&z)|(y&z); h=lambda x,y,z:x^y^z
    rl=lambda v,s:((v<<s)|(v>>(32-s)))&0xffffffff
    l=len(m); m=m+b'\x80'+b'\0'*((55-l)%64)+struct.pack('<Q',l*8)
    A,B,C,D=0x67452301,0xefcdab89,0x98badcfe,0x10325476
    for o in range(0,len(m),64):
        X=struct.unpack('<16I',m[o:o+64]); a,b,c,d=A,B,C,D
        for i in range(16):
            s=[3,7,11,19][i%4]
            a=rl((a+f(b,c,d)+X[i])&0xffffffff,s); a,b,c,d=d,a,b,c
        for i in range(16):
            s=[3,5,9,13][i%4]; k=[0,4,8,12,1,5,9,13,2,6,10,14,3,7,11,15][i]
            a=rl((a+g(b,c,d)+X[k]+0x5a827999)&0xffffffff,s); a,b,c,d=d,a,b,c
        for i in range(16):
            s=[3,9,11,15][i%4]; k=[0,8,4,12,2,10,6,14,1,9,5,13,3,11,7,15][i]
            a=rl((a+h(b,c,d)+X[k]+0x6ed9eba1)&0xffffffff,s); a,b,c,d=d,a,b,c
        A,B,C,D=(A+a)&0xffffffff,(B+b)&0xffffffff,(C+c)&0xffffffff,(D+d)&0xffffffff
    return struct.pack('<4I',A,B,C,D)

def des_key(k7):
    b=int.from_bytes(k7,'big'); return bytes((((b>>(49-7*i))&0x7f)<<1) for i in range(8))
def des(k7, data):
    e=Cipher(algorithms.TripleDES(des_key(k7)*3), modes.ECB()).encryptor(); return e.update(data)+e.finalize()
def desl(h16, chal):
    k=h16+b'\0'*5; return des(k[0:7],chal)+des(k[7:14],chal)+des(k[14:21],chal)

def users():
    u={}
    for line in open(os.environ.get('NTLM_USERS', os.path.join(os.path.dirname(os.path.abspath(__file__)), 'users'))):
        p=line.rstrip('\n').split(':')
        if len(p)>=2: u[p[0].lower()]=(p[0], p[1][7:] if p[1].startswith('{PLAIN}') else p[1])
    return u

def avpairs(dom, host):
    e=lambda t,s:struct.pack('<HH',t,len(s))+s
    return e(2,dom.encode('utf-16le'))+e(1,host.encode('utf-16le'))+e(4,(dom.lower()+'.test').encode('utf-16le'))+e(3,(host.lower()+'.test').encode('utf-16le'))+struct.pack('<HH',0,0)

chal=None
def type2(t1):
    global chal
    cflags=struct.unpack('<I',t1[12:16])[0] if len(t1)>=16 else 0
    chal=os.urandom(8); dom='TESTDOM'
    flags=0x00000001|0x00000004|0x00000200|0x00008000|0x00010000|0x00800000|0x20000000|0x80000000|0x02000000
    flags|=cflags&(0x00080000|0x40000000|0x00000010|0x00000020)
    tn=dom.encode('utf-16le'); ti=avpairs(dom,'TESTHOST')
    off=56
    return b'NTLMSSP\0'+struct.pack('<I',2)+struct.pack('<HHI',len(tn),len(tn),off)+struct.pack('<I',flags)+chal+b'\0'*8+struct.pack('<HHI',len(ti),len(ti),off+len(tn))+b'\x06\x01\xb1\x1d\0\0\0\x0f'+tn+ti

def field(m,o):
    l,_,off=struct.unpack('<HHI',m[o:o+8]); return m[off:off+l]

def check(t3):
    flags=struct.unpack('<I',t3[60:64])[0] if len(t3)>=64 else 0
    lm,nt=field(t3,12),field(t3,20)
    enc='utf-16le' if flags&1 else 'latin-1'
    dom,user=field(t3,28).decode(enc),field(t3,36).decode(enc)
    u=users().get(user.lower())
    if not u: return None,'unknown user %r'%user
    name,pw=u; nth=md4(pw.encode('utf-16le'))
    if len(nt)>24:   # NTLMv2
        for d in {dom, dom.upper(), ''}:
            k=hmac.new(nth,(user.upper()+d).encode('utf-16le'),'md5').digest()
            if hmac.compare_digest(hmac.new(k,chal+nt[16:],'md5').digest(),nt[:16]): return name,'ntlmv2'
        return None,'bad NTLMv2 response'
    if len(nt)==24:
        if len(lm)==24 and lm[8:]==b'\0'*16:   # NTLM2 session response (ESS)
            c=hashlib.md5(chal+lm[:8]).digest()[:8]
            if desl(nth,c)==nt: return name,'ntlm2-session'
        if desl(nth,chal)==nt: return name,'ntlmv1'
        return None,'bad NTLMv1 response'
    return None,'no NT response'

def log(s):
    if s[0] not in '<>': sys.stderr.write('ntlm-helper: '+s.strip()+'\n'); sys.stderr.flush()

for line in sys.stdin:
    line=line.strip(); log('< '+line)
    try:
        cmd,_,arg=line.partition(' ')
        msg=base64.b64decode(arg) if arg else b''
        if cmd=='YR': out='TT '+base64.b64encode(type2(msg)).decode()
        elif cmd=='KK' and chal is not None:
            name,how=check(msg); out=('AF '+name) if name else ('NA '+how); log('  '+how)
        else: out='BH unexpected'
    except Exception as e:
        out='BH '+repr(e).replace('\n',' ')
    log('> '+out); sys.stdout.write(out+'\n'); sys.stdout.flush()
