// The low-exponent forgery of PKCS#1 v1.5 signatures (Bleichenbacher, 2006):
// with e = 3 and a verifier that checks the DigestInfo's shape but not its
// bytes, a signature over any digest is made without the private key. The
// parameters of the DigestInfo's algorithm identifier are an OCTET STRING of
// filler that takes the carries of an integer cube root: the cube of the
// forged value has the exact leading bytes (00 01 FF*8 00 and the DER
// headers) and the exact trailing bytes (the digest's OCTET STRING), filler in
// between. The arithmetic runs in Python, as an independent oracle.
#pragma once

#include <cctype>
#include <string>

#include "tests/support/Oracle.h"

namespace testsupport {

// The forged signature (modulus-length big-endian bytes) for an e = 3 key
// with modulus nHex over digest, whose algorithm's OBJECT IDENTIFIER content
// is oidHex; empty when the digest's last byte is even (no cube root modulo a
// power of two then: the caller changes its input) or the sizes leave no room.
inline Bytes forgeE3Signature(const std::string &nHex, const std::string &oidHex, const Bytes &digest) {
    const std::string script =
        "import sys\n"
        "a = sys.stdin.read().split()\n"
        "n = int(a[0], 16); oid = bytes.fromhex(a[1]); h = bytes.fromhex(a[2])\n"
        "k = (n.bit_length() + 7) // 8\n"
        "def der_len(x):\n"
        "    return bytes([x]) if x < 128 else bytes([0x81, x]) if x < 256 else bytes([0x82, x >> 8, x & "
        "255])\n"
        "def tlv(t, c): return bytes([t]) + der_len(len(c)) + c\n"
        "suffix = tlv(4, h)\n"
        "g = next((g for g in range(k) if 11 + len(tlv(0x30, tlv(0x30, tlv(6, oid) + tlv(4, bytes(g))) + "
        "suffix)) == k), None)\n"
        "if g is None or h[-1] % 2 == 0: sys.exit(2)\n"
        "block = b'\\x00\\x01' + b'\\xff' * 8 + b'\\x00' + tlv(0x30, tlv(0x30, tlv(6, oid) + tlv(4, "
        "bytes(g))) + "
        "suffix)\n"
        "low = 8 * len(suffix); tail = 8 * (g + len(suffix))\n"
        "T = int.from_bytes(block, 'big') >> tail << tail\n"
        "B = 1 << low; S = int.from_bytes(suffix, 'big')\n"
        "L = pow(S, pow(3, -1, 1 << (low - 2)), B)\n"
        "def icbrt(x):\n"
        "    r = 1 << ((x.bit_length() + 2) // 3)\n"
        "    while True:\n"
        "        y = (2 * r + x // (r * r)) // 3\n"
        "        if y >= r: break\n"
        "        r = y\n"
        "    while r ** 3 > x: r -= 1\n"
        "    while (r + 1) ** 3 <= x: r += 1\n"
        "    return r\n"
        "c = icbrt(T) + 1\n"
        "s = c - c % B + L\n"
        "if s < c: s += B\n"
        "v = s ** 3\n"
        "if v >= n or v >> tail != T >> tail or v % B != S: sys.exit(3)\n"
        "print(s.to_bytes(k, 'big').hex())\n";
    OracleResult f = runPython(script, toBytes(nHex + " " + oidHex + " " + toHex(digest)));
    if (f.exitCode != 0) return {};
    std::string hex = toString(f.out);
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        auto v = [](char ch) { return ch <= '9' ? ch - '0' : (ch | 0x20) - 'a' + 10; };
        if (!isxdigit(static_cast<unsigned char>(hex[i]))) break;
        out.push_back(static_cast<uint8_t>(v(hex[i]) * 16 + v(hex[i + 1])));
    }
    return out;
}

}  // namespace testsupport
