// Handshake messages: the built forms, the splitting of records into
// messages, the parsers' checks and the queue's order.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/StringBuffer.h"
#include "pki/VelbrinX509.h"
#include "runtime/LogNull.h"
#include "runtime/Logger.h"
#include "tests/support/Oracle.h"
#include "tests/tls/TlsTestUtil.h"
#include "tls/TlsCertificateRequest.h"
#include "tls/TlsCertificates.h"
#include "tls/TlsClientKeyExchange.h"
#include "tls/TlsFinished.h"
#include "tls/TlsRawRecord.h"

using namespace testsupport;

namespace {

using V = std::vector<uint8_t>;

using tlstest::cat;

V msg(uint8_t type, const V &body) {
    return tlstest::handshakeMessage(type, body);
}

// The DER of the name CN=Test CA.
const V kCaName = {0x30, 0x12, 0x31, 0x10, 0x30, 0x0e, 0x06, 0x03, 0x55, 0x04,
                   0x03, 0x0c, 0x07, 'T',  'e',  's',  't',  ' ',  'C',  'A'};

// Byte 34 is the session id length, after 2 version and 32 random bytes; the table test patches it
// by that offset. Without a session id the body is 38 bytes, and extra adds surplus bytes behind
// the compression method.
V serverHelloBody(size_t sidLen, size_t extra = 0) {
    V b = {3, 1};
    V r = tlstest::pattern(50, 32);
    b.insert(b.end(), r.begin(), r.end());
    b.push_back((uint8_t)sidLen);
    for (size_t i = 0; i < sidLen; ++i) b.push_back((uint8_t)i);
    b.push_back(0x00);
    b.push_back(0x2F);
    b.push_back(0);
    for (size_t i = 0; i < extra; ++i) b.push_back(0);
    return b;
}

// Builds a certificate list from filler bytes, which is enough because splitting the message does
// not parse the certificates. Sizes 300 and 5 give entries of 303 and 8 bytes, so the list length
// is 311, sent as 00 01 37. The whole list must stay below 65536 bytes.
V certBody(std::initializer_list<size_t> sizes) {
    V list;
    for (size_t n : sizes) {
        list.push_back(0);
        list.push_back((uint8_t)(n >> 8));
        list.push_back((uint8_t)n);
        for (size_t i = 0; i < n; ++i) list.push_back((uint8_t)(0x30 + i));
    }
    V b = {0, (uint8_t)(list.size() >> 8), (uint8_t)list.size()};
    b.insert(b.end(), list.begin(), list.end());
    return b;
}

// Passes the bytes as the body of one handshake record, without a socket. The result is the number
// of complete messages found, 0 when more bytes are needed, or -1 on failure; err receives only
// this call's log.
int32_t feed(TlsProtocol &e, const V &bytes, std::string *err = nullptr) {
    TlsRawRecord rec;
    rec.contentType = 22;
    if (!bytes.empty()) rec.body.append(bytes.data(), (uint32_t)bytes.size());
    Logger log;
    const int32_t r = e.processHandshakeRecord(rec, nullptr, log);
    if (err) {
        StringBuffer sb;
        log.getLastErrorText(sb);
        *err = sb.getString();
    }
    return r;
}

TEST(TlsHandshakeRecords, SplitsAndJoinsMessagesAcrossRecords) {
    TlsProtocol e;
    const V sh = msg(2, serverHelloBody(0)), cert = msg(11, certBody({300, 5})), done = msg(14, {});
    // Three messages in one record, queued in order.
    EXPECT_EQ(feed(e, cat({sh, cert, done})), 3);
    EXPECT_EQ(e.handshakeQueue.getSize(), 3);
    EXPECT_EQ(e.peekHandshakeType(), 2);
    // The hashed bytes include the 4-byte header of each message.
    EXPECT_EQ(e.handshakeBytes.getSize(), sh.size() + cert.size() + done.size());

    // One Certificate message over three records, the first cut inside the header.
    TlsProtocol f;
    // Two of the four header bytes: the message length is not known yet, so the bytes are kept and
    // no message is counted.
    EXPECT_EQ(feed(f, V(cert.begin(), cert.begin() + 2)), 0);
    EXPECT_EQ(feed(f, V(cert.begin() + 2, cert.begin() + 100)), 0);
    EXPECT_EQ(f.handshakeQueue.getSize(), 0);
    // Messages are counted when they complete, so the record bringing the last part reports 1.
    EXPECT_EQ(feed(f, V(cert.begin() + 100, cert.end())), 1);
    ASSERT_EQ(f.peekHandshakeType(), 11);
    LogNull log;
    TlsCertificates *c = f.dequeueCertificates(log);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->numCerts(), 2);
    DataBuffer der;
    EXPECT_TRUE(c->getCertDer(1, der));
    EXPECT_EQ(der.getSize(), 5u);
    // An index past the end also empties the output, so the 5 bytes of the previous certificate
    // cannot be mistaken for this one.
    EXPECT_FALSE(c->getCertDer(2, der));
    EXPECT_EQ(der.getSize(), 0u);
    delete c;
    // Nothing may stay behind after the join, or the next record would be read as the rest of an
    // old message.
    EXPECT_EQ(f.partialHandshake.getSize(), 0u);

