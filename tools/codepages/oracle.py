"""Reference mappings of the table-driven code pages, taken from independent
converters: Python's codecs, glibc iconv (through ctypes) or Perl's Encode.
Used at development time by gen_codepages.py to make the packed tables and by
the tests to check the library's conversions against the same references.

Each page gives
  decode: {code: unit}   code = byte (1..255) or lead << 8 | trail (pairs)
  encode: {unit: bytes}  the strict encoder's bytes for every BMP unit it maps
Only results that are one BMP code unit are kept.
"""
import codecs
import ctypes
import subprocess
import sys

SINGLE = [37, 437, 500, 708, 720, 737, 775, 850, 852, 855, 857, 858, 860, 861, 862, 863, 864, 865, 866, 869,
          870, 874, 875, 1026, 1047, 1140, 1141, 1142, 1143, 1144, 1145, 1146, 1147, 1148, 1149, 1250, 1251, 1252,
          1253, 1254, 1255, 1256, 1257, 1258, 10000, 10004, 10005, 10006, 10007, 10010, 10017, 10021, 10029,
          10079, 10081, 10082, 20105, 20106, 20107, 20108, 20127, 20261, 20269, 20273, 20277, 20278, 20280,
          20284, 20285, 20290, 20297, 20420, 20423, 20424, 20838, 20866, 20871, 20880, 20905, 20924, 21025,
          21866, 28591, 28592, 28593, 28594, 28595, 28596, 28597, 28598, 28599, 28603, 28605, 38598]
DOUBLE = [932, 936, 949, 950, 1361, 10001, 51932, 51936, 51949]

