// SSH data types: writers and bounds-checked readers.
#include "ssh/SshWireCodec.h"

#include "core/DataBuffer.h"
#include "core/ExtPtrArray.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "pubkey/mp_int.h"
#include "runtime/LogBase.h"

namespace {

// True when `n` more bytes are present at `pos` (64-bit sum: never wraps).
bool haveBytes(const DataBuffer &in, uint32_t pos, uint64_t n) {
    // With pos 0xFFFFFFFE and n 4 the sum is 0x100000002, which fails the test; a 32-bit sum would
    // come out as 2 and pass.
    return static_cast<uint64_t>(pos) + n <= in.getSize();
}

// The caller must have checked that four bytes are present at p.
uint32_t readBe32(const uint8_t *p) {
    // The casts come before the shifts because a byte promotes to signed int, where 0x80 << 24
    // would not fit.
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Reads the length field of a string and checks it against `limit`; on
// success the position is past the field and `len` is the body's length.
bool readStringLength(const DataBuffer &in, uint32_t &pos, uint32_t limit, uint32_t &len) {
    len = 0;
    if (pos >= in.getSize() || !haveBytes(in, pos, 4)) return false;
    const uint32_t l = readBe32(in.getData() + pos);
    // An over-long length is refused before the position moves, so pos still stands on the length
    // field. A body that turns out too short is found by the caller, with pos already past the
    // field.
    if (l > limit) return false;
    pos += 4;
    len = l;
    return true;
}

}  // namespace

// ---- writers ----

void sshPackByte(uint8_t v, DataBuffer &out) {
    out.appendChar(v);
}

void sshPackBool(bool v, DataBuffer &out) {
    out.appendChar(v ? 1 : 0);
}

void sshPackUint32(uint32_t v, DataBuffer &out) {
    // Shifting the value, not copying its memory, makes the order independent of the host:
    // 0x01020304 goes out as 01 02 03 04.
    const uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                          static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    out.append(b, 4);
}

void sshPackUint64(uint64_t v, DataBuffer &out) {
    sshPackUint32(static_cast<uint32_t>(v >> 32), out);
    sshPackUint32(static_cast<uint32_t>(v), out);
}

void sshPackBytes(const void *p, uint32_t n, DataBuffer &out) {
    // A null pointer writes length 0 whatever n says, so the prefix never announces bytes that do
    // not follow.
    sshPackUint32(p ? n : 0, out);
    if (p && n) out.append(p, n);
}

void sshPackString(const char *s, DataBuffer &out) {
    uint32_t n = 0;
    if (s) {
        while (s[n]) ++n;
    }
    sshPackBytes(s, n, out);
}

void sshPackSb(const StringBuffer &s, DataBuffer &out) {
    sshPackBytes(s.getString(), s.getSize(), out);
}

void sshPackBinString(const DataBuffer &b, DataBuffer &out) {
    sshPackBytes(b.getData(), b.getSize(), out);
}

// Two examples: 00 00 80 01 loses its two zeros, has its top bit set and goes out as 00 00 00 03
// 00 80 01; 00 7F goes out as 00 00 00 01 7F.
void sshPackMpintBytes(const uint8_t *be, uint32_t n, DataBuffer &out) {
    uint32_t i = 0;
    while (be && i < n && be[i] == 0) ++i;
    if (!be || i == n) {
        sshPackUint32(0, out);
        return;
    }
    const uint32_t len = n - i;
    // An mpint is signed on the wire, so without the extra zero byte a magnitude starting with
    // 0x80 or more would read as negative. The length written next has to count that byte.
    const bool lead = (be[i] & 0x80) != 0;
    sshPackUint32(len + (lead ? 1 : 0), out);
    if (lead) out.appendChar(0);
    out.append(be + i, len);
}

// Example: {2, 0x00000001, 0x00000080} becomes the bytes 00 00 00 80 00 00 00 01, which are sent
// as 00 00 00 06 00 80 00 00 00 01.
void sshPackMpint(const uint32_t *bignum, DataBuffer &out) {
    if (!bignum || bignum[0] == 0) {
        sshPackUint32(0, out);
        return;
    }
    const uint32_t words = bignum[0];
    DataBuffer be;
    if (!be.ensureBuffer(words * 4u)) {
        sshPackUint32(0, out);
        return;
    }
    // Runs from the most significant word down and stops at 1, since element 0 is the count and
    // not part of the number.
    for (uint32_t w = words; w >= 1; --w) sshPackUint32(bignum[w], be);
    sshPackMpintBytes(be.getData(), be.getSize(), out);
    // The scratch buffer holds a full copy of the number, which may belong to a private key.
    be.secureClear();
}

// ---- readers ----

bool sshParseByte(const DataBuffer &in, uint32_t &pos, uint8_t &v) {
    v = 0;
    if (pos >= in.getSize()) return false;
    v = in.getData()[pos++];
    return true;
}

bool sshParseBool(const DataBuffer &in, uint32_t &pos, bool &v) {
    uint8_t b = 0;
    v = false;
    if (!sshParseByte(in, pos, b)) return false;
    // Any non-zero byte reads as true, though sshPackBool writes only 0 or 1.
    v = b != 0;
    return true;
}

bool sshParseUint32(const DataBuffer &in, uint32_t &pos, uint32_t &v) {
    v = 0;
    if (pos >= in.getSize() || !haveBytes(in, pos, 4)) return false;
    v = readBe32(in.getData() + pos);
    pos += 4;
    return true;
}

bool sshParseUint64(const DataBuffer &in, uint32_t &pos, uint64_t &v) {
    v = 0;
    if (pos >= in.getSize() || !haveBytes(in, pos, 8)) return false;
    // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    v = (static_cast<uint64_t>(readBe32(in.getData() + pos)) << 32) | readBe32(in.getData() + pos + 4);
    pos += 8;
    return true;
}

bool sshParseBytes(const DataBuffer &in, uint32_t &pos, uint32_t n, DataBuffer &out) {
    out.clear();
    // Asking for zero bytes succeeds inside the payload but fails once pos has reached its end.
    if (pos >= in.getSize() || !haveBytes(in, pos, n)) return false;
    if (n && !out.append(in.getData() + pos, n)) return false;
    pos += n;
    return true;
}

bool sshParseString(const DataBuffer &in, uint32_t &pos, StringBuffer &s) {
    s.clear();
    uint32_t len = 0;
    if (!readStringLength(in, pos, kSshMaxTextString, len)) return false;
    if (len == 0) return true;
    if (!haveBytes(in, pos, len)) return false;
    if (!s.appendN(in.getData() + pos, len)) return false;
    pos += len;
    return true;
}

bool sshParseXString(const DataBuffer &in, uint32_t &pos, XString &s) {
    s.clear();
    StringBuffer sb;
    if (!sshParseString(in, pos, sb)) return false;
    const char *p = sb.getString();
    uint32_t n = sb.getSize();
    // The length test must come first, as it guards the three indexes. The casts matter where char
    // is signed: 0xEF would otherwise compare as a negative number.
    if (n >= 3 && static_cast<uint8_t>(p[0]) == 0xEF && static_cast<uint8_t>(p[1]) == 0xBB &&
        static_cast<uint8_t>(p[2]) == 0xBF) {
        p += 3;
        n -= 3;
    }
    s.setFromUtf8N(p, n);
    return true;
}

// Decodes the length itself instead of using readStringLength, so that each cause gets its own
// error number. Errors 1 to 3 leave pos where it was; error 4 and a failed append leave it at the
// start of the body.
bool sshParseBinaryString(const DataBuffer &in, uint32_t &pos, DataBuffer &out, LogBase &log) {
    const uint32_t size = in.getSize();
    if (pos >= size) {
        log.logError("Error 1 parsing binary string");
        return false;
    }
    if (!haveBytes(in, pos, 4)) {
        log.logError("Error 2 parsing binary string");
        log.logDataUint32("sz", size);
        return false;
    }
    const uint32_t len = readBe32(in.getData() + pos);
    if (len > kSshMaxBinaryString) {
        log.logError("Error 3 parsing binary string");
        return false;
    }
    pos += 4;
    // An empty string is a success that leaves out untouched.
    if (len == 0) return true;
    if (!haveBytes(in, pos, len)) {
        log.logError("Error 4 parsing binary string");
        log.logDataUint32("sz", size);
        log.logDataUint32("sLen", len);
        log.logDataUint32("idx", pos);
        return false;
    }
    if (!out.append(in.getData() + pos, len)) {
        log.logMemoryAllocFailed(0, len);
        return false;
    }
    pos += len;
    return true;
}

bool sshParseMpintBytes(const DataBuffer &in, uint32_t &pos, DataBuffer &out, LogBase &log) {
    out.clear();
    // The string is read into a scratch buffer first because the leading zeros can only be dropped
    // once the body is there: a body of 00 80 gives 80, and a body of just 00 gives nothing.
    DataBuffer raw;
    if (!sshParseBinaryString(in, pos, raw, log)) return false;
    uint32_t i = 0;
    while (i < raw.getSize() && raw.getData()[i] == 0) ++i;
    if (i < raw.getSize() && !out.append(raw.getData() + i, raw.getSize() - i)) return false;
    raw.secureClear();
    return true;
}

bool sshParseMpint(const DataBuffer &in, uint32_t &pos, mp_int &v, LogBase &log) {
    DataBuffer raw;
    // The order of the tests matters: the size is held to kMaxBinBytes before it is narrowed to a
    // signed 32-bit count. The result is kept in ok, not returned at once, so that raw is wiped on
    // failure too.
    bool ok = sshParseMpintBytes(in, pos, raw, log) &&
              raw.getSize() <= static_cast<uint32_t>(mp_int::kMaxBinBytes) &&
              mp_int::readUnsignedBin(&v, raw.getData(), static_cast<int32_t>(raw.getSize()));
    raw.secureClear();
    return ok;
}

// text is replaced by the new list, but names is not cleared here, so a caller reusing the array
// must empty it first. The list is bound by the limit of sshParseString.
bool sshParseNameList(const DataBuffer &in, uint32_t &pos, ExtPtrArray &names, StringBuffer &text) {
    if (!sshParseString(in, pos, text)) return false;
    // An empty list holds no names (splitting "" would give one empty name).
    if (text.getSize() == 0) return true;
    // Example: "a,,b" gives three names, the middle one empty.
    return text.split(names, ',', false, false);
}