    // A record ending 2 bytes into the next header keeps those bytes.
    TlsProtocol g;
    EXPECT_EQ(feed(g, cat({done, V(sh.begin(), sh.begin() + 2)})), 1);
    EXPECT_EQ(g.partialHandshake.getSize(), 2u);
    EXPECT_EQ(feed(g, V(sh.begin() + 2, sh.end())), 1);
    EXPECT_EQ(g.handshakeQueue.getSize(), 2);
}

TEST(TlsHandshakeRecords, HashedBytesAndSpecialTypes) {
    TlsProtocol e;
    // HelloRequest is queued but not hashed; ServerKeyExchange is hashed and dropped.
    const V hr = msg(0, {}), ske = msg(12, {1, 2, 3});
    EXPECT_EQ(feed(e, hr), 1);
    EXPECT_EQ(e.handshakeBytes.getSize(), 0u);
    EXPECT_EQ(e.peekHandshakeType(), 0);
    // The result still counts the dropped message, so it can be higher than the number of messages
    // added to the queue.
    EXPECT_EQ(feed(e, ske), 1);
    EXPECT_EQ(e.handshakeBytes.getSize(), ske.size());
    EXPECT_EQ(e.handshakeQueue.getSize(), 1);

    // Type 3 fails the record; earlier messages stay queued; the failing one
    // was hashed before it was parsed.
    TlsProtocol f;
    std::string err;
    const V done = msg(14, {}), bad = msg(3, {1});
    // The failure ends the record: the second ServerHelloDone is neither queued nor hashed, as the
    // sums below show.
    EXPECT_EQ(feed(f, cat({done, bad, done})), -1);
    EXPECT_EQ(f.handshakeQueue.getSize(), 1);
    EXPECT_EQ(f.handshakeBytes.getSize(), done.size() + bad.size());

    // A message announced beyond 256 KiB is refused at its header, before its
    // body is collected; one just at the bound is waited for.
    TlsProtocol big;
    // Length 0x040001 is 262145, one more than 256 KiB.
    EXPECT_EQ(feed(big, {11, 0x04, 0x00, 0x01}, &err), -1);
    EXPECT_NE(err.find("Handshake message too large."), std::string::npos);
    EXPECT_EQ(feed(big, {11, 0x04, 0x00, 0x00, 0, 0}), 0);
    // Only the 6 bytes of the second record are held; the refused 4-byte header was not kept in
    // front of them.
    EXPECT_EQ(big.partialHandshake.getSize(), 6u);

    // An empty body for a type that needs one.
    EXPECT_EQ(feed(f, msg(2, {}), &err), -1);
    EXPECT_NE(err.find("Empty handshake message."), std::string::npos);
}

struct ParseCase {
    const char *what;
    uint8_t type;
    // The message body without its header. The header is added with the true length, so only the
    // lengths inside the body can be wrong.
    V body;
    bool ok;
    const char *error;  // expected in the error log, or "" for none
};

