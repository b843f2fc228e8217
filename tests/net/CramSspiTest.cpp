// CRAM-MD5 against RFC 2195 and Python's hmac; the security-package token
// loop on the simulated provider.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/ContentCoding.h"
#include "core/DataBuffer.h"
#include "core/XString.h"
#include "net/ClsNtlm.h"
#include "net/CramMD5.h"
#include "net/PackageExchange3.h"
#include "net/SocketParams.h"
#include "net/VelbrinSSPI.h"
#include "platform/SecurityProvider.h"
#include "runtime/LogNull.h"
#include "tests/net/NetTestUtil.h"
#include "tests/support/Oracle.h"

using namespace nettest;

TEST(CramMd5, Rfc2195Example) {
    StringBuffer user("tim"), pass("tanstaaftanstaaf"), out;
    DataBuffer ch;
    ch.append("<1896.697170952@postoffice.reston.mci.net>", 42);
    CramMD5().computeResponse(user, pass, ch, out);
    EXPECT_STREQ(out.getString(), "tim b913a602c7eda7a495b4e6e7334d3890");
}

TEST(CramMd5, AgreesWithPythonHmac) {
    std::string p64(64, 'k'), p65(65, 'k');
    const std::string passwords[] = {"", "secret", p64, p65, "p\xc3\xa4ss"};
    const std::string challenges[] = {"", "<1.2@host>", std::string(300, 'c'), "<x@y>", "<\x01\xff@z>"};
    std::string input, ours;
    for (int i = 0; i < 5; ++i) {
        input += testsupport::toHex(testsupport::toBytes(passwords[i])) + " " +
                 testsupport::toHex(testsupport::toBytes(challenges[i])) + "\n";
        StringBuffer user("alice"), pass, out;
        pass.appendN(passwords[i].data(), (uint32_t)passwords[i].size());
        DataBuffer ch;
        ch.append(challenges[i].data(), (uint32_t)challenges[i].size());
        CramMD5().computeResponse(user, pass, ch, out);
        ours += std::string(out.getString()) + "\n";
        for (const char *c = out.getString() + 6; *c; ++c) EXPECT_FALSE(*c >= 'A' && *c <= 'F');
    }
    auto r = testsupport::runPython(
        "import sys, hmac, hashlib\n"
        "for l in sys.stdin.read().splitlines():\n"
        "    p, c = (l.split(' ') + [''])[:2]\n"
        "    print('alice ' + hmac.new(bytes.fromhex(p), bytes.fromhex(c), hashlib.md5).hexdigest())\n",
        testsupport::toBytes(input));
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(testsupport::toString(r.out), ours);
    // 65 bytes are keyed through their digest: not the same as the first 64.
    StringBuffer u("alice"), k64, k65, o64, o65;
    k64.append(p64.c_str());
    k65.append(p65.c_str());
    DataBuffer ch;
    ch.append("<x@y>", 5);
    CramMD5().computeResponse(u, k64, ch, o64);
    CramMD5().computeResponse(u, k65, ch, o65);
    EXPECT_STRNE(o64.getString(), o65.getString());
}

namespace {

// Plays the server of an NTLM login: answers the Type 1 token with a fixed
// challenge and checks the Type 3 token's NT response against its own
// computation for the expected password.
class FakeServer : public PackageExchange3 {
public:
    explicit FakeServer(const char *expectedPassword, bool rejectFirst = false)
        : m_password(expectedPassword), m_rejectFirst(rejectFirst) {}
    bool exchangePackage(DataBuffer &received, DataBuffer &toSend, void *, SocketParams &,
                         LogBase &) override {
        ++exchanges;
        firstToken.clear();
        firstToken.appendDb(toSend);
        if (m_rejectFirst) return false;
        static const char chal[] = "\x01\x23\x45\x67\x89\xab\xcd\xef";
        std::string m(48, '\0');
        memcpy(&m[0], "NTLMSSP", 8);
        m[8] = 2;
        m[16] = 48;
        m[44] = 48;
        uint32_t flags = 0x88205;
        for (int i = 0; i < 4; ++i) m[20 + i] = (char)(flags >> (8 * i));
        memcpy(&m[24], chal, 8);
        received.append(m.data(), (uint32_t)m.size());
        return true;
    }
    bool sendFinal(DataBuffer &last, void *, SocketParams &, LogBase &) override {
        finalCalled = true;
        if (last.getSize() < 64) return false;
        const uint8_t *p = last.getData();
        uint32_t ntLen = p[20] | p[21] << 8, ntOff = p[24] | p[25] << 8;
        uint32_t lmOff = p[16] | p[17] << 8;
        if (ntLen != 24 || ntOff + 24 > last.getSize()) return false;
        ClsNtlm calc;
        XString pw;
        pw.setFromUtf8(m_password);
        calc.put_Password(pw);
        DataBuffer lm, nt;
        LogNull log;
        calc.computeNtlmV1Response(reinterpret_cast<const uint8_t *>("\x01\x23\x45\x67\x89\xab\xcd\xef"),
                                   p + lmOff, 0x88205, lm, nt, log);
        userBytes.clear();
        uint32_t uLen = p[36] | p[37] << 8, uOff = p[40] | p[41] << 8;
        userBytes.append(p + uOff, uLen);
        return memcmp(nt.getData(), p + ntOff, 24) == 0;
    }
    int exchanges = 0;
    bool finalCalled = false;
    DataBuffer firstToken, userBytes;

private:
    const char *m_password;
    bool m_rejectFirst;
};

bool runLogin(FakeServer &server, const char *user, const char *pass, Logger &log) {
    VelbrinSSPI sspi;
    int32_t idx = sspi.getPackageIndex("ntlm");
    if (idx < 0) return false;
    sspi.setPackageExchange(&server);
    XString d, u, p;
    d.setFromUtf8("DOM");
    u.setFromUtf8(user);
    p.setFromUtf8(pass);
    SocketParams sp;
    return sspi.authenticate(idx, d, u, p, nullptr, sp, log);
}

class Sspi : public ::testing::Test {
protected:
    void TearDown() override {
        plat::setCurrentLogonForTest(nullptr, nullptr, nullptr);
        plat::forceNextInitStatusForTest(0);
        plat::setSecurityDllMissingForTest(false);
    }
};

}  // namespace

