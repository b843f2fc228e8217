// The connection object: the road of a connect (direct, SOCKS, HTTP proxy,
// SSH channel), the stream faces and the receive buffer, and the TLS and SSH
// paths while no engine is built in.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/DataBuffer.h"
#include "core/XString.h"
#include "net/ClsHttpProxyClient.h"
#include "net/ClsSocksClient.h"
#include "net/Socket2.h"
#include "net/SocketParams.h"
#include "net/SshChannel.h"
#include "net/SshTransportFace.h"
#include "tests/net/NetTestUtil.h"
#include "tests/support/LoopbackPeer.h"

using namespace nettest;

namespace {

// An SSH transport stand-in that opens channels and loops their data back.
class FakeSsh : public SshTransportFace {
public:
    void setIdleTimeoutMs(uint32_t ms) override { idle = ms; }
    void setHostnameUtf8(const char *h) override { host = h; }
    void setPort(uint32_t p) override { port = p; }
    void setExpectedHostKeyFingerprint(const char *) override {}
    void getHostKeyFingerprint(StringBuffer &out) const override { out.clear(); }
    bool sshConnect(ClsSocksClient *, ClsHttpProxyClient *, uint32_t, SocketParams &, LogBase &) override {
        return true;
    }
    bool sshAuthenticatePw(XString &, XString &password, SocketParams &sp, LogBase &) override {
        if (password.equalsUtf8("lost")) sp.connectionClosed = true;
        return password.equalsUtf8("right");
    }
    bool sshAuthenticatePk(XString &, ClsSshKey &, SocketParams &, LogBase &) override { return false; }
    bool openChannel(SshChannel &ch, SocketParams &, LogBase &, uint32_t &, StringBuffer &,
                     bool &disconnected) override {
        // Port 1 stands for a server that hangs up on the request.
        if (ch.targetPort == 1) {
            disconnected = true;
            return false;
        }
        channels.push_back(ch.clientChannelNum);
        target = ch.targetHost.getString();
        return true;
    }
    bool channelSendData(SshChannel &, const uint8_t *b, uint32_t n, uint32_t, SocketParams &,
                         LogBase &) override {
        loop.append(b, n);
        return true;
    }
    bool readChannelData(SshChannel &, uint32_t, DataBuffer &out, SocketParams &, LogBase &, bool &eof,
                         bool &, bool &) override {
        out.appendDb(loop);
        loop.clear();
        eof = true;
        return true;
    }
    bool closeChannel(SshChannel &, SocketParams &, LogBase &) override {
        ++closes;
        return true;
    }
    void sendDisconnect(ProgressMonitor *, LogBase &) override {}
    bool sendIgnore(const DataBuffer &, ProgressMonitor *, LogBase &) override { return true; }
    bool waitReadable(uint32_t, SocketParams &, LogBase &) override { return true; }
    bool isConnected(LogBase &) override { return true; }
    bool isInvalidSocket() override { return false; }
    VelbrinSocket *getSocket() override { return nullptr; }
    void setBindAddress(const char *, uint32_t) override {}
    void logSocketOptions(LogBase &) override {}
    void setTcpNoDelay(bool, LogBase &) override {}
    void setSoRcvBuf(uint32_t, LogBase &) override {}
    void setSoSndBuf(uint32_t, LogBase &) override {}

    uint32_t idle = 0, port = 0;
    std::string host, target;
    std::vector<uint32_t> channels;
    int closes = 0;
    DataBuffer loop;
    static FakeSsh *last;
};
FakeSsh *FakeSsh::last = nullptr;

SshTransportFace *makeFake() {
    FakeSsh::last = new FakeSsh();
    return FakeSsh::last;
}

}  // namespace

TEST(Socket2, DirectConnectAndStreamFaces) {
    LoopbackPeer peer([](plat::SocketHandle s) {
        sendStr(s, "* OK ready\r\nextra");
        echoLoop(s);
    });
    Logger log;
    Socket2 c;
    SocketParams sp;
    uint32_t fr = 99;
    bool notFound = true;
    ASSERT_TRUE(c.connect(" 127.0.0.1 ", peer.port(), false, 0, 2000, sp, log, &notFound, &fr, nullptr,
                          nullptr, nullptr))
        << logText(log);
    EXPECT_EQ(fr, 0u);
    EXPECT_FALSE(c.isTls());
    c.logConnectionType(log);
    EXPECT_NE(logText(log).find("Unencrypted TCP/IP"), std::string::npos);
    StringBuffer match("\r\n"), line;
    ASSERT_TRUE(c.receiveUntilMatch(match, line, 2000, sp, log));
    EXPECT_STREQ(line.getString(), "* OK ready\r\n");
    // What followed the match waits in the receive buffer.
    for (int i = 0; i < 50 && c.rcvBufferSize() < 5; ++i) {
        DataBuffer more;
        c.receiveBytes(more, 100, 100, sp, log);
        c.addToRcvBuffer(more.getData(), more.getSize());
    }
    DataBuffer rest;
    c.takeRcvBuffer(rest);
    EXPECT_TRUE(rest.equalsBytes("extra", 5));
    EXPECT_EQ(c.rcvBufferSize(), 0u);
    // Output and DataSource faces.
    EXPECT_TRUE(c.writeOutput(reinterpret_cast<const unsigned char *>("0123456789"), 10, nullptr, log));
    unsigned char buf[4];
    uint32_t n = 0;
    bool eos = true;
    std::string got;
    while (got.size() < 10 && c.readSource(buf, 4, &n, &eos, nullptr, log)) {
        EXPECT_LE(n, 4u);
        EXPECT_FALSE(eos);
        got.append(reinterpret_cast<char *>(buf), n);
    }
    EXPECT_EQ(got, "0123456789");
    EXPECT_FALSE(c.endOfStream());
    EXPECT_FALSE(c.readSource(nullptr, 4, &n, &eos, nullptr, log));
    c.sockClose(true, false, 500, log, nullptr);
    EXPECT_TRUE(c.isInvalidSocket());
}

