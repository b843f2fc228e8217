// The central reader and the channel operations over an in-memory wire:
// the "server" side is a second transport whose packets are fed to the
// client, and what the client sends is read back packet by packet. Cases
// the real server cannot be made to produce on demand: messages for other
// channels, keepalive and global requests with and without a wanted reply,
// DISCONNECT, unknown message types, window waits and top-ups.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "net/SocketParams.h"
#include "runtime/Logger.h"
#include "ssh/SshChannelState.h"
#include "ssh/SshTransport.h"
#include "ssh/SshWireCodec.h"
#include "tests/ssh/SshTestUtil.h"
#include "tests/support/SshMemoryTransport.h"

namespace {

using sshtest::logText;

struct Wire {
    SshMemoryTransport client;
    SshMemoryTransport server;
    SshChannelState ch;
    Logger log;

    Wire() {
        client.endAsTimeout = true;
        ch.clientChannelNum = 100;
        ch.serverChannelNum = 7;
        ch.serverWindow = 1 << 20;
        ch.serverMaxPacketSize = 32768;
    }
    void serverSends(const std::string &bytes) {
        DataBuffer payload;
        payload.append(bytes.data(), static_cast<uint32_t>(bytes.size()));
        serverSends(payload);
    }
    void serverSends(const DataBuffer &payload) {
        server.sent.clear();
        SocketParams sp;
        Logger l;
        server.sendMessage("X", payload, sp, l);
        client.feed(server.sent);
    }
    // Every payload the client has sent so far.
    std::vector<std::string> clientSent() {
        SshMemoryTransport r;
        r.feed(client.sent);
        std::vector<std::string> out;
        for (;;) {
            DataBuffer p;
            SocketParams sp;
            Logger l;
            if (!r.readSshPacket(p, 0, sp, l)) break;
            out.emplace_back(reinterpret_cast<const char *>(p.getData()), p.getSize());
        }
        return out;
    }
    bool read(uint32_t condition, DataBuffer &payload, uint32_t &type, bool &satisfied, bool &disconnected,
              SshChannelState *channel) {
        bool eof = false, closed = false;
        SocketParams sp;
        return client.sshGenRead(condition, 1000, 0, channel, eof, closed, payload, type, disconnected, sp,
                                 log, satisfied);
    }
};

std::string bytes(const DataBuffer &b) {
    return std::string(reinterpret_cast<const char *>(b.getData()), b.getSize());
}

std::string channelData(uint32_t recipient, const std::string &data) {
    DataBuffer p;
    sshPackByte(94, p);
    sshPackUint32(recipient, p);
    sshPackUint32(static_cast<uint32_t>(data.size()), p);
    p.append(data.data(), static_cast<uint32_t>(data.size()));
    return bytes(p);
}

std::string channelRequest(uint32_t recipient, const char *type, bool wantReply, int exitStatus = -1) {
    DataBuffer p;
    sshPackByte(98, p);
    sshPackUint32(recipient, p);
    sshPackString(type, p);
    sshPackBool(wantReply, p);
    if (exitStatus >= 0) sshPackUint32(static_cast<uint32_t>(exitStatus), p);
    return bytes(p);
}

TEST(SshDispatch, DataForAnotherChannelIsQueuedAndReadLater) {
    Wire w;
    SshChannelState other;
    other.clientChannelNum = 101;
    other.serverChannelNum = 8;
    w.serverSends(channelData(101, "for the other"));
    w.serverSends(channelData(100, "for us"));
    DataBuffer got;
    bool eof, closed, disc;
    SocketParams sp;
    w.log.verbose = true;
    ASSERT_TRUE(w.client.readChannelData(w.ch, 0, 0, got, eof, closed, sp, w.log, disc)) << logText(w.log);
    EXPECT_EQ(bytes(got), "for us");
    EXPECT_NE(logText(w.log).find("calledFrom: 2"), std::string::npos);
    EXPECT_EQ(w.client.queuedPayloadCount(), 1u);
    // The other channel gets its data from the queue, without a socket read.
    const uint32_t reads = w.client.readCalls;
    DataBuffer got2;
    ASSERT_TRUE(w.client.readChannelData(other, 0, 0, got2, eof, closed, sp, w.log, disc));
    EXPECT_EQ(bytes(got2), "for the other");
    EXPECT_EQ(w.client.readCalls, reads);
    EXPECT_EQ(w.client.queuedPayloadCount(), 0u);
    // Extended data (stderr) of the channel lands in the same buffer.
    DataBuffer ext;
    sshPackByte(95, ext);
    sshPackUint32(100, ext);
    sshPackUint32(1, ext);
    sshPackString("on stderr", ext);
    w.serverSends(ext);
    got.clear();
    ASSERT_TRUE(w.client.readChannelData(w.ch, 0, 0, got, eof, closed, sp, w.log, disc));
    EXPECT_EQ(bytes(got), "on stderr");
}

TEST(SshDispatch, RepliesToRequestsOfTheServer) {
    struct Case {
        std::string msg;
        std::vector<int> replies;  // message types the client sends back
    };
    DataBuffer globalWant, globalNoReply;
    for (bool want : {true, false}) {
        DataBuffer &g = want ? globalWant : globalNoReply;
        sshPackByte(80, g);
        sshPackString("keepalive@openssh.com", g);
        sshPackBool(want, g);
    }
    Case cases[] = {
        {channelRequest(100, "keepalive@openssh.com", true), {2, 100}},
        {channelRequest(100, "keepalive@openssh.com", false), {2}},
        {channelRequest(100, "some-request", true), {100}},
        {channelRequest(100, "exit-signal", true), {}},
        {bytes(globalWant), {82}},
        {bytes(globalNoReply), {}},
    };
    for (Case &c : cases) {
        Wire w;
        w.serverSends(c.msg);
        w.serverSends(channelData(100, "after"));
        DataBuffer payload;
        uint32_t type = 0;
        bool satisfied = false, disc = false;
        EXPECT_TRUE(w.read(3, payload, type, satisfied, disc, &w.ch)) << logText(w.log);
        EXPECT_TRUE(satisfied);
        EXPECT_EQ(type, 94u);
        std::vector<std::string> sent = w.clientSent();
        ASSERT_EQ(sent.size(), c.replies.size()) << logText(w.log);
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(static_cast<uint8_t>(sent[i][0]), c.replies[i]);
            if (c.replies[i] == 100) EXPECT_EQ(sent[i].substr(1), std::string("\0\0\0\x07", 4));
        }
    }
}

