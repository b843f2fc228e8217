// The IMAP connection through an SSH tunnel, end to end: the connection
// object creates this engine through its factory, logs in to a throwaway
// OpenSSH server, opens a direct-tcpip channel to a throwaway Dovecot and
// speaks IMAP through it; Python's imaplib, straight to Dovecot, checks what
// the server then holds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "imap/ClsImap.h"
#include "imap/ClsMessageSet.h"
#include "net/Socket2.h"
#include "net/SocketParams.h"
#include "runtime/Logger.h"
#include "ssh/SshTransport.h"
#include "tests/ssh/SshTestUtil.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/Oracle.h"

namespace {

using sshtest::logText;
using sshtest::readFile;

int portOf(const std::string &file) {
    return std::atoi(readFile(file).c_str());
}

// Dovecot and sshd for this test, started and stopped by it.
class Peers {
public:
    Peers() {
        if (!testsupport::haveProgram("dovecot") || !testsupport::haveProgram("ssh-keygen")) {
            why = "dovecot or openssh missing";
            return;
        }
        base = testsupport::makeTempDir("sshimap");
        chmodPath();
        const std::string peers = testsupport::sourcePath("tests/peers/");
        testsupport::OracleResult d =
            testsupport::runOracle(peers + "dovecot.sh start " + base + "/dovecot 2>&1");
        if (d.exitCode != 0) {
            why = "dovecot: " + testsupport::toString(d.out);
            return;
        }
        imapPort = portOf(base + "/dovecot/port");
        testsupport::OracleResult k = testsupport::runOracle(peers + "sshd.sh keys " + base + "/sshd 2>&1");
        testsupport::OracleResult s =
            testsupport::runOracle(peers + "sshd.sh start " + base + "/sshd t -o Compression=yes 2>&1");
        if (k.exitCode != 0 || s.exitCode != 0) {
            why = "sshd: " + testsupport::toString(k.out) + testsupport::toString(s.out);
            return;
        }
        sshPort = portOf(base + "/sshd/t.port");
    }
    ~Peers() {
        const std::string peers = testsupport::sourcePath("tests/peers/");
        if (sshPort) testsupport::runOracle(peers + "sshd.sh stop " + base + "/sshd t");
        if (imapPort) testsupport::runOracle(peers + "dovecot.sh stop " + base + "/dovecot");
    }
    bool ok() const { return imapPort && sshPort; }
    // Python imaplib logged in as alice straight to Dovecot; prints what the code prints.
    std::string imaplib(const std::string &code) const {
        std::string script = "import imaplib\nm = imaplib.IMAP4('127.0.0.1', " + std::to_string(imapPort) +
                             ")\nm.login('alice', 'secret1')\n" + code + "\nm.logout()\n";
        return testsupport::toString(testsupport::runPython(script).out);
    }
    std::string base, why;
    int imapPort = 0, sshPort = 0;

private:
    // The Dovecot users must reach the throwaway directory.
    void chmodPath() { testsupport::runOracle("chmod a+rx " + base); }
};

// One IMAP command through the connection: its tagged answer line.
std::string command(Socket2 &c, const std::string &tag, const std::string &cmd, Logger &log,
                    std::string *all) {
    DataBuffer out;
    std::string line = tag + " " + cmd + "\r\n";
    out.append(line.data(), static_cast<uint32_t>(line.size()));
    SocketParams sp;
    if (!c.sendBytes(out, 0, 10000, log, sp)) return "send failed";
    StringBuffer match("\r\n");
    for (int i = 0; i < 100000; ++i) {
        StringBuffer got;
        SocketParams rsp;
        if (!c.receiveUntilMatch(match, got, 10000, rsp, log)) return "read failed";
        if (all) *all += got.getString();
        if (std::string(got.getString()).compare(0, tag.size() + 1, tag + " ") == 0) return got.getString();
    }
    return "no answer";
}

TEST(SshImapTunnel, ImapThroughTheTunnelToDovecot) {
    Peers peers;
    if (!peers.ok()) GTEST_SKIP() << peers.why;
    SshTransport::registerFactory();

    Socket2 c;
    Logger log;
    XString sshHost, login, password;
    sshHost.setFromUtf8("127.0.0.1");
    ASSERT_TRUE(
        c.sshTunnel(sshHost, static_cast<uint32_t>(peers.sshPort), nullptr, nullptr, 5000, log, nullptr))
        << logText(log);
    login.setFromUtf8("tester");
    password.setFromUtf8("testpw");
    ASSERT_TRUE(c.sshAuthenticatePw(login, password, log, nullptr)) << logText(log);

    SocketParams sp;
    ASSERT_TRUE(c.connect("127.0.0.1", static_cast<uint32_t>(peers.imapPort), false, 0, 5000, sp, log,
                          nullptr, nullptr, nullptr, nullptr, nullptr))
        << logText(log);
    c.logConnectionType(log);
    StringBuffer greeting;
    StringBuffer match("\r\n");
    ASSERT_TRUE(c.receiveUntilMatch(match, greeting, 10000, sp, log)) << logText(log);
    EXPECT_EQ(std::string(greeting.getString()).find("* OK"), 0u) << greeting.getString();

    EXPECT_EQ(command(c, "a1", "LOGIN alice secret1", log, nullptr).find("a1 OK"), 0u) << logText(log);
    EXPECT_EQ(command(c, "a2", "CREATE Tunnelled", log, nullptr).find("a2 OK"), 0u);
    // A message of 200 KB crosses many channel packets and window top-ups.
    std::string body = "Subject: through ssh\r\n\r\n";
    for (int i = 0; body.size() < 200000; ++i)
        body += "line " + std::to_string(i) + " of the tunnelled message\r\n";
    DataBuffer lit;
    std::string head = "a3 APPEND Tunnelled {" + std::to_string(body.size()) + "+}\r\n";
    lit.append(head.data(), static_cast<uint32_t>(head.size()));
    lit.append(body.data(), static_cast<uint32_t>(body.size()));
    lit.append("\r\n", 2);
    SocketParams ssp;
    ASSERT_TRUE(c.sendBytes(lit, 0, 10000, log, ssp));
    StringBuffer ans;
    ASSERT_TRUE(c.receiveUntilMatch(match, ans, 10000, ssp, log));
    EXPECT_EQ(std::string(ans.getString()).find("a3 OK"), 0u) << ans.getString();

    // Dovecot holds it, as imaplib sees straight from the server.
    std::string seen = peers.imaplib(
        "typ, d = m.select('Tunnelled')\nprint(d[0].decode())\n"
        "typ, d = m.fetch('1', '(RFC822.SIZE)')\nprint(d[0].decode())");
    EXPECT_NE(seen.find("RFC822.SIZE " + std::to_string(body.size())), std::string::npos) << seen;

    // And the message comes back whole through the tunnel.
    std::string all;
    EXPECT_EQ(command(c, "a4", "SELECT Tunnelled", log, nullptr).find("a4 OK"), 0u);
    EXPECT_EQ(command(c, "a5", "FETCH 1 BODY[]", log, &all).find("a5 OK"), 0u);
    EXPECT_NE(all.find("line 5000 of the tunnelled message"), std::string::npos);
    // (Deleting the selected mailbox would make Dovecot hang up.)
    EXPECT_EQ(command(c, "a6", "CLOSE", log, nullptr).find("a6 OK"), 0u);
    EXPECT_EQ(command(c, "a7", "DELETE Tunnelled", log, nullptr).find("a7 OK"), 0u);
    std::string bye;
    EXPECT_EQ(command(c, "a8", "LOGOUT", log, &bye).find("a8 OK"), 0u);
    EXPECT_NE(bye.find("* BYE"), std::string::npos);
    c.sockClose(false, false, 2000, log, nullptr);
    EXPECT_NE(logText(log).find("SSH Tunnel"), std::string::npos);
    EXPECT_EQ(logText(log).find("testpw"), std::string::npos);
    SshTransportFace::setFactory(nullptr);
}

// The same through the client object: SshTunnel and SshAuthenticatePw, then
// the usual Connect and Login reach Dovecot through the tunnel.
TEST(SshImapTunnel, ClientObjectThroughTheTunnel) {
    Peers peers;
    if (!peers.ok()) GTEST_SKIP() << peers.why;
    peers.imaplib(
        "m.create('ViaSsh')\nm.append('ViaSsh', None, None, b'Subject: tunnelled\\r\\n\\r\\nhello\\r\\n')");
    ClsImap imap;
    auto lastError = [&imap] {
        XString t;
        imap.get_LastErrorText(t);
        return std::string(t.getUtf8());
    };
    XString sshHost, sshUser, sshWrong, sshPw, host, user, pw, box;
    sshHost.setFromUtf8("127.0.0.1");
    sshUser.setFromUtf8("tester");
    sshWrong.setFromUtf8("not-the-ssh-password");
    sshPw.setFromUtf8("testpw");
    ASSERT_TRUE(imap.SshTunnel(sshHost, peers.sshPort, nullptr)) << lastError();
    XString fingerprint;
    imap.get_SshHostKeyFingerprint(fingerprint);
    ASSERT_GT(std::string(fingerprint.getUtf8()).size(), 0u);
    {
        // A pinned fingerprint of another key refuses the server; its own is
        // accepted.
        ClsImap pinned;
        XString other;
        other.setFromUtf8("ssh-rsa 2048 00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff");
        pinned.put_SshExpectedHostKeyFingerprint(other);
        EXPECT_FALSE(pinned.SshTunnel(sshHost, peers.sshPort, nullptr));
        pinned.put_SshExpectedHostKeyFingerprint(fingerprint);
        EXPECT_TRUE(pinned.SshTunnel(sshHost, peers.sshPort, nullptr));
        XString got;
        pinned.get_SshHostKeyFingerprint(got);
        EXPECT_STREQ(got.getUtf8(), fingerprint.getUtf8());
    }
    EXPECT_FALSE(imap.SshAuthenticatePw(sshUser, sshWrong, nullptr));
    EXPECT_EQ(lastError().find("not-the-ssh-password"), std::string::npos);
    ASSERT_TRUE(imap.SshAuthenticatePw(sshUser, sshPw, nullptr)) << lastError();
    EXPECT_EQ(lastError().find("testpw"), std::string::npos);

    host.setFromUtf8("127.0.0.1");
    user.setFromUtf8("alice");
    pw.setFromUtf8("secret1");
    box.setFromUtf8("ViaSsh");
    imap.put_Port(peers.imapPort);
    ASSERT_TRUE(imap.Connect(host, nullptr)) << lastError();
    EXPECT_NE(lastError().find("SSH Tunnel"), std::string::npos);
    ASSERT_TRUE(imap.Login(user, pw, nullptr)) << lastError();
    ASSERT_TRUE(imap.SelectMailbox(box, nullptr)) << lastError();
    XString mime;
    ASSERT_TRUE(imap.FetchSingleAsMime(1, false, mime, nullptr)) << lastError();
    EXPECT_NE(std::string(mime.getUtf8()).find("hello"), std::string::npos);
    imap.Disconnect(nullptr);
    SshTransportFace::setFactory(nullptr);
}

// Once SshTunnel was called, a Connect goes through an open tunnel or fails
// saying why the tunnel is gone, whichever way it went (the host key pin did
// not match; the server hung up after a wrong password, as OpenSSH does with
// MaxAuthTries 1; the tunnel ended with the previous connection): never
// straight to the IMAP server, where Login would send the password in the
// clear. The scripted IMAP server sees no connection and no LOGIN until the
// tunnel is open again; SshTunnel with an empty host name removes the
// setting, and only then does a Connect go without the tunnel.
TEST(SshImapTunnel, AFailedTunnelIsNeverBypassed) {
    struct Case {
        const char *name;
        const char *sshdOptions;
        bool pinOtherKey;
        const char *reason;
    } cases[] = {
        {"host key pin mismatch", "", true, "the SSH server's host key did not match the expected fingerprint"},
        {"server closes after a wrong password", "-o MaxAuthTries=1", false,
         "the SSH server closed the connection during the SSH login"},
    };
    SshTransport::registerFactory();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sshtest::Sshd sshd(c.sshdOptions);
        if (!sshd.port) GTEST_SKIP() << sshd.why;
        std::mutex lock;
        std::string received;
        nettest::LoopbackPeer imapServer([&](plat::SocketHandle s) {
            nettest::sendStr(s, "* OK scripted IMAP server\r\n");
            char buf[512];
            for (int64_t k; (k = plat::socketRecv(s, buf, sizeof buf, 0)) > 0;) {
                std::lock_guard<std::mutex> g(lock);
                received.append(buf, static_cast<size_t>(k));
            }
        });
        auto receivedNow = [&] {
            std::lock_guard<std::mutex> g(lock);
            return received;
        };
        ClsImap imap;
        auto lastError = [&imap] {
            XString t;
            imap.get_LastErrorText(t);
            return std::string(t.getUtf8());
        };
        XString sshHost, sshUser, sshPw, fingerprint, host, user, pw;
        sshHost.setFromUtf8("127.0.0.1");
        sshUser.setFromUtf8("tester");
        host.setFromUtf8("127.0.0.1");
        user.setFromUtf8("alice");
        pw.setFromUtf8("secretpw");
        imap.put_Port(imapServer.port());
        imap.put_ConnectTimeout(5);
        if (c.pinOtherKey) {
            fingerprint.setFromUtf8("ssh-rsa 2048 00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff");
            imap.put_SshExpectedHostKeyFingerprint(fingerprint);
            EXPECT_FALSE(imap.SshTunnel(sshHost, static_cast<int32_t>(sshd.port), nullptr));
        } else {
            ASSERT_TRUE(imap.SshTunnel(sshHost, static_cast<int32_t>(sshd.port), nullptr)) << lastError();
            sshPw.setFromUtf8("not-the-ssh-password");
            EXPECT_FALSE(imap.SshAuthenticatePw(sshUser, sshPw, nullptr));
            EXPECT_NE(lastError().find("Socket connection lost."), std::string::npos) << lastError();
        }
        // Twice: the second Connect after the first failed one is no different.
        for (int i = 0; i < 2; ++i) {
            EXPECT_FALSE(imap.Connect(host, nullptr));
            EXPECT_NE(lastError().find("An SSH tunnel is set for this connection, but it is not open"),
                      std::string::npos)
                << lastError();
            EXPECT_NE(lastError().find(c.reason), std::string::npos) << lastError();
            EXPECT_FALSE(imap.Login(user, pw, nullptr));
        }
        EXPECT_EQ(0, imapServer.connectionsAccepted());

        // Open again as it should be: the Connect goes through the tunnel.
        fingerprint.clear();
        imap.put_SshExpectedHostKeyFingerprint(fingerprint);
        ASSERT_TRUE(imap.SshTunnel(sshHost, static_cast<int32_t>(sshd.port), nullptr)) << lastError();
        sshPw.setFromUtf8("testpw");
        ASSERT_TRUE(imap.SshAuthenticatePw(sshUser, sshPw, nullptr)) << lastError() << sshd.serverLog();
        ASSERT_TRUE(imap.Connect(host, nullptr)) << lastError();
        EXPECT_NE(lastError().find("ConnectionType: SSH Tunnel"), std::string::npos) << lastError();
        EXPECT_EQ(1, imapServer.connectionsAccepted());
        // Closing the channel ends the SSH session (DISCONNECT): the next
        // Connects find the tunnel gone and say so.
        imap.Disconnect(nullptr);
        EXPECT_FALSE(imap.Connect(host, nullptr));
        EXPECT_NE(lastError().find("SSH server disconnected."), std::string::npos) << lastError();
        EXPECT_FALSE(imap.Connect(host, nullptr));
        EXPECT_NE(lastError().find("but it is not open: the SSH server disconnected"), std::string::npos)
            << lastError();
        EXPECT_EQ(1, imapServer.connectionsAccepted());

        // The program removes the setting: now the Connect goes straight.
        XString none;
        EXPECT_TRUE(imap.SshTunnel(none, 0, nullptr)) << lastError();
        ASSERT_TRUE(imap.Connect(host, nullptr)) << lastError();
        EXPECT_NE(lastError().find("ConnectionType: Unencrypted TCP/IP"), std::string::npos) << lastError();
        EXPECT_EQ(2, imapServer.connectionsAccepted());
        imap.Disconnect(nullptr);
        EXPECT_EQ(receivedNow().find("LOGIN"), std::string::npos) << receivedNow();
    }
    SshTransportFace::setFactory(nullptr);
}

}  // namespace
