#!/usr/bin/env python3
"""Makes the packed table texts of the table-driven code pages.

For every page the reference mapping (oracle.py: Python's codecs, glibc iconv or
Perl's Encode, recorded per page in sources.tsv) becomes one table text:

  byte 0   'a' when bytes 0x01-0x7F are ASCII both ways (no records are then
           kept for them), else 'f'
  byte 1   'f' (a full text) or 'd' (a patch, page 10001 only)
  body     single-byte records (step u8, unit delta u16le) ended by a 0 step,
           then double-byte records (code delta u16le, unit delta u16le) ended
           by a 0 code delta.

Insert appends and lookup takes the first entry of a key, so the record order
decides which code a character encodes to: the reference encoder's choice comes
first, then the other codes that decode to the same character, then codes that
the encoder uses for characters that decode to something else. Single-byte
records all come before double-byte ones; a character whose preferred code is a
pair but which also has a single-byte code is an exception.

Page 10001 is the 932 table with a patch: the differences of the reference's
encoder against the 932 table; its to-Unicode side is the reversed copy.

Each text is packed as 'c' + base64 of (E1 A7 94 B3, size u32le, bzip2 stream),
except 20127 which is stored as 'x' + base64 of the text. Double-byte texts are
cut into pieces of 400 characters.

The generator simulates the tables the library builds from the texts and writes
every place where they differ from the reference to
tests/charset/data/codepage_exceptions.txt, with the library's result, so the
tests can hold the library to the reference everywhere else.

Usage: gen_codepages.py [--stored]   (--stored packs every text as 'x')
"""
import base64
import bz2
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oracle  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..'))
PIECE = 400


def is_ascii_page(dec, enc):
    return all(dec.get(b) == b for b in range(1, 0x80)) and all(enc.get(u) == bytes([u]) for u in range(1, 0x80))


def order_records(dec, enc, ascii_flag):
    """Records (code bytes, unit) in the order that gives the reference's preferences."""
    first, dups, extra = [], [], []
    used = set()
    for u in sorted(enc):
        b = enc[u]
        code = b[0] if len(b) == 1 else (b[0] << 8 | b[1]) if len(b) == 2 else None
        if code is not None and dec.get(code) == u:
            first.append((code, u))
            used.add(code)
    for code in sorted(dec):
        if code not in used:
            dups.append((code, dec[code]))
    decoded_units = set(dec.values())
    for u in sorted(enc):
        b = enc[u]
        if len(b) > 2:
            continue
        code = b[0] if len(b) == 1 else (b[0] << 8 | b[1])
        if dec.get(code) != u:
            extra.append((code, u))
    recs = first + dups + extra
    if ascii_flag:
        recs = [(c, u) for c, u in recs if not (c < 0x80 and c == u)]
    return recs


def build_text(recs, ascii_flag):
    single = [(c, u) for c, u in recs if c < 256]
    double = [(c, u) for c, u in recs if c >= 256]
    out = bytearray(b'a' if ascii_flag else b'f')
    out += b'f'
    for section, width in ((single, 1), (double, 2)):
        prev_c, prev_u = 0, 0
        anchor = section[0] if section else None
        for c, u in section:
            if c == prev_c:
                # A step of 0 would end the section: repeat the first record
                # (an entry that is already there, so it changes nothing) in between.
                ac, au = anchor
                if width == 1:
                    out += struct.pack('<BH', (ac - prev_c) & 0xFF, (au - prev_u) & 0xFFFF)
                else:
                    out += struct.pack('<HH', (ac - prev_c) & 0xFFFF, (au - prev_u) & 0xFFFF)
                prev_c, prev_u = ac, au
            if width == 1:
                out += struct.pack('<BH', (c - prev_c) & 0xFF, (u - prev_u) & 0xFFFF)
            else:
                out += struct.pack('<HH', (c - prev_c) & 0xFFFF, (u - prev_u) & 0xFFFF)
            prev_c, prev_u = c, u
        out += b'\x00' if width == 1 else b'\x00\x00'
    return bytes(out)


