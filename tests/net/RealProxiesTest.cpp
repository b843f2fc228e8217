// Through real proxies to a local echo service and back: dante (SOCKS4,
// SOCKS5 with and without login), microsocks (SOCKS5), tinyproxy (CONNECT,
// Basic) and squid (Basic and NTLM), each with right and wrong logins. The
// peers are started by tests/peers/proxies.sh and stopped by process id. All
// checks run in one test, since the test runner starts one process per test
// and the peers listen on fixed ports.
#include <gtest/gtest.h>

#include <string>

#include "core/DataBuffer.h"
#include "core/XString.h"
#include "net/ClsHttpProxyClient.h"
#include "net/ClsSocksClient.h"
#include "net/Socket2.h"
#include "net/SocketParams.h"
#include "tests/net/NetTestUtil.h"
#include "tests/support/Oracle.h"

using namespace nettest;

namespace {

const uint16_t kEcho = 21007;
std::string g_parent, g_dir;
bool g_up = false;

class RealProxies : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        for (const char *p : {"danted", "microsocks", "tinyproxy", "squid", "unshare"})
            if (!testsupport::haveProgram(p) && !testsupport::haveProgram(std::string("/usr/sbin/") + p))
                return;
        auto id = testsupport::runOracle("id -u");
        if (testsupport::toString(id.out) != "0\n") return;
        // The proxies' own users must be able to reach the directory.
        g_parent = testsupport::makeTempDir("net-peers");
        if (g_parent.empty()) return;
        g_dir = g_parent + "/run";
        auto r = testsupport::runOracle("chmod 755 " + g_parent + " && T=" + g_dir + " " +
                                        testsupport::sourcePath("tests/peers/proxies.sh") + " start 2>&1");
        g_up = r.exitCode == 0;
        if (!g_up) fprintf(stderr, "proxies.sh: %s\n", testsupport::toString(r.out).c_str());
    }
    static void TearDownTestSuite() {
        if (g_dir.empty()) return;
        testsupport::runOracle("T=" + g_dir + " " + testsupport::sourcePath("tests/peers/proxies.sh") +
                               " stop >/dev/null 2>&1; rm -rf " + g_parent);
    }
    void SetUp() override {
        if (!g_up)
            GTEST_SKIP() << "proxy peers not available (needs root and the packages of .ci/packages/net.txt)";
    }
};

void setSocks(ClsSocksClient &c, int version, uint16_t port, const char *user, const char *pass) {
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

void setHttp(ClsHttpProxyClient &p, uint16_t port, const char *method, const char *user, const char *pass) {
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

// Connects through the settings and checks a round trip of a few KiB.
bool roundTrip(ClsSocksClient *socks, ClsHttpProxyClient *http, Logger &log, const char *target = "127.0.0.1",
               uint16_t port = kEcho) {
    Socket2 c;
    SocketParams sp;
    if (!c.connect(target, port, false, 0, 5000, sp, log, nullptr, nullptr, nullptr, socks, http))
        return false;
    auto data = testsupport::randomBytes(port, 5000);
    if (!c.sendBytes2(data.data(), (uint32_t)data.size(), 0, 5000, log, sp)) return false;
    DataBuffer got;
    while (got.getSize() < data.size())
        if (!c.receiveBytes(got, 65536, 5000, sp, log)) return false;
    return got.equalsBytes(data.data(), (uint32_t)data.size());
}

}  // namespace

static void checkDanteSocks4AndSocks5() {
    struct Case {
        int version;
        uint16_t port;
        const char *user, *pass, *target;
        bool ok;
        const char *error;
    } cases[] = {
        {4, 21080, "", "", "127.0.0.1", true, ""},
        {4, 21080, "", "", "localhost", true, ""},
        {5, 21080, "", "", "127.0.0.1", true, ""},
        {5, 21080, "", "", "localhost", true, ""},
        {5, 21081, "tester", "testpw", "127.0.0.1", true, ""},
        {5, 21081, "tester", "wrongpw", "127.0.0.1", false, "SOCKS5 server rejected username/password"},
        {5, 21081, "", "", "127.0.0.1", false, "No acceptable SOCKS5 methods"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.version) + " " + std::to_string(c.port) + " " + c.user + " " +
                     c.target);
        ClsSocksClient socks;
        setSocks(socks, c.version, c.port, c.user, c.pass);
        Logger log;
        EXPECT_EQ(roundTrip(&socks, nullptr, log, c.target), c.ok) << logText(log);
        if (!c.ok) EXPECT_NE(logText(log).find(c.error), std::string::npos) << logText(log);
        EXPECT_EQ(logText(log).find("testpw"), std::string::npos);
    }
    // A target the proxy refuses.
    for (int version : {4, 5}) {
        ClsSocksClient socks;
        setSocks(socks, version, 21080, "", "");
        Logger log;
        EXPECT_FALSE(roundTrip(&socks, nullptr, log, "127.0.0.1", 21009));
        EXPECT_NE(logText(log).find(version == 4 ? "SOCKS4 connect request denied."
                                                 : "SOCKS5 server rejected connection request"),
                  std::string::npos)
            << logText(log);
    }
}

