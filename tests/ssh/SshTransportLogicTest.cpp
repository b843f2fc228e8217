// The transport's pure decisions, table by table: the escaping of received
// bytes for the log, the old-and-new password form, the DH sizes per cipher,
// the choice of algorithms from a server's KEXINIT, and the key derivation
// against openssl's SSHKDF.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "core/DataBuffer.h"
#include "core/ExtPtrArray.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "net/SocketParams.h"
#include "runtime/Logger.h"
#include "ssh/SshTransport.h"
#include "ssh/SshWireCodec.h"
#include "tests/ssh/SshTestUtil.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/Oracle.h"

namespace {

using sshtest::logText;
using sshtest::readFile;

std::string escaped(const std::string &bytes, int width) {
    DataBuffer b;
    b.append(bytes.data(), static_cast<uint32_t>(bytes.size()));
    XString out;
    cEscapeBytes(b, out, width);
    return out.getUtf8();
}

TEST(SshLogic, EscapedBytesForTheLog) {
    // Input and output are std::string because the last input begins with a NUL byte: without its
    // explicit length of 5 it would be built as an empty string. In the first case the CR LF is
    // written as escapes and then followed by a real line break and a tab.
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {std::string("a\r\nb"), "a\\r\\n\r\n\tb"},
        {std::string("\x09\x20\xFF"), "\\x09\\x20\\xFF"},
        {std::string("\""), "\\\""},
        {std::string("\\?'"), "\\\\\\?\\'"},
        {std::string("\x00\x07\x08\x0B\x0C", 5), "\\0\\a\\b\\v\\f"},
    };
    for (const Case &c : cases) EXPECT_EQ(escaped(c.in, 76), c.out) << c.out;
    // 19 bytes of 0x80 fill a line of 76 exactly.
    std::string line;
    // Each 0x80 byte becomes the four characters \x80, so 19 of them make 76. The break is
    // expected as soon as the line is full, although no byte follows it.
    for (int i = 0; i < 19; ++i) line += "\\x80";
    EXPECT_EQ(escaped(std::string(19, '\x80'), 76), line + "\r\n\t");
}

TEST(SshLogic, OldAndNewPasswordForm) {
    // When the form does not match, both outputs must be empty. The shortest password taken has
    // five bytes: |a|b| has two pieces of one byte, and ||nw| shows that the old password may be
    // empty while the length still counts. A backslash does not hide a bar, which is why |o\|x|n|
    // counts four.
    struct Case {
        const char *pw;
        bool split;
        const char *oldPw;
        const char *newPw;
    } cases[] = {
        {"|old|new|", true, "old", "new"}, {"|a|b|", true, "a", "b"},
        {"|o\\|x|n|", false, "", ""},                               // four bars: not the form
        {"|a|b|c|", false, "", ""},        {"|x|", false, "", ""},  // too short, one piece
        {"old|new", false, "", ""},        {"", false, "", ""},
        {"||n|", false, "", ""},  // shorter than five bytes
        {"||nw|", true, "", "nw"},
    };
    for (const Case &c : cases) {
        StringBuffer pw(c.pw), o, n;
        EXPECT_EQ(SshTransport::splitOldNewPassword(pw, o, n), c.split) << c.pw;
        EXPECT_STREQ(o.getString(), c.oldPw) << c.pw;
        EXPECT_STREQ(n.getString(), c.newPw) << c.pw;
    }
}

