// The client handshake and the TLS channel against openssl s_server on
// 127.0.0.1: every suite and version the server still speaks, messages split
// over small records, client certificates checked by the server,
// renegotiation asked for by the server, close_notify, and the server
// certificate checks of the channel.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "core/ExtPtrArray.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "net/SocketParams.h"
#include "pki/Certificate.h"
#include "pki/ClsCert.h"
#include "platform/CryptoApi.h"
#include "runtime/Logger.h"
#include "runtime/ProgressEvent.h"
#include "runtime/ProgressMonitor.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/Oracle.h"
#include "tests/tls/TlsTestUtil.h"
#include "tls/SChannelVelbrin.h"
#include "tls/SslClientCerts.h"
#include "tls/TlsClientHello.h"
#include "tls/TlsFinished.h"
#include "tls/TlsHostName.h"
#include "tls/TlsServerHello.h"

using namespace testsupport;

namespace {

using tlstest::logText;
using tlstest::pkiDir;
using tlstest::useStores;

std::string script() {
    return tlstest::peerScript();
}

Bytes readFile(const std::string &path) {
    return runOracle("cat " + path).out;
}

// The stores of useStores(true) plus the client certificate in the user's
// MY store with its key in a container that refuses export.
void useProviderKey() {
    useStores(true);
    const std::string root = plat::cryptRoot(), p = pkiDir();
    runOracle("mkdir -p " + root + "/CurrentUser/MY " + root + "/Keys/User/tlsclient && cp " + p +
              "/cli.der " + root + "/CurrentUser/MY/cli.der && cp " + p + "/cli.key.der " + root +
              "/Keys/User/tlsclient/exchange.der && printf 'container=tlsclient\\ntype=1\\nkeyspec=1\\n' > " +
              root + "/CurrentUser/MY/cli.keyprov");
}

// One s_server for the life of the object.
class Server {
public:
    explicit Server(const std::string &args, const std::string &cert = "srv")
        : m_dir(makeTempDir("tls-srv")), m_port(nettest::unusedPort()) {
        const std::string p = pkiDir();
        OracleResult r = runOracle(script() + " start " + m_dir + " " + std::to_string(m_port) + " -cert " +
                                   p + "/" + cert + ".pem -key " + p + "/" + cert + ".key -CAfile " + p +
                                   "/ca.pem " + args + " 2>&1");
        m_ok = r.exitCode == 0;
        m_why = toString(r.out);
    }
    ~Server() { runOracle(script() + " stop " + m_dir); }
    bool ok() const { return m_ok; }
    const std::string &why() const { return m_why; }
    uint16_t port() const { return m_port; }
    void say(const std::string &line) { runOracle(script() + " say " + m_dir + " '" + line + "'"); }
    std::string output() { return toString(readFile(m_dir + "/out")); }

private:
    std::string m_dir;
    uint16_t m_port;
    bool m_ok;
    std::string m_why;
};

const char *kTls10 = "-tls1 -cipher 'AES256-SHA:AES128-SHA:@SECLEVEL=0'";

// Reads until `want` has arrived (or the read fails).
bool receiveUntil(SChannelVelbrin &ch, const std::string &want, std::string &got, Logger &log) {
    SocketParams sp;
    for (int i = 0; i < 50 && got.find(want) == std::string::npos; ++i) {
        DataBuffer chunk;
        bool eos = false;
        if (!ch.scReceiveBytes(chunk, 5000, sp, log, eos)) return false;
        got.append((const char *)chunk.getData(), chunk.getSize());
    }
    return got.find(want) != std::string::npos;
}

bool connect(SChannelVelbrin &ch, uint16_t port, uint32_t protocol, Logger &log,
             SslClientCerts *certs = nullptr) {
    SocketParams sp;
    bool hostNotFound = false;
    return ch.connectImplicitSsl("127.0.0.1", port, protocol, 5000, 5000, sp, log, &hostNotFound, certs);
}

class TlsPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveProgram("openssl")) GTEST_SKIP() << "openssl is not installed";
        if (pkiDir().empty()) GTEST_SKIP() << "test certificates could not be made";
    }
};

