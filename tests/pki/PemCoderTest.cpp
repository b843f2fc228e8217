// The PEM coder: item parsing (markers, labels, headers, line ends), and the
// decryption of traditionally encrypted PEM keys made by openssl.
#include <gtest/gtest.h>

#include <string>

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "pki/PemCoder.h"
#include "tests/pki/Pkcs12TestKeys.h"
#include "tests/support/PkiTestSupport.h"

using pkcstest::Bytes;
using pkitest::RecordingLog;

namespace {

bool loadText(PemCoder &pem, const std::string &text, RecordingLog &log) {
    XString x;
    x.setFromUtf8(text.c_str());
    return pem.loadPemString(x, log);
}

std::string label(PemCoder &pem) {
    XString x;
    pem.getPemType(x);
    return x.getUtf8();
}

std::string body(PemCoder &pem) {
    DataBuffer out;
    pem.getBody(out);
    return std::string(reinterpret_cast<const char *>(out.getData()), out.getSize());
}

}  // namespace

TEST(PemCoderParse, MarkersLabelsAndBodies) {
    // "aGVsbG8gd29ybGQ=" is "hello world".
    struct Case {
        const char *name;
        std::string text;
        bool ok;
        const char *error;
        const char *label;
        const char *body;
    };
    const Case cases[] = {
        {"crlf", "-----BEGIN CERTIFICATE-----\r\naGVsbG8g\r\nd29ybGQ=\r\n-----END CERTIFICATE-----\r\n", true,
         "", "CERTIFICATE", "hello world"},
        {"lf", "-----BEGIN CERTIFICATE-----\naGVsbG8g\nd29ybGQ=\n-----END CERTIFICATE-----\n", true, "",
         "CERTIFICATE", "hello world"},
        {"leading text and blanks",
         "junk before\n  -----BEGIN  RSA PRIVATE KEY -----\n\n  aGVsbG8gd29ybGQ=  \n\n-----END RSA PRIVATE "
         "KEY-----",
         true, "", "RSA PRIVATE KEY", "hello world"},
        {"two items: the first",
         "-----BEGIN A-----\naGVsbG8gd29ybGQ=\n-----END A-----\n-----BEGIN B-----\nYg==\n-----END B-----\n",
         true, "", "A", "hello world"},
        {"four-dash markers",
         "---- BEGIN SSH2 PUBLIC KEY ----\naGVsbG8gd29ybGQ=\n---- END SSH2 PUBLIC KEY ----\n", true, "",
         "SSH2 PUBLIC KEY", "hello world"},
        {"headers, lf",
         "-----BEGIN X-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,00\n\naGVsbG8gd29ybGQ=\n-----END "
         "X-----\n",
         true, "", "X", "hello world"},
        {"no begin", "aGVsbG8=\n-----END X-----\n", false, "Invalid encapsulation boundary (1)", "", ""},
        {"no end", "-----BEGIN X-----\naGVsbG8=\n", false, "Invalid encapsulation boundary (3)", "", ""},
        {"unclosed begin line", "-----END X-----\n-----BEGIN X\n", false,
         "Invalid encapsulation boundary (2)", "", ""},
        {"nothing after the begin line", "-----END X----------BEGIN X-----", false,
         "Invalid encapsulation boundary (4)", "", ""},
        {"end before begin", "-----END X-----\n-----BEGIN X-----\naGVsbG8=\n", false,
         "Invalid PEM format. (5)", "", ""},
        {"short text", "-----BEGIN", false, "Invalid encapsulation boundary (3)", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PemCoder pem;
        RecordingLog log;
        ASSERT_EQ(loadText(pem, c.text, log), c.ok) << log.errors;
        EXPECT_TRUE(log.hasError(c.error)) << log.errors;
        if (!c.ok) continue;
        EXPECT_EQ(label(pem), c.label);
        EXPECT_EQ(body(pem), c.body);
    }
}

TEST(PemCoderParse, HeaderFields) {
    PemCoder pem;
    RecordingLog log;
    ASSERT_TRUE(loadText(
        pem,
        "-----BEGIN RSA PRIVATE KEY-----\r\nProc-Type: 4,ENCRYPTED\r\n"
        "DEK-Info: des-ede3-cbc,0011223344556677\r\n\r\naGVsbG8=\r\n-----END RSA PRIVATE KEY-----\r\n",
        log));
    EXPECT_TRUE(pem.isEncrypted());
    XString alg;
    pem.getDekAlgorithm(alg);
    EXPECT_STREQ(alg.getUtf8(), "des-ede3-cbc");
    DataBuffer iv;
    pem.getIv(iv);
    EXPECT_EQ(pkitest::toHexUpper(iv), "0011223344556677");

    // Without a Proc-Type header, or with a DEK-Info that has no IV.
    PemCoder plain;
    ASSERT_TRUE(
        loadText(plain, "-----BEGIN X-----\nDEK-Info: AES-128-CBC\n\naGVsbG8=\n-----END X-----\n", log));
    EXPECT_FALSE(plain.isEncrypted());
    plain.getIv(iv);
    EXPECT_EQ(iv.getSize(), 0u);
    XString pw;
    pw.setFromUtf8("pw");
    RecordingLog log2;
    EXPECT_FALSE(plain.setOpenSshPassword(pw, log2));
    EXPECT_TRUE(log2.hasError("No IV found in DEK-Info header."));
    // An unencrypted item decrypts to its body.
    DataBuffer out;
    EXPECT_TRUE(plain.decryptPem(out, log2));
    EXPECT_TRUE(log2.hasInfo("Not encrypted."));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(out.getData()), out.getSize()), "hello");
}