TEST(SshLogic, DhSizesPerCipherAndExchange) {
    // The rows fit the smaller of the cipher's key length and the hash length: cipher 9 has a
    // 256-bit key, which stays 256 with exchange 256 but drops to 160 with exchange 14, whose hash
    // is SHA-1. The group grows with that number: 128 goes with 1024 bits, 160 and 192 with 2048,
    // and 256 with 4096.
    struct Case {
        uint32_t cipher, kex, numBits, groupBits;
    } cases[] = {
        {9, 256, 256, 4096}, {9, 160, 160, 2048}, {9, 14, 160, 2048}, {10, 256, 128, 1024},
        {6, 256, 192, 2048}, {6, 1, 160, 2048},   {2, 1, 128, 1024},  {1, 256, 256, 4096},
    };
    for (const Case &c : cases) {
        SshTransport t;
        // The two inputs are set by hand, as a negotiation would leave them, so no connection is
        // needed.
        t.newSendCipher = c.cipher;
        t.kexAlg = c.kex;
        uint32_t n = 0, g = 0;
        t.chooseDhSizes(n, g);
        EXPECT_EQ(n, c.numBits) << c.cipher << "/" << c.kex;
        EXPECT_EQ(g, c.groupBits) << c.cipher << "/" << c.kex;
    }
}

// The transport's connect to a scripted peer on 127.0.0.1.
bool connectToPeer(SshTransport &t, uint16_t port, uint32_t idleTimeoutMs, Logger &log) {
    t.setHostnameUtf8("127.0.0.1");
    t.setPort(port);
    t.setIdleTimeoutMs(idleTimeoutMs);
    SocketParams sp;
    return t.sshConnect(nullptr, nullptr, 2000, sp, log);
}

// A server KEXINIT with the given lists (the same list both ways).
void serverKexInit(DataBuffer &out, const char *kex, const char *hostKey, const char *cipher, const char *mac,
                   const char *comp) {
    // The message starts with its type, 20, and a cookie of 16 bytes, so the first name list
    // begins at offset 17. The parsing tests below start at that offset.
    out.clear();
    sshPackByte(20, out);
    for (int i = 0; i < 16; ++i) sshPackByte(0x55, out);
    sshPackString(kex, out);
    sshPackString(hostKey, out);
    // Ciphers, MACs and compression each have two lists in the message, client to server first and
    // then server to client.
    for (int i = 0; i < 2; ++i) sshPackString(cipher, out);
    for (int i = 0; i < 2; ++i) sshPackString(mac, out);
    for (int i = 0; i < 2; ++i) sshPackString(comp, out);
    // The two language lists are empty, but their length fields must still be there. After them
    // come the flag for a guessed key exchange packet and a reserved number.
    sshPackString("", out);
    sshPackString("", out);
    sshPackBool(false, out);
    sshPackUint32(0, out);
}

