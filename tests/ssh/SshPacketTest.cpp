// The SSH packet layer: padding rules, every cipher and MAC round trip,
// packets checked and built by an independent implementation (Python with
// python3-cryptography and zlib), and damaged or hostile packets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "net/SocketParams.h"
#include "runtime/LogNull.h"
#include "runtime/Logger.h"
#include "ssh/SshTransport.h"
#include "ssh/SshWireCodec.h"
#include "tests/support/Oracle.h"
#include "tests/support/SshMemoryTransport.h"

namespace {

using testsupport::Bytes;

// Results are compared as text with the output of Python's bytes.hex(), so this must give
// lowercase digits with no separators.
std::string hexOf(const DataBuffer &b) {
    return testsupport::toHex(b.getData(), b.getSize());
}

// The same seed and length must give the same bytes each time, which lets two transports be given
// equal keys. A length of 0 leaves the buffer empty, as for a cipher without an IV.
void setBytes(DataBuffer &out, uint64_t seed, uint32_t n) {
    out.clear();
    Bytes b = testsupport::randomBytes(seed, n);
    if (n) out.append(b.data(), n);
}

std::string logText(Logger &log) {
    StringBuffer sb;
    log.getLastErrorText(sb);
    return sb.getString();
}

// Puts one cipher, MAC and compression into effect in both directions with
// the same key material, so that a transport can read back what it sent.
void useAlgorithms(SshTransport &t, uint32_t cipher, uint32_t mac, uint32_t compression, uint64_t seed = 1) {
    // These fields only hold the pending choice; the cipher, MAC and compression in use change
    // when activateNewKeys runs at the end, so everything must be filled in before that call.
    t.newSendCipher = t.newRecvCipher = cipher;
    t.newSendMac = t.newRecvMac = mac;
    t.newSendCompression = t.newRecvCompression = compression;
    const uint32_t ivLen = SshTransport::cipherIvBytes(cipher);
    const uint32_t keyLen = SshTransport::cipherKeyBytes(cipher);
    const uint32_t macLen = mac == 1 ? 20 : 16;
    // IV, key and MAC key come from seed, seed + 1 and seed + 2, so the three differ from each
    // other. A second transport set up with the same arguments can read this one's packets.
    setBytes(t.ivClientToServer, seed, ivLen);
    setBytes(t.ivServerToClient, seed, ivLen);
    setBytes(t.keyClientToServer, seed + 1, keyLen);
    setBytes(t.keyServerToClient, seed + 1, keyLen);
    setBytes(t.macKeyClientToServer, seed + 2, macLen);
    setBytes(t.macKeyServerToClient, seed + 2, macLen);
    LogNull log;
    t.activateNewKeys(log);
}

struct Algo {
    uint32_t id;
    const char *pyName;  // null: no independent implementation here
};

// Python takes the key size from the key bytes it is handed, so one name can serve several ids.
// Ids 3 and 4 have no name and are skipped by the two Python tests, but still go through the round
// trip.
const Algo kCiphers[] = {
    {1, "aes-cbc"}, {2, "aes-cbc"}, {3, nullptr}, {4, nullptr},   {5, "blowfish"},
    {6, "3des"},    {7, "rc4"},     {8, "rc4"},   {9, "aes-ctr"}, {10, "aes-ctr"},
};

// Payload sizes around block and padding boundaries, and a large one.
const uint32_t kPayloadSizes[] = {1, 7, 8, 11, 12, 15, 16, 17, 31, 32, 33, 255, 1000, 32768 + 64};

// The type byte overwrites the first random byte, so n still counts the whole payload. With n at 0
// there is no byte to write and the payload stays empty.
void makePayload(DataBuffer &p, uint32_t n, uint64_t seed) {
    setBytes(p, seed, n);
    if (n) p.getData()[0] = 94;  // CHANNEL_DATA
}

// The independent side: decodes a packet stream (mode "decode") or builds one
// (mode "encode") with python3-cryptography, hmac and zlib.
const char *kPyPackets = R"PY(
import sys, os, hmac, hashlib, struct, zlib
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
try:
    from cryptography.hazmat.decrepit.ciphers import algorithms as old
except ImportError:
    old = algorithms
lines = sys.stdin.read().split('\n')
mode, cname, key, iv, mname, mkey, comp = lines[:7]
data = lines[7:]
key = bytes.fromhex(key); iv = bytes.fromhex(iv); mkey = bytes.fromhex(mkey)
enc = mode == 'encode'
first = 8
if cname == 'none':
    eng = None; block = 8
elif cname == 'rc4':
    c = Cipher(old.ARC4(key), None)
    eng = c.encryptor() if enc else c.decryptor()
    eng.update(bytes(1536)); block = 8; first = 4
else:
    if cname.startswith('aes'): alg = algorithms.AES(key); block = 16
    elif cname == '3des': alg = old.TripleDES(key); block = 8
    else: alg = old.Blowfish(key); block = 8
    m = modes.CTR(iv) if cname == 'aes-ctr' else modes.CBC(iv[:block])
    c = Cipher(alg, m)
    eng = c.encryptor() if enc else c.decryptor()
    first = block
hm = {'none': None, 'sha1': hashlib.sha1, 'md5': hashlib.md5}[mname]
maclen = 0 if hm is None else hm().digest_size
run = (lambda b: b) if eng is None else eng.update
seq = 0
out = []
if enc:
    z = zlib.compressobj() if comp == 'zlib' else None
    wire = b''
    for h in data:
        if h == '': continue
        p = bytes.fromhex(h) if h != '-' else b''
        if z: p = z.compress(p) + z.flush(zlib.Z_SYNC_FLUSH)
        L = len(p) + 5
        pad = block - L % block
        if pad < 4: pad += block
        if L + pad < 16: pad += block
        plain = struct.pack('>IB', L + pad - 4, pad) + p + os.urandom(pad)
        mac = hmac.new(mkey, struct.pack('>I', seq) + plain, hm).digest() if hm else b''
        wire += run(plain) + mac
        seq += 1
    print(wire.hex())
else:
    z = zlib.decompressobj() if comp == 'zlib' else None
    wire = bytes.fromhex(data[0]); pos = 0
    while pos < len(wire):
        head = run(wire[pos:pos + first])
        plen = struct.unpack('>I', head[:4])[0]
        rest = run(wire[pos + first:pos + 4 + plen])
        plain = head + rest
        pos += 4 + plen
        mac = wire[pos:pos + maclen]; pos += maclen
        if hm and hmac.new(mkey, struct.pack('>I', seq) + plain, hm).digest() != mac:
            print('BADMAC', seq); sys.exit(0)
        if (4 + plen) % block or plain[4] < 4 or plen < 12:
            print('BADFRAME', seq); sys.exit(0)
        p = plain[5:4 + plen - plain[4]]
        if z: p = z.decompress(p)
        out.append(p.hex() if p else '-')
        seq += 1
    print('\n'.join(out))
)PY";

