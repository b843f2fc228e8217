/*
 * Creates, converts and inspects word-array numbers, leaving arithmetic to mp_int. New arrays come
 * from bnNew, which stores the count and zeroes the value words, so the builders set just the bits
 * they need. The byte-oriented writers share bnBitCount and bnByte, which ignore leading zero
 * words, so the same value is written alike however long its array is. Conversion to and from
 * mp_int passes through a temporary byte buffer that is wiped after use.
 */
#include "pubkey/WordBignum.h"

#include <cstring>
#include <new>

#include "core/DataBuffer.h"
#include "core/FatalError.h"
#include "pubkey/mp_int.h"

// Static storage, so it must never be handed to bnFree.
const uint32_t bnOne[2] = {1, 1};

namespace {

// Size limits: numbers from outside longer than kMaxBytes are refused (null) by bnFromBigEndianBytes.
const uint32_t kMaxWords = 1u << 24;
const uint32_t kMaxBytes = kMaxWords * 4;

inline uint32_t wordCount(const uint32_t *a) {
    return a ? a[0] : 0;
}

// Number of words up to the highest non-zero one.
uint32_t significantWords(const uint32_t *a) {
    uint32_t n = wordCount(a);
    while (n > 0 && a[n] == 0) --n;
    return n;
}

// The value bytes, most significant first, without leading zero bytes.
void appendValueBytes(const uint32_t *a, DataBuffer &out) {
    uint32_t m = (bnBitCount(a) + 7) / 8;
    for (uint32_t i = m; i > 0; --i) out.appendChar(bnByte(a, i - 1));
}

}  // namespace

WordBignum bnNew(uint32_t n) {
    if (n > kMaxWords) forceCrash("WordBignum: number too large");
    uint32_t *p = new (std::nothrow) uint32_t[(size_t)n + 1]();
    if (!p) forceCrash("WordBignum: out of memory");
    p[0] = n;
    return p;
}

// The wipe covers a[0] + 1 words. The volatile pointer keeps the stores from being dropped as dead
// just before the delete.
void bnFree(WordBignum a) {
    if (!a) return;
    volatile uint32_t *v = a;
    for (uint32_t i = 0; i <= a[0]; ++i) v[i] = 0;
    delete[] a;
}

WordBignum bnCopy(const uint32_t *a) {
    if (!a) return bnNew(0);
    WordBignum r = bnNew(a[0]);
    std::memcpy(r, a, sizeof(uint32_t) * ((size_t)a[0] + 1));
    return r;
}

// Byte j, counted from the end, lands in word j / 4 + 1. The bytes 01 02 03 04 05 give word 1 =
// 0x02030405 and word 2 = 0x01. The OR relies on the zeroed array from bnNew.
WordBignum bnFromBigEndianBytes(const uint8_t *bytes, uint32_t len) {
    if (!bytes || len > kMaxBytes) return nullptr;
    uint32_t n = (uint32_t)(((uint64_t)len + 3) / 4);
    WordBignum r = bnNew(n);
    for (uint32_t j = 0; j < len; ++j) {
        uint8_t b = bytes[len - 1 - j];
        r[j / 4 + 1] |= (uint32_t)b << (8 * (j % 4));
    }
    while (r[0] >= 2 && r[r[0]] == 0) --r[0];
    // Lowering the count dropped zero words only, so bnFree still wipes every word that held data.
    return r;
}

uint32_t bnBitCount(const uint32_t *a) {
    uint32_t n = significantWords(a);
    if (n == 0) return 0;
    // a[n] is non-zero here, which __builtin_clz requires. With n = 2 and a top word of 1 the
    // result is 32 + 1 = 33.
    return 32 * (n - 1) + (32 - (uint32_t)__builtin_clz(a[n]));
}