// Each suite, whole and in 512-byte records: handshake, a line each way
// (s_server -rev answers it reversed), then close_notify both ways.
TEST_F(TlsPeerTest, SuitesAndSmallRecordsAgainstOpenssl) {
    struct Case {
        const char *cipher;
        const char *extra;
        uint8_t suite;
    } cases[] = {
        {"AES256-SHA", "", 0x35},
        {"AES128-SHA", "", 0x2F},
        {"AES256-SHA", "-max_send_frag 512", 0x35},
        {"AES128-SHA", "-max_send_frag 512", 0x2F},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.cipher) + " " + c.extra);
        Server srv(std::string("-tls1 -rev -cipher '") + c.cipher + ":@SECLEVEL=0' " + c.extra);
        ASSERT_TRUE(srv.ok()) << srv.why();
        SChannelVelbrin ch;
        ch.setRequireServerCertVerify(false);
        Logger log;
        ASSERT_TRUE(connect(ch, srv.port(), 31, log)) << logText(log);
        ASSERT_NE(ch.tls.serverHello, nullptr);
        EXPECT_EQ(ch.tls.serverHello->cipherSuite[1], c.suite);
        EXPECT_EQ(ch.tls.minorVersion, 1u);
        EXPECT_FALSE(ch.isServerCertVerified());
        ASSERT_NE(ch.getServerCert(), nullptr);
        DataBuffer der;
        ch.getServerCert()->getDer(der, log);
        EXPECT_EQ(der.getSize(), readFile(pkiDir() + "/srv.der").size());

        // More than one record each way: three lines of 8000 bytes.
        std::string line(8000, 'a');
        for (size_t i = 0; i < line.size(); ++i) line[i] = (char)('a' + i % 26);
        std::string all = line + "\n" + line + "\n" + line + "\n";
        SocketParams sp;
        ASSERT_TRUE(ch.sendBytes((const uint8_t *)all.data(), (uint32_t)all.size(), 5000, log, sp))
            << logText(log);
        std::string rev(line.rbegin(), line.rend());
        std::string want = rev + "\n" + rev + "\n" + rev;
        std::string got;
        ASSERT_TRUE(receiveUntil(ch, want, got, log)) << logText(log);

        // Asked to close (s_server -rev reads "CLOSE"), the server ends the
        // session with close_notify: the read fails and reports the end.
        std::string close = "CLOSE\n";
        ASSERT_TRUE(ch.sendBytes((const uint8_t *)close.data(), (uint32_t)close.size(), 5000, log, sp));
        DataBuffer rest;
        bool endOfSession = false;
        for (int i = 0; i < 5 && !endOfSession; ++i)
            if (!ch.scReceiveBytes(rest, 5000, sp, log, endOfSession)) break;
        EXPECT_TRUE(endOfSession) << logText(log);

        ch.shutdownChannel(true, true, 2000, log, nullptr);
        EXPECT_TRUE(ch.isInvalidSocket());
    }
}

