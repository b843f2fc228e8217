// The transport against a real OpenSSH server on 127.0.0.1 (tests/peers/
// sshd.sh, one throwaway sshd per case): every key exchange, host key,
// cipher and MAC the server still accepts, password and public-key logins,
// a direct-tcpip channel to a local echo server, re-keys the server starts,
// and the host key fingerprint against ssh-keygen's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "net/ClsHttpProxyClient.h"
#include "net/ClsSocksClient.h"
#include "net/SocketParams.h"
#include "runtime/Logger.h"
#include "ssh/ClsSshKey.h"
#include "ssh/SshChannelState.h"
#include "ssh/SshTransport.h"
#include "tests/ssh/SshTestUtil.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/Oracle.h"

namespace {

using sshtest::logText;
using sshtest::readFile;
using sshtest::Sshd;
using sshtest::SshdKeys;

// ssh-keygen's MD5 fingerprint of a public key file, as hex pairs.
std::string md5Fingerprint(const std::string &pubFile) {
    testsupport::OracleResult r = testsupport::runOracle("ssh-keygen -l -E md5 -f " + pubFile);
    std::string out = testsupport::toString(r.out);
    size_t at = out.find("MD5:");
    if (at == std::string::npos) return "";
    size_t end = out.find(' ', at);
    return out.substr(at + 4, end - at - 4);
}

bool connectTo(SshTransport &t, uint32_t port, Logger &log) {
    t.setHostnameUtf8("127.0.0.1");
    t.setPort(port);
    t.setIdleTimeoutMs(10000);
    SocketParams sp;
    return t.sshConnect(nullptr, nullptr, 5000, sp, log);
}

bool passwordLogin(SshTransport &t, const char *user, const char *pw, Logger &log) {
    XString u, p;
    u.setFromUtf8(user);
    p.setFromUtf8(pw);
    SocketParams sp;
    return t.sshAuthenticatePw(u, p, sp, log);
}

// Opens a direct-tcpip channel to 127.0.0.1:port.
bool openTo(SshTransport &t, SshChannelState &ch, uint32_t port, Logger &log) {
    static uint32_t next = 100;
    ch.channelType.setString("direct-tcpip");
    ch.clientChannelNum = next++;
    ch.directTcpHost.setString("127.0.0.1");
    ch.directTcpPort = port;
    uint32_t reply = 0, code = 0;
    StringBuffer reason;
    bool disc = false;
    SocketParams sp;
    return t.openChannel(ch, reply, code, reason, sp, log, disc);
}

// Sends `data` on the channel and reads until as many bytes came back.
bool echoRoundTrip(SshTransport &t, SshChannelState &ch, const testsupport::Bytes &data, Logger &log) {
    SocketParams sp;
    if (!t.channelSendData(ch, data.data(), static_cast<uint32_t>(data.size()), 32768, sp, log)) return false;
    DataBuffer got;
    while (got.getSize() < data.size()) {
        bool eof = false, closed = false, disc = false;
        if (!t.readChannelData(ch, 10000, 10000, got, eof, closed, sp, log, disc)) return false;
        if (closed) return false;
    }
    return got.getSize() == data.size() && got.equalsBytes(data.data(), static_cast<uint32_t>(data.size()));
}

struct AlgCase {
    const char *kex;
    const char *hostKey;
    const char *cipher;
    const char *mac;
    const char *compression;
    // Expected log lines of the choices made.
    const char *kexInfo;
    const char *cipherInfo;
    const char *macInfo;
};

class SshdAlgorithms : public ::testing::TestWithParam<AlgCase> {};

// Each case offers exactly one algorithm of each kind, so the connect only
// works when the client builds that algorithm the way the server does.
TEST_P(SshdAlgorithms, ConnectLoginAndEchoThroughAChannel) {
    const AlgCase &c = GetParam();
    std::string opts = std::string("-o KexAlgorithms=") + c.kex + " -o HostKeyAlgorithms=" + c.hostKey +
                       " -o Ciphers=" + c.cipher + " -o MACs=" + c.mac + " -o Compression=" + c.compression;
    Sshd server(opts);
    if (!server.port) GTEST_SKIP() << server.why;
    nettest::LoopbackPeer echo(nettest::echoLoop);
    ASSERT_TRUE(echo.ok());

    SshTransport t;
    Logger log;
    ASSERT_TRUE(connectTo(t, server.port, log)) << logText(log) << server.serverLog();
    const std::string text = logText(log);
    EXPECT_NE(text.find(c.kexInfo), std::string::npos);
    EXPECT_NE(text.find(c.cipherInfo), std::string::npos);
    EXPECT_NE(text.find(c.macInfo), std::string::npos);
    EXPECT_EQ(t.sessionId.getSize(), 20u);

    // The fingerprint of the verified host key is ssh-keygen's.
    const bool rsa = std::string(c.hostKey) == "ssh-rsa";
    const std::string fp = md5Fingerprint(SshdKeys::get().dir + (rsa ? "/host_rsa.pub" : "/host_dsa.pub"));
    ASSERT_FALSE(fp.empty());
    EXPECT_EQ(std::string(t.hostKeyFingerprint.getString()),
              std::string(rsa ? "ssh-rsa 2048 " : "ssh-dss 1024 ") + fp);

    ASSERT_TRUE(passwordLogin(t, "tester", "testpw", log)) << logText(log) << server.serverLog();
    SshChannelState ch;
    ASSERT_TRUE(openTo(t, ch, echo.port(), log)) << logText(log) << server.serverLog();
    EXPECT_TRUE(echoRoundTrip(t, ch, testsupport::randomBytes(7, 100000), log)) << logText(log);
    bool disc = false;
    SocketParams sp;
    EXPECT_TRUE(t.closeChannel(ch, disc, sp, log)) << logText(log);
    t.sendDisconnect(nullptr, log);
}

INSTANTIATE_TEST_SUITE_P(
    Sshd, SshdAlgorithms,
    ::testing::Values(AlgCase{"diffie-hellman-group14-sha1", "ssh-rsa", "aes256-ctr", "hmac-sha1", "no",
                              "Key Exchange: DH Group 14", "Encryption: 256-bit AES CTR", "MAC: HMAC-SHA1"},
                      AlgCase{"diffie-hellman-group1-sha1", "ssh-dss", "aes128-cbc", "hmac-md5", "yes",
                              "Key Exchange: DH Group 1", "Encryption: 128-bit AES CBC", "MAC: HMAC-MD5"},
                      AlgCase{"diffie-hellman-group14-sha1", "ssh-dss", "aes128-ctr", "hmac-sha1", "yes",
                              "Key Exchange: DH Group 14", "Encryption: 128-bit AES CTR", "MAC: HMAC-SHA1"},
                      AlgCase{"diffie-hellman-group1-sha1", "ssh-rsa", "aes256-cbc", "hmac-md5", "no",
                              "Key Exchange: DH Group 1", "Encryption: 256-bit AES CBC", "MAC: HMAC-MD5"},
                      AlgCase{"diffie-hellman-group14-sha1", "ssh-rsa", "3des-cbc", "hmac-sha1", "yes",
                              "Key Exchange: DH Group 14", "Encryption: 3DES", "MAC: HMAC-SHA1"}));

}  // namespace

