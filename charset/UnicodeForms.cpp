/*
 * Validates, repairs and transcodes UTF-8 and UTF-32 text. The validator, the repairer and the
 * UTF-8 decoder take a length from the lead byte and then put the bytes to one strict sequence
 * test, so the length lookup itself can stay lenient. The two UTF-32 converters gather their
 * output in a local block whose destructor flushes it, which is why text converted before an early
 * return still reaches the caller's buffer.
 */
#include "charset/UnicodeForms.h"

#include "charset/OutGather.h"
#include "core/DataBuffer.h"

// Tests the bytes at exactly the length given and does not compare that length with the one the
// lead byte announces. E2 82 at length 2 therefore passes, which appendUtf8Repaired uses to test
// prefixes; other callers must derive the length from the lead byte first.
bool isLegalUtf8Sequence(const uint8_t *bytes, int length) {
    if (!bytes || length < 1 || length > 4) return false;
    uint8_t lead = bytes[0];
    if (length == 4 && (bytes[3] < 0x80 || bytes[3] > 0xBF)) return false;
    if (length >= 3 && (bytes[2] < 0x80 || bytes[2] > 0xBF)) return false;
    if (length >= 2) {
        uint8_t b = bytes[1];
        if (b > 0xBF) return false;
        // The second byte has a narrower range after some leads. E0 9F BF would encode U+07FF,
        // which fits in two bytes, so E0 needs at least A0; F0 8F BF BF would be U+FFFF, so F0
        // needs at least 90.
        switch (lead) {
            case 0xE0:
                if (b < 0xA0) return false;
                break;
            case 0xF0:
                if (b < 0x90) return false;
                break;
            case 0xF4:
                // Nothing above U+10FFFF, and a continuation byte all the same.
                if (b < 0x80 || b > 0x8F) return false;
                break;
            default:
                if (b < 0x80) return false;
        }
    }
    // 80 to BF are continuation bytes and cannot lead. C0 and C1 could only begin overlong forms:
    // C1 BF would be U+007F.
    if (lead >= 0x80 && lead < 0xC2) return false;
    if (lead > 0xF4) return false;
    return true;
}

namespace {

// Trailing-byte count by lead byte, as the first UTF-8 definition gave it
// (up to six-byte sequences, which are never legal).
int trailingBytes(uint8_t lead) {
    // A stray continuation byte also gets 0 here; the legality test then rejects it as a one-byte
    // sequence.
    if (lead < 0xC0) return 0;
    if (lead < 0xE0) return 1;
    if (lead < 0xF0) return 2;
    if (lead < 0xF8) return 3;
    if (lead < 0xFC) return 4;
    return 5;
}

}  // namespace

