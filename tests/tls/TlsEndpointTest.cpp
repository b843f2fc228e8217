// The record layer and the transport endpoint over real loopback connections:
// records read from a socket and from a tunnel connection, alerts, the old
// hello format, application data in and out.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "core/StringBuffer.h"
#include "net/Socket2.h"
#include "net/SocketParams.h"
#include "net/VelbrinSocket.h"
#include "runtime/LogNull.h"
#include "runtime/Logger.h"
#include "tests/support/Oracle.h"
#include "tests/tls/TlsTestUtil.h"
#include "tls/TlsEndpoint.h"
#include "tls/TlsRawRecord.h"
#include "tls/TlsSecurityParams.h"

// The loopback listener of the connection tests, built into this program too.
#include "tests/support/LoopbackPeer.h"

using namespace testsupport;

namespace {

using V = std::vector<uint8_t>;

using tlstest::cat;
using tlstest::record;

// A peer that sends `bytes` (after `delayMs`), then keeps what the client
// sends until it closes.
struct Peer {
    V toSend;
    uint32_t delayMs = 0;
    bool closeAfterSend = false;
    // Guards received, which the listener's callback fills while the test polls it through got().
    std::mutex mu;
    V received;
    // Declared last, so it is destroyed first, while the mutex and the buffers its callback uses
    // still exist.
    std::unique_ptr<nettest::LoopbackPeer> lp;
    explicit Peer(V bytes, uint32_t delay = 0, bool close = false)
        : toSend(std::move(bytes)), delayMs(delay), closeAfterSend(close) {
        // The callback captures this, so it is created in the constructor body, after the members
        // it reads have their values.
        lp.reset(new nettest::LoopbackPeer([this](plat::SocketHandle s) {
            if (delayMs) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            nettest::sendAll(s, toSend.data(), toSend.size());
            // Returning ends the peer's side at once. Tests with truncated records rely on this to
            // see the end of the stream instead of waiting for a timeout.
            if (closeAfterSend) return;
            uint8_t buf[4096];
            for (;;) {
                int64_t n = plat::socketRecv(s, buf, sizeof(buf), 0);
                // Zero is an orderly close by the client and a negative value an error; both end
                // the collecting.
                if (n <= 0) break;
                // The lock is taken only after the receive returns, so got() never waits for the
                // client to send something.
                std::lock_guard<std::mutex> g(mu);
                received.insert(received.end(), buf, buf + n);
            }
        }));
    }
    // Returns a copy made under the lock, so the caller can compare it while more bytes arrive.
    V got() {
        std::lock_guard<std::mutex> g(mu);
        return received;
    }
};

// Connects the endpoint's own socket to the loopback port. The socket is acquired for the length
// of the connect and released on success and failure alike, since later reads and closes need the
// same endpoint.
bool connectTo(TlsEndpoint &ep, uint16_t port) {
    SocketParams sp;
    LogNull log;
    VelbrinSocket *s = ep.acquireSocket();
    const bool ok = s && s->connectSocket("127.0.0.1", port, 5000, sp, log, nullptr);
    ep.releaseSocket();
    return ok;
}

// Returns the text collected so far by this logger. Tests that check a single call therefore give
// that call a fresh Logger.
std::string errors(Logger &log) {
    StringBuffer sb;
    log.getLastErrorText(sb);
    return sb.getString();
}

TEST(TlsEndpointRecords, ControlRecordsAndApplicationData) {
    Peer peer(cat({record(20, {7}), record(23, {'h', 'e', 'l', 'l', 'o'}),
                   // Length bytes with the top bit set: 0x80 0x05 is a 5-byte body.
                   V{23, 3, 1, 0x80, 0x05, 'w', 'o', 'r', 'l', 'd'}, record(21, {1, 0}), record(23, {'x'})}));
    ASSERT_TRUE(peer.lp->ok());
    TlsEndpoint ep;
    ASSERT_TRUE(connectTo(ep, peer.lp->port()));
    TlsProtocol e;
    // As after a completed handshake: application data is taken only then.
    e.readKeysConfirmed = 1;
    SocketParams sp;
    Logger log;
    // The ChangeCipherSpec holding 7 is accepted like one holding 1.
    EXPECT_EQ(e.readIncomingMessages(ep, 5000, sp, nullptr, log), 1);
    // The ChangeCipherSpec only sets this flag; the application data behind it is left for the
    // receives below.
    EXPECT_EQ(e.ccsReceived, 1);
    DataBuffer out;
    // Each receive takes one record and appends to out, so the two calls give hello and then
    // helloworld.
    ASSERT_TRUE(e.receiveApplicationData(ep, out, nullptr, 5000, sp, log));
    ASSERT_TRUE(e.receiveApplicationData(ep, out, nullptr, 5000, sp, log));
    EXPECT_EQ(std::string((const char *)out.getData(), out.getSize()), "helloworld");
    // The close_notify warning ends the next receive without a message of its own.
    Logger quiet;
    // Returns false although nothing went wrong on the wire: closeNotifyReceived tells this
    // orderly end from a failure.
    EXPECT_FALSE(e.receiveApplicationData(ep, out, nullptr, 5000, sp, quiet));
    EXPECT_EQ(e.closeNotifyReceived, 1);
    EXPECT_EQ(errors(quiet).find("TlsAlert"), std::string::npos);
    Logger later;
    // The flag set by the alert now refuses the receive, even though the peer sent one more data
    // record after its close_notify. That record never reaches out.
    EXPECT_FALSE(e.receiveApplicationData(ep, out, nullptr, 5000, sp, later));
    EXPECT_NE(errors(later).find("already received close-notify?"), std::string::npos);
}

TEST(TlsEndpointRecords, FailuresWhileReceiving) {
    struct Case {
        const char *what;
        // Raw wire bytes, so a case can announce more than it sends: the short body promises 9
        // bytes and holds 2, and the short header stops after 2 of its 5 bytes.
        V bytes;
        // A part of the expected log text, looked up with a search, so other lines may stand
        // around it.
        const char *error;
    } cases[] = {
        {"fatal alert", record(21, {2, 40}), "Failed to read SSL/TLS application messages."},
        {"unexpected ServerHello", record(22, {14, 0, 0, 0}),
         "Received unexpected handshake message when expecting application data.."},
        {"record type 24", record(24, {1}), "Invalid TLS record type."},
        {"alert of 3 bytes", record(21, {1, 0, 0}), "Unexpected messages size when processing Alert."},
        {"ChangeCipherSpec of 2 bytes", record(20, {1, 1}),
         "Unexpected messages size when processing ChangeCipherSpec."},
        {"short body", V{23, 3, 1, 0, 9, 1, 2}, "Failed to read TLS record (2)"},
        {"short header", V{23, 3}, "Failed to read beginning of SSL/TLS record."},
        {"HelloRequest needs a handshake", record(22, {0, 0, 0, 0}), "handshake"},
    };
    // Each case gets its own peer, endpoint and protocol object, because a failed receive can
    // leave the connection closed or flags set.
    for (const Case &c : cases) {
        Peer peer(c.bytes, 0, true);
        TlsEndpoint ep;
        ASSERT_TRUE(connectTo(ep, peer.lp->port()));
        TlsProtocol e;
        SocketParams sp;
        Logger log;
        DataBuffer out;
        // The peer closes after its bytes; a short read ends there.
        EXPECT_FALSE(e.receiveApplicationData(ep, out, nullptr, 3000, sp, log)) << c.what;
        EXPECT_NE(errors(log).find(c.error), std::string::npos) << c.what << ": " << errors(log);
        // A refused message must not stay queued, or a later handshake would take it as its own.
        EXPECT_EQ(e.handshakeQueue.getSize(), 0) << c.what;
        EXPECT_EQ(out.getSize(), 0u);
    }
}

TEST(TlsEndpointRecords, FatalAlertClosesAndDropsKeys) {
    // The peer keeps its side open after the alert, so the lost connection checked at the end must
    // come from the endpoint itself.
    Peer peer(record(21, {2, 20}), 0);
    TlsEndpoint ep;
    ASSERT_TRUE(connectTo(ep, peer.lp->port()));
    TlsProtocol e;
    // Set before the alert so that the later comparison with 0 shows the write keys being dropped,
    // not merely never set.
    e.writeParams->macAlgorithm = TlsSecurityParams::kMacSha1;
    SocketParams sp;
    Logger log;
    // A fatal alert gives -1, where the ChangeCipherSpec in the first test gave 1.
    EXPECT_EQ(e.readIncomingMessages(ep, 3000, sp, nullptr, log), -1);
    const std::string err = errors(log);
    EXPECT_NE(err.find("bad record mac"), std::string::npos) << err;
    EXPECT_NE(err.find("fatal"), std::string::npos) << err;
    EXPECT_EQ(e.writeParams->macAlgorithm, 0u);
    LogNull q;
    EXPECT_FALSE(ep.isConnected(q));
}

TEST(TlsEndpointRecords, DataBeforeTheHandshakeCompletesIsRefused) {
    // Application data before any handshake completed (empty or not) is a
    // fatal unexpected message: an alert goes out, the connection closes and
    // nothing is kept for a later receive.
    for (const V &data : {record(23, {'a', 'b'}), record(23, {})}) {
        // A well-formed handshake record follows the data. A reader that merely skipped the data
        // would find a message there instead of returning -1.
        Peer peer(cat({data, record(22, {14, 0, 0, 0})}));
        TlsEndpoint ep;
        ASSERT_TRUE(connectTo(ep, peer.lp->port()));
        TlsProtocol e;
        SocketParams sp;
        Logger log;
        EXPECT_EQ(e.readIncomingMessages(ep, 3000, sp, &e, log), -1);
        EXPECT_NE(errors(log).find("Application data arrived before the TLS handshake was complete."),
                  std::string::npos)
            << errors(log);
        EXPECT_NE(errors(log).find("unexpected message"), std::string::npos);
        LogNull q;
        EXPECT_FALSE(ep.isConnected(q));
        DataBuffer out;
        // The short timeout is enough, since the connection is already closed and nothing can
        // arrive.
        EXPECT_FALSE(e.receiveApplicationData(ep, out, nullptr, 100, sp, q));
        EXPECT_EQ(out.getSize(), 0u);
        EXPECT_EQ(e.appDataBuffer.getSize(), 0u);
        // The peer's thread collects the alert on its own time, so this polls for up to about one
        // second until all 7 bytes are there.
        for (int i = 0; i < 100 && peer.got().size() < 7; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Record type 21, version 3.1, length 2, then level 2 (fatal) and description 10
        // (unexpected message). It is readable as plain bytes because no keys are in use yet.
        EXPECT_EQ(peer.got(), (V{21, 3, 1, 0, 2, 2, 10}));
    }
}

TEST(TlsEndpointRecords, OldFormatClientHello) {
    // 2-byte header, type 1, version 3.1, spec/session/challenge lengths.
    auto hello = [](V specs, V sid, V challenge) {
        // The fixed part is 9 bytes. The high bytes of the session id and challenge lengths are
        // always 0, so those two parts must stay below 256 bytes.
        V b = {1,
               3,
               1,
               (uint8_t)(specs.size() >> 8),
               (uint8_t)specs.size(),
               0,
               (uint8_t)sid.size(),
               0,
               (uint8_t)challenge.size()};
        b.insert(b.end(), specs.begin(), specs.end());
        b.insert(b.end(), sid.begin(), sid.end());
        b.insert(b.end(), challenge.begin(), challenge.end());
        // The top bit of the first byte marks the 2-byte header and the other 15 bits hold the
        // length. The good hello has 9 + 12 + 0 + 16 = 37 body bytes, so its header is 0x80 0x25.
        V r = {(uint8_t)(0x80 | (b.size() >> 8)), (uint8_t)b.size()};
        r.insert(r.end(), b.begin(), b.end());
        return r;
    };
    const V challenge = tlstest::pattern(1, 16);
    // Four specs of 3 bytes each. The second starts with 7 instead of 0, so it has no 2-byte TLS
    // form and must be missing from the parsed list, while the other three keep their order.
    const V good = hello({0, 0, 0x35, 0x07, 0x00, 0xC0, 0, 0, 4, 0, 0, 0x2F}, {}, challenge);
    {
        Peer peer(good);
        TlsEndpoint ep;
        ASSERT_TRUE(connectTo(ep, peer.lp->port()));
        TlsProtocol e;
        SocketParams sp;
        Logger log;
        TlsRawRecord rec;
        // Reading alone already adds the hello to handshakeBytes; processTlsRecord then has to
        // leave them as they are. The hashed part starts after the 2-byte header.
        ASSERT_TRUE(e.readTlsRecord(ep, 3000, sp, log, rec)) << errors(log);
        EXPECT_TRUE(rec.ssl2);
        EXPECT_EQ(rec.contentType, 22u);
        // The hashes see the hello exactly as sent.
        EXPECT_EQ(toHex(e.handshakeBytes.getData(), e.handshakeBytes.getSize()),
                  toHex(good.data() + 2, good.size() - 2));
        EXPECT_EQ(e.processTlsRecord(&ep, sp, rec, log, nullptr), 1);
        EXPECT_EQ(e.handshakeBytes.getSize(), good.size() - 2);  // not added twice
        // The cast relies on the ClientHello being the only message queued on this object. The
        // dequeued message belongs to the caller, hence the delete below.
        TlsClientHello *ch = static_cast<TlsClientHello *>(e.dequeueHandshakeMessage(log));
        ASSERT_NE(ch, nullptr);
        EXPECT_EQ(toHex(ch->cipherSuites.getData(), ch->cipherSuites.getSize()), "00350004002f");
        // The challenge becomes the random, right-aligned.
        ASSERT_EQ(ch->random.getSize(), 32u);
        // Sixteen zero bytes print as 32 zero digits: a 16-byte challenge fills only the second
        // half of the 32-byte random.
        EXPECT_EQ(toHex(ch->random.getData(), 16), std::string(32, '0'));
        EXPECT_EQ(toHex(ch->random.getData() + 16, 16), toHex(challenge));
        // The old format carries no compression list, yet the parsed message has one entry, as a
        // newer hello would.
        EXPECT_EQ(ch->compressionMethods.getSize(), 1u);
        delete ch;
    }
    V overlong = hello({0, 0, 0x35}, {}, challenge);
    overlong[2 + 4] = 6;  // spec list length 6 with only 3 spec bytes present
    overlong.resize(overlong.size() - 3);
    // The record length drops from 28 to 25 together with the bytes cut off, so the record itself
    // arrives whole. Only the inner lengths, 9 + 6 + 0 + 16 = 31, run past its end.
    overlong[1] -= 3;
    const struct {
        const char *what;
        V bytes;
        const char *error;
    } bad[] = {
        {"spec list not a multiple of 3", hello({0, 0, 0x35, 0}, {}, challenge),
         "Invalid cipher list length"},
        {"no specs", hello({}, {}, challenge), "Invalid cipher list length"},
        {"session id of 33", hello({0, 0, 0x35}, V(33, 1), challenge), "Invalid session ID length"},
        {"challenge of 7", hello({0, 0, 0x35}, {}, V(7, 1)), "Invalid challenge length"},
        {"challenge of 33", hello({0, 0, 0x35}, {}, V(33, 1)), "Invalid challenge length"},
        {"parts beyond the record", overlong, "longer than its record"},
        {"record cut short", V(good.begin(), good.end() - 4), "Failed to read TLS record (1)"},
        {"length below 3", V{0x80, 0x02, 1, 3, 1}, "Failed to read TLS record (1)"},
    };
    for (const auto &c : bad) {
        // The peer closes after sending, so the hello with 4 bytes missing ends as a short read at
        // once.
        Peer peer(c.bytes, 0, true);
        TlsEndpoint ep;
        ASSERT_TRUE(connectTo(ep, peer.lp->port()));
        TlsProtocol e;
        SocketParams sp;
        Logger log;
        TlsRawRecord rec;
        // The length checks belong to the read itself, so a bad hello fails here, before anything
        // is handed to processTlsRecord.
        EXPECT_FALSE(e.readTlsRecord(ep, 3000, sp, log, rec)) << c.what;
        EXPECT_NE(errors(log).find(c.error), std::string::npos) << c.what << ": " << errors(log);
    }
}

TEST(TlsEndpointRecords, OutgoingRecordsAreCutAt16384) {
    Peer peer({});
    TlsEndpoint ep;
    ASSERT_TRUE(connectTo(ep, peer.lp->port()));
    TlsProtocol e;
    SocketParams sp;
    LogNull log;
    // One byte more than the largest record body, which forces a second record holding a single
    // byte.
    V data = tlstest::pattern(3, 16385);
    ASSERT_TRUE(e.sendApplicationData(data.data(), 16385, ep, 3000, sp, log));
    ASSERT_TRUE(e.sendCloseNotify(ep, 3000, sp, log));
    // An empty send is refused and writes nothing. The byte total and the sequence number below
    // leave no room for a fourth record.
    EXPECT_FALSE(e.sendApplicationData(data.data(), 0, ep, 3000, sp, log));
    ep.closeConnection(300, nullptr, log);
    V got;
    // Waits up to about two seconds for the data, three 5-byte headers and the 2-byte alert.
    for (int i = 0; i < 100 && got.size() < 16385 + 15 + 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        got = peer.got();
    }
    ASSERT_EQ(got.size(), 5u + 16384 + 5 + 1 + 5 + 2);
    // Type 0x17 is application data, 0301 the version, and 0x4000 is 16384.
    EXPECT_EQ(toHex(got.data(), 5), "1703014000");
    EXPECT_EQ(toHex(got.data() + 5 + 16384, 5), "1703010001");
    // The last record is an alert (0x15) of 2 bytes: level 1, warning, and description 0,
    // close_notify.
    EXPECT_EQ(toHex(got.data() + got.size() - 7, 7), "15030100020100");
    // The sequence number is big-endian, so index 7 is its lowest byte. It counts the two data
    // records and the alert, even though nothing was encrypted.
    EXPECT_EQ(e.writeSeqNum[7], 3);
}

TEST(TlsEndpointTunnel, ReadAheadFromATunnelConnection) {
    Peer peer(tlstest::pattern(0, 300));
    TlsEndpoint ep;
    LogNull log;
    SocketParams sp;
    // Connected on its own first and then handed over with useTunnel; this test does not delete it
    // afterwards.
    Socket2 *tunnel = new Socket2();
    ASSERT_TRUE(tunnel->connect("127.0.0.1", peer.lp->port(), false, 0, 5000, sp, log, nullptr, nullptr,
                                nullptr, nullptr, nullptr));
    tunnel->setIdleTimeoutMs(3000);
    ep.useTunnel(tunnel);
    // Wait until all 300 bytes are there, so one receive brings them all.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    DataBuffer out;
    uint32_t got = 0;
    // Only 5 bytes are asked for, but the tunnel delivers all 300. The other 295 must be kept for
    // the next read.
    ASSERT_TRUE(ep.readNBytes(5, out, 1000, sp, log, got));
    EXPECT_EQ(got, 5u);
    EXPECT_EQ(ep.readAheadSize(), 295u);
    // Waiting bytes count as readable. The peer sends nothing more, so asking only the connection
    // would miss them.
    EXPECT_TRUE(ep.waitReadable(0, sp, log));
    ASSERT_TRUE(ep.readNBytes(100, out, 1000, sp, log, got));
    // The count covers this call alone, while out keeps growing: 5 + 100 bytes, compared as one
    // run of 105 below.
    EXPECT_EQ(got, 100u);
    EXPECT_EQ(ep.readAheadSize(), 195u);
    EXPECT_EQ(toHex(out.getData(), out.getSize()), toHex(tlstest::pattern(0, 105)));
    // Closing also discards the 195 bytes still waiting, so they cannot turn up in a later
    // connection.
    ep.closeConnection(300, nullptr, log);
    EXPECT_EQ(ep.readAheadSize(), 0u);
}

TEST(TlsEndpointTunnel, ReadAheadTopUpAndShortTunnel) {
    Peer peer(tlstest::pattern(0, 10), 0, true);
    TlsEndpoint ep;
    LogNull log;
    SocketParams sp;
    Socket2 *tunnel = new Socket2();
    ASSERT_TRUE(tunnel->connect("127.0.0.1", peer.lp->port(), false, 0, 5000, sp, log, nullptr, nullptr,
                                nullptr, nullptr, nullptr));
    tunnel->setIdleTimeoutMs(2000);
    ep.useTunnel(tunnel);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    DataBuffer out;
    uint32_t got = 0;
    ASSERT_TRUE(ep.readNBytes(4, out, 1000, sp, log, got));
    // 6 of the 10 wait in the read-ahead; asking for 10 takes them and reads
    // more from the tunnel, which has none: a short read that keeps its bytes.
    Logger lg;
    EXPECT_FALSE(ep.readNBytes(10, out, 1000, sp, lg, got));
    // The 4 bytes of the first read plus the 6 that were waiting.
    EXPECT_EQ(out.getSize(), 10u);
    EXPECT_EQ(ep.readAheadSize(), 0u);
}

TEST(TlsEndpointState, NoTransportAndFreshSocket) {
    TlsEndpoint ep;
    LogNull log;
    SocketParams sp;
    // Without any socket the answer is false; it turns true only below, once getSocket has made an
    // unconnected one. The order of these checks therefore matters.
    EXPECT_FALSE(ep.isInvalidSocket());
    EXPECT_FALSE(ep.isConnected(log));
    EXPECT_EQ(ep.getConnectFailReason(), 0u);
    DataBuffer out, data;
    // Starts at 9 so that the 0 below proves a failed read writes the count.
    uint32_t got = 9;
    // One byte to send, so the refusal comes from the missing transport and not from empty data.
    data.appendChar(1);
    EXPECT_FALSE(ep.readNBytes(1, out, 10, sp, log, got));
    EXPECT_EQ(got, 0u);
    EXPECT_FALSE(ep.sendBytes(data, 4096, 10, log, sp));
    EXPECT_FALSE(ep.waitReadable(0, sp, log));
    // With no connection there is nothing to shut down, and that counts as success.
    EXPECT_TRUE(ep.sendFinOnly(log));
    ASSERT_NE(ep.getSocket(), nullptr);
    EXPECT_TRUE(ep.isInvalidSocket());
    // The socket is made on first request and then kept; a second call must not replace it.
    EXPECT_EQ(ep.getSocket(), ep.getSocket());
}

TEST(TlsEndpointThreads, ReleaseWaitsForARunningRead) {
    // The peer answers only after 300 ms; the transport must not go away
    // while the read is inside it.
    Peer peer(tlstest::pattern(0, 5), 300);
    TlsEndpoint ep;
    ASSERT_TRUE(connectTo(ep, peer.lp->port()));
    // Atomic because the reader thread sets it while this thread may read it before the join.
    std::atomic<bool> readDone(false);
    std::thread reader([&] {
        LogNull log;
        SocketParams sp;
        DataBuffer out;
        uint32_t got = 0;
        EXPECT_TRUE(ep.readNBytes(5, out, 5000, sp, log, got));
        readDone = true;
    });
    // Gives the reader time to enter the read. With the peer answering after 300 ms, the next call
    // then meets a read that is still running.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ep.useTunnel(nullptr);
    // Checked before the join: afterwards the flag would be set in any case and would say nothing
    // about useTunnel having waited.
    EXPECT_TRUE(readDone.load());
    reader.join();
    LogNull log;
    EXPECT_FALSE(ep.isConnected(log));
}

}  // namespace
