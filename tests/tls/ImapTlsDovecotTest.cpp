// The IMAP client object over TLS to a throwaway Dovecot: implicit TLS on
// connect and STARTTLS after the greeting, with the server certificate
// verified against the test CA in the certificate stores, also with the TLS
// session inside an SSH tunnel to a throwaway sshd; a server whose
// certificate the stores do not trust is refused, and a server with Dovecot's
// own TLS settings refuses the client's TLS 1.0 in so many words.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "imap/ClsImap.h"
#include "net/Socket2.h"
#include "net/SocketParams.h"
#include "pki/ClsCert.h"
#include "runtime/ProgressEvent.h"
#include "ssh/SshTransport.h"
#include "tests/imap/ClientTestText.h"
#include "tests/support/FaultProxy.h"
#include "tests/support/Oracle.h"
#include "tests/tls/TlsTestUtil.h"
#include "tls/SChannelVelbrin.h"

using namespace testsupport;

namespace {

std::string peers(const std::string &name) {
    return "bash " + sourcePath("tests/peers/" + name);
}

// One Dovecot with TLS for this program, stopped by its pid at the end; the
// second keeps Dovecot's default protocol and cipher settings.
class TlsDovecot {
public:
    static TlsDovecot &get() {
        static TlsDovecot d("");
        return d;
    }
    static TlsDovecot &withDefaults() {
        static TlsDovecot d("default");
        return d;
    }
    bool ok() const { return m_tlsPort != 0; }
    const std::string &why() const { return m_why; }
    int port() const { return m_port; }
    int tlsPort() const { return m_tlsPort; }
    const std::string &pki() const { return m_pki; }
    // Points the client at this server: implicit TLS on the TLS port, or
    // STARTTLS on the IMAP port.
    void aim(ClsImap &imap, bool implicit) const {
        imap.put_Port(implicit ? tlsPort() : port());
        imap.put_Ssl(implicit);
        imap.put_StartTls(!implicit);
    }
    // The master process and the ones that greet new connections, for
    // stalling the server before it answers a ClientHello; space separated,
    // for one kill command line (the pid file's line end would split it).
    std::string greeterPids() const {
        std::string master = toString(runOracle("cat " + m_dir + "/pid").out);
        master.erase(master.find_last_not_of(" \r\n") + 1);
        const std::string login = childProcessIds(m_dir + "/pid", "imap-login");
        return login.empty() ? master : master + " " + login;
    }
    ~TlsDovecot() {
        if (!m_dir.empty()) runOracle(peers("dovecot-tls.sh") + " stop " + m_dir);
    }

private:
    explicit TlsDovecot(const std::string &mode) {
        if (!haveProgram("dovecot") || !haveProgram("openssl")) {
            m_why = "dovecot or openssl is not installed";
            return;
        }
        // Under /tmp: every parent must be traversable by the server's users.
        const std::string base = testsupport::makeTempDir("dovecot-tls");
        if (base.empty()) {
            m_why = "no temporary directory";
            return;
        }
        runOracle("chmod 755 " + base);
        m_pki = tlstest::pkiDir();
        if (m_pki.empty()) {
            m_why = "test certificates could not be made";
            return;
        }
        m_dir = base + "/d";
        OracleResult r = runOracle(peers("dovecot-tls.sh") + " start " + m_dir + " " + m_pki + "/srv.pem " +
                                   m_pki + "/srv.key " + mode + " 2>&1");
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

using imaptest::lastError;
using imaptest::xs;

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
        d.aim(imap, c.implicit);
        XString host, user, pw, box;
        ASSERT_TRUE(imap.Connect(xs(host, "127.0.0.1"), nullptr)) << lastError(imap);
        EXPECT_TRUE(imap.get_SslServerCertVerified());
        // The server certificate comes back as a certificate object: the
        // certificate Dovecot was started with.
        std::unique_ptr<ClsCert> server(imap.GetSslServerCert());
        ASSERT_NE(server, nullptr) << lastError(imap);
        XString encoded;
        ASSERT_TRUE(server->GetEncoded(encoded));
        std::string expected =
            toString(runOracle("openssl x509 -in " + d.pki() + "/srv.pem -outform DER | base64 -w0").out);
        std::string got = encoded.getUtf8();
        got.erase(std::remove_if(got.begin(), got.end(), [](char ch) { return ch == '\r' || ch == '\n'; }),
                  got.end());
        EXPECT_EQ(got, expected);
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
        d.aim(imap, implicit);
        XString host;
        EXPECT_FALSE(imap.Connect(xs(host, "127.0.0.1"), nullptr));
        EXPECT_NE(lastError(imap).find("Server certificate root is not trusted."), std::string::npos)
            << lastError(imap);
        EXPECT_FALSE(imap.IsConnected());
    }
}

// Dovecot's default TLS settings (TLS 1.2 at least, no RSA key exchange)
// refuse the client's hello; the server closes the connection without a
// word, and LastErrorText says what that means.
TEST(ImapTlsDovecot, DefaultTlsSettingsRefuseTheHello) {
    TlsDovecot &d = TlsDovecot::withDefaults();
    if (!d.ok()) GTEST_SKIP() << d.why();
    tlstest::useStores(true);
    struct Case {
        const char *name;
        bool implicit;
        const char *protocol;  // SslProtocol
        const char *refused;
    } cases[] = {
        {"implicit TLS", true, "default", "The server refused TLS 1.0"},
        {"STARTTLS", false, "TLS 1.2", "The server refused TLS 1.0"},
        {"implicit SSL 3.0", true, "SSL 3.0", "The server refused SSL 3.0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ClsImap imap;
        d.aim(imap, c.implicit);
        XString host, protocol;
        imap.put_SslProtocol(xs(protocol, c.protocol));
        EXPECT_FALSE(imap.Connect(xs(host, "127.0.0.1"), nullptr));
        const std::string err = lastError(imap);
        EXPECT_NE(err.find(c.refused), std::string::npos) << err;
        EXPECT_NE(err.find("the client speaks only SSL 3.0 and TLS 1.0 with RSA key exchange, and the server "
                           "requires a newer TLS version"),
                  std::string::npos)
            << err;
        EXPECT_FALSE(imap.IsConnected());
    }
}

// The connection runs through an SSH channel and TLS runs inside it, from
// the client to Dovecot's implicit-TLS port.
TEST(ImapTlsDovecot, ImplicitTlsInsideAnSshTunnel) {
    TlsDovecot &d = TlsDovecot::get();
    if (!d.ok()) GTEST_SKIP() << d.why();
    if (!haveProgram("sshd") && !haveProgram("/usr/sbin/sshd"))
        GTEST_SKIP() << "openssh-server is not installed";
    const std::string dir = makeTempDir("imap-tls-sshd");
    runOracle("chmod a+rx " + dir);
    OracleResult k = runOracle(peers("sshd.sh") + " keys " + dir + "/sshd 2>&1");
    OracleResult s = runOracle(peers("sshd.sh") + " start " + dir + "/sshd t 2>&1");
    struct Stop {
        std::string dir;
        ~Stop() { runOracle(peers("sshd.sh") + " stop " + dir + "/sshd t"); }
    } stop{dir};
    if (k.exitCode != 0 || s.exitCode != 0) GTEST_SKIP() << "sshd: " << toString(k.out) << toString(s.out);
    const int sshPort = std::atoi(toString(runOracle("cat " + dir + "/sshd/t.port").out).c_str());
    SshTransport::registerFactory();
    SChannelVelbrin::registerFactory();
    tlstest::useStores(true);

    Socket2 c;
    Logger log;
    XString sshHost, login, pw;
    ASSERT_TRUE(
        c.sshTunnel(xs(sshHost, "127.0.0.1"), (uint32_t)sshPort, nullptr, nullptr, 5000, log, nullptr))
        << tlstest::logText(log);
    ASSERT_TRUE(c.sshAuthenticatePw(xs(login, "tester"), xs(pw, "testpw"), log, nullptr))
        << tlstest::logText(log);
    SocketParams sp;
    ASSERT_TRUE(c.connect("127.0.0.1", (uint32_t)d.tlsPort(), true, 0, 5000, sp, log, nullptr, nullptr,
                          nullptr, nullptr, nullptr))
        << tlstest::logText(log);
    EXPECT_NE(tlstest::logText(log).find("Secure Channel through SSH Established."), std::string::npos);
    EXPECT_TRUE(c.isServerCertVerified());

    // The greeting and a login, through TLS through SSH.
    StringBuffer crlf("\r\n"), line;
    ASSERT_TRUE(c.receiveUntilMatch(crlf, line, 10000, sp, log)) << tlstest::logText(log);
    EXPECT_EQ(std::string(line.getString()).find("* OK"), 0u) << line.getString();
    DataBuffer cmd;
    const std::string login1 = "a1 LOGIN alice secret1\r\n";
    cmd.append(login1.data(), (uint32_t)login1.size());
    ASSERT_TRUE(c.sendBytes(cmd, 0, 10000, log, sp));
    std::string answer;
    for (int i = 0; i < 10 && answer.compare(0, 3, "a1 ") != 0; ++i) {
        line.clear();
        ASSERT_TRUE(c.receiveUntilMatch(crlf, line, 10000, sp, log)) << tlstest::logText(log);
        answer = line.getString();
    }
    EXPECT_EQ(answer.find("a1 OK"), 0u) << answer;
    c.sockClose(true, true, 2000, log, nullptr);
}

using Clock = std::chrono::steady_clock;

long long msSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

void useProxy(ClsImap &imap, const nettest::FaultProxy &proxy, bool implicit) {
    imap.put_Port(proxy.port());
    imap.put_Ssl(implicit);
    imap.put_StartTls(!implicit);
    imap.put_AutoFix(false);
}

// Where the server's side of one TLS start stands in its bytes: where TLS
// begins (after the greeting and the tagged answer to STARTTLS) and where the
// server's ChangeCipherSpec record begins (its whole first flight is before
// it: the client offers nothing that adds a message between them).
struct HandshakeMarks {
    size_t tlsStart = 0, changeCipherSpec = 0;
    bool found = false;
};

HandshakeMarks marksOf(const std::string &server, bool implicit) {
    HandshakeMarks m;
    size_t p = 0;
    if (!implicit) {
        const size_t ok = server.find("\r\naaab OK");
        if (ok == std::string::npos) return m;
        p = server.find("\r\n", ok + 2);
        if (p == std::string::npos) return m;
        p += 2;
    }
    m.tlsStart = p;
    while (p + 5 <= server.size()) {
        const size_t len = (static_cast<uint8_t>(server[p + 3]) << 8) | static_cast<uint8_t>(server[p + 4]);
        if (server[p] == 20) {
            m.changeCipherSpec = p;
            m.found = true;
            return m;
        }
        p += 5 + len;
    }
    return m;
}

// A handshake that stalls or is cut at any stage (nothing of the server's
// yet, inside its hello, inside its first flight, after the client's key
// exchange, before the server's Finished) fails the connect at the read
// timeout and leaves nothing open: the client closes its connection at
// once, the object says it is not connected, and a login after it fails at
// once instead of waiting on the stale socket. The same for STARTTLS.
TEST(ImapTlsDovecot, HandshakeStalledOrCutAtAnyStageLeavesNothingOpen) {
    TlsDovecot &d = TlsDovecot::get();
    if (!d.ok()) GTEST_SKIP() << d.why();
    tlstest::useStores(true);
    for (bool implicit : {true, false}) {
        SCOPED_TRACE(implicit ? "implicit TLS" : "STARTTLS");
        nettest::FaultProxy proxy(static_cast<uint16_t>(implicit ? d.tlsPort() : d.port()));
        ASSERT_TRUE(proxy.ok());
        XString host, user, pw;
        {
            ClsImap clean;
            useProxy(clean, proxy, implicit);
            ASSERT_TRUE(clean.Connect(xs(host, "127.0.0.1"), nullptr)) << lastError(clean);
            clean.Disconnect(nullptr);
        }
        const HandshakeMarks m = marksOf(proxy.serverBytes(), implicit);
        ASSERT_TRUE(m.found);
        const struct Stage {
            const char *what;
            size_t at;
        } stages[] = {{"at the ClientHello", m.tlsStart},
                      {"inside the ServerHello", m.tlsStart + 3},
                      {"inside the first flight", m.changeCipherSpec - 1},
                      {"at the key exchange", m.changeCipherSpec},
                      {"before the server's Finished", m.changeCipherSpec + 6}};
        for (auto fault : {nettest::FaultProxy::Fault::Freeze, nettest::FaultProxy::Fault::Cut}) {
            const bool freeze = fault == nettest::FaultProxy::Fault::Freeze;
            for (const Stage &st : stages) {
                SCOPED_TRACE(std::string(freeze ? "frozen " : "cut ") + st.what);
                proxy.setFault(fault, st.at);
                ClsImap imap;
                useProxy(imap, proxy, implicit);
                imap.put_ReadTimeout(1);
                EXPECT_FALSE(imap.Connect(xs(host, "127.0.0.1"), nullptr));
                EXPECT_FALSE(imap.IsConnected());
                if (freeze) EXPECT_TRUE(proxy.waitClientClosed(5000)) << lastError(imap);
                imap.put_ReadTimeout(30);
                const auto start = Clock::now();
                EXPECT_FALSE(imap.Login(xs(user, "alice"), xs(pw, "secret1"), nullptr));
                EXPECT_LT(msSince(start), 10000);
            }
        }
    }
}

// A server stopped before it answers the ClientHello: the connect fails at
// the read timeout, not connected.
TEST(ImapTlsDovecot, StoppedServerFailsTheHandshakeAtTheTimeout) {
    TlsDovecot &d = TlsDovecot::get();
    if (!d.ok()) GTEST_SKIP() << d.why();
    tlstest::useStores(true);
    struct Stopped {
        std::string pids;
        ~Stopped() { runOracle("kill -CONT " + pids); }
    } stopped{d.greeterPids()};
    runOracle("kill -STOP " + stopped.pids);
    ClsImap imap;
    imap.put_Port(d.tlsPort());
    imap.put_Ssl(true);
    imap.put_ReadTimeout(2);
    XString host;
    const auto start = Clock::now();
    EXPECT_FALSE(imap.Connect(xs(host, "127.0.0.1"), nullptr));
    const long long ms = msSince(start);
    EXPECT_GE(ms, 1500);
    EXPECT_LT(ms, 6000) << lastError(imap);
    EXPECT_FALSE(imap.IsConnected()) << lastError(imap);
}

// The caller aborts as the message arrives: the first receive of the answer
// brings nearly all of it, so the abort is seen inside the socket read of
// the FETCH line. That read fails like any failed read and the connection
// is closed quietly, without close_notify (the client's last record is its
// command), and the close does not wait long for a server that no longer
// answers: the call ends well inside the read timeout.
TEST(ImapTlsDovecot, AbortInsideTheReadClosesQuietlyAndDoesNotWait) {
    TlsDovecot &d = TlsDovecot::get();
    if (!d.ok()) GTEST_SKIP() << d.why();
    tlstest::useStores(true);
    nettest::FaultProxy proxy(static_cast<uint16_t>(d.tlsPort()));
    ASSERT_TRUE(proxy.ok());
    ClsImap imap;
    useProxy(imap, proxy, true);
    XString host, user, pw, box;
    ASSERT_TRUE(imap.Connect(xs(host, "127.0.0.1"), nullptr)) << lastError(imap);
    ASSERT_TRUE(imap.Login(xs(user, "alice"), xs(pw, "secret1"), nullptr)) << lastError(imap);
    ASSERT_TRUE(imap.SelectMailbox(xs(box, "INBOX"), nullptr)) << lastError(imap);
    // Once the message has arrived the server stops answering, and the
    // caller aborts.
    struct FreezeAndAbort : ProgressEvent {
        nettest::FaultProxy *proxy;
        void PercentDone(int32_t percent, bool *abort) override {
            if (percent < 90) return;
            proxy->freezeNow();
            *abort = true;
        }
    } sink;
    sink.proxy = &proxy;
    const auto start = Clock::now();
    XString mime;
    EXPECT_FALSE(imap.FetchSingleAsMime(3, false, mime, &sink));
    EXPECT_LT(msSince(start), 5000) << lastError(imap);
    EXPECT_NE(std::string::npos, lastError(imap).find("aborted by application")) << lastError(imap);
    EXPECT_NE(std::string::npos, lastError(imap).find("Failed to get next response line")) << lastError(imap);
    EXPECT_FALSE(imap.IsConnected());
    ASSERT_TRUE(proxy.waitClientClosed(5000));
    EXPECT_EQ(23, tlstest::lastRecordType(proxy.clientBytes()));
}

}  // namespace