bool isValidUtf8(const uint8_t *bytes, uint32_t n) {
    uint32_t i = 0;
    while (i < n) {
        const uint8_t b = bytes[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        const uint32_t len = (uint32_t)trailingBytes(b) + 1;
        // The length is compared with the bytes left before the sequence is read, so a sequence
        // cut off at the end fails without a read past n.
        if (len > 4 || len > n - i || !isLegalUtf8Sequence(bytes + i, (int)len)) return false;
        // The sequence test lets ED A0..BF through its default case, so surrogates are excluded
        // here. Byte i + 1 exists, because ED has already passed as a complete three-byte
        // sequence.
        if (b == 0xED && bytes[i + 1] >= 0xA0) return false;
        i += len;
    }
    return true;
}

bool appendUtf8Repaired(const uint8_t *bytes, uint32_t n, DataBuffer &out) {
    if (!bytes || n == 0) return true;
    // Well-formed text is copied in one append; the loop below runs only when there is something
    // to replace.
    if (isValidUtf8(bytes, n)) return out.append(bytes, n);
    uint32_t i = 0;
    while (i < n) {
        uint32_t run = i;
        while (run < n && bytes[run] < 0x80) ++run;
        if (run > i && !out.append(bytes + i, run - i)) return false;
        i = run;
        if (i >= n) break;
        // The longest prefix of a legal sequence (no overlong forms, no
        // surrogates, nothing above U+10FFFF) that stands here.
        const uint8_t b = bytes[i];
        // A length of 0 marks a byte that cannot begin a sequence; it is replaced on its own.
        const uint32_t len = b >= 0xC2 && b <= 0xF4 ? (uint32_t)trailingBytes(b) + 1 : 0;
        uint32_t k = 1;
        // k counts the bytes accepted so far. For E2 82 41 it reaches 2 and stops at 41, so E2 82
        // becomes one U+FFFD and 41 is copied by the next pass. For ED A0 80 the surrogate
        // condition stops it at 1, and the three bytes give three U+FFFD.
        while (len && k < len && i + k < n && isLegalUtf8Sequence(bytes + i, (int)k + 1) &&
               !(b == 0xED && bytes[i + 1] >= 0xA0))
            ++k;
        if (len && k == len) {
            if (!out.append(bytes + i, len)) return false;
        } else {
            if (!out.append("\xEF\xBF\xBD", 3)) return false;
        }
        i += len ? k : 1;
    }
    return true;
}

bool utf8ToUtf32(bool bigEndian, DataBuffer &in, DataBuffer &out) {
    const uint8_t *p = in.getData();
    uint32_t n = in.getSize();
    if (!p || n == 0) return true;
    // Four output bytes per input byte is the upper bound, reached by 7-bit text. The product is
    // taken in 64 bits so that it cannot wrap.
    reserveAhead(out, (uint64_t)n * 4);
    OutGather g(out);
    uint32_t i = 0;
    while (i < n) {
        int extra = trailingBytes(p[i]);
        // Leads that announce five or six bytes fail here as well, since the test refuses lengths
        // above 4. That keeps extra within the four entries of leadMask.
        if ((uint32_t)extra + 1 > n - i || !isLegalUtf8Sequence(p + i, extra + 1)) return false;
        uint32_t v;
        static const uint8_t leadMask[4] = {0x7F, 0x1F, 0x0F, 0x07};
        // E2 82 AC: E2 & 0F gives 2, adding 82 gives 0x82, and adding AC gives 0x20AC.
        v = p[i] & leadMask[extra];
        for (int k = 1; k <= extra; ++k) v = (v << 6) | (p[i + k] & 0x3F);
        i += (uint32_t)extra + 1;
        uint8_t w[4];
        if (bigEndian) {
            w[0] = (uint8_t)(v >> 24);
            w[1] = (uint8_t)(v >> 16);
            w[2] = (uint8_t)(v >> 8);
            w[3] = (uint8_t)v;
        } else {
            w[0] = (uint8_t)v;
            w[1] = (uint8_t)(v >> 8);
            w[2] = (uint8_t)(v >> 16);
            w[3] = (uint8_t)(v >> 24);
        }
        g.putN(w, 4);
    }
    return true;
}

bool utf32LeToUtf8(DataBuffer &in, DataBuffer &out) {
    uint32_t n = in.getSize();
    if (n == 0 || !in.getData()) return true;
    if (n < 4) return false;
    return utf32UnitsToUtf8(in.getData(), n / 4, out);
}

bool utf32UnitsToUtf8(const uint8_t *units, uint32_t count, DataBuffer &out) {
    if (!units || count == 0) return true;
    reserveAhead(out, (uint64_t)count * 2);
    OutGather g(out);
    for (uint32_t k = 0; k < count; ++k) {
        const uint8_t *q = units + 4 * (size_t)k;
        // Built byte by byte, so neither the host's byte order nor the alignment of units matters.
        uint32_t v = (uint32_t)q[0] | ((uint32_t)q[1] << 8) | ((uint32_t)q[2] << 16) | ((uint32_t)q[3] << 24);
        // The four-byte form holds 21 bits; a larger value would spill into the lead byte's marker
        // bits.
        if (v >= 0x200000) v = 0xFFFD;
        uint8_t w[4];
        if (v < 0x80) {
            g.put((uint8_t)v);
            continue;
        } else if (v < 0x800) {
            w[0] = (uint8_t)(0xC0 | (v >> 6));
            w[1] = (uint8_t)(0x80 | (v & 0x3F));
            g.putN(w, 2);
        } else if (v < 0x10000) {
            w[0] = (uint8_t)(0xE0 | (v >> 12));
            w[1] = (uint8_t)(0x80 | ((v >> 6) & 0x3F));
            w[2] = (uint8_t)(0x80 | (v & 0x3F));
            g.putN(w, 3);
        } else {
            // U+1F600 splits into 0, 1F, 18 and 0, giving F0 9F 98 80.
            w[0] = (uint8_t)(0xF0 | (v >> 18));
            w[1] = (uint8_t)(0x80 | ((v >> 12) & 0x3F));
            w[2] = (uint8_t)(0x80 | ((v >> 6) & 0x3F));
            w[3] = (uint8_t)(0x80 | (v & 0x3F));
            g.putN(w, 4);
        }
    }
    return true;
}
