// PKCS#1 paddings: block layouts and size limits, the lenient v1.5 decoder's documented cases, MGF1
// against Python's hashlib, OAEP and PSS blocks against Python-built blocks (through the seed/salt
// seam), decryption vectors, and raw RSA round trips with openssl through a key openssl made.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "digest/HashAlgorithm.h"
#include "pubkey/Pkcs1Padding.h"
#include "runtime/Logger.h"
#include "tests/pubkey/MpTestUtil.h"
#include "tests/support/Oracle.h"
#include "tests/support/Require.h"

using testsupport::Bytes;

namespace {

std::string hexOf(const DataBuffer &db) {
    return testsupport::toHex(db.getData(), db.getSize());
}

// Reads pairs of digits; an odd digit at the end is ignored.
Bytes unhex(const std::string &h) {
    Bytes b;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        b.push_back((uint8_t)std::stoul(h.substr(i, 2), nullptr, 16));
    return b;
}

std::string errorsOf(Logger &log) {
    StringBuffer sb;
    log.getLastErrorText(sb);
    return sb.getString();
}

// Python building blocks: MGF1, OAEP and PSS encodings with a given seed or salt.
const char *kPyPkcs1 = R"PY(
import sys, hashlib
H = {1: 'sha1', 7: 'sha256', 2: 'sha384', 3: 'sha512', 5: 'md5'}
def mgf1(h, seed, n):
    out = b''; c = 0
    while len(out) < n:
        out += hashlib.new(h, seed + c.to_bytes(4, 'big')).digest(); c += 1
    return out[:n]
def xor(a, b): return bytes(x ^ y for x, y in zip(a, b))
def oaep(h, k, msg, label, seed):
    hl = hashlib.new(h).digest_size
    db = hashlib.new(h, label).digest() + b'\0' * (k - len(msg) - 2 * hl - 2) + b'\1' + msg
    mdb = xor(db, mgf1(h, seed, k - hl - 1))
    return b'\0' + xor(seed, mgf1(h, mdb, hl)) + mdb
def pss(h, modbits, mhash, salt):
    embits = modbits - 1; emlen = (embits + 7) // 8; hl = hashlib.new(h).digest_size
    hh = hashlib.new(h, b'\0' * 8 + mhash + salt).digest()
    db = b'\0' * (emlen - len(salt) - hl - 2) + b'\1' + salt
    mdb = bytearray(xor(db, mgf1(h, hh, emlen - hl - 1)))
    mdb[0] &= 0xFF >> (8 * emlen - embits)
    return bytes(mdb) + hh + b'\xbc'
for line in sys.stdin:
    p = line.split()
    if not p: continue
    f = lambda s: bytes.fromhex('' if s == '-' else s)
    if p[0] == 'mgf1': print(mgf1(H[int(p[1])], f(p[2]), int(p[3])).hex())
    elif p[0] == 'oaep': print(oaep(H[int(p[1])], int(p[2]), f(p[3]), f(p[4]), f(p[5])).hex())
    elif p[0] == 'pss': print(pss(H[int(p[1])], int(p[2]), f(p[3]), f(p[4])).hex())
)PY";

// Sends all requests to one Python process and returns its output lines in order. The exit code
// isn't looked at: a script that fails part way gives fewer lines, which callers catch by
// asserting that the sizes match before they index.
std::vector<std::string> runPyPkcs1(const std::vector<std::string> &lines) {
    std::string in;
    for (const auto &l : lines) in += l + "\n";
    testsupport::OracleResult r = testsupport::runPython(kPyPkcs1, testsupport::toBytes(in));
    std::vector<std::string> out;
    std::istringstream is(testsupport::toString(r.out));
    std::string l;
    while (std::getline(is, l)) out.push_back(l);
    return out;
}

// The script splits its input on whitespace, so an empty field would vanish and shift the
// arguments after it. A "-" holds the place, and the script turns it back into empty bytes.
std::string hx(const Bytes &b) {
    return b.empty() ? "-" : testsupport::toHex(b);
}

