// The crypt object's PKCS#7 side: content-encryption identifiers built and
// applied, and the public-key algorithm enveloping for certificates and
// unwrapping with a given key, checked against openssl cms.
#include <gtest/gtest.h>

#include <string>

#include "cipher/ClsCrypt2.h"
#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "pki/AlgorithmIdentifier.h"
#include "tests/pki/Pkcs7TestSupport.h"

using p7test::Bytes;
using p7test::pki;
using pkitest::RecordingLog;

// Each row builds the identifier twice from the same id and key length, so the test can check the
// fixed parts against the table and the two IVs against each other. The failing id is tried last,
// on an identifier of its own.
TEST(Crypt2Pk, BuildAlgorithmIdentifier) {
    // The rows sit on both sides of each step in key length. For id 2, 128 stays at 128 bits, 129
    // goes up to 192 and 193 to 256, while 0 gives the smallest size. For id 7, 40 keeps a 40-bit
    // OID and 41 already selects the 192-bit one.
    struct Case {
        uint32_t id;
        int32_t keyLength;
        const char *oid;
        uint32_t bits;
        uint32_t ivLen;
    } cases[] = {
        {2, 0, "2.16.840.1.101.3.4.1.2", 128, 16},
        {2, 128, "2.16.840.1.101.3.4.1.2", 128, 16},
        {2, 129, "2.16.840.1.101.3.4.1.22", 192, 16},
        {2, 192, "2.16.840.1.101.3.4.1.22", 192, 16},
        {2, 193, "2.16.840.1.101.3.4.1.42", 256, 16},
        {2, 256, "2.16.840.1.101.3.4.1.42", 256, 16},
        {7, 40, "1.3.14.3.2.7", 40, 8},
        {7, 41, "1.2.840.113549.3.7", 192, 8},
        {7, 168, "1.2.840.113549.3.7", 192, 8},
        {8, 40, "1.2.840.113549.3.2", 40, 8},
        {9, 128, "1.2.840.113549.3.4", 128, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + "/" + std::to_string(c.keyLength));
        AlgorithmIdentifier a, b;
        // Stale salt and iteration values go in first. Without them the zero checks below would
        // pass even if the builder never reset those fields.
        a.m_salt.append("x", 1);
        a.m_numIterations = 7;
        RecordingLog log;
        ASSERT_TRUE(ClsCrypt2::buildAlgorithmIdentifier(c.id, c.keyLength, a, log));
        ASSERT_TRUE(ClsCrypt2::buildAlgorithmIdentifier(c.id, c.keyLength, b, log));
        EXPECT_STREQ(a.m_oid.getString(), c.oid);
        EXPECT_EQ(a.m_keyLengthInBits, c.bits);
        EXPECT_EQ(a.m_iv.getSize(), c.ivLen);
        EXPECT_EQ(a.m_salt.getSize(), 0u);
        EXPECT_EQ(a.m_numIterations, 0u);
        // Two calls with equal arguments must not share an IV. The id 9 row has no IV, and two
        // empty ones could not differ.
        if (c.ivLen) EXPECT_FALSE(a.m_iv.equals(b.m_iv));
    }
    AlgorithmIdentifier a;
    // A marker value, so the last check can tell that a refused id leaves the identifier as it
    // was. Id 3 is what cipherNameToId returns for Blowfish.
    a.m_oid.setString("unchanged");
    RecordingLog log;
    EXPECT_FALSE(ClsCrypt2::buildAlgorithmIdentifier(3, 128, a, log));
    EXPECT_TRUE(log.hasError("Unsupported encryption algorithm for PKCS7."));
    EXPECT_TRUE(log.hasData("encryptionAlgId=3"));
    EXPECT_STREQ(a.m_oid.getString(), "unchanged");
}