// The names must match the keys of the script's hm table; an id other than 1 or 2 means no MAC
// there.
const char *macPyName(uint32_t mac) {
    return mac == 1 ? "sha1" : mac == 2 ? "md5" : "none";
}

// Writes the seven header lines that the script unpacks by position, so their order must follow
// its lines[:7]; payloads or wire bytes start on the eighth line. clientToServer picks the key
// set: true to decode what the transport sent, false to build what it will receive. Cipher id 0
// gives the name none whatever cipherPy holds.
std::string pyHeader(const char *mode, const SshTransport &t, uint32_t cipherId, const char *cipherPy,
                     uint32_t mac, bool zlib, bool clientToServer) {
    const DataBuffer &key = clientToServer ? t.keyClientToServer : t.keyServerToClient;
    const DataBuffer &iv = clientToServer ? t.ivClientToServer : t.ivServerToClient;
    const DataBuffer &mkey = clientToServer ? t.macKeyClientToServer : t.macKeyServerToClient;
    std::string s = std::string(mode) + "\n" + (cipherId ? cipherPy : "none") + "\n" + hexOf(key) + "\n" +
                    hexOf(iv) + "\n" + macPyName(mac) + "\n" + hexOf(mkey) + "\n" + (zlib ? "zlib" : "none") +
                    "\n";
    return s;
}

bool python3HasCryptography() {
    // -1 means not asked yet, 0 no and 1 yes, so Python is started for this question once per run.
    static int have = -1;
    if (have < 0) {
        auto r = testsupport::runPython("import cryptography\nprint('ok')\n");
        have = r.exitCode == 0 && testsupport::toString(r.out).find("ok") != std::string::npos;
    }
    return have == 1;
}

}  // namespace

TEST(SshPacket, PaddingWithoutCipher) {
    // The length field, the padding-length byte and the payload come to payload + 5 bytes, padded
    // to a multiple of 8 with at least 4. Payload 4 gives 9 + 7 = 16; payload 8 gives 13, where 3
    // is too little, so 13 + 11 = 24. The length field leaves out its own 4 bytes, hence 12 and
    // 20.
    const struct {
        uint32_t payload;
        uint32_t packetLen;
        uint32_t padding;
    } cases[] = {{0, 12, 11}, {1, 12, 10}, {3, 12, 8}, {4, 12, 7}, {8, 20, 11}, {11, 20, 8}, {12, 20, 7}};
    for (const auto &c : cases) {
        SshMemoryTransport t;
        SocketParams sp;
        LogNull log;
        DataBuffer payload;
        makePayload(payload, c.payload, 3);
        uint32_t size = 99;
        ASSERT_TRUE(t.sendMessageInOnePacket("IGNORE", payload, size, sp, log));
        ASSERT_EQ(t.sent.getSize(), c.packetLen + 4) << c.payload;
        EXPECT_EQ(size, c.packetLen + 4);
        uint32_t pos = 0, len = 0;
        uint8_t pad = 0;
        ASSERT_TRUE(sshParseUint32(t.sent, pos, len));
        ASSERT_TRUE(sshParseByte(t.sent, pos, pad));
        EXPECT_EQ(len, c.packetLen) << c.payload;
        EXPECT_EQ(pad, c.padding) << c.payload;
        EXPECT_EQ(t.sendSeqNum, 1u);
    }
}