TEST(Socket2, ProxyChoiceAndFailures) {
    Logger log;
    Socket2 c;
    SocketParams sp;
    ClsSocksClient socks;
    ClsHttpProxyClient http;
    // SOCKS4 chosen with an empty host: its own error, not a direct connect.
    socks.put_SocksVersion(4);
    EXPECT_FALSE(
        c.connect("127.0.0.1", 143, false, 0, 1000, sp, log, nullptr, nullptr, nullptr, &socks, &http));
    EXPECT_NE(logText(log).find("No SOCKS4 hostname and/or port"), std::string::npos);
    // An HTTP proxy with port 0 is no proxy: the connect goes direct.
    socks.put_SocksVersion(0);
    XString x;
    x.setFromUtf8("127.0.0.1");
    http.put_HttpProxyHostname(x);
    http.put_HttpProxyPort(0);
    LoopbackPeer peer(echoLoop);
    Logger log2;
    EXPECT_TRUE(c.connect("127.0.0.1", peer.port(), false, 0, 1000, sp, log2, nullptr, nullptr, nullptr,
                          &socks, &http))
        << logText(log2);
    EXPECT_EQ(logText(log2).find("httpProxyConnect"), std::string::npos);
    // Refused port: the fail reason of the TCP socket.
    Logger log3;
    uint32_t fr = 0;
    EXPECT_FALSE(c.connect("127.0.0.1", unusedPort(), false, 0, 1000, sp, log3, nullptr, &fr, nullptr,
                           nullptr, nullptr));
    EXPECT_EQ(fr, 7u);
    EXPECT_NE(logText(log3).find("failReason2"), std::string::npos);
}

TEST(Socket2, TlsAndSshFailCleanlyWithoutEngines) {
    Logger log;
    Socket2 c;
    SocketParams sp;
    LoopbackPeer peer(echoLoop);
    EXPECT_FALSE(c.connect("127.0.0.1", peer.port(), true, 0, 1000, sp, log, nullptr, nullptr, nullptr,
                           nullptr, nullptr));
    EXPECT_NE(logText(log).find("No TLS engine is available in this build."), std::string::npos);
    Socket2 d;
    ASSERT_TRUE(d.connect("127.0.0.1", peer.port(), false, 0, 1000, sp, log, nullptr, nullptr, nullptr,
                          nullptr, nullptr));
    EXPECT_FALSE(d.convertToTls(0, 1000, sp, log, nullptr));
    EXPECT_FALSE(d.isTls());
    // After the failed upgrade the object talks plain TCP again.
    EXPECT_TRUE(d.writeOutput(reinterpret_cast<const unsigned char *>("x"), 1, nullptr, log));
    XString host;
    host.setFromUtf8("ssh.example.test");
    Logger log2;
    EXPECT_FALSE(d.sshTunnel(host, 22, nullptr, nullptr, 1000, log2, nullptr));
    EXPECT_NE(logText(log2).find("No SSH engine is available in this build."), std::string::npos);
    Socket2 never;
    Logger log3;
    never.sockClose(true, false, 100, log3, nullptr);
    EXPECT_EQ(logText(log3).find("rror"), std::string::npos);
}

