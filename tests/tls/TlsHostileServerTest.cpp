// The TLS channel against a hostile server of this test program: a loopback
// server that runs real RSA handshakes (AES-128-SHA, keys made by the engine's
// own derivation on the server's side, the pre-master secret decrypted by
// openssl) and puts records where no honest server would: clear application
// data before the ServerHello or the ChangeCipherSpec, data under a
// renegotiation's new keys before its Finished, a downgraded ServerHello,
// floods of empty and of large records. No such byte may reach the caller.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include "core/StringBuffer.h"
#include "core/XString.h"
#include "imap/ClsImap.h"
#include "net/SocketParams.h"
#include "runtime/LogNull.h"
#include "runtime/Logger.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/Oracle.h"
#include "tests/tls/TlsTestUtil.h"
#include "tls/SChannelVelbrin.h"
#include "tls/TlsClientHello.h"
#include "tls/TlsRawRecord.h"
#include "tls/TlsSecurityParams.h"
#include "tls/TlsServerHello.h"

using namespace testsupport;

namespace {

using V = std::vector<uint8_t>;
using tlstest::cat;
using tlstest::logText;
using tlstest::record;

V bytesOf(const std::string &s) {
    return V(s.begin(), s.end());
}

V message(uint8_t type, const V &body) {
    return tlstest::handshakeMessage(type, body);
}

V certificateMessage(const V &der) {
    V list = {(uint8_t)(der.size() >> 16), (uint8_t)(der.size() >> 8), (uint8_t)der.size()};
    list.insert(list.end(), der.begin(), der.end());
    V b = {(uint8_t)(list.size() >> 16), (uint8_t)(list.size() >> 8), (uint8_t)list.size()};
    b.insert(b.end(), list.begin(), list.end());
    return message(11, b);
}

const V &serverCertDer() {
    static V der = [] {
        const std::string d = tlstest::pkiDir();
        return d.empty() ? V() : runOracle("cat " + d + "/srv.der").out;
    }();
    return der;
}

// What the hostile server does at each point of one handshake.
struct Script {
    uint8_t helloMinor = 1;       // the version of the ServerHello
    V beforeServerHello;          // raw bytes sent when the ClientHello has arrived
    V afterServerHello;           // raw bytes sent after the first flight
    V beforeChangeCipherSpec;     // raw bytes sent after the client's Finished
    std::string underNewKeys;     // application data sealed with the new keys before the Finished
    // Sends records after the ServerHello until it returns false or a send
    // fails (the floods); the handshake then ends there.
    std::function<bool(plat::SocketHandle)> flood;
};

// The server end of one connection: the keys in force in `cur` (its write
// parameters protect what the server sends, its read parameters open what
// the client sends), the alerts the client sent.
class ServerEnd {
public:
    explicit ServerEnd(plat::SocketHandle s) : m_s(s) {}

    std::vector<V> alerts;

    bool send(uint8_t type, const V &body) {
        DataBuffer rec;
        if (!cur.sealRecord(body.data(), (uint32_t)body.size(), type, 3, cur.minorVersion, rec, m_log))
            return false;
        cur.advanceWriteSeq();
        return nettest::sendAll(m_s, rec.getData(), rec.getSize());
    }
    bool sendData(const std::string &text) { return send(23, bytesOf(text)); }

    // The next record of the client, opened with the read keys in force.
    // Alerts are collected; false when the connection ends or the record does
    // not check out.
    bool next(TlsRawRecord &rec) {
        uint8_t hdr[5];
        if (!nettest::recvExact(m_s, hdr, 5)) return false;
        V raw(hdr, hdr + 5);
        raw.resize(5 + ((hdr[3] << 8) | hdr[4]));
        if (!nettest::recvExact(m_s, raw.data() + 5, raw.size() - 5)) return false;
        uint32_t used = 0;
        if (!cur.takeRecordFromBytes(raw.data(), (uint32_t)raw.size(), used, rec, m_log)) return false;
        if (rec.contentType == 21) alerts.emplace_back(rec.body.getData(), rec.body.getData() + rec.body.getSize());
        return true;
    }
    // The next record, which must be of `type`.
    bool expect(uint32_t type, TlsRawRecord &rec) { return next(rec) && rec.contentType == type; }