TEST(SshPacket, PaddingWithSixteenByteBlocks) {
    // Same rule with blocks of 16: payload 7 gives 12 + 4 = 16 exactly, while payload 8 gives 13
    // and would need 3, below the minimum of 4, so a whole block is added: 13 + 19 = 32, with 28
    // in the length field.
    const struct {
        uint32_t payload;
        uint32_t packetLen;
        uint32_t padding;
    } cases[] = {{0, 12, 11}, {7, 12, 4}, {8, 28, 19}, {16, 28, 11}, {23, 28, 4}, {24, 44, 19}};
    for (const auto &c : cases) {
        SshMemoryTransport t;
        // MAC and compression are off, so the bytes on the wire are the packet alone.
        useAlgorithms(t, 2, 0, 0);
        SocketParams sp;
        LogNull log;
        DataBuffer payload;
        makePayload(payload, c.payload, 4);
        uint32_t size = 0;
        ASSERT_TRUE(t.sendMessageInOnePacket("X", payload, size, sp, log));
        EXPECT_EQ(size, c.packetLen + 4) << c.payload;
        ASSERT_EQ(t.sent.getSize(), c.packetLen + 4) << c.payload;
        // Read it back (an empty payload is refused by the reader).
        if (c.payload == 0) continue;
        t.feed(t.sent);
        DataBuffer back;
        ASSERT_TRUE(t.readSshPacket(back, 0, sp, log));
        EXPECT_TRUE(back.equals(payload));
    }
}

// Every cipher with every MAC and both compression states: a sequence of
// payloads of awkward sizes comes back unchanged, in order, and the sequence
// numbers count every packet.
TEST(SshPacket, EveryCipherAndMacRoundTrips) {
    for (const Algo &c : kCiphers) {
        for (uint32_t mac = 0; mac <= 2; ++mac) {
            for (uint32_t comp = 0; comp <= 1; ++comp) {
                SshMemoryTransport t;
                useAlgorithms(t, c.id, mac, comp, c.id * 10 + mac);
                SocketParams sp;
                Logger log;
                // The buffers are held through plain pointers; the reading loop below deletes each
                // one after its comparison.
                std::vector<DataBuffer *> sent;
                uint64_t seed = 100;
                for (uint32_t n : kPayloadSizes) {
                    DataBuffer *p = new DataBuffer();
                    setBytes(*p, seed++, n);
                    sent.push_back(p);
                    ASSERT_TRUE(t.sendMessage("CHANNEL_DATA", *p, sp, log)) << logText(log);
                }
                const uint32_t mlen = SshTransport::macBytes(mac);
                const uint32_t block = SshTransport::paddingBlockSize(c.id);
                // With zlib on, the size depends on how the data compresses, so the byte count is
                // checked only for uncompressed payloads.
                if (comp == 0) {
                    // Whole blocks plus the MAC for each packet.
                    uint64_t expect = 0;
                    for (uint32_t n : kPayloadSizes) {
                        // For n = 11 and blocks of 16, l is 16 and already a full block, yet
                        // padding is required, so pad is 16 and the packet takes 32 bytes plus the
                        // MAC.
                        uint64_t l = n + 5;
                        uint64_t pad = block - l % block;
                        if (pad < 4) pad += block;
                        if (l + pad < 16) pad += block;
                        expect += l + pad + mlen;
                    }
                    EXPECT_EQ(t.sent.getSize(), expect);
                }
                // All packets are handed over at once, so the reader must take exactly one per
                // call and leave the next one's bytes untouched.
                t.feed(t.sent);
                for (DataBuffer *p : sent) {
                    DataBuffer back;
                    ASSERT_TRUE(t.readSshPacket(back, 0, sp, log))
                        << "cipher " << c.id << " mac " << mac << " comp " << comp << "\n"
                        << logText(log);
                    EXPECT_TRUE(back.equals(*p)) << "cipher " << c.id << " size " << p->getSize();
                    delete p;
                }
                EXPECT_EQ(t.unread(), 0u);
                // Both counters start at 0 and advance once per packet, so equal values mean that
                // neither side skipped one or counted it twice.
                EXPECT_EQ(t.sendSeqNum, t.recvSeqNum);
                EXPECT_EQ(t.terminateCount, 0);
            }
        }
    }
}