TEST(SshDispatch, ExitStatusDisconnectAndUnknownTypes) {
    {
        Wire w;
        w.serverSends(channelRequest(100, "exit-status", false, 3));
        w.serverSends(channelData(100, "x"));
        DataBuffer p;
        uint32_t type = 0;
        bool sat = false, disc = false;
        EXPECT_TRUE(w.read(3, p, type, sat, disc, &w.ch));
        EXPECT_TRUE(w.ch.receivedExitStatus);
        EXPECT_EQ(w.ch.exitStatus, 3u);
    }
    {
        Wire w;
        DataBuffer d;
        sshPackByte(1, d);
        sshPackUint32(11, d);
        sshPackString("bye now", d);
        sshPackString("en", d);
        w.serverSends(d);
        DataBuffer p;
        uint32_t type = 0;
        bool sat = false, disc = false;
        EXPECT_FALSE(w.read(7, p, type, sat, disc, nullptr));
        EXPECT_TRUE(disc);
        EXPECT_EQ(w.client.disconnectReason, 11u);
        EXPECT_STREQ(w.client.disconnectDescription.getString(), "bye now");
    }
    {
        Wire w;
        DataBuffer u;
        sshPackByte(200, u);
        w.serverSends(u);
        DataBuffer p;
        uint32_t type = 0;
        bool sat = true, disc = false;
        EXPECT_TRUE(w.read(3, p, type, sat, disc, &w.ch));
        EXPECT_FALSE(sat);
        EXPECT_NE(logText(w.log).find("Unknown(200)"), std::string::npos);
    }
    {
        // No key exchange in progress: a reply or NEWKEYS out of the blue ends the read.
        for (int t : {31, 33, 21}) {
            Wire w;
            DataBuffer m;
            sshPackByte(static_cast<uint8_t>(t), m);
            w.serverSends(m);
            DataBuffer p;
            uint32_t type = 0;
            bool sat = false, disc = false;
            EXPECT_FALSE(w.read(3, p, type, sat, disc, &w.ch)) << t;
        }
    }
}

