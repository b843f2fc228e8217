// NTLM messages: Type 1 layouts, Type 2 decoding and its rejections, Type 3
// contents, and the version 1 responses against the published worked
// examples and python3-ntlm-auth.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "cipher/ClsEncode.h"
#include "core/ContentCoding.h"
#include "core/DataBuffer.h"
#include "core/XString.h"
#include "net/ClsNtlm.h"
#include "platform/CodePages.h"
#include "tests/net/NetTestUtil.h"
#include "tests/support/Oracle.h"

using namespace nettest;
using testsupport::toHex;

namespace {

void fromB64(XString &x, DataBuffer &d) {
    ContentCoding cc;
    cc.decodeBase64(x.getUtf8(), (uint32_t)x.getSizeUtf8(), d);
}

std::string hexOf(const DataBuffer &d) {
    return toHex(d.getData(), d.getSize());
}

uint32_t u32(const DataBuffer &d, uint32_t off) {
    const uint8_t *p = d.getData() + off;
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
uint16_t u16(const DataBuffer &d, uint32_t off) {
    return (uint16_t)(d.getData()[off] | d.getData()[off + 1] << 8);
}

void put32(std::string &m, size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) m[off + i] = (char)(v >> (8 * i));
}
void put16(std::string &m, size_t off, uint16_t v) {
    m[off] = (char)v;
    m[off + 1] = (char)(v >> 8);
}

// A Type 2 message with the given flags, challenge, target name and info.
std::string type2(uint32_t flags, const std::string &challenge, const std::string &target,
                  const std::string &info) {
    std::string m(48, '\0');
    memcpy(&m[0], "NTLMSSP", 8);
    put32(m, 8, 2);
    put16(m, 12, (uint16_t)target.size());
    put16(m, 14, (uint16_t)target.size());
    put32(m, 16, 48);
    put32(m, 20, flags);
    memcpy(&m[24], challenge.data(), 8);
    put16(m, 40, (uint16_t)info.size());
    put16(m, 42, (uint16_t)info.size());
    put32(m, 44, (uint32_t)(48 + target.size()));
    return m + target + info;
}

std::string avPair(uint16_t id, const std::string &utf16) {
    std::string e(4, '\0');
    put16(e, 0, id);
    put16(e, 2, (uint16_t)utf16.size());
    return e + utf16;
}

std::string utf16(const char *s) {
    std::string o;
    for (; *s; ++s) {
        o.push_back(*s);
        o.push_back(0);
    }
    return o;
}

void toB64(const std::string &bytes, XString &out) {
    StringBuffer sb;
    ContentCoding::encodeBase64NoCrlf(bytes.data(), (uint32_t)bytes.size(), sb);
    out.setFromUtf8(sb.getString());
}

const std::string kServerChallenge("\x01\x23\x45\x67\x89\xab\xcd\xef", 8);
const uint8_t kClientChallenge[8] = {0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa};

ClsNtlm *makeNtlm(const char *user, const char *pass, const char *domain, const char *ws) {
    ClsNtlm *n = new ClsNtlm();
    XString x;
    x.setFromUtf8(user);
    n->put_Username(x);
    x.setFromUtf8(pass);
    n->put_Password(x);
    x.setFromUtf8(domain);
    n->put_Domain(x);
    x.setFromUtf8(ws);
    n->put_Workstation(x);
    n->setClientChallengeForTest(kClientChallenge);
    return n;
}

}  // namespace

TEST(Ntlm, Type1Layouts) {
    struct Case {
        const char *domain, *ws;
        uint32_t flags;
        uint32_t size;
    } cases[] = {{"", "", 0x88207, 32},
                 {"", "WS01", 0x8a207, 36},
                 {"DOM", "", 0x89207, 35},
                 {"DOM", "WS01", 0x8b207, 39}};
    for (const Case &c : cases) {
        std::unique_ptr<ClsNtlm> n(makeNtlm("u", "p", c.domain, c.ws));
        Logger log;
        XString t1;
        ASSERT_TRUE(n->genType1(t1, log));
        DataBuffer d;
        fromB64(t1, d);
        ASSERT_EQ(d.getSize(), c.size) << c.domain << "/" << c.ws;
        EXPECT_EQ(memcmp(d.getData(), "NTLMSSP\0", 8), 0);
        EXPECT_EQ(u32(d, 8), 1u);
        EXPECT_EQ(u32(d, 12), c.flags);
        EXPECT_EQ(n->get_NegotiateFlags(), c.flags);
        if (!*c.domain) EXPECT_EQ(hexOf(d).substr(32, 16), std::string(16, '0'));
        if (*c.domain) EXPECT_EQ(u32(d, 20), 32u);
        if (*c.ws) EXPECT_EQ(u32(d, 28), 32u + (uint32_t)strlen(c.domain));
        EXPECT_NE(logText(log).find("t1_flags"), std::string::npos);
    }
}