// What the transport sends decodes with an independent implementation: its
// own cipher stream, its own HMAC over the sequence number, and zlib as one
// stream over all packets.
TEST(SshPacket, SentPacketsCheckedByPython) {
    if (!python3HasCryptography()) GTEST_SKIP() << "python3-cryptography missing";
    for (const Algo &c : kCiphers) {
        if (!c.pyName) continue;
        // Starts at 1, so each stream carries a MAC for the script to check.
        for (uint32_t mac = 1; mac <= 2; ++mac) {
            for (uint32_t comp = 0; comp <= 1; ++comp) {
                SshMemoryTransport t;
                useAlgorithms(t, c.id, mac, comp, 500 + c.id);
                SocketParams sp;
                LogNull log;
                // Two unencrypted packets before the keys take effect are
                // not part of the stream here; start the sequence at 0.
                std::string expected;
                uint64_t seed = 900;
                for (uint32_t n : kPayloadSizes) {
                    DataBuffer p;
                    setBytes(p, seed++, n);
                    ASSERT_TRUE(t.sendMessage("CHANNEL_DATA", p, sp, log));
                    // One hex line per payload, the last included: the script joins its lines and
                    // print adds the final newline.
                    expected += hexOf(p) + "\n";
                }
                std::string in = pyHeader("decode", t, c.id, c.pyName, mac, comp == 1, true) + hexOf(t.sent);
                auto r = testsupport::runPython(kPyPackets, testsupport::toBytes(in));
                // The script exits with 0 on a bad MAC or frame too and prints BADMAC or BADFRAME,
                // so this catches only a crash; the text comparison next catches the rest.
                ASSERT_EQ(r.exitCode, 0) << testsupport::toString(r.out);
                EXPECT_EQ(testsupport::toString(r.out), expected) << "cipher " << c.id << " mac " << mac;
            }
        }
    }
}

// Packets built by the independent implementation read back into the same
// payloads.
TEST(SshPacket, PythonBuiltPacketsRead) {
    if (!python3HasCryptography()) GTEST_SKIP() << "python3-cryptography missing";
    for (const Algo &c : kCiphers) {
        if (!c.pyName) continue;
        for (uint32_t mac = 0; mac <= 2; ++mac) {
            // Odd ids run with zlib: cipher 9 (9 % 2 = 1) does, cipher 10 does not.
            const uint32_t comp = c.id % 2;  // half of the ciphers with zlib
            SshMemoryTransport t;
            useAlgorithms(t, c.id, mac, comp, 700 + c.id);
            // The packets are built with the server-to-client keys, since the transport is the
            // receiver here.
            std::string in = pyHeader("encode", t, c.id, c.pyName, mac, comp == 1, false);
            std::vector<std::string> payloads;
            uint64_t seed = 1200;
            for (uint32_t n : kPayloadSizes) {
                DataBuffer p;
                setBytes(p, seed++, n);
                payloads.push_back(hexOf(p));
                in += payloads.back() + "\n";
            }
            auto r = testsupport::runPython(kPyPackets, testsupport::toBytes(in));
            ASSERT_EQ(r.exitCode, 0);
            // print ends the output with a newline, which must go before the hex is converted.
            std::string wireHex = testsupport::toString(r.out);
            while (!wireHex.empty() && (wireHex.back() == '\n' || wireHex.back() == '\r')) wireHex.pop_back();
            DataBuffer wire;
            StringBuffer::hexToBytes(wireHex.c_str(), static_cast<uint32_t>(wireHex.size()), wire);
            t.feed(wire);
            SocketParams sp;
            Logger log;
            for (const std::string &expect : payloads) {
                DataBuffer back;
                ASSERT_TRUE(t.readSshPacket(back, 0, sp, log)) << "cipher " << c.id << "\n" << logText(log);
                EXPECT_EQ(hexOf(back), expect);
            }
            EXPECT_EQ(t.unread(), 0u);
        }
    }
}

// Sequence numbers count every packet, the unencrypted ones before NEWKEYS
// included: the first MAC after three plain packets uses number 3.
TEST(SshPacket, SequenceNumbersSpanKeyExchange) {
    SshMemoryTransport t;
    SocketParams sp;
    LogNull log;
    DataBuffer p;
    p.appendChar(20);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(t.sendMessage("KEXINIT", p, sp, log));
    // Drops the three plain packets so that only the encrypted one is fed to the readers below.
    // The send counter keeps its value of 3.
    t.sent.clear();
    useAlgorithms(t, 10, 1, 0, 77);
    ASSERT_TRUE(t.sendMessage("IGNORE", p, sp, log));
    ASSERT_EQ(t.sendSeqNum, 4u);
    // The last 20 bytes are HMAC-SHA1(key, uint32 3 || plain packet); check by
    // reading with the receive sequence number set to 3 and to 2.
    for (uint32_t seq : {2u, 3u}) {
        SshMemoryTransport r;
        useAlgorithms(r, 10, 1, 0, 77);
        r.recvSeqNum = seq;
        r.feed(t.sent);
        DataBuffer back;
        EXPECT_EQ(r.readSshPacket(back, 0, sp, log), seq == 3);
    }
}

