# Describes MIME messages the way the C++ test describes its parsed trees,
# using Python's email package, and reports where the two descriptions differ.
# Input, repeated per case: "CASE <name>", one line of base64 message bytes,
# the C++ description lines, "END". Output: "<name> OK" or "<name> FAIL"
# followed by the differing lines.
import base64, codecs, email, hashlib, re, sys
from email import policy
from email.header import decode_header, make_header


def norm_cs(name):
    try:
        return codecs.lookup(name).name
    except Exception:
        return name.lower()


def digest(b):
    b = b.replace(b'\r\n', b'\n')
    return '%d %s' % (len(b), hashlib.sha1(b).hexdigest())


def raw_text(value):
    # Header text as a careful reader takes it: raw 8-bit bytes read as UTF-8
    # (else Latin-1), raw ISO-2022-JP decoded, encoded words decoded.
    if value is None:
        return None
    raw = re.sub(rb'\r?\n(?=[ \t])', b'', str(value).encode('ascii', 'surrogateescape'))
    if b'\x1b$B' in raw or b'\x1b(B' in raw:
        return raw.decode('iso-2022-jp', 'replace')
    if any(c >= 0x80 for c in raw):
        try:
            return raw.decode('utf-8')
        except UnicodeDecodeError:
            return raw.decode('latin-1')
    return str(make_header(decode_header(raw.decode('ascii'))))


def text_body(part):
    payload = part.get_payload(decode=True) or b''
    cs = part.get_content_charset()
    if cs:
        return payload.decode(cs, 'replace').encode('utf-8')
    try:
        payload.decode('utf-8')
        return payload
    except UnicodeDecodeError:
        return payload.decode('latin-1').encode('utf-8')


def describe(part, path, out, legacy):
    ct = part.get_content_type()
    out.append('%s ct %s' % (path, ct))
    if part.get_content_maintype() == 'text' and part.get_content_charset():
        out.append('%s charset %s' % (path, norm_cs(part.get_content_charset())))
    fn = legacy.get_filename()
    if fn:
        fn = str(make_header(decode_header(fn))) if '=?' in fn else fn
        out.append('%s filename %s' % (path, fn))
    if part.is_multipart():
        for i, sub in enumerate(part.get_payload()):
            describe(sub, '%s.%d' % (path, i), out, legacy.get_payload()[i])
        return
    disp = (part.get('Content-Disposition') or '').split(';')[0].strip().lower()
    if part.get_content_maintype() == 'text' and disp != 'attachment':
        out.append('%s body %s' % (path, digest(text_body(part))))
    else:
        out.append('%s body %s' % (path, digest(part.get_payload(decode=True) or b'')))


def raw_header(msg, name):
    for k, v in msg._headers:
        if k.lower() == name.lower():
            return v
    return None


def addresses(legacy, msg, name):
    # Encoded words are display names or comments, never address syntax: a
    # list holding them is split, and its addresses taken, before decoding.
    raw = str(raw_header(legacy, name))
    if '=?' in raw and all(ord(c) < 0x80 for c in raw):
        return [(a.display_name, a.addr_spec) for a in msg[name].addresses]
    return email.utils.getaddresses([raw_text(raw_header(legacy, name))])


def describe_message(data):
    legacy = email.message_from_bytes(data)
    msg = email.message_from_bytes(data, policy=policy.default)
    out = []
    for name in ('Subject', 'X-Note'):
        if raw_header(legacy, name) is not None:
            out.append('hdr %s %s' % (name, raw_text(raw_header(legacy, name))))
    for name in ('From', 'To', 'Cc'):
        if raw_header(legacy, name) is None:
            continue
        for dn, addr in addresses(legacy, msg, name):
            out.append('addr %s %s\t%s' % (name, dn, addr))
    describe(msg, '0', out, legacy)
    return out


def main():
    lines = sys.stdin.read().split('\n')
    i = 0
    while i < len(lines):
        if not lines[i].startswith('CASE '):
            i += 1
            continue
        name = lines[i][5:]
        data = base64.b64decode(lines[i + 1])
        i += 2
        ours = []
        while i < len(lines) and lines[i] != 'END':
            ours.append(lines[i])
            i += 1
        ours = [l if ' charset ' not in l else l.split(' charset ')[0] + ' charset ' +
                norm_cs(l.split(' charset ')[1]) for l in ours]
        try:
            theirs = describe_message(data)
        except Exception as e:
            theirs = ['oracle error: %r' % e]
        if theirs == ours:
            print('%s OK' % name)
        else:
            print('%s FAIL' % name)
            import difflib
            for d in difflib.unified_diff(theirs, ours, 'python', 'ours', lineterm='', n=0):
                print('    ' + d)


main()