// Each block uses a fresh crypt object, so no key length, mode or IV carries over from one OID to
// the next.
TEST(Crypt2Pk, SetByAlgorithmIdentifier) {
    {
        ClsCrypt2 c;
        AlgorithmIdentifier a;
        a.m_oid.setString("1.2.840.113549.3.7");
        a.m_iv.append("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
        RecordingLog log;
        ASSERT_TRUE(c.setByAlgorithmIdentifier(a, log));
        EXPECT_TRUE(log.hasInfo("DES3_CBC"));
        EXPECT_EQ(c.getAlgorithmId(), 7u);
        EXPECT_EQ(c.get_KeyLength(), 192u);
        EXPECT_EQ(c.getCipherModeNumber(), 0u);
        DataBuffer iv;
        ASSERT_TRUE(c.getIV(iv));
        // Eight IV bytes were given and sixteen come back: the getter's result is filled up with
        // zeros behind them.
        EXPECT_EQ(pkitest::toHexUpper(iv), "01020304050607080000000000000000");
    }
    {
        ClsCrypt2 c;
        AlgorithmIdentifier a;
        a.m_oid.setString("1.2.840.113549.3.2");
        // An RC2 OID does not fix a key size, so the length has to come from the identifier. It
        // must reach both the key length and the effective key length.
        a.m_keyLengthInBits = 40;
        RecordingLog log;
        ASSERT_TRUE(c.setByAlgorithmIdentifier(a, log));
        EXPECT_EQ(c.getAlgorithmId(), 8u);
        EXPECT_EQ(c.get_KeyLength(), 40u);
        EXPECT_EQ(c.get_Rc2EffectiveKeyLength(), 40u);
    }
    {
        // AES-128 in ECB mode is not a content-encryption choice.
        ClsCrypt2 c;
        // Mode 1 is set beforehand so that the checks after the refusal show the old settings
        // still in place.
        c.put_CipherMode(1);
        AlgorithmIdentifier a;
        a.m_oid.setString("2.16.840.1.101.3.4.1.1");
        RecordingLog log;
        EXPECT_FALSE(c.setByAlgorithmIdentifier(a, log));
        EXPECT_TRUE(log.hasError("Unrecognized OID for symmetric encryption algorithm."));
        EXPECT_EQ(c.getCipherModeNumber(), 1u);
        EXPECT_EQ(c.get_KeyLength(), 128u);
    }
}

// Each cipher goes through three readers: openssl, a crypt object holding the matching key, and
// one holding a different identity. The first two must return the text and the third must fail.
TEST(Crypt2Pk, PublicKeyEnvelopes) {
    REQUIRE_PKI();
    const std::string text = "Numbers for the board, not for the press.";
    DataBuffer in, cert, key;
    in.append(text.data(), static_cast<uint32_t>(text.size()));
    p7test::db(pki().certDer, cert);
    p7test::db(pki().keyDer, key);

    struct Case {
        uint32_t id;
        uint32_t bits;
    } cases[] = {{2, 256}, {7, 192}, {8, 128}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        ClsCrypt2 enc;
        enc.put_CryptAlgorithm("pki");
        RecordingLog log;
        // Enveloping needs the recipient's certificate alone; the private key is never handed to
        // this object.
        ASSERT_TRUE(enc.addEncryptCertDer(cert, log));
        enc.setPkcs7CryptAlgorithm(c.id, c.bits);
        DataBuffer der;
        ASSERT_TRUE(enc.encryptBytes(in, der, log, false)) << log.errors;

        p7test::writeFile(pki().dir + "/crypt.p7m", Bytes(der.getData(), der.getData() + der.getSize()));
        // The command names crypt.p7m without a path, so it depends on running in the directory
        // the file was just written to. RC2 lives in OpenSSL's legacy provider, and once a
        // provider is named the default one has to be named too.
        Bytes plain =
            p7test::opensslToFile("cms -decrypt -binary -inform DER -in crypt.p7m -recip " + pki().cert +
                                      " -inkey " + pki().key + " -provider legacy -provider default",
                                  "crypt.txt");
        EXPECT_EQ(testsupport::toString(plain), text);

        ClsCrypt2 dec;
        dec.put_CryptAlgorithm("pki");
        // Only the certificate and key are set here. The content cipher and its key size are not,
        // so decryption has to take them from the message itself.
        ASSERT_TRUE(dec.setDecryptCertAndKey(cert, key, log));
        DataBuffer back;
        ASSERT_TRUE(dec.decryptBytes(der, back, log)) << log.errors;
        EXPECT_TRUE(back.equals(in));

        // The other identity's key opens nothing.
        ClsCrypt2 wrong;
        wrong.put_CryptAlgorithm("pki");
        DataBuffer cert2, key2;
        ASSERT_TRUE(wrong.setDecryptCertAndKey(*p7test::db(pki().cert2Der, cert2),
                                               *p7test::db(pki().key2Der, key2), log));
        // A separate log ties the expected error to this call and not to anything logged earlier
        // in the row.
        RecordingLog wlog;
        EXPECT_FALSE(wrong.decryptBytes(der, back, wlog));
        EXPECT_TRUE(wlog.hasError("Failed to unenvelope PKCS7 message"));
    }

    // Without certificates, and with input that is no PKCS#7.
    ClsCrypt2 c;
    c.put_CryptAlgorithm("pki");
    RecordingLog log;
    DataBuffer out;
    EXPECT_FALSE(c.encryptBytes(in, out, log, false));
    EXPECT_TRUE(log.hasError("No encryption certificates were specified."));
    // The input is the plain text itself. No decryption key is set either, yet the logged error
    // must be the one about the format.
    EXPECT_FALSE(c.decryptBytes(in, out, log));
    EXPECT_TRUE(log.hasError("Not PKCS7 DER"));
}
