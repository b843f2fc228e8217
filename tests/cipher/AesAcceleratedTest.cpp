// The AES engine on the processor's AES instructions against its portable table
// code: every mode, all three key sizes, many lengths (around the eight-block
// groups the accelerated loops take), in place and not, and streams cut into
// pieces. On a processor without the instructions both runs take the portable
// code and the test says so.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "cipher/AesEngine.h"
#include "cipher/AesNi.h"
#include "core/CpuFeatures.h"
#include "tests/support/Oracle.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Path {
    explicit Path(bool accelerated) { CpuFeatures::setAllowed(CpuFeatures::kAes, accelerated); }
    ~Path() { CpuFeatures::setAllowed(CpuFeatures::kAes, true); }
};

enum class Mode { EcbEnc, EcbDec, CbcEnc, CbcDec, Ctr, Cfb1Enc, Cfb1Dec };

const Mode kModes[] = {Mode::EcbEnc, Mode::EcbDec, Mode::CbcEnc, Mode::CbcDec, Mode::Ctr, Mode::Cfb1Enc,
                       Mode::Cfb1Dec};

bool encryptionSchedule(Mode m) {
    return m != Mode::EcbDec && m != Mode::CbcDec;
}

// Runs `mode` over data cut at `cuts` (byte offsets; block modes get whole
// blocks), carrying the chain / counter between the pieces. Returns output,
// then the final chain or counter, keystream and position.
Bytes run(Mode mode, const Bytes &key, const Bytes &iv, const Bytes &data, const std::vector<size_t> &cuts,
          bool inPlace) {
    AesEngine aes;
    EXPECT_TRUE(aes.setKey(key.data(), key.size(), encryptionSchedule(mode)));
    Bytes out(data.size());
    Bytes buf = data;
    uint8_t chain[16], keystream[16] = {};
    std::copy(iv.begin(), iv.end(), chain);
    uint32_t position = 0;
    size_t from = 0;
    std::vector<size_t> ends = cuts;
    ends.push_back(data.size());
    for (size_t to : ends) {
        if (to < from) continue;
        const size_t n = to - from;
        const uint8_t *in = inPlace ? buf.data() + from : data.data() + from;
        uint8_t *o = inPlace ? buf.data() + from : out.data() + from;
        switch (mode) {
            case Mode::EcbEnc: aes.ecbEncrypt(in, n, o); break;
            case Mode::EcbDec: aes.ecbDecrypt(in, n, o); break;
            case Mode::CbcEnc: aes.cbcEncrypt(in, n, o, chain); break;
            case Mode::CbcDec: aes.cbcDecrypt(in, n, o, chain); break;
            case Mode::Cfb1Enc: aes.cfb1Encrypt(in, n, o, chain); break;
            case Mode::Cfb1Dec: aes.cfb1Decrypt(in, n, o, chain); break;
            case Mode::Ctr:
                if (inPlace)
                    aes.ctrCrypt(o, n, chain, keystream, position);
                else
                    aes.ctrCrypt(in, o, n, chain, keystream, position);
                break;
        }
        from = to;
    }
    Bytes r = inPlace ? buf : out;
    r.insert(r.end(), chain, chain + 16);
    r.insert(r.end(), keystream, keystream + 16);
    r.push_back(static_cast<uint8_t>(position));
    return r;
}

bool blockMode(Mode m) {
    return m != Mode::Ctr && m != Mode::Cfb1Enc && m != Mode::Cfb1Dec;
}

}  // namespace

TEST(AesAccelerated, SameBytesAsPortableCodeInEveryMode) {
    if (!AesNi::available()) std::printf("note: no AES instructions here; both runs are portable\n");
    std::mt19937 gen(2323);
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
    for (size_t n : {1008u, 1024u, 1040u, 4096u + 5u, 16384u, 16384u + 127u}) lengths.push_back(n);
    int compared = 0;
    for (size_t keyBytes : {16u, 24u, 32u}) {
        for (Mode mode : kModes) {
            for (size_t len : lengths) {
                // One bit per byte makes CFB-1 slow: keep it to short inputs.
                if ((mode == Mode::Cfb1Enc || mode == Mode::Cfb1Dec) && len > 80) continue;
                const Bytes key = testsupport::randomBytes(gen(), keyBytes);
                Bytes iv = testsupport::randomBytes(gen(), 16);
                // Counters near a carry into the upper 64 bits and the all-ones wrap.
                if (mode == Mode::Ctr && len % 3 == 0) std::fill(iv.begin() + (len % 2 ? 0 : 8), iv.end(), 0xff);
                const Bytes data = testsupport::randomBytes(gen(), len);
                std::vector<size_t> cuts;
                if (len % 4 == 1) {
                    for (int c = 0; c < 3; ++c) cuts.push_back(len ? gen() % (len + 1) : 0);
                    std::sort(cuts.begin(), cuts.end());
                    if (blockMode(mode))
                        for (size_t &c : cuts) c -= c % 16;
                }
                const bool inPlace = len % 2 == 0;
                Bytes portable, accelerated;
                {
                    Path p(false);
                    ASSERT_FALSE(AesNi::available());
                    portable = run(mode, key, iv, data, cuts, inPlace);
                }
                accelerated = run(mode, key, iv, data, cuts, inPlace);
                ASSERT_EQ(portable, accelerated) << "key " << keyBytes << " bytes, mode " << int(mode)
                                                 << ", length " << len << ", pieces " << cuts.size() + 1;
                ++compared;
            }
        }
    }
    EXPECT_GT(compared, 5000);
}

// Single blocks (as the TLS and key-wrap callers use them) on both paths, and a
// decryption that undoes an encryption made on the other path.
TEST(AesAccelerated, SingleBlocksAndCrossPathRoundTrip) {
    std::mt19937 gen(99);
    for (size_t keyBytes : {16u, 24u, 32u}) {
        for (int k = 0; k < 50; ++k) {
            const Bytes key = testsupport::randomBytes(gen(), keyBytes);
            const Bytes block = testsupport::randomBytes(gen(), 16);
            AesEngine enc, dec;
            ASSERT_TRUE(enc.setKey(key.data(), keyBytes, true));
            ASSERT_TRUE(dec.setKey(key.data(), keyBytes, false));
            uint8_t a[16], b[16], back[16];
            {
                Path p(false);
                enc.encryptBlock(block.data(), a);
            }
            enc.encryptBlock(block.data(), b);
            ASSERT_EQ(Bytes(a, a + 16), Bytes(b, b + 16));
            dec.decryptBlock(a, back);
            ASSERT_EQ(Bytes(back, back + 16), block);
            {
                Path p(false);
                dec.decryptBlock(b, back);
            }
            ASSERT_EQ(Bytes(back, back + 16), block);
        }
    }
}
