// The IMAP engine and client object over TLS to the scripted server, behind a
// recording proxy: how each way of losing the connection closes it (with or
// without the client's close_notify), and that the server certificate counts
// as verified only while the connection it was verified for is open.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "core/StringBuffer.h"
#include "core/XString.h"
#include "imap/ClsImap.h"
#include "imap/Imap.h"
#include "imap/ImapResultSet.h"
#include "runtime/ProgressEvent.h"
#include "runtime/ProgressMonitor.h"
#include "tests/imap/ClientTestText.h"
#include "tests/imap/ImapTestLog.h"
#include "tests/imap/ScriptedServer.h"
#include "tests/support/FaultProxy.h"
#include "tests/tls/TlsTestUtil.h"
#include "tls/SChannelVelbrin.h"

namespace {

const char kGreeting[] = "* OK scripted TLS server ready\r\n";
const int kAlert = 21;

using imaptest::lastError;
using imaptest::xs;

// The scripted server, started with TLS from its first byte (the test CA's
// server certificate, trusted by the stores), and a recording proxy in
// front of it; the port to connect to, or 0.
int startBehindProxy(ScriptedServer &srv, std::unique_ptr<nettest::FaultProxy> &proxy) {
    const std::string pki = tlstest::pkiDir();
    if (pki.empty()) return 0;
    tlstest::useStores(true);
    SChannelVelbrin::registerFactory();
    int port = srv.start();
    if (!port) return 0;
    proxy.reset(new nettest::FaultProxy(static_cast<uint16_t>(port)));
    return proxy->ok() ? proxy->port() : 0;
}

ScriptedServer &greeted(ScriptedServer &srv) {
    const std::string pki = tlstest::pkiDir();
    return srv.tls(pki + "/srv.pem", pki + "/srv.key").send(kGreeting);
}

// Aborts once the command has gone out: from the heartbeat (which the
// socket's waits ask) or, after the line `abortAfterLine` has been read,
// through the monitor's progress, which the collector sees before it reads
// the next line.
struct AbortAfterSend : ProgressEvent {
    ProgressMonitor *pm = nullptr;
    LogBase *log = nullptr;
    bool fromHeartbeat = false;
    std::string abortAfterLine;
    bool sent = false, armed = false;
    void ProgressInfo(const char *name, const char *value) override {
        const std::string n = name, v = value;
        if (n == "ImapCmdSent") sent = true;
        if (n == "ImapCmdResp" && !abortAfterLine.empty() && v.rfind(abortAfterLine, 0) == 0) {
            armed = true;
            pm->progressReset(1, *log);
            pm->setAmountConsumed(1, nullptr, *log);
        }
    }
    void AbortCheck(bool *abort) override { *abort = fromHeartbeat && sent; }
    void PercentDone(int32_t, bool *abort) override { *abort = armed; }
};

}  // namespace

