// SOCKS4, SOCKS5 and HTTP CONNECT against scripted proxies, for the answers
// that real proxies rarely give.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "core/DataBuffer.h"
#include "core/XString.h"
#include "net/ClsHttpProxyClient.h"
#include "net/ClsSocksClient.h"
#include "net/SocketParams.h"
#include "net/VelbrinSocket.h"
#include "runtime/ProgressMonitor.h"
#include "tests/net/NetTestUtil.h"
#include "tests/support/LoopbackPeer.h"

using namespace nettest;

namespace {

std::string bytes(std::initializer_list<int> v) {
    std::string s;
    for (int b : v) s.push_back((char)b);
    return s;
}

// Records what the client sent, so that tests can check the requests.
struct Recorder {
    std::mutex lock;
    std::string sent;
    void add(const std::string &s) {
        std::lock_guard<std::mutex> g(lock);
        sent += s;
    }
    std::string get() {
        std::lock_guard<std::mutex> g(lock);
        return sent;
    }
};

std::string recvN(plat::SocketHandle s, size_t n, Recorder &rec) {
    std::string b(n, '\0');
    if (!recvExact(s, &b[0], n)) return "";
    rec.add(b);
    return b;
}

void setSocks(ClsSocksClient &c, int version, uint16_t port, const char *user = "", const char *pass = "") {
    XString x;
    x.setFromUtf8("127.0.0.1");
    c.put_SocksHostname(x);
    c.put_SocksPort(port);
    x.setFromUtf8(user);
    c.put_SocksUsername(x);
    x.setFromUtf8(pass);
    c.put_SocksPassword(x);
    c.put_SocksVersion(version);
}

bool echoes(VelbrinSocket &s, Logger &log) {
    SocketParams sp;
    if (!s.sendBytes2(reinterpret_cast<const uint8_t *>("hello"), 5, 0, 2000, log, sp)) return false;
    DataBuffer out;
    uint32_t got = 0;
    return s.ReadN(5, out, 2000, sp, log, got) && out.equalsBytes("hello", 5);
}

// A SOCKS5 peer: reads the greeting, answers `method`; optionally the
// sub-negotiation; then reads the request and answers `reply`, then echoes.
LoopbackPeer::Handler socks5Peer(Recorder &rec, int method, const std::string &reply, int authStatus = 0) {
    return [&rec, method, reply, authStatus](plat::SocketHandle s) {
        std::string g = recvN(s, 2, rec);
        if (g.size() != 2) return;
        recvN(s, (uint8_t)g[1], rec);
        sendStr(s, bytes({5, method}));
        if (method == 0xFF) return;
        if (method == 2) {
            std::string v = recvN(s, 2, rec);
            if (v.size() != 2) return;
            recvN(s, (uint8_t)v[1], rec);
            std::string pl = recvN(s, 1, rec);
            if (pl.empty()) return;
            recvN(s, (uint8_t)pl[0], rec);
            sendStr(s, bytes({1, authStatus}));
            if (authStatus) return;
        }
        std::string h = recvN(s, 4, rec);
        if (h.size() != 4) return;
        if (h[3] == 1) recvN(s, 6, rec);
        if (h[3] == 3) {
            std::string l = recvN(s, 1, rec);
            if (l.empty()) return;
            recvN(s, (uint8_t)l[0] + 2, rec);
        }
        sendStr(s, reply);
        echoLoop(s);
    };
}

}  // namespace

TEST(Socks4Scripted, RequestBytesAndReplies) {
    for (int code : {0x5A, 0x5B}) {
        Recorder rec;
        LoopbackPeer peer([&](plat::SocketHandle s) {
            std::string h = recvN(s, 8, rec);
            char c;
            while (recvExact(s, &c, 1)) {
                rec.add(std::string(1, c));
                if (c == 0) break;
            }
            sendStr(s, bytes({0, code, 0, 0, 0, 0, 0, 0}));
            echoLoop(s);
        });
        ClsSocksClient cfg;
        setSocks(cfg, 4, peer.port());
        Logger log;
        VelbrinSocket s;
        SocketParams sp;
        uint32_t fr = 99;
        bool ok = s.Socks4Connect(" localhost ", 993, nullptr, 2000, 2000, sp, log, nullptr, &fr, cfg);
        EXPECT_EQ(fr, 0u);
        // An empty user name: 9 bytes ending in one 0 byte.
        EXPECT_EQ(rec.get(), bytes({4, 1, 0x03, 0xE1, 127, 0, 0, 1, 0}));
        if (code == 0x5A) {
            ASSERT_TRUE(ok) << logText(log);
            EXPECT_TRUE(echoes(s, log));
        } else {
            EXPECT_FALSE(ok);
            EXPECT_NE(logText(log).find("SOCKS4 connect request denied."), std::string::npos);
            EXPECT_NE(logText(log).find("91"), std::string::npos);
        }
    }
}