// Makes the encoders draw the given bytes as their seed or salt for as long as the guard lives.
// The reset is in the destructor so that it also runs when an ASSERT returns from the test early;
// otherwise the fixed bytes would leak into later tests.
struct SeamGuard {
    explicit SeamGuard(const Bytes &b) { pkcs1SetFixedRandomForTests(b.data(), (uint32_t)b.size()); }
    ~SeamGuard() { pkcs1SetFixedRandomForTests(nullptr, 0); }
};

}  // namespace

TEST(Pkcs1Padding, V15EncodeLayoutAndLimits) {
    Logger log;
    DataBuffer out;
    Bytes msg(117, 0x5A);  // k - 11 for a 1024-bit modulus
    ASSERT_TRUE(pkcs1_5_encode(msg.data(), 117, 2, 1024, out, log));
    ASSERT_EQ(out.getSize(), 128u);
    const uint8_t *b = out.getData();
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(b[1], 2);
    for (int i = 2; i < 10; ++i) EXPECT_NE(b[i], 0) << i;  // eight non-zero padding bytes
    EXPECT_EQ(b[10], 0);
    EXPECT_EQ(memcmp(b + 11, msg.data(), 117), 0);

    // The byte count rounds up: (1023 + 7) / 8 = 128. A 20-byte message leaves 128 - 3 - 20 = 105
    // bytes of 0xFF at indexes 2 to 106, with the separator at 107. The size stays 128 on a reused
    // buffer, so the encoder replaces old output and does not append.
    ASSERT_TRUE(pkcs1_5_encode(msg.data(), 20, 1, 1023, out, log));  // k = 128 as well
    EXPECT_EQ(out.getSize(), 128u);
    for (int i = 2; i < 128 - 21; ++i) EXPECT_EQ(out.getData()[i], 0xFF);

    // One byte over the limit of 128 - 11 = 117. The buffer still held the previous block, so the
    // size check shows that a refusal empties it.
    EXPECT_FALSE(pkcs1_5_encode(msg.data(), 118, 2, 1024, out, log));
    EXPECT_EQ(out.getSize(), 0u);
    EXPECT_NE(errorsOf(log).find("PKCS v1.5 message length too large"), std::string::npos);
    // Two header bytes, eight padding bytes and a separator already need 11 bytes, so even an
    // empty message is refused.
    EXPECT_FALSE(pkcs1_5_encode(msg.data(), 0, 1, 80, out, log));  // k = 10 < 11
}

