// HTTP CONNECT against scripted proxies: status lines, the Basic retry, the
// NTLM exchange with Content-Length and chunked 407 bodies, and the answers
// that must not count as an open tunnel.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/ContentCoding.h"
#include "core/DataBuffer.h"
#include "core/XString.h"
#include "net/ClsHttpProxyClient.h"
#include "net/SocketParams.h"
#include "net/VelbrinSocket.h"
#include "tests/net/NetTestUtil.h"
#include "tests/net/NtlmWire.h"
#include "tests/support/LoopbackPeer.h"

using namespace nettest;

namespace {

// A minimal Type 2 challenge (base64) for the scripted NTLM answers.
std::string type2B64() {
    std::string m(48, '\0');
    memcpy(&m[0], "NTLMSSP", 8);
    m[8] = 2;
    m[16] = 48;
    m[20] = 0x05;
    m[21] = 0x82;
    m[22] = 0x08;
    m[44] = 48;
    for (int i = 0; i < 8; ++i) m[24 + i] = (char)(0x11 * (i + 1));
    StringBuffer sb;
    ContentCoding::encodeBase64NoCrlf(m.data(), (uint32_t)m.size(), sb);
    return sb.getString();
}

// Each accepted connection runs the next step of the script; every request
// head the proxy reads is recorded.
struct ScriptedProxy {
    using Step = std::function<void(plat::SocketHandle, ScriptedProxy &)>;
    explicit ScriptedProxy(std::vector<Step> steps)
        : m_steps(std::move(steps)), peer([this](plat::SocketHandle s) {
              int i = m_next++;
              if (i < (int)m_steps.size()) m_steps[(size_t)i](s, *this);
          }) {}
    std::string head(plat::SocketHandle s) {
        std::string h = recvHead(s);
        std::lock_guard<std::mutex> g(lock);
        heads.push_back(h);
        return h;
    }
    std::vector<std::string> allHeads() {
        std::lock_guard<std::mutex> g(lock);
        return heads;
    }
    std::vector<Step> m_steps;
    std::atomic<int> m_next{0};
    std::mutex lock;
    std::vector<std::string> heads;
    LoopbackPeer peer;
};

void setProxy(ClsHttpProxyClient &p, uint16_t port, const char *method, const char *user, const char *pass) {
    XString x;
    x.setFromUtf8("127.0.0.1");
    p.put_HttpProxyHostname(x);
    p.put_HttpProxyPort(port);
    x.setFromUtf8(method);
    p.put_HttpProxyAuthMethod(x);
    x.setFromUtf8(user);
    p.put_HttpProxyUsername(x);
    x.setFromUtf8(pass);
    p.put_HttpProxyPassword(x);
}

ScriptedProxy::Step answer(const std::string &reply, bool thenEcho) {
    return [reply, thenEcho](plat::SocketHandle s, ScriptedProxy &p) {
        p.head(s);
        sendStr(s, reply);
        if (thenEcho) echoLoop(s);
    };
}

// The NTLM exchange on one connection: a 407 with the challenge and the
// given body framing, then `finalReply` to the Type 3 request.
ScriptedProxy::Step ntlmExchange(const std::string &challengeHeader, const std::string &framing,
                                 const std::string &body, const std::string &finalReply,
                                 const std::string &type2 = type2B64()) {
    return [=](plat::SocketHandle s, ScriptedProxy &p) {
        p.head(s);
        sendStr(s, "HTTP/1.1 407 Proxy Authentication Required\r\n" + challengeHeader + type2 + "\r\n" +
                       framing + "\r\n" + body);
        std::string h3 = p.head(s);
        if (h3.empty()) return;
        sendStr(s, finalReply);
        echoLoop(s);
    };
}

bool connectVia(ClsHttpProxyClient &cfg, VelbrinSocket &s, Logger &log) {
    SocketParams sp;
    return s.httpProxyConnect(false, "imap.example.test", 10143, nullptr, 2000, 2000, sp, log, nullptr,
                              nullptr, cfg);
}

bool echoes(VelbrinSocket &s, Logger &log) {
    SocketParams sp;
    if (!s.sendBytes2(reinterpret_cast<const uint8_t *>("a1 NOOP\r\n"), 9, 0, 2000, log, sp)) return false;
    DataBuffer out;
    uint32_t got = 0;
    return s.ReadN(9, out, 2000, sp, log, got) && out.equalsBytes("a1 NOOP\r\n", 9);
}

const char kBasicOffer[] =
    "HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"x\"\r\n\r\n";

}  // namespace

