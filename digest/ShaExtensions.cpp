#include "digest/ShaExtensions.h"

#include "core/CpuFeatures.h"
#include "digest/Sha2.h"

#if defined(__x86_64__) || defined(__i386__)
#define VELBRIN_SHA_X86 1
#include <immintrin.h>
#endif

namespace {

#ifdef VELBRIN_SHA_X86
// The message words are kept four to a register. SHA-1's instructions want them in reverse order
// (the first word in the highest lane), so each 16-byte load is byte-reversed as a whole.
__attribute__((target("sha,ssse3,sse4.1"))) void sha1Ni(uint32_t h[5], const uint8_t *p, size_t blocks) {
    const __m128i reverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(h)), 0x1B);
    __m128i e0 = _mm_set_epi32(int(h[4]), 0, 0, 0);
    for (; blocks > 0; blocks--, p += 64) {
        const __m128i abcdSave = abcd, eSave = e0;
        __m128i w[4];
        __m128i prevAbcd = abcd;
        // Unrolled so that the four message registers and the round-function
        // choice are resolved at compile time.
#pragma GCC unroll 20
        for (int g = 0; g < 20; g++) {
            __m128i &wg = w[g & 3];
            if (g < 4) {
                wg =
                    _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * g)), reverse);
            } else {
                // W[t] = rotl1(W[t-3] ^ W[t-8] ^ W[t-14] ^ W[t-16]), four words at a time.
                __m128i t = _mm_xor_si128(_mm_sha1msg1_epu32(w[g & 3], w[(g + 1) & 3]), w[(g + 2) & 3]);
                wg = _mm_sha1msg2_epu32(t, w[(g + 3) & 3]);
            }
            __m128i e = g == 0 ? _mm_add_epi32(e0, wg) : _mm_sha1nexte_epu32(prevAbcd, wg);
            prevAbcd = abcd;
            switch (g / 5) {
                case 0:
                    abcd = _mm_sha1rnds4_epu32(abcd, e, 0);
                    break;
                case 1:
                    abcd = _mm_sha1rnds4_epu32(abcd, e, 1);
                    break;
                case 2:
                    abcd = _mm_sha1rnds4_epu32(abcd, e, 2);
                    break;
                default:
                    abcd = _mm_sha1rnds4_epu32(abcd, e, 3);
                    break;
            }
        }
        e0 = _mm_sha1nexte_epu32(prevAbcd, eSave);
        abcd = _mm_add_epi32(abcd, abcdSave);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(h), _mm_shuffle_epi32(abcd, 0x1B));
    h[4] = uint32_t(_mm_extract_epi32(e0, 3));
}

// SHA-256's round instruction works on the state as the pairs ABEF and CDGH; each 32-bit message
// word is byte-swapped on load.
__attribute__((target("sha,ssse3,sse4.1"))) void sha256Ni(uint32_t h[8], const uint8_t *p, size_t blocks) {
    const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    __m128i t = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(h)), 0xB1);       // CDAB
    __m128i s1 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(h + 4)), 0x1B);  // EFGH
    __m128i s0 = _mm_alignr_epi8(t, s1, 8);                                                           // ABEF
    s1 = _mm_blend_epi16(s1, t, 0xF0);                                                                // CDGH
    for (; blocks > 0; blocks--, p += 64) {
        const __m128i s0Save = s0, s1Save = s1;
        __m128i w[4];
#pragma GCC unroll 16
        for (int g = 0; g < 16; g++) {
            __m128i &wg = w[g & 3];
            if (g < 4) {
                wg = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * g)), swap);
            } else {
                // W[t] = s1(W[t-2]) + W[t-7] + s0(W[t-15]) + W[t-16], four words at a time.
                __m128i x = _mm_sha256msg1_epu32(w[g & 3], w[(g + 1) & 3]);
                x = _mm_add_epi32(x, _mm_alignr_epi8(w[(g + 3) & 3], w[(g + 2) & 3], 4));
                wg = _mm_sha256msg2_epu32(x, w[(g + 3) & 3]);
            }
            __m128i m =
                _mm_add_epi32(wg, _mm_loadu_si128(reinterpret_cast<const __m128i *>(Sha2::K256 + 4 * g)));
            s1 = _mm_sha256rnds2_epu32(s1, s0, m);
            s0 = _mm_sha256rnds2_epu32(s0, s1, _mm_shuffle_epi32(m, 0x0E));
        }
        s0 = _mm_add_epi32(s0, s0Save);
        s1 = _mm_add_epi32(s1, s1Save);
    }
    t = _mm_shuffle_epi32(s0, 0x1B);                                                  // FEBA
    s1 = _mm_shuffle_epi32(s1, 0xB1);                                                 // DCHG
    _mm_storeu_si128(reinterpret_cast<__m128i *>(h), _mm_blend_epi16(t, s1, 0xF0));   // DCBA
    _mm_storeu_si128(reinterpret_cast<__m128i *>(h + 4), _mm_alignr_epi8(s1, t, 8));  // HGFE
}
#endif

}  // namespace

bool ShaExtensions::available() {
#ifdef VELBRIN_SHA_X86
    return CpuFeatures::has(CpuFeatures::kSha | CpuFeatures::kSsse3 | CpuFeatures::kSse41);
#else
    return false;
#endif
}

void ShaExtensions::setAllowed(bool allowed) {
    CpuFeatures::setAllowed(CpuFeatures::kSha, allowed);
}

void ShaExtensions::sha1Blocks(uint32_t h[5], const uint8_t *data, size_t blocks) {
#ifdef VELBRIN_SHA_X86
    sha1Ni(h, data, blocks);
#else
    (void)h, (void)data, (void)blocks;
#endif
}

void ShaExtensions::sha256Blocks(uint32_t h[8], const uint8_t *data, size_t blocks) {
#ifdef VELBRIN_SHA_X86
    sha256Ni(h, data, blocks);
#else
    (void)h, (void)data, (void)blocks;
#endif
}
