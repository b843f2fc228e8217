// Every decoder of outside text fed random bytes, and truncated prefixes of
// valid encodings, in a fixed-seed loop: run under the sanitizers this shows
// that no input reads or writes out of bounds. The checks are the invariants
// each decoder keeps on any input.
#include <gtest/gtest.h>

#include "core/ContentCoding.h"
#include "core/ExtPtrArray.h"
#include "core/UrlEncoding.h"
#include "core/Utf7.h"
#include "core/Uu.h"
#include "runtime/LogNull.h"
#include "tests/core/EncodingsTestUtil.h"

using enctest::str;

namespace {

// Random text biased towards the characters each format gives a meaning to.
std::string sample(uint64_t seed, size_t n) {
    static const char *const kAlphabets[] = {
        "",  // any byte
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=-_. \r\n",
        "=0123456789ABCDEFabcdefF \t\r\n\xBD\xA0",
        "%+0123456789abcdefABCDEFxyz\x80",
        "+&-ABCDEFabcdef0123456789,/ \x80\xFF",
        "begin 644 x\r\n`M!#0V%T end\tab",
        "=?utf-8iso8859-1QqBb_=E9AZaz09 \t,''%",
    };
    const char *alpha = kAlphabets[seed % 7];
    return enctest::randomText(seed, n, alpha);
}

void decodeEverything(const std::string &s) {
    const char *p = s.c_str();
    uint32_t n = (uint32_t)s.size();
    ContentCoding cc;
    DataBuffer db;
    ASSERT_TRUE(cc.decodeBase64(p, n, db));
    EXPECT_LE(db.getSize(), n * 3 / 4 + 3);
    ASSERT_TRUE(cc.decodeModBase64(p, n, db));
    uint32_t len = 0;
    delete[] ContentCoding::decodeBase64Alloc(p, n, len);
    db.clear();
    ContentCoding::decodeBase32(p, n, db);
    EXPECT_LE(db.getSize(), n / 8 * 5);
    db.clear();
    cc.decodeQuotedPrintable(p, n, db);
    EXPECT_LE(db.getSize(), 2 * (uint64_t)n);  // an LF becomes CR LF, nothing grows more
    unsigned char *q = ContentCoding::qDecode(p, n, &len);
    if (q) EXPECT_LE(len, n);
    delete[] q;
    db.clear();
    urlDecodeBytes(p, n, true, db);
    EXPECT_LE(db.getSize(), n);
    DataBuffer in, out;
    in.append(p, n);
    utf7ToUtf16(in, out);
    EXPECT_LE(out.getSize(), 2 * (uint64_t)n);
    out.clear();
    modifiedUtf7ToUtf16(in, out);
    EXPECT_LE(out.getSize(), 2 * (uint64_t)n);
    out.clear();
    utf16ToUtf7(in, out);
    utf16ToModifiedUtf7(in, out);

    Uu uu;
    db.clear();
    uu.uu_decodeText(p, true, db);
    uu.uu_decodeText(p, false, db);
    StringBuffer mode, name;
    uu.uu_decodeBlock(p, db, mode, name);
    ExtPtrArray blocks, names;
    blocks.setOwnsObjects(true);
    names.setOwnsObjects(true);
    uu.uu_decodeAll(in, blocks, names);
    EXPECT_EQ(blocks.getSize(), names.getSize());
    EXPECT_EQ(s, str(in));

    LogNull log;
    StringBuffer value(p);
    cc.decodeEncodedWordsUtf8(value, log);
    StringBuffer value2(p);
    bool comma = false;
    cc.decodeEncodedWordsAddrList(value2, log, comma);
    DataBuffer raw;
    cc.decodeEncodedWordsRaw(StringBuffer(p), raw);
    StringBuffer decoded, charset;
    ContentCoding::decodeRfc2231(StringBuffer(p), nullptr, decoded, charset);
    DataBuffer named;
    for (const char *e : {"base64", "qp", "hex", "url", "modbase64"}) named.appendEncoded(p, e);
}

}  // namespace

TEST(DecoderRobustness, RandomBytes) {
    const int rounds = enctest::sanitized() ? 10000 : 100000;
    for (int i = 0; i < rounds; ++i) {
        std::string s = sample((uint64_t)i, (size_t)(i * 31) % 300);
        decodeEverything(s);
        if (HasFatalFailure()) FAIL() << "seed " << i;
    }
}

TEST(DecoderRobustness, TruncatedEncodings) {
    // Every prefix of a valid encoding, so that each decoder meets input that
    // ends inside an escape, a group, a run, a word or a line.
    std::string data = enctest::randomText(42, 200);
    ContentCoding cc;
    StringBuffer b64, b32, q, url, words;
    cc.encodeBase64(data.data(), (uint32_t)data.size(), b64);
    ContentCoding::encodeBase32(data.data(), (uint32_t)data.size(), b32);
    cc.encodeQuotedPrintable(data.data(), (uint32_t)data.size(), q);
    urlEncodeRfc3986(data.data(), (uint32_t)data.size(), url);
    cc.qEncodeWord(data.data(), 60, "iso-8859-1", words);
    words.append(" =?utf-8?B?");
    words.append(str(b64).substr(0, 40).c_str());
    words.append("?= utf-8''%E2%82%AC");
    DataBuffer u16, u7, m7;
    u16.append(data.data(), (uint32_t)data.size());
    utf16ToUtf7(u16, u7);
    utf16ToModifiedUtf7(u16, m7);
    Uu uu;
    StringBuffer uut;
    uu.uu_encode(u16, "644", "t.bin", uut);
    for (const std::string &full :
         {str(b64), str(b32), str(q), str(url), str(words), str(u7), str(m7), str(uut)}) {
        for (size_t k = 0; k <= full.size(); ++k) {
            decodeEverything(full.substr(0, k));
            if (HasFatalFailure()) FAIL() << "prefix " << k << " of " << full.substr(0, 40);
        }
    }
}
