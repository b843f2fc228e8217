// Encrypted and plain PKCS#8 keys made by openssl, decrypted to the key's
// PKCS#1 DER, and the error codes of damaged structures.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>

#include "cipher/Pkcs5.h"
#include "core/DataBuffer.h"
#include "core/XString.h"
#include "pki/Asn1.h"
#include "pki/Pkcs8.h"
#include "tests/pki/Pkcs12TestKeys.h"
#include "tests/support/CpuTime.h"
#include "tests/support/PkiTestSupport.h"

using pkcstest::Bytes;
using pkitest::RecordingLog;

namespace {

const char *const kLegacy = " -provider legacy -provider default";

// openssl pkcs8 -topk8 of key.pem with the options, as DER.
bool makePkcs8(const std::string &file, const std::string &options) {
    return pkcstest::openssl("pkcs8 -topk8 -in key.pem -outform DER -passout pass:pw -out " + file + " " +
                             options);
}

bool decryptFile(const Bytes &der, const char *password, DataBuffer &key, uint32_t &code, RecordingLog &log) {
    DataBuffer in;
    pkcstest::toDb(der, in);
    Pkcs8 p8;
    if (!p8.loadPkcs8Der(in, log)) return false;
    XString pw;
    pw.setFromUtf8(password);
    return p8.decrypt(pw, key, code, log);
}

// Replaces the first occurrence of a byte pattern.
Bytes patch(Bytes der, const std::string &fromHex, const std::string &toHex) {
    Bytes from = pkitest::hex(fromHex), to = pkitest::hex(toHex);
    auto it = std::search(der.begin(), der.end(), from.begin(), from.end());
    EXPECT_NE(it, der.end()) << fromHex;
    if (it != der.end()) std::copy(to.begin(), to.end(), it);
    return der;
}

}  // namespace

TEST(Pkcs8Decrypt, EverySchemeGivesTheKey) {
    PKCS_REQUIRE_OPENSSL();
    struct Case {
        const char *file;
        std::string options;
        uint32_t successCode;
    };
    const Case cases[] = {
        {"p12_3des.p8", "-v1 PBE-SHA1-3DES", 63},
        {"p12_2des.p8", "-v1 PBE-SHA1-2DES", 63},
        {"p12_rc2_40.p8", std::string("-v1 PBE-SHA1-RC2-40") + kLegacy, 63},
        {"p12_rc2_128.p8", std::string("-v1 PBE-SHA1-RC2-128") + kLegacy, 63},
        {"pbes1_md5_des.p8", std::string("-v1 PBE-MD5-DES") + kLegacy, 63},
        {"pbes1_sha1_des.p8", std::string("-v1 PBE-SHA1-DES") + kLegacy, 63},
        {"pbes1_sha1_rc2.p8", std::string("-v1 PBE-SHA1-RC2-64") + kLegacy, 63},
        {"pbes2_aes256.p8", "-v2 aes-256-cbc -v2prf hmacWithSHA1", 64},
        {"pbes2_aes128.p8", "-v2 aes-128-cbc -v2prf hmacWithSHA1", 64},
        {"pbes2_aes192.p8", "-v2 aes-192-cbc -v2prf hmacWithSHA1", 64},
        {"pbes2_3des.p8", "-v2 des3 -v2prf hmacWithSHA1", 64},
        {"pbes2_des.p8", std::string("-v2 des-cbc -v2prf hmacWithSHA1") + kLegacy, 64},
        {"pbes2_rc2.p8", std::string("-v2 rc2-cbc -v2prf hmacWithSHA1") + kLegacy, 64},
        {"pbes2_rc2_40.p8", std::string("-v2 rc2-40-cbc -v2prf hmacWithSHA1") + kLegacy, 64},
        // The pseudo-random function the parameters name derives the key.
        {"prf256.p8", "-v2 aes-256-cbc", 64},
        {"prf512.p8", "-v2 aes-128-cbc -v2prf hmacWithSHA512", 64},
    };
    const Bytes expected = pkcstest::readFile("key.der");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(makePkcs8(c.file, c.options));
        const Bytes der = pkcstest::readFile(c.file);
        {
            DataBuffer key;
            uint32_t code = 99;
            RecordingLog log;
            ASSERT_TRUE(decryptFile(der, "pw", key, code, log)) << log.errors << " code " << code;
            EXPECT_EQ(pkcstest::fromDb(key), expected);
            EXPECT_EQ(code, c.successCode);
        }
        {
            // A wrong password ends in a failure of the cipher, of the
            // decoding or of the key extraction, with nothing returned.
            DataBuffer key;
            uint32_t code = 0;
            RecordingLog log;
            EXPECT_FALSE(decryptFile(der, "wrong", key, code, log));
            EXPECT_EQ(key.getSize(), 0u);
            const std::set<uint32_t> allowed =
                c.successCode == 64 ? std::set<uint32_t>{46, 47, 64} : std::set<uint32_t>{60, 61, 62, 63};
            EXPECT_TRUE(allowed.count(code)) << code;
        }
    }
}