// SSL 3.0 with every suite, and the TLS 1.0 suites OpenSSL no longer
// offers, against the Java server: one port per protocol and suite, a block
// of data through each and back.
TEST_F(TlsPeerTest, LegacySuitesAgainstJava) {
    if (!haveProgram("java")) GTEST_SKIP() << "java is not installed";
    struct Case {
        const char *protocol;
        const char *suite;
        uint32_t code;
        uint8_t suiteByte;
        uint32_t minor;
        uint16_t port;
    } cases[] = {
        {"SSLv3", "SSL_RSA_WITH_RC4_128_MD5", 30, 0x04, 0, 0},
        {"SSLv3", "SSL_RSA_WITH_RC4_128_SHA", 30, 0x05, 0, 0},
        {"SSLv3", "SSL_RSA_WITH_3DES_EDE_CBC_SHA", 30, 0x0A, 0, 0},
        {"SSLv3", "TLS_RSA_WITH_AES_128_CBC_SHA", 30, 0x2F, 0, 0},
        {"SSLv3", "TLS_RSA_WITH_AES_256_CBC_SHA", 30, 0x35, 0, 0},
        {"TLSv1", "SSL_RSA_WITH_RC4_128_MD5", 31, 0x04, 1, 0},
        {"TLSv1", "SSL_RSA_WITH_RC4_128_SHA", 31, 0x05, 1, 0},
        {"TLSv1", "SSL_RSA_WITH_3DES_EDE_CBC_SHA", 31, 0x0A, 1, 0},
    };
    std::string specs;
    for (Case &c : cases) {
        c.port = nettest::unusedPort();
        specs += " " + std::to_string(c.port) + "/" + c.protocol + "/" + c.suite;
    }
    const std::string dir = makeTempDir("tls-java");
    struct Stop {
        std::string dir;
        ~Stop() { runOracle(script() + " stop " + dir); }
    } stop{dir};
    OracleResult r =
        runOracle(script() + " legacy " + dir + " " + pkiDir() + "/srv.p12 srvsecret" + specs + " 2>&1");
    ASSERT_EQ(r.exitCode, 0) << toString(r.out);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.protocol) + " " + c.suite + " offered as " + std::to_string(c.code));
        std::unique_ptr<SChannelVelbrin> chp(new SChannelVelbrin);
        chp->setRequireServerCertVerify(false);
        Logger log;
        bool connected = connect(*chp, c.port, c.code, log);
        if (!connected && logText(log).find("WSAECONNREFUSED") != std::string::npos) {
            // A refused connection never reached the TLS code under test. It
            // was seen once on a loaded machine with the server's other ports
            // answering; the server's own words go to the log, and the
            // connection is tried once more.
            std::fprintf(stderr, "port %u refused; the Java server said:\n%s\n", c.port,
                         toString(runOracle("cat " + dir + "/out 2>&1").out).c_str());
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            chp.reset(new SChannelVelbrin);
            chp->setRequireServerCertVerify(false);
            log.clearLog();
            connected = connect(*chp, c.port, c.code, log);
        }
        SChannelVelbrin &ch = *chp;
        ASSERT_TRUE(connected) << logText(log) << "\nthe server said:\n"
                               << toString(runOracle("cat " + dir + "/out 2>&1").out);
        EXPECT_EQ(ch.tls.serverHello->cipherSuite[1], c.suiteByte);
        EXPECT_EQ(ch.tls.minorVersion, c.minor);
        EXPECT_EQ(ch.tls.clientHello->minorVersion, c.code == 30 ? 0u : 1u);
        Bytes data = randomBytes(c.suiteByte, 40000);
        SocketParams sp;
        ASSERT_TRUE(ch.sendBytes(data.data(), (uint32_t)data.size(), 5000, log, sp)) << logText(log);
        std::string want((const char *)data.data(), data.size()), got;
        ASSERT_TRUE(receiveUntil(ch, want, got, log)) << logText(log);
        EXPECT_EQ(got, want);
        ch.shutdownChannel(true, true, 1000, log, nullptr);
    }
}

// The application hears of each handshake as "SslHandshake" Starting and
// Finished; the handshake bytes do not count as progress, and the monitor's
// setting is put back afterwards. An abort asked for while the server keeps
// silent ends the handshake at the next heartbeat.
TEST_F(TlsPeerTest, HandshakeProgressAndAbort) {
    struct Sink : ProgressEvent {
        std::vector<std::string> infos;
        int percents = 0;
        std::atomic<bool> abortNow{false};
        void ProgressInfo(const char *name, const char *value) override {
            if (std::string(name) == "SslHandshake") infos.push_back(value);
        }
        void PercentDone(int32_t, bool *abort) override {
            ++percents;
            if (abort) *abort = false;
        }
        void AbortCheck(bool *abort) override {
            if (abort) *abort = abortNow;
        }
    };
    Server srv(kTls10);
    ASSERT_TRUE(srv.ok()) << srv.why();
    {
        Sink sink;
        ProgressMonitor pm(&sink, 0, 1000);
        SocketParams sp(&pm);
        SChannelVelbrin ch;
        ch.setRequireServerCertVerify(false);
        Logger log;
        bool hostNotFound = false;
        ASSERT_TRUE(
            ch.connectImplicitSsl("127.0.0.1", srv.port(), 31, 5000, 5000, sp, log, &hostNotFound, nullptr))
            << logText(log);
        EXPECT_EQ(sink.infos, (std::vector<std::string>{"Starting", "Finished"}));
        EXPECT_EQ(sink.percents, 0);
        EXPECT_FALSE(pm.suppressPercentDone);
        ch.shutdownChannel(true, true, 500, log, nullptr);
    }
    // A server that reads the hello, then has the application abort, and
    // never answers.
    Sink sink;
    nettest::LoopbackPeer silent([&sink](plat::SocketHandle s) {
        uint8_t b;
        bool first = true;
        while (nettest::recvExact(s, &b, 1)) {
            if (first) sink.abortNow = true;
            first = false;
        }
    });
    ASSERT_TRUE(silent.ok());
    ProgressMonitor pm(&sink, 20, 1000);
    SocketParams sp(&pm);
    SChannelVelbrin ch;
    ch.setRequireServerCertVerify(false);
    Logger log;
    bool hostNotFound = false;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(
        ch.connectImplicitSsl("127.0.0.1", silent.port(), 31, 5000, 20000, sp, log, &hostNotFound, nullptr));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_NE(logText(log).find("Aborted by application callback."), std::string::npos) << logText(log);
    EXPECT_NE(logText(log).find("Expected ServerHello but did not receive it."), std::string::npos);
}