def parse_text(text):
    """The entries of a full text in insertion order: (code, unit)."""
    body = text[2:]
    i, b, u, entries = 0, 0, 0, []
    while body[i] != 0:
        step, delta = struct.unpack_from('<BH', body, i)
        i += 3
        b, u = (b + step) & 0xFF, (u + delta) & 0xFFFF
        entries.append((b, u))
    i += 1
    k, u = 0, 0
    while True:
        cd, = struct.unpack_from('<H', body, i)
        if cd == 0:
            break
        ud, = struct.unpack_from('<H', body, i + 2)
        i += 4
        k, u = (k + cd) & 0xFFFF, (u + ud) & 0xFFFF
        entries.append((k, u))
    return entries


class SimTables:
    """What the library's tables hold after unpacking a text (first insert wins)."""

    def __init__(self, text):
        self.ascii = text[0:1] == b'a'
        self.entries = parse_text(text)
        self.to_u, self.from_u = {}, {}
        for c, u in self.entries:
            self.to_u.setdefault(c, u)
            self.from_u.setdefault(u, c)
        self.leads = {c >> 8 for c in self.to_u if c >= 256}

    def decode_byte(self, b):
        if self.ascii and b < 0x80:
            return b
        return self.to_u.get(b)

    def encode(self, u):
        if self.ascii and u < 0x80:
            return bytes([u])
        c = self.from_u.get(u)
        if c is None:
            return None
        return bytes([c]) if c < 256 else bytes([c >> 8, c & 0xFF])


def patch_for(base_from, ascii_flag, enc):
    """Patch text turning a from-Unicode map into the reference encoder's."""
    removals, singles, doubles = [], [], []
    for u in sorted(base_from):
        if u not in enc and not (ascii_flag and u < 0x80):
            removals.append(u)
    for u in sorted(enc):
        want = enc[u]
        if len(want) > 2 or (ascii_flag and u < 0x80 and want == bytes([u])):
            continue
        have = base_from.get(u)
        have_b = None if have is None else (bytes([have]) if have < 256 else bytes([have >> 8, have & 0xFF]))
        if have_b == want:
            continue
        (singles if len(want) == 1 else doubles).append((want, u))
    out = bytearray(b'a' if ascii_flag else b'f')
    out += b'd'
    for u in removals:
        out += struct.pack('<H', u)
    out += b'\x00\x00'
    for want, u in singles:
        out += want + struct.pack('<H', u)
    out += b'\x00'
    for want, u in doubles:
        out += want + struct.pack('<H', u)
    out += b'\x00\x00'
    return bytes(out), removals, singles, doubles


def pack(text, stored):
    if stored:
        return 'x' + base64.b64encode(text).decode()
    container = bytes([0xE1, 0xA7, 0x94, 0xB3]) + struct.pack('<I', len(text)) + bz2.compress(text, 9)
    return 'c' + base64.b64encode(container).decode()


def pieces(packed):
    if len(packed) <= PIECE + 1:
        return [packed]
    out = [packed[:PIECE + 1]]
    i = PIECE + 1
    while i < len(packed):
        out.append(packed[i:i + PIECE])
        i += PIECE
    return out


def code_hex(c):
    return '%02x' % c if c < 256 else '%04x' % c