TEST(SshDispatch, WindowWaitAndTopUp) {
    // Sending 70000 bytes into a window of 65536 waits for WINDOW_ADJUST;
    // packets carry at most max packet - 64 bytes.
    Wire w;
    w.ch.serverWindow = 65536;
    DataBuffer adjust;
    sshPackByte(93, adjust);
    sshPackUint32(100, adjust);
    sshPackUint32(100000, adjust);
    w.serverSends(adjust);
    std::string data(70000, 'd');
    SocketParams sp;
    ASSERT_TRUE(w.client.channelSendData(w.ch, reinterpret_cast<const uint8_t *>(data.data()), 70000, 65536,
                                         sp, w.log))
        << logText(w.log);
    uint32_t total = 0;
    for (const std::string &m : w.clientSent()) {
        ASSERT_EQ(static_cast<uint8_t>(m[0]), 94);
        const uint32_t n = static_cast<uint32_t>(m.size()) - 9;
        EXPECT_LE(n, 32768u - 64u);
        total += n;
    }
    EXPECT_EQ(total, 70000u);
    EXPECT_EQ(w.ch.serverWindow, 65536u + 100000u - 70000u);

    // Receiving 0x50000 - 32768 bytes sends exactly one WINDOW_ADJUST of that size.
    Wire r;
    const uint32_t want = 0x50000 - 32768;
    for (uint32_t sent = 0; sent < want; sent += 16384)
        r.serverSends(channelData(100, std::string(16384, 'r')));
    DataBuffer got;
    while (got.getSize() < want) {
        bool eof, closed, disc;
        ASSERT_TRUE(r.client.readChannelData(r.ch, 0, 0, got, eof, closed, sp, r.log, disc));
    }
    std::vector<std::string> sent = r.clientSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], std::string("\x5D\0\0\0\x07", 5) + std::string("\0\x04\x80\0", 4));
    EXPECT_EQ(r.ch.clientWindow, 0x50000u);
}

TEST(SshDispatch, ServerCloseIsAnsweredOnce) {
    Wire w;
    DataBuffer eofMsg, closeMsg;
    sshPackByte(96, eofMsg);
    sshPackUint32(100, eofMsg);
    sshPackByte(97, closeMsg);
    sshPackUint32(100, closeMsg);
    w.serverSends(channelData(100, "last"));
    w.serverSends(eofMsg);
    w.serverSends(closeMsg);
    DataBuffer got;
    bool eof = false, closed = false, disc = false;
    SocketParams sp;
    for (int i = 0; i < 3 && !closed; ++i)
        w.client.readChannelData(w.ch, 0, 0, got, eof, closed, sp, w.log, disc);
    EXPECT_EQ(bytes(got), "last");
    EXPECT_TRUE(w.ch.receivedEof && w.ch.receivedClose && w.ch.sentClose);
    // Closing afterwards sends nothing for the released channel.
    EXPECT_TRUE(w.client.closeChannel(w.ch, disc, sp, w.log));
    std::vector<std::string> sent = w.clientSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(static_cast<uint8_t>(sent[0][0]), 97);
}

// Every message the reader parses, cut short at every length, is refused or
// skipped without reading past its end (run under the sanitizers).
TEST(SshDispatch, TruncatedMessagesOfEveryKind) {
    std::vector<std::string> full;
    full.push_back(channelData(100, "payload bytes"));
    full.push_back(channelRequest(100, "exit-status", false, 9));
    full.push_back(channelRequest(100, "keepalive@openssh.com", true));
    const uint8_t simple[] = {91, 92, 93, 95, 96, 97, 99, 100, 1, 53, 80, 51, 60, 6, 3, 4};
    for (uint8_t type : simple) {
        DataBuffer m;
        sshPackByte(type, m);
        sshPackUint32(100, m);
        sshPackUint32(5, m);
        sshPackString("text field", m);
        sshPackString("en", m);
        sshPackBool(true, m);
        full.push_back(bytes(m));
    }
    for (const std::string &msg : full) {
        for (size_t cut = 1; cut <= msg.size(); ++cut) {
            for (uint32_t condition : {3u, 5u, 7u, 9u, 1u}) {
                Wire w;
                w.serverSends(msg.substr(0, cut));
                DataBuffer payload;
                uint32_t type = 0;
                bool satisfied = false, disc = false;
                w.read(condition, payload, type, satisfied, disc, &w.ch);
                if (satisfied) {
                    EXPECT_LE(payload.getSize(), cut);
                }
            }
        }
    }
}