// A server that asks for a new handshake must present the certificate the
// session was started (and checked) with; one that switches to another
// certificate, even a trusted one, ends the session.
TEST_F(TlsPeerTest, RenegotiationKeepsTheServerCertificate) {
    if (!haveProgram("java")) GTEST_SKIP() << "java is not installed";
    const uint16_t same = nettest::unusedPort(), other = nettest::unusedPort();
    const std::string dir = makeTempDir("tls-java-reneg");
    struct Stop {
        std::string dir;
        ~Stop() { runOracle(script() + " stop " + dir); }
    } stop{dir};
    const std::string suite = "/TLSv1/TLS_RSA_WITH_AES_128_CBC_SHA/renegotiate=" + pkiDir();
    OracleResult r = runOracle(script() + " legacy " + dir + " " + pkiDir() + "/srv.p12 srvsecret " +
                               std::to_string(same) + suite + "/srv.p12 " + std::to_string(other) + suite +
                               "/other.p12 2>&1");
    ASSERT_EQ(r.exitCode, 0) << toString(r.out);
    for (bool switches : {false, true}) {
        SCOPED_TRACE(switches ? "another certificate" : "the same certificate");
        SChannelVelbrin ch;
        ch.setRequireServerCertVerify(false);
        Logger log;
        ASSERT_TRUE(connect(ch, switches ? other : same, 31, log)) << logText(log);
        SocketParams sp;
        const std::string line = "renegotiate now\n";
        ASSERT_TRUE(ch.sendBytes((const uint8_t *)line.data(), (uint32_t)line.size(), 5000, log, sp));
        std::string got;
        EXPECT_EQ(receiveUntil(ch, line, got, log), !switches) << logText(log);
        // A second handshake ran on the connection.
        const std::string all = logText(log);
        EXPECT_NE(all.find("clientHandshake2:", all.find("--connectImplicitSsl")), std::string::npos) << all;
        EXPECT_EQ(
            logText(log).find("The server presented another certificate when it renegotiated the session.") !=
                std::string::npos,
            switches)
            << logText(log);
        ch.shutdownChannel(true, !switches, 500, log, nullptr);
    }
}

// Protocol codes: only "SSL 3.0" asks for 3.0; TLS 1.1 and 1.2 run TLS 1.0.
// A server that speaks only TLS 1.2 refuses the hello and the start fails.
TEST_F(TlsPeerTest, ProtocolCodesAndRefusingServer) {
    Server srv(kTls10);
    ASSERT_TRUE(srv.ok()) << srv.why();
    for (uint32_t code : {0u, 31u, 32u, 33u}) {
        SChannelVelbrin ch;
        ch.setRequireServerCertVerify(false);
        Logger log;
        ASSERT_TRUE(connect(ch, srv.port(), code, log)) << code << logText(log);
        EXPECT_EQ(ch.tls.clientHello->minorVersion, 1u);
        ch.shutdownChannel(true, true, 1000, log, nullptr);
    }
    Server modern("-tls1_2");
    ASSERT_TRUE(modern.ok()) << modern.why();
    SChannelVelbrin ch;
    ch.setRequireServerCertVerify(false);
    Logger log;
    EXPECT_FALSE(connect(ch, modern.port(), 31, log));
    EXPECT_NE(logText(log).find("Client handshake failed. (3)"), std::string::npos) << logText(log);
    EXPECT_EQ(ch.getConnectFailReason(), 0u);
}