// An abort inside the socket's wait for a line fails that read, and a failed
// read closes quietly: no close_notify. An abort seen between two lines ends
// the session: close_notify. A server that closes leaves nothing to notify.
// Whichever way the connection goes, the certificate no longer counts as
// verified.
TEST(ImapTlsScripted, HowTheConnectionEnds) {
    struct Case {
        const char *name;
        bool fromHeartbeat;
        const char *abortAfterLine;
        bool serverCloses;
        const char *logged;
        bool closeNotify;
    } cases[] = {
        {"abort inside the wait", true, "", false, "Failed to get next response line from IMAP server.",
         false},
        {"abort between lines", false, "* OK first", false,
         "Aborted when getting response lines from IMAP server.", true},
        {"server closes", false, "", true, "Failed to get next response line from IMAP server.", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer srv;
        greeted(srv).readLine();
        if (c.serverCloses)
            srv.close();
        else
            srv.send("* OK first\r\n").wait(1500).send("aaab OK done\r\n").untilClientCloses();
        std::unique_ptr<nettest::FaultProxy> proxy;
        const int port = startBehindProxy(srv, proxy);
        if (!port) GTEST_SKIP() << "the TLS scripted server or its proxy did not start";
        Imap imap;
        imap.setSsl(true);
        imap.setReadTimeout(10);
        TestLog log;
        StringBuffer greeting;
        ASSERT_TRUE(imap.connectToImapServer("127.0.0.1", static_cast<uint32_t>(port), greeting, nullptr,
                                             nullptr, nullptr, log, nullptr))
            << log.text();
        ASSERT_TRUE(imap.isServerCertVerified()) << log.text();

        AbortAfterSend sink;
        ProgressMonitor pm(&sink, c.fromHeartbeat ? 50 : 0, 0);
        sink.pm = &pm;
        sink.log = &log;
        sink.fromHeartbeat = c.fromHeartbeat;
        sink.abortAfterLine = c.abortAfterLine;
        ImapResultSet rs;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(imap.sendRawCommand("NOOP", rs, log, &pm));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << log.text();
        EXPECT_TRUE(log.has(c.logged)) << log.text();
        EXPECT_FALSE(imap.isServerCertVerified());
        EXPECT_FALSE(imap.isConnected(log));
        ASSERT_TRUE(proxy->waitClientClosed(5000));
        EXPECT_EQ(c.closeNotify, tlstest::lastRecordType(proxy->clientBytes()) == kAlert);
    }
}

// The client object's SslServerCertVerified follows the connection: true
// while it is open, false once it is gone, whether the caller aborted a
// command, the server closed during one, or the server closed between
// commands and only IsConnected found out.
TEST(ImapTlsScripted, SslServerCertVerifiedOnlyWhileConnected) {
    enum class End { AbortInWait, ClosedDuringCommand, ClosedBetweenCommands, Disconnect };
    const End ends[] = {End::AbortInWait, End::ClosedDuringCommand, End::ClosedBetweenCommands,
                        End::Disconnect};
    for (End end : ends) {
        SCOPED_TRACE(static_cast<int>(end));
        ScriptedServer srv;
        greeted(srv);
        switch (end) {
            case End::AbortInWait:
                srv.readLine().wait(1500).untilClientCloses();
                break;
            case End::ClosedDuringCommand:
                srv.readLine().close();
                break;
            case End::ClosedBetweenCommands:
                srv.close();
                break;
            case End::Disconnect:
                srv.untilClientCloses();
                break;
        }
        std::unique_ptr<nettest::FaultProxy> proxy;
        const int port = startBehindProxy(srv, proxy);
        if (!port) GTEST_SKIP() << "the TLS scripted server or its proxy did not start";
        ClsImap imap;
        imap.put_Port(port);
        imap.put_Ssl(true);
        imap.put_AutoFix(false);
        imap.put_ReadTimeout(10);
        XString host, cmd, resp;
        ASSERT_TRUE(imap.Connect(xs(host, "127.0.0.1"), nullptr)) << lastError(imap);
        ASSERT_TRUE(imap.get_SslServerCertVerified()) << lastError(imap);
        switch (end) {
            case End::AbortInWait: {
                struct Sink : ProgressEvent {
                    bool sent = false;
                    void ProgressInfo(const char *name, const char *) override {
                        if (std::string(name) == "ImapCmdSent") sent = true;
                    }
                    void AbortCheck(bool *abort) override { *abort = sent; }
                } sink;
                imap.put_HeartbeatMs(50);
                EXPECT_FALSE(imap.SendRawCommand(xs(cmd, "NOOP"), resp, &sink));
                break;
            }
            case End::ClosedDuringCommand:
                EXPECT_FALSE(imap.SendRawCommand(xs(cmd, "NOOP"), resp, nullptr));
                break;
            case End::ClosedBetweenCommands:
                for (int i = 0; i < 100 && imap.IsConnected(); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                break;
            case End::Disconnect:
                imap.Disconnect(nullptr);
                break;
        }
        // Asked before IsConnected, which looks at the connection itself.
        EXPECT_FALSE(imap.get_SslServerCertVerified()) << lastError(imap);
        EXPECT_FALSE(imap.IsConnected());
    }
}

// Ssl asked for on port 143 with AutoFix on: the connection is made with
// STARTTLS, not without TLS. The scripted server is reached as port 143
// through a SOCKS5 front end that records the bytes on the wire: STARTTLS
// goes out, the certificate is checked (an untrusted one fails the Connect),
// and LOGIN travels only inside TLS. A server that refuses STARTTLS fails the
// Connect with nothing sent after the STARTTLS command, and the Login that
// follows sends nothing either. The LOGINDISABLED of the greeting speaks of
// the connection before TLS only: inside TLS the LOGIN goes out.
TEST(ImapTlsScripted, SslOnPort143BecomesStartTls) {
    struct Case {
        const char *name;
        bool trustCa;
        const char *startTlsAnswer;
        bool connects;
    } cases[] = {
        {"trusted certificate", true, "aaab OK Begin TLS negotiation now\r\n", true},
        {"untrusted certificate", false, "aaab OK Begin TLS negotiation now\r\n", false},
        {"STARTTLS refused", true, "aaab NO STARTTLS is not available\r\n", false},
    };
    const std::string pki = tlstest::pkiDir();
    if (pki.empty()) GTEST_SKIP() << "the test certificates could not be made";
    SChannelVelbrin::registerFactory();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tlstest::useStores(c.trustCa);
        const bool refused = std::string(c.startTlsAnswer).find(" NO ") != std::string::npos;
        ScriptedServer srv;
        srv.send("* OK [CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED] ready\r\n").readLine().send(c.startTlsAnswer);
        if (!refused)
            srv.tls(pki + "/srv.pem", pki + "/srv.key")
                .readLine()
                .send("aaac OK LOGIN completed\r\n")
                .untilClientCloses();
        else
            srv.untilClientCloses();
        const int port = srv.start();
        if (!port) GTEST_SKIP() << "the scripted server did not start";
        nettest::FaultProxy socks(static_cast<uint16_t>(port), nettest::FaultProxy::Front::Socks5);
        ASSERT_TRUE(socks.ok());

        ClsImap imap;
        XString host, text, user, pw;
        imap.put_SocksHostname(xs(text, "127.0.0.1"));
        imap.put_SocksPort(socks.port());
        imap.put_SocksVersion(5);
        imap.put_Port(143);
        imap.put_Ssl(true);
        imap.put_ReadTimeout(10);
        EXPECT_EQ(c.connects, imap.Connect(xs(host, "127.0.0.1"), nullptr)) << lastError(imap);
        EXPECT_NE(std::string::npos, lastError(imap).find("AutoFix: IMAP port 143 is traditionally NOT"));
        EXPECT_FALSE(imap.get_Ssl());
        EXPECT_TRUE(imap.get_StartTls());
        EXPECT_EQ("127.0.0.1:143", socks.socksDestination());
        EXPECT_EQ(c.connects, imap.get_SslServerCertVerified());
        EXPECT_EQ(c.connects, imap.Login(xs(user, "alice"), xs(pw, "hunter2"), nullptr)) << lastError(imap);
        imap.Disconnect(nullptr);

        const std::string received = srv.finish();
        const std::string onTheWire = socks.clientBytes();
        EXPECT_EQ(0u, onTheWire.find("aaab STARTTLS\r\n")) << onTheWire;
        EXPECT_EQ(std::string::npos, onTheWire.find("LOGIN"));
        EXPECT_EQ(std::string::npos, onTheWire.find("hunter2"));
        if (c.connects)
            EXPECT_NE(std::string::npos, received.find("aaac LOGIN \"alice\" \"hunter2\"\r\n")) << received;
        else
            EXPECT_EQ("aaab STARTTLS\r\n", received);
        if (refused) EXPECT_EQ("aaab STARTTLS\r\n", onTheWire);
    }
    tlstest::useStores(true);
}