# Where each page's reference comes from: ('py', codec), ('iconv', name),
# ('perl', name) or ('derived', base). The decisions for pages that neither
# Python nor glibc has:
#  - 10001 Mac Japanese, 10005 Mac Hebrew, 10021 Mac Thai: Perl's Encode, which
#    carries the vendor's published mapping tables. Codes that those tables map
#    to a sequence of characters (direction marks, combining forms) have no
#    single-unit mapping and stay undefined. 10001 is kept as a patch over 932.
#  - 20105 (ISO 646 IRV of 1983): ASCII with the currency sign at 0x24 and the
#    overline at 0x7E (EXTRA_DECODE); 0x80-0xFF undefined.
#  - 20838 IBM Thai: glibc's IBM1160, which is 838 with the euro sign added;
#    the euro sign is left out.
#  - 20924 (EBCDIC Latin-9): glibc's IBM1047 with the eight Latin-9 changes at
#    the positions of the characters they replace (LATIN9_CHANGES).
#  - 20261 T.61 and 20269 ISO 6937: glibc, whose encoder writes accented letters
#    as a diacritic prefix byte and the letter (kept: two-byte values), while a
#    prefix byte alone decodes to nothing (a single-byte table cannot compose).
#  - 708 ASMO-708: glibc's table as it is.
SOURCES = {
    37: ('py', 'cp037'), 437: ('py', 'cp437'), 500: ('py', 'cp500'), 708: ('iconv', 'ASMO-708'),
    720: ('py', 'cp720'), 737: ('py', 'cp737'), 775: ('py', 'cp775'), 850: ('py', 'cp850'),
    852: ('py', 'cp852'), 855: ('py', 'cp855'), 857: ('py', 'cp857'), 858: ('py', 'cp858'),
    860: ('py', 'cp860'), 861: ('py', 'cp861'), 862: ('py', 'cp862'), 863: ('py', 'cp863'),
    864: ('py', 'cp864'), 865: ('py', 'cp865'), 866: ('py', 'cp866'), 869: ('py', 'cp869'),
    870: ('iconv', 'IBM870'), 874: ('py', 'cp874'), 875: ('py', 'cp875'), 1026: ('py', 'cp1026'),
    1047: ('iconv', 'IBM1047'), 1140: ('py', 'cp1140'), 1141: ('iconv', 'IBM1141'), 1142: ('iconv', 'IBM1142'),
    1143: ('iconv', 'IBM1143'), 1144: ('iconv', 'IBM1144'), 1145: ('iconv', 'IBM1145'),
    1146: ('iconv', 'IBM1146'), 1147: ('iconv', 'IBM1147'), 1148: ('iconv', 'IBM1148'),
    1149: ('iconv', 'IBM1149'), 1250: ('py', 'cp1250'), 1251: ('py', 'cp1251'), 1252: ('py', 'cp1252'),
    1253: ('py', 'cp1253'), 1254: ('py', 'cp1254'), 1255: ('py', 'cp1255'), 1256: ('py', 'cp1256'),
    1257: ('py', 'cp1257'), 1258: ('py', 'cp1258'), 10000: ('py', 'mac_roman'), 10004: ('py', 'mac_arabic'),
    10005: ('perl', 'MacHebrew'), 10006: ('py', 'mac_greek'), 10007: ('py', 'mac_cyrillic'),
    10010: ('py', 'mac_romanian'), 10017: ('iconv', 'MAC-UK'), 10021: ('perl', 'MacThai'),
    10029: ('py', 'mac_latin2'), 10079: ('py', 'mac_iceland'), 10081: ('py', 'mac_turkish'),
    10082: ('py', 'mac_croatian'), 20105: ('derived', 'ascii'), 20106: ('iconv', 'DIN_66003'),
    20107: ('iconv', 'SEN_850200_B'), 20108: ('iconv', 'NS_4551-1'), 20127: ('py', 'ascii'),
    20261: ('iconv', 'T.61-8BIT'), 20269: ('iconv', 'ISO_6937'), 20273: ('py', 'cp273'),
    20277: ('iconv', 'IBM277'), 20278: ('iconv', 'IBM278'), 20280: ('iconv', 'IBM280'),
    20284: ('iconv', 'IBM284'), 20285: ('iconv', 'IBM285'), 20290: ('iconv', 'IBM290'),
    20297: ('iconv', 'IBM297'), 20420: ('iconv', 'IBM420'), 20423: ('iconv', 'IBM423'), 20424: ('py', 'cp424'),
    20838: ('derived', 'IBM1160'), 20866: ('py', 'koi8_r'), 20871: ('iconv', 'IBM871'),
    20880: ('iconv', 'IBM880'), 20905: ('iconv', 'IBM905'), 20924: ('derived', 'IBM1047'),
    21025: ('iconv', 'IBM1025'), 21866: ('py', 'koi8_u'), 28591: ('py', 'latin_1'), 28592: ('py', 'iso8859_2'),
    28593: ('py', 'iso8859_3'), 28594: ('py', 'iso8859_4'), 28595: ('py', 'iso8859_5'),
    28596: ('py', 'iso8859_6'), 28597: ('py', 'iso8859_7'), 28598: ('py', 'iso8859_8'),
    28599: ('py', 'iso8859_9'), 28603: ('py', 'iso8859_13'), 28605: ('py', 'iso8859_15'),
    38598: ('py', 'iso8859_8'),
    932: ('py', 'cp932'), 936: ('py', 'gbk'), 949: ('py', 'cp949'), 950: ('py', 'cp950'), 1361: ('py', 'johab'),
    10001: ('perl', 'MacJapanese'), 51932: ('py', 'euc_jp'), 51936: ('py', 'gbk'), 51949: ('py', 'euc_kr'),
}

# Documented facts applied on top of a reference: (page, code, unit) pairs that
# the reference lacks or has differently. Each one is a decision:
EXTRA_DECODE = {
    # The ISO 646 reference version of 1983 (x-IA5) has the currency sign at
    # 0x24 and the overline at 0x7E where ASCII has "$" and "~"; the rest is ASCII.
    20105: {0x24: 0x00A4, 0x7E: 0x203E},
    # The GBK pages of the platform map the single byte 0x80 to the euro sign
    # (glibc's CP936 agrees); Python's gbk leaves it undefined.
    936: {0x80: 0x20AC},
    51936: {0x80: 0x20AC},
    # The five bytes that the Western page leaves unassigned map to the C1
    # controls of the same value on the platform (they round-trip).
    1252: {0x81: 0x0081, 0x8D: 0x008D, 0x8F: 0x008F, 0x90: 0x0090, 0x9D: 0x009D},
}