namespace {

// A fresh connection, logged in as tester, with a channel to the echo peer.
struct Session {
    SshTransport t;
    Logger log;
    SshChannelState ch;
    bool open(uint32_t sshPort, uint32_t echoPort) {
        return connectTo(t, sshPort, log) && passwordLogin(t, "tester", "testpw", log) &&
               openTo(t, ch, echoPort, log);
    }
};

// The server re-keys after every 64 KiB; with compression on, the zlib
// streams of both sides restart in step, and the session id stays.
TEST(SshdSession, ServerStartedRekeysDuringBulkTransfer) {
    Sshd server("-o RekeyLimit=64K -o Compression=yes");
    if (!server.port) GTEST_SKIP() << server.why;
    nettest::LoopbackPeer echo(nettest::echoLoop);
    Session s;
    ASSERT_TRUE(s.open(server.port, echo.port())) << logText(s.log) << server.serverLog();
    DataBuffer sessionId;
    sessionId.appendDb(s.t.sessionId);
    const DataBuffer *firstH = &s.t.exchangeHash;
    (void)firstH;
    for (int round = 0; round < 4; ++round)
        ASSERT_TRUE(echoRoundTrip(s.t, s.ch, testsupport::randomBytes(round, 300000), s.log))
            << logText(s.log);
    const std::string text = logText(s.log);
    EXPECT_NE(text.find("--rekey-- Received SSH2_MSG_KEXINIT"), std::string::npos);
    EXPECT_NE(text.find("--rekey-- Received SSH2_MSG_NEWKEYS"), std::string::npos);
    EXPECT_TRUE(s.t.sessionId.equals(sessionId));
    EXPECT_FALSE(s.t.exchangeHash.equals(sessionId));
    EXPECT_EQ(s.t.sendCompression, 2u);
}

// One send far larger than both channel windows (and the socket buffers)
// to a target that echoes: the echo fills the client's window while the send
// still waits for the server's, so the send goes on only because the client
// takes in and acknowledges the echo meanwhile.
TEST(SshdSession, SendingMoreThanBothWindowsWhileTheTargetEchoes) {
    Sshd server("");
    if (!server.port) GTEST_SKIP() << server.why;
    nettest::LoopbackPeer echo(nettest::echoLoop);
    Session s;
    ASSERT_TRUE(s.open(server.port, echo.port())) << logText(s.log) << server.serverLog();
    ASSERT_TRUE(echoRoundTrip(s.t, s.ch, testsupport::randomBytes(77, 24u << 20), s.log)) << logText(s.log);
    // The channel goes on as usual afterwards.
    ASSERT_TRUE(echoRoundTrip(s.t, s.ch, testsupport::randomBytes(78, 1000), s.log)) << logText(s.log);
}

// Keepalive global requests of the server are answered while the client
// waits for channel data, and the session goes on afterwards.
TEST(SshdSession, KeepalivesAnsweredWhileWaiting) {
    Sshd server("-o ClientAliveInterval=1 -o ClientAliveCountMax=2");
    if (!server.port) GTEST_SKIP() << server.why;
    nettest::LoopbackPeer echo(nettest::echoLoop);
    Session s;
    ASSERT_TRUE(s.open(server.port, echo.port())) << logText(s.log);
    DataBuffer got;
    bool eof = false, closed = false, disc = false;
    SocketParams sp;
    // Nothing comes for 3.5 s: the read times out, the keepalives meanwhile
    // were answered (a server without answers would drop us after 2 s).
    EXPECT_FALSE(s.t.readChannelData(s.ch, 3500, 3500, got, eof, closed, sp, s.log, disc));
    EXPECT_FALSE(disc);
    EXPECT_NE(logText(s.log).find("keepalive@openssh.com"), std::string::npos);
    EXPECT_TRUE(echoRoundTrip(s.t, s.ch, testsupport::randomBytes(3, 5000), s.log)) << logText(s.log);
}

// The target closes the connection: the server's EOF reaches the reader
// after the data; closing the channel then sends EOF and CLOSE and takes the
// server's CLOSE, and the connection carries a new channel afterwards.
TEST(SshdSession, TargetClosingEndsTheChannel) {
    Sshd server("");
    if (!server.port) GTEST_SKIP() << server.why;
    nettest::LoopbackPeer hello([](plat::SocketHandle sock) { nettest::sendStr(sock, "bye\r\n"); });
    Session s;
    ASSERT_TRUE(s.open(server.port, hello.port())) << logText(s.log);
    DataBuffer got;
    bool sawEof = false;
    for (int i = 0; i < 10 && !sawEof; ++i) {
        bool eof = false, closed = false, disc = false;
        SocketParams sp;
        if (!s.t.readChannelData(s.ch, 5000, 5000, got, eof, closed, sp, s.log, disc)) break;
        sawEof = eof;
    }
    EXPECT_TRUE(sawEof) << logText(s.log);
    EXPECT_TRUE(got.equalsBytes("bye\r\n", 5));
    EXPECT_TRUE(s.ch.receivedEof);
    bool disc = false;
    SocketParams sp;
    EXPECT_TRUE(s.t.closeChannel(s.ch, disc, sp, s.log)) << logText(s.log);
    EXPECT_TRUE(s.ch.receivedClose);
    EXPECT_TRUE(s.ch.sentClose);
    // Closing again sends nothing more for the released channel.
    EXPECT_TRUE(s.t.closeChannel(s.ch, disc, sp, s.log));
    nettest::LoopbackPeer echo(nettest::echoLoop);
    SshChannelState ch2;
    ASSERT_TRUE(openTo(s.t, ch2, echo.port(), s.log)) << logText(s.log);
    EXPECT_TRUE(echoRoundTrip(s.t, ch2, testsupport::randomBytes(5, 1000), s.log));
    EXPECT_TRUE(s.t.closeChannel(ch2, disc, sp, s.log));
}

// A refused channel reports the server's reason.
TEST(SshdSession, ChannelOpenRefused) {
    Sshd server("-o PermitOpen=127.0.0.1:1");
    if (!server.port) GTEST_SKIP() << server.why;
    nettest::LoopbackPeer echo(nettest::echoLoop);
    SshTransport t;
    Logger log;
    ASSERT_TRUE(connectTo(t, server.port, log) && passwordLogin(t, "tester", "testpw", log)) << logText(log);
    SshChannelState ch;
    ch.channelType.setString("direct-tcpip");
    ch.clientChannelNum = 7;
    ch.directTcpHost.setString("127.0.0.1");
    ch.directTcpPort = echo.port();
    uint32_t reply = 0, code = 0;
    StringBuffer reason;
    bool disc = false;
    SocketParams sp;
    EXPECT_FALSE(t.openChannel(ch, reply, code, reason, sp, log, disc));
    EXPECT_EQ(reply, 92u);
    EXPECT_EQ(code, 1u);  // SSH_OPEN_ADMINISTRATIVELY_PROHIBITED
    EXPECT_FALSE(disc);
}

// A wrong password fails with the diagnosis, never logs the password, and
// leaves the transport able to try again.
TEST(SshdSession, WrongPasswordThenRightOne) {
    Sshd server("");
    if (!server.port) GTEST_SKIP() << server.why;
    SshTransport t;
    Logger log;
    log.verbose = true;
    ASSERT_TRUE(connectTo(t, server.port, log)) << logText(log);
    EXPECT_FALSE(passwordLogin(t, "tester", "Wr0ngSecret", log));
    const std::string text = logText(log);
    EXPECT_NE(text.find("Authentication failed or partial success. (1)"), std::string::npos);
    EXPECT_EQ(text.find("Wr0ngSecret"), std::string::npos);
    EXPECT_TRUE(passwordLogin(t, "tester", "testpw", log)) << logText(log);
    EXPECT_EQ(logText(log).find("testpw"), std::string::npos);
}

// A pinned host key must match: the MD5 text this transport reports and
// ssh-keygen's SHA-256 form are both accepted, another key is refused.
TEST(SshdSession, PinnedHostKey) {
    Sshd server("-o HostKeyAlgorithms=ssh-rsa");
    if (!server.port) GTEST_SKIP() << server.why;
    const std::string dir = SshdKeys::get().dir;
    std::string sha = testsupport::toString(
        testsupport::runOracle("ssh-keygen -l -E sha256 -f " + dir + "/host_rsa.pub | cut -d' ' -f2").out);
    while (!sha.empty() && (sha.back() == '\n' || sha.back() == '\r')) sha.pop_back();
    ASSERT_EQ(sha.compare(0, 7, "SHA256:"), 0) << sha;
    const std::string md5 = "ssh-rsa 2048 " + md5Fingerprint(dir + "/host_rsa.pub");
    const std::string other = "ssh-dss 1024 " + md5Fingerprint(dir + "/host_dsa.pub");

    struct Pin {
        std::string value;
        bool accepted;
    } pins[] = {{md5, true},
                {sha, true},
                {"MD5:" + md5Fingerprint(dir + "/host_rsa.pub"), true},
                {other, false},
                {"SHA256:AAAA", false}};
    for (const Pin &p : pins) {
        SshTransport t;
        Logger log;
        t.expectedHostKeyFingerprint.setString(p.value.c_str());
        EXPECT_EQ(connectTo(t, server.port, log), p.accepted) << p.value << "\n" << logText(log);
        if (!p.accepted)
            EXPECT_NE(logText(log).find("does not match the expected fingerprint"), std::string::npos);
    }
    // A later key exchange must show the key of the first one: the check of
    // the last exchange passes again as it is, and fails once the first key
    // on record differs.
    SshTransport t;
    Logger log;
    ASSERT_TRUE(connectTo(t, server.port, log)) << logText(log);
    EXPECT_TRUE(t.verifyHostKey(false, log)) << logText(log);
    t.firstHostKey.appendChar(0);
    EXPECT_FALSE(t.verifyHostKey(false, log));
    EXPECT_NE(logText(log).find("different host key in a later key exchange"), std::string::npos);
}

}  // namespace

