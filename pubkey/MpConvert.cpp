// Conversions between numbers and unsigned big-endian byte strings and base64 text, random values
// and the diagnostic digit dump.
#include "core/ContentCoding.h"
#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "digest/RandomBytes.h"
#include "pubkey/mp_int.h"
#include "runtime/LogBase.h"

bool mp_int::readUnsignedBin(mp_int *a, const uint8_t *bytes, int32_t n) {
    // A byte string longer than the largest number is refused (a becomes zero) rather than grown into.
    if (n > kMaxBinBytes) {
        zero(a);
        return false;
    }
    zero(a);
    a->grow(2);
    if (!bytes || n <= 0) return true;
    // The bits are packed straight into digits from the least significant byte up, which gives the
    // same value as shifting the number left a byte at a time but in linear time.
    int64_t totalBits = (int64_t)n * 8;
    int64_t needDigits = (totalBits + kDigitBits - 1) / kDigitBits;
    a->grow((int32_t)needDigits);
    uint32_t *p = a->digits;
    int32_t idx = 0;
    int32_t bitPos = 0;
    for (int32_t i = n - 1; i >= 0; --i) {
        uint32_t v = bytes[i];
        p[idx] |= (v << bitPos) & kDigitMask;
        if (bitPos + 8 >= kDigitBits) {
            int32_t spill = bitPos + 8 - kDigitBits;
            ++idx;
            if (spill > 0) p[idx] |= v >> (8 - spill);
            bitPos = spill;
        } else {
            bitPos += 8;
        }
    }
    a->used = (int32_t)needDigits;
    clamp(a);
    return true;
}

int32_t mp_int::unsignedBinSize(const mp_int *a) {
    return (countBits(a) + 7) / 8;
}

bool mp_int::toUnsignedBin(const mp_int *a, DataBuffer &out) {
    int32_t n = unsignedBinSize(a);
    if (n == 0) return true;
    uint8_t stage[256];
    int32_t staged = 0;
    // Bytes are produced most significant first, so the output needs no reversal.
    for (int32_t k = n - 1; k >= 0; --k) {
        int64_t bit = (int64_t)k * 8;
        int32_t idx = (int32_t)(bit / kDigitBits);
        int32_t off = (int32_t)(bit % kDigitBits);
        uint32_t v = a->digits[idx] >> off;
        if (off > kDigitBits - 8 && idx + 1 < a->used) v |= a->digits[idx + 1] << (kDigitBits - off);
        stage[staged++] = (uint8_t)v;
        if (staged == (int32_t)sizeof(stage)) {
            if (!out.append(stage, (uint32_t)staged)) return false;
            staged = 0;
        }
    }
    if (staged > 0 && !out.append(stage, (uint32_t)staged)) return false;
    return true;
}

bool mp_int::mpToBase64(const mp_int *a, uint32_t numBytes, StringBuffer &out, bool logIt, LogBase &log) {
    DataBuffer bytes;
    toUnsignedBin(a, bytes);
    if (bytes.getSize() == 0) return false;
    if (logIt) log.logDataInt("mpToBase64_numBytes", (int32_t)bytes.getSize());
    if (numBytes != 0 && bytes.getSize() < numBytes) {
        DataBuffer padded;
        if (!padded.appendCharN(0, numBytes - bytes.getSize()) || !padded.appendDb(bytes)) return false;
        return ContentCoding::encodeBase64NoCrlf(padded.getData(), padded.getSize(), out);
    }
    return ContentCoding::encodeBase64NoCrlf(bytes.getData(), bytes.getSize(), out);
}

bool mp_int::fromBase64(mp_int *a, const char *text) {
    if (!text || !*text) return false;
    DataBuffer bytes;
    ContentCoding cc;
    uint32_t len = 0;
    while (text[len]) ++len;
    cc.decodeBase64(text, len, bytes);
    if (bytes.getSize() == 0) return false;
    if (bytes.getSize() > 0x7FFFFFFFu) return false;
    return readUnsignedBin(a, bytes.getData(), (int32_t)bytes.getSize());
}

void mp_int::setRandom(mp_int *a, int32_t numBytes) {
    DataBuffer bytes;
    if (numBytes > 0 && numBytes <= kMaxBinBytes) r250AppendRandomBytes(numBytes, bytes);
    readUnsignedBin(a, bytes.getData(), (int32_t)bytes.getSize());
    bytes.secureClear();
}

void mp_int::dumpDigitsHex(const mp_int *a, int32_t *bits, StringBuffer &out) {
    if (bits) *bits = countBits(a);
    out.clear();
    if (!a->digits || a->alloc <= 0 || a->used <= 0) return;
    for (int32_t i = 0; i < a->used; ++i) {
        uint32_t w = a->digits[i];
        uint8_t b[4] = {(uint8_t)w, (uint8_t)(w >> 8), (uint8_t)(w >> 16), (uint8_t)(w >> 24)};
        out.appendHexUpper(b, 4);
    }
}
