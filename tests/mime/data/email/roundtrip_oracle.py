# Compares a MIME message with the MIME text the e-mail tree wrote back for
# it, both read by Python's email package. Input, repeated per case:
# "CASE <name>", one line of base64 original bytes, one line of base64 output
# bytes, "END". Output per case: "<name> OK" or "<name> FAIL" followed by the
# lines that differ.
#
# What is compared: the root header fields (decoded, blanks collapsed;
# address fields as decoded name/address pairs), and every leaf part's
# content type, file name and body (text decoded to Unicode, binary as
# bytes). The normalisations the writer is allowed: preamble and epilogue
# dropped, display names re-encoded, text converted to another charset,
# Content-* parameters spelled differently, trailing blanks at line ends and
# the final line break of a text body, HTML written in a charset other than
# UTF-8 completed with html, head and body tags and a meta tag naming that
# charset (HTML is compared by its text between tags), and leaves regrouped (a
# text/plain and text/html pair under multipart/mixed becomes
# multipart/alternative), so the leaf list is compared as a sorted list.
# Raw 8-bit header bytes are read as UTF-8 (else Latin-1), raw ISO-2022-JP
# as that charset, and gb2312 as its superset GBK, the page written under
# that name.
import base64, email, hashlib, re, sys
from email import policy
from email.header import Header, decode_header, make_header
from email.utils import getaddresses

ADDRESS_FIELDS = {'from', 'to', 'cc', 'bcc', 'reply-to', 'sender'}
SKIPPED_FIELDS = {'content-type', 'content-transfer-encoding', 'mime-version', 'content-disposition',
                  'vlx-bounce-address'}


def charset_of(name):
    name = (name or 'us-ascii').lower()
    return 'gbk' if name in ('gb2312', 'gb_2312-80') else name


def decode_words(raw):
    parts = []
    for chunk, cs in decode_header(raw):
        if cs is None and isinstance(chunk, bytes):
            chunk = chunk.decode('ascii', 'surrogateescape').encode('ascii', 'surrogateescape')
        if isinstance(chunk, str):
            parts.append(chunk)
            continue
        for c in (charset_of(cs), 'utf-8', 'latin-1'):
            try:
                parts.append(chunk.decode(c))
                break
            except (LookupError, UnicodeDecodeError):
                pass
    return ''.join(parts)


def decoded(value):
    if value is None:
        return ''
    if isinstance(value, Header):
        return ' '.join(decode_words(value).split())
    try:
        raw = str(value).encode('ascii', 'surrogateescape')
    except UnicodeEncodeError:
        return ' '.join(str(value).split())
    if b'\x1b$B' in raw or b'\x1b(B' in raw:
        text = raw.decode('iso-2022-jp', 'replace')
    elif any(c >= 0x80 for c in raw):
        try:
            text = raw.decode('utf-8')
        except UnicodeDecodeError:
            text = raw.decode('latin-1')
    else:
        try:
            text = decode_words(raw.decode('ascii'))
        except Exception:
            text = raw.decode('ascii')
    return ' '.join(text.split())


def addresses(values):
    # Split into addresses before decoding: a comma inside an encoded word
    # belongs to the display name.
    raws = []
    for v in values:
        if isinstance(v, Header):
            raws.append(decoded(v))
            continue
        try:
            raw = str(v).encode('ascii', 'surrogateescape')
            raws.append(raw.decode('ascii') if all(c < 0x80 for c in raw) else decoded(v))
        except UnicodeEncodeError:
            raws.append(str(v))
    out = []
    for name, addr in getaddresses(raws):
        # An encoded word after an address is a comment, never an address of
        # its own: the writer need not keep it.
        if not name and addr.startswith('=?') and addr.endswith('?='):
            continue
        out.append((decoded(name), addr.lower()))
    return out


def header_lines(msg):
    lines = []
    names = []
    for k in msg.keys():
        if k.lower() not in names:
            names.append(k.lower())
    for k in sorted(names):
        if k in SKIPPED_FIELDS:
            continue
        values = msg.get_all(k) or []
        if k in ADDRESS_FIELDS:
            lines.append('H %s %r' % (k, addresses(values)))
        else:
            lines.append('H %s %r' % (k, [decoded(v) for v in values]))
    return lines


def body_text(part):
    payload = part.get_payload(decode=True) or b''
    cs = charset_of(part.get_content_charset())
    try:
        text = payload.decode(cs)
    except (LookupError, UnicodeDecodeError):
        try:
            text = payload.decode('utf-8')
        except UnicodeDecodeError:
            text = payload.decode('latin-1')
    text = text.replace('\r\n', '\n').replace('\r', '\n')
    if part.get_content_type() == 'text/html':
        text = ' '.join(re.sub(r'<[^>]*>', ' ', text).split())
    return '\n'.join(line.rstrip() for line in text.split('\n')).rstrip('\n')


def leaf_lines(msg):
    leaves = []
    for part in msg.walk():
        if part.is_multipart():
            continue
        ct = part.get_content_type()
        fn = part.get_filename() or ''
        fn = decoded(fn)
        if part.get_content_maintype() == 'text':
            b = body_text(part).encode('utf-8')
        else:
            b = part.get_payload(decode=True) or b''
        leaves.append('P %s %r %d %s' % (ct, fn, len(b), hashlib.sha1(b).hexdigest()))
    return sorted(leaves)


def describe(data):
    msg = email.message_from_bytes(data, policy=policy.compat32)
    return header_lines(msg) + leaf_lines(msg)


def main():
    lines = sys.stdin.read().split('\n')
    i = 0
    while i < len(lines):
        if not lines[i].startswith('CASE '):
            i += 1
            continue
        name = lines[i][5:]
        orig = base64.b64decode(lines[i + 1])
        ours = base64.b64decode(lines[i + 2])
        i += 4
        a, b = describe(orig), describe(ours)
        if a == b:
            print(name, 'OK')
            continue
        print(name, 'FAIL')
        for line in a:
            if line not in b:
                print('  - ' + line)
        for line in b:
            if line not in a:
                print('  + ' + line)
    sys.stdout.flush()


main()