TEST(Pkcs8Decrypt, UnencryptedAndRefusedSchemes) {
    PKCS_REQUIRE_OPENSSL();
    {
        DataBuffer key;
        uint32_t code = 99;
        RecordingLog log;
        ASSERT_TRUE(decryptFile(pkcstest::readFile("key.p8"), "unused", key, code, log));
        EXPECT_TRUE(log.hasInfo("PKCS8 is not encrypted."));
        EXPECT_EQ(code, 0u);
        EXPECT_EQ(pkcstest::fromDb(key), pkcstest::readFile("key.der"));
    }
    struct Refused {
        const char *file;
        std::string options;
        std::set<uint32_t> codes;
        const char *message;
    };
    const Refused refused[] = {
        {"rc4.p8", std::string("-v1 PBE-SHA1-RC4-128") + kLegacy, {48}, "Unrecognized OID"},
        {"prf224.p8", "-v2 des3 -v2prf hmacWithSHA224", {46}, "Unsupported PBKDF2 pseudo-random function."},
    };
    for (const Refused &r : refused) {
        SCOPED_TRACE(r.file);
        ASSERT_TRUE(makePkcs8(r.file, r.options));
        DataBuffer key;
        uint32_t code = 0;
        RecordingLog log;
        EXPECT_FALSE(decryptFile(pkcstest::readFile(r.file), "pw", key, code, log));
        EXPECT_TRUE(r.codes.count(code)) << code;
        EXPECT_TRUE(log.hasError(r.message));
        EXPECT_EQ(key.getSize(), 0u);
    }
}