TEST(Pkcs1Padding, V15DecodeCases) {
    struct Row {
        const char *name;
        int blockType;
        std::string block;  // hex
        bool ok;
        const char *msgOrError;
    };
    // The digits after ff and r count bytes, not hex characters. They sit on either side of the
    // decoder's minimum padding, which is 7 bytes for type 1 and 8 for type 2.
    const std::string ff7 = "ffffffffffffff", ff6 = "ffffffffffff";
    const std::string r7 = "01020304050607", r8 = "0102030405060708";
    // The rows pin down how lenient the decoder is. The leading zero may be absent, and type 1
    // does not check its second byte. For type 2 the first zero after the header ends the padding,
    // so the 7-byte row fails although another zero follows later. A separator in last place,
    // which would mean an empty message, is refused as well.
    const Row rows[] = {
        {"type 1, 7 bytes of ff", 1, "0001" + ff7 + "00" + "abcd", true, "abcd"},
        {"type 1 without the leading zero", 1, "01" + ff7 + "00" + "abcd", true, "abcd"},
        {"type 1, 6 bytes of ff", 1, "0001" + ff6 + "00" + "abcdef", false,
         "ps_len is too short for PKCS1.5 padding."},
        {"type 1 with any second byte", 1, "0002" + ff7 + ff7 + "00" + "11", true, "11"},
        {"type 1 bad separator", 1, "0001" + ff7 + "01" + "abcd", false, "Invalid PKCS v1.5 PS separator"},
        {"type 2, 8 padding bytes", 2, "0002" + r8 + "00" + "cafe", true, "cafe"},
        {"type 2 without the leading zero", 2, "02" + r8 + "00" + "cafe", true, "cafe"},
        {"type 2, 7 padding bytes", 2, "0002" + r7 + "00" + "cafe00", false, "Invalid PKCS v1.5 PS length"},
        {"type 2 separator last", 2, "0002" + r8 + r8 + "00", false, "Invalid PKCS v1.5 PS length"},
        {"type 2 no separator", 2, "0002" + r8 + r8, false, "Invalid PKCS v1.5 PS length"},
    };
    for (const Row &r : rows) {
        Logger log;
        DataBuffer out;
        // The marker byte 'x' is 0x78. On success the output must be 78 followed by the message,
        // and on failure the marker must be all that is left.
        out.append("x", 1);  // decoders append
        Bytes block = unhex(r.block);
        // 8 * 32 bits gives k = 32, which is longer than any block in the table, so the good rows
        // also show that a block shorter than the modulus is accepted.
        bool ok = Pkcs1_5_decode(block.data(), (uint32_t)block.size(), r.blockType, 8 * 32, out, log);
        EXPECT_EQ(ok, r.ok) << r.name;
        if (r.ok) {
            EXPECT_EQ(hexOf(out), std::string("78") + r.msgOrError) << r.name;
        } else {
            EXPECT_EQ(out.getSize(), 1u) << r.name;
            EXPECT_NE(errorsOf(log).find(r.msgOrError), std::string::npos) << r.name << ": " << errorsOf(log);
        }
    }
    Logger log;
    DataBuffer out;
    EXPECT_FALSE(Pkcs1_5_decode(nullptr, 5, 2, 1024, out, log));
    EXPECT_NE(errorsOf(log).find("PKCS v1.5 decode NULL input."), std::string::npos);
    // 1024 bits allow 128 bytes, so this block is one too long.
    Bytes longBlock(129, 1);
    EXPECT_FALSE(Pkcs1_5_decode(longBlock.data(), 129, 2, 1024, out, log));
    EXPECT_NE(errorsOf(log).find("Invalid PKCS v1.5 decode length"), std::string::npos);
    // Here the length equals k = 10, so it isn't too long; the refusal comes from a modulus below
    // the 11-byte minimum.
    Bytes tiny(10, 1);
    EXPECT_FALSE(Pkcs1_5_decode(tiny.data(), 10, 1, 80, out, log));
}

TEST(Pkcs1Padding, Mgf1AgreesWithPython) {
    if (!mptest::havePython()) GTEST_SKIP() << "python3 not available";
    Bytes seed = testsupport::randomBytes(41, 37);
    struct Row {
        uint32_t hash, len;
    };
    // The lengths fall on and around whole digests. For SHA-1 (20 bytes), 5 cuts the first digest
    // short, 20 uses exactly one, and 107 needs six with the last cut to 7 bytes. For SHA-512, 129
    // takes a single byte from a third digest.
    const Row rows[] = {{1, 5}, {1, 20}, {1, 107}, {7, 31}, {7, 300}, {3, 129}, {5, 16}};
    std::vector<std::string> lines, ours;
    Logger log;
    for (const Row &r : rows) {
        DataBuffer out;
        ASSERT_TRUE(pkcs1_mgf1(9, r.hash, seed.data(), (uint32_t)seed.size(), r.len, out, log));
        ASSERT_EQ(out.getSize(), r.len);
        ours.push_back(hexOf(out));
        lines.push_back("mgf1 " + std::to_string(r.hash) + " " + hx(seed) + " " + std::to_string(r.len));
    }
    std::vector<std::string> want = runPyPkcs1(lines);
    // Must come before the loop, which indexes both lists by the same i.
    ASSERT_EQ(want.size(), ours.size());
    for (size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], want[i]) << lines[i];
    DataBuffer out;
    // A null seed, an empty seed and a zero output length are each refused. Only the last call's
    // message is certain to be the one found below.
    EXPECT_FALSE(pkcs1_mgf1(42, 1, nullptr, 4, 10, out, log));
    EXPECT_FALSE(pkcs1_mgf1(42, 1, seed.data(), 0, 10, out, log));
    EXPECT_FALSE(pkcs1_mgf1(42, 1, seed.data(), 4, 0, out, log));
    EXPECT_NE(errorsOf(log).find("NULL input param in Mask Generation Function"), std::string::npos);
}