// The server asks for a client certificate and checks the CertificateVerify
// (-Verify with -verify_return_error). The chain is completed from the PFX
// itself, or from the certificate stores for a PEM holding only the leaf.
// Without a configured certificate the client sends an empty Certificate
// message and the server refuses it.
TEST_F(TlsPeerTest, ClientCertificateCheckedByServer) {
    Server srv(std::string(kTls10) + " -rev -Verify 2 -verify_return_error");
    ASSERT_TRUE(srv.ok()) << srv.why();
    useStores(true);
    struct Case {
        const char *how;
        int chainLength;  // 0: no certificate configured
    } cases[] = {{"pfx", 2}, {"pem", 2}, {"provider", 2}, {"none", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.how);
        Logger log;
        SslClientCerts certs;
        XString path, password;
        if (std::string(c.how) == "pfx") {
            path.setFromUtf8((pkiDir() + "/cli.pfx").c_str());
            password.setFromUtf8("pfxsecret");
            ASSERT_TRUE(certs.setSslClientCertPfx(path, password, log, false)) << logText(log);
        } else if (std::string(c.how) == "pem") {
            path.setFromUtf8((pkiDir() + "/cli-bundle.pem").c_str());
            ASSERT_TRUE(certs.setSslClientCertPem(path, password, log, false)) << logText(log);
        } else if (std::string(c.how) == "provider") {
            // The certificate in the user's MY store, its key in a container
            // that refuses export: the provider signs the CertificateVerify.
            useProviderKey();
            ClsCert cert;
            XString cn;
            cn.setFromUtf8("Test Client");
            ASSERT_TRUE(cert.LoadByCommonName(cn));
            ASSERT_TRUE(certs.setSslClientCert(&cert, log)) << logText(log);
            EXPECT_NE(logText(log).find("The private key is not marked as exportable."), std::string::npos);
        }
        SChannelVelbrin ch;
        ch.setRequireServerCertVerify(false);
        const bool ok = connect(ch, srv.port(), 31, log, &certs);
        if (c.chainLength == 0) {
            // The refusal arrives as an alert after the client's Finished.
            EXPECT_FALSE(ok);
            EXPECT_EQ(ch.tls.numClientCertsSent, 0u);
            continue;
        }
        ASSERT_TRUE(ok) << logText(log);
        if (std::string(c.how) == "provider")
            EXPECT_NE(logText(log).find("Found a cert with a non-exportable private key."),
                      std::string::npos);
        ASSERT_NE(ch.tls.clientCertChain, nullptr);
        EXPECT_EQ(ch.tls.clientCertChain->getSize(), c.chainLength);  // leaf, then its self-signed issuer
        EXPECT_EQ(ch.tls.numClientCertsSent, (uint32_t)c.chainLength);
        SocketParams sp;
        std::string line = "certified\n", got;
        ASSERT_TRUE(ch.sendBytes((const uint8_t *)line.data(), (uint32_t)line.size(), 5000, log, sp));
        ASSERT_TRUE(receiveUntil(ch, "deifitrec", got, log)) << logText(log);
        ch.shutdownChannel(true, true, 1000, log, nullptr);
    }
}

