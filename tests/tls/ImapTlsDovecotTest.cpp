// The IMAP client object over TLS to a throwaway Dovecot: implicit TLS on
// connect and STARTTLS after the greeting, with the server certificate
// verified against the test CA in the certificate stores; a server whose
// certificate the stores do not trust is refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/XString.h"
#include "imap/ClsImap.h"
#include "tests/support/Oracle.h"
#include "tests/tls/TlsTestUtil.h"

using namespace testsupport;

namespace {

std::string peers(const std::string &name) {
    return "bash " + sourcePath("tests/peers/" + name);
}

// One Dovecot with TLS for this program, stopped by its pid at the end.
class TlsDovecot {
public:
    static TlsDovecot &get() {
        static TlsDovecot d;
        return d;
    }
    bool ok() const { return m_tlsPort != 0; }
    const std::string &why() const { return m_why; }
    int port() const { return m_port; }
    int tlsPort() const { return m_tlsPort; }
    const std::string &pki() const { return m_pki; }
    ~TlsDovecot() {
        if (!m_dir.empty()) runOracle(peers("dovecot-tls.sh") + " stop " + m_dir);
    }

private:
    TlsDovecot() {
        if (!haveProgram("dovecot") || !haveProgram("openssl")) {
            m_why = "dovecot or openssl is not installed";
            return;
        }
        // Under /tmp: every parent must be traversable by the server's users.
        char tmpl[] = "/tmp/velbrin-dovecot-tls-XXXXXX";
        if (!mkdtemp(tmpl)) {
            m_why = "no temporary directory";
            return;
        }
        const std::string base = tmpl;
        runOracle("chmod 755 " + base);
        m_pki = tlstest::pkiDir();
        if (m_pki.empty()) {
            m_why = "test certificates could not be made";
            return;
        }
        m_dir = base + "/d";
        OracleResult r = runOracle(peers("dovecot-tls.sh") + " start " + m_dir + " " + m_pki + "/srv.pem " +
                                   m_pki + "/srv.key 2>&1");
        if (r.exitCode != 0) {
            m_why = "dovecot did not start: " + toString(r.out);
            return;
        }
        m_port = std::atoi(toString(runOracle("cat " + m_dir + "/port").out).c_str());
        m_tlsPort = std::atoi(toString(runOracle("cat " + m_dir + "/tlsport").out).c_str());
    }
    std::string m_dir, m_pki, m_why;
    int m_port = 0;
    int m_tlsPort = 0;
};

std::string lastError(ClsImap &imap) {
    XString x;
    imap.get_LastErrorText(x);
    return x.getUtf8();
}

XString &xs(XString &x, const char *s) {
    x.setFromUtf8(s);
    return x;
}

TEST(ImapTlsDovecot, ImplicitTlsAndStartTlsWithVerifiedServer) {
    TlsDovecot &d = TlsDovecot::get();
    if (!d.ok()) GTEST_SKIP() << d.why();
    tlstest::useStores(true);
    struct Case {
        const char *name;
        bool implicit;
    } cases[] = {{"implicit TLS", true}, {"STARTTLS", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ClsImap imap;
        imap.put_Port(c.implicit ? d.tlsPort() : d.port());
        imap.put_Ssl(c.implicit);
        imap.put_StartTls(!c.implicit);
        XString host, user, pw, box;
        ASSERT_TRUE(imap.Connect(xs(host, "127.0.0.1"), nullptr)) << lastError(imap);
        EXPECT_TRUE(imap.get_SslServerCertVerified());
        ASSERT_TRUE(imap.Login(xs(user, "alice"), xs(pw, "secret1"), nullptr)) << lastError(imap);
        ASSERT_TRUE(imap.SelectMailbox(xs(box, "INBOX"), nullptr)) << lastError(imap);
        ASSERT_GT(imap.get_NumMessages(), 0);
        XString mime;
        ASSERT_TRUE(imap.FetchSingleAsMime(1, false, mime, nullptr)) << lastError(imap);
        EXPECT_NE(std::string(mime.getUtf8()).find("Subject:"), std::string::npos);
        EXPECT_TRUE(imap.Disconnect(nullptr));
    }
}

TEST(ImapTlsDovecot, UntrustedServerIsRefused) {
    TlsDovecot &d = TlsDovecot::get();
    if (!d.ok()) GTEST_SKIP() << d.why();
    tlstest::useStores(false);
    for (bool implicit : {true, false}) {
        SCOPED_TRACE(implicit ? "implicit TLS" : "STARTTLS");
        ClsImap imap;
        imap.put_Port(implicit ? d.tlsPort() : d.port());
        imap.put_Ssl(implicit);
        imap.put_StartTls(!implicit);
        XString host;
        EXPECT_FALSE(imap.Connect(xs(host, "127.0.0.1"), nullptr));
        EXPECT_NE(lastError(imap).find("Server certificate root is not trusted."), std::string::npos)
            << lastError(imap);
        EXPECT_FALSE(imap.IsConnected());
    }
}

}  // namespace
