// SHA-384 and SHA-512 on the AVX2/BMI compression against the portable compression on the same
// machine: every length up to 300 bytes and lengths around many block counts, in one piece and in
// random pieces, from unaligned memory; and the compression itself over 0..11 blocks (pairs of
// blocks and a lone last block take different paths; no block must read and change nothing) from
// random chaining values. On a processor
// without AVX2, BMI1 and BMI2 both runs take the portable code and the test says so.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "core/CpuFeatures.h"
#include "digest/Sha2.h"
#include "digest/Sha512Avx2.h"
#include "tests/digest/DigestTestUtil.h"

using namespace digesttest;

namespace {

// Turns the vector path off for its lifetime.
struct PortableOnly {
    PortableOnly() { CpuFeatures::setAllowed(CpuFeatures::kAvx2 | CpuFeatures::kBmi2, false); }
    ~PortableOnly() { CpuFeatures::setAllowed(CpuFeatures::kAvx2 | CpuFeatures::kBmi2, true); }
};

void noteIfAbsent() {
    if (!Sha512Avx2::available()) std::printf("note: no AVX2, BMI1 and BMI2 here; both runs are portable\n");
}

}  // namespace

TEST(Sha512Avx2, SameDigestsAsPortableCode) {
    noteIfAbsent();
    std::vector<uint32_t> lengths;
    for (uint32_t n = 0; n <= 300; ++n) lengths.push_back(n);
    for (uint32_t blocks = 3; blocks <= 12; ++blocks)
        for (uint32_t n :
             {128 * blocks - 17, 128 * blocks - 1, 128 * blocks, 128 * blocks + 1, 128 * blocks + 112})
            lengths.push_back(n);
    for (uint32_t n : {16384u, 16384u + 127u, 100000u}) lengths.push_back(n);
    std::mt19937 gen(512);
    int compared = 0;
    for (uint32_t len : lengths) {
        // One byte in front, so the data the compression reads from the caller's memory is unaligned.
        const Bytes buffer = testsupport::randomBytes(gen(), len + 1);
        const Bytes data(buffer.begin() + 1, buffer.end());
        const Pieces whole{data, wholeMessage(data)};
        const Pieces cut{data, randomParts(gen, len)};
        for (const Pieces *m : {&whole, &cut}) {
            for (auto create : {&Sha2::createSha384, &Sha2::createSha512}) {
                std::string portable;
                {
                    PortableOnly off;
                    ASSERT_FALSE(Sha512Avx2::available());
                    portable = runSha2(create(), *m);
                }
                ASSERT_EQ(runSha2(create(), *m), portable)
                    << (create == &Sha2::createSha384 ? "SHA-384, " : "SHA-512, ") << len << " bytes"
                    << (m == &cut ? " in random pieces" : "");
                ++compared;
            }
        }
    }
    EXPECT_GT(compared, 1000);
}

TEST(Sha512Avx2, CompressionOfEachBlockCountFromRandomChainingValues) {
    noteIfAbsent();
    std::mt19937_64 gen(1280);
    for (size_t blocks = 0; blocks <= 11; ++blocks) {
        for (int trial = 0; trial < 20; ++trial) {
            const Bytes buffer = testsupport::randomBytes(gen(), 128 * blocks + 8);
            const uint8_t *data = buffer.data() + trial % 8;
            uint64_t start[8];
            for (uint64_t &w : start) w = gen();
            uint64_t portable[8], accelerated[8];
            std::memcpy(portable, start, sizeof start);
            std::memcpy(accelerated, start, sizeof start);
            {
                PortableOnly off;
                Sha2::compress512(portable, data, blocks);
            }
            Sha2::compress512(accelerated, data, blocks);
            for (int k = 0; k < 8; ++k)
                ASSERT_EQ(accelerated[k], portable[k])
                    << blocks << " blocks, trial " << trial << ", word " << k;
        }
    }
}