def main():
    stored_all = '--stored' in sys.argv
    texts, exceptions, sources = {}, [], []
    sim932 = None
    for page in oracle.SINGLE + oracle.DOUBLE:
        if page == 10001:
            continue
        dec, enc = oracle.maps(page)
        flag = is_ascii_page(dec, enc)
        text = build_text(order_records(dec, enc, flag), flag)
        texts[page] = text
        sources.append((page, oracle.source_text(page), 'ascii' if flag else '-'))
        sim = SimTables(text)
        if page == 932:
            sim932 = sim
        check(page, sim, dec, enc, exceptions)
    # 10001: the 932 table with a patch.
    dec, enc = oracle.maps(10001)
    ptext, rem, sgl, dbl = patch_for(sim932.from_u, sim932.ascii, enc)
    texts['10001patch'] = ptext
    sources.append((10001, oracle.source_text(10001) + ' (as a patch over 932: %d removed, %d single, %d double)'
                    % (len(rem), len(sgl), len(dbl)), 'ascii' if sim932.ascii else '-'))
    check_mac_japanese(sim932, rem, sgl, dbl, dec, enc, exceptions)

    write_data(texts, stored_all)
    with open(os.path.join(ROOT, 'tools', 'codepages', 'sources.tsv'), 'w') as f:
        f.write('# page\treference\tascii pass-through\n')
        for p, s, a in sources:
            f.write('%d\t%s\t%s\n' % (p, s, a))
    os.makedirs(os.path.join(ROOT, 'tests', 'charset', 'data'), exist_ok=True)
    with open(os.path.join(ROOT, 'tests', 'charset', 'data', 'codepage_exceptions.txt'), 'w') as f:
        f.write('# Places where the library\'s tables differ from the reference converter, made by\n'
                '# tools/codepages/gen_codepages.py. "page D code ours" (decoding) and "page E unit ours"\n'
                '# (encoding), hex; "-" means the library converts nothing there. Reasons:\n'
                '#  10001 0x5C, 0x7F: the page takes the ASCII pass-through of the 932 text it is built on,\n'
                '#    where the reference has the yen sign and no character\n'
                '#  51932 pairs led by 0x8F: they start three-byte codes, which the tables do not hold;\n'
                '#    the library drops the lead and decodes the next byte alone\n'
                '#  51949 A4D4: the Hangul filler, which the reference decodes only inside its\n'
                '#    eight-byte composition sequences, decodes alone here (it is what U+3164 encodes to)\n'
                '#  any other line: a pair that is no character, skipped differently by the reference\n')
        for line in exceptions:
            f.write(line + '\n')
    print('%d texts, %d exceptions' % (len(texts), len(exceptions)))


def check(page, sim, dec, enc, exceptions):
    double = page in oracle.DOUBLE
    for b in range(1, 256):
        if double and b in sim.leads and b not in dec:
            continue
        ours = sim.decode_byte(b)
        if ours != dec.get(b):
            exceptions.append('%d D %02x %s' % (page, b, '-' if ours is None else '%04x' % ours))
    if double:
        for c, u in dec.items():
            if c >= 256 and sim.to_u.get(c) != u:
                ours = sim.to_u.get(c)
                exceptions.append('%d D %04x %s' % (page, c, '-' if ours is None else '%04x' % ours))
        # Pairs that are no character: the library drops the lead and decodes the
        # trail alone; the reference may skip differently.
        for c, want in sorted(oracle.invalid_pairs(page, dec).items()):
            got = sim.to_u.get(c)
            if got is not None:
                ours = [got]
            else:
                ours = []
                for b in (c >> 8, c & 0xFF):
                    u = 0 if b == 0 else sim.decode_byte(b)
                    if u is not None:
                        ours.append(u)
            if ours != want:
                exceptions.append('%d D %04x %s' % (page, c, ' '.join('%04x' % u for u in ours) if ours else '-'))
    for u in range(1, 0x10000):
        if 0xD800 <= u <= 0xDFFF:
            continue
        ours = sim.encode(u)
        want = enc.get(u)
        if want is not None and len(want) > 2:
            want = None if ours is None else want
        if ours != want:
            exceptions.append('%d E %04x %s' % (page, u, '-' if ours is None else ours.hex()))