    // Reads records until the client closes, keeping its alerts.
    void drain() {
        TlsRawRecord rec;
        while (next(rec)) {
        }
    }

    // One full handshake under the keys in force (a renegotiation runs
    // under the old ones until each ChangeCipherSpec).
    bool handshake(const Script &sc) {
        TlsRawRecord rec;
        if (!expect(22, rec) || rec.body.getSize() < 38 || rec.body.getData()[0] != 1) return false;
        const V clientHello(rec.body.getData(), rec.body.getData() + rec.body.getSize());
        TlsProtocol hs;
        hs.minorVersion = sc.helloMinor;
        hs.clientHello = new TlsClientHello();
        hs.clientHello->random.append(clientHello.data() + 6, 32);
        hs.serverHello = new TlsServerHello();
        const V random = randomBytes(41, 32);
        hs.serverHello->random.append(random.data(), 32);
        hs.serverHello->cipherSuite[0] = 0;
        hs.serverHello->cipherSuite[1] = 0x2F;
        hs.updateHandshakeHashes(clientHello.data(), (uint32_t)clientHello.size());

        if (!sc.beforeServerHello.empty() &&
            !nettest::sendAll(m_s, sc.beforeServerHello.data(), sc.beforeServerHello.size()))
            return false;
        V hello = {3, sc.helloMinor};
        hello.insert(hello.end(), random.begin(), random.end());
        hello.insert(hello.end(), {0, 0, 0x2F, 0});
        // A flood comes in place of the ServerHelloDone, while the client still
        // reads the server's first flight.
        const V flight = sc.flood ? cat({message(2, hello), certificateMessage(serverCertDer())})
                                  : cat({message(2, hello), certificateMessage(serverCertDer()), message(14, {})});
        hs.updateHandshakeHashes(flight.data(), (uint32_t)flight.size());
        cur.minorVersion = sc.helloMinor;
        if (!send(22, flight)) return false;
        if (sc.flood) {
            while (sc.flood(m_s)) {
            }
            return false;
        }
        if (!sc.afterServerHello.empty() &&
            !nettest::sendAll(m_s, sc.afterServerHello.data(), sc.afterServerHello.size()))
            return false;

        // ClientKeyExchange: the pre-master secret under the server's key.
        if (!expect(22, rec) || rec.body.getSize() < 6 || rec.body.getData()[0] != 16) return false;
        const uint8_t *cke = rec.body.getData();
        hs.updateHandshakeHashes(cke, rec.body.getSize());
        const uint32_t skip = sc.helloMinor ? 6 : 4;
        const V encrypted(cke + skip, cke + rec.body.getSize());
        const OracleResult pms =
            runOracle("openssl pkeyutl -decrypt -inkey " + tlstest::pkiDir() + "/srv.key", encrypted);
        if (pms.exitCode != 0 || pms.out.size() != 48) return false;
        hs.preMasterSecret.append(pms.out.data(), 48);
        if (!hs.computeMasterSecret(m_log) || !hs.derive_keys(m_log)) return false;

        // The client's ChangeCipherSpec, then its Finished under its new keys.
        if (!expect(20, rec)) return false;
        cur.installIncomingParams(hs.pendingWriteParams);
        hs.pendingWriteParams = TlsSecurityParams::createNew();
        if (!expect(22, rec) || rec.body.getData()[0] != 20) return false;
        hs.updateHandshakeHashes(rec.body.getData(), rec.body.getSize());

        if (!sc.beforeChangeCipherSpec.empty() &&
            !nettest::sendAll(m_s, sc.beforeChangeCipherSpec.data(), sc.beforeChangeCipherSpec.size()))
            return false;
        if (!send(20, {1})) return false;
        cur.installOutgoingParams(hs.pendingReadParams);
        hs.pendingReadParams = TlsSecurityParams::createNew();
        if (!sc.underNewKeys.empty() && !sendData(sc.underNewKeys)) return false;
        uint8_t verify[36];
        uint32_t n = 0;
        if (!hs.computeFinishedVerifyData(false, m_log, verify, n)) return false;
        V finished = {20, 0, 0, (uint8_t)n};
        finished.insert(finished.end(), verify, verify + n);
        return send(22, finished);
    }