TEST(Pkcs1Padding, OaepAgreesWithPythonAndRoundTrips) {
    if (!mptest::havePython()) GTEST_SKIP() << "python3 not available";
    struct Row {
        uint32_t hash;
        uint32_t bits;
        size_t msgLen;
        const char *label;
    };
    // 86 is the largest SHA-1 message for 1024 bits (128 - 40 - 2), and 190 the largest SHA-256
    // one for 2048 bits (256 - 64 - 2). The 1031-bit row has a modulus that is not a whole number
    // of bytes.
    const Row rows[] = {{1, 1024, 0, ""},   {1, 1024, 86, ""},  {1, 2048, 33, "label"},
                        {7, 2048, 190, ""}, {7, 1031, 10, "x"}, {3, 4096, 100, ""}};
    std::vector<std::string> lines, ours;
    for (const Row &r : rows) {
        Logger log;
        Bytes msg = testsupport::randomBytes(r.bits + r.msgLen, r.msgLen);
        // An OAEP seed is exactly one digest long. Python gets the same bytes, which is what makes
        // the two blocks comparable.
        Bytes seed = testsupport::randomBytes(r.hash, (size_t)hashDigestLength(r.hash));
        Bytes label(r.label, r.label + strlen(r.label));
        // An empty message is still passed by a non-null pointer (null is refused).
        const uint8_t *msgPtr = msg.empty() ? (const uint8_t *)"" : msg.data();
        DataBuffer block;
        {
            // The inner scope ends the fixed seed right after this one encoding, so the second
            // encoding further down draws fresh random bytes.
            SeamGuard seam(seed);
            ASSERT_TRUE(oaep_encode(msgPtr, (uint32_t)msg.size(), label.data(), (uint32_t)label.size(),
                                    r.bits, r.hash, block, log))
                << errorsOf(log);
        }
        // Rounds up to whole bytes: 1031 bits give 1038 / 8 = 129.
        uint32_t k = (r.bits + 7) / 8;
        ASSERT_EQ(block.getSize(), k);
        ours.push_back(hexOf(block));
        // The script takes k in bytes here, not bits, unlike its pss request. The field order must
        // match the indexes the script reads.
        lines.push_back("oaep " + std::to_string(r.hash) + " " + std::to_string(k) + " " + hx(msg) + " " +
                        hx(label) + " " + hx(seed));
        DataBuffer back;
        ASSERT_TRUE(oaep_decode(block.getData(), block.getSize(), label.data(), (uint32_t)label.size(),
                                r.bits, r.hash, back, log));
        EXPECT_EQ(hexOf(back), testsupport::toHex(msg));
        // With the real random source two encodings differ but both decode.
        DataBuffer again;
        ASSERT_TRUE(oaep_encode(msgPtr, (uint32_t)msg.size(), label.data(), (uint32_t)label.size(), r.bits,
                                r.hash, again, log));
        EXPECT_NE(hexOf(again), hexOf(block));
    }
    std::vector<std::string> want = runPyPkcs1(lines);
    ASSERT_EQ(want.size(), ours.size());
    for (size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], want[i]) << lines[i].substr(0, 80);
}

