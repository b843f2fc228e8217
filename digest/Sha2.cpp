/*
 * Turns a byte stream into a SHA-256, SHA-384 or SHA-512 digest, with `mode` choosing the word
 * size, block size, initial values and output length at each stage. `initialize` must run before
 * the first `update`, since a fresh context has all-zero chaining words. `update` counts the bits,
 * compresses full blocks and keeps the tail in `block`; `final` pads that tail, writes the
 * chaining words big-endian and resets. The one-shot and create functions wrap this same sequence.
 * Compression goes to processor-specific code where available and otherwise to one template shared
 * by both word sizes.
 */
#include "digest/Sha2.h"

#include <cstring>
#include <new>

#include "core/DataBuffer.h"
#include "digest/Sha512Avx2.h"
#include "digest/ShaExtensions.h"

// Entry t is the upper half of K512[t], for t from 0 to 63. The order matters: round t adds entry
// t to message word t.
const uint32_t Sha2::K256[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Shared by the portable rounds here and the AVX2 code, which loads the entries in consecutive
// pairs, so both paths depend on this layout.
const uint64_t Sha2::K512[80] = {
    0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL,
    0x3956c25bf348b538ULL, 0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL,
    0xd807aa98a3030242ULL, 0x12835b0145706fbeULL, 0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL,
    0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL, 0xc19bf174cf692694ULL,
    0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
    0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL,
    0x983e5152ee66dfabULL, 0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL,
    0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL, 0x06ca6351e003826fULL, 0x142929670a0e6e70ULL,
    0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL, 0x53380d139d95b3dfULL,
    0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
    0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL,
    0xd192e819d6ef5218ULL, 0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL,
    0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL, 0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL,
    0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL, 0x682e6ff3d6b2b8a3ULL,
    0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
    0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL,
    0xca273eceea26619cULL, 0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL,
    0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL, 0x113f9804bef90daeULL, 0x1b710b35131c471bULL,
    0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL, 0x431d67c49c100d4cULL,
    0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL};

namespace {

// These are the upper halves of the IV512 words. IV384 is a separate set: apart from the digest
// length, it is the only thing that sets SHA-384 apart from SHA-512 here.
const uint32_t IV256[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                           0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
const uint64_t IV384[8] = {0xcbbb9d5dc1059ed8ULL, 0x629a292a367cd507ULL, 0x9159015a3070dd17ULL,
                           0x152fecd8f70e5939ULL, 0x67332667ffc00b31ULL, 0x8eb44a8768581511ULL,
                           0xdb0c2e0d64f98fa7ULL, 0x47b5481dbefa4fa4ULL};
const uint64_t IV512[8] = {0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL,
                           0xa54ff53a5f1d36f1ULL, 0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL,
                           0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};

// n must lie in 1..31 (1..63 for rotr64): with n = 0 the left shift would be by the full word
// width, which is undefined.
inline uint32_t rotr32(uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}
inline uint64_t rotr64(uint64_t x, int n) {
    return (x >> n) | (x << (64 - n));
}

// Big-endian and free of alignment needs: bytes 01 02 03 04 give 0x01020304 on any host. The casts
// come before the shifts because a plain byte promotes to int, and a byte of 0x80 or more shifted
// by 24 does not fit in one.
inline uint32_t load32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline uint64_t load64(const uint8_t *p) {
    return uint64_t(load32(p)) << 32 | load32(p + 4);
}
inline void store32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
inline void store64(uint8_t *p, uint64_t v) {
    store32(p, uint32_t(v >> 32));
    store32(p + 4, uint32_t(v));
}

// The nothrow form turns a failed allocation into a null result instead of an exception. The
// caller owns the context, which is already initialized and can take data at once.
Sha2 *createWithMode(int mode) {
    Sha2 *ctx = new (std::nothrow) Sha2;
    if (ctx != nullptr) ctx->initialize(mode);
    return ctx;
}

// The one-shot forms need no heap context: one on the stack cannot fail to allocate.
void oneShot(int mode, const uint8_t *data, uint32_t len, DataBuffer &out) {
    Sha2 ctx;
    ctx.initialize(mode);
    ctx.update(data, len);
    uint8_t digest[64];
    uint32_t n = ctx.digestLength();
    ctx.final(digest);
    // Appending comes last, when the input has been read in full, so `in` and `out` may be the
    // same buffer: its old contents are hashed and the digest goes after them.
    out.append(digest, n);
}

}  // namespace

void Sha2::sha256Bytes(const uint8_t *data, uint32_t len, DataBuffer &out) {
    oneShot(kSha256, data, len, out);
}
void Sha2::sha384Bytes(const uint8_t *data, uint32_t len, DataBuffer &out) {
    oneShot(kSha384, data, len, out);
}
void Sha2::sha512Bytes(const uint8_t *data, uint32_t len, DataBuffer &out) {
    oneShot(kSha512, data, len, out);
}
void Sha2::sha256Data(const DataBuffer &in, DataBuffer &out) {
    oneShot(kSha256, in.getData(), in.getSize(), out);
}
void Sha2::sha384Data(const DataBuffer &in, DataBuffer &out) {
    oneShot(kSha384, in.getData(), in.getSize(), out);
}
void Sha2::sha512Data(const DataBuffer &in, DataBuffer &out) {
    oneShot(kSha512, in.getData(), in.getSize(), out);
}

Sha2 *Sha2::createSha256() {
    return createWithMode(kSha256);
}
Sha2 *Sha2::createSha384() {
    return createWithMode(kSha384);
}
Sha2 *Sha2::createSha512() {
    return createWithMode(kSha512);
}

void Sha2::initialize(int newMode) {
    mode = newMode;
    reset();
}

// Only the chaining words and counter of the current mode are set, so a change of mode has to go
// through `initialize`. Old bytes in `block` do not affect the next digest: a zero count makes
// `update` fill from the start, and `final` overwrites everything behind the data.
void Sha2::reset() {
    if (mode == kSha256) {
        std::memcpy(H32, IV256, sizeof H32);
        count64 = 0;
    } else {
        // Any mode other than kSha256 and kSha384 runs as SHA-512; `digestLength` falls through
        // the same way.
        std::memcpy(H64, mode == kSha384 ? IV384 : IV512, sizeof H64);
        count128[0] = 0;
        count128[1] = 0;
    }
}

// Expects a completely filled `block` and leaves the bit count alone, as `update` has already
// counted those bytes and padding must not be counted.
void Sha2::compress() {
    if (mode == kSha256)
        compress256(H32, block);
    else
        compress512(H64, block);
}

uint32_t Sha2::digestLength() const {
    return mode == kSha256 ? 32 : mode == kSha384 ? 48 : 64;
}

void Sha2::update(const uint8_t *data, uint32_t len) {
    if (data == nullptr || len == 0) return;
    const uint32_t blockSize = mode == kSha256 ? 64 : 128;
    uint32_t index;
    if (mode == kSha256) {
        // The fill level of `block` is not stored but derived from the count, so it must be read
        // before the count grows. After 70 bytes the count is 560 bits; 560 >> 3 = 70, and 70 & 63
        // = 6 bytes are waiting.
        index = uint32_t(count64 >> 3) & 63;
        count64 += uint64_t(len) << 3;
    } else {
        index = uint32_t(count128[0] >> 3) & 127;
        // Widened before the shift, since a length of 2^29 bytes or more would lose its top bits
        // in 32.
        uint64_t add = uint64_t(len) << 3;
        count128[0] += add;
        // A sum smaller than its addend has wrapped: 2^64 - 8 plus 16 leaves 8, and 8 < 16 carries
        // one into the upper half.
        if (count128[0] < add) count128[1]++;
    }
    // Waiting bytes come first in the message, so they are completed to a block before the
    // caller's memory is used directly. With 10 bytes waiting and 100 new SHA-256 bytes, 54 fill
    // the block and 46 are left over.
    if (index != 0) {
        uint32_t room = blockSize - index;
        if (len < room) {
            std::memcpy(block + index, data, len);
            return;
        }
        std::memcpy(block + index, data, room);
        compress();
        data += room;
        len -= room;
    }
    // Whole blocks are compressed straight from the caller's memory.
    const uint32_t blocks = len / blockSize;
    // The blocks go down in one call because the AVX2 code schedules message words for two blocks
    // at a time; with single-block calls half of that work would be unused.
    if (blocks > 0) {
        if (mode == kSha256)
            compress256(H32, data, blocks);
        else
            compress512(H64, data, blocks);
        data += blocks * blockSize;
        len -= blocks * blockSize;
    }
    // Fewer than blockSize bytes remain, possibly none, so `block` is never left full between
    // calls.
    std::memcpy(block, data, len);
}

void Sha2::final(uint8_t *out) {
    if (out == nullptr) return;
    // The bit count takes the last 8 (SHA-256) or 16 bytes of the final block.
    const bool is256 = mode == kSha256;
    const uint32_t blockSize = is256 ? 64 : 128, countAt = is256 ? 56 : 112;
    const uint32_t index = is256 ? uint32_t(count64 >> 3) & 63 : uint32_t(count128[0] >> 3) & 127;
    // There is always room for this byte, because `update` compresses a block as soon as it fills
    // and index is therefore at most blockSize - 1.
    block[index] = 0x80;
    // The marker has reached the count field, so the count needs a block of its own. For SHA-256,
    // 55 bytes still fit in one block (marker at 55, no zeros, count at 56); 56 bytes put the
    // marker at 56 and take two.
    if (index >= countAt) {
        std::memset(block + index + 1, 0, blockSize - 1 - index);
        compress();
        std::memset(block, 0, countAt);
    } else {
        std::memset(block + index + 1, 0, countAt - 1 - index);
    }
    if (is256) {
        store64(block + 56, count64);
    } else {
        // The count is one 128-bit big-endian number, so the upper half, stored second in
        // count128, is written first.
        store64(block + 112, count128[1]);
        store64(block + 120, count128[0]);
    }
    compress();
    if (is256) {
        for (int k = 0; k < 8; k++) store32(out + 4 * k, H32[k]);
    } else {
        // SHA-384 writes six of the eight words and drops the last two; SHA-512 writes all eight.
        for (uint32_t k = 0; k < digestLength() / 8; k++) store64(out + 8 * k, H64[k]);
    }
    // Must follow the output loops, which read the chaining words that this replaces. The mode is
    // kept.
    reset();
}

namespace {

// The SHA-256 and SHA-512 compressions share their structure; they differ in word size, round
// count, constants and the rotation amounts of the four sigma functions.
struct Rounds256 {
    using Word = uint32_t;
    // Has to be a multiple of 8, since `compressBlock` runs the rounds in groups of eight.
    static const int kRounds = 64;
    static const Word *constants() { return Sha2::K256; }
    static Word load(const uint8_t *p) { return load32(p); }
    static Word bigSigma0(Word x) { return rotr32(x, 2) ^ rotr32(x, 13) ^ rotr32(x, 22); }
    static Word bigSigma1(Word x) { return rotr32(x, 6) ^ rotr32(x, 11) ^ rotr32(x, 25); }
    // The last term of both small sigmas is a plain shift, not a rotation: the low bits drop out.
    static Word smallSigma0(Word x) { return rotr32(x, 7) ^ rotr32(x, 18) ^ (x >> 3); }
    static Word smallSigma1(Word x) { return rotr32(x, 17) ^ rotr32(x, 19) ^ (x >> 10); }
};

struct Rounds512 {
    using Word = uint64_t;
    static const int kRounds = 80;
    static const Word *constants() { return Sha2::K512; }
    static Word load(const uint8_t *p) { return load64(p); }
    static Word bigSigma0(Word x) { return rotr64(x, 28) ^ rotr64(x, 34) ^ rotr64(x, 39); }
    static Word bigSigma1(Word x) { return rotr64(x, 14) ^ rotr64(x, 18) ^ rotr64(x, 41); }
    static Word smallSigma0(Word x) { return rotr64(x, 1) ^ rotr64(x, 8) ^ (x >> 7); }
    static Word smallSigma1(Word x) { return rotr64(x, 19) ^ rotr64(x, 61) ^ (x >> 6); }
};

// One step with the eight working words renamed instead of moved: h takes T1 + T2 and d takes d + T1.
// Maj(a, b, c) = b ^ ((a ^ b) & (b ^ c)), where b ^ c is the previous step's a ^ b (its a and b are
// this step's b and c): `bc` carries it from step to step.
template <class R>
inline void step(typename R::Word a, typename R::Word b, typename R::Word &d, typename R::Word e,
                 typename R::Word f, typename R::Word g, typename R::Word &h, typename R::Word kw,
                 typename R::Word &bc) {
    // The bracket with e, f and g picks f's bit where e has a 1 and g's bit where it has a 0.
    typename R::Word t1 = h + R::bigSigma1(e) + (g ^ (e & (f ^ g))) + kw;
    const typename R::Word ab = a ^ b;
    // Reads `bc` before it is overwritten below. For bits a = 1, b = 0, c = 1, both differences
    // are 1 and the result is 0 ^ 1 = 1, the majority.
    typename R::Word t2 = R::bigSigma0(a) + (b ^ (ab & bc));
    bc = ab;
    d += t1;
    h = t1 + t2;
}

// The eight working words, renamed through eight steps at a time.
template <class R>
struct State {
    using Word = typename R::Word;
    Word a, b, c, d, e, f, g, h;
    Word bc;  // b ^ c for the next step's Maj
    explicit State(const Word hv[8])
        : a(hv[0]), b(hv[1]), c(hv[2]), d(hv[3]), e(hv[4]), f(hv[5]), g(hv[6]), h(hv[7]), bc(hv[1] ^ hv[2]) {}
    // Eight steps with the sums K[t] + W[t] of these rounds.
    __attribute__((always_inline)) void eightSteps(const Word *kw) {
        // Each step writes its new first word into the variable passed as h, which the next call
        // passes as a. After eight steps every name is back in its own role and `bc` holds b ^ c
        // again, so calls can follow one another directly.
        step<R>(a, b, d, e, f, g, h, kw[0], bc);
        step<R>(h, a, c, d, e, f, g, kw[1], bc);
        step<R>(g, h, b, c, d, e, f, kw[2], bc);
        step<R>(f, g, a, b, c, d, e, kw[3], bc);
        step<R>(e, f, h, a, b, c, d, kw[4], bc);
        step<R>(d, e, g, h, a, b, c, kw[5], bc);
        step<R>(c, d, f, g, h, a, b, kw[6], bc);
        step<R>(b, c, e, f, g, h, a, kw[7], bc);
    }
    // Adds to the chaining values from before the block, which must therefore stay unchanged in hv
    // while the rounds work on copies.
    void addInto(Word hv[8]) const {
        hv[0] += a;
        hv[1] += b;
        hv[2] += c;
        hv[3] += d;
        hv[4] += e;
        hv[5] += f;
        hv[6] += g;
        hv[7] += h;
    }
};

template <class R>
__attribute__((always_inline)) inline void compressBlock(typename R::Word hv[8], const uint8_t *p) {
    using Word = typename R::Word;
    const Word *k = R::constants();
    Word w[R::kRounds];
    for (int t = 0; t < 16; t++) w[t] = R::load(p + sizeof(Word) * t);
    // Starts at 16 because the furthest reference is 16 words back: w[16] is made from w[0], w[1],
    // w[9] and w[14]. The sums wrap at the word size, as the algorithm requires.
    for (int t = 16; t < R::kRounds; t++)
        w[t] = w[t - 16] + R::smallSigma0(w[t - 15]) + w[t - 7] + R::smallSigma1(w[t - 2]);
    State<R> s(hv);
    for (int i = 0; i < R::kRounds; i += 8) {
        Word kw[8];
        for (int j = 0; j < 8; ++j) kw[j] = k[i + j] + w[i + j];
        s.eightSteps(kw);
    }
    s.addInto(hv);
}

void compress512Portable(uint64_t hv[8], const uint8_t *p, size_t blocks) {
    for (; blocks > 0; blocks--, p += 128) compressBlock<Rounds512>(hv, p);
}


}  // namespace

// hv carries over from block to block, so blocks must come in message order. Both paths take and
// leave the words in the same order, which lets a message mix calls of any block count; p must
// have 64 bytes for each block.
void Sha2::compress256(uint32_t hv[8], const uint8_t *p, size_t blocks) {
    if (ShaExtensions::available()) {
        ShaExtensions::sha256Blocks(hv, p, blocks);
        return;
    }
    for (; blocks > 0; blocks--, p += 64) compressBlock<Rounds256>(hv, p);
}

void Sha2::compress512(uint64_t hv[8], const uint8_t *p, size_t blocks) {
    if (Sha512Avx2::available()) {
        Sha512Avx2::blocks(hv, p, blocks);
        return;
    }
    // Reached without AVX2, BMI1 and BMI2; a count of 0 leaves hv unchanged on either path.
    compress512Portable(hv, p, blocks);
}