TEST(Socks4Scripted, Refusals) {
    Logger log;
    VelbrinSocket s;
    SocketParams sp;
    ClsSocksClient noHost;
    setSocks(noHost, 4, 0);
    EXPECT_FALSE(s.Socks4Connect("127.0.0.1", 143, nullptr, 1000, 1000, sp, log, nullptr, nullptr, noHost));
    EXPECT_NE(logText(log).find("No SOCKS4 hostname and/or port"), std::string::npos);
    ClsSocksClient cfg;
    setSocks(cfg, 4, unusedPort());
    Logger log2;
    EXPECT_FALSE(s.Socks4Connect("127.1", 143, nullptr, 1000, 1000, sp, log2, nullptr, nullptr, cfg));
    EXPECT_NE(logText(log2).find("Invalid SOCKS4 destination IP address"), std::string::npos);
    Logger log3;
    uint32_t fr = 0;
    EXPECT_FALSE(s.Socks4Connect("127.0.0.1", 143, nullptr, 1000, 1000, sp, log3, nullptr, &fr, cfg));
    EXPECT_EQ(fr, 7u);
    EXPECT_NE(logText(log3).find("Failed to connect to SOCKS4 server."), std::string::npos);
}

TEST(Socks5Scripted, AddressFormsAndBoundAddresses) {
    const std::string ok4 = bytes({5, 0, 0, 1, 127, 0, 0, 1, 0x12, 0x34});
    const std::string okName0 = bytes({5, 0, 0, 3, 0, 0x12, 0x34});
    const std::string okName = bytes({5, 0, 0, 3, 4, 'h', 'o', 's', 't', 0x12, 0x34});
    std::string ok6 = bytes({5, 0, 0, 4}) + std::string(15, '\0') + bytes({1, 0x12, 0x34});
    struct Case {
        const char *target;
        std::string reply;
        std::string request;
    } cases[] = {
        {"10.0.0.1", ok4, bytes({5, 1, 0, 1, 10, 0, 0, 1, 0, 143})},
        {"mail.example.test", okName0, bytes({5, 1, 0, 3, 17}) + "mail.example.test" + bytes({0, 143})},
        {"1host.test", okName, bytes({5, 1, 0, 3, 10}) + "1host.test" + bytes({0, 143})},
        {"127.0.0.1", ok6, bytes({5, 1, 0, 1, 127, 0, 0, 1, 0, 143})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        Recorder rec;
        LoopbackPeer peer(socks5Peer(rec, 0, c.reply));
        ClsSocksClient cfg;
        setSocks(cfg, 5, peer.port());
        Logger log;
        VelbrinSocket s;
        AbortingSink sink;
        ProgressMonitor pm(&sink, 0, 0);
        SocketParams sp(&pm);
        ASSERT_TRUE(s.Socks5Connect(c.target, 143, nullptr, 2000, 2000, sp, log, nullptr, nullptr, cfg))
            << logText(log);
        EXPECT_EQ(rec.get(), bytes({5, 1, 0}) + c.request);
        EXPECT_TRUE(echoes(s, log));
        EXPECT_NE(sink.infos.find("Socks5Connect=127.0.0.1:143"), std::string::npos) << sink.infos;
    }
}

TEST(Socks5Scripted, RejectionsAndMethods) {
    struct Case {
        int method;
        std::string reply;
        const char *user, *pass;
        int authStatus;
        const char *error;
    } cases[] = {
        {0xFF, "", "", "", 0, "No acceptable SOCKS5 methods"},
        {2, "", "u", "", 0, "SOCKS5 password is empty."},
        {2, "", "u", "secretpw", 1, "SOCKS5 server rejected username/password"},
        {0, bytes({5, 2, 0, 1, 0, 0, 0, 0, 0, 0}), "", "", 0, "SOCKS5 server rejected connection request"},
        {0, bytes({5, 5, 0, 1, 0, 0, 0, 0, 0, 0}), "", "", 0, "SOCKS5 server rejected connection request"},
        {0, bytes({5, 0, 0, 9}), "", "", 0, "Invalid response from SOCKS5 server"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.error);
        Recorder rec;
        LoopbackPeer peer(socks5Peer(rec, c.method, c.reply, c.authStatus));
        ClsSocksClient cfg;
        setSocks(cfg, 5, peer.port(), c.user, c.pass);
        Logger log;
        VelbrinSocket s;
        SocketParams sp;
        EXPECT_FALSE(s.Socks5Connect("127.0.0.1", 143, nullptr, 2000, 2000, sp, log, nullptr, nullptr, cfg));
        EXPECT_NE(logText(log).find(c.error), std::string::npos) << logText(log);
        EXPECT_EQ(logText(log).find("secretpw"), std::string::npos);
        // Every failure after the proxy connect shuts the connection down.
        EXPECT_TRUE(s.isInvalidSocket());
    }
}

// A proxy that takes the greeting and then says nothing, holding the
// connection open: the connect fails at its idle timeout, and the close that
// follows does not wait another timeout for the stalled proxy's FIN.
TEST(Socks5Scripted, StalledProxyFailsAtTheTimeout) {
    Recorder rec;
    std::atomic<bool> release{false};
    LoopbackPeer peer([&rec, &release](plat::SocketHandle s) {
        recvN(s, 3, rec);
        // Stalled: neither answers nor closes when the client does.
        for (int i = 0; i < 1000 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    ClsSocksClient cfg;
    setSocks(cfg, 5, peer.port());
    Logger log;
    VelbrinSocket s;
    SocketParams sp;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(s.Socks5Connect("127.0.0.1", 143, nullptr, 2000, 2000, sp, log, nullptr, nullptr, cfg));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                  .count();
    EXPECT_GE(ms, 1800);
    EXPECT_LT(ms, 3500) << logText(log);
    EXPECT_TRUE(s.isInvalidSocket());
    release = true;
}

TEST(Socks5Scripted, LoginSubNegotiation) {
    Recorder rec;
    LoopbackPeer peer(socks5Peer(rec, 2, bytes({5, 0, 0, 1, 1, 2, 3, 4, 0, 1})));
    ClsSocksClient cfg;
    setSocks(cfg, 5, peer.port(), "user", "pw");
    Logger log;
    VelbrinSocket s;
    SocketParams sp;
    ASSERT_TRUE(s.Socks5Connect("127.0.0.1", 10143, nullptr, 2000, 2000, sp, log, nullptr, nullptr, cfg));
    EXPECT_EQ(rec.get(), bytes({5,   2, 0, 2, 1, 4,   'u', 's', 'e', 'r',  2,   'p',
                                'w', 5, 1, 0, 1, 127, 0,   0,   1,   0x27, 0x9F}));
}

namespace {
bool s4(ClsSocksClient &cfg, Logger &log) {
    VelbrinSocket s;
    SocketParams sp;
    return s.Socks4Connect("127.0.0.1", 143, nullptr, 1000, 1000, sp, log, nullptr, nullptr, cfg);
}
bool s5(ClsSocksClient &cfg, Logger &log) {
    VelbrinSocket s;
    SocketParams sp;
    return s.Socks5Connect("127.0.0.1", 143, nullptr, 1000, 1000, sp, log, nullptr, nullptr, cfg);
}
}  // namespace

TEST(Socks5Scripted, RefusedBeforeConnecting) {
    struct Case {
        const char *target;
        const char *error;
    } cases[] = {{"10.0.1", "Invalid SOCKS5 destination IP address"},
                 {"10.0.0.300", "Invalid SOCKS5 destination IP address"},
                 {"  ", "No target hostname for SOCKS5 connection."}};
    for (const Case &c : cases) {
        ClsSocksClient cfg;
        setSocks(cfg, 5, unusedPort());
        Logger log;
        VelbrinSocket s;
        SocketParams sp;
        EXPECT_FALSE(s.Socks5Connect(c.target, 143, nullptr, 1000, 1000, sp, log, nullptr, nullptr, cfg));
        EXPECT_NE(logText(log).find(c.error), std::string::npos) << logText(log);
        EXPECT_EQ(logText(log).find("Failed to connect"), std::string::npos);
    }
    for (int version : {4, 5}) {
        ClsSocksClient bad;
        setSocks(bad, version, unusedPort(), "user\r\nname", "pw");
        Logger l;
        EXPECT_FALSE(version == 4 ? s4(bad, l) : s5(bad, l));
        EXPECT_NE(logText(l).find("contains a CR, LF or NUL"), std::string::npos) << logText(l);
    }
    std::string longName(256, 'a');
    ClsSocksClient cfg;
    setSocks(cfg, 5, unusedPort());
    Logger log;
    VelbrinSocket s;
    SocketParams sp;
    EXPECT_FALSE(s.Socks5Connect(longName.c_str(), 143, nullptr, 1000, 1000, sp, log, nullptr, nullptr, cfg));
    EXPECT_NE(logText(log).find("longer than 255"), std::string::npos);
}

TEST(ProxySettings, PutRules) {
    ClsSocksClient s;
    for (int v : {3, 6, -1, 0}) {
        s.put_SocksVersion(v);
        EXPECT_EQ(s.get_SocksVersion(), 0);
    }
    s.put_SocksVersion(5);
    EXPECT_EQ(s.get_SocksVersion(), 5);
    EXPECT_EQ(s.get_SocksPort(), 1080);
    ClsHttpProxyClient h;
    EXPECT_EQ(h.get_HttpProxyPort(), 80);
    EXPECT_FALSE(h.hasHttpProxy());
    XString x;
    x.setFromUtf8("HTTPS://Proxy.Example.COM:3128/");
    h.put_HttpProxyHostname(x);
    XString got;
    h.get_HttpProxyHostname(got);
    EXPECT_STREQ(got.getUtf8(), "proxy.example.com:3128");
    EXPECT_TRUE(h.hasHttpProxy());
    h.put_HttpProxyPort(0);
    EXPECT_FALSE(h.hasHttpProxy());
}