TEST(PemCoderDecrypt, OpensslEncryptedKeys) {
    PKCS_REQUIRE_OPENSSL();
    const Bytes expected = pkcstest::readFile("key.der");
    struct Case {
        const char *option;
        const char *dek;
    };
    const Case cases[] = {
        {"-aes128", "AES-128-CBC"},        {"-aes192", "AES-192-CBC"},
        {"-aes256", "AES-256-CBC"},        {"-des3", "DES-EDE3-CBC"},
        {"-des-ede3-cfb", "DES-EDE3-CFB"}, {"-des -provider legacy -provider default", "DES-CBC"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dek);
        ASSERT_TRUE(pkcstest::openssl(std::string("rsa -in key.pem -traditional ") + c.option +
                                      " -passout pass:pw -out enc.pem"));
        std::string text = pkcstest::readText("enc.pem");
        ASSERT_NE(text.find(c.dek), std::string::npos);
        for (bool lowerCaseName : {false, true}) {
            std::string t = text;
            if (lowerCaseName) {
                size_t at = t.find(c.dek);
                for (size_t i = at; i < at + strlen(c.dek); ++i) t[i] = static_cast<char>(tolower(t[i]));
            }
            PemCoder pem;
            RecordingLog log;
            ASSERT_TRUE(loadText(pem, t, log));
            ASSERT_TRUE(pem.isEncrypted());
            XString pw;
            pw.setFromUtf8("pw");
            ASSERT_TRUE(pem.setOpenSshPassword(pw, log));
            DataBuffer out;
            ASSERT_TRUE(pem.decryptPem(out, log)) << log.errors;
            EXPECT_EQ(pkcstest::fromDb(out), expected) << out.getSize() << " vs " << expected.size();
            EXPECT_TRUE(log.hasData(std::string("encryptionAlg=") + c.dek)) << log.data;
        }
        // A wrong password never gives the key back.
        PemCoder pem;
        RecordingLog log;
        ASSERT_TRUE(loadText(pem, text, log));
        XString pw;
        pw.setFromUtf8("wrong");
        ASSERT_TRUE(pem.setOpenSshPassword(pw, log));
        DataBuffer out;
        if (pem.decryptPem(out, log)) EXPECT_NE(pkcstest::fromDb(out), expected);
    }
}

TEST(PemCoderDecrypt, UnsupportedCipherAndMissingIv) {
    struct Case {
        const char *headers;
        const char *error;
        const char *info;
    };
    const Case cases[] = {
        {"DEK-Info: BF-CBC,0011223344556677\n", "Unsupported PEM encryption algorithm", ""},
        {"DEK-Info: AES-256-CBC,\n", "", "No IV found in DEK-Info header for decryption."},
        {"DEK-Info: DES-EDE3-CBC,\n", "", "No IV found in DEK-Info header for DES-EDE3-CBC decryption."},
        {"DEK-Info: DES-CBC,\n", "", "No IV found in DEK-Info header for DES-CBC decryption."},
        {"", "", "No encryption algorithm found in DEK-Info header"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.headers);
        PemCoder pem;
        RecordingLog log;
        ASSERT_TRUE(loadText(pem,
                             std::string("-----BEGIN X-----\nProc-Type: 4,ENCRYPTED\n") + c.headers +
                                 "\naGVsbG8gd29ybGQhISE=\n-----END X-----\n",
                             log));
        DataBuffer out;
        EXPECT_FALSE(pem.decryptPem(out, log));
        EXPECT_TRUE(log.hasError(c.error)) << log.errors;
        EXPECT_TRUE(log.hasInfo(c.info)) << log.infos;
    }
}