namespace {

bool keyLogin(SshTransport &t, const std::string &keyText, const char *password, Logger &log,
              bool *loaded = nullptr) {
    ClsSshKey key;
    if (password) {
        XString pw;
        pw.setFromUtf8(password);
        key.put_Password(pw);
    }
    XString text;
    text.setFromUtf8(keyText.c_str());
    const bool ok = key.loadOpenSshPrivateKey(text, log);
    if (loaded) *loaded = ok;
    if (!ok) return false;
    XString user;
    user.setFromUtf8("tester");
    SocketParams sp;
    return t.sshAuthenticatePk(user, key, sp, log);
}

// Public-key logins with the client keys sshd.sh made (traditional PEM), an
// encrypted copy of the RSA key, and a key the server does not know.
TEST(SshdSession, PublicKeyLogins) {
    Sshd server("-o Compression=yes");
    if (!server.port) GTEST_SKIP() << server.why;
    const std::string dir = SshdKeys::get().dir;
    const std::string enc = testsupport::makeTempDir("sshkey") + "/id_rsa_enc";
    ASSERT_EQ(
        testsupport::runOracle("cp " + dir + "/id_rsa " + enc +
                               " && ssh-keygen -q -p -m PEM -P '' -N 'k3y pw' -f " + enc + " >/dev/null 2>&1")
            .exitCode,
        0);
    const std::string unknown = testsupport::makeTempDir("sshkey") + "/other";
    ASSERT_EQ(testsupport::runOracle("ssh-keygen -q -t rsa -b 1024 -m PEM -N '' -f " + unknown).exitCode, 0);

    struct Case {
        std::string file;
        const char *password;
        bool ok;
        const char *logLine;
    } cases[] = {
        {dir + "/id_rsa", nullptr, true, "Using an RSA key."},
        {dir + "/id_dsa", nullptr, true, "Using a DSA key."},
        {enc, "k3y pw", true, "PEM is encrypted."},
        {unknown, nullptr, false, "Authentication failed or partial success. (4)"},
    };
    nettest::LoopbackPeer echo(nettest::echoLoop);
    for (const Case &c : cases) {
        SshTransport t;
        Logger log;
        log.verbose = true;
        ASSERT_TRUE(connectTo(t, server.port, log)) << logText(log);
        EXPECT_EQ(keyLogin(t, readFile(c.file), c.password, log), c.ok) << c.file << "\n"
                                                                        << logText(log) << server.serverLog();
        const std::string text = logText(log);
        EXPECT_NE(text.find(c.logLine), std::string::npos) << c.logLine;
        EXPECT_EQ(text.find("PRIVATE KEY"), std::string::npos) << "key text in the log";
        EXPECT_EQ(text.find("k3y pw"), std::string::npos);
        if (c.ok) {
            // The delayed compression is on from the login: the channel works.
            EXPECT_EQ(t.sendCompression, 2u);
            SshChannelState ch;
            ASSERT_TRUE(openTo(t, ch, echo.port(), log)) << logText(log);
            EXPECT_TRUE(echoRoundTrip(t, ch, testsupport::randomBytes(11, 20000), log));
            bool disc = false;
            SocketParams sp;
            t.closeChannel(ch, disc, sp, log);
        }
    }
    // An encrypted key with a wrong password is refused by the loader.
    SshTransport t;
    Logger log;
    bool loaded = true;
    EXPECT_FALSE(keyLogin(t, readFile(enc), "wrong", log, &loaded));
    EXPECT_FALSE(loaded);
    EXPECT_NE(logText(log).find("PEM is encrypted."), std::string::npos) << logText(log);
}

}  // namespace