TEST(HttpProxyScripted, StatusLinesThatOpenTheTunnel) {
    for (const char *reply : {"HTTP/1.0 200 Connection established\r\n\r\n", "HTTP/1.1 200\r\n\r\n",
                              "HTTP/1.1 204 No Content\r\nX: y\r\n\r\n"}) {
        SCOPED_TRACE(reply);
        ScriptedProxy proxy({answer(reply, true)});
        ClsHttpProxyClient cfg;
        setProxy(cfg, proxy.peer.port(), "", "user", "pw");
        Logger log;
        VelbrinSocket s;
        ASSERT_TRUE(connectVia(cfg, s, log)) << logText(log);
        EXPECT_TRUE(echoes(s, log));
        auto heads = proxy.allHeads();
        ASSERT_EQ(heads.size(), 1u);
        EXPECT_EQ(heads[0],
                  "CONNECT imap.example.test:10143 HTTP/1.1\r\nConnection: Keep-Alive\r\nProxy-Connection: "
                  "Keep-Alive\r\nHost: imap.example.test\r\n\r\n");
    }
}

TEST(HttpProxyScripted, AnswersThatDoNot) {
    for (const char *reply :
         {"HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic\r\n\r\n", "HTTP/1.1 502 Bad Gateway\r\n\r\n",
          "HTTP/1.1 2000 x\r\n\r\n", "SSH-2.0-x 200 \r\n\r\n"}) {
        SCOPED_TRACE(reply);
        ScriptedProxy proxy({answer(reply, false)});
        ClsHttpProxyClient cfg;
        setProxy(cfg, proxy.peer.port(), "", "", "");
        Logger log;
        VelbrinSocket s;
        EXPECT_FALSE(connectVia(cfg, s, log));
        EXPECT_NE(logText(log).find("Non-success CONNECT response."), std::string::npos) << logText(log);
    }
}