TEST(TlsHandshakeParsers, Table) {
    V sh38 = serverHelloBody(0);
    V sh1 = {3};
    // Version and random only, cut just before the session id length.
    V sh34 = V(sh38.begin(), sh38.begin() + 34);
    V shSid = serverHelloBody(0);
    shSid[34] = 5;  // announces 5 session-id bytes; 3 bytes follow
    // Ends right after the cipher suite, leaving out the compression byte.
    V shSuite = V(sh38.begin(), sh38.begin() + 37);
    V ch = [] {
        TlsClientHello h;
        V r = tlstest::pattern(1, 32);
        h.random.append(r.data(), 32);
        // The length is given because the bytes contain zeros, which would end a plain C string at
        // once.
        h.cipherSuites.append("\x00\x35\x00\x2F", 4);
        h.compressionMethods.appendChar(0);
        DataBuffer out;
        LogNull log;
        h.buildMessage(out, log);
        // Drops the 4-byte header that buildMessage writes, since the loop below adds one again.
        return V(out.getData() + 4, out.getData() + out.getSize());
    }();
    // Without the last 2 bytes both the compression count and its one method are missing.
    V chNoComp = V(ch.begin(), ch.end() - 2);
    V chBadSuites = ch;
    // Offset 36 is the low byte of the suite list length, after version, random, an empty session
    // id and the high byte. It now says 64 while only 6 bytes follow.
    chBadSuites[36] = 0x40;
    const std::vector<ParseCase> cases = {
        {"ServerHello 38 bytes", 2, sh38, true, ""},
        {"ServerHello with a session id", 2, serverHelloBody(32), true, ""},
        {"ServerHello 39 bytes", 2, serverHelloBody(0, 1), false, "ServerHello too long."},
        {"ServerHello 1 byte", 2, sh1, false, "ServerHello too short (1)."},
        {"ServerHello ends after random", 2, sh34, false, "ServerHello too short (2)."},
        {"ServerHello session id too long", 2, V(shSid.begin(), shSid.begin() + 38), false,
         "ServerHello too short (3)."},
        {"ServerHello no compression", 2, shSuite, false, "ServerHello too short (4)."},
        {"Certificate empty list", 11, {0, 0, 0}, true, ""},
        {"Certificate 2 bytes", 11, {0, 0}, false, "Zero-length Certificate message"},
        {"Certificate list length wrong",
         11,
         {0, 0, 4, 0, 0, 0},
         false,
         "Total certificate message length is incorrect."},
        {"Certificate length cut", 11, {0, 0, 2, 0, 0}, false, "Certificate message too short (1)"},
        {"Certificate too long", 11, {0, 0, 4, 0, 0, 9, 1}, false, "Certificate message too short (2)"},
        {"CertificateRequest no names", 13, {1, 1, 0, 0}, true, ""},
        {"CertificateRequest one name", 13, cat({{2, 1, 2, 0, 22, 0, 20}, kCaName}), true, ""},
        {"CertificateRequest list length cut", 13, {1, 1, 0}, false, "CertificateRequest message too short"},
        {"CertificateRequest 2 bytes", 13, {1, 1}, false, "Invalid CertificateRequest message"},
        {"CertificateRequest types run out", 13, {9, 1, 2}, false, "CertificateRequest message too short"},
        {"CertificateRequest list length wrong",
         13,
         {1, 1, 0, 5, 0, 2, 0x30, 0},
         false,
         "CertificateRequest message too short"},
        {"CertificateRequest name too long",
         13,
         {1, 1, 0, 4, 0, 9, 0x30, 0},
         false,
         "CertificateRequest message too short"},
        {"CertificateRequest name not DER",
         13,
         {1, 1, 0, 4, 0, 2, 0x04, 0},
         false,
         "Invalid DistinguishedName DER"},
        {"Finished 36 bytes", 20, V(36, 7), true, ""},
        {"Finished 12 bytes", 20, V(12, 7), true, ""},
        {"Finished 37 bytes", 20, V(37, 7), false, "Finished message is too long"},
        {"ClientHello", 1, ch, true, ""},
        {"ClientHello short", 1, V(ch.begin(), ch.begin() + 20), false, "ClientHello too short (1)."},
        {"ClientHello no compression", 1, chNoComp, false, "ClientHello too short (6)."},
        {"ClientHello suite list too long", 1, chBadSuites, false, "ClientHello too short (5)."},
        {"CertificateVerify", 15, {0, 2, 9, 9}, true, ""},
        {"CertificateVerify 1 byte", 15, {0}, false, "Invalid signature length"},
        {"CertificateVerify length wrong", 15, {0, 3, 9, 9}, false, "Invalid signature length"},
        {"ClientKeyExchange", 16, {0, 2, 9, 9}, true, ""},
        {"ClientKeyExchange 1 byte", 16, {0}, false, "Zero-length ClientKeyExchange message"},
    };
    for (const ParseCase &c : cases) {
        TlsProtocol e;
        std::string err;
        const int32_t r = feed(e, msg(c.type, c.body), &err);
        EXPECT_EQ(r, c.ok ? 1 : -1) << c.what;
        // A message that fails its parser must not be queued, not even half filled.
        EXPECT_EQ(e.handshakeQueue.getSize(), c.ok ? 1 : 0) << c.what;
        // Accepted cases have an empty text here and skip the search.
        if (*c.error) EXPECT_NE(err.find(c.error), std::string::npos) << c.what << ": " << err;
        if (c.ok) EXPECT_EQ(e.peekHandshakeType(), c.type) << c.what;
    }
}