TEST(SshLogic, NegotiationTakesTheClientsOrder) {
    // In the first row the server lists group14 first, yet group1 wins because the client offers
    // it earlier; ssh-dss (2) beats ssh-rsa (1) for the same reason. The second row turns CTR off,
    // so aes256-ctr is passed over, and AES128-CBC matches although its case differs. In rows that
    // fail only the error text is checked, not the want numbers.
    struct Case {
        const char *kex, *hostKey, *cipher, *mac, *comp;
        bool preferRsa, allowCtr;
        bool ok;
        uint32_t wantKex, wantHostKey, wantCipher, wantMac, wantComp;
        const char *error;
    } cases[] = {
        {"diffie-hellman-group14-sha1,diffie-hellman-group1-sha1", "ssh-rsa,ssh-dss", "aes128-ctr,aes256-ctr",
         "hmac-md5,hmac-sha1", "none,zlib@openssh.com", false, true, true, 1, 2, 9, 1, 2, nullptr},
        {"diffie-hellman-group14-sha1", "ssh-rsa,ssh-dss", "aes256-ctr,AES128-CBC", "hmac-sha1", "none", true,
         false, true, 14, 1, 2, 1, 0, nullptr},
        {"diffie-hellman-group-exchange-sha1,diffie-hellman-group-exchange-sha256", "ssh-rsa", "3des-cbc",
         "none,hmac-md5", "zlib", false, true, true, 256, 1, 6, 2, 1, nullptr},
        // "none" is no MAC and no cipher the client takes, wherever the
        // server lists it.
        {"diffie-hellman-group14-sha1", "ssh-rsa", "aes128-ctr", "none", "none", false, true, false, 14, 1, 10,
         0, 0, "Unable to agree upon server-to-client MAC algorithm."},
        {"diffie-hellman-group14-sha1", "ssh-rsa", "none", "hmac-sha1", "none", false, true, false, 14, 1, 0,
         1, 0, "Unable to agree upon server-to-client encryption algorithm."},
        {"diffie-hellman-group14-sha1", "ssh-rsa", "none,aes128-cbc", "None,hmac-sha1", "none", false, true,
         true, 14, 1, 2, 1, 0, nullptr},
        {"diffie-hellman-group14-sha1", "ssh-rsa", "aes128-ctr", "hmac-sha1", "zstd", false, true, false, 14,
         1, 10, 1, 0, "Unable to agree upon client-to-server compression algorithm."},
        {"curve25519-sha256", "ssh-rsa", "aes128-ctr", "hmac-sha1", "none", false, true, false, 0, 1, 10, 1,
         0, "Unable to agree upon key exchange algorithm."},
        {"diffie-hellman-group14-sha1", "ssh-ed25519", "aes128-ctr", "hmac-sha1", "none", false, true, false,
         14, 0, 10, 1, 0, "Unable to agree upon host key algorithm."},
        {"diffie-hellman-group14-sha1", "ssh-rsa", "aes128-ctr", "hmac-sha2-256", "none", false, true, false,
         14, 1, 10, 0, 0, "Unable to agree upon server-to-client MAC algorithm."},
    };
    for (const Case &c : cases) {
        SshTransport t;
        t.preferRsaHostKey = c.preferRsa;
        t.allowCtr = c.allowCtr;
        DataBuffer kexinit;
        serverKexInit(kexinit, c.kex, c.hostKey, c.cipher, c.mac, c.comp);
        Logger log;
        EXPECT_EQ(t.processKexInit(kexinit, log), c.ok) << c.kex << logText(log);
        // The server's message must be kept byte for byte even when the choice fails. The exchange
        // hash covers both sides' KEXINIT payloads, so a changed copy would give another hash than
        // the server's.
        EXPECT_TRUE(t.serverKexInit.equals(kexinit));
        if (c.ok) {
            EXPECT_EQ(t.kexAlg, c.wantKex) << c.kex;
            EXPECT_EQ(t.hostKeyAlg, c.wantHostKey) << c.kex;
            EXPECT_EQ(t.newSendCipher, c.wantCipher) << c.kex;
            // The same cipher list went out for both directions, so one expected value serves for
            // sending and receiving.
            EXPECT_EQ(t.newRecvCipher, c.wantCipher) << c.kex;
            EXPECT_EQ(t.newSendMac, c.wantMac) << c.kex;
            EXPECT_EQ(t.newSendCompression, c.wantComp) << c.kex;
            EXPECT_EQ(t.delayCompression, c.wantComp == 2) << c.kex;
        } else {
            EXPECT_NE(logText(log).find(c.error), std::string::npos) << c.error << logText(log);
        }
    }
}