int bnCompare(const uint32_t *a, const uint32_t *b) {
    if (!a || !b) return 0;
    uint32_t n = a[0] > b[0] ? a[0] : b[0];
    for (uint32_t i = n; i > 0; --i) {
        uint32_t x = i <= a[0] ? a[i] : 0;
        uint32_t y = i <= b[0] ? b[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

uint8_t bnByte(const uint32_t *a, uint32_t i) {
    if (!a || i / 4 >= a[0]) return 0;
    return (uint8_t)(a[i / 4 + 1] >> (8 * (i % 4)));
}

void bnSetBit(uint32_t *a, uint32_t i, int value) {
    if (!a || i / 32 >= a[0]) return;
    if (value) {
        a[i / 32 + 1] |= 1u << (i % 32);
    } else {
        a[i / 32 + 1] &= ~(1u << (i % 32));
    }
}

WordBignum bnPowerOfTwo(uint32_t k) {
    WordBignum r = bnNew(k / 32 + 1);
    r[k / 32 + 1] = 1u << (k % 32);
    return r;
}

// Sets every bit up to the highest set bit of a: 0x1234 has 13 bits and gives 0x1FFF.
WordBignum bnBitMask(const uint32_t *a) {
    if (!a) return nullptr;
    uint32_t n = significantWords(a);
    if (n == 0) return bnCopy(a);
    WordBignum r = bnNew(a[0]);
    for (uint32_t i = 1; i < n; ++i) r[i] = 0xFFFFFFFFu;
    uint32_t top = a[n];
    uint32_t bits = 32 - (uint32_t)__builtin_clz(top);
    // A shift by 32 is undefined for a 32-bit word, so a full top word gets its mask directly.
    r[n] = bits == 32 ? 0xFFFFFFFFu : ((1u << bits) - 1);
    return r;
}

WordBignum bnShiftRight(const uint32_t *a, uint32_t k) {
    uint32_t bits = bnBitCount(a);
    if (k >= bits) return bnNew(0);
    uint32_t n = (bits - k + 31) / 32;
    WordBignum r = bnNew(n);
    uint32_t wordShift = k / 32;
    uint32_t bitShift = k % 32;
    for (uint32_t i = 1; i <= n; ++i) {
        uint32_t src = i + wordShift;
        uint32_t lo = src <= a[0] ? a[src] : 0;
        uint32_t hi = src + 1 <= a[0] ? a[src + 1] : 0;
        // With bitShift 0 the other branch would shift hi by 32, which is undefined.
        r[i] = bitShift ? ((lo >> bitShift) | (hi << (32 - bitShift))) : lo;
    }
    return r;
}

uint32_t bnMpiLength(const uint32_t *a) {
    return (bnBitCount(a) + 7) / 8 + 2;
}

uint32_t bnWriteMpi(const uint32_t *a, DataBuffer &out) {
    if (!a) return 0;
    uint32_t b = bnBitCount(a);
    if (b > 0xFFFF) return 0;
    out.appendChar((uint8_t)(b >> 8));
    out.appendChar((uint8_t)(b & 0xFF));
    appendValueBytes(a, out);
    return (b + 7) / 8 + 2;
}

int32_t bnReadMpi(const uint8_t *data, uint32_t len, WordBignum *result) {
    if (!data || len < 2) return -1;
    uint32_t b = ((uint32_t)data[0] << 8) | data[1];
    uint32_t m = (b + 7) / 8;
    // len is at least 2 here, so the subtraction cannot wrap. A bit count of 9 means m = 2 and a
    // return value of 4.
    if (len - 2 < m) return -1;
    if (result) *result = bnFromBigEndianBytes(data + 2, m);
    return (int32_t)(m + 2);
}

void bnToMpInt(const uint32_t *a, mp_int *mp) {
    if (!a || !mp) return;
    // Through the plain value bytes rather than the MPI form, so values of any length convert.
    DataBuffer bytes;
    appendValueBytes(a, bytes);
    mp_int::readUnsignedBin(mp, bytes.getData(), (int32_t)bytes.getSize());
    bytes.secureClear();
}

WordBignum bnFromMpInt(const mp_int *mp) {
    if (!mp) return nullptr;
    DataBuffer bytes;
    mp_int::toUnsignedBin(mp, bytes);
    // No bytes means null rather than a zero number, so callers must be ready for null.
    if (bytes.getSize() == 0) return nullptr;
    WordBignum r = bnFromBigEndianBytes(bytes.getData(), bytes.getSize());
    bytes.secureClear();
    return r;
}

void bnToSshMpint(const uint32_t *a, DataBuffer &out) {
    if (!a) return;
    uint32_t m = (bnBitCount(a) + 7) / 8;
    if (m == 0) return;
    // A set top bit would read as a negative number: 0x80 goes out as 00 80, and 0x7F as it is.
    if (bnByte(a, m - 1) & 0x80) out.appendChar(0);
    appendValueBytes(a, out);
}
