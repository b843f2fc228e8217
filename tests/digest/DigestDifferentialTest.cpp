// Every engine against independent implementations: Python's hashlib, `openssl dgst` (MD4 through
// OpenSSL's legacy provider) and Perl's Digest::MD2, over random lengths fed in random pieces, and
// over the lengths around the block and padding boundaries.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/CpuFeatures.h"
#include "digest/ShaExtensions.h"
#include "tests/digest/DigestTestUtil.h"

using namespace digesttest;

namespace {

// Lengths where the padding and the block buffering change behaviour: one final block or two, a
// block that fills exactly, whole blocks taken from the caller's memory.
const uint32_t kBoundaryLengths[] = {0,   1,   15,  16,  17,  31,  32,  55,  56,  57,  63,  64,  65,
                                     111, 112, 113, 119, 120, 127, 128, 129, 191, 192, 200, 255, 256};

std::vector<Pieces> makeMessages(uint32_t seed, size_t randomCount, uint32_t maxLen) {
    std::mt19937 gen(seed);
    std::vector<Pieces> r;
    for (uint32_t len : kBoundaryLengths) {
        Bytes data = testsupport::randomBytes(seed * 1000 + len, len);
        r.push_back({data, wholeMessage(data)});
        r.push_back({data, randomParts(gen, len)});
    }
    for (size_t k = 0; k < randomCount; k++) {
        uint32_t len = gen() % (maxLen + 1);
        Bytes data = testsupport::randomBytes(gen(), len);
        r.push_back({data, randomParts(gen, len)});
    }
    return r;
}

void compareWith(const std::string &engine, const std::vector<Pieces> &messages,
                 const std::vector<std::string> &expected) {
    Engine e = engineNamed(engine);
    ASSERT_TRUE(e.run);
    ASSERT_EQ(expected.size(), messages.size()) << "the oracle for " << engine << " did not answer";
    for (size_t k = 0; k < messages.size(); k++) {
        std::string parts;
        for (uint32_t n : messages[k].parts) parts += std::to_string(n) + " ";
        EXPECT_EQ(e.run(messages[k]), expected[k])
            << engine << ", " << messages[k].data.size() << " bytes in pieces " << parts;
    }
}

std::vector<Bytes> dataOf(const std::vector<Pieces> &messages) {
    std::vector<Bytes> r;
    for (const Pieces &p : messages) r.push_back(p.data);
    return r;
}

}  // namespace

TEST(DigestDifferential, AgainstPythonHashlib) {
    uint32_t seed = 11;
    for (const char *engine : {"md5", "sha1", "sha256", "sha384", "sha512"}) {
        SCOPED_TRACE(engine);
        std::vector<Pieces> messages = makeMessages(seed++, 150, 2000);
        compareWith(engine, messages, pythonDigests(engine, dataOf(messages)));
    }
}

// SHA-1 and SHA-256 take the processor's SHA instructions when it has them, SHA-384 and SHA-512
// a build for AVX2 and BMI2; the portable code must give the same digests on such a machine too.
TEST(DigestDifferential, PortableShaCodeAgainstPythonHashlib) {
    struct Restore {
        ~Restore() { CpuFeatures::setAllowed(CpuFeatures::kSha | CpuFeatures::kBmi2, true); }
    } restore;
    CpuFeatures::setAllowed(CpuFeatures::kSha | CpuFeatures::kBmi2, false);
    ASSERT_FALSE(ShaExtensions::available());
    uint32_t seed = 21;
    for (const char *engine : {"sha1", "sha256", "sha384", "sha512"}) {
        SCOPED_TRACE(engine);
        std::vector<Pieces> messages = makeMessages(seed++, 100, 2000);
        compareWith(engine, messages, pythonDigests(engine, dataOf(messages)));
    }
}

TEST(DigestDifferential, AgainstOpensslDgst) {
    ASSERT_TRUE(testsupport::haveProgram("openssl"));
    uint32_t seed = 31;
    for (const char *engine : {"md5", "sha1", "sha256", "sha384", "sha512"}) {
        SCOPED_TRACE(engine);
        std::vector<Pieces> messages = makeMessages(seed++, 20, 5000);
        compareWith(engine, messages, opensslDigests(std::string("-") + engine, dataOf(messages)));
    }
}

TEST(DigestDifferential, Md4AgainstOpensslLegacyProvider) {
    ASSERT_TRUE(testsupport::haveProgram("openssl"));
    std::vector<Pieces> messages = makeMessages(41, 100, 2000);
    compareWith("md4", messages, opensslDigests("-md4 -provider legacy -provider default", dataOf(messages)));
}

TEST(DigestDifferential, Md2AgainstPerlDigestMd2) {
    ASSERT_TRUE(perlHasMd2()) << "Perl's Digest::MD2 (Debian libdigest-md2-perl) is needed";
    std::vector<Pieces> messages = makeMessages(51, 100, 2000);
    compareWith("md2", messages, perlMd2Digests(dataOf(messages)));
}
