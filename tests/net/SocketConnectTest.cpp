// Connecting: host forms, the fail reasons and their messages, IPv6 loopback.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/DataBuffer.h"
#include "net/SocketParams.h"
#include "net/VelbrinSocket.h"
#include "platform/Resolver.h"
#include "platform/Tick.h"
#include "runtime/ProgressMonitor.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/net/NetTestUtil.h"

using namespace nettest;

namespace {

int32_t scriptedResolver(const char *host, uint32_t family, plat::SockAddr *out, uint32_t maxOut,
                         uint32_t *numOut) {
    *numOut = 0;
    if (strcmp(host, "imap.example.test") == 0 || strcmp(host, "dual.example.test") == 0) {
        uint32_t n = 0;
        if (strcmp(host, "dual.example.test") == 0 &&
            (family == plat::kAfUnspec || family == plat::kAfInet6)) {
            out[n].family = plat::kAfInet6;
            memset(out[n].addr, 0, 16);
            out[n].addr[15] = 1;
            ++n;
        }
        if (family != plat::kAfInet6) {
            out[n].family = plat::kAfInet;
            const uint8_t lo[4] = {127, 0, 0, 1};
            memcpy(out[n].addr, lo, 4);
            ++n;
        }
        *numOut = n;
        return 0;
    }
    if (strcmp(host, "slow.example.test") == 0) {
        plat::sleepMs(1500);
        return plat::kWsaHostNotFound;
    }
    if (strstr(host, ".example.test")) return plat::kWsaHostNotFound;
    return -1;
}

class ConnectTest : public ::testing::Test {
protected:
    void SetUp() override { plat::setResolverHookForTest(&scriptedResolver); }
    void TearDown() override { plat::setResolverHookForTest(nullptr); }
};

bool echoesThrough(VelbrinSocket &s, Logger &log) {
    SocketParams sp;
    DataBuffer out;
    if (!s.sendBytes2(reinterpret_cast<const uint8_t *>("ping\r\n"), 6, 0, 2000, log, sp)) return false;
    uint32_t got = 0;
    if (!s.ReadN(6, out, 2000, sp, log, got)) return false;
    return out.equalsBytes("ping\r\n", 6);
}

}  // namespace

TEST_F(ConnectTest, HostFormsReachTheListener) {
    LoopbackPeer peer(echoLoop);
    ASSERT_TRUE(peer.ok());
    const char *forms[] = {
        "127.0.0.1",          "localhost",         "LocalHost",        "  http://localhost/  ",
        "https://127.0.0.1/", "imap.example.test", "dual.example.test"};
    for (int ipv6Path = 1; ipv6Path >= 0; --ipv6Path) {
        VelbrinSocket::setIpv6LookupsForTest(ipv6Path);
        for (const char *h : forms) {
            SCOPED_TRACE(std::string(h) + (ipv6Path ? " (address list)" : " (IPv4 path)"));
            Logger log;
            VelbrinSocket s;
            SocketParams sp;
            bool notFound = true;
            ASSERT_TRUE(s.connectSocket(h, peer.port(), 2000, sp, log, &notFound)) << logText(log);
            EXPECT_FALSE(notFound);
            EXPECT_EQ(s.getFailReason(), 0u);
            // A name with IPv6 and IPv4 addresses is connected over IPv4.
            EXPECT_EQ(s.getAddressFamily(), (uint32_t)plat::kAfInet);
            EXPECT_TRUE(echoesThrough(s, log));
        }
    }
    VelbrinSocket::setIpv6LookupsForTest(-1);
}