TEST(SshPacket, SendFailureStillCountsButEncryptionFailureDoesNot) {
    SshMemoryTransport t;
    SocketParams sp;
    LogNull log;
    DataBuffer p;
    p.appendChar(2);
    t.failSends = true;
    EXPECT_FALSE(t.sendMessage("IGNORE", p, sp, log));
    // The packet was already built for number 0, so that number is used up although the send
    // failed.
    EXPECT_EQ(t.sendSeqNum, 1u);
    // A cipher engine that cannot run (no key) fails before anything is sent.
    t.failSends = false;
    // The engine fields are set by hand instead of through activateNewKeys, so no key or IV
    // reaches the engine.
    t.sendCipher = 1;
    t.sendCrypt.put_CryptAlgorithm("aes");
    t.sendCrypt.put_KeyLength(256);
    t.sendCrypt.put_CipherMode(3);  // counter mode without an IV
    t.sendCrypt.put_FirstChunk(false);
    t.sendFirstBlock = false;
    EXPECT_FALSE(t.sendMessage("IGNORE", p, sp, log));
    // Still 1 from the failed send above: encryption that fails uses up no number.
    EXPECT_EQ(t.sendSeqNum, 1u);
    EXPECT_EQ(t.sent.getSize(), 0u);
}

TEST(SshPacket, ArcfourReadsFourByteFirstBlock) {
    SshMemoryTransport t;
    useAlgorithms(t, 7, 1, 0, 5);
    EXPECT_EQ(t.recvBlockSize, 1u);
    SocketParams sp;
    LogNull log;
    DataBuffer p;
    makePayload(p, 9, 6);
    ASSERT_TRUE(t.sendMessage("CHANNEL_DATA", p, sp, log));
    // Payload 9 gives 14 bytes; 2 more would be too little padding, so it is 10 and the packet 24.
    // With the MAC that makes 44, and 44 % 8 equals 20 % 8, which is 4.
    EXPECT_EQ(t.sent.getSize() % 8, 20u % 8);  // padded to 8, plus the 20-byte MAC
    t.feed(t.sent);
    t.readCalls = 0;
    DataBuffer back;
    ASSERT_TRUE(t.readSshPacket(back, 0, sp, log));
    EXPECT_TRUE(back.equals(p));
    EXPECT_EQ(t.readCalls, 3u);  // first block, rest, MAC
}

TEST(SshPacket, HmacBugShortensOnlySha1Keys) {
    for (uint32_t mac : {1u, 2u}) {
        SshMemoryTransport t;
        // Must be set before the keys are activated, because the MAC key buffers are shortened
        // there.
        t.hmacBug = true;
        Logger log;
        useAlgorithms(t, 2, mac, 0, 9);
        const uint32_t expect = 16;  // SHA-1: 20 bytes less 4; MD5: its own 16, untouched
        EXPECT_EQ(t.macKeyClientToServer.getSize(), expect);
        EXPECT_EQ(t.macKeyServerToClient.getSize(), expect);
        // Both directions agree, so the transport still reads its own packets.
        SocketParams sp;
        DataBuffer p;
        makePayload(p, 40, 10);
        ASSERT_TRUE(t.sendMessage("CHANNEL_DATA", p, sp, log));
        t.feed(t.sent);
        DataBuffer back;
        ASSERT_TRUE(t.readSshPacket(back, 0, sp, log));
        EXPECT_TRUE(back.equals(p));
    }
}

// A plain packet assembled by hand, to reach the body checks directly.
static void plainPacket(DataBuffer &d, uint32_t packetLen, uint8_t padLen, uint32_t bodyBytes) {
    // packetLen is written as given and need not match bodyBytes, which lets a case claim any
    // length. In a well-formed packet bodyBytes is packetLen - 1, payload and padding together.
    sshPackUint32(packetLen, d);
    d.appendChar(padLen);
    d.appendCharN(0x5A, bodyBytes);
}

