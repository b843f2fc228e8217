// The client handshake against a scripted loopback server that answers the
// ClientHello with chosen (and wrong) messages: each wrong answer ends the
// handshake with its own reason, after the ClientHello the client sent was
// the exact 53-byte message it offers.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/StringBuffer.h"
#include "net/SocketParams.h"
#include "runtime/Logger.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/Oracle.h"
#include "tests/tls/TlsTestUtil.h"
#include "tls/SChannelVelbrin.h"

using namespace testsupport;

namespace {

using V = std::vector<uint8_t>;

using tlstest::cat;
using tlstest::record;

V handshake(uint8_t type, const V &body) {
    return tlstest::handshakeMessage(type, body);
}

V serverHello(uint8_t minor, uint8_t suite) {
    V b = {3, minor};
    V random = randomBytes(7, 32);
    b.insert(b.end(), random.begin(), random.end());
    b.push_back(0);  // no session id
    b.push_back(0);
    b.push_back(suite);
    b.push_back(0);  // null compression
    return handshake(2, b);
}

V certificate(const Bytes &der) {
    V list = {(uint8_t)(der.size() >> 16), (uint8_t)(der.size() >> 8), (uint8_t)der.size()};
    list.insert(list.end(), der.begin(), der.end());
    V b = {(uint8_t)(list.size() >> 16), (uint8_t)(list.size() >> 8), (uint8_t)list.size()};
    b.insert(b.end(), list.begin(), list.end());
    return handshake(11, b);
}

using tlstest::logText;

Bytes serverCertDer() {
    const std::string d = tlstest::pkiDir();
    return d.empty() ? Bytes() : runOracle("cat " + d + "/srv.der").out;
}

TEST(TlsHandshakeFault, WrongAnswersToTheHello) {
    if (!haveProgram("openssl") || serverCertDer().empty()) GTEST_SKIP() << "no test certificate";
    const V cert = certificate(serverCertDer());
    const V done = handshake(14, {});
    struct Case {
        const char *what;
        V reply;
        const char *error;
    } cases[] = {
        {"a higher version than offered", record(22, serverHello(2, 0x2F), 2),
         "Server chose a protocol version that was not offered."},
        {"ServerHelloDone first", record(22, done), "Expected ServerHello but did not receive it."},
        {"no certificate", record(22, cat({serverHello(1, 0x2F), done})),
         "Cannot build ClientKeyExchange, missing server certificate."},
        {"a suite never offered", record(22, cat({serverHello(1, 0x09), cert, done})),
         "Unsupported cipher suite."},
        {"ChangeCipherSpec in place of ServerHelloDone",
         cat({record(22, cat({serverHello(1, 0x2F), cert})), record(20, {1})}),
         "Should not have received the ChangeCipherSpec yet..."},
        {"an unknown handshake type", record(22, handshake(3, {1, 2})),
         "Failed to read incoming handshake messages. (1)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::mutex mu;
        V hello;
        nettest::LoopbackPeer peer([&](plat::SocketHandle s) {
            uint8_t hdr[5];
            if (!nettest::recvExact(s, hdr, 5)) return;
            V body((hdr[3] << 8) | hdr[4]);
            if (!nettest::recvExact(s, body.data(), body.size())) return;
            {
                std::lock_guard<std::mutex> g(mu);
                hello.assign(hdr, hdr + 5);
                hello.insert(hello.end(), body.begin(), body.end());
            }
            nettest::sendAll(s, c.reply.data(), c.reply.size());
            uint8_t sink[4096];
            while (nettest::recvExact(s, sink, 1)) {
            }
        });
        ASSERT_TRUE(peer.ok());
        SChannelVelbrin ch;
        ch.setRequireServerCertVerify(false);
        Logger log;
        SocketParams sp;
        bool hostNotFound = false;
        EXPECT_FALSE(
            ch.connectImplicitSsl("127.0.0.1", peer.port(), 31, 5000, 2000, sp, log, &hostNotFound, nullptr));
        EXPECT_NE(logText(log).find(c.error), std::string::npos) << logText(log);
        EXPECT_NE(logText(log).find("Client handshake failed. (3)"), std::string::npos);
        ch.closeConnection(log);

        std::lock_guard<std::mutex> g(mu);
        ASSERT_EQ(hello.size(), 5u + 53u);
        const V head = {22, 3, 1, 0, 53, 1, 0, 0, 49, 3, 1};
        EXPECT_TRUE(std::equal(head.begin(), head.end(), hello.begin()));
        const V tail = {0, 0, 10, 0, 0x35, 0, 0x2F, 0, 0x0A, 0, 0x05, 0, 0x04, 1, 0};
        EXPECT_TRUE(std::equal(tail.begin(), tail.end(), hello.end() - (long)tail.size()));
    }
}

}  // namespace