TEST(SshLogic, KexInitOffersAndTruncation) {
    SshTransport t;
    DataBuffer k;
    t.buildKexInit(k);
    // Skips the type byte and the cookie. Each sshParseNameList call moves pos past one list and
    // replaces text, so the calls must follow the order of the lists in the message.
    uint32_t pos = 17;
    ExtPtrArray names;
    names.setOwnsObjects(true);
    StringBuffer text;
    ASSERT_TRUE(sshParseNameList(k, pos, names, text));
    EXPECT_STREQ(text.getString(),
                 "diffie-hellman-group-exchange-sha256,diffie-hellman-group-exchange-sha1,"
                 "diffie-hellman-group1-sha1,diffie-hellman-group14-sha1");
    ASSERT_TRUE(sshParseNameList(k, pos, names, text));
    EXPECT_STREQ(text.getString(), "ssh-dss,ssh-rsa");
    ASSERT_TRUE(sshParseNameList(k, pos, names, text));
    // Only the start of the client-to-server cipher list is fixed here: the CTR ciphers come
    // first, the longer key before the shorter.
    EXPECT_EQ(std::string(text.getString()).find("aes256-ctr,aes128-ctr,"), 0u);
    // The MAC lists and the other cipher list offer no "none".
    for (int i = 0; i < 4; ++i) {
        // Pass 0 reads the server-to-client ciphers, passes 1 and 2 the MACs, and pass 3 the first
        // compression list, where "none" is a proper offer and so is not refused.
        ASSERT_TRUE(sshParseNameList(k, pos, names, text));
        // The added commas make the search match a whole name, also at either end of the list.
        if (i < 3) EXPECT_EQ(("," + std::string(text.getString()) + ",").find(",none,"), std::string::npos) << i;
    }
    // text still holds the list from the last pass of the loop, the client-to-server compression.
    EXPECT_STREQ(text.getString(), "zlib,zlib@openssh.com,none");
    // The same transport builds its message again, and the search runs over the raw bytes, so it
    // covers the cipher lists of both directions at once.
    t.allowCtr = false;
    t.buildKexInit(k);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(k.getData()), k.getSize()).find("-ctr"),
              std::string::npos);
    EXPECT_TRUE(t.clientCookie.getSize() == 16 && k.getSize() > 17);
    // Every truncation of a valid KEXINIT is refused without a choice.
    DataBuffer server;
    serverKexInit(server, "diffie-hellman-group14-sha1", "ssh-rsa", "aes128-ctr", "hmac-sha1", "none");
    // The longest piece tried is five bytes short of the full message, so it lacks the reserved
    // number and the flag before it. The shortest is empty.
    for (uint32_t cut = 0; cut + 4 < server.getSize(); ++cut) {
        DataBuffer part;
        part.append(server.getData(), cut);
        SshTransport t2;
        Logger log;
        EXPECT_FALSE(t2.processKexInit(part, log)) << cut;
    }
}

// The key material A to F against openssl's SSHKDF, for both hashes.
TEST(SshLogic, KeyDerivationMatchesOpensslSshkdf) {
    // The help text is kept to be shown when a derivation command below fails, as a hint whether
    // this openssl has the kdf command.
    testsupport::OracleResult probe = testsupport::runOracle("openssl kdf -help 2>&1");
    if (!testsupport::haveProgram("openssl")) GTEST_SKIP() << "openssl missing";
    // The exchange number selects the hash: 14 uses SHA-1 with 20 bytes, 256 uses SHA-256 with 32
    // bytes. The lengths of H and of the session id below follow from this.
    for (uint32_t kex : {14u, 256u}) {
        SshTransport t;
        t.kexAlg = kex;
        t.newSendCipher = 9;  // aes256-ctr: 32-byte key, two blocks under SHA-1
        t.newRecvCipher = 6;  // 3des-cbc: 8-byte IV, 24-byte key
        t.newSendMac = 1;
        t.newRecvMac = 2;
        // K as a word-array number, H and the session id as fixed bytes.
        testsupport::Bytes kBytes = testsupport::randomBytes(kex, 128);
        kBytes[0] |= 0x80;  // a set top bit: the mpint takes a leading zero
        t.dh.K = bnFromBigEndianBytes(kBytes.data(), static_cast<uint32_t>(kBytes.size()));
        testsupport::Bytes h = testsupport::randomBytes(kex + 1, kex == 256 ? 32 : 20);
        testsupport::Bytes sid = testsupport::randomBytes(kex + 2, kex == 256 ? 32 : 20);
        // H and the session id are given different bytes, as after a second key exchange on one
        // connection. If they were equal, a derivation that mixed them up would still pass.
        t.exchangeHash.append(h.data(), static_cast<uint32_t>(h.size()));
        t.sessionId.append(sid.data(), static_cast<uint32_t>(sid.size()));
        Logger log;
        ASSERT_TRUE(t.deriveKeys(log));
        DataBuffer kMpint;
        // The key derivation hashes K in its mpint form, and openssl takes the hexkey bytes as
        // they are, so the encoding must be done here. With the top bit set, the 128 bytes become
        // 133: four of length, a zero and the number.
        sshPackMpint(t.dh.K, kMpint);
        struct Want {
            char letter;
            const DataBuffer *got;
        } wants[] = {{'A', &t.ivClientToServer},     {'B', &t.ivServerToClient},
                     {'C', &t.keyClientToServer},    {'D', &t.keyServerToClient},
                     {'E', &t.macKeyClientToServer}, {'F', &t.macKeyServerToClient}};
        for (const Want &w : wants) {
            // openssl is asked for as many bytes as the transport derived, so the comparison is
            // about the content. The letter is the one hashed into each key: A and B for the IVs,
            // C and D for the cipher keys, E and F for the MAC keys.
            std::string cmd = "openssl kdf -keylen " + std::to_string(w.got->getSize()) +
                              " -kdfopt digest:" + (kex == 256 ? "SHA256" : "SHA1") +
                              " -kdfopt hexkey:" + testsupport::toHex(kMpint.getData(), kMpint.getSize()) +
                              " -kdfopt hexxcghash:" + testsupport::toHex(h) +
                              " -kdfopt hexsession_id:" + testsupport::toHex(sid) +
                              " -kdfopt type:" + std::string(1, w.letter) + " SSHKDF";
            testsupport::OracleResult r = testsupport::runOracle(cmd);
            ASSERT_EQ(r.exitCode, 0) << cmd << testsupport::toString(probe.out);
            std::string want = testsupport::toString(r.out);
            std::string hex;
            // openssl prints upper-case hex with colons between the bytes and a newline at the
            // end; this brings it to the form that toHex gives.
            for (char ch : want)
                if (ch != ':' && ch != '\n') hex += static_cast<char>(std::tolower(ch));
            EXPECT_EQ(testsupport::toHex(w.got->getData(), w.got->getSize()), hex) << w.letter << " " << kex;
        }
    }
}