TEST(SshPacket, BodyChecksOnPlainPackets) {
    // The payload is packetLen - 1 - padLen bytes: 12 - 1 - 10 = 1 and 12 - 1 - 4 = 7. With padLen
    // 11 nothing is left, and with 255 the result would be below zero, which has to be refused and
    // must not wrap to a huge unsigned length.
    const struct {
        uint32_t packetLen;
        uint8_t padLen;
        uint32_t bodyBytes;
        bool ok;
        const char *error;
        uint32_t payloadLen;
    } cases[] = {
        {12, 11, 11, false, "Payload is empty", 0},
        {12, 10, 11, true, "", 1},
        {12, 4, 11, true, "", 7},
        {8, 4, 7, false, "Packet smaller than minimum size.", 0},
        {4, 4, 3, false, "Packet smaller than minimum size.", 0},
        {12, 255, 11, false, "Payload is empty", 0},
        {0, 0, 3, false, "Packet smaller than minimum size.", 0},
    };
    for (const auto &c : cases) {
        SshMemoryTransport t;
        DataBuffer d;
        plainPacket(d, c.packetLen, c.padLen, c.bodyBytes);
        t.feed(d);
        SocketParams sp;
        Logger log;
        DataBuffer payload;
        EXPECT_EQ(t.readSshPacket(payload, 0, sp, log), c.ok) << c.packetLen << "/" << int(c.padLen);
        if (c.ok) {
            EXPECT_EQ(payload.getSize(), c.payloadLen);
            EXPECT_EQ(t.recvSeqNum, 1u);
        } else {
            EXPECT_NE(logText(log).find(c.error), std::string::npos) << logText(log);
            EXPECT_EQ(t.recvSeqNum, 0u);
            EXPECT_EQ(t.terminateCount, 0);  // the connection stays open
        }
    }
}

