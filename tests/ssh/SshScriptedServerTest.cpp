// The transport against a scripted SSH server (tests/peers/ssh_peer.py over
// paramiko) for what OpenSSH's sshd no longer offers: group exchange with the
// one-number request (SHA-1 and SHA-256), plain "zlib" compression from the
// first NEWKEYS, keyboard-interactive logins including a password change and
// a two-prompt round, and the banner.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "net/SocketParams.h"
#include "runtime/Logger.h"
#include "ssh/SshChannelState.h"
#include "ssh/SshTransport.h"
#include "tests/ssh/SshTestUtil.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/Oracle.h"

namespace {

using sshtest::logText;
using sshtest::readFile;

// Runs the client transport against a Python server process that each test case starts for itself
// with command-line options choosing the algorithms or the login method. A ScriptedServer owns
// that process, and a port of 0 means it did not come up, in which case the test skips.
// connectAndLogin has to succeed before echoThrough can open a channel on the same transport. The
// verdicts come from return values, from text found in the client's log and in the server's, and
// from fields of the transport.
const char kPython[] = "/usr/bin/python3";

// After construction either port is non-zero and the server can be reached, or port is 0 and why
// holds the reason. Tests check port before anything else.
class ScriptedServer {
public:
    explicit ScriptedServer(const std::string &options) {
        // Importing the module in a child interpreter shows by exit code whether it is installed.
        // Returning early leaves pid at 0, so the destructor has nothing to stop.
        if (testsupport::runOracle(std::string(kPython) + " -c 'import paramiko' 2>/dev/null").exitCode !=
                0 ||
            !testsupport::haveProgram("ssh-keygen")) {
            why = "python3-paramiko or ssh-keygen missing";
            return;
        }
        dir = testsupport::makeTempDir("sshpeer");
        if (testsupport::runOracle("ssh-keygen -q -t rsa -b 2048 -m PEM -N '' -f " + dir + "/host")
                .exitCode != 0) {
            why = "ssh-keygen failed";
            return;
        }
        // The shell puts the server in the background and echo $! prints its process id. The
        // server's own output goes to out.log, so the captured text is just that number.
        const std::string cmd = std::string(kPython) + " " +
                                testsupport::sourcePath("tests/peers/ssh_peer.py") + " " + dir + "/port " +
                                dir + "/host " + options + " > " + dir + "/out.log 2>&1 & echo $!";
        pid = std::atoi(testsupport::toString(testsupport::runOracle(cmd).out).c_str());
        // The server runs on its own time, so its port file is polled: 200 tries with 0.05 s
        // sleeps, at least 10 s in total. atoi gives 0 for text without a number, which keeps the
        // loop waiting.
        for (int i = 0; i < 200 && port == 0; ++i) {
            port = static_cast<uint32_t>(std::atoi(readFile(dir + "/port").c_str()));
            if (!port) testsupport::runOracle("sleep 0.05");
        }
        if (!port) why = "ssh_peer.py did not start: " + readFile(dir + "/out.log");
    }
    ~ScriptedServer() {
        // The guard matters because "kill 0" would signal the caller's whole process group.
        if (pid > 0) testsupport::runOracle("kill " + std::to_string(pid));
    }
    std::string serverLog() const { return readFile(dir + "/port.log") + readFile(dir + "/out.log"); }
    std::string dir, why;
    int pid = 0;
    uint32_t port = 0;
};

bool connectAndLogin(SshTransport &t, uint32_t port, const char *password, Logger &log) {
    t.setHostnameUtf8("127.0.0.1");
    t.setPort(port);
    t.setIdleTimeoutMs(10000);
    SocketParams sp;
    if (!t.sshConnect(nullptr, nullptr, 5000, sp, log)) return false;
    XString u, p;
    u.setFromUtf8("tester");
    p.setFromUtf8(password);
    return t.sshAuthenticatePw(u, p, sp, log);
}

// The channel is left open on return, so repeated calls on one transport need a different
// channelNum each time.
bool echoThrough(SshTransport &t, uint32_t echoPort, uint32_t size, Logger &log, uint32_t channelNum = 100) {
    SshChannelState ch;
    ch.channelType.setString("direct-tcpip");
    ch.clientChannelNum = channelNum;
    ch.directTcpHost.setString("127.0.0.1");
    ch.directTcpPort = echoPort;
    uint32_t reply = 0, code = 0;
    StringBuffer reason;
    bool disc = false;
    SocketParams sp;
    if (!t.openChannel(ch, reply, code, reason, sp, log, disc)) return false;
    testsupport::Bytes data = testsupport::randomBytes(size, size);
    if (!t.channelSendData(ch, data.data(), size, 32768, sp, log)) return false;
    DataBuffer got;
    // A read may deliver only part of the echo, so got collects the pieces. A close reported by a
    // read counts as failure.
    while (got.getSize() < size) {
        bool eof = false, closed = false;
        if (!t.readChannelData(ch, 10000, 10000, got, eof, closed, sp, log, disc) || closed) return false;
    }
    return got.equalsBytes(data.data(), size);
}

struct KexCase {
    const char *options;
    const char *kexInfo;
    const char *otherInfo;
    // Looked up as plain text in the client's log, in the form "pbits: 4096".
    const char *gexRequest;  // hex of the group request payload the client sent
};

class ScriptedKex : public ::testing::TestWithParam<KexCase> {};

TEST_P(ScriptedKex, GroupExchangeAndCompression) {
    const KexCase &c = GetParam();
    ScriptedServer server(c.options);
    if (!server.port) GTEST_SKIP() << server.why;
    nettest::LoopbackPeer echo(nettest::echoLoop);
    SshTransport t;
    Logger log;
    log.verbose = true;
    ASSERT_TRUE(connectAndLogin(t, server.port, "testpw", log)) << logText(log) << server.serverLog();
    // Taken before the echo, so the checks below see only what was logged while connecting and
    // logging in.
    const std::string text = logText(log);
    EXPECT_NE(text.find(c.kexInfo), std::string::npos);
    EXPECT_NE(text.find(c.otherInfo), std::string::npos);
    EXPECT_NE(text.find("Received GEX Group."), std::string::npos);
    EXPECT_NE(text.find(c.gexRequest), std::string::npos) << c.gexRequest;
    EXPECT_TRUE(echoThrough(t, echo.port(), 150000, log)) << logText(log) << server.serverLog();
}

// The last two rows share one key exchange yet expect 1024 and 2048, so the requested group size
// has to follow the other negotiated algorithms too.
INSTANTIATE_TEST_SUITE_P(
    Paramiko, ScriptedKex,
    ::testing::Values(
        KexCase{"--kex diffie-hellman-group-exchange-sha256 --cipher aes256-ctr --mac hmac-sha1",
                "Key Exchange: DH Group Exchange SHA256", "Using SHA256 for Exchange Hash", "pbits: 4096"},
        KexCase{"--kex diffie-hellman-group-exchange-sha1 --cipher aes128-cbc --mac hmac-md5 --compress",
                "Key Exchange: DH Group Exchange SHA1", "Compression: zlib", "pbits: 1024"},
        KexCase{"--kex diffie-hellman-group-exchange-sha1 --cipher aes256-cbc --mac hmac-sha1",
                "Key Exchange: DH Group Exchange SHA1", "Encryption: 256-bit AES CBC", "pbits: 2048"}));

TEST(ScriptedAuth, KeyboardInteractiveLogins) {
    // For "kbd-change" the password text carries the old and the new password between bars, and
    // the server must see only 'newpw' in that response.
    struct Case {
        const char *auth;
        const char *password;
        bool ok;
        const char *logLine;
        const char *serverSaw;
    } cases[] = {
        {"kbd", "testpw", true, "Sending password...", "responses ['testpw']"},
        {"kbd", "wrong", false, "keyboard-interactive authentication failed (A)", "responses ['wrong']"},
        {"kbd-change", "|testpw|newpw|", true, "Sending NEW password...", "responses ['newpw']"},
        {"kbd-two", "testpw", true, "keyboard-interactive authentication successful.", "responses []"},
        {"password", "testpw", true, "Password authentication successful.", ""},
    };
    for (const Case &c : cases) {
        ScriptedServer server(std::string("--auth ") + c.auth + " --banner 'Authorised use only'");
        // GTEST_SKIP returns from the test body, so a server that fails to start also skips the
        // cases after it.
        if (!server.port) GTEST_SKIP() << server.why;
        SshTransport t;
        Logger log;
        log.verbose = true;
        // EXPECT rather than ASSERT, so the log and banner checks also run for the refused login.
        EXPECT_EQ(connectAndLogin(t, server.port, c.password, log), c.ok)
            << c.auth << logText(log) << server.serverLog();
        const std::string text = logText(log);
        EXPECT_NE(text.find(c.logLine), std::string::npos) << c.logLine << text;
        EXPECT_NE(server.serverLog().find(c.serverSaw), std::string::npos) << c.serverSaw;
        EXPECT_STREQ(t.bannerText.getUtf8(), "Authorised use only");
        // Only the client's log is searched, with verbose on; the server's log shows the responses
        // in clear by design of these cases.
        EXPECT_EQ(text.find("testpw"), std::string::npos);
        EXPECT_EQ(text.find("newpw"), std::string::npos);
    }
}

// A key exchange the server starts on a group it sends (group exchange)
// while a channel carries data in both directions, with plain zlib, whose
// streams both sides restart at the new keys.
TEST(ScriptedAuth, ServerStartedGroupExchangeRekey) {
    ScriptedServer server(
        "--kex diffie-hellman-group-exchange-sha256 --cipher aes128-ctr --compress --rekey");
    if (!server.port) GTEST_SKIP() << server.why;
    nettest::LoopbackPeer echo(nettest::echoLoop);
    SshTransport t;
    Logger log;
    ASSERT_TRUE(connectAndLogin(t, server.port, "testpw", log)) << logText(log) << server.serverLog();
    // Keeps the id from the first key exchange. In SSH it must stay the same through later
    // exchanges, although each yields a new hash.
    DataBuffer sessionId;
    sessionId.appendDb(t.sessionId);
    // Six rounds of 200000 bytes send 1.2 MB each way, on channels 100 to 105.
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(echoThrough(t, echo.port(), 200000, log, 100 + i)) << logText(log) << server.serverLog();
    const std::string text = logText(log);
    EXPECT_NE(text.find("--rekey-- Received KEX_DH_GEX_GROUP"), std::string::npos) << server.serverLog();
    EXPECT_NE(text.find("--rekey-- Received SSH2_MSG_NEWKEYS"), std::string::npos);
    // Comes from the server's log, so the re-key is confirmed from both ends.
    EXPECT_NE(server.serverLog().find("rekey done"), std::string::npos);
    EXPECT_TRUE(t.sessionId.equals(sessionId));
    EXPECT_EQ(t.sendCompression, 1u);
    EXPECT_EQ(t.recvCompression, 1u);
}

}  // namespace