// The server's identification against scripted servers that send some
// lines and then close: lines before it, old versions, quirks by version,
// and a line without end.
TEST(SshLogic, ServerIdentificationLines) {
    // A server whose version is accepted still fails, because it closes without a KEXINIT; the
    // error about the first key exchange packet therefore shows that the identification got
    // through. The flags are the state left by the version quirks: FlowSsh turns on the RSA
    // preference, OpenSSH_4.3 turns CTR off, and F-SECURE 2.1.0 sets hmacBug while 3.0 does not.
    struct Case {
        std::string script;
        const char *error;
        bool preferRsa, allowCtr, hmacBug;
    } cases[] = {
        {"hello\r\nworld\nSSH-1.5-old\r\n", "The older SSH v1.* protocol is not supported.", false, true,
         false},
        {"SSH-1.99-compat\r\n", "Failed to read 1st key exchange packet", false, true, false},
        {"SSH-2.0-FlowSsh 3\r\n", "Failed to read 1st key exchange packet", true, true, false},
        {"SSH-2.0-OpenSSH_4.3\r\n", "Failed to read 1st key exchange packet", false, false, false},
        {"SSH-2.0-2.1.0 F-SECURE SSH\r\n", "Failed to read 1st key exchange packet", false, true, true},
        {"SSH-2.0-3.0 F-SECURE SSH\r\n", "Failed to read 1st key exchange packet", false, true, false},
        {"no version here\r\n", "Failed to read initial server version string", false, true, false},
        {std::string(70000, 'A'), "Too much data before the end of the server's version line.", false, true,
         false},
    };
    for (const Case &c : cases) {
        const std::string script = c.script;
        nettest::LoopbackPeer peer([script](plat::SocketHandle sock) {
            char ch = 0;
            // The peer answers only after the client's own identification line, so the client must
            // send that line without waiting for the server's. The loop also ends when the
            // connection closes.
            while (nettest::recvExact(sock, &ch, 1) && ch != '\n') {
            }
            nettest::sendStr(sock, script);
        });
        SshTransport t;
        Logger log;
        EXPECT_FALSE(connectToPeer(t, peer.port(), 5000, log));
        const std::string text = logText(log);
        EXPECT_NE(text.find(c.error), std::string::npos) << c.error << "\n" << text.substr(0, 3000);
        // The flags are checked in every row, so a quirk that reached a server it is not meant for
        // would show as well.
        EXPECT_EQ(t.preferRsaHostKey, c.preferRsa) << c.script.substr(0, 40);
        EXPECT_EQ(t.allowCtr, c.allowCtr) << c.script.substr(0, 40);
        EXPECT_EQ(t.hmacBug, c.hmacBug) << c.script.substr(0, 40);
        if (c.script.find("hello") == 0) {
            EXPECT_NE(text.find("initialDataFromSshServer: hello"), std::string::npos);
            EXPECT_NE(text.find("Velbrin only implements the SSH v2.0 (or greater) protocol."),
                      std::string::npos);
        }
        // The preference must also change what is sent: the host key list turns from
        // ssh-dss,ssh-rsa to ssh-rsa,ssh-dss.
        if (c.preferRsa) {
            EXPECT_NE(text.find("Preference automatically given to RSA host key algorithm"),
                      std::string::npos);
            DataBuffer k;
            t.buildKexInit(k);
            EXPECT_NE(
                std::string(reinterpret_cast<const char *>(k.getData()), k.getSize()).find("ssh-rsa,ssh-dss"),
                std::string::npos);
        }
    }
}