// A client transport whose peer is an echo server that behaves like sshd in
// front of a program echoing its input: it sends back what it receives as
// far as the client's window allows, and opens its own window (with
// WINDOW_ADJUST) only for what it has passed on. It keeps what it could not
// echo yet; both ends' views of both windows are kept here.
class EchoPeerTransport : public SshMemoryTransport {
public:
    uint32_t peerClientWindow = 0;  // what the peer may still send to the client
    uint32_t peerGranted = 0;       // window the peer gave the client
    uint32_t received = 0;          // channel bytes the peer took in
    std::string pending;            // taken in, not echoed yet

protected:
    bool packetSend(const DataBuffer &bytes, SocketParams &sp, LogBase &log) override {
        if (!SshMemoryTransport::packetSend(bytes, sp, log)) return false;
        m_reader.feed(bytes);
        while (m_reader.unread() > 0) {
            DataBuffer p;
            SocketParams rsp;
            Logger l;
            if (!m_reader.readSshPacket(p, 0, rsp, l)) return false;
            const uint8_t *d = p.getData();
            auto u32 = [&](uint32_t at) {
                return (uint32_t)d[at] << 24 | (uint32_t)d[at + 1] << 16 | (uint32_t)d[at + 2] << 8 | d[at + 3];
            };
            if (d[0] == 94) {
                const uint32_t n = u32(5);
                pending.append(reinterpret_cast<const char *>(d + 9), n);
                received += n;
            } else if (d[0] == 93) {
                peerClientWindow += u32(5);
            }
        }
        // Echo what the client's window allows, then open the own window by as much.
        uint32_t echoed = 0;
        while (!pending.empty() && peerClientWindow > 0) {
            uint32_t n = (uint32_t)pending.size();
            if (n > 16384) n = 16384;
            if (n > peerClientWindow) n = peerClientWindow;
            DataBuffer m;
            sshPackByte(94, m);
            sshPackUint32(100, m);
            sshPackUint32(n, m);
            m.append(pending.data(), n);
            toClient(m);
            pending.erase(0, n);
            peerClientWindow -= n;
            echoed += n;
        }
        if (echoed) {
            DataBuffer adjust;
            sshPackByte(93, adjust);
            sshPackUint32(100, adjust);
            sshPackUint32(echoed, adjust);
            toClient(adjust);
            peerGranted += echoed;
        }
        return true;
    }

private:
    void toClient(const DataBuffer &payload) {
        m_writer.sent.clear();
        SocketParams sp;
        Logger l;
        m_writer.sendMessage("X", payload, sp, l);
        feed(m_writer.sent);
    }
    SshMemoryTransport m_reader, m_writer;
};

TEST(SshDispatch, SendingMoreThanBothWindowsToAnEchoingServer) {
    // 64 KiB of window each way and 1 MiB sent in one call: the echo fills
    // the client's window long before the send is done, so the send goes on
    // only if the client opens its window for the data it queues meanwhile.
    EchoPeerTransport t;
    t.endAsTimeout = true;
    SshChannelState ch;
    ch.clientChannelNum = 100;
    ch.serverChannelNum = 7;
    ch.serverWindow = 65536;
    ch.serverMaxPacketSize = 32768;
    ch.clientInitialWindowSize = ch.clientWindow = 65536;
    ch.clientMaxPacketSize = 16384;
    t.peerClientWindow = 65536;
    std::string data(1 << 20, 0);
    for (size_t i = 0; i < data.size(); ++i) data[i] = (char)('a' + (i * 7 + i / 4096) % 26);
    SocketParams sp;
    Logger log;
    ASSERT_TRUE(t.channelSendData(ch, reinterpret_cast<const uint8_t *>(data.data()), (uint32_t)data.size(),
                                  32768, sp, log))
        << logText(log);
    EXPECT_EQ(t.received, data.size());
    // Everything comes back, in order, through the ordinary reads.
    DataBuffer got;
    while (got.getSize() < data.size()) {
        bool eof = false, closed = false, disc = false;
        const uint32_t before = got.getSize();
        ASSERT_TRUE(t.readChannelData(ch, 0, 0, got, eof, closed, sp, log, disc)) << logText(log);
        ASSERT_GT(got.getSize(), before);
    }
    EXPECT_EQ(bytes(got), data);
    EXPECT_TRUE(t.pending.empty());
    // Both ends agree on the window the client still offers: nothing was
    // charged twice or forgotten.
    EXPECT_EQ(ch.clientWindow, t.peerClientWindow);
    EXPECT_EQ(ch.queuedCharged, 0u);
}

}  // namespace