# The Latin-9 changes against Latin-1: the EBCDIC Latin-9 page 924 is page 1047
# with these characters at the positions of the ones they replace.
LATIN9_CHANGES = {0x00A4: 0x20AC, 0x00A6: 0x0160, 0x00A8: 0x0161, 0x00B4: 0x017D, 0x00B8: 0x017E,
                  0x00BC: 0x0152, 0x00BD: 0x0153, 0x00BE: 0x0178}

_libc = None


def _iconv_conv(cd, data):
    global _libc
    _libc.iconv(cd, None, None, None, None)
    inbuf = ctypes.create_string_buffer(data, len(data))
    inptr = ctypes.c_void_p(ctypes.addressof(inbuf))
    inleft = ctypes.c_size_t(len(data))
    outbuf = ctypes.create_string_buffer(64)
    outptr = ctypes.c_void_p(ctypes.addressof(outbuf))
    outleft = ctypes.c_size_t(64)
    r = _libc.iconv(cd, ctypes.byref(inptr), ctypes.byref(inleft), ctypes.byref(outptr), ctypes.byref(outleft))
    if r == ctypes.c_size_t(-1).value or r != 0 or inleft.value != 0:
        return None
    r = _libc.iconv(cd, None, None, ctypes.byref(outptr), ctypes.byref(outleft))
    if r == ctypes.c_size_t(-1).value:
        return None
    return outbuf.raw[:64 - outleft.value]


def _iconv_open(to, frm):
    global _libc
    if _libc is None:
        _libc = ctypes.CDLL('libc.so.6', use_errno=True)
        _libc.iconv_open.restype = ctypes.c_void_p
        _libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
        _libc.iconv.restype = ctypes.c_size_t
        _libc.iconv.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p,
                                ctypes.c_void_p]
    cd = _libc.iconv_open(to.encode(), frm.encode())
    if cd is None or cd == ctypes.c_void_p(-1).value:
        raise RuntimeError('iconv does not know ' + frm + ' -> ' + to)
    return cd


def _bmp_units():
    return [u for u in range(1, 0x10000) if not 0xD800 <= u <= 0xDFFF]


def _single_unit(s):
    if len(s) == 1 and ord(s) < 0x10000:
        return ord(s)
    return None


def _py_maps(codec, double):
    dec, enc = {}, {}
    for b in range(1, 256):
        try:
            u = _single_unit(bytes([b]).decode(codec))
        except UnicodeDecodeError:
            u = None
        if u is not None:
            dec[b] = u
    if double:
        for lead in range(0x80, 0x100):
            if lead in dec:
                continue
            for trail in range(0, 256):
                try:
                    u = _single_unit(bytes([lead, trail]).decode(codec))
                except UnicodeDecodeError:
                    continue
                if u is not None:
                    dec[(lead << 8) | trail] = u
    for u in _bmp_units():
        try:
            enc[u] = chr(u).encode(codec)
        except UnicodeEncodeError:
            pass
    return dec, enc


def _iconv_maps(name):
    dec, enc = {}, {}
    cd = _iconv_open('UTF-16LE', name)
    for b in range(1, 256):
        out = _iconv_conv(cd, bytes([b]))
        if out is not None and len(out) == 2:
            dec[b] = out[0] | (out[1] << 8)
    cd = _iconv_open(name, 'UTF-16LE')
    for u in _bmp_units():
        out = _iconv_conv(cd, bytes([u & 0xFF, u >> 8]))
        if out:
            enc[u] = out
    return dec, enc


_PERL = r'''
use Encode;
my ($name, $double) = @ARGV;
for my $b (1..255) {
  my $s = eval { decode($name, chr($b), Encode::FB_CROAK) };
  print "D $b ", ord($s), "\n" if defined $s && length($s) == 1;
}
if ($double) {
  for my $l (0x80..0xFF) {
    for my $t (0..255) {
      my $s = eval { decode($name, chr($l).chr($t), Encode::FB_CROAK) };
      print "D ", ($l << 8) | $t, " ", ord($s), "\n" if defined $s && length($s) == 1;
    }
  }
}
for my $u (1..0xFFFF) {
  next if $u >= 0xD800 && $u <= 0xDFFF;
  my $s = eval { encode($name, chr($u), Encode::FB_CROAK) };
  print "E $u ", unpack("H*", $s), "\n" if defined $s && length($s) > 0;
}
'''