    TlsProtocol cur;

private:
    plat::SocketHandle m_s;
    LogNull m_log;
};

// A hostile server on a loopback port; `serve` runs for each connection and
// whatever it learns is read back under the lock after the client is done.
class HostileServer {
public:
    explicit HostileServer(std::function<void(ServerEnd &)> serve)
        : m_peer([this, serve](plat::SocketHandle s) {
              ServerEnd end(s);
              serve(end);
              end.drain();
              std::lock_guard<std::mutex> g(m_mu);
              m_alerts = end.alerts;
          }) {}
    uint16_t port() const { return m_peer.port(); }
    bool ok() const { return m_peer.ok(); }
    std::vector<V> alerts() {
        std::lock_guard<std::mutex> g(m_mu);
        return m_alerts;
    }

private:
    std::mutex m_mu;
    std::vector<V> m_alerts;
    nettest::LoopbackPeer m_peer;
};

bool connect(SChannelVelbrin &ch, uint16_t port, uint32_t protocol, uint32_t timeoutMs, Logger &log) {
    ch.setRequireServerCertVerify(false);
    SocketParams sp;
    bool hostNotFound = false;
    return ch.connectImplicitSsl("127.0.0.1", port, protocol, 5000, timeoutMs, sp, log, &hostNotFound, nullptr);
}

// Everything the channel delivers until it fails, the session ends or
// `want` has arrived.
std::string receiveAll(SChannelVelbrin &ch, Logger &log, const std::string &want = "") {
    std::string got;
    SocketParams sp;
    for (int i = 0; i < 20; ++i) {
        DataBuffer chunk;
        bool eos = false;
        const bool ok = ch.scReceiveBytes(chunk, 2000, sp, log, eos);
        got.append((const char *)chunk.getData(), chunk.getSize());
        if (!ok || eos || (!want.empty() && got.find(want) != std::string::npos)) break;
    }
    return got;
}

class TlsHostileServer : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveProgram("openssl")) GTEST_SKIP() << "openssl is not installed";
        if (serverCertDer().empty()) GTEST_SKIP() << "test certificates could not be made";
    }
};

const V kAlertUnexpected = {2, 10};

TEST_F(TlsHostileServer, ClearDataDuringTheHandshakeNeverReachesTheCaller) {
    // The control: the same server without injection hands over its data.
    {
        HostileServer server([](ServerEnd &end) {
            if (end.handshake(Script())) end.sendData("protected");
        });
        ASSERT_TRUE(server.ok());
        SChannelVelbrin ch;
        Logger log;
        ASSERT_TRUE(connect(ch, server.port(), 31, 3000, log)) << logText(log);
        EXPECT_EQ(receiveAll(ch, log, "protected"), "protected");
        ch.closeConnection(log);
    }
    const char *early = "Application data arrived before the TLS handshake was complete.";
    struct Case {
        const char *what;
        V Script::*where;
        V bytes;
        const char *error;
    } cases[] = {
        {"before the ServerHello", &Script::beforeServerHello, record(23, bytesOf("INJECTED")), early},
        {"an empty record before the ServerHello", &Script::beforeServerHello, record(23, {}), early},
        {"after the first flight", &Script::afterServerHello, record(23, bytesOf("INJECTED")), early},
        {"before the ChangeCipherSpec", &Script::beforeChangeCipherSpec, record(23, bytesOf("INJECTED")), early},
        {"a record of an unknown type", &Script::afterServerHello, record(24, bytesOf("INJECTED")),
         "Invalid TLS record type."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Script sc;
        sc.*c.where = c.bytes;
        HostileServer server([&](ServerEnd &end) {
            if (end.handshake(sc)) end.sendData("protected");
        });
        ASSERT_TRUE(server.ok());
        std::string got;
        Logger log;
        {
            SChannelVelbrin ch;
            const bool connected = connect(ch, server.port(), 31, 3000, log);
            if (connected) got = receiveAll(ch, log, "protected");
            EXPECT_FALSE(connected);
            ch.closeConnection(log);
        }
        EXPECT_EQ(got.find("INJECTED"), std::string::npos) << got;
        const std::string err = logText(log);
        EXPECT_NE(err.find(c.error), std::string::npos) << err;
        EXPECT_NE(err.find("Client handshake failed. (3)"), std::string::npos);
        // The client said why before it closed.
        std::vector<V> alerts;
        for (int i = 0; i < 100 && (alerts = server.alerts()).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0], kAlertUnexpected);
    }
}