TEST(Socket2, SshTunnelCarriesTheConnectionDespiteProxySettings) {
    SshTransportFace::setFactory(&makeFake);
    Socket2 c;
    Logger log;
    XString host;
    host.setFromUtf8(" ssh.example.test ");
    ASSERT_TRUE(c.sshTunnel(host, 22, nullptr, nullptr, 1000, log, nullptr));
    FakeSsh *t = FakeSsh::last;
    EXPECT_EQ(t->host, "ssh.example.test");
    c.setIdleTimeoutMs(1234);
    EXPECT_EQ(t->idle, 1234u);
    EXPECT_EQ(c.getIdleTimeoutMs(), 30000u);
    ClsSocksClient socks;
    socks.put_SocksVersion(5);
    SocketParams sp;
    ASSERT_TRUE(
        c.connect("imap.internal", 143, false, 0, 1000, sp, log, nullptr, nullptr, nullptr, &socks, nullptr))
        << logText(log);
    EXPECT_EQ(t->target, "imap.internal");
    c.logConnectionType(log);
    EXPECT_NE(logText(log).find("SSH Tunnel"), std::string::npos);
    DataBuffer data, out;
    data.append("abc", 3);
    EXPECT_TRUE(c.sendBytes(data, 0, 1000, log, sp));
    EXPECT_TRUE(c.receiveBytes(out, 10, 1000, sp, log));
    EXPECT_TRUE(out.equalsBytes("abc", 3));
    EXPECT_TRUE(sp.sshChannelEof);
    // A second channel gets the next number; closing keeps the tunnel.
    ASSERT_TRUE(c.connect("imap.internal", 143, false, 0, 1000, sp, log, nullptr, nullptr, nullptr, nullptr,
                          nullptr));
    ASSERT_EQ(t->channels.size(), 2u);
    EXPECT_EQ(t->channels[1], t->channels[0] + 1);
    EXPECT_GE(t->channels[0], 100u);
    c.sockClose(true, false, 100, log, nullptr);
    EXPECT_TRUE(c.hasSshTunnel());
    // A plain wrong password keeps the tunnel, a lost connection drops it.
    XString login, pw;
    login.setFromUtf8("u");
    pw.setFromUtf8("wrong");
    EXPECT_FALSE(c.sshAuthenticatePw(login, pw, log, nullptr));
    EXPECT_TRUE(c.hasSshTunnel());
    pw.setFromUtf8("lost");
    EXPECT_FALSE(c.sshAuthenticatePw(login, pw, log, nullptr));
    EXPECT_FALSE(c.hasSshTunnel());
    EXPECT_NE(logText(log).find("Socket connection lost.  Must reconnect with SSH server."),
              std::string::npos);
    SshTransportFace::setFactory(nullptr);
}

// A tunnel that was set up and is not open, however it went, fails every
// connect with the reason, whatever proxy is set, and nothing reaches the
// server; removing the tunnel setting lets the connect go straight again.
TEST(Socket2, ATunnelSetButNotOpenIsNeverBypassed) {
    enum class Way { NoEngine, InvalidPort, LoginLost, ServerHungUp };
    struct Case {
        Way way;
        const char *reason;
    } cases[] = {
        {Way::NoEngine, "no SSH engine is built in"},
        {Way::InvalidPort, "SshTunnel was given an invalid port"},
        {Way::LoginLost, "the SSH server closed the connection during the SSH login"},
        {Way::ServerHungUp, "the SSH server disconnected"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reason);
        SshTransportFace::setFactory(c.way == Way::NoEngine ? nullptr : &makeFake);
        LoopbackPeer server([](plat::SocketHandle s) { echoLoop(s); });
        Socket2 conn;
        Logger log;
        XString host, login, pw;
        host.setFromUtf8("ssh.example.test");
        login.setFromUtf8("u");
        const bool opened =
            conn.sshTunnel(host, c.way == Way::InvalidPort ? 0 : 22, nullptr, nullptr, 1000, log, nullptr);
        EXPECT_EQ(c.way == Way::LoginLost || c.way == Way::ServerHungUp, opened);
        if (c.way == Way::LoginLost) {
            pw.setFromUtf8("lost");
            EXPECT_FALSE(conn.sshAuthenticatePw(login, pw, log, nullptr));
        }
        SocketParams sp;
        if (c.way == Way::ServerHungUp)
            EXPECT_FALSE(conn.connect("127.0.0.1", 1, false, 0, 1000, sp, log, nullptr, nullptr, nullptr,
                                      nullptr, nullptr));
        EXPECT_TRUE(conn.hasSshTunnelSetting());
        EXPECT_FALSE(conn.hasSshTunnel());
        ClsSocksClient socks;
        XString proxyHost;
        proxyHost.setFromUtf8("127.0.0.1");
        socks.put_SocksHostname(proxyHost);
        socks.put_SocksPort(server.port());
        socks.put_SocksVersion(5);
        for (ClsSocksClient *via : {static_cast<ClsSocksClient *>(nullptr), &socks}) {
            Logger clog;
            EXPECT_FALSE(conn.connect("127.0.0.1", server.port(), false, 0, 1000, sp, clog, nullptr, nullptr,
                                      nullptr, via, nullptr));
            const std::string text = logText(clog);
            EXPECT_NE(text.find("An SSH tunnel is set for this connection, but it is not open: "), std::string::npos)
                << text;
            EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        }
        EXPECT_EQ(server.connectionsAccepted(), 0);
        conn.removeSshTunnel();
        EXPECT_FALSE(conn.hasSshTunnelSetting());
        EXPECT_TRUE(conn.connect("127.0.0.1", server.port(), false, 0, 1000, sp, log, nullptr, nullptr, nullptr,
                                 nullptr, nullptr))
            << logText(log);
        for (int i = 0; i < 200 && server.connectionsAccepted() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(server.connectionsAccepted(), 1);
        conn.sockClose(true, false, 100, log, nullptr);
    }
    SshTransportFace::setFactory(nullptr);
}