TEST(Ntlm, PublishedVersion1Examples) {
    std::unique_ptr<ClsNtlm> n(makeNtlm("User", "Password", "Domain", "COMPUTER"));
    XString pw;
    pw.setFromUtf8("Password");
    DataBuffer nt;
    ClsNtlm::ntHash(pw, nt);
    EXPECT_EQ(hexOf(nt), "a4f49c406510bdcab6824ee7c30fd852");
    Logger log;
    DataBuffer lmr, ntr;
    const uint8_t *sc = reinterpret_cast<const uint8_t *>(kServerChallenge.data());
    // Without extended session security the LM field is a copy of the NT
    // response ("NTLM response only"), with 0x400 or without it: never the
    // published LM response 98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13.
    for (uint32_t flags : {0x00000201u, 0x00000601u, 0x00000205u, 0x00000001u}) {
        n->computeNtlmV1Response(sc, kClientChallenge, flags, lmr, ntr, log);
        EXPECT_EQ(hexOf(ntr), "67c43011f30298a2ad35ece64f16331c44bdbed927841f94") << flags;
        EXPECT_EQ(hexOf(lmr), hexOf(ntr)) << flags;
    }
    // Extended session security.
    n->computeNtlmV1Response(sc, kClientChallenge, 0x00080201, lmr, ntr, log);
    EXPECT_EQ(hexOf(ntr), "7537f803ae367128ca458204bde7caf81e97ed2683267232");
    EXPECT_EQ(hexOf(lmr), "aaaaaaaaaaaaaaaa00000000000000000000000000000000");
    // Empty password: MD4 of nothing.
    XString empty;
    ClsNtlm::ntHash(empty, nt);
    EXPECT_EQ(hexOf(nt), "31d6cfe0d16ae931b73c59d7e0c089c0");
}

// The challenge's target name is shown in the log as text, whether the
// server sent it in UTF-16LE (Unicode chosen) or in the OEM code page.
TEST(Ntlm, Type2TargetNameIsLoggedAsText) {
    for (uint32_t serverFlags : {0x00088205u, 0x00088206u}) {
        std::unique_ptr<ClsNtlm> n(makeNtlm("User", "Password", "Domain", "COMPUTER"));
        Logger log;
        XString t1, t2, t3;
        n->genType1(t1, log);
        bool unicode = (serverFlags & 1) != 0;
        toB64(type2(serverFlags, kServerChallenge, unicode ? utf16("TESTDOM") : std::string("TESTDOM"),
                    avPair(2, utf16("DOMAIN")) + std::string(4, '\0')),
              t2);
        ASSERT_TRUE(n->genType3(t2, t3, log)) << logText(log);
        EXPECT_NE(logText(log).find("TargetName: TESTDOM"), std::string::npos) << logText(log);
    }
}

TEST(Ntlm, Type3ContentsUnicodeAndOem) {
    for (uint32_t serverFlags : {0x00088205u, 0x00088206u}) {
        std::unique_ptr<ClsNtlm> n(makeNtlm("User", "Password", "Domain", "COMPUTER"));
        Logger log;
        XString t1, t2, t3;
        n->genType1(t1, log);
        toB64(type2(serverFlags, kServerChallenge, "Domain",
                    avPair(2, utf16("DOMAIN")) + avPair(1, utf16("SERVER")) + std::string(4, '\0')),
              t2);
        ASSERT_TRUE(n->genType3(t2, t3, log)) << logText(log);
        DataBuffer d;
        fromB64(t3, d);
        ASSERT_GE(d.getSize(), 64u);
        EXPECT_EQ(u32(d, 8), 3u);
        uint32_t flags = u32(d, 60);
        EXPECT_EQ(flags, 0x8b207u & serverFlags);
        bool unicode = (serverFlags & 1) != 0;
        // Values follow the 64-byte header: domain, user, workstation, LM, NT.
        EXPECT_EQ(u32(d, 28 + 4), 64u);
        std::string domain((const char *)d.getData() + u32(d, 32), u16(d, 28));
        std::string user((const char *)d.getData() + u32(d, 40), u16(d, 36));
        EXPECT_EQ(domain, unicode ? utf16("Domain") : std::string("Domain"));
        EXPECT_EQ(user, unicode ? utf16("User") : std::string("User"));
        EXPECT_EQ(u16(d, 12), 24u);
        EXPECT_EQ(u16(d, 20), 24u);
        std::string nt = toHex(d.getData() + u32(d, 24), 24);
        EXPECT_EQ(nt, "7537f803ae367128ca458204bde7caf81e97ed2683267232");
        EXPECT_EQ(hexOf(d).substr(104, 16), std::string(16, '0')) << "session key field";
        std::string text = logText(log);
        EXPECT_NE(text.find("DOMAIN"), std::string::npos);
        EXPECT_NE(text.find("SERVER"), std::string::npos);
        // Neither the responses nor the password reach the log.
        EXPECT_EQ(text.find("7537F803"), std::string::npos);
        EXPECT_EQ(text.find("7537f803"), std::string::npos);
        EXPECT_EQ(text.find("Password"), std::string::npos);
    }
}

