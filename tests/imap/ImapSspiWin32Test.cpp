// On Windows an NTLM login through the security package runs on the system's
// own provider: its tokens, checked by the server's verifying helper, let the
// right password in and keep a wrong one out. (The Linux build's simulated
// provider has its own tests: Dovecot.NtlmThroughTheSecurityPackage.)
#ifdef _WIN32

#include <gtest/gtest.h>

#include <string>

#include "core/StringBuffer.h"
#include "imap/Imap.h"
#include "imap/ImapResultSet.h"
#include "net/VelbrinSSPI.h"
#include "tests/imap/DovecotPeer.h"
#include "tests/imap/ImapTestLog.h"

TEST(SystemSspi, NtlmLoginToDovecotRightAndWrongPassword) {
    if (!DovecotPeer::get().ok()) GTEST_SKIP() << DovecotPeer::get().why();
    {
        VelbrinSSPI sspi;
        ASSERT_GE(sspi.getPackageIndex("NTLM"), 0) << "the system lists no NTLM package";
    }
    struct Case {
        const char *password;
        bool ok;
    } cases[] = {{"secret1", true}, {"wrongpw1", false}};
    for (const Case &c : cases) {
        Imap imap;
        imap.setKeepSessionLog(true);
        TestLog log;
        log.verbose = true;
        StringBuffer greeting;
        ASSERT_TRUE(imap.connectToImapServer("127.0.0.1", static_cast<uint32_t>(DovecotPeer::get().port()),
                                             greeting, nullptr, nullptr, nullptr, log, nullptr));
        StringBuffer resp;
        bool missing = true;
        bool ok = imap.authenticateNtlmSspi("alice", c.password, "", resp, log, nullptr, missing);
        EXPECT_FALSE(missing);
        EXPECT_EQ(c.ok, ok) << c.password << "\n" << log.text();
        // The server's answer decides: a session that got in can select.
        ImapResultSet rs;
        bool selected = imap.sendRawCommand("SELECT INBOX", rs, log, nullptr) && rs.isOK(log);
        EXPECT_EQ(c.ok, selected) << c.password;
        StringBuffer session;
        imap.getSessionLog(session);
        EXPECT_EQ(std::string::npos, log.text().find(c.password));
        EXPECT_EQ(std::string::npos, std::string(session.getString()).find(c.password));
        imap.disconnect(nullptr);
    }
}

#endif  // _WIN32
