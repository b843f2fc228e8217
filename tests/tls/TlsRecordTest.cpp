// Record protection and checking: round trips for every suite in both
// versions, the padding rule, CBC chaining across records checked by openssl,
// and truncated, bit-flipped and forged records refused without harm.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "core/StringBuffer.h"
#include "runtime/LogNull.h"
#include "runtime/Logger.h"
#include "tests/support/Oracle.h"
#include "tests/tls/TlsTestUtil.h"
#include "tls/TlsRawRecord.h"
#include "tls/TlsSecurityParams.h"

using namespace testsupport;

namespace {

struct Suite {
    uint32_t minor;
    uint8_t code;  // 0 for no protection at all
};

// A writer with the client's write keys in force and a reader holding the
// same keys for reading, as the server side of the connection would.
struct Pair {
    TlsProtocol writer, reader;
    explicit Pair(Suite s) {
        LogNull log;
        writer.minorVersion = reader.minorVersion = s.minor;
        if (s.code == 0) return;
        for (TlsProtocol *e : {&writer, &reader}) {
            tlstest::prepare(*e, s.minor, s.code);
            EXPECT_TRUE(e->computeMasterSecret(log));
            EXPECT_TRUE(e->derive_keys(log));
        }
        writer.installOutgoingParams(writer.pendingWriteParams);
        writer.pendingWriteParams = TlsSecurityParams::createNew();
        reader.installIncomingParams(reader.pendingWriteParams);
        reader.pendingWriteParams = TlsSecurityParams::createNew();
    }
    bool seal(const std::vector<uint8_t> &data, DataBuffer &rec, uint32_t type = 23) {
        LogNull log;
        const bool ok =
            writer.sealRecord(data.data(), (uint32_t)data.size(), type, 3, writer.minorVersion, rec, log);
        writer.advanceWriteSeq();
        return ok;
    }
    bool open(const DataBuffer &rec, TlsRawRecord &out, std::string *err = nullptr) {
        Logger log;
        uint32_t used = 0;
        const bool ok = reader.takeRecordFromBytes(rec.getData(), rec.getSize(), used, out, log);
        if (err) {
            StringBuffer sb;
            log.getLastErrorText(sb);
            *err = sb.getString();
        }
        return ok;
    }
};

std::string name(const ::testing::TestParamInfo<Suite> &i) {
    char b[32];
    snprintf(b, sizeof(b), "%s_%02X", i.param.minor ? "tls10" : "ssl30", i.param.code);
    return b;
}

class TlsRecordSuites : public ::testing::TestWithParam<Suite> {};

TEST_P(TlsRecordSuites, RoundTripsAcrossChainedRecords) {
    Pair p(GetParam());
    const size_t lens[] = {1, 10, 27, 0, 16, 255, 1000, 16384};
    for (size_t i = 0; i < sizeof(lens) / sizeof(lens[0]); ++i) {
        std::vector<uint8_t> data = tlstest::pattern((uint8_t)i, lens[i]);
        DataBuffer rec;
        ASSERT_TRUE(p.seal(data, rec)) << lens[i];
        TlsRawRecord got;
        std::string err;
        ASSERT_TRUE(p.open(rec, got, &err)) << lens[i] << ": " << err;
        EXPECT_EQ(got.contentType, 23u);
        ASSERT_EQ(got.body.getSize(), lens[i]);
        if (lens[i]) EXPECT_EQ(memcmp(got.body.getData(), data.data(), lens[i]), 0);
    }
    // The read sequence number moved once per record.
    EXPECT_EQ(p.reader.readSeqNum[7], 8);
}

TEST_P(TlsRecordSuites, EveryFlippedByteIsRefused) {
    const Suite s = GetParam();
    if (s.code == 0) GTEST_SKIP() << "nothing protects a plain record";
    std::vector<uint8_t> data = tlstest::pattern(5, 40);
    DataBuffer good;
    {
        Pair p(s);
        ASSERT_TRUE(p.seal(data, good));
    }
    // Every byte of the body flipped in one bit, and the content type and
    // version bytes of the header (which the MAC covers; the SSL 3.0 MAC
    // leaves the major version out).
    for (uint32_t i = 0; i < good.getSize(); ++i) {
        if (i == 3 || i == 4 || (s.minor == 0 && i == 1)) continue;
        for (uint8_t bit : {0x01, 0x80}) {
            Pair p(s);
            DataBuffer bad;
            bad.appendDb(good);
            const_cast<uint8_t *>(bad.getData())[i] ^= bit;
            TlsRawRecord got;
            std::string err;
            EXPECT_FALSE(p.open(bad, got, &err)) << "byte " << i;
            EXPECT_EQ(p.reader.readSeqNum[7], 0) << "byte " << i;
        }
    }
}

TEST_P(TlsRecordSuites, TruncatedRecordsAreRefused) {
    const Suite s = GetParam();
    std::vector<uint8_t> data = tlstest::pattern(9, 33);
    DataBuffer good;
    {
        Pair p(s);
        ASSERT_TRUE(p.seal(data, good));
    }
    for (uint32_t cut = 0; cut < good.getSize(); ++cut) {
        Pair p(s);
        TlsRawRecord got;
        uint32_t used = 7;
        LogNull log;
        // Fewer bytes than the header announces: not a record yet.
        EXPECT_FALSE(p.reader.takeRecordFromBytes(good.getData(), cut, used, got, log));
        EXPECT_EQ(used, 0u);
        if (cut < 5 || s.code == 0) continue;
        // The header made to announce the shorter body: it must not check out.
        DataBuffer shortRec;
        shortRec.append(good.getData(), cut);
        uint8_t *h = const_cast<uint8_t *>(shortRec.getData());
        h[3] = (uint8_t)((cut - 5) >> 8);
        h[4] = (uint8_t)(cut - 5);
        EXPECT_FALSE(p.reader.takeRecordFromBytes(shortRec.getData(), cut, used, got, log)) << cut;
    }
}

INSTANTIATE_TEST_SUITE_P(All, TlsRecordSuites,
                         ::testing::Values(Suite{1, 0}, Suite{1, 0x04}, Suite{1, 0x05}, Suite{1, 0x0A},
                                           Suite{1, 0x2F}, Suite{1, 0x35}, Suite{0, 0x04}, Suite{0, 0x05},
                                           Suite{0, 0x0A}, Suite{0, 0x2F}, Suite{0, 0x35}),
                         name);

TEST(TlsRecordPadding, ShortestPaddingToWholeBlocks) {
    // AES with SHA-1: 10 + 20 + 2 = 32 and 27 + 20 + 1 = 48 bytes.
    const struct {
        size_t len;
        uint32_t protectedLen;
    } cases[] = {{10, 32}, {27, 48}, {11, 32}, {12, 48}, {0, 32}};
    for (const auto &c : cases) {
        Pair p(Suite{1, 0x2F});
        DataBuffer rec;
        ASSERT_TRUE(p.seal(tlstest::pattern(1, c.len), rec));
        EXPECT_EQ(rec.getSize() - 5, c.protectedLen) << c.len;
        EXPECT_EQ(((uint32_t)rec.getData()[3] << 8 | rec.getData()[4]), c.protectedLen);
    }
    // RC4 adds no padding: body plus MAC.
    Pair rc4(Suite{1, 0x04});
    DataBuffer rec;
    ASSERT_TRUE(rc4.seal(tlstest::pattern(1, 10), rec));
    EXPECT_EQ(rec.getSize(), 5u + 10 + 16);
}

// A forged record whose plain text is chosen: encrypted with the writer's
// cipher directly, so the reader's padding and MAC checks see it.
bool forge(Pair &p, const std::vector<uint8_t> &plain, DataBuffer &rec) {
    LogNull log;
    DataBuffer in, out;
    in.append(plain.data(), (uint32_t)plain.size());
    if (!p.writer.writeParams->crypt.encryptBytes(in, out, log, false)) return false;
    const uint8_t hdr[5] = {23, 3, (uint8_t)p.writer.minorVersion, (uint8_t)(out.getSize() >> 8),
                            (uint8_t)out.getSize()};
    rec.clear();
    rec.append(hdr, 5);
    rec.appendDb(out);
    return true;
}

TEST(TlsRecordPadding, ForgedPaddingIsAFailureNotACrash) {
    const struct {
        const char *what;
        std::vector<uint8_t> plain;
        const char *error;
    } cases[] = {
        // Last byte 255 in a 32-byte body: everything goes as padding.
        {"pad 255", std::vector<uint8_t>(32, 0xFF), "SSL/TLS record shorter than MAC length!"},
        {"pad 255 other bytes",
         [] {
             auto v = tlstest::pattern(1, 32);
             v[31] = 0xFF;
             return v;
         }(),
         "SSL/TLS record shorter than MAC length!"},
        // Padding length 3 with unequal padding bytes, MAC garbage.
        {"uneven padding",
         [] {
             auto v = tlstest::pattern(1, 48);
             v[47] = 3;
             return v;
         }(),
         "Invalid MAC"},
        {"pad fits, MAC wrong",
         [] {
             auto v = tlstest::pattern(1, 48);
             v[47] = 0;
             return v;
         }(),
         "Invalid MAC"},
    };
    for (const auto &c : cases) {
        Pair p(Suite{1, 0x2F});
        DataBuffer rec;
        ASSERT_TRUE(forge(p, c.plain, rec));
        TlsRawRecord got;
        std::string err;
        EXPECT_FALSE(p.open(rec, got, &err)) << c.what;
        EXPECT_NE(err.find(c.error), std::string::npos) << c.what << ": " << err;
    }
    // A body that is not whole blocks is not handed to the cipher.
    Pair p(Suite{1, 0x2F});
    DataBuffer rec;
    ASSERT_TRUE(p.seal(tlstest::pattern(1, 20), rec));
    rec.shorten(1);
    const_cast<uint8_t *>(rec.getData())[4] -= 1;
    TlsRawRecord got;
    std::string err;
    EXPECT_FALSE(p.open(rec, got, &err));
    EXPECT_NE(err.find("Failed to decrypt SSL/TLS record."), std::string::npos) << err;
}

TEST(TlsRecordPadding, Ssl3PaddingShorterThanABlock) {
    // 16 bytes of padding (a whole block) are refused in SSL 3.0.
    Pair p(Suite{0, 0x2F});
    std::vector<uint8_t> data = tlstest::pattern(3, 11);
    uint8_t mac[20];
    p.writer.computeRecordMac(*p.writer.writeParams, true, 23, 3, 0, data.data(), 11, mac);
    std::vector<uint8_t> plain(data);
    plain.insert(plain.end(), mac, mac + 20);
    plain.insert(plain.end(), 17, 16);
    DataBuffer forged;
    ASSERT_TRUE(forge(p, plain, forged));
    TlsRawRecord got;
    std::string err;
    EXPECT_FALSE(p.open(forged, got, &err));
    EXPECT_NE(err.find("Invalid MAC"), std::string::npos) << err;
}

TEST(TlsRecordPadding, Ssl3LeavesPaddingBytesFree) {
    // SSL 3.0 only fixes the padding length; the bytes may hold anything.
    Pair p(Suite{0, 0x2F});
    std::vector<uint8_t> data = tlstest::pattern(3, 10);
    DataBuffer rec;
    ASSERT_TRUE(p.seal(data, rec));
    // Rebuild the plain text with other padding bytes and encrypt it afresh.
    Pair q(Suite{0, 0x2F});
    LogNull log;
    uint8_t mac[20];
    q.writer.computeRecordMac(*q.writer.writeParams, true, 23, 3, 0, data.data(), 10, mac);
    std::vector<uint8_t> plain(data);
    plain.insert(plain.end(), mac, mac + 20);
    plain.push_back(0xAB);
    plain.push_back(1);
    DataBuffer forged;
    ASSERT_TRUE(forge(q, plain, forged));
    TlsRawRecord got;
    std::string err;
    ASSERT_TRUE(q.open(forged, got, &err)) << err;
    EXPECT_EQ(got.body.getSize(), 10u);
}

// The write side's CBC state runs across records: the concatenated bodies of
// two records are one CBC stream under the key block's IV. openssl decrypts
// them and Python checks the HMAC of each record.
TEST(TlsRecordOracle, CbcChainAndMacMatchOpenssl) {
    if (!haveProgram("openssl") || !haveProgram("python3")) GTEST_SKIP() << "openssl or python3 missing";
    struct Row {
        uint8_t code;
        const char *cipher;
        uint32_t keyBytes, ivBytes;
    } rows[] = {{0x2F, "aes-128-cbc", 16, 16}, {0x35, "aes-256-cbc", 32, 16}, {0x0A, "des-ede3-cbc", 24, 8}};
    for (const Row &r : rows) {
        Pair p(Suite{1, r.code});
        DataBuffer rec1, rec2, bodies;
        std::vector<uint8_t> d1 = tlstest::pattern(1, 10), d2 = tlstest::pattern(2, 27);
        ASSERT_TRUE(p.seal(d1, rec1));
        ASSERT_TRUE(p.seal(d2, rec2));
        bodies.append(rec1.getData() + 5, rec1.getSize() - 5);
        bodies.append(rec2.getData() + 5, rec2.getSize() - 5);
        // The client write key and IV from a fresh derivation.
        TlsProtocol e;
        LogNull log;
        tlstest::prepare(e, 1, r.code);
        ASSERT_TRUE(e.computeMasterSecret(log));
        uint8_t kb[256];
        uint8_t seed[64];
        memcpy(seed, e.serverHello->random.getData(), 32);
        memcpy(seed + 32, e.clientHello->random.getData(), 32);
        ASSERT_TRUE(TlsProtocol::tls1Prf(e.masterSecret.getData(), 48, "key expansion", seed, 64, kb, 256));
        const std::string macKey = toHex(kb, 20);
        const std::string key = toHex(kb + 40, r.keyBytes);
        const std::string iv = toHex(kb + 40 + 2 * r.keyBytes, r.ivBytes);
        OracleResult dec =
            runOracle(std::string("openssl enc -d -") + r.cipher + " -nopad -K " + key + " -iv " + iv,
                      Bytes(bodies.getData(), bodies.getData() + bodies.getSize()));
        ASSERT_EQ(dec.exitCode, 0) << r.cipher;
        ASSERT_EQ(dec.out.size(), bodies.getSize());
        const size_t len1 = rec1.getSize() - 5;
        // Each plain text: data, HMAC-SHA1 over seq/type/version/length/data, padding.
        std::string script = R"PY(
import hmac, hashlib, sys
key = bytes.fromhex(sys.argv[1]); data = sys.stdin.buffer.read(); cut = int(sys.argv[2])
lens = [10, 27]
for i, part in enumerate((data[:cut], data[cut:])):
    n = lens[i]; pad = part[-1]
    assert all(b == pad for b in part[len(part) - pad - 1:]), 'padding'
    assert len(part) == n + 20 + pad + 1, 'length'
    hdr = i.to_bytes(8, 'big') + bytes([23, 3, 1]) + n.to_bytes(2, 'big')
    assert hmac.new(key, hdr + part[:n], hashlib.sha1).digest() == part[n:n + 20], 'mac'
print('ok')
)PY";
        std::string cmd =
            "import sys\nsys.argv = ['x', '" + macKey + "', '" + std::to_string(len1) + "']\n" + script;
        OracleResult chk = runPython(cmd, dec.out);
        EXPECT_EQ(chk.exitCode, 0) << r.cipher;
        EXPECT_EQ(toString(chk.out), "ok\n") << r.cipher;
        // The plain texts are the records' data.
        EXPECT_EQ(memcmp(dec.out.data(), d1.data(), 10), 0);
        EXPECT_EQ(memcmp(dec.out.data() + len1, d2.data(), 27), 0);
    }
}

}  // namespace
