// Encrypted and plain PKCS#8 keys made by openssl, decrypted to the key's
// PKCS#1 DER, and the error codes of damaged structures.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/DataBuffer.h"
#include "core/XString.h"
#include "pki/Pkcs8.h"
#include "tests/pki/Pkcs12TestKeys.h"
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
        // The PRF named in the parameters is not used: HMAC-SHA1 derives a wrong key.
        {"prf256.p8", "-v2 aes-256-cbc", {46, 47, 64}, ""},
        {"rc4.p8", std::string("-v1 PBE-SHA1-RC4-128") + kLegacy, {48}, "Unrecognized OID"},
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
