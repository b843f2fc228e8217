# Writes a deterministic corpus of generated MIME messages (one file each)
# into the directory given as the first argument, built with Python's email
# package: nested multiparts, text in many charsets and transfer encodings,
# attachments with non-ASCII file names, embedded messages, encoded headers.
import os, random, sys
from email.header import Header
from email.message import EmailMessage
from email.mime.application import MIMEApplication
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText
from email.mime.message import MIMEMessage
from email.utils import formataddr

rnd = random.Random(20261227)
TEXTS = {
    'utf-8': 'Grüße, ¿qué tal? Ελληνικά 日本語 ✓',
    'iso-8859-1': 'Café crème, naïve façade - déjà vu',
    'iso-8859-2': 'Zażółć gęślą jaźń, Łódź',
    'windows-1252': 'Smart “quotes” and – dashes €',
    'koi8-r': 'Съешь же ещё этих мягких булок',
    'windows-1251': 'Привет, мир',
    'iso-8859-5': 'Добрый день',
    'shift_jis': '日本語のテキストです',
    'euc-jp': 'こんにちは世界',
    'iso-2022-jp': '今日は良い天気です',
    'gb2312': '你好，世界',
    'big5': '中文測試',
    'euc-kr': '안녕하세요 세계',
    'us-ascii': 'Plain old ASCII text.',
}
NAMES = ['Jürgen Müller', 'Doe, John', 'Zoë', 'Łukasz', '山田太郎', 'Plain Name', 'O\'Brien']


def text_part(subtype='plain'):
    cs = rnd.choice(list(TEXTS))
    body = '\n'.join(TEXTS[cs] + ' %d' % i for i in range(rnd.randint(1, 40))) + '\n'
    if subtype == 'html':
        body = '<html><body><p>' + body.replace('\n', '<br>\n') + '</p></body></html>\n'
    part = MIMEText(body, subtype, cs)
    cs = part.get_content_charset()  # the email package may relabel (euc-jp goes out as iso-2022-jp)
    if cs not in ('iso-2022-jp', 'us-ascii'):
        enc = rnd.choice(['base64', 'quoted-printable', 'keep'])
        if enc != 'keep':
            del part['Content-Transfer-Encoding']
            payload = body.encode(cs)
            import base64, quopri
            if enc == 'base64':
                part.set_payload(base64.encodebytes(payload).decode('ascii'))
            else:
                part.set_payload(quopri.encodestring(payload).decode('ascii'))
            part['Content-Transfer-Encoding'] = enc
    return part


def attachment():
    data = bytes(rnd.randrange(256) for _ in range(rnd.randint(0, 3000)))
    part = MIMEApplication(data, 'octet-stream')
    name = rnd.choice(['report.pdf', 'Übersicht 2026.xlsx', 'résumé.doc', '日本語ファイル名.txt',
                       'a' * 90 + '.bin', 'plain.dat'])
    part.add_header('Content-Disposition', 'attachment', filename=name)
    return part


def build(depth=0):
    kind = rnd.choice(['text', 'alt', 'mixed', 'related', 'msg'] if depth < 3 else ['text'])
    if kind == 'text':
        return text_part(rnd.choice(['plain', 'html']))
    if kind == 'alt':
        m = MIMEMultipart('alternative')
        m.attach(text_part('plain'))
        m.attach(text_part('html'))
        return m
    if kind == 'related':
        m = MIMEMultipart('related')
        m.attach(text_part('html'))
        img = MIMEApplication(bytes(range(256)) * rnd.randint(1, 4), 'octet-stream')
        img.add_header('Content-ID', '<img%d@example>' % rnd.randrange(1000))
        m.attach(img)
        return m
    if kind == 'msg':
        inner = build(depth + 1)
        headers(inner)
        return MIMEMessage(inner)
    m = MIMEMultipart('mixed')
    for _ in range(rnd.randint(1, 4)):
        m.attach(build(depth + 1) if rnd.random() < 0.5 else attachment())
    return m


def headers(m):
    cs = rnd.choice(['utf-8', 'iso-8859-1', 'koi8-r', 'shift_jis', 'iso-2022-jp', 'us-ascii'])
    subj = {'utf-8': 'Grüße ✓ status report', 'iso-8859-1': 'Café meeting notes',
            'koi8-r': 'Привет из Москвы', 'shift_jis': '会議の議事録', 'iso-2022-jp': '会議のお知らせ',
            'us-ascii': 'A long plain subject line that goes on and on and on past the usual width of 78'}[cs]
    m['Subject'] = Header(subj, cs).encode() if cs != 'us-ascii' else subj
    m['From'] = formataddr((rnd.choice(NAMES), 'sender@example.com'))
    m['To'] = ', '.join(formataddr((rnd.choice(NAMES), 'rcpt%d@example.org' % i)) for i in range(rnd.randint(1, 3)))


os.makedirs(sys.argv[1], exist_ok=True)
count = int(sys.argv[2]) if len(sys.argv) > 2 else 150
for i in range(count):
    m = build()
    headers(m)
    data = m.as_bytes()
    if i % 3 == 0:
        data = data.replace(b'\n', b'\r\n')
    with open(os.path.join(sys.argv[1], 'gen%03d.eml' % i), 'wb') as f:
        f.write(data)