// The server asks for a new handshake while the client reads: the client
// runs it under the current keys and the read goes on with what the server
// sends afterwards.
TEST_F(TlsPeerTest, RenegotiationAskedByServer) {
    Server srv(std::string(kTls10) + " -legacy_renegotiation");
    ASSERT_TRUE(srv.ok()) << srv.why();
    SChannelVelbrin ch;
    ch.setRequireServerCertVerify(false);
    Logger log;
    ASSERT_TRUE(connect(ch, srv.port(), 31, log)) << logText(log);
    DataBuffer firstFinished;
    firstFinished.append(ch.tls.serverFinished->verifyData, ch.tls.serverFinished->verifyDataLen);

    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    srv.say("r");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    srv.say("after renegotiation");
    std::string got;
    ASSERT_TRUE(receiveUntil(ch, "after renegotiation", got, log)) << logText(log) << srv.output();
    ASSERT_NE(ch.tls.serverFinished, nullptr);
    EXPECT_FALSE(
        firstFinished.equalsBytes(ch.tls.serverFinished->verifyData, ch.tls.serverFinished->verifyDataLen));

    // Data still flows both ways under the new keys.
    SocketParams sp;
    std::string line = "from the client\n";
    ASSERT_TRUE(ch.sendBytes((const uint8_t *)line.data(), (uint32_t)line.size(), 5000, log, sp));
    for (int i = 0; i < 40 && srv.output().find("from the client") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(srv.output().find("from the client"), std::string::npos) << srv.output();

    ch.shutdownChannel(true, true, 1000, log, nullptr);
}

TEST(TlsHostNameTest, NamesAgainstHosts) {
    struct Case {
        const char *pattern;
        const char *host;
        bool match;
    } cases[] = {
        {"mail.example.test", "mail.example.test", true},
        {"MAIL.Example.TEST", "mail.example.test", true},
        {"mail.example.test.", "mail.example.test", true},
        {"mail.example.test", "imap.example.test", false},
        {"*.example.test", "imap.example.test", true},
        {"*.example.test", "example.test", false},      // the bare domain is not covered
        {"*.example.test", "a.b.example.test", false},  // nor two labels
        {"*.test", "example.test", false},              // no wildcard over a top-level domain
        {"*", "localhost", false},
        {"mail.example.test", "mail.example.test.evil", false},
        {"", "mail.example.test", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TlsHostName::nameMatches(c.pattern, c.host), c.match) << c.pattern << " vs " << c.host;
}

// With verification asked for (the default) the chain must end in a trusted
// root and be within its dates; every failure closes the endpoint with
// reason 105. The requirement checks compare exact text, and a name that is
// none of the known fields is refused.
TEST_F(TlsPeerTest, ServerCertificateChecks) {
    Server srv(std::string(kTls10) + " -rev");
    ASSERT_TRUE(srv.ok()) << srv.why();
    Server expired(std::string(kTls10) + " -rev", "old");
    ASSERT_TRUE(expired.ok()) << expired.why();
    // Trusted and current, but issued for other hosts (its common name is
    // 127.0.0.1, which does not count beside its DNS names).
    Server other(std::string(kTls10) + " -rev", "other");
    ASSERT_TRUE(other.ok()) << other.why();
    struct Verify {
        bool trustCa;
        Server *server;
        const char *host;
        const char *error;  // null: verified
    } verifies[] = {
        {true, &srv, "127.0.0.1", nullptr},
        {true, &srv, "localhost", nullptr},
        {false, &srv, "127.0.0.1", "Server certificate root is not trusted."},
        {true, &expired, "127.0.0.1", "Server certificate is expired."},
        {true, &other, "127.0.0.1", "Server certificate was not issued for this host."},
    };
    for (const Verify &v : verifies) {
        SCOPED_TRACE(std::string(v.host) + ": " + (v.error ? v.error : "verified"));
        useStores(v.trustCa);
        SChannelVelbrin ch;
        Logger log;
        SocketParams sp;
        bool hostNotFound = false;
        const bool ok =
            ch.connectImplicitSsl(v.host, v.server->port(), 31, 5000, 5000, sp, log, &hostNotFound, nullptr);
        EXPECT_EQ(ok, v.error == nullptr) << logText(log);
        EXPECT_EQ(ch.isServerCertVerified(), v.error == nullptr);
        if (v.error) {
            EXPECT_EQ(ch.getConnectFailReason(), 105u);
            EXPECT_NE(logText(log).find(v.error), std::string::npos) << logText(log);
            EXPECT_NE(logText(log).find("Server certificate verification failed. (3)"), std::string::npos);
            EXPECT_TRUE(ch.isInvalidSocket());
        }
        EXPECT_NE(ch.getServerCert(), nullptr);
        ch.shutdownChannel(true, true, 500, log, nullptr);
    }
    struct Case {
        const char *name;
        const char *value;
        bool ok;
    } cases[] = {
        {"SUBJECTCN", "Imap Gateway", true},
        {"SubjectCN", "imap gateway", false},
        {"IssuerCN", "Velbrin Test CA", true},
        {"IssuerCN", "Velbrin Test", false},
        {"SubjectDN", "O=Velbrin Tests, CN=Imap Gateway", true},
        {"IssuerDN", "CN=Velbrin Test CA", true},
        {"SerialNumber", "01", false},
        {"SubjectCN", "", true},  // no value: no requirement
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        SChannelVelbrin ch;
        ch.setRequireServerCertVerify(false);
        ch.setServerCertRequirement(c.name, c.value);
        Logger log;
        EXPECT_EQ(connect(ch, srv.port(), 31, log), c.ok) << logText(log);
        if (!c.ok) {
            EXPECT_EQ(ch.getConnectFailReason(), 106u);
            EXPECT_NE(logText(log).find("did not have the user-specified requirement. (3)"),
                      std::string::npos);
        }
        ch.shutdownChannel(true, true, 500, log, nullptr);
    }
}

}  // namespace