// One unencrypted binary packet (RFC 4253, section 6) around a payload.
std::string sshPacket(const DataBuffer &payload) {
    // The length field, the padding length byte, the payload and the padding must together be a
    // multiple of 8, with at least four bytes of padding. A payload of 1 byte gives 8 - 6 = 2, too
    // few, so 10 are used and the packet has 16 bytes. A payload of 3 bytes gives 8 and also 16
    // bytes in all.
    uint32_t padding = 8 - (5 + payload.getSize()) % 8;
    if (padding < 4) padding += 8;
    DataBuffer p;
    // The length does not count its own four bytes, but does count the padding length byte.
    sshPackUint32(1 + payload.getSize() + padding, p);
    sshPackByte(static_cast<uint8_t>(padding), p);
    p.appendDb(payload);
    for (uint32_t i = 0; i < padding; ++i) sshPackByte(0, p);
    return std::string(reinterpret_cast<const char *>(p.getData()), p.getSize());
}

// Reads one unencrypted packet from the client into `payload`, which stays
// empty when the client closed first.
void readClientPacket(plat::SocketHandle s, DataBuffer &payload) {
    uint8_t len[4];
    payload.clear();
    if (!nettest::recvExact(s, len, 4)) return;
    // The first byte is widened to unsigned before the shift, because a value of 128 or more
    // shifted by 24 would not fit a signed int.
    const uint32_t n = static_cast<uint32_t>(len[0]) << 24 | len[1] << 16 | len[2] << 8 | len[3];
    // The limit is checked before the body is allocated, so a wrong length cannot ask for a huge
    // buffer or leave no room for the padding length byte.
    if (n < 1 || n > 35000) return;
    std::string body(n, '\0');
    if (!nettest::recvExact(s, &body[0], n)) return;
    // The cast keeps a padding of 128 or more from turning negative where char is signed.
    const uint32_t padding = static_cast<uint8_t>(body[0]);
    // The test keeps the unsigned subtraction from wrapping. With a length of 12 and a padding of
    // 10, one byte of payload is left.
    if (padding + 1 <= n) payload.append(body.data() + 1, n - 1 - padding);
}