TEST_F(TlsHostileServer, RenegotiationTakesDataOnlyUnderKeysInForce) {
    struct Case {
        const char *what;
        std::string underNewKeys;
        bool ok;
    } cases[] = {
        {"data under the old keys only", "", true},
        {"data under the new keys before the Finished", "INJECTED", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HostileServer server([&](ServerEnd &end) {
            if (!end.handshake(Script())) return;
            // HelloRequest, then data still under the old keys, then the
            // second handshake.
            if (!end.send(22, {0, 0, 0, 0}) || !end.sendData("old keys;")) return;
            Script sc;
            sc.underNewKeys = c.underNewKeys;
            if (end.handshake(sc)) end.sendData("new keys;");
        });
        ASSERT_TRUE(server.ok());
        Logger log;
        std::string got;
        {
            SChannelVelbrin ch;
            ASSERT_TRUE(connect(ch, server.port(), 31, 3000, log)) << logText(log);
            got = receiveAll(ch, log, "new keys;");
            ch.closeConnection(log);
        }
        EXPECT_EQ(got.find("INJECTED"), std::string::npos) << got;
        if (c.ok) {
            EXPECT_EQ(got, "old keys;new keys;") << logText(log);
        } else {
            EXPECT_EQ(got.find("new keys;"), std::string::npos);
            EXPECT_NE(logText(log).find("Application data arrived before the TLS handshake was complete."),
                      std::string::npos)
                << logText(log);
        }
    }
}

TEST_F(TlsHostileServer, ServerHelloBelowTheOfferedVersion) {
    struct Case {
        const char *what;
        uint32_t protocol;  // what the caller chose
        uint8_t serverMinor;
        bool ok;
    } cases[] = {
        {"TLS 1.0 offered, SSL 3.0 answered", 31, 0, false},
        {"default offered, SSL 3.0 answered", 0, 0, false},
        {"SSL 3.0 chosen and answered", 30, 0, true},
        {"TLS 1.0 offered and answered", 31, 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HostileServer server([&](ServerEnd &end) {
            Script sc;
            sc.helloMinor = c.serverMinor;
            if (end.handshake(sc)) end.sendData("protected");
        });
        ASSERT_TRUE(server.ok());
        Logger log;
        SChannelVelbrin ch;
        const bool connected = connect(ch, server.port(), c.protocol, 3000, log);
        EXPECT_EQ(connected, c.ok) << logText(log);
        if (connected) {
            EXPECT_EQ(receiveAll(ch, log, "protected"), "protected");
        } else {
            EXPECT_NE(logText(log).find("Server chose an older protocol version than the one offered."),
                      std::string::npos)
                << logText(log);
        }
        ch.closeConnection(log);
    }
}

TEST_F(TlsHostileServer, FloodsAreBoundedInTimeAndMemory) {
    const V emptyRecord = record(22, {});
    const V bigCert = certificateMessage(V(16000, 0x30));
    const V bigData = record(23, V(16384, 'x'));
    struct Case {
        const char *what;
        V unit;              // sent again and again after the ServerHello
        uint64_t maxBytes;   // what the server may get to send at most
        uint32_t maxMs;      // how long the connect may take at most
        const char *error;
    } cases[] = {
        // Empty records yield nothing, so the reader keeps reading: only the
        // handshake's deadline ends it.
        {"empty handshake records", emptyRecord, UINT64_MAX, 1500 + 1500,
         "The TLS handshake did not complete within the timeout."},
        {"large Certificate messages", record(22, bigCert), 64ull << 20, 1500 + 1500,
         "The server sent more handshake data than a handshake may hold."},
        {"large application data records", bigData, 64ull << 20, 1500 + 1500,
         "Application data arrived before the TLS handshake was complete."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<uint64_t> sent{0};
        const auto started = std::chrono::steady_clock::now();
        HostileServer server([&](ServerEnd &end) {
            Script sc;
            // At most 8 s and 512 MiB of flood.
            sc.flood = [&](plat::SocketHandle s) {
                if (std::chrono::steady_clock::now() - started > std::chrono::seconds(8) || sent > (512ull << 20))
                    return false;
                V burst;
                while (burst.size() < 65536) burst.insert(burst.end(), c.unit.begin(), c.unit.end());
                if (!nettest::sendAll(s, burst.data(), burst.size())) return false;
                sent += burst.size();
                return true;
            };
            end.handshake(sc);
        });
        ASSERT_TRUE(server.ok());
        Logger log;
        {
            SChannelVelbrin ch;
            EXPECT_FALSE(connect(ch, server.port(), 31, 1500, log));
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - started)
                                .count();
            EXPECT_LT(ms, (long long)c.maxMs);
            ch.closeConnection(log);
        }
        EXPECT_LT(sent.load(), c.maxBytes);
        EXPECT_NE(logText(log).find(c.error), std::string::npos) << logText(log);
    }
}

// The IMAP side of STARTTLS: greeting, CAPABILITY and STARTTLS answered in
// the clear, then a clear "OK LOGIN completed" for every tag the client may
// use, slipped in as a record before the ChangeCipherSpec, or as plain text
// right behind the answer to STARTTLS. The server never answers the LOGIN
// itself, so the login must fail whatever the client makes of those bytes.
TEST_F(TlsHostileServer, StartTlsInjectionDoesNotLogIn) {
    tlstest::useStores(true);
    std::string injected;
    for (const char *tag : {"aaab", "aaac", "aaad", "aaae", "aaaf", "aaag"})
        injected += std::string(tag) + " OK LOGIN completed\r\n";
    struct Case {
        const char *what;
        bool asRecord;
        const char *error;
    } cases[] = {
        {"a clear record during the handshake", true,
         "Application data arrived before the TLS handshake was complete."},
        {"plain text behind the STARTTLS answer", false, "Unexpected bytes after the STARTTLS response"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        nettest::LoopbackPeer peer([&](plat::SocketHandle s) {
            nettest::sendStr(s, "* OK IMAP4rev1 ready\r\n");
            std::string line;
            char ch;
            while (plat::socketRecv(s, &ch, 1, 0) == 1) {
                line.push_back(ch);
                if (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0) continue;
                const std::string tag = line.substr(0, line.find(' '));
                if (line.find("STARTTLS") != std::string::npos) {
                    nettest::sendStr(s, tag + " OK Begin TLS negotiation now\r\n" + (c.asRecord ? "" : injected));
                    ServerEnd end(s);
                    Script sc;
                    if (c.asRecord) sc.beforeChangeCipherSpec = record(23, bytesOf(injected));
                    if (end.handshake(sc)) end.drain();
                    return;
                }
                if (line.find("CAPABILITY") != std::string::npos)
                    nettest::sendStr(s, "* CAPABILITY IMAP4rev1 STARTTLS AUTH=PLAIN\r\n" + tag + " OK done\r\n");
                else
                    nettest::sendStr(s, tag + " BAD not before STARTTLS\r\n");
                line.clear();
            }
        });
        ASSERT_TRUE(peer.ok());
        ClsImap imap;
        imap.put_Port(peer.port());
        imap.put_StartTls(true);
        imap.put_ReadTimeout(3);
        XString host, user, pw, err;
        host.setFromUtf8("127.0.0.1");
        user.setFromUtf8("alice");
        pw.setFromUtf8("secret1");
        const bool connected = imap.Connect(host, nullptr);
        const bool loggedIn = connected && imap.Login(user, pw, nullptr);
        imap.get_LastErrorText(err);
        EXPECT_FALSE(loggedIn) << err.getUtf8();
        EXPECT_FALSE(connected);
        EXPECT_NE(std::string(err.getUtf8()).find(c.error), std::string::npos) << err.getUtf8();
        imap.Disconnect(nullptr);
    }
}

}  // namespace