TEST(Pkcs8Decrypt, DamagedStructuresGiveTheirCodes) {
    PKCS_REQUIRE_OPENSSL();
    ASSERT_TRUE(makePkcs8("damage_pbes2.p8", "-v2 aes-256-cbc -v2prf hmacWithSHA1"));
    ASSERT_TRUE(makePkcs8("damage_pbes1.p8", "-v1 PBE-SHA1-3DES"));
    const Bytes pbes2 = pkcstest::readFile("damage_pbes2.p8");
    const Bytes pbes1 = pkcstest::readFile("damage_pbes1.p8");
    struct Case {
        const Bytes *der;
        const char *from;
        const char *to;
        uint32_t code;
        const char *message;
    };
    const Case cases[] = {
        // PBKDF2 (1.2.840.113549.1.5.12) turned into .5.14.
        {&pbes2, "2a864886f70d01050c", "2a864886f70d01050e", 20,
         "Expected PBKDF2 OID (1.2.840.113549.1.5.12)"},
        // AES-256-CBC (2.16.840.1.101.3.4.1.42) turned into .1.43.
        {&pbes2, "60864801650304012a", "60864801650304012b", 45, "Unrecognized Encryption OID"},
        // The IV's OCTET STRING (after the cipher OID) turned into a BIT STRING.
        {&pbes2, "2a0410", "2a0310", 41, ""},
        // pbeWithSHAAnd3-KeyTripleDES-CBC (.12.1.3) into .12.1.1 (RC4, refused in PKCS#8).
        {&pbes1, "2a864886f70d010c0103", "2a864886f70d010c0101", 48, "Unrecognized OID"},
        // The salt's OCTET STRING tag changed.
        {&pbes1, "0408", "0308", 53, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        DataBuffer key;
        uint32_t code = 0;
        RecordingLog log;
        EXPECT_FALSE(decryptFile(patch(*c.der, c.from, c.to), "pw", key, code, log));
        EXPECT_EQ(code, c.code);
        EXPECT_TRUE(log.hasError(c.message)) << log.errors;
    }
}

// Iteration counts above the limit are refused at once (code 65 for PBES2,
// 66 for PBES1 and the PKCS#12 schemes); a count too wide for 32 bits is
// unreadable, never cut to its low bits; a PBKDF2 key length longer than the
// longest RC2 key, where it sets how much is derived, is refused too.
TEST(Pkcs8Decrypt, IterationCountsAreBounded) {
    PKCS_REQUIRE_OPENSSL();
    ASSERT_TRUE(makePkcs8("iter_pbes2.p8", "-v2 aes-256-cbc"));
    ASSERT_TRUE(makePkcs8("iter_p12.p8", "-v1 PBE-SHA1-3DES"));
    ASSERT_TRUE(makePkcs8("iter_pbes1.p8", std::string("-v1 PBE-SHA1-DES") + kLegacy));
    ASSERT_TRUE(makePkcs8("iter_rc2.p8", std::string("-v2 rc2-cbc -v2prf hmacWithSHA1") + kLegacy));
    const Bytes pbes2 = pkcstest::readFile("iter_pbes2.p8");
    const Bytes p12 = pkcstest::readFile("iter_p12.p8");
    const Bytes pbes1 = pkcstest::readFile("iter_pbes1.p8");
    const Bytes rc2 = pkcstest::readFile("iter_rc2.p8");
    struct Case {
        const char *name;
        Bytes der;
        uint32_t code;
    };
    // The first case costs old code seconds, not minutes: it goes first.
    const Case cases[] = {
        {"PBES2 just above the limit", pkcstest::replaceIntegers(pbes2, 2048, "989681"), 65},
        {"PBES2 0xFFFFFFFF", pkcstest::replaceIntegers(pbes2, 2048, "FFFFFFFF"), 65},
        {"PBES2 wider than 32 bits", pkcstest::replaceIntegers(pbes2, 2048, "0100000800"), 29},
        // One byte changed: the count's length 2 becomes 10, so the INTEGER
        // runs into the PRF identifier (its low 32 bits: 713,443,462).
        {"PBES2 count length changed", patch(pbes2, "02020800300c", "020a0800300c"), 29},
        {"PKCS#12 scheme 0x7FFFFFFF", pkcstest::replaceIntegers(p12, 2048, "7FFFFFFF"), 66},
        {"PKCS#12 scheme wider than 32 bits", pkcstest::replaceIntegers(p12, 2048, "0100000800"), 57},
        {"PBES1 713,443,462", pkcstest::replaceIntegers(pbes1, 2048, "2A864886"), 66},
        // The PBKDF2 key length (16 for RC2) is bounded as well.
        {"PBES2 key length 0x7FFFFFFF", pkcstest::replaceIntegers(rc2, 16, "7FFFFFFF"), 30},
        {"PBES2 key length 129", pkcstest::replaceIntegers(rc2, 16, "81"), 30},
        {"PBES2 key length 1 MiB", pkcstest::replaceIntegers(rc2, 16, "100000"), 30},  // once half a minute
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(c.der.size(), 100u);
        DataBuffer key;
        uint32_t code = 0;
        RecordingLog log;
        bool ok = true;
        const double seconds = testsupport::cpuSecondsOf([&] { ok = decryptFile(c.der, "pw", key, code, log); });
        ASSERT_FALSE(ok);
        ASSERT_EQ(code, c.code) << log.errors;
        EXPECT_LT(seconds, 2.0);
        if (c.code == 65 || c.code == 66) EXPECT_TRUE(log.hasError("Iteration count is above the limit."));
    }
    // The count itself rewritten to its own value: the file still decrypts.
    DataBuffer key;
    uint32_t code = 0;
    RecordingLog log;
    EXPECT_TRUE(decryptFile(pkcstest::replaceIntegers(pbes2, 2048, "0800"), "pw", key, code, log)) << code;
    EXPECT_EQ(pkcstest::fromDb(key), pkcstest::readFile("key.der"));
}

TEST(Pkcs8Decrypt, LoadRefusesWhatIsNotPkcs8) {
    RecordingLog log;
    DataBuffer der;
    pkcstest::toDb(pkitest::hex("02 01 05"), der);
    Pkcs8 p8;
    EXPECT_FALSE(p8.loadPkcs8Der(der, log));
    EXPECT_TRUE(log.hasError("Invalid ASN.1 for PKCS8"));
    EXPECT_TRUE(log.hasData("tag=0x2") || log.hasData("tag=2")) << log.data;

    DataBuffer key;
    uint32_t code = 0;
    XString pw;
    EXPECT_FALSE(p8.decrypt(pw, key, code, log));
    EXPECT_EQ(code, 1u);
    EXPECT_TRUE(log.hasError("No PKCS8 ASN.1 loaded to decrypt."));

    // Truncated DER and a PrivateKeyInfo whose key is too short to be one.
    pkcstest::toDb(pkitest::hex("30 82 01 00 02 01 00"), der);
    EXPECT_FALSE(p8.loadPkcs8Der(der, log));
    pkcstest::toDb(pkitest::hex("30 0b 02 01 00 30 03 06 01 00 04 01 07"), der);
    ASSERT_TRUE(p8.loadPkcs8Der(der, log));
    EXPECT_FALSE(p8.decrypt(pw, key, code, log));
    EXPECT_TRUE(log.hasError("Invalid ASN.1 for unencrypted PKCS8.."));
    EXPECT_EQ(key.getSize(), 0u);

    // pbeWithSHAAnd3-KeyTripleDES-CBC with a 16-byte salt.
    pkcstest::toDb(pkitest::hex("30 38 30 24 06 0a 2a 86 48 86 f7 0d 01 0c 01 03 30 16 04 10" +
                                std::string(32, '1') + "02 02 08 00 04 10" + std::string(32, '2')),
                   der);
    ASSERT_TRUE(p8.loadPkcs8Der(der, log));
    pw.setFromUtf8("pw");
    EXPECT_FALSE(p8.decrypt(pw, key, code, log));
    EXPECT_EQ(code, 56u);
}

namespace {

// An EncryptedPrivateKeyInfo with PBES2 and PBKDF2 parameters as given,
// around data encrypted by the library's own PBES2.
struct Pbes2Params {
    const char *name;
    std::string salt;     // as written in the structure
    std::string kdfSalt;  // as used for encryption
    int keyLengthField;   // -1: absent
    const char *cipherOid;
    int rc2Version;      // -1: the IV stands alone
    const char *cipher;  // for the library's encryption
    int keyBits;
    int effectiveBits;
};

Bytes buildPbes2(const Pbes2Params &p, const DataBuffer &plain) {
    DataBuffer salt, kdfSalt, iv, enc;
    salt.append(p.salt.data(), static_cast<uint32_t>(p.salt.size()));
    kdfSalt.append(p.kdfSalt.data(), static_cast<uint32_t>(p.kdfSalt.size()));
    iv.append("0123456789abcdef", std::string(p.cipher) == "aes" ? 16 : 8);
    RecordingLog log;
    EXPECT_TRUE(
        pbes2Encrypt("pw", "sha1", p.cipher, p.keyBits, p.effectiveBits, kdfSalt, 1000, iv, plain, enc, log));

    Asn1 *kdfParams = Asn1::newSequence();
    kdfParams->appendSubItem(Asn1::newOctetString(salt.getData(), salt.getSize()));
    kdfParams->appendSubItem(Asn1::newIntegerU32(1000));
    if (p.keyLengthField >= 0)
        kdfParams->appendSubItem(Asn1::newIntegerU32(static_cast<uint32_t>(p.keyLengthField)));
    Asn1 *kdf = Asn1::newSequence();
    kdf->appendSubItem(Asn1::newOid("1.2.840.113549.1.5.12"));
    kdf->appendSubItem(kdfParams);
    Asn1 *scheme = Asn1::newSequence();
    scheme->appendSubItem(Asn1::newOid(p.cipherOid));
    if (p.rc2Version >= 0) {
        Asn1 *rc2 = Asn1::newSequence();
        rc2->appendSubItem(Asn1::newIntegerU32(static_cast<uint32_t>(p.rc2Version)));
        rc2->appendSubItem(Asn1::newOctetString(iv.getData(), iv.getSize()));
        scheme->appendSubItem(rc2);
    } else {
        scheme->appendSubItem(Asn1::newOctetString(iv.getData(), iv.getSize()));
    }
    Asn1 *params = Asn1::newSequence();
    params->appendSubItem(kdf);
    params->appendSubItem(scheme);
    Asn1 *alg = Asn1::newSequence();
    alg->appendSubItem(Asn1::newOid("1.2.840.113549.1.5.13"));
    alg->appendSubItem(params);
    std::unique_ptr<Asn1> root(Asn1::newSequence());
    root->appendSubItem(alg);
    root->appendSubItem(Asn1::newOctetString(enc.getData(), enc.getSize()));
    DataBuffer der;
    EXPECT_TRUE(root->EncodeToDer(der, log));
    return pkcstest::fromDb(der);
}

}  // namespace

TEST(Pkcs8Decrypt, Pbes2ParameterRules) {
    PKCS_REQUIRE_OPENSSL();
    const std::string zeros4(4, '\0');
    const Pbes2Params cases[] = {
        // A short salt is extended with zero bytes to 8 before PBKDF2.
        {"4-byte salt", "abcd", "abcd" + zeros4, -1, "2.16.840.1.101.3.4.1.2", -1, "aes", 128, 0},
        {"20-byte salt", "abcdefghijklmnopqrst", "abcdefghijklmnopqrst", -1, "2.16.840.1.101.3.4.1.2", -1,
         "aes", 128, 0},
        // AES key sizes come from the cipher, whatever the key length says.
        {"aes-256 with key length 16", "saltsalt", "saltsalt", 16, "2.16.840.1.101.3.4.1.42", -1, "aes", 256,
         0},
        {"aes-128 with key length 200", "saltsalt", "saltsalt", 200, "2.16.840.1.101.3.4.1.2", -1, "aes", 128,
         0},
        {"aes-192 with key length 1 MiB", "saltsalt", "saltsalt", 0x100000, "2.16.840.1.101.3.4.1.22", -1,
         "aes", 192, 0},
        // Triple DES follows the key length: 16 bytes is two-key; past 24
        // bytes it is three-key, as the cipher takes no more.
        {"3des with key length 16", "saltsalt", "saltsalt", 16, "1.2.840.113549.3.7", -1, "3des", 128, 0},
        {"3des without key length", "saltsalt", "saltsalt", -1, "1.2.840.113549.3.7", -1, "3des", 192, 0},
        {"3des with key length 200", "saltsalt", "saltsalt", 200, "1.2.840.113549.3.7", -1, "3des", 192, 0},
        // DES stays single DES whatever the key length says.
        {"des with key length 200", "saltsalt", "saltsalt", 200, "1.3.14.3.2.7", -1, "des", 64, 0},
        {"des with key length 24", "saltsalt", "saltsalt", 24, "1.3.14.3.2.7", -1, "des", 64, 0},
        // RC2 effective bits from the parameter version.
        {"rc2 version 58", "saltsalt", "saltsalt", -1, "1.2.840.113549.3.2", 58, "rc2", 128, 128},
        {"rc2 version 160", "saltsalt", "saltsalt", 5, "1.2.840.113549.3.2", 160, "rc2", 40, 40},
        {"rc2 version 256", "saltsalt", "saltsalt", -1, "1.2.840.113549.3.2", 256, "rc2", 128, 256},
    };
    DataBuffer plain;
    pkcstest::toDb(pkcstest::readFile("key.p8"), plain);
    const Bytes expected = pkcstest::readFile("key.der");
    for (const Pbes2Params &p : cases) {
        SCOPED_TRACE(p.name);
        DataBuffer key;
        uint32_t code = 0;
        RecordingLog log;
        ASSERT_TRUE(decryptFile(buildPbes2(p, plain), "pw", key, code, log))
            << log.errors << " code " << code;
        EXPECT_EQ(pkcstest::fromDb(key), expected);
        EXPECT_EQ(code, 64u);
    }
}

TEST(Pkcs8Decrypt, TruncatedAndFlippedInputsFailCleanly) {
    PKCS_REQUIRE_OPENSSL();
    ASSERT_TRUE(makePkcs8("damage_pbes2.p8", "-v2 aes-256-cbc -v2prf hmacWithSHA1"));
    ASSERT_TRUE(makePkcs8("damage_pbes1.p8", "-v1 PBE-SHA1-3DES"));
    for (const char *file : {"damage_pbes2.p8", "damage_pbes1.p8"}) {
        SCOPED_TRACE(file);
        const Bytes der = pkcstest::readFile(file);
        ASSERT_FALSE(der.empty());
        for (size_t n = 0; n < der.size(); ++n) {
            DataBuffer key;
            uint32_t code = 0;
            RecordingLog log;
            EXPECT_FALSE(
                decryptFile(Bytes(der.begin(), der.begin() + static_cast<long>(n)), "pw", key, code, log));
            EXPECT_EQ(key.getSize(), 0u);
        }
        // A changed byte anywhere in the header or the ciphertext.
        for (size_t i = 0; i < der.size(); i += 3) {
            Bytes bad = der;
            bad[i] ^= 0x5a;
            DataBuffer key;
            uint32_t code = 0;
            RecordingLog log;
            if (!decryptFile(bad, "pw", key, code, log)) EXPECT_EQ(key.getSize(), 0u);
        }
    }
}

// The PBKDF2 pseudo-random function is the element after the optional key
// length and the last one: PBKDF2-params ::= SEQUENCE { salt, iterationCount,
// keyLength INTEGER OPTIONAL, prf AlgorithmIdentifier DEFAULT hmacWithSHA1 }.
// A decoy SEQUENCE naming the function the key was made with, put before the
// file's own prf (made to say HMAC-SHA1), or the prf after a NULL, is not
// taken for it: the file is refused, where a search for the first SEQUENCE
// found the decoy and decrypted the key. openssl's own file decrypts.
TEST(Pkcs8Decrypt, PrfIsReadFromItsPlace) {
    PKCS_REQUIRE_OPENSSL();
    ASSERT_TRUE(makePkcs8("prfplace.p8", "-v2 aes-256-cbc -v2prf hmacWithSHA256"));
    const Bytes genuine = pkcstest::readFile("prfplace.p8"), expected = pkcstest::readFile("key.der");
    const std::string script = R"PY(
info = parse(sys.stdin.buffer.read())[0]
kdf = info[1][0][1][1][1][0][1][1]  # EncryptedPrivateKeyInfo, AlgorithmIdentifier, PBES2-params, PBKDF2
prf = [x for x in kdf[1] if x[0] == 0x30][0]
sha1 = [0x30, [[0x06, bytes.fromhex('2a864886f70d0207')], [0x05, b'']]]
at = kdf[1].index(prf)
if MUT == 'decoy before the prf':
    kdf[1][at] = sha1
    kdf[1].insert(at, prf)
elif MUT == 'prf after a NULL':
    kdf[1].insert(at, [0x05, b''])
elif MUT == 'a second prf after the prf':
    kdf[1].insert(at + 1, sha1)
sys.stdout.buffer.write(build([info]))
)PY";
    const struct {
        const char *mutation;
        bool decrypts;
    } rows[] = {
        {"none", true},
        {"decoy before the prf", false},
        {"prf after a NULL", false},
        {"a second prf after the prf", false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.mutation);
        const Bytes der = pkcstest::rewritten(script, genuine, r.mutation);
        ASSERT_FALSE(der.empty());
        if (std::string(r.mutation) == "none") EXPECT_EQ(der, genuine);
        DataBuffer key;
        uint32_t code = 0;
        RecordingLog log;
        EXPECT_EQ(decryptFile(der, "pw", key, code, log), r.decrypts) << log.errors;
        if (r.decrypts) {
            EXPECT_EQ(pkcstest::fromDb(key), expected);
        } else {
            EXPECT_TRUE(log.hasError("Unreadable PBKDF2 pseudo-random function."));
            EXPECT_EQ(code, 46u);
        }
    }
}