static void checkMicrosocksSocks5() {
    struct Case {
        uint16_t port;
        const char *user, *pass;
        bool ok;
    } cases[] = {{21082, "", "", true},
                 {21083, "msuser", "mspass", true},
                 {21083, "msuser", "nope", false},
                 {21083, "", "", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.port) + " " + c.user + "/" + c.pass);
        ClsSocksClient socks;
        setSocks(socks, 5, c.port, c.user, c.pass);
        Logger log;
        EXPECT_EQ(roundTrip(&socks, nullptr, log, "localhost"), c.ok) << logText(log);
    }
}

static void checkTinyproxyConnectAndBasic() {
    struct Case {
        uint16_t port;
        const char *method, *user, *pass;
        bool ok;
    } cases[] = {{21128, "", "", "", true},
                 {21129, "", "proxyuser", "proxypw", true},
                 {21129, "Basic", "proxyuser", "proxypw", true},
                 {21129, "Basic", "proxyuser", "wrong", false},
                 {21129, "", "", "", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.port) + " " + c.method + " " + c.user + "/" + c.pass);
        ClsHttpProxyClient http;
        setHttp(http, c.port, c.method, c.user, c.pass);
        Logger log;
        EXPECT_EQ(roundTrip(nullptr, &http, log), c.ok) << logText(log);
        EXPECT_EQ(logText(log).find("proxypw"), std::string::npos);
    }
}

static void checkSquidBasicAndNtlm() {
    struct Case {
        const char *method, *user, *pass;
        bool ok;
    } cases[] = {{"Basic", "proxyuser", "proxypw", true},
                 {"Basic", "proxyuser", "wrong", false},
                 {"NTLM", "proxyuser", "proxypw", true},
                 {"NTLM", "proxyuser", "wrong", false},
                 {"", "proxyuser", "proxypw", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.user + "/" + c.pass);
        ClsHttpProxyClient http;
        setHttp(http, 21130, c.method, c.user, c.pass);
        Logger log;
        EXPECT_EQ(roundTrip(nullptr, &http, log), c.ok) << logText(log);
        std::string text = logText(log);
        EXPECT_EQ(text.find("proxypw"), std::string::npos);
        if (std::string(c.method) == "NTLM") EXPECT_NE(text.find("NtlmChallenge"), std::string::npos) << text;
    }
}

TEST_F(RealProxies, ThroughEveryProxyToTheEchoServiceAndBack) {
    {
        SCOPED_TRACE("dante");
        checkDanteSocks4AndSocks5();
    }
    {
        SCOPED_TRACE("microsocks");
        checkMicrosocksSocks5();
    }
    {
        SCOPED_TRACE("tinyproxy");
        checkTinyproxyConnectAndBasic();
    }
    {
        SCOPED_TRACE("squid");
        checkSquidBasicAndNtlm();
    }
}
