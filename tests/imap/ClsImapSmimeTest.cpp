// S/MIME mail fetched from a real server: an encrypted message stays sealed
// without a key, and is decrypted with the key of a PFX source or of the
// decryption certificate given to the client object. The message is made by
// openssl and appended by Python's imaplib.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/DataBuffer.h"
#include "core/XString.h"
#include "imap/ClsImap.h"
#include "imap/ClsMessageSet.h"
#include "mime/ClsEmail.h"
#include "pki/ClsCert.h"
#include "pki/ClsPrivateKey.h"
#include "tests/imap/ClientTestText.h"
#include "tests/imap/DovecotPeer.h"
#include "tests/support/Oracle.h"

namespace {

const char kMailbox[] = "SmimeBox";
const char kSecretLine[] = "The quarterly numbers are in the attached sheet.";

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

using imaptest::xs;

// A certificate and key for the recipient, the encrypted message, the PFX.
using Fixture = DovecotPeer::MadeMessage;

const Fixture &fixture() {
    static const Fixture f = DovecotPeer::appendMadeMessage(
        kMailbox, "imapsmime",
        "Content-Type: text/plain; charset=us-ascii\r\n\r\n" + std::string(kSecretLine) + "\r\n",
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -subj /CN=Bob "
        "-days 2 2>/dev/null && openssl x509 -in cert.pem -outform DER -out cert.der && "
        "openssl smime -encrypt -aes256 -in body.txt -out enc.eml -from alice@example.test "
        "-to bob@example.test -subject 'Sealed report' cert.pem && "
        "openssl pkcs12 -export -legacy -inkey key.pem -in cert.pem -out bob.pfx -passout pass:pfxpw",
        "enc.eml");
    return f;
}

class ClsImapSmime : public DovecotMailboxTest {
protected:
    void SetUp() override { openMailbox(fixture().why, kMailbox); }
    // The fetched e-mail's MIME text.
    std::string fetched() {
        ClsEmail *e = imap.FetchSingle(fixture().uid, true, nullptr);
        EXPECT_NE(nullptr, e) << lastError();
        if (!e) return "";
        XString mime;
        e->GetMime(mime);
        delete e;
        return mime.getUtf8();
    }
};

TEST_F(ClsImapSmime, StaysSealedWithoutAKey) {
    std::string mime = fetched();
    EXPECT_EQ(std::string::npos, mime.find(kSecretLine));
    EXPECT_NE(std::string::npos, mime.find("Sealed report"));
    EXPECT_NE(std::string::npos, mime.find("pkcs7-mime")) << mime.substr(0, 2000);
}

TEST_F(ClsImapSmime, PfxSourceDecrypts) {
    DataBuffer pfx;
    ASSERT_TRUE(pfx.loadFileUtf8((fixture().dir + "/bob.pfx").c_str(), nullptr));
    XString wrong, right;
    EXPECT_FALSE(imap.AddPfxSourceData(pfx, xs(wrong, "not-the-password")));
    EXPECT_EQ(std::string::npos, lastError().find("not-the-password"));
    EXPECT_EQ(std::string::npos, fetched().find(kSecretLine));

    XString path;
    ASSERT_TRUE(imap.AddPfxSourceFile(xs(path, (fixture().dir + "/bob.pfx").c_str()), xs(right, "pfxpw")))
        << lastError();
    EXPECT_EQ(std::string::npos, lastError().find("pfxpw"));
    std::string mime = fetched();
    EXPECT_NE(std::string::npos, mime.find(kSecretLine)) << mime.substr(0, 2000);
}

TEST_F(ClsImapSmime, DecryptCertificateWithItsKeyDecrypts) {
    ClsCert cert;
    DataBuffer der;
    ASSERT_TRUE(der.loadFileUtf8((fixture().dir + "/cert.der").c_str(), nullptr));
    StringBuffer b64;
    der.encodeDb("base64", b64);
    XString encoded, pem;
    encoded.setFromUtf8(b64.getString());
    ASSERT_TRUE(cert.SetFromEncoded(encoded));
    ClsPrivateKey key;
    pem.setFromUtf8(readFile(fixture().dir + "/key.pem").c_str());
    ASSERT_TRUE(key.LoadPem(pem));

    // A certificate without a key of its own, and no key given: refused.
    EXPECT_FALSE(imap.SetDecryptCert2(&cert, nullptr));
    EXPECT_FALSE(imap.SetDecryptCert2(nullptr, &key));
    EXPECT_NE(std::string::npos, lastError().find("No internal cert object."));

    ASSERT_TRUE(imap.SetDecryptCert2(&cert, &key)) << lastError();
    std::string mime = fetched();
    EXPECT_NE(std::string::npos, mime.find(kSecretLine)) << mime.substr(0, 2000);
}

}  // namespace