TEST_F(ConnectTest, FailReasonsAndMessages) {
    uint16_t closedPort = unusedPort();
    struct Case {
        const char *host;
        uint32_t reason;
        const char *message;
        bool hostNotFound;
    } cases[] = {
        {"   ", 1, "Cannot connect, hostname is zero length", false},
        {"http:///", 1, "Cannot connect, hostname is zero length", false},
        {"nowhere.example.test", 2, "Domain to IP address resolution failed.", true},
        {"127.0.0.1", 7, "WSAECONNREFUSED", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.host);
        Logger log;
        VelbrinSocket s;
        SocketParams sp;
        bool notFound = false;
        EXPECT_FALSE(s.connectSocket(c.host, closedPort, 2000, sp, log, &notFound));
        EXPECT_EQ(s.getFailReason(), c.reason);
        EXPECT_NE(logText(log).find(c.message), std::string::npos) << logText(log);
        EXPECT_EQ(notFound, c.hostNotFound);
        EXPECT_TRUE(s.isInvalidSocket());
    }
    // The IPv4-only path names the unknown host its own way.
    VelbrinSocket::setIpv6LookupsForTest(0);
    Logger log;
    VelbrinSocket s;
    SocketParams sp;
    bool notFound = false;
    EXPECT_FALSE(s.connectSocket("nowhere.example.test", closedPort, 2000, sp, log, &notFound));
    EXPECT_EQ(s.getFailReason(), 2u);
    EXPECT_TRUE(notFound);
    EXPECT_NE(logText(log).find("Cannot get host by name.."), std::string::npos);
    VelbrinSocket::setIpv6LookupsForTest(-1);
}

TEST_F(ConnectTest, ResolverSlowerThanTimeoutWithHeartbeat) {
    AbortingSink sink;
    ProgressMonitor pm(&sink, 20, 0);
    Logger log;
    VelbrinSocket s;
    SocketParams sp(&pm);
    EXPECT_FALSE(s.connectSocket("slow.example.test", 143, 300, sp, log, nullptr));
    EXPECT_EQ(s.getFailReason(), 3u);
    EXPECT_TRUE(sp.timedOut);
    EXPECT_NE(logText(log).find("Timeout in resolving domain name."), std::string::npos);
}

TEST_F(ConnectTest, AbortDuringResolution) {
    AbortingSink sink(0);
    ProgressMonitor pm(&sink, 20, 0);
    Logger log;
    VelbrinSocket s;
    SocketParams sp(&pm);
    EXPECT_FALSE(s.connectSocket("slow.example.test", 143, 5000, sp, log, nullptr));
    EXPECT_EQ(s.getFailReason(), 4u);
    EXPECT_TRUE(sp.aborted);
    EXPECT_NE(logText(log).find("DNS lookup aborted by application callback"), std::string::npos);
}

// A listener whose accept queue is full never completes further handshakes:
// the loopback way to see a connect time out.
class FullListener {
public:
    FullListener() : peer([](plat::SocketHandle) {}, false, false, 0) {
        for (int i = 0; i < 4; ++i) {
            plat::SocketHandle c = plat::socketCreate(plat::kAfInet, plat::kSockStream, 0);
            plat::socketSetNonBlocking(c, true);
            plat::SockAddr a;
            a.family = plat::kAfInet;
            a.addr[0] = 127;
            a.addr[3] = 1;
            a.port = peer.port();
            plat::socketConnect(c, a);
            fillers[i] = c;
        }
        plat::sleepMs(100);
    }
    ~FullListener() {
        for (auto c : fillers) plat::socketClose(c);
    }
    LoopbackPeer peer;
    plat::SocketHandle fillers[4];
};

TEST_F(ConnectTest, ConnectTimeoutAndAbortWhileWaiting) {
    FullListener full;
    {
        Logger log;
        VelbrinSocket s;
        SocketParams sp;
        EXPECT_FALSE(s.connectSocket("127.0.0.1", full.peer.port(), 300, sp, log, nullptr));
        EXPECT_EQ(s.getFailReason(), 6u) << logText(log);
        EXPECT_NE(logText(log).find("timeout waiting for connect to complete"), std::string::npos);
    }
    {
        AbortingSink sink(1);
        ProgressMonitor pm(&sink, 50, 0);
        Logger log;
        VelbrinSocket s;
        SocketParams sp(&pm);
        EXPECT_FALSE(s.connectSocket("127.0.0.1", full.peer.port(), 5000, sp, log, nullptr));
        EXPECT_EQ(s.getFailReason(), 4u) << logText(log);
        EXPECT_NE(logText(log).find("socket write aborted by application.."), std::string::npos);
    }
}