def _perl_maps(name, double):
    out = subprocess.run(['perl', '-e', _PERL, name, '1' if double else '0'], check=True,
                         stdout=subprocess.PIPE).stdout.decode()
    dec, enc = {}, {}
    for line in out.splitlines():
        k, a, b = line.split()
        if k == 'D':
            if int(b) < 0x10000:
                dec.setdefault(int(a), int(b))
        else:
            enc[int(a)] = bytes.fromhex(b)
    if double:
        # A pair whose lead decodes alone is two characters, not a pair.
        dec = {c: u for c, u in dec.items() if c < 256 or (c >> 8) not in dec}
    return dec, enc


def maps(page):
    """(decode, encode) of a page's reference, documented additions applied."""
    kind, name = SOURCES[page]
    double = page in DOUBLE
    if kind == 'py':
        dec, enc = _py_maps(name, double)
    elif kind == 'iconv':
        dec, enc = _iconv_maps(name)
    elif kind == 'perl':
        dec, enc = _perl_maps(name, double)
    elif page == 20105:
        dec, enc = _py_maps('ascii', False)
    elif page == 20838:
        # The Thai EBCDIC page is the later page 1160 without the euro sign it added.
        dec, enc = _iconv_maps('IBM1160')
        dec = {c: u for c, u in dec.items() if u != 0x20AC}
        enc = {u: b for u, b in enc.items() if u != 0x20AC}
    elif page == 20924:
        dec, enc = _iconv_maps('IBM1047')
        dec = {c: LATIN9_CHANGES.get(u, u) for c, u in dec.items()}
        enc = {}
        for c, u in sorted(dec.items()):
            enc.setdefault(u, bytes([c]))
    else:
        raise RuntimeError('no reference for %d' % page)
    for code, unit in EXTRA_DECODE.get(page, {}).items():
        old = dec.get(code)
        if old is not None and old in enc and enc[old] == _code_bytes(code):
            del enc[old]
        dec[code] = unit
        enc[unit] = _code_bytes(code)
    if page == 20105:
        enc.pop(0x24, None)
        enc.pop(0x7E, None)
    return dec, enc


def _code_bytes(code):
    return bytes([code]) if code < 256 else bytes([code >> 8, code & 0xFF])


def source_text(page):
    kind, name = SOURCES[page]
    return kind + ':' + name


def invalid_pairs(page, dec):
    """For a Python double-byte page: how the reference decodes each pair that is
    no character, skipping what it cannot decode ({code: units})."""
    kind, name = SOURCES[page]
    out = {}
    if kind != 'py' or page not in DOUBLE:
        return out
    extra = EXTRA_DECODE.get(page, {})
    for lead in range(0x80, 0x100):
        if lead in dec:
            continue
        for trail in range(0, 256):
            code = (lead << 8) | trail
            if code in dec or trail in extra:
                continue  # (a trail that the reference lacks alone but the page has)
            s = bytes([lead, trail]).decode(name, 'ignore')
            out[code] = [ord(ch) for ch in s]
    return out


def dump(page, f):
    """Writes the reference of one page as text lines (hex): 'D code unit', 'E unit bytes' and,
    for pairs that are no character, 'P code units...'."""
    dec, enc = maps(page)
    for c in sorted(dec):
        f.write('D %x %x\n' % (c, dec[c]))
    for u in sorted(enc):
        f.write('E %x %s\n' % (u, enc[u].hex()))
    for c, units in sorted(invalid_pairs(page, dec).items()):
        f.write('P %x%s\n' % (c, ''.join(' %x' % u for u in units)))


def _dump_text(page):
    import io
    f = io.StringIO()
    f.write('# page %d\n' % page)
    dump(page, f)
    return f.getvalue()


if __name__ == '__main__':
    # Pages given as arguments, or every page with --all; several pages are
    # computed in parallel and written in the order given, each after a "# page N" line.
    pages = SINGLE + DOUBLE if sys.argv[1:] == ['--all'] else [int(p) for p in sys.argv[1:]]
    if len(pages) == 1:
        sys.stdout.write(_dump_text(pages[0]))
    else:
        import multiprocessing
        with multiprocessing.Pool(min(8, multiprocessing.cpu_count())) as pool:
            for text in pool.imap(_dump_text, pages):
                sys.stdout.write(text)