TEST(SshPacket, OversizedLengthRefusedAndConnectionEnded) {
    // The first value sits just above the limit. 0xFFFFFFFF also checks that the length is refused
    // before it enters a 32-bit sum: adding the 4 bytes of the length field would wrap it to 3.
    for (uint32_t len : {SshTransport::kMaxPacketLength + 1, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        SshMemoryTransport t;
        DataBuffer d;
        sshPackUint32(len, d);
        d.appendCharN(0, 60);
        t.feed(d);
        SocketParams sp;
        Logger log;
        DataBuffer payload;
        EXPECT_FALSE(t.readSshPacket(payload, 0, sp, log));
        EXPECT_NE(logText(log).find("SSH packet length is too large."), std::string::npos);
        EXPECT_TRUE(sp.connectionClosed);
        EXPECT_EQ(t.terminateCount, 1);
        EXPECT_EQ(t.unread(), 56u);  // nothing read beyond the first block
    }
    // The largest allowed length is read.
    SshMemoryTransport t;
    DataBuffer d;
    // The body is one byte shorter than the length because the padding-length byte counts too;
    // without that byte and the 4 bytes of padding, the payload is the limit less 5.
    plainPacket(d, SshTransport::kMaxPacketLength, 4, SshTransport::kMaxPacketLength - 1);
    t.feed(d);
    SocketParams sp;
    LogNull log;
    DataBuffer payload;
    EXPECT_TRUE(t.readSshPacket(payload, 0, sp, log));
    EXPECT_EQ(payload.getSize(), SshTransport::kMaxPacketLength - 5);
}

// A packet cut anywhere fails with a clean error; once some bytes of the
// first block or any later part are missing the connection is ended.
TEST(SshPacket, TruncatedPacketsFailCleanly) {
    for (uint32_t cipher : {0u, 2u, 9u, 7u}) {
        SshMemoryTransport src;
        // Cipher 0 runs without a MAC, the other three with SHA-1, so their cuts also fall inside
        // a MAC.
        useAlgorithms(src, cipher, cipher ? 1 : 0, 0, 31);
        SocketParams sp;
        LogNull log;
        DataBuffer p;
        makePayload(p, 50, 32);
        ASSERT_TRUE(src.sendMessage("CHANNEL_DATA", p, sp, log));
        // Each proper prefix is tried, from nothing at all to all but the last byte.
        for (uint32_t cut = 0; cut < src.sent.getSize(); ++cut) {
            SshMemoryTransport t;
            useAlgorithms(t, cipher, cipher ? 1 : 0, 0, 31);
            DataBuffer part;
            part.append(src.sent.getData(), cut);
            t.feed(part);
            SocketParams rsp;
            Logger rlog;
            DataBuffer payload;
            EXPECT_FALSE(t.readSshPacket(payload, 0, rsp, rlog)) << cut;
            EXPECT_EQ(payload.getSize(), 0u);
            // With no byte received there is no half packet to give up on, so the connection is
            // kept; from one byte on, the packet boundary is lost and the connection is ended
            // once.
            EXPECT_EQ(t.terminateCount, cut == 0 ? 0 : 1) << cut;
            EXPECT_EQ(t.recvSeqNum, 0u);
        }
    }
}

TEST(SshPacket, PartialFirstBlockWaitsOnceForShortTimeouts) {
    // 4999 and 5000 pin the limit: below 5000 ms the reader tries a second time for the rest of
    // the block, from 5000 on it gives up after the first wait.
    for (uint32_t timeout : {1000u, 4999u, 5000u}) {
        SshMemoryTransport t;
        t.endAsTimeout = true;
        DataBuffer d;
        plainPacket(d, 12, 4, 11);
        DataBuffer part;
        // Three bytes of the 8-byte first block, not even the whole length field.
        part.append(d.getData(), 3);
        t.feed(part);
        SocketParams sp;
        Logger log;
        DataBuffer payload;
        t.readCalls = 0;
        EXPECT_FALSE(t.readSshPacket(payload, timeout, sp, log));
        EXPECT_EQ(t.readCalls, timeout < 5000 ? 2u : 1u) << timeout;
        EXPECT_NE(logText(log).find("Closing SSH connection because incomplete packet received."),
                  std::string::npos);
    }
    // Nothing at all: a plain failure, the connection stays.
    SshMemoryTransport t;
    // Running out of bytes now counts as a timeout, which is why timedOut is expected below.
    t.endAsTimeout = true;
    SocketParams sp;
    LogNull log;
    DataBuffer payload;
    EXPECT_FALSE(t.readSshPacket(payload, 100, sp, log));
    EXPECT_EQ(t.terminateCount, 0);
    EXPECT_TRUE(sp.timedOut);
}

// Every single-bit flip of an encrypted, MACed packet is caught by the MAC
// (or by the length checks before it) and never yields a payload.
TEST(SshPacket, BitFlipsAreRefused) {
    const char *sanitized = std::getenv("VELBRIN_SANITIZED");
    // With the variable set to a non-empty value only every seventh bit is flipped. As 7 and 8
    // share no factor, bits 0, 7, 14 and so on still reach each of the 8 positions within a byte.
    const uint32_t step = sanitized && *sanitized ? 7 : 1;
    for (uint32_t cipher : {2u, 6u, 9u, 7u}) {
        for (uint32_t mac : {1u, 2u}) {
            SshMemoryTransport src;
            useAlgorithms(src, cipher, mac, 1, 41);
            SocketParams sp;
            LogNull log;
            DataBuffer p;
            makePayload(p, 37, 42);
            ASSERT_TRUE(src.sendMessage("CHANNEL_DATA", p, sp, log));
            const uint32_t bits = src.sent.getSize() * 8;
            for (uint32_t bit = 0; bit < bits; bit += step) {
                // A new reader for each flip, since a refused packet can leave the cipher stream
                // advanced and the connection ended.
                SshMemoryTransport t;
                useAlgorithms(t, cipher, mac, 1, 41);
                DataBuffer damaged;
                damaged.appendDb(src.sent);
                // Bit 13, for example, flips 0x20 in byte 1.
                damaged.getData()[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
                t.feed(damaged);
                SocketParams rsp;
                LogNull rlog;
                DataBuffer payload;
                EXPECT_FALSE(t.readSshPacket(payload, 0, rsp, rlog))
                    << cipher << "/" << mac << " bit " << bit;
                EXPECT_EQ(payload.getSize(), 0u);
            }
        }
    }
}

TEST(SshPacket, ZlibStreamRestartsAtEachKeyExchange) {
    SshMemoryTransport t;
    useAlgorithms(t, 9, 1, 1, 51);
    SocketParams sp;
    Logger log;
    DataBuffer p;
    makePayload(p, 300, 52);
    ASSERT_TRUE(t.sendMessage("CHANNEL_DATA", p, sp, log));
    // The second packet continues the zlib stream of the first, so both must be read, in order,
    // before the keys change.
    ASSERT_TRUE(t.sendMessage("CHANNEL_DATA", p, sp, log));
    t.feed(t.sent);
    DataBuffer back;
    ASSERT_TRUE(t.readSshPacket(back, 0, sp, log));
    ASSERT_TRUE(t.readSshPacket(back, 0, sp, log));
    EXPECT_TRUE(back.equals(p));
    // New keys: both directions start new zlib streams (the first packet of
    // each carries the zlib header again).
    t.sent.clear();
    // Changes cipher and MAC as well while the same object goes on, so state left over from the
    // old streams would make the read below fail.
    useAlgorithms(t, 2, 2, 1, 53);
    EXPECT_TRUE(t.compressStart);
    EXPECT_TRUE(t.decompressStart);
    ASSERT_TRUE(t.sendMessage("CHANNEL_DATA", p, sp, log));
    t.feed(t.sent);
    ASSERT_TRUE(t.readSshPacket(back, 0, sp, log)) << logText(log);
    EXPECT_TRUE(back.equals(p));
}

TEST(SshPacket, DelayedCompressionHeldOffUntilSwitchedOn) {
    SshMemoryTransport t;
    // Set before activation, which then leaves compression 2 chosen but not in effect.
    t.delayCompression = true;
    Logger log;
    useAlgorithms(t, 10, 1, 2, 61);
    EXPECT_EQ(t.sendCompression, 0u);
    EXPECT_EQ(t.recvCompression, 0u);
    // What user authentication does when it succeeds.
    t.sendCompression = t.recvCompression = 2;
    SocketParams sp;
    DataBuffer p;
    makePayload(p, 100, 62);
    ASSERT_TRUE(t.sendMessage("CHANNEL_DATA", p, sp, log));
    t.feed(t.sent);
    DataBuffer back;
    ASSERT_TRUE(t.readSshPacket(back, 0, sp, log));
    EXPECT_TRUE(back.equals(p));
}

TEST(SshPacket, InflatedPayloadIsBounded) {
    // A compressed payload that inflates beyond the limit is refused.
    SshMemoryTransport src;
    // Cipher and MAC stay unset, so the packet is plain and only its payload is compressed.
    src.newSendCompression = 1;
    LogNull log;
    src.activateNewKeys(log);
    DataBuffer big;
    // One byte over the limit. Repeated bytes compress to a small fraction of their size, so the
    // limit is passed only while inflating.
    big.appendCharN('A', SshTransport::kMaxInflatedPayload + 1);
    SocketParams sp;
    ASSERT_TRUE(src.sendMessage("CHANNEL_DATA", big, sp, log));
    SshMemoryTransport t;
    t.newRecvCompression = 1;
    t.activateNewKeys(log);
    t.feed(src.sent);
    Logger rlog;
    DataBuffer payload;
    EXPECT_FALSE(t.readSshPacket(payload, 0, sp, rlog));
    EXPECT_NE(logText(rlog).find("Decompressed SSH payload is too large."), std::string::npos);
}

TEST(SshPacket, CorruptCompressedPayloadFails) {
    SshMemoryTransport t;
    t.newRecvCompression = 1;
    LogNull log;
    t.activateNewKeys(log);
    DataBuffer d;
    // The length of 24 covers the padding-length byte, 19 payload bytes and 4 bytes of padding, so
    // the framing adds up and the failure comes from the decompression.
    sshPackUint32(24, d);
    d.appendChar(4);
    d.append("\x78\x9c\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff", 19);
    d.appendCharN(0, 4);
    t.feed(d);
    SocketParams sp;
    Logger rlog;
    DataBuffer payload;
    EXPECT_FALSE(t.readSshPacket(payload, 0, sp, rlog));
    EXPECT_NE(logText(rlog).find("Failed to begin zlib decompression."), std::string::npos) << logText(rlog);
}

TEST(SshPacket, MessageNamesAndTypes) {
    EXPECT_STREQ(SshTransport::msgTypeName(1), "DISCONNECT");
    EXPECT_STREQ(SshTransport::msgTypeName(31), "KEX_DH_GEX_GROUP/KEXDH_REPLY");
    EXPECT_STREQ(SshTransport::msgTypeName(60), "USERAUTH_PK_OK");
    EXPECT_STREQ(SshTransport::msgTypeName(100), "CHANNEL_FAILURE");
    EXPECT_STREQ(SshTransport::msgTypeName(7), "Unknown(7)");
    EXPECT_STREQ(SshTransport::msgTypeName(-5), "Unknown(-5)");
    DataBuffer empty, one;
    // A payload byte lies between 0 and 255, so 999999 cannot be taken for a message type.
    EXPECT_EQ(SshTransport::payloadMsgType(empty), 999999);
    // 0xC8 has its top bit set; read as a signed char it would give -56 instead of 200.
    one.appendChar(0xC8);
    EXPECT_EQ(SshTransport::payloadMsgType(one), 200);
}

// A later key exchange may move from a counter-mode cipher to the stream
// cipher; the counter mode of the first keys must not stay in effect.
TEST(SshPacket, ArcfourAfterCounterModeKeys) {
    SshMemoryTransport t;
    useAlgorithms(t, 9, 1, 0, 81);
    SocketParams sp;
    Logger log;
    DataBuffer p;
    makePayload(p, 64, 82);
    ASSERT_TRUE(t.sendMessage("CHANNEL_DATA", p, sp, log));
    t.feed(t.sent);
    DataBuffer back;
    ASSERT_TRUE(t.readSshPacket(back, 0, sp, log));
    // The old packet is encrypted with the first keys and must not be fed again after the change.
    t.sent.clear();
    useAlgorithms(t, 8, 2, 0, 83);
    ASSERT_TRUE(t.sendMessage("CHANNEL_DATA", p, sp, log)) << logText(log);
    t.feed(t.sent);
    ASSERT_TRUE(t.readSshPacket(back, 0, sp, log)) << logText(log);
    EXPECT_TRUE(back.equals(p));
}
