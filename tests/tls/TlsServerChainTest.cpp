// The channel's check of the server's chain against openssl s_server on
// 127.0.0.1 serving the chain set of tests/peers/cert-chains.sh, with only
// the set's root in a ROOT store: the intermediates the server sends
// (-cert_chain) complete the chain, and a chain through an end-entity issuer,
// past a path length, through a CA without keyCertSign, with MD5 below the
// root, with an expired intermediate (through the clock seam) or to a leaf
// not meant for server authentication is refused, wherever its intermediates
// come from.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/SocketParams.h"
#include "platform/CertStores.h"
#include "platform/Clock.h"
#include "platform/CryptoApi.h"
#include "runtime/Logger.h"
#include "tests/support/CertChains.h"
#include "tests/support/Oracle.h"
#include "tests/tls/TlsTestUtil.h"
#include "tls/SChannelVelbrin.h"

using namespace testsupport;

namespace {

using chaintest::chainDir;
using tlstest::logText;

class TlsServerChainTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveProgram("openssl")) GTEST_SKIP() << "openssl is not installed";
        ASSERT_FALSE(chainDir().empty()) << chaintest::chainSet().why;
    }
    void TearDown() override {
        plat::setWallClockForTest(nullptr);
        chaintest::offsetDays() = 0;
        plat::cryptSetRoot("");
        plat::certSetSystemRoots(systemRoots);
    }
    bool systemRoots = plat::certSystemRoots();  // the setting before the test
};

TEST_F(TlsServerChainTest, ChainsSentAndStored) {
    struct Case {
        const char *cert;
        std::vector<std::string> sent;
        std::vector<std::string> caStore;  // in CurrentUser/CA
        bool trustRoot;                    // root.der in CurrentUser/ROOT
        int64_t days;                      // the clock runs this many days ahead
        const char *error;                 // null: verified
    };
    const char *kNotCa =
        "Server certificate chain has an issuer that is not a CA or exceeds its path length.";
    const char *kUsage = "Server certificate chain is not valid for server authentication";
    const char *kMd5 = "A certificate of the chain is signed with MD2 or MD5.";
    const Case cases[] = {
        {"leaf", {"inter"}, {}, true, 0, nullptr},
        {"leaf", {}, {"inter"}, true, 0, nullptr},
        {"shortleaf", {"shortinter"}, {}, true, 29, nullptr},
        // The root the server sends along is not trusted for it.
        {"leaf", {"inter", "root"}, {}, false, 0, "Server certificate root is not trusted."},
        {"leaf", {}, {}, true, 0, "Server certificate root is not trusted."},
        {"eeleaf", {"ee"}, {}, true, 0, kNotCa},
        {"eeleaf", {}, {"ee"}, true, 0, kNotCa},
        {"lenleaf", {"len0sub", "len0"}, {}, true, 0, kNotCa},
        {"lenleaf", {}, {"len0sub", "len0"}, true, 0, kNotCa},
        {"nocertsignleaf", {}, {"nocertsign"}, true, 0, kUsage},
        {"md5interleaf", {"md5inter"}, {}, true, 0, kMd5},
        {"md5interleaf", {}, {"md5inter"}, true, 0, kMd5},
        {"md5leaf", {}, {"inter"}, true, 0, kMd5},
        {"clientonly", {"inter"}, {}, true, 0, kUsage},
        {"clientonly", {}, {"inter"}, true, 0, kUsage},
        {"shortleaf", {}, {"shortinter"}, true, 31, "Server certificate is expired."},
    };
    for (const Case &c : cases) {
        std::string what = c.cert;
        for (const std::string &n : c.sent) what += " +" + n;
        for (const std::string &n : c.caStore) what += " CA:" + n;
        SCOPED_TRACE(what + (c.trustRoot ? " ROOT:root" : "") + " days+" + std::to_string(c.days));
        tlstest::ChainServer srv(chainDir(), c.cert, c.sent);
        ASSERT_TRUE(srv.ok()) << srv.why();
        const std::string root = makeTempDir("tls-chain-stores");
        std::string setup = "mkdir -p " + root + "/CurrentUser/ROOT " + root + "/CurrentUser/CA";
        if (c.trustRoot) setup += " && cp " + chainDir() + "/root.der " + root + "/CurrentUser/ROOT/";
        for (const std::string &n : c.caStore)
            setup += " && cp " + chainDir() + "/" + n + ".der " + root + "/CurrentUser/CA/";
        ASSERT_EQ(runOracle(setup).exitCode, 0);
        plat::cryptSetRoot(root.c_str());
        plat::certSetSystemRoots(false);  // only the set's root may be trusted
        chaintest::offsetDays() = c.days;
        plat::setWallClockForTest(c.days ? &chaintest::shiftedClockMs : nullptr);

        SChannelVelbrin ch;
        Logger log;
        SocketParams sp;
        bool hostNotFound = false;
        const bool ok =
            ch.connectImplicitSsl("127.0.0.1", srv.port(), 31, 5000, 5000, sp, log, &hostNotFound, nullptr);
        EXPECT_EQ(ok, c.error == nullptr) << logText(log);
        EXPECT_EQ(ch.isServerCertVerified(), c.error == nullptr);
        if (c.error) {
            EXPECT_EQ(ch.getConnectFailReason(), 105u);
            EXPECT_NE(logText(log).find(c.error), std::string::npos) << logText(log);
            EXPECT_TRUE(ch.isInvalidSocket());
        }
        ch.shutdownChannel(true, true, 500, log, nullptr);
        plat::setWallClockForTest(nullptr);
    }
}

}  // namespace