TEST(TlsHandshakeParsers, FieldsOfParsedMessages) {
    TlsProtocol e;
    LogNull log;
    // Parsing does not check the order of a handshake: a Finished is taken here straight after a
    // ServerHello, and before a CertificateRequest.
    ASSERT_EQ(
        feed(e, cat({msg(2, serverHelloBody(4)), msg(20, V(12, 0xAB)), msg(13, {5, 1, 2, 3, 4, 5, 0, 0})})),
        3);
    TlsServerHello *sh = e.dequeueServerHello(log);
    ASSERT_NE(sh, nullptr);
    EXPECT_EQ(sh->majorVersion, 3u);
    EXPECT_EQ(sh->minorVersion, 1u);
    EXPECT_EQ(sh->random.getSize(), 32u);
    EXPECT_EQ(sh->sessionId.getSize(), 4u);
    const uint8_t aes[2] = {0, 0x2F}, other[2] = {0, 0x35};
    EXPECT_TRUE(sh->isCipherSuite(aes));
    EXPECT_FALSE(sh->isCipherSuite(other));
    // A null suite is answered with false instead of being read.
    EXPECT_FALSE(sh->isCipherSuite(nullptr));
    // A dequeued message belongs to the caller, here and in the rest of the test.
    delete sh;
    // A typed dequeue never skips a message of another type.
    EXPECT_EQ(e.dequeueCertificates(log), nullptr);
    TlsFinished *fin = e.dequeueFinished(log);
    ASSERT_NE(fin, nullptr);
    EXPECT_EQ(fin->verifyDataLen, 12u);
    delete fin;
    TlsCertificateRequest *cr = e.dequeueCertificateRequest(log);
    ASSERT_NE(cr, nullptr);
    EXPECT_EQ(cr->numCertTypes, 4u);  // only the first four are kept
    EXPECT_EQ(cr->certTypes[3], 4u);
    EXPECT_EQ(cr->caNames.numStrings(), 0);
    delete cr;
    // An empty queue gives -1, since 0 is the type of a HelloRequest.
    EXPECT_EQ(e.peekHandshakeType(), -1);

    // CA names are kept as text.
    ASSERT_EQ(feed(e, msg(13, cat({{1, 1, 0, 44, 0, 20}, kCaName, {0, 20}, kCaName}))), 1);
    cr = e.dequeueCertificateRequest(log);
    ASSERT_NE(cr, nullptr);
    // The list length 44 covers two entries, each a 2-byte length and the 20 bytes of the name.
    ASSERT_EQ(cr->caNames.numStrings(), 2);
    StringBuffer name;
    EXPECT_TRUE(cr->caNames.getStr(1, name));
    EXPECT_STREQ(name.getString(), "CN=Test CA");
    delete cr;

    // A certificate from the message is parsed on request.
    Bytes der;
    {
        FILE *f = fopen(sourcePath("tests/pki/data/cert_v1.der").c_str(), "rb");
        ASSERT_NE(f, nullptr);
        uint8_t buf[4096];
        size_t n = fread(buf, 1, sizeof(buf), f);
        fclose(f);
        der.assign(buf, buf + n);
    }
    // The same nested lengths as in certBody, this time around a real certificate, because getX509
    // has to parse it.
    V list = {0, (uint8_t)(der.size() >> 8), (uint8_t)der.size()};
    list.insert(list.end(), der.begin(), der.end());
    V body = {0, (uint8_t)(list.size() >> 8), (uint8_t)list.size()};
    body.insert(body.end(), list.begin(), list.end());
    ASSERT_EQ(feed(e, msg(11, body)), 1);
    TlsCertificates *certs = e.dequeueCertificates(log);
    ASSERT_NE(certs, nullptr);
    VelbrinX509 x509;
    EXPECT_TRUE(certs->getX509(0, x509, log));
    // A real Logger for this one call, since the text of the failure is checked below.
    Logger lg;
    EXPECT_FALSE(certs->getX509(1, x509, lg));
    StringBuffer errs;
    lg.getLastErrorText(errs);
    EXPECT_NE(std::string(errs.getString()).find("Certificate not available in TlsCertificates object."),
              std::string::npos);
    delete certs;
    EXPECT_EQ(e.dequeueHandshakeMessage(log), nullptr);

    TlsProtocol f;
    ASSERT_EQ(feed(f, cat({msg(14, {}), msg(20, V(12, 1))})), 2);
    EXPECT_EQ(f.dequeueFinished(log), nullptr);
    // The refused dequeue removes nothing: the Finished waits behind the ServerHelloDone, and both
    // are still queued.
    EXPECT_EQ(f.handshakeQueue.getSize(), 2);

    // In SSL 3.0 the ClientKeyExchange body is the keys alone.
    TlsProtocol g;
    // Set before the record is fed, because parsing depends on it. Under SSL 3.0 all 4 bytes are
    // keys, while TLS would read the first two as the length 2.
    g.minorVersion = 0;
    ASSERT_EQ(feed(g, msg(16, {0, 2, 9, 9})), 1);
    TlsHandshakeMessage *m = g.dequeueHandshakeMessage(log);
    EXPECT_EQ(static_cast<TlsClientKeyExchange *>(m)->exchangeKeys.getSize(), 4u);
    delete m;
}