// A scripted server's KEXINIT that lists "none" for the MAC or the cipher:
// the client's own KEXINIT, as it arrives, offers "none" in neither, and the
// client goes on to the key exchange only when the server also lists a MAC
// and a cipher the client has; the choice is never "none".
TEST(SshLogic, NoneIsNeverOfferedNorTakenForMacOrCipher) {
    struct Case {
        const char *cipher, *mac;
        const char *error;  // null: the key exchange goes on
        const char *chosen;
    } cases[] = {
        {"aes128-ctr", "none", "Unable to agree upon server-to-client MAC algorithm.", nullptr},
        {"none", "hmac-sha1", "Unable to agree upon server-to-client encryption algorithm.", nullptr},
        {"none,aes128-ctr", "none,hmac-md5", nullptr, "MAC: HMAC-MD5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.cipher) + " / " + c.mac);
        // Guards clientKexInit and nextType, which the peer's handler writes while the test waits
        // for them. All three are declared before the peer because the handler holds references to
        // them.
        std::mutex lock;
        DataBuffer clientKexInit;
        // Stays -1 until the handler is done. Then it is 0 if the client closed without another
        // packet, or else the type of the packet that followed its KEXINIT.
        int nextType = -1;
        nettest::LoopbackPeer peer([&](plat::SocketHandle s) {
            nettest::sendStr(s, "SSH-2.0-ScriptedPeer\r\n");
            char ch = 0;
            while (nettest::recvExact(s, &ch, 1) && ch != '\n') {
            }
            DataBuffer kexinit, next;
            // The client's KEXINIT is read before the server's is sent, so it cannot depend on
            // what the server lists.
            readClientPacket(s, kexinit);
            DataBuffer server;
            serverKexInit(server, "diffie-hellman-group14-sha1", "ssh-rsa", c.cipher, c.mac, "none");
            nettest::sendStr(s, sshPacket(server));
            // Waits for the client's next packet or for the end of the connection, whichever comes
            // first.
            readClientPacket(s, next);
            std::lock_guard<std::mutex> g(lock);
            clientKexInit.appendDb(kexinit);
            nextType = next.getSize() ? next.getData()[0] : 0;
        });
        Logger log;
        {
            // Its end closes the connection, which ends the peer's last read.
            SshTransport t;
            // The connect fails in the good row too, since the script does not answer the key
            // exchange. Success is judged by the log and by the packet type instead.
            EXPECT_FALSE(connectToPeer(t, peer.port(), 2000, log));
        }
        const std::string text = logText(log);
        EXPECT_EQ(text.find("MAC: None"), std::string::npos) << text;
        if (c.error) {
            EXPECT_NE(text.find(c.error), std::string::npos) << text;
        } else {
            EXPECT_NE(text.find(c.chosen), std::string::npos) << text;
            EXPECT_NE(text.find("Encryption: 128-bit AES CTR"), std::string::npos) << text;
        }
        // Waits at most about two seconds, 200 times 10 ms, for the handler to store its results.
        // The lock is released before each sleep, or the handler could not get it. If the time
        // runs out, nextType is still -1 and the check below fails.
        for (int i = 0; i < 200; ++i) {
            {
                std::lock_guard<std::mutex> g(lock);
                if (nextType >= 0) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::lock_guard<std::mutex> g(lock);
        // KEXDH_INIT (30) follows only when the choice succeeded.
        EXPECT_EQ(c.error ? 0 : 30, nextType);
        // The size must be known before the type byte is read and the parsing starts at offset 17.
        ASSERT_GT(clientKexInit.getSize(), 17u);
        EXPECT_EQ(20, clientKexInit.getData()[0]);
        uint32_t pos = 17;
        ExtPtrArray names;
        names.setOwnsObjects(true);
        StringBuffer list;
        // The eight lists are key exchange, host key, two of ciphers, two of MACs and two of
        // compression. Numbers 2 to 5 are therefore the ciphers and MACs; the compression lists
        // may offer "none".
        for (int i = 0; i < 8; ++i) {
            ASSERT_TRUE(sshParseNameList(clientKexInit, pos, names, list)) << i;
            if (i >= 2 && i < 6)
                EXPECT_EQ(("," + std::string(list.getString()) + ",").find(",none,"), std::string::npos)
                    << i << ": " << list.getString();
        }
    }
}

}  // namespace