namespace {

// A proxy process on a free port, started and stopped by the test.
struct ProxyProcess {
    int pid = 0;
    uint32_t port = 0;
    ProxyProcess(const std::string &program, const std::string &dir) {
        port = nettest::unusedPort();
        std::string cmd;
        if (program == "microsocks") {
            cmd = "microsocks -i 127.0.0.1 -p " + std::to_string(port);
        } else {
            // Binary, so the Windows build writes the same bare line ends.
            std::ofstream conf(dir + "/tinyproxy.conf", std::ios::binary);
            conf << "User nobody\nGroup nogroup\nPort " << port << "\nListen 127.0.0.1\nAllow 127.0.0.1\n"
                 << "Timeout 60\nDisableViaHeader Yes\n";
            conf.close();
            cmd = "tinyproxy -d -c " + dir + "/tinyproxy.conf";
        }
        pid = std::atoi(
            testsupport::toString(
                testsupport::runOracle(cmd + " > " + dir + "/" + program + ".log 2>&1 & echo $!").out)
                .c_str());
        testsupport::runOracle(
            "/usr/bin/python3 -c \"import socket,time\nfor i in range(100):\n try:\n  "
            "socket.create_connection(('127.0.0.1'," +
            std::to_string(port) + "),1); break\n except OSError: time.sleep(0.05)\"");
    }
    ~ProxyProcess() {
        if (pid > 0) testsupport::runOracle("kill " + std::to_string(pid));
    }
};

// The tunnel's own connection to the SSH server goes through a SOCKS5 or an
// HTTP CONNECT proxy when one is set.
TEST(SshdSession, TunnelConnectionThroughProxies) {
    if (!testsupport::haveProgram("microsocks") || !testsupport::haveProgram("tinyproxy"))
        GTEST_SKIP() << "microsocks or tinyproxy missing";
    Sshd server("");
    if (!server.port) GTEST_SKIP() << server.why;
    const std::string dir = testsupport::makeTempDir("sshproxy");
    testsupport::runOracle("chmod a+rwx " + dir);
    for (const char *program : {"microsocks", "tinyproxy"}) {
        ProxyProcess proxy(program, dir);
        ClsSocksClient socks;
        ClsHttpProxyClient http;
        XString host;
        host.setFromUtf8("127.0.0.1");
        if (std::string(program) == "microsocks") {
            socks.put_SocksVersion(5);
            socks.put_SocksHostname(host);
            socks.put_SocksPort(static_cast<int32_t>(proxy.port));
        } else {
            http.put_HttpProxyHostname(host);
            http.put_HttpProxyPort(static_cast<int32_t>(proxy.port));
        }
        SshTransport t;
        Logger log;
        t.setHostnameUtf8("127.0.0.1");
        t.setPort(server.port);
        SocketParams sp;
        ASSERT_TRUE(t.sshConnect(&socks, &http, 5000, sp, log)) << program << logText(log);
        EXPECT_TRUE(passwordLogin(t, "tester", "testpw", log)) << logText(log);
        t.sendDisconnect(nullptr, log);
        // With the proxy gone the connect fails: it was the proxy that carried it.
        if (std::string(program) == "microsocks")
            socks.put_SocksPort(static_cast<int32_t>(nettest::unusedPort()));
        else
            http.put_HttpProxyPort(static_cast<int32_t>(nettest::unusedPort()));
        SshTransport t2;
        Logger log2;
        t2.setHostnameUtf8("127.0.0.1");
        t2.setPort(server.port);
        EXPECT_FALSE(t2.sshConnect(&socks, &http, 2000, sp, log2)) << program;
        EXPECT_NE(logText(log2).find("Failed to establish initial TCP/IP connection"), std::string::npos);
    }
}

}  // namespace