def check_mac_japanese(sim932, rem, sgl, dbl, dec, enc, exceptions):
    # The from-Unicode table of 10001 after the patch, in bucket order as the library keeps it.
    buckets = {}
    order = []
    for c, u in sim932.entries:
        order.append((u, c))
    for u in rem:
        order = [(k, v) for k, v in order if k != u]
    for want, u in sgl + dbl:
        order = [(k, v) for k, v in order if k != u]
        order.append((u, want[0] if len(want) == 1 else (want[0] << 8 | want[1])))
    for k, v in order:
        buckets.setdefault(k % 4919, []).append((k, v))
    from_u, to_u = {}, {}
    for bi in sorted(buckets):
        for k, v in buckets[bi]:
            from_u.setdefault(k, v)
            to_u.setdefault(v, k)
    ascii_flag = sim932.ascii
    leads = {c >> 8 for c in to_u if c >= 256}
    for b in range(1, 256):
        if b in leads and b not in dec:
            continue
        ours = b if ascii_flag and b < 0x80 else to_u.get(b)
        if ours != dec.get(b):
            exceptions.append('10001 D %02x %s' % (b, '-' if ours is None else '%04x' % ours))
    for c, u in dec.items():
        if c >= 256 and to_u.get(c) != u:
            ours = to_u.get(c)
            exceptions.append('10001 D %04x %s' % (c, '-' if ours is None else '%04x' % ours))
    for u in range(1, 0x10000):
        if 0xD800 <= u <= 0xDFFF:
            continue
        if ascii_flag and u < 0x80:
            ours = bytes([u])
        else:
            c = from_u.get(u)
            ours = None if c is None else (bytes([c]) if c < 256 else bytes([c >> 8, c & 0xFF]))
        want = enc.get(u)
        if want is not None and len(want) > 2:
            want = None if ours is None else want
        if ours != want:
            exceptions.append('10001 E %04x %s' % (u, '-' if ours is None else ours.hex()))


def write_data(texts, stored_all):
    lines = ['// Generated by tools/codepages/gen_codepages.py: do not edit.',
             '// The packed table texts of the table-driven code pages.',
             '#include "charset/CodePageData.h"', '', '#include <cstddef>', '', 'namespace {', '']
    entries = []
    seen = {}
    for key in sorted(texts, key=lambda k: (10001.5 if k == '10001patch' else k)):
        text = texts[key]
        packed = pack(text, stored_all or key == 20127)
        ps = pieces(packed)
        if packed in seen:
            name = seen[packed]  # pages with equal texts (936 and 51936) share the data
        else:
            name = 'kText' + str(key)
            seen[packed] = name
            lines.append('const char *const %s[] = {' % name)
            for p in ps:
                lines.append('    "%s",' % p)
            lines.append('};')
        if key != '10001patch':
            entries.append('    {%d, %d, %s},' % (key, len(ps), name))
        else:
            patch_entry = '{10001, %d, %s}' % (len(ps), name)
    lines += ['', 'const PackedCodePage kPages[] = {'] + entries + ['};', '',
              'const PackedCodePage kMacJapanesePatch = %s;' % patch_entry, '', '}  // namespace', '',
              'const PackedCodePage *findPackedCodePage(int codePage) {',
              '    size_t lo = 0, hi = sizeof(kPages) / sizeof(kPages[0]);',
              '    while (lo < hi) {',
              '        size_t mid = (lo + hi) / 2;',
              '        if (kPages[mid].codePage == codePage) return &kPages[mid];',
              '        if (kPages[mid].codePage < codePage)',
              '            lo = mid + 1;',
              '        else',
              '            hi = mid;',
              '    }',
              '    return nullptr;',
              '}', '',
              'const PackedCodePage *macJapanesePatchText() { return &kMacJapanesePatch; }', '']
    with open(os.path.join(ROOT, 'charset', 'CodePageData.cpp'), 'w') as f:
        f.write('\n'.join(lines))


if __name__ == '__main__':
    main()
