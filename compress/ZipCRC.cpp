#include "compress/ZipCRC.h"

#include <atomic>
#include <mutex>

#include "core/CpuFeatures.h"

#if defined(__x86_64__) || defined(__i386__)
#define VELBRIN_CRC_X86 1
#include <immintrin.h>
#endif

namespace {

// g_crcTables[0] is the byte-at-a-time table; g_crcTables[k][b] is the CRC
// contribution of byte b followed by k zero bytes, so eight bytes are folded in
// with eight independent lookups (slicing by eight).
uint32_t g_crcTables[8][256];
std::atomic<const uint32_t *> g_crcTablePtr{nullptr};
std::once_flag g_crcTableOnce;

void buildTable() {
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t v = ZipCRC::reflect(i, 8) << 24;
        for (int k = 0; k < 8; ++k) v = (v & 0x80000000u) ? (v << 1) ^ 0x04C11DB7u : (v << 1);
        g_crcTables[0][i] = ZipCRC::reflect(v, 32);
    }
    for (int k = 1; k < 8; ++k)
        for (uint32_t i = 0; i < 256; ++i) {
            const uint32_t prev = g_crcTables[k - 1][i];
            g_crcTables[k][i] = (prev >> 8) ^ g_crcTables[0][prev & 0xFF];
        }
    // Readers only ever see the pointer once every entry is written.
    g_crcTablePtr.store(g_crcTables[0], std::memory_order_release);
}

const uint32_t (*tables())[256] {
    ZipCRC::table();
    return g_crcTables;
}

// The running register over `n` bytes, eight at a time through the sliced tables.
uint32_t updatePortable(uint32_t c, const uint8_t *p, size_t n) {
    const uint32_t(*t)[256] = tables();
    for (; n >= 8; n -= 8, p += 8) {
        c ^= uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
        c = t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24] ^ t[3][p[4]] ^
            t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    }
    for (; n; --n) c = t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    return c;
}

#ifdef VELBRIN_CRC_X86
#define VELBRIN_CLMUL __attribute__((target("pclmul,sse4.1")))

// Carry-less folding: a 128-bit piece of the message times x^D mod P is added
// into the piece D bits further on, which leaves the CRC unchanged. Both
// halves are folded with their own constant, (x^(D+32) mod P for the low half,
// x^(D-32) mod P for the high half, bit-reflected and shifted left by one as
// the reflected product needs).
VELBRIN_CLMUL inline __m128i fold(__m128i x, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

VELBRIN_CLMUL inline __m128i load(const uint8_t *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

// Folds the message four pieces (64 bytes) at a time, then down to one
// 16-byte piece; that piece's CRC from a zero register, continued over the
// bytes left, is the CRC of the whole. Needs n >= 64.
VELBRIN_CLMUL uint32_t updateClmul(uint32_t c, const uint8_t *p, size_t n) {
    const __m128i k512 = _mm_set_epi64x(0x1c6e41596LL, 0x154442bd4LL);  // D = 512
    const __m128i k128 = _mm_set_epi64x(0x0ccaa009eLL, 0x1751997d0LL);  // D = 128
    __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(c)));
    __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
    p += 64;
    n -= 64;
    for (; n >= 64; n -= 64, p += 64) {
        x0 = _mm_xor_si128(fold(x0, k512), load(p));
        x1 = _mm_xor_si128(fold(x1, k512), load(p + 16));
        x2 = _mm_xor_si128(fold(x2, k512), load(p + 32));
        x3 = _mm_xor_si128(fold(x3, k512), load(p + 48));
    }
    x1 = _mm_xor_si128(fold(x0, k128), x1);
    x2 = _mm_xor_si128(fold(x1, k128), x2);
    __m128i x = _mm_xor_si128(fold(x2, k128), x3);
    for (; n >= 16; n -= 16, p += 16) x = _mm_xor_si128(fold(x, k128), load(p));
    alignas(16) uint8_t last[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(last), x);
    return updatePortable(updatePortable(0, last, 16), p, n);
}
#endif

uint32_t update(uint32_t c, const uint8_t *p, size_t n) {
#ifdef VELBRIN_CRC_X86
    if (n >= 64 && CpuFeatures::has(CpuFeatures::kPclmul | CpuFeatures::kSse41)) return updateClmul(c, p, n);
#endif
    return updatePortable(c, p, n);
}

}  // namespace

ZipCRC::ZipCRC() {
    generateTable();
}

ZipCRC::~ZipCRC() {}

void ZipCRC::generateTable() {
    if (g_crcTablePtr.load(std::memory_order_acquire)) return;
    std::call_once(g_crcTableOnce, buildTable);
}

const uint32_t *ZipCRC::table() {
    const uint32_t *t = g_crcTablePtr.load(std::memory_order_acquire);
    if (t) return t;
    generateTable();
    return g_crcTablePtr.load(std::memory_order_acquire);
}

uint32_t ZipCRC::reflect(uint32_t value, uint8_t bits) {
    uint32_t r = 0;
    for (uint8_t i = 0; i < bits && i < 32; ++i) {
        if (value & (1u << i)) r |= 1u << (bits - 1 - i);
    }
    return r;
}

void ZipCRC::moreData(const uint8_t *data, uint32_t length) {
    if (!data || length == 0) return;
    crc = update(crc, data, length);
}

uint32_t ZipCRC::getCRC(const uint8_t *data, uint32_t length, uint16_t *binaryFlag) {
    if (length == 0 || !data) return 0;
    const uint32_t c = update(0xFFFFFFFFu, data, length);
    if (!binaryFlag) return ~c;
    uint32_t census[256] = {0};
    for (uint32_t i = 0; i < length; ++i) census[data[i]]++;
    uint64_t binaryCount = 0, textCount = 0;
    for (int v = 0; v < 256; ++v) {
        if (v <= 6 || v >= 128)
            binaryCount += census[v];
        else
            textCount += census[v];
    }
    *binaryFlag = (binaryCount > textCount / 4) ? 1 : 0;
    return ~c;
}