TEST_F(Sspi, NoPackageWithoutLogonOrProvider) {
    VelbrinSSPI sspi;
    EXPECT_EQ(sspi.getPackageIndex("NTLM"), -1);
    plat::setCurrentLogonForTest("carol", "DOM", "pw");
    plat::setSecurityDllMissingForTest(true);
    VelbrinSSPI sspi2;
    EXPECT_EQ(sspi2.getPackageIndex("NTLM"), -1);
}

TEST_F(Sspi, ExplicitAndDefaultCredentials) {
    plat::setCurrentLogonForTest("carol", "DOM", "logonpw");
    struct Case {
        const char *user, *pass, *serverExpects;
        bool defaultCreds;
        const char *sentUser;
    } cases[] = {{"dave", "davepw", "davepw", false, "dave"},
                 {"", "", "logonpw", true, "carol"},
                 {"default", "default", "logonpw", true, "carol"},
                 {"default", "other", "other", false, "default"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.user);
        FakeServer server(c.serverExpects);
        Logger log;
        EXPECT_TRUE(runLogin(server, c.user, c.pass, log)) << logText(log);
        EXPECT_EQ(server.exchanges, 1);
        EXPECT_TRUE(server.finalCalled);
        EXPECT_EQ(logText(log).find("Using default NTLM credentials.") != std::string::npos, c.defaultCreds);
        std::string u;
        for (uint32_t i = 0; i < server.userBytes.getSize(); i += 2)
            u.push_back((char)server.userBytes.getData()[i]);
        EXPECT_EQ(u, c.sentUser);
        if (strcmp(c.pass, "davepw") == 0 || strcmp(c.pass, "other") == 0)
            EXPECT_EQ(logText(log).find(c.pass), std::string::npos) << "password in the log";
        EXPECT_TRUE(server.firstToken.beginsWith("NTLMSSP\0\x01", 9));
    }
    FakeServer wrong("somethingelse");
    Logger log;
    EXPECT_FALSE(runLogin(wrong, "dave", "davepw", log));
}

TEST_F(Sspi, ExchangeFailureAndStatusTable) {
    plat::setCurrentLogonForTest("carol", "DOM", "logonpw");
    FakeServer rejecting("x", true);
    Logger log;
    EXPECT_FALSE(runLogin(rejecting, "dave", "pw", log));
    EXPECT_NE(logText(log).find("VelbrinSSPI.authenticate: exchange failed"), std::string::npos);
    EXPECT_FALSE(rejecting.finalCalled);

    // A first preparation answered SEC_E_LOGON_DENIED still exchanges its
    // token, and a status outside the table fails the preparation.
    struct Case {
        uint32_t status;
        bool loginResult;
        const char *text;
    } cases[] = {
        {plat::kSecELogonDenied, false, "SEC_E_LOGON_DENIED"},
        {plat::kSecEInternalError, false, "VelbrinSSPI.prepareOutboundPackage: SEC_E_INTERNAL_ERROR"},
        {plat::kSecEInvalidToken, false, "MS SSPI authentication failed."},
        {0x80090399u, false, "Finished and NOT authenticated"}};
    for (const Case &c : cases) {
        plat::forceNextInitStatusForTest(c.status);
        FakeServer server("pw");
        Logger l;
        EXPECT_EQ(runLogin(server, "dave", "pw", l), c.loginResult);
        EXPECT_NE(logText(l).find(c.text), std::string::npos) << logText(l);
    }
}