TEST(Ntlm, Type2Rejections) {
    std::string good = type2(0x88205, kServerChallenge, "T", avPair(1, utf16("S")));
    struct Case {
        std::string msg;
        const char *error;
    } cases[] = {
        {good.substr(0, 47), "TYPE2 message is not long enough."},
        {"XTLMSSP" + good.substr(7), "Expected TYPE2 message to begin with NTLMSSP."},
        {[&] {
             std::string m = good;
             put32(m, 8, 3);
             return m;
         }(),
         "TYPE2 message type not equal to 2"},
        {[&] {
             std::string m = good;
             put16(m, 12, 200);
             return m;
         }(),
         "Failed to get target name from TYPE2 message."},
        {[&] {
             std::string m = good;
             put32(m, 16, 0xFFFFFFF0u);  // offset + length would wrap a 32-bit sum
             return m;
         }(),
         "Failed to get target name from TYPE2 message."},
        {[&] {
             std::string m = good;
             put32(m, 44, 0xFFFFFFFFu);
             return m;
         }(),
         "Failed to get target info data from TYPE2 message."},
    };
    for (const Case &c : cases) {
        std::unique_ptr<ClsNtlm> n(makeNtlm("u", "p", "", "w"));
        Logger log;
        XString t2, t3;
        toB64(c.msg, t2);
        EXPECT_FALSE(n->genType3(t2, t3, log)) << c.error;
        EXPECT_NE(logText(log).find(c.error), std::string::npos) << logText(log);
        EXPECT_NE(logText(log).find("Failed to decode TYPE2 input message."), std::string::npos);
        EXPECT_TRUE(t3.isEmpty());
    }
    Logger log;
    DataBuffer d;
    ClsNtlm::Type2 out;
    d.append(good.data(), 47);
    EXPECT_FALSE(ClsNtlm::decodeType2Bytes(d, out, log));
    EXPECT_NE(logText(log).find("47"), std::string::npos);
}

TEST(Ntlm, TargetInfoWalkStopsAtTheEnd) {
    // No terminating entry, and a last entry whose value runs past the end.
    std::string info =
        avPair(3, utf16("host.example")) + avPair(4, utf16("example")) + std::string("\x01\x00\x40\x00", 4);
    DataBuffer d;
    std::string m = type2(0x88205, kServerChallenge, "", info);
    d.append(m.data(), (uint32_t)m.size());
    ClsNtlm::Type2 out;
    Logger log;
    ASSERT_TRUE(ClsNtlm::decodeType2Bytes(d, out, log));
    EXPECT_STREQ(out.dnsComputer.getUtf8(), "host.example");
    EXPECT_STREQ(out.dnsDomain.getUtf8(), "example");
    EXPECT_TRUE(out.nbComputer.isEmpty());
}

