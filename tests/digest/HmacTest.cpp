// HMAC over every hash id: the RFC 2202 and RFC 4231 test cases, the Wycheproof HMAC vectors, and
// keys around the block lengths against Python's hmac module (Perl's Digest::MD2 for MD2).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/CpuFeatures.h"
#include "core/DataBuffer.h"
#include "digest/HashAlgorithm.h"
#include "digest/Hmac.h"
#include "tests/digest/DigestTestUtil.h"
#include "tests/support/Require.h"

using namespace digesttest;

namespace {

// Returns the MAC as hex, two digits for each byte. The key comes before the data here, while
// doHMAC takes the data first, so keep the two orders apart when changing a call.
std::string mac(uint32_t id, const Bytes &key, const Bytes &data) {
    DataBuffer out;
    // Old content makes every test that uses this helper check replacement too: a MAC appended to
    // it would start with six extra hex digits.
    out.append("old", 3);
    Hmac h;
    h.doHMAC(data.data(), uint32_t(data.size()), key.data(), int32_t(key.size()), id, out);
    return hexOf(out.getData(), out.getSize());
}

Bytes text(const char *s) {
    return testsupport::toBytes(s);
}

// The byte comes first and the count second, the other way round from the constructor called here:
// rep(0x0b, 16) is sixteen bytes of 0x0b.
Bytes rep(uint8_t b, size_t n) {
    return Bytes(n, b);
}

// The key and data are owned by the case, while mac points at a string literal, so cases can be
// copied and outlive the function that built them.
struct Case {
    uint32_t id;
    Bytes key;
    Bytes data;
    const char *mac;  // the published value (RFC 4231 case 5 gives only its first 16 bytes)
};

const char *kLargeKeyFirst = "Test Using Larger Than Block-Size Key - Hash Key First";
// At 73 bytes this text is longer than the 64-byte block of MD5 and SHA-1, so the message spans
// blocks as well as the key being too long.
const char *kLargeKeyAndData = "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data";
// The two literals join into one text of 152 bytes, longer than the 128-byte block of SHA-384 and
// SHA-512. The space that ends the first literal is part of the data.
const char *kLargeKeyAndData4231 =
    "This is a test using a larger than block-size key and a larger than block-size data. The key needs to "
    "be hashed before being used by the HMAC algorithm.";
// The 25 bytes 0x01 to 0x19, used by the fourth case of both RFC tables.
const Bytes kKey25 = fromHex("0102030405060708090a0b0c0d0e0f10111213141516171819");

// Gives 35 cases: seven each for MD5 and SHA-1, written out in full, then seven inputs for each of
// three SHA-2 hashes. The 80-byte keys exceed a 64-byte block and the 131-byte keys a 128-byte
// block, so each of these hashes also has to shorten a key by hashing it.
std::vector<Case> rfcCases() {
    std::vector<Case> v = {
        // RFC 2202, HMAC-MD5
        {kHashMd5, rep(0x0b, 16), text("Hi There"), "9294727a3638bb1c13f48ef8158bfc9d"},
        {kHashMd5, text("Jefe"), text("what do ya want for nothing?"), "750c783e6ab0b503eaa86e310a5db738"},
        {kHashMd5, rep(0xaa, 16), rep(0xdd, 50), "56be34521d144c88dbb8c733f0e8b3f6"},
        {kHashMd5, kKey25, rep(0xcd, 50), "697eaf0aca3a3aea3a75164746ffaa79"},
        {kHashMd5, rep(0x0c, 16), text("Test With Truncation"), "56461ef2342edc00f9bab995690efd4c"},
        {kHashMd5, rep(0xaa, 80), text(kLargeKeyFirst), "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {kHashMd5, rep(0xaa, 80), text(kLargeKeyAndData), "6f630fad67cda0ee1fb1f562db3aa53e"},
        // RFC 2202, HMAC-SHA1
        {kHashSha1, rep(0x0b, 20), text("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00"},
        {kHashSha1, text("Jefe"), text("what do ya want for nothing?"),
         "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {kHashSha1, rep(0xaa, 20), rep(0xdd, 50), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {kHashSha1, kKey25, rep(0xcd, 50), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {kHashSha1, rep(0x0c, 20), text("Test With Truncation"), "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {kHashSha1, rep(0xaa, 80), text(kLargeKeyFirst), "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {kHashSha1, rep(0xaa, 80), text(kLargeKeyAndData), "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    // RFC 4231: the same seven inputs for SHA-256, SHA-384 and SHA-512.
    const Bytes keys[7] = {rep(0x0b, 20), text("Jefe"),   rep(0xaa, 20), kKey25,
                           rep(0x0c, 20), rep(0xaa, 131), rep(0xaa, 131)};
    // The entries match keys by position: keys[k], datas[k] and macs[a][k] form one case, so a
    // change of order in one array must be made in all three.
    const Bytes datas[7] = {text("Hi There"),
                            text("what do ya want for nothing?"),
                            rep(0xdd, 50),
                            rep(0xcd, 50),
                            text("Test With Truncation"),
                            text(kLargeKeyFirst),
                            text(kLargeKeyAndData4231)};
    // One row for each hash, in the order of ids below, and one column for each input. The fifth
    // column holds only 32 hex digits.
    const char *macs[3][7] = {
        {"b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe",
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b",
         "a3b6167473100ee06e0c796c2955552b",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
        {"afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9cb6",
         "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab21649",
         "88062608d3e6ad8a0aa2ace014c8a86f0aa635d947ac9febe83ef4e55966144b2a5ab39dc13814b94e3ab6e101a34f27",
         "3e8a69b7783c25851933ab6290af6ca77a9981480850009cc5577c6e1f573b4e6801dd23c4a7d679ccf8a386c674cffb",
         "3abf34c3503b2a23a46efc619baef897",
         "4ece084485813e9088d2c63a041bc5b44f9ef1012a2b588f3cd11f05033ac4c60c2ef6ab4030fe8296248df163f44952",
         "6617178e941f020d351e2f254e8fd32c602420feb0b8fb9adccebb82461e99c5a678cc31e799176d3860e6110c46523e"},
        {"87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4"
         "be9d914eeb61f1702e696c203a126854",
         "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fd"
         "caeab1a34d4a6b4b636e070a38bce737",
         "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722c806b485a47e67c807"
         "b946a337bee8942674278859e13292fb",
         "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3dba91ca5c11aa25eb4d679275cc5788063"
         "a5f19741120c4f2de2adebeb10a298dd",
         "415fad6271580a531d4179bc891d87a6",
         "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e52"
         "95e64f73f63f0aec8b915a985d786598",
         "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55c3e4de15"
         "134676fb6de0446065c97440fa8c6a58"}};
    const uint32_t ids[3] = {kHashSha256, kHashSha384, kHashSha512};
    // Adds 21 cases. For a = 1 and k = 2, for example, it pairs SHA-384 with a key of twenty 0xaa
    // bytes, fifty 0xdd bytes of data and the MAC that starts with 88062608.
    for (int a = 0; a < 3; a++)
        for (int k = 0; k < 7; k++) v.push_back({ids[a], keys[k], datas[k], macs[a][k]});
    return v;
}

// HMAC by the textbook construction, in Python for every hash hashlib has, with the block length
// this library uses (64, or 128 for SHA-384 and SHA-512). Input: one line per case of
// "algo keyhex datahex".
std::vector<std::string> pythonMacs(const std::vector<std::string> &requests) {
    std::string in;
    // The line end closes each request. The last one leaves an empty string after the split, which
    // the script skips.
    for (const std::string &r : requests) in += r + "\n";
    // Splitting at a single space keeps empty fields, so a request with an empty key and empty
    // data, "md5" and two spaces, still gives three fields. The added empty string supplies the
    // data field if it is missing.
    const char *script =
        "import hmac, sys\n"
        "for line in sys.stdin.read().split('\\n'):\n"
        "    if not line: continue\n"
        "    a, k, d = (line.split(' ') + [''])[:3]\n"
        "    print(hmac.new(bytes.fromhex(k), bytes.fromhex(d), a).hexdigest())\n";
    // The MACs come back in the order of the requests, one on each line, and the callers match
    // them by index.
    return lines(testsupport::runPython(script, testsupport::toBytes(in)).out);
}

std::vector<std::string> perlMd2Macs(const std::vector<std::string> &requests) {
    std::string in;
    for (const std::string &r : requests) in += r + "\n";
    // The construction is spelled out here for a 64-byte block. A key of 65 bytes becomes its
    // 16-byte digest plus 48 zero bytes, then is combined with 0x36 for the inner hash and 0x5c
    // for the outer one. The limit of 2 in the split keeps an empty data field.
    std::string cmd =
        "perl -MDigest::MD2=md2 -ne 'chomp; my ($k, $d) = map { pack(\"H*\", $_ // \"\") } split / /, $_, 2; "
        "$k = md2($k) if length($k) > 64; $k .= \"\\0\" x (64 - length $k); "
        "print unpack(\"H*\", md2(($k ^ (\"\\x5c\" x 64)) . md2(($k ^ (\"\\x36\" x 64)) . $d))), \"\\n\"'";
    return lines(testsupport::runOracle(cmd, testsupport::toBytes(in)).out);
}

}  // namespace

TEST(Hmac, PublishedTestCases) {
    for (const Case &c : rfcCases()) {
        std::string m = mac(c.id, c.key, c.data);
        SCOPED_TRACE("hash id " + std::to_string(c.id) + ", key of " + std::to_string(c.key.size()) +
                     " bytes");
        // The full length is checked separately, because the prefix comparison below would not
        // notice missing or surplus bytes after a shortened published value.
        EXPECT_EQ(m.size(), size_t(2 * hashDigestLength(c.id)));
        // Only as many digits are compared as were published: 32 of the 64 for the truncated
        // SHA-256 case.
        EXPECT_EQ(m.substr(0, std::string(c.mac).size()), c.mac);
    }
}

// One object computes all the MACs in turn, so nothing kept from an earlier key or hash may
// influence the next result.
TEST(Hmac, RawFormsGiveTheSameBytes) {
    Hmac h;
    for (const Case &c : rfcCases()) {
        if (c.id != kHashMd5 && c.id != kHashSha1) continue;
        // The raw forms are given no size for the output, so the array must hold the longer of the
        // two results, the 20 bytes of SHA-1.
        uint8_t out[20];
        if (c.id == kHashMd5)
            h.md5HmacRaw(c.key.data(), int32_t(c.key.size()), c.data.data(), uint32_t(c.data.size()), out);
        else
            h.sha1HmacRaw(c.key.data(), int32_t(c.key.size()), c.data.data(), uint32_t(c.data.size()), out);
        // An MD5 result takes up 16 bytes. The last four of the array are not part of it and must
        // stay out of the comparison.
        EXPECT_EQ(hexOf(out, c.id == kHashMd5 ? 16 : 20), c.mac);
    }
    // A null output area computes nothing and writes nowhere.
    h.md5HmacRaw(rep(1, 5).data(), 5, nullptr, 0, nullptr);
    // Nothing is compared after these two calls; they pass by returning normally.
    h.sha1HmacRaw(nullptr, 0, nullptr, 0, nullptr);
}

// Keys just below, at and above the block lengths 64 and 128, the empty key and empty data, for every
// hash with an engine.
TEST(Hmac, KeysAroundTheBlockLengthAgainstOracles) {
    // 65 is the first length that must be hashed for a 64-byte block, 129 the first for a 128-byte
    // block. A key of 100 bytes separates the groups: it is too long for SHA-256 but is only
    // padded for SHA-512.
    const uint32_t keyLens[] = {0, 1, 20, 63, 64, 65, 100, 127, 128, 129, 300};
    const uint32_t dataLens[] = {0, 1, 64, 200};
    const std::pair<uint32_t, const char *> hashes[] = {{kHashMd5, "md5"},       {kHashSha1, "sha1"},
                                                        {kHashSha256, "sha256"}, {kHashSha384, "sha384"},
                                                        {kHashSha512, "sha512"}, {kHashMd2, "md2"}};
    // Requests and results are collected in parallel lists, so each interpreter runs once for the
    // whole batch: 220 cases go to Python and 44 to Perl.
    std::vector<std::string> pyRequests, md2Requests, ours, oursMd2;
    uint64_t seed = 100;
    for (auto [id, name] : hashes)
        for (uint32_t kl : keyLens)
            for (uint32_t dl : dataLens) {
                // Every buffer takes its own seed: the first key uses 100, the first data 101, the
                // next key 102.
                Bytes key = testsupport::randomBytes(seed++, kl), data = testsupport::randomBytes(seed++, dl);
                std::string req = testsupport::toHex(key) + " " + testsupport::toHex(data);
                // MD2 requests carry no hash name, because the Perl command computes only that
                // hash.
                if (id == kHashMd2) {
                    md2Requests.push_back(req);
                    oursMd2.push_back(mac(id, key, data));
                } else {
                    pyRequests.push_back(std::string(name) + " " + req);
                    ours.push_back(mac(id, key, data));
                }
            }
    std::vector<std::string> py = pythonMacs(pyRequests);
    // The loop below runs over the oracle's lines. Without this check, a script that stopped early
    // would leave the remaining cases uncompared and the test would still pass.
    ASSERT_EQ(py.size(), ours.size());
    for (size_t k = 0; k < py.size(); k++) EXPECT_EQ(ours[k], py[k]) << pyRequests[k];
    // A missing Perl module fails the test here, after the Python comparisons have already been
    // reported.
    ASSERT_TRUE(perlHasMd2());
    std::vector<std::string> pl = perlMd2Macs(md2Requests);
    ASSERT_EQ(pl.size(), oursMd2.size());
    for (size_t k = 0; k < pl.size(); k++) EXPECT_EQ(oursMd2[k], pl[k]) << md2Requests[k];
}

// Ids without an engine compute HMAC-SHA1 throughout, a long key included (it is shortened to the
// 20 bytes SHA-1 gives, not to some other length).
TEST(Hmac, IdsWithoutAnEngineComputeHmacSha1) {
    // The 80-byte key is longer than the 64-byte block, so the shortening step runs for each of
    // these ids.
    Bytes key = rep(0xaa, 80), data = text(kLargeKeyFirst);
    for (uint32_t id : {0u, 6u, 8u, 12u, 13u, 99u})
        EXPECT_EQ(mac(id, key, data), mac(kHashSha1, key, data)) << id;
    // The published value anchors the result; the loop alone would also pass if both sides were
    // wrong in the same way.
    EXPECT_EQ(mac(13, key, data), "aa4ae5e15272d00e95705637ce8a3b55ed402112");
}

TEST(Hmac, OddArguments) {
    Hmac h;
    DataBuffer out;
    // A negative key length and a null key count as the empty key; null data as the empty message.
    h.doHMAC(nullptr, 10, reinterpret_cast<const uint8_t *>("k"), -5, kHashSha256, out);
    // The reference value uses the ordinary route, with an empty key and an empty message of
    // length 0.
    std::string emptyKey = mac(kHashSha256, {}, {});
    EXPECT_EQ(hexOf(out.getData(), out.getSize()), emptyKey);
    // The null pointer outweighs the length of 7, just as null data outweighed the length of 10 in
    // the first call.
    h.doHMAC(nullptr, 0, nullptr, 7, kHashSha256, out);
    EXPECT_EQ(hexOf(out.getData(), out.getSize()), emptyKey);
    // The data may lie inside the output buffer itself.
    out.clear();
    out.append("Hi There", 8);
    Bytes key = rep(0x0b, 20);
    // The message is read from the buffer that receives the MAC, so it must be consumed before out
    // is changed. The expected value is the first SHA-1 case of RFC 2202.
    h.doHMAC(out.getData(), out.getSize(), key.data(), 20, kHashSha1, out);
    EXPECT_EQ(hexOf(out.getData(), out.getSize()), "b617318655057264e28bc0b6fb378c8ef146be00");
}

// The Wycheproof HMAC files (read in place): every valid tag matches, every modified one does not,
// on the processor's SHA instructions and vector code and on the portable code alike.
TEST(Hmac, WycheproofVectors) {
    const unsigned accelerators = CpuFeatures::kSha | CpuFeatures::kAvx2 | CpuFeatures::kBmi2;
    // The setting is shared by the whole process. The destructor turns the features back on
    // however the test ends, so later tests do not silently run on portable code only.
    struct Restore {
        unsigned mask;
        ~Restore() { CpuFeatures::setAllowed(mask, true); }
    } restore{accelerators};
    const std::pair<uint32_t, const char *> files[] = {{kHashSha1, "hmac_sha1_test.json"},
                                                       {kHashSha256, "hmac_sha256_test.json"},
                                                       {kHashSha384, "hmac_sha384_test.json"},
                                                       {kHashSha512, "hmac_sha512_test.json"}};
    for (auto [id, file] : files) {
        std::string path = testsupport::vectorsPath(std::string("wycheproof/") + file);
        // The file is checked before Python is started, so a missing one is reported with its
        // path.
        VELBRIN_REQUIRE(std::ifstream(path).good(), "the public vectors are not at " + path + " (set VELBRIN_VECTORS)");
        // Prints four fields separated by spaces for each test. An empty key or message is written
        // as "-", because reading with >> skips blanks and would otherwise move the following
        // fields forward.
        std::string script =
            "import json\n"
            "d = json.load(open('" +
            path +
            "'))\n"
            "for g in d['testGroups']:\n"
            "    for t in g['tests']:\n"
            "        print(t['result'], t['key'] or '-', t['msg'] or '-', t['tag'])\n";
        std::vector<std::string> rows = lines(testsupport::runPython(script).out);
        VELBRIN_REQUIRE(!rows.empty(), "python3 could not read " + path);
        for (bool portable : {false, true}) {
            // The first pass has portable false and allows the features; the second switches them
            // off and repeats the same rows.
            CpuFeatures::setAllowed(accelerators, !portable);
            int checked = 0;
            for (const std::string &row : rows) {
                std::istringstream is(row);
                std::string result, key, msg, tag;
                is >> result >> key >> msg >> tag;
                std::string m = mac(id, fromHex(key == "-" ? "" : key), fromHex(msg == "-" ? "" : msg));
                // A tag may be shorter than the full MAC, so only its own length is compared: a
                // tag of 32 hex digits is held against the first 32 digits.
                bool match = m.substr(0, tag.size()) == tag;
                // Checks both directions: a row marked valid must match, and a row with any other
                // result must differ.
                EXPECT_EQ(match, result == "valid") << file << (portable ? " (portable code): " : ": ") << row;
                checked++;
            }
            // Guards against a file that yields only a few rows, with which the loop would pass
            // while checking almost nothing.
            EXPECT_GT(checked, 100) << file;
        }
        CpuFeatures::setAllowed(accelerators, true);
    }
}
