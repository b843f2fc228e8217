// On Windows a signed S/MIME message fetched from a real server is checked by
// the system's CryptVerifyMessageSignature: the signature openssl made
// verifies and gives back the content and its signer, a damaged signature
// does not. (The Linux stand-in's message functions have their own tests:
// MsCryptTest.VerifiesOpensslSignatures.)
#ifdef _WIN32

#include <gtest/gtest.h>

#include <string>

#include "core/ContentCoding.h"
#include "core/DataBuffer.h"
#include "core/ExtPtrArray.h"
#include "core/XString.h"
#include "pki/CryptoSettings2.h"
#include "runtime/Logger.h"
#include "tests/imap/DovecotPeer.h"
#include "tests/support/Oracle.h"
#include "wincrypt/MsCrypt.h"

namespace {

const char kMailbox[] = "SignedBox";
const char kLine[] = "The signed report is attached.";

const DovecotPeer::MadeMessage &fixture() {
    static const DovecotPeer::MadeMessage f = DovecotPeer::appendMadeMessage(
        kMailbox, "imapsigned", "Content-Type: text/plain\r\n\r\n" + std::string(kLine) + "\r\n",
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -subj /CN=Signer -days 2 "
        "2>/dev/null && openssl smime -sign -nodetach -binary -in body.txt -signer cert.pem -inkey key.pem "
        "-from alice@example.test -to bob@example.test -subject 'Signed report' -out signed.eml",
        "signed.eml");
    return f;
}

class ImapSmimeWin32 : public DovecotMailboxTest {
protected:
    void SetUp() override { openMailbox(fixture().why, kMailbox); }
};

}  // namespace

TEST_F(ImapSmimeWin32, SignedMessageVerifiesThroughTheSystem) {
    XString mime;
    ASSERT_TRUE(imap.FetchSingleAsMime(fixture().uid, true, mime, nullptr)) << lastError();
    std::string text = mime.getUtf8();
    ASSERT_NE(text.find("pkcs7-mime"), std::string::npos) << text.substr(0, 2000);
    size_t body = text.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    DataBuffer der;
    ContentCoding coding;
    ASSERT_TRUE(
        coding.decodeBase64(text.data() + body + 4, static_cast<uint32_t>(text.size() - body - 4), der));
    ASSERT_GT(der.getSize(), 100u);

    CryptoSettings2 settings;
    Logger log;
    DataBuffer content;
    ExtPtrArray signers;
    signers.setOwnsObjects(true);
    EXPECT_TRUE(msVerifySignature(settings, der, content, signers, log));
    std::string got(reinterpret_cast<const char *>(content.getData()), content.getSize());
    EXPECT_NE(got.find(kLine), std::string::npos) << got;
    EXPECT_EQ(signers.getSize(), 1);

    // The last bytes are the signature value: one of them changed, the
    // system refuses the message.
    DataBuffer damaged;
    damaged.append(der.getData(), der.getSize());
    damaged.getData()[damaged.getSize() - 5] ^= 0x20;
    DataBuffer none;
    ExtPtrArray noSigners;
    noSigners.setOwnsObjects(true);
    EXPECT_FALSE(msVerifySignature(settings, damaged, none, noSigners, log));
    EXPECT_EQ(none.getSize(), 0u);
}

#endif  // _WIN32
