// The client handshake against a scripted loopback server that answers the
// ClientHello with chosen (and wrong) messages: each wrong answer ends the
// handshake with its own reason, after the ClientHello the client sent was
// the exact 53-byte message it offers. A server that refuses the hello (an
// alert or a closed connection) is reported as such in one line.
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
    // The high byte of the suite is fixed at 0, so the parameter selects among the suites 0x0000
    // to 0x00FF.
    b.push_back(0);
    b.push_back(suite);
    b.push_back(0);  // null compression
    return handshake(2, b);
}

// Wraps one certificate in two nested 3-byte lengths, one for the certificate and one for the
// list. For a 1000-byte DER these are 00 03 E8 and, with the inner length counted in, 00 03 EB.
V certificate(const Bytes &der) {
    V list = {(uint8_t)(der.size() >> 16), (uint8_t)(der.size() >> 8), (uint8_t)der.size()};
    list.insert(list.end(), der.begin(), der.end());
    V b = {(uint8_t)(list.size() >> 16), (uint8_t)(list.size() >> 8), (uint8_t)list.size()};
    b.insert(b.end(), list.begin(), list.end());
    return handshake(11, b);
}

using tlstest::logText;

// The peer's side: one whole record of the client (its ClientHello).
bool readRecord(plat::SocketHandle s, V &rec) {
    uint8_t hdr[5];
    if (!nettest::recvExact(s, hdr, 5)) return false;
    rec.assign(hdr, hdr + 5);
    // The body length is big-endian in header bytes 3 and 4. For the expected hello these are 0
    // and 53, so the buffer grows to 58 bytes.
    rec.resize(5 + ((hdr[3] << 8) | hdr[4]));
    return nettest::recvExact(s, rec.data() + 5, rec.size() - 5);
}

// The client's side: an implicit-TLS connect that must fail in the handshake;
// its last-error text.
std::string failedHandshake(uint16_t port, uint32_t protocol) {
    SChannelVelbrin ch;
    // Verification is off so that the test certificate's missing trust cannot end the handshake
    // before the scripted fault does.
    ch.setRequireServerCertVerify(false);
    Logger log;
    SocketParams sp;
    bool hostNotFound = false;
    // An EXPECT, because the ASSERT forms return without a value and cannot be used in a function
    // that returns a string.
    EXPECT_FALSE(
        ch.connectImplicitSsl("127.0.0.1", port, protocol, 5000, 2000, sp, log, &hostNotFound, nullptr));
    // The text is taken before the connection is closed, so it holds only what the connect logged.
    const std::string text = logText(log);
    EXPECT_NE(text.find("Client handshake failed. (3)"), std::string::npos) << text;
    ch.closeConnection(log);
    return text;
}

// Empty when the test certificates could not be made, which the caller uses to skip.
Bytes serverCertDer() {
    const std::string d = tlstest::pkiDir();
    return d.empty() ? Bytes() : runOracle("cat " + d + "/srv.der").out;
}

TEST(TlsHandshakeFault, WrongAnswersToTheHello) {
    // The program is looked for first; without openssl the certificate is not asked for at all.
    if (!haveProgram("openssl") || serverCertDer().empty()) GTEST_SKIP() << "no test certificate";
    const V cert = certificate(serverCertDer());
    const V done = handshake(14, {});
    struct Case {
        const char *what;
        // Whole records, each right up to its one fault. The unoffered suite 0x09, for example,
        // comes with a certificate and a ServerHelloDone, so a missing message cannot be the
        // reason for the failure.
        V reply;
        // Found inside the whole log text, next to the general failure line that failedHandshake
        // checks for every case.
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
        // The lock and the buffer are declared before the peer, so they outlive the object whose
        // callback refers to them.
        std::mutex mu;
        V hello;
        nettest::LoopbackPeer peer([&](plat::SocketHandle s) {
            V rec;
            if (!readRecord(s, rec)) return;
            {
                // The hello is stored before the reply goes out, so it is there once the client
                // has failed. The inner block frees the lock before the drain loop, which would
                // otherwise hold it until the client closes.
                std::lock_guard<std::mutex> g(mu);
                hello = rec;
            }
            nettest::sendAll(s, c.reply.data(), c.reply.size());
            uint8_t sink[4096];
            // Keeps the connection open until the client closes it. An early close by the server
            // could be reported in place of the wrong answer.
            while (nettest::recvExact(s, sink, 1)) {
            }
        });
        ASSERT_TRUE(peer.ok());
        const std::string text = failedHandshake(peer.port(), 31);
        EXPECT_NE(text.find(c.error), std::string::npos) << text;

        std::lock_guard<std::mutex> g(mu);
        // A 5-byte record header, then a 4-byte message header and 49 bytes of body: 2 version, 32
        // random, 1 session id length, 2 + 10 suites, 2 compression.
        ASSERT_EQ(hello.size(), 5u + 53u);
        // Record header, message type 1 with length 49, and version 3.1. The 32 random bytes that
        // follow differ per run and are not compared.
        const V head = {22, 3, 1, 0, 53, 1, 0, 0, 49, 3, 1};
        EXPECT_TRUE(std::equal(head.begin(), head.end(), hello.begin()));
        // An empty session id, 10 bytes of suites in the order offered, and one compression
        // method, null.
        const V tail = {0, 0, 10, 0, 0x35, 0, 0x2F, 0, 0x0A, 0, 0x05, 0, 0x04, 1, 0};
        EXPECT_TRUE(std::equal(tail.begin(), tail.end(), hello.end() - (long)tail.size()));
    }
}

