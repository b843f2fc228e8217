#!/usr/bin/env python3
"""Prints the base64 text of the ISO-2022-JP extension table (charset/Japanese.cpp).

For each cell of JIS rows 0x79-0x7C (cells 0x21-0x7E), the Shift_JIS code that
the decoder writes: the arithmetic JIS-to-Shift_JIS code lands in the lead bytes
0xED/0xEE, whose characters code page 932 also has under the vendor extension
leads 0xFA-0xFC; the entry is that 0xFA-0xFC code (the one the encoder's
lead-byte table maps back to the cell). Two cells (0x7C 0x6F and 0x7C 0x70)
have no character; they keep their arithmetic codes, which decode to nothing.
"""
import base64


def jis_to_sjis(j1, j2):
    s1 = ((j1 + 1) >> 1) + (0x70 if j1 < 0x5F else 0xB0)
    if j1 % 2 == 0:
        s2 = j2 + 0x7E
    else:
        s2 = j2 + 0x1F if j2 < 0x60 else j2 + 0x20
    return s1 & 0xFF, s2 & 0xFF


def main():
    ext = {}
    for lead in (0xFA, 0xFB, 0xFC):
        for trail in range(0x40, 0xFD):
            if lead == 0xFC and trail > 0x4B:
                continue
            try:
                ch = bytes([lead, trail]).decode('cp932')
            except UnicodeDecodeError:
                continue
            ext.setdefault(ch, (lead, trail))
    out = bytearray()
    for row in range(0x79, 0x7D):
        for cell in range(0x21, 0x7F):
            code = jis_to_sjis(row, cell)
            try:
                ch = bytes(code).decode('cp932')
            except UnicodeDecodeError:
                ch = None
            out += bytes(ext[ch]) if ch in ext else bytes(code)
    print(base64.b64encode(bytes(out)).decode())


if __name__ == '__main__':
    main()