TEST(TlsHandshakeBuild, BuiltFormsParseBack) {
    LogNull log;
    // ClientKeyExchange with 128 key bytes: 134 bytes in TLS, 132 in SSL 3.0.
    TlsClientKeyExchange cke;
    V keys = tlstest::pattern(3, 128);
    cke.exchangeKeys.append(keys.data(), 128);
    DataBuffer tls, ssl3;
    // The first argument is the minor version and decides whether the keys get a 2-byte length in
    // front.
    ASSERT_TRUE(cke.buildMessage(1, tls, log));
    ASSERT_TRUE(cke.buildMessage(0, ssl3, log));
    ASSERT_EQ(tls.getSize(), 134u);
    ASSERT_EQ(ssl3.getSize(), 132u);
    // Type 16 and length 0x82, which is 130: the key length 0x0080 and 128 key bytes.
    EXPECT_EQ(toHex(tls.getData(), 6), "100000820080");
    // Length 0x80, which is 128: the keys follow the header directly.
    EXPECT_EQ(toHex(ssl3.getData(), 4), "10000080");

    // Finished: header and the verify data.
    TlsFinished fin;
    fin.verifyDataLen = 12;
    memset(fin.verifyData, 0x5A, 12);
    DataBuffer f;
    ASSERT_TRUE(fin.buildMessage(f));
    // Type 20 (0x14), a 3-byte length of 12, then the verify data unchanged.
    EXPECT_EQ(toHex(f.getData(), f.getSize()), "1400000c5a5a5a5a5a5a5a5a5a5a5a5a");

    // ClientHello round trip through the parser.
    TlsClientHello ch;
    ch.majorVersion = 3;
    ch.minorVersion = 0;
    V r = tlstest::pattern(9, 32);
    ch.random.append(r.data(), 32);
    ch.sessionId.append("abc", 3);
    ch.cipherSuites.append("\x00\x35\x00\x2F\x00\x0A\x00\x05\x00\x04", 10);
    ch.compressionMethods.appendChar(0);
    DataBuffer hello;
    ASSERT_TRUE(ch.buildMessage(hello, log));
    // The terms follow the wire order: message header, version, random, session id with its
    // length, suites with theirs, compression count and method.
    EXPECT_EQ(hello.getSize(), 4u + 2 + 32 + 1 + 3 + 2 + 10 + 1 + 1);
    TlsProtocol e;
    // The built message already carries its header, so it goes in as it is, without msg().
    ASSERT_EQ(feed(e, V(hello.getData(), hello.getData() + hello.getSize())), 1);
    TlsClientHello *back = static_cast<TlsClientHello *>(e.dequeueHandshakeMessage(log));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->minorVersion, 0u);
    EXPECT_TRUE(back->random.equals(ch.random));
    EXPECT_TRUE(back->sessionId.equals(ch.sessionId));
    EXPECT_TRUE(back->cipherSuites.equals(ch.cipherSuites));
    EXPECT_TRUE(back->compressionMethods.equals(ch.compressionMethods));
    delete back;
    // A session id longer than its length byte allows is refused.
    TlsClientHello big;
    // One byte more than 32, the longest session id the protocol permits.
    V sid(33, 1);
    big.sessionId.append(sid.data(), 33);
    DataBuffer out;
    EXPECT_FALSE(big.buildMessage(out, log));

    // Names in the log.
    Logger lg;
    TlsProtocol::handshakeTypeName("t", 20, lg);
    // 99 is not a handshake type. It must be logged as invalid together with its value in hex,
    // 0x63.
    TlsProtocol::handshakeTypeName("t", 99, lg);
    StringBuffer sb;
    lg.getLastErrorText(sb);
    EXPECT_NE(std::string(sb.getString()).find("HandshakeFinished"), std::string::npos);
    EXPECT_NE(std::string(sb.getString()).find("Invalid code for handshake message."), std::string::npos);
    EXPECT_NE(std::string(sb.getString()).find("0x63"), std::string::npos);
}

}  // namespace