// The same responses from python3-ntlm-auth (its MD4 replaced, since the
// system's hash library lacks it).
TEST(Ntlm, AgreesWithPythonNtlmAuth) {
    if (!testsupport::haveProgram("/usr/bin/python3")) GTEST_SKIP();
    auto probe = testsupport::runOracle("/usr/bin/python3 -c 'import ntlm_auth'");
    if (probe.exitCode != 0) GTEST_SKIP() << "python3-ntlm-auth not installed";
    std::string script =
        "import sys, struct\n"
        "import ntlm_auth.compute_hash as ch, ntlm_auth.compute_response as cr\n"
        "def md4(m):\n"
        "    f=lambda x,y,z:(x&y)|(~x&z); g=lambda x,y,z:(x&y)|(x&z)|(y&z); h=lambda x,y,z:x^y^z\n"
        "    rl=lambda v,s:((v<<s)|(v>>(32-s)))&0xffffffff\n"
        "    n=len(m); m+=b'\\x80'+b'\\0'*((55-n)%64)+struct.pack('<Q',n*8)\n"
        "    a,b,c,d=0x67452301,0xefcdab89,0x98badcfe,0x10325476\n"
        "    for i in range(0,len(m),64):\n"
        "        X=struct.unpack('<16I',m[i:i+64]); aa,bb,cc,dd=a,b,c,d\n"
        "        for k in range(16):\n"
        "            s=[3,7,11,19][k%4]; t=(a+f(b,c,d)+X[k])&0xffffffff; a,b,c,d=d,rl(t,s),b,c\n"
        "        for k in range(16):\n"
        "            s=[3,5,9,13][k%4]; j=(k%4)*4+k//4; t=(a+g(b,c,d)+X[j]+0x5a827999)&0xffffffff; "
        "a,b,c,d=d,rl(t,s),b,c\n"
        "        for k in range(16):\n"
        "            s=[3,9,11,15][k%4]; j=[0,8,4,12,2,10,6,14,1,9,5,13,3,11,7,15][k]; "
        "t=(a+h(b,c,d)+X[j]+0x6ed9eba1)&0xffffffff; a,b,c,d=d,rl(t,s),b,c\n"
        "        a,b,c,d=(a+aa)&0xffffffff,(b+bb)&0xffffffff,(c+cc)&0xffffffff,(d+dd)&0xffffffff\n"
        "    return struct.pack('<4I',a,b,c,d)\n"
        "import hashlib\n"
        "_new=hashlib.new\n"
        "class _M:\n"
        "    def __init__(s,d=b''): s.d=bytes(d)\n"
        "    def update(s,x): s.d+=x\n"
        "    def digest(s): return md4(s.d)\n"
        "hashlib.new=lambda n,d=b'',**k: _M(d) if n.lower()=='md4' else _new(n,d,**k)\n"
        "ch._ntowfv1=lambda p: md4(p.encode('utf-16-le'))\n"
        "for line in sys.stdin.read().splitlines():\n"
        "    pw,sc,cc=line.split(' ')\n"
        "    pw=bytes.fromhex(pw).decode('utf-8'); sc=bytes.fromhex(sc); cc=bytes.fromhex(cc)\n"
        "    nt=cr.ComputeResponse._get_NTLMv1_response(pw,sc)[0]\n"
        "    nt2=cr.ComputeResponse._get_NTLM2_response(pw,sc,cc)[0]\n"
        "    print(nt.hex(), nt2.hex())\n";
    const char *passwords[] = {"Password", "", "secret1", "A much longer password than fourteen",
                               "p@ss w0rd!"};
    std::string input, expected;
    auto rnd = testsupport::randomBytes(7, 16 * 5);
    for (int i = 0; i < 5; ++i) {
        const uint8_t *sc = rnd.data() + 16 * i, *cc = sc + 8;
        input += toHex(reinterpret_cast<const uint8_t *>(passwords[i]), strlen(passwords[i])) + " " +
                 toHex(sc, 8) + " " + toHex(cc, 8) + "\n";
        std::unique_ptr<ClsNtlm> n(makeNtlm("u", passwords[i], "", ""));
        Logger log;
        DataBuffer lm, nt, lm2, nt2;
        n->computeNtlmV1Response(sc, cc, 0x201, lm, nt, log);
        n->computeNtlmV1Response(sc, cc, 0x80201, lm2, nt2, log);
        EXPECT_EQ(hexOf(lm), hexOf(nt)) << passwords[i];
        expected += hexOf(nt) + " " + hexOf(nt2) + "\n";
    }
    // Python would put an empty line in for the empty password: hex of "" is "".
    auto r = testsupport::runOracle("/usr/bin/python3 -c \"$(cat <<'EOF'\n" + script + "EOF\n)\"",
                                    testsupport::toBytes(input));
    ASSERT_EQ(r.exitCode, 0) << testsupport::toString(r.out);
    EXPECT_EQ(testsupport::toString(r.out), expected);
}