TEST(TlsHandshakeFault, RefusedHelloIsSaidInOneLine) {
    // Begins with the closing bracket because each expected line opens one just before naming the
    // cause.
    const std::string tail =
        "): the client speaks only SSL 3.0 and TLS 1.0 with RSA key exchange, and the server requires ";
    const std::string newer = tail + "a newer TLS version.";
    const std::string newerOrSuites = tail + "a newer TLS version or other cipher suites.";
    const std::string orSuites = " or the offered cipher suites (";
    // Description 70, protocol_version, blames the version alone, so its line ends in newer and
    // does not mention cipher suites.
    const V versionAlert = record(21, {2, 70});
    // Description 40, handshake_failure, does not say what was wrong. Like a plain close, it
    // therefore names both the version and the suites.
    const V failureAlert = record(21, {2, 40});
    struct Case {
        const char *what;
        uint32_t protocol;  // 30 offers SSL 3.0, 31 TLS 1.0
        V reply;
        bool closeAtOnce;  // close without reading on
        std::string line;  // the refusal line, empty: none
    } cases[] = {
        {"protocol_version", 31, versionAlert, false,
         "The server refused TLS 1.0 (protocol_version alert in answer to the hello" + newer},
        {"protocol_version to SSL 3.0", 30, record(21, {2, 70}, 0), false,
         "The server refused SSL 3.0 (protocol_version alert in answer to the hello" + newer},
        {"handshake_failure", 31, failureAlert, false,
         "The server refused TLS 1.0" + orSuites + "handshake_failure alert in answer to the hello" +
             newerOrSuites},
        {"handshake_failure, then closed", 31, failureAlert, true,
         "The server refused TLS 1.0" + orSuites + "handshake_failure alert in answer to the hello" +
             newerOrSuites},
        {"closed without an answer",
         31,
         {},
         true,
         "The server refused TLS 1.0" + orSuites + "it closed the connection after the hello" +
             newerOrSuites},
        {"closed to SSL 3.0",
         30,
         {},
         true,
         "The server refused SSL 3.0" + orSuites + "it closed the connection after the hello" +
             newerOrSuites},
        {"close_notify", 31, record(21, {1, 0}), false,
         "The server refused TLS 1.0" + orSuites + "it closed the connection after the hello" +
             newerOrSuites},
        // Other answers keep their own errors.
        {"internal_error", 31, record(21, {2, 80}), true, ""},
        {"a warning-level protocol_version, then closed", 31, record(21, {1, 70}), true, ""},
        {"a ServerHello, then handshake_failure", 31, cat({record(22, serverHello(1, 0x2F)), failureAlert}),
         true, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        nettest::LoopbackPeer peer([&](plat::SocketHandle s) {
            V hello;
            // The hello is read to its end first. Closing with unread bytes can reset the
            // connection, which the client might see as something other than an orderly close.
            if (!readRecord(s, hello)) return;
            if (!c.reply.empty()) nettest::sendAll(s, c.reply.data(), c.reply.size());
            if (c.closeAtOnce) return;
            uint8_t sink[1];
            // Stays open after an alert, so the expected line must come from the alert itself and
            // not from a close behind it.
            while (nettest::recvExact(s, sink, 1)) {
            }
        });
        ASSERT_TRUE(peer.ok());
        const std::string text = failedHandshake(peer.port(), c.protocol);
        // Where no line is expected, the search is for the beginning shared by all refusal lines,
        // so any of them would be noticed.
        const size_t at = c.line.empty() ? text.find("The server refused") : text.find(c.line);
        if (c.line.empty()) {
            EXPECT_EQ(at, std::string::npos) << text;
        } else {
            // Must stop here when the line is missing, because the position is used as an index
            // next.
            ASSERT_NE(at, std::string::npos) << text;
            // The line has to end right after the expected text. If the log ended there instead,
            // the index would give the string's terminating null, which is not in the set, and the
            // check would fail.
            EXPECT_NE(std::string("\r\n").find(text[at + c.line.size()]), std::string::npos) << text;
        }
    }
}

}  // namespace