TEST(Pkcs1Padding, OaepRefusals) {
    Logger log;
    DataBuffer out;
    Bytes msg(200, 1);
    // k = 2 hLen + 2 (SHA-1: 42 bytes) is refused, and smaller moduli never wrap the size arithmetic.
    for (uint32_t bits : {336u, 16u, 8u, 0u}) {
        // 336 bits give k = 42, exactly 2 * 20 + 2. For the smaller sizes k - 42 would be
        // negative, which unsigned arithmetic would turn into a huge length.
        EXPECT_FALSE(oaep_encode(msg.data(), 0, nullptr, 0, bits, 1, out, log)) << bits;
        EXPECT_EQ(out.getSize(), 0u);
    }
    EXPECT_NE(errorsOf(log).find("Encoded message size too small given hash size in OAEP"),
              std::string::npos);
    EXPECT_TRUE(oaep_encode(msg.data(), 0, nullptr, 0, 344, 1, out, log));  // 43 bytes: room for nothing more
    // One byte over the limit of 128 - 42 = 86.
    EXPECT_FALSE(oaep_encode(msg.data(), 87, nullptr, 0, 1024, 1, out, log));
    EXPECT_NE(errorsOf(log).find("Message length too large for OAEP"), std::string::npos);
    // A null message is refused even when its length is zero, so callers must pass a real pointer
    // for an empty message.
    EXPECT_FALSE(oaep_encode(nullptr, 0, nullptr, 0, 1024, 1, out, log));
    EXPECT_NE(errorsOf(log).find("null input to OAEP encoder"), std::string::npos);

    // Decoder failures, each with its own message.
    DataBuffer block, dec;
    ASSERT_TRUE(oaep_encode(msg.data(), 10, nullptr, 0, 1024, 1, block, log));
    struct Bad {
        const char *name;
        int flipAt;
        int size;
        const char *label;
        const char *error;
    };
    // With SHA-1 and k = 128 the block is one zero byte, the masked seed at 1 to 20, and the
    // masked data at 21 to 127. Flipping byte 60 changes the mask that unmasks the seed, so the
    // whole data part decodes differently and the label hash at its start no longer matches. That
    // is why it reports the same error as a wrong label.
    const Bad bad[] = {
        {"short block", -1, 127, "", "Invalid OAEP hash / message size"},
        {"leading byte", 0, 128, "", "No leading zero byte for OAEP decoding."},
        {"label", -1, 128, "other", "OAEP padding hash mismatch"},
        {"masked db", 60, 128, "", "OAEP padding hash mismatch"},
    };
    for (const Bad &b : bad) {
        Logger l;
        Bytes copy(block.getData(), block.getData() + block.getSize());
        // A flipAt of -1 leaves the bytes alone, so those rows fail only through their size or
        // label.
        if (b.flipAt >= 0) copy[b.flipAt] ^= 0x01;
        DataBuffer o;
        EXPECT_FALSE(oaep_decode(copy.data(), (uint32_t)b.size, (const uint8_t *)b.label,
                                 (uint32_t)strlen(b.label), 1024, 1, o, l))
            << b.name;
        EXPECT_EQ(o.getSize(), 0u);
        EXPECT_NE(errorsOf(l).find(b.error), std::string::npos) << b.name << ": " << errorsOf(l);
    }
}

TEST(Pkcs1Padding, OaepDecryptionVectors) {
    if (!mptest::havePython()) GTEST_SKIP() << "python3 not available";
    std::string path = testsupport::vectorsPath("wycheproof/rsa_oaep_2048_sha1_mgf1sha1_test.json");
    VELBRIN_REQUIRE(std::ifstream(path).good(), "the public vectors are not at " + path + " (set VELBRIN_VECTORS)");
    // Prints one line of seven fields for each vector. Empty values are written as "-", because
    // the extraction below splits on whitespace and a missing field would put every later one out
    // of step.
    testsupport::OracleResult r = testsupport::runPython(
        "import json\n"
        "d = json.load(open('" +
        path +
        "'))\n"
        "for g in d['testGroups']:\n"
        "    k = g['privateKey']\n"
        "    for t in g['tests']:\n"
        "        print(t['tcId'], t['result'], k['modulus'], k['privateExponent'], t['ct'] or '-', "
        "t['label'] or '-', t['msg'] or '-')\n");
    VELBRIN_REQUIRE(r.exitCode == 0, "python3 could not read " + path);
    std::istringstream is(testsupport::toString(r.out));
    std::string id, result, n, d, ct, label, msg;
    int checked = 0;
    while (is >> id >> result >> n >> d >> ct >> label >> msg) {
        // The numbers are parsed from hex anew for each vector, since key and ciphertext are
        // repeated on every line. An empty ciphertext becomes zero here and is dropped by the
        // length check that follows.
        mp_int mn = mptest::make(n), md = mptest::make(d), c = mptest::make(ct == "-" ? "0" : ct), m;
        // Ciphertexts of the wrong length or not below n are refused by the RSA layer before padding.
        if (ct.size() != 512 || mp_int::compare(&c, &mn) != MP_LESS) continue;
        ASSERT_EQ(mp_int::exptmod(&c, &md, &mn, &m), MP_OK);
        DataBuffer em;
        mp_int::toUnsignedBin(&m, em);
        Bytes block(256 - em.getSize(), 0);  // leading zeros restored as the RSA layer does
        block.insert(block.end(), em.getData(), em.getData() + em.getSize());
        Bytes lab = label == "-" ? Bytes() : unhex(label);
        Logger log;
        DataBuffer out;
        bool ok = oaep_decode(block.data(), 256, lab.data(), (uint32_t)lab.size(), 2048, 1, out, log);
        // Only "valid" may decode. Any other result value in the file counts as one that must be
        // refused.
        EXPECT_EQ(ok, result == "valid") << "tcId " << id;
        if (ok) EXPECT_EQ(hexOf(out), msg == "-" ? "" : msg) << "tcId " << id;
        ++checked;
    }
    // Vectors can be skipped above, so without a minimum count an empty or mostly skipped file
    // would pass without testing anything.
    EXPECT_GT(checked, 25);
}

