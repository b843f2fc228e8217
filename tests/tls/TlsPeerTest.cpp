// The client handshake and the TLS channel against openssl s_server on
// 127.0.0.1: every suite and version the server still speaks, messages split
// over small records, client certificates checked by the server,
// renegotiation asked for by the server, close_notify, and the server
// certificate checks of the channel.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/ExtPtrArray.h"
#include "core/StringBuffer.h"
#include "net/SocketParams.h"
#include "runtime/Logger.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/Oracle.h"
#include "tls/SChannelVelbrin.h"
#include "tls/TlsClientCert.h"
#include "tls/TlsClientHello.h"
#include "tls/TlsFinished.h"
#include "tls/TlsServerHello.h"

using namespace testsupport;

namespace {

std::string script() {
    return "bash " + sourcePath("tests/peers/tls-server.sh");
}

std::string pkiDir() {
    static std::string dir = [] {
        std::string d = makeTempDir("tls-pki");
        OracleResult r = runOracle(script() + " pki " + d + " 2>&1");
        return r.exitCode == 0 ? d : std::string();
    }();
    return dir;
}

std::string text(Logger &log) {
    StringBuffer sb;
    log.getLastErrorText(sb);
    return sb.getString();
}

Bytes readFile(const std::string &path) {
    return runOracle("cat " + path).out;
}

// One s_server for the life of the object.
class Server {
public:
    explicit Server(const std::string &args) : m_dir(makeTempDir("tls-srv")), m_port(nettest::unusedPort()) {
        const std::string p = pkiDir();
        OracleResult r =
            runOracle(script() + " start " + m_dir + " " + std::to_string(m_port) + " -cert " + p +
                      "/srv.pem -key " + p + "/srv.key -CAfile " + p + "/ca.pem " + args + " 2>&1");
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
        ASSERT_TRUE(connect(ch, srv.port(), 31, log)) << text(log);
        ASSERT_NE(ch.tls.serverHello, nullptr);
        EXPECT_EQ(ch.tls.serverHello->cipherSuite[1], c.suite);
        EXPECT_EQ(ch.tls.minorVersion, 1u);
        EXPECT_FALSE(ch.isServerCertVerified());
        EXPECT_EQ(ch.getServerCertDer().getSize(), readFile(pkiDir() + "/srv.der").size());

        // More than one record each way: three lines of 8000 bytes.
        std::string line(8000, 'a');
        for (size_t i = 0; i < line.size(); ++i) line[i] = (char)('a' + i % 26);
        std::string all = line + "\n" + line + "\n" + line + "\n";
        SocketParams sp;
        ASSERT_TRUE(ch.sendBytes((const uint8_t *)all.data(), (uint32_t)all.size(), 5000, log, sp))
            << text(log);
        std::string rev(line.rbegin(), line.rend());
        std::string want = rev + "\n" + rev + "\n" + rev;
        std::string got;
        ASSERT_TRUE(receiveUntil(ch, want, got, log)) << text(log);

        ch.shutdownChannel(true, true, 2000, log, nullptr);
        EXPECT_TRUE(ch.isInvalidSocket());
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
        ASSERT_TRUE(connect(ch, srv.port(), code, log)) << code << text(log);
        EXPECT_EQ(ch.tls.clientHello->minorVersion, 1u);
        ch.shutdownChannel(true, true, 1000, log, nullptr);
    }
    Server modern("-tls1_2");
    ASSERT_TRUE(modern.ok()) << modern.why();
    SChannelVelbrin ch;
    ch.setRequireServerCertVerify(false);
    Logger log;
    EXPECT_FALSE(connect(ch, modern.port(), 31, log));
    EXPECT_NE(text(log).find("Client handshake failed. (3)"), std::string::npos) << text(log);
    EXPECT_EQ(ch.getConnectFailReason(), 0u);
}

// The server asks for a client certificate and checks the CertificateVerify
// (-Verify with -verify_return_error). Without a configured certificate the
// client sends an empty Certificate message and the server refuses it.
TEST_F(TlsPeerTest, ClientCertificateCheckedByServer) {
    Server srv(std::string(kTls10) + " -rev -Verify 2 -verify_return_error");
    ASSERT_TRUE(srv.ok()) << srv.why();

    ExtPtrArray certs;
    certs.setOwnsObjects(true);
    TlsClientCert *cli = new TlsClientCert();
    Bytes der = readFile(pkiDir() + "/cli.der"), key = readFile(pkiDir() + "/cli.key.der");
    cli->certDer.append(der.data(), (uint32_t)der.size());
    cli->keyDer.append(key.data(), (uint32_t)key.size());
    TlsClientCert *ca = new TlsClientCert();
    Bytes caDer = readFile(pkiDir() + "/ca.der");
    ca->certDer.append(caDer.data(), (uint32_t)caDer.size());
    // The CA first: the chain starts at the certificate that has a key.
    certs.appendPtr(ca);
    certs.appendPtr(cli);

    for (bool withCert : {true, false}) {
        SCOPED_TRACE(withCert ? "with certificate" : "without certificate");
        SChannelVelbrin ch;
        ch.setRequireServerCertVerify(false);
        Logger log;
        TlsEndpoint &ep = ch.endpoint;
        SocketParams sp;
        bool hnf = false;
        ASSERT_TRUE(ch.pmConnect("127.0.0.1", srv.port(), 5000, log, &hnf, nullptr));
        const bool ok = ch.tls.clientHandshake(31, ep, 5000, sp, withCert ? &certs : nullptr, log);
        if (!withCert) {
            // The refusal arrives as an alert after the client's Finished.
            EXPECT_FALSE(ok);
            continue;
        }
        ASSERT_TRUE(ok) << text(log);
        ASSERT_NE(ch.tls.clientCertChain, nullptr);
        EXPECT_EQ(ch.tls.clientCertChain->getSize(), 2);  // leaf, then its self-signed issuer
        EXPECT_EQ(ch.tls.numClientCertsSent, 2u);
        std::string line = "certified\n", got;
        ASSERT_TRUE(ch.sendBytes((const uint8_t *)line.data(), (uint32_t)line.size(), 5000, log, sp));
        ASSERT_TRUE(receiveUntil(ch, "deifitrec", got, log)) << text(log);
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
    ASSERT_TRUE(connect(ch, srv.port(), 31, log)) << text(log);
    DataBuffer firstFinished;
    firstFinished.append(ch.tls.serverFinished->verifyData, ch.tls.serverFinished->verifyDataLen);

    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    srv.say("r");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    srv.say("after renegotiation");
    std::string got;
    ASSERT_TRUE(receiveUntil(ch, "after renegotiation", got, log)) << text(log) << srv.output();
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

// With verification asked for (the default), a start never succeeds on a
// certificate that could not be checked; the endpoint is closed. The
// requirement checks compare exact text, and a name that is none of the
// known fields is refused.
TEST_F(TlsPeerTest, ServerCertificateChecks) {
    Server srv(std::string(kTls10) + " -rev");
    ASSERT_TRUE(srv.ok()) << srv.why();
    {
        SChannelVelbrin ch;
        Logger log;
        EXPECT_FALSE(connect(ch, srv.port(), 31, log));
        EXPECT_EQ(ch.getConnectFailReason(), 105u);
        EXPECT_FALSE(ch.isServerCertVerified());
        EXPECT_NE(text(log).find("Server certificate verification failed. (3)"), std::string::npos);
        EXPECT_TRUE(ch.isInvalidSocket());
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
        EXPECT_EQ(connect(ch, srv.port(), 31, log), c.ok) << text(log);
        if (!c.ok) {
            EXPECT_EQ(ch.getConnectFailReason(), 106u);
            EXPECT_NE(text(log).find("did not have the user-specified requirement. (3)"), std::string::npos);
        }
        ch.shutdownChannel(true, true, 500, log, nullptr);
    }
}

}  // namespace