TEST_F(ConnectTest, Ipv6LoopbackWhereAvailable) {
    if (!plat::ipv6LoopbackAvailable()) GTEST_SKIP() << "no IPv6 loopback on this machine";
    LoopbackPeer peer(echoLoop, true);
    ASSERT_TRUE(peer.ok());
    Logger log;
    VelbrinSocket s;
    SocketParams sp;
    ASSERT_TRUE(s.connectSocket("::1", peer.port(), 2000, sp, log, nullptr)) << logText(log);
    EXPECT_EQ(s.getAddressFamily(), (uint32_t)plat::kAfInet6);
    EXPECT_TRUE(echoesThrough(s, log));
    StringBuffer ip;
    uint32_t port = 0;
    EXPECT_TRUE(s.getSockName(ip, port, log));
    EXPECT_STREQ(ip.getString(), "::1");
}

TEST_F(ConnectTest, BindToLocalAddress) {
    LoopbackPeer peer(echoLoop);
    Logger log;
    VelbrinSocket s;
    s.setBindAddress("  http://127.0.0.1/ ", 0);
    EXPECT_STREQ(s.getBindIpAddr().getString(), "127.0.0.1");
    SocketParams sp;
    ASSERT_TRUE(s.connectSocket("127.0.0.1", peer.port(), 2000, sp, log, nullptr)) << logText(log);
    EXPECT_NE(logText(log).find("Socket bind successful."), std::string::npos);
    VelbrinSocket bad;
    bad.setBindAddress("127.0.0.1", peer.port());  // in use by the listener
    Logger log2;
    EXPECT_FALSE(bad.connectSocket("127.0.0.1", peer.port(), 2000, sp, log2, nullptr));
    EXPECT_NE(logText(log2).find("Failed to bind to local IP address"), std::string::npos);
}

TEST(SocketOptions, BufferSizeRules) {
    Logger log;
    VelbrinSocket s;
    s.setSoSndBuf(5000, log);
    EXPECT_EQ(s.getSendBufSize(), 4096u);
    s.setSoSndBuf(4095, log);
    EXPECT_EQ(s.getSendBufSize(), 4096u);
    s.setSoSndBuf(2000000, log);
    EXPECT_EQ(s.getSendBufSize(), 4096u);
    s.setSoRcvBuf(1048576, log);
    EXPECT_EQ(s.getRecvBufSize(), 1048576u);
}

TEST(SocketErrors, WinsockTexts) {
    struct Case {
        uint32_t code;
        const char *text;
    } cases[] = {{10061, "WSAECONNREFUSED No connection could be made"},
                 {10054, "WSAECONNRESET An existing connection was forcibly closed"},
                 {11001, "WSAHOST_NOT_FOUND No such host is known."},
                 {11004, "WSANO_DATA typically indicates a problem with DNS"},
                 {10065, "Error 0x2751"},
                 {10065, "Check to make sure the connection is not blocked by a firewall"}};
    for (const Case &c : cases) {
        Logger log;
        VelbrinSocket::logSocketError(c.code, log);
        EXPECT_NE(logText(log).find(c.text), std::string::npos) << c.code << ": " << logText(log);
    }
    EXPECT_EQ(plat::winsockCodeFromErrno(EINPROGRESS), 10035u);
    EXPECT_EQ(plat::winsockCodeFromErrno(ECONNREFUSED), 10061u);
    EXPECT_EQ(plat::winsockCodeFromErrno(EPIPE), 10054u);
}

TEST(SocketStartup, VersionLadder) {
    plat::forceStartupResultForTest(plat::kWsaVernotsupported);
    Logger log;
    EXPECT_TRUE(VelbrinSocket::startupWSA(log));
    EXPECT_NE(logText(log).find("Using ws2_32.dll version 2,2"), std::string::npos) << logText(log);
    plat::forceStartupResultForTest(10091);
    Logger log2;
    EXPECT_FALSE(VelbrinSocket::startupWSA(log2));
    EXPECT_NE(logText(log2).find("not ready for network communication"), std::string::npos);
    plat::forceStartupResultForTest(0);
    Logger log3;
    EXPECT_TRUE(VelbrinSocket::startupWSA(log3));
}