// An NTLM challenge whose chunked body stops half way, the proxy neither
// sending more nor closing: the connect fails at its idle timeout, and the
// close does not wait another timeout for the stalled proxy's FIN.
TEST(HttpProxyScripted, StalledChunkedBodyFailsAtTheTimeout) {
    std::atomic<bool> release{false};
    ScriptedProxy proxy({[&release](plat::SocketHandle s, ScriptedProxy &p) {
        p.head(s);
        sendStr(s, "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM " + type2B64() +
                       "\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nonly some");
        for (int i = 0; i < 1000 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }});
    ClsHttpProxyClient cfg;
    setProxy(cfg, proxy.peer.port(), "NTLM", "user", "pw");
    Logger log;
    VelbrinSocket s;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(connectVia(cfg, s, log));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                  .count();
    release = true;
    EXPECT_GE(ms, 1800);
    EXPECT_LT(ms, 3500) << logText(log);
}

// Answers that do not end: a head past 64 KB (all at once, or endless lines),
// a head or a 407 body that trickles in just inside each read's timeout.
// The connect fails, and says which bound it hit: the size at once, the
// time at the read timeout (2000 ms here) however the bytes keep coming. A
// large head that does end still opens the tunnel.
TEST(HttpProxyScripted, AnswersWithoutEndAreBounded) {
    const std::string filler = "X-Filler: " + std::string(90, 'f') + "\r\n";
    struct Case {
        const char *name;
        const char *method;
        std::string start;     // sent first
        std::string repeat;    // then again and again, until the client goes
        int everyMs;           // between repeats (0: as fast as it goes)
        size_t repeatTimes;    // at most (far more than the client takes)
        std::string finish;    // after the repeats
        const char *error;     // null: the tunnel opens
        bool slow;             // ends at the read timeout
    } cases[] = {
        {"a 70 KB head", "", "HTTP/1.1 200 OK\r\n", filler, 0, 700, "", "response head is longer than 65536 bytes",
         false},
        {"endless header lines", "", "HTTP/1.1 200 OK\r\n", filler, 0, 200000, "",
         "response head is longer than 65536 bytes", false},
        {"a trickled head", "", "HTTP/1.1 200 OK\r\n", "X-Slow: 1\r\n", 250, 40, "",
         "response head did not come complete within the read timeout (2000 ms)", true},
        {"a trickled 407 body", "NTLM",
         "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM " + type2B64() +
             "\r\nTransfer-Encoding: chunked\r\n\r\n",
         "1\r\nx\r\n", 250, 40, "", "response body did not come complete within the read timeout (2000 ms)", true},
        {"a 60 KB head that ends", "", "HTTP/1.1 200 OK\r\n", filler, 0, 600, "\r\n", nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> release{false};
        ScriptedProxy proxy({[&](plat::SocketHandle s, ScriptedProxy &p) {
            p.head(s);
            bool open = sendStr(s, c.start);
            for (size_t i = 0; open && !release && i < c.repeatTimes; ++i) {
                open = sendStr(s, c.repeat);
                if (c.everyMs) std::this_thread::sleep_for(std::chrono::milliseconds(c.everyMs));
            }
            if (open) sendStr(s, c.finish);
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }});
        ClsHttpProxyClient cfg;
        setProxy(cfg, proxy.peer.port(), c.method, *c.method ? "user" : "", *c.method ? "pw" : "");
        Logger log;
        VelbrinSocket s;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(c.error == nullptr, connectVia(cfg, s, log)) << logText(log);
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        release = true;
        s.closeSocket();
        if (c.error) {
            EXPECT_NE(logText(log).find(std::string("The HTTP proxy's ") + c.error), std::string::npos)
                << logText(log);
            if (std::string(c.error).find("response head") == 0)
                EXPECT_NE(logText(log).find("Failed to read CONNECT"), std::string::npos) << logText(log);
            if (c.slow) EXPECT_GE(ms, 1800);
            EXPECT_LT(ms, c.slow ? 4000 : 1500) << logText(log);
        }
    }
}

TEST(HttpProxyScripted, BasicRetryOnANewConnection) {
    ScriptedProxy proxy({answer(kBasicOffer, false), answer("HTTP/1.1 200 OK\r\n\r\n", true)});
    ClsHttpProxyClient cfg;
    setProxy(cfg, proxy.peer.port(), "", "proxyuser", "proxypw");
    Logger log;
    VelbrinSocket s;
    ASSERT_TRUE(connectVia(cfg, s, log)) << logText(log);
    EXPECT_TRUE(echoes(s, log));
    auto heads = proxy.allHeads();
    ASSERT_EQ(heads.size(), 2u);
    EXPECT_EQ(heads[0].find("Proxy-Authorization"), std::string::npos);
    // base64("proxyuser:proxypw"), before the Host line.
    size_t auth = heads[1].find("Proxy-Authorization: Basic cHJveHl1c2VyOnByb3h5cHc=\r\n");
    ASSERT_NE(auth, std::string::npos) << heads[1];
    EXPECT_LT(auth, heads[1].find("Host: "));
    std::string text = logText(log);
    EXPECT_EQ(text.find("cHJveHl1c2VyOnByb3h5cHc="), std::string::npos);
    EXPECT_EQ(text.find("proxypw"), std::string::npos);
    EXPECT_NE(text.find("Re-sending with Basic Authorization header..."), std::string::npos);

    // A second 407 ends the attempt.
    ScriptedProxy twice({answer(kBasicOffer, false), answer(kBasicOffer, false)});
    setProxy(cfg, twice.peer.port(), "basic", "proxyuser", "wrong");
    Logger log2;
    VelbrinSocket s2;
    EXPECT_FALSE(connectVia(cfg, s2, log2));
    EXPECT_EQ(twice.allHeads().size(), 2u);
}

// Refused credentials end with an error that says so; with no user name set
// nothing is re-sent and the log says why.
TEST(HttpProxyScripted, RefusedCredentialsAreTheLastWord) {
    struct Case {
        std::vector<ScriptedProxy::Step> steps;
        const char *method, *user;
        const char *error;
        size_t heads;
    };
    const std::string ntlmRefused = "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n";
    Case cases[] = {
        {{answer(kBasicOffer, false), answer(kBasicOffer, false)}, "", "proxyuser",
         "The HTTP proxy refused the Basic credentials it was given (HTTP 407).", 2},
        {{answer(kBasicOffer, false), answer("HTTP/1.1 401 Unauthorized\r\n\r\n", false)}, "", "proxyuser",
         "The HTTP proxy refused the Basic credentials it was given (HTTP 401).", 2},
        {{answer("HTTP/1.1 401 Unauthorized\r\n\r\n", false)}, "", "",
         "The HTTP proxy requires credentials and none were sent (HTTP 401).", 1},
        {{answer(kBasicOffer, false)}, "", "", "The HTTP proxy requires authentication (407), but no proxy user name is set.",
         1},
        {{ntlmExchange("Proxy-Authenticate: NTLM ", "Content-Length: 0\r\n", "", ntlmRefused)}, "NTLM", "proxyuser",
         "The HTTP proxy refused the NTLM credentials it was given (HTTP 407).", 2},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.error);
        ScriptedProxy proxy(c.steps);
        ClsHttpProxyClient cfg;
        setProxy(cfg, proxy.peer.port(), c.method, c.user, "pw");
        Logger log;
        VelbrinSocket s;
        EXPECT_FALSE(connectVia(cfg, s, log));
        std::string text = logText(log);
        size_t at = text.find(c.error);
        ASSERT_NE(at, std::string::npos) << text;
        // No error comes after it, and with no user name nothing was re-sent.
        EXPECT_EQ(text.find("Failed", at), std::string::npos) << text;
        if (!*c.user) EXPECT_EQ(text.find("Re-sending with Basic"), std::string::npos) << text;
        EXPECT_EQ(proxy.allHeads().size(), c.heads);
    }
}

TEST(HttpProxyScripted, NtlmWithBodiesOnTheChallenge) {
    struct Case {
        std::string framing, body;
    } cases[] = {
        {"Content-Length: 26\r\n", "<html>auth required</html>"},
        {"transfer-encoding: chunked\r\n", "6\r\n<html>\r\n7\r\n</html>\r\n0\r\n\r\n"},
        {"Content-Length: 0\r\n", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.framing);
        ScriptedProxy proxy({ntlmExchange("Proxy-Authenticate: NTLM ", c.framing, c.body,
                                          "HTTP/1.1 200 Connection established\r\n\r\n")});
        ClsHttpProxyClient cfg;
        setProxy(cfg, proxy.peer.port(), "NTLM", "proxyuser", "proxypw");
        Logger log;
        VelbrinSocket s;
        ASSERT_TRUE(connectVia(cfg, s, log)) << logText(log);
        EXPECT_TRUE(echoes(s, log));
        auto heads = proxy.allHeads();
        ASSERT_EQ(heads.size(), 2u);
        // NTLM lines come after Host; the second head starts with CONNECT
        // (the body of the 407 was read first).
        EXPECT_LT(heads[0].find("Host: "), heads[0].find("Proxy-Authorization: NTLM TlRMTVNTUAAB"));
        EXPECT_EQ(heads[1].rfind("CONNECT ", 0), 0u);
        EXPECT_NE(heads[1].find("Proxy-Authorization: NTLM TlRMTVNTUAAD"), std::string::npos);
        EXPECT_EQ(logText(log).find("proxypw"), std::string::npos);
    }
}

// The proxy's challenge asks for neither extended session security nor
// 0x400: the Type 3 message that arrives carries a copy of the NT response
// in its LM field, never the LM-hash response of the password.
TEST(HttpProxyScripted, NtlmSendsNoLmHashResponse) {
    for (uint32_t flags : {0x00008205u, 0x00000201u, 0x00008605u, 0x00088205u}) {
        SCOPED_TRACE(flags);
        ScriptedProxy proxy({ntlmExchange("Proxy-Authenticate: NTLM ", "Content-Length: 0\r\n", "",
                                          "HTTP/1.1 200 Connection established\r\n\r\n",
                                          exampleType2B64(flags))});
        ClsHttpProxyClient cfg;
        setProxy(cfg, proxy.peer.port(), "NTLM", "User", "Password");
        Logger log;
        VelbrinSocket s;
        ASSERT_TRUE(connectVia(cfg, s, log)) << logText(log);
        auto heads = proxy.allHeads();
        ASSERT_EQ(heads.size(), 2u);
        const char kLine[] = "Proxy-Authorization: NTLM ";
        const size_t at = heads[1].find(kLine);
        ASSERT_NE(at, std::string::npos) << heads[1];
        const size_t from = at + sizeof kLine - 1;
        std::string lm, nt;
        ASSERT_TRUE(type3Responses(heads[1].substr(from, heads[1].find("\r\n", from) - from), lm, nt));
        EXPECT_NE(kExampleLmHashResponse, lm);
        if (flags & 0x80000) {
            EXPECT_EQ(std::string(32, '0'), lm.substr(16));
        } else {
            EXPECT_EQ(kExampleNtResponse, nt);
            EXPECT_EQ(nt, lm);
        }
    }
}

TEST(HttpProxyScripted, NtlmAfterA407WithoutBasic) {
    ScriptedProxy proxy(
        {answer("HTTP/1.1 407 x\r\nProxy-Authenticate: NTLM\r\nContent-Length: 0\r\n\r\n", false),
         ntlmExchange("Proxy-Authenticate: NTLM ", "Content-Length: 0\r\n", "", "HTTP/1.1 200 OK\r\n\r\n")});
    ClsHttpProxyClient cfg;
    setProxy(cfg, proxy.peer.port(), "", "proxyuser", "proxypw");
    Logger log;
    VelbrinSocket s;
    ASSERT_TRUE(connectVia(cfg, s, log)) << logText(log);
    EXPECT_NE(logText(log).find("Re-trying with NTLM proxy authentication..."), std::string::npos);
    EXPECT_EQ(proxy.allHeads().size(), 3u);
}

TEST(HttpProxyScripted, NtlmRefusals) {
    struct Case {
        std::string header, finalReply;
        const char *error;
    } cases[] = {
        {"Proxy-Authenticate: ntlm ", "HTTP/1.1 200 OK\r\n\r\n", "Error response from CONNECT request. (2)"},
        {"Proxy-Authenticate: NTLM ",
         "HTTP/1.0 407 Proxy Authentication Required\r\nContent-Length: 3\r\n\r\nabc",
         "Non-success CONNECT response."},
        {"Proxy-Authenticate: NTLM ", "HTTP/1.0 403 Forbidden\r\n\r\n", "Non-success CONNECT response."},
        {"Proxy-Authenticate: NTLM ", "<html>leftover</html>\r\n\r\n", "Non-success CONNECT response."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.finalReply);
        ScriptedProxy proxy({ntlmExchange(c.header, "Content-Length: 0\r\n", "", c.finalReply)});
        ClsHttpProxyClient cfg;
        setProxy(cfg, proxy.peer.port(), "ntlm", "proxyuser", "proxypw");
        Logger log;
        VelbrinSocket s;
        EXPECT_FALSE(connectVia(cfg, s, log));
        EXPECT_NE(logText(log).find(c.error), std::string::npos) << logText(log);
    }
}

TEST(HttpProxyScripted, RefusedBeforeSending) {
    ClsHttpProxyClient cfg;
    setProxy(cfg, unusedPort(), "Basic", "evil\r\nX-Injected: 1", "pw");
    Logger log;
    VelbrinSocket s;
    EXPECT_FALSE(connectVia(cfg, s, log));
    EXPECT_NE(logText(log).find("contains a CR or LF"), std::string::npos);
    ClsHttpProxyClient none;
    Logger log2;
    EXPECT_FALSE(connectVia(none, s, log2));
    EXPECT_NE(logText(log2).find("No HTTP proxy hostname and/or port"), std::string::npos);
}