TEST(Pkcs1Padding, PssSizesAndPythonBlocks) {
    if (!mptest::havePython()) GTEST_SKIP() << "python3 not available";
    struct Row {
        uint32_t hash, bits;
        uint32_t emLen, saltLen;
        bool topBitCleared;
    };
    // The block covers bits - 1 bits, rounded up to bytes. For 2048 that is 2047 bits in 256
    // bytes, so one top bit is spare and must be zero. For 2049 it is 2048 bits, still 256 bytes,
    // with no spare bit. The salt is normally one digest long, but 1024 bits with SHA-512 leaves
    // only 128 - 64 - 2 = 62 bytes.
    const Row rows[] = {{1, 2048, 256, 20, true},
                        {3, 1024, 128, 62, true},
                        {1, 2049, 256, 20, false},
                        {7, 1025, 128, 32, false},
                        {7, 3072, 384, 32, true}};
    std::vector<std::string> lines, ours;
    for (const Row &r : rows) {
        Logger log;
        Bytes mHash = testsupport::randomBytes(r.bits, (size_t)hashDigestLength(r.hash));
        // The length comes from the table, so the Python block has a salt of the expected size. An
        // encoder that chose another length would produce a different block.
        Bytes salt = testsupport::randomBytes(r.bits + 1, r.saltLen);
        DataBuffer em;
        {
            SeamGuard seam(salt);
            ASSERT_TRUE(pss_encode(mHash.data(), (uint32_t)mHash.size(), r.hash, r.bits, em, log))
                << errorsOf(log);
        }
        ASSERT_EQ(em.getSize(), r.emLen);
        EXPECT_EQ(em.getData()[em.getSize() - 1], 0xBC);
        if (r.topBitCleared) EXPECT_EQ(em.getData()[0] & 0x80, 0);
        ours.push_back(hexOf(em));
        // The modulus size is sent in bits, because the script derives both the block length and
        // the mask for the first byte from it.
        lines.push_back("pss " + std::to_string(r.hash) + " " + std::to_string(r.bits) + " " + hx(mHash) +
                        " " + hx(salt));
    }
    std::vector<std::string> want = runPyPkcs1(lines);
    ASSERT_EQ(want.size(), ours.size());
    for (size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], want[i]) << lines[i].substr(0, 60);

    // Moduli too short for the hash are refused rather than asking for a negative salt.
    Logger log;
    DataBuffer em;
    Bytes h(64, 3);
    // For 512 bits the block has 64 bytes, and 64 - 64 - 2 is already below zero. A size of 0 also
    // covers bits - 1, which would wrap in unsigned arithmetic.
    for (uint32_t bits : {512u, 100u, 1u, 0u}) {
        EXPECT_FALSE(pss_encode(h.data(), 64, 3, bits, em, log)) << bits;
    }
    EXPECT_NE(errorsOf(log).find("Invalid size(s) in PSS encoding"), std::string::npos);
    EXPECT_FALSE(pss_encode(nullptr, 0, 1, 2048, em, log));
    EXPECT_NE(errorsOf(log).find("Null or zero-length input to PSS encoder"), std::string::npos);
}
