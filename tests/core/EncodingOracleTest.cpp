// Differential tests of the text encodings against independent implementations:
// Python's base64, binascii, quopri-compatible QP, urllib.parse, the utf-7
// codec, email.header and email.utils; coreutils base64/base32; Perl's
// Encode::IMAPUTF7; sharutils uuencode. Each test sends a batch of random
// inputs (fixed seeds) to one run of the oracle.
#include <gtest/gtest.h>

#include <fstream>

#include "core/ContentCoding.h"
#include "core/UrlEncoding.h"
#include "core/Utf7.h"
#include "core/Uu.h"
#include "runtime/LogNull.h"
#include "tests/core/EncodingsTestUtil.h"

using enctest::Bytes;
using enctest::pythonBatch;
using enctest::randomText;
using enctest::str;

namespace {

#define REQUIRE_PROGRAM(p) \
    if (!testsupport::haveProgram(p)) GTEST_SKIP() << p << " is not installed"

int batchSize() {
    return enctest::sanitized() ? 60 : 300;
}

std::string crlfToLf(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i)
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out += s[i];
    return out;
}

// Random valid UTF-16 text: mostly ASCII, some BMP characters, some pairs.
std::u16string randomUnicode(uint64_t seed, size_t n) {
    Bytes b = testsupport::randomBytes(seed, n * 4);
    std::u16string s;
    for (size_t i = 0; i < n; ++i) {
        uint32_t r = b[4 * i] | (b[4 * i + 1] << 8) | (b[4 * i + 2] << 16) | ((uint32_t)b[4 * i + 3] << 24);
        switch (r % 5) {
            case 0:
            case 1:
                s.push_back((char16_t)(0x20 + (r >> 8) % 0x5F));
                break;
            case 2:
                s.push_back((char16_t)("+&-\t\r\n~\\!"[(r >> 8) % 9]));
                break;
            case 3: {
                // No surrogates and no noncharacters (which some oracles replace).
                char16_t c = (char16_t)(0x80 + (r >> 8) % 0xFF00);
                if ((c >= 0xD800 && c < 0xE000) || (c >= 0xFDD0 && c <= 0xFDEF) || c >= 0xFFFE) c = 0x4E2D;
                s.push_back(c);
                break;
            }
            default: {
                uint32_t cp = (r >> 8) % 0xFFFFF;
                if ((cp & 0xFFFF) >= 0xFFFE) cp -= 2;
                s.push_back((char16_t)(0xD800 + (cp >> 10)));
                s.push_back((char16_t)(0xDC00 + (cp & 0x3FF)));
            }
        }
    }
    return s;
}

}  // namespace

TEST(EncodingOracle, Base64AgainstPython) {
    REQUIRE_PROGRAM("python3");
    std::vector<std::string> in;
    for (int i = 0; i < batchSize(); ++i) in.push_back(randomText(1000 + i, (size_t)(i * 7) % 400));
    std::vector<std::string> all;
    ASSERT_TRUE(pythonBatch(R"PY(
import base64
res = []
for d in items():
    res += [base64.encodebytes(d), base64.b64encode(d), base64.urlsafe_b64encode(d)]
emit(res)
)PY",
                            in, all, 3));
    for (size_t i = 0; i < in.size(); ++i) {
        const std::string &d = in[i];
        ContentCoding cc;
        StringBuffer lines, one, url;
        cc.encodeBase64(d.data(), (uint32_t)d.size(), lines);
        ContentCoding::encodeBase64NoCrlf(d.data(), (uint32_t)d.size(), one);
        ContentCoding::encodeModBase64NoCrlf(d.data(), (uint32_t)d.size(), url);
        EXPECT_EQ(all[3 * i], crlfToLf(str(lines))) << i;
        EXPECT_EQ(all[3 * i + 1], str(one)) << i;
        EXPECT_EQ(all[3 * i + 2], str(url)) << i;
        DataBuffer back;
        EXPECT_TRUE(cc.decodeBase64(all[3 * i].data(), (uint32_t)all[3 * i].size(), back));
        EXPECT_EQ(d, str(back)) << i;
        EXPECT_TRUE(cc.decodeModBase64(all[3 * i + 2].data(), (uint32_t)all[3 * i + 2].size(), back));
        EXPECT_EQ(d, str(back)) << i;
    }
}

TEST(EncodingOracle, Base32AgainstPython) {
    REQUIRE_PROGRAM("python3");
    std::vector<std::string> in, out, lower;
    for (int i = 0; i < batchSize(); ++i) in.push_back(randomText(2000 + i, (size_t)(i * 11) % 300));
    ASSERT_TRUE(pythonBatch("import base64\nemit([base64.b32encode(d) for d in items()])\n", in, out));
    for (size_t i = 0; i < in.size(); ++i) {
        StringBuffer sb;
        ContentCoding::encodeBase32(in[i].data(), (uint32_t)in[i].size(), sb);
        EXPECT_EQ(out[i], str(sb)) << i;
        std::string low = out[i];
        for (char &c : low) c = (char)tolower((unsigned char)c);
        DataBuffer db;
        ContentCoding::decodeBase32(low.data(), (uint32_t)low.size(), db);
        EXPECT_EQ(in[i], str(db)) << i;
    }
    // Python decodes our text back (casefold for the lower-case copies).
    std::vector<std::string> ours, back;
    for (const std::string &d : in) {
        StringBuffer sb;
        ContentCoding::encodeBase32(d.data(), (uint32_t)d.size(), sb);
        ours.push_back(str(sb));
    }
    ASSERT_TRUE(pythonBatch("import base64\nemit([base64.b32decode(t) for t in items()])\n", ours, back));
    EXPECT_EQ(in, back);
}

TEST(EncodingOracle, Base64AndBase32AgainstCoreutils) {
    REQUIRE_PROGRAM("base64");
    REQUIRE_PROGRAM("base32");
    for (uint64_t seed : {1u, 2u, 3u}) {
        Bytes data = testsupport::randomBytes(seed, 1000 + seed * 333);
        testsupport::OracleResult b64 = testsupport::runOracle("base64 -w 76", data);
        testsupport::OracleResult b32 = testsupport::runOracle("base32 -w 0", data);
        ASSERT_EQ(0, b64.exitCode);
        ASSERT_EQ(0, b32.exitCode);
        ContentCoding cc;
        StringBuffer lines, b32sb;
        cc.encodeBase64(data.data(), (uint32_t)data.size(), lines);
        ContentCoding::encodeBase32(data.data(), (uint32_t)data.size(), b32sb);
        EXPECT_EQ(testsupport::toString(b64.out), crlfToLf(str(lines)));
        EXPECT_EQ(testsupport::toString(b32.out), str(b32sb));
        // coreutils decodes our line-broken text (it takes LF line ends only).
        testsupport::OracleResult dec =
            testsupport::runOracle("base64 -d", testsupport::toBytes(crlfToLf(str(lines))));
        EXPECT_EQ(data, dec.out);
    }
}

TEST(EncodingOracle, QuotedPrintableBothWays) {
    REQUIRE_PROGRAM("python3");
    // Text made of printable ASCII, blanks, '=', 8-bit bytes and CR LF line
    // ends (QP has no way to carry a lone CR or LF as a line end).
    const std::string alphabet =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,;:!?=-_\t\xE9\xC3\xA0\xBD\x80\xFF";
    std::vector<std::string> in;
    for (int i = 0; i < batchSize(); ++i) {
        std::string s = randomText(3000 + i, (size_t)(i * 13) % 700, alphabet);
        for (size_t k = 17 + i % 40; k < s.size(); k += 23 + (k * 7) % 90) s.replace(k, 1, "\r\n");
        if (i % 5 == 0) s = "From here\r\n.dot\r\nFrom " + s;
        in.push_back(s);
    }
    std::vector<std::string> pyEncoded;
    ASSERT_TRUE(pythonBatch(R"PY(
import binascii
res = []
for i, d in enumerate(items()):
    res.append(binascii.b2a_qp(d, quotetabs=(i % 3 == 0)))
emit(res)
)PY",
                            in, pyEncoded));
    for (size_t i = 0; i < in.size(); ++i) {
        ContentCoding cc;
        DataBuffer db;
        if (!in[i].empty())
            EXPECT_TRUE(cc.decodeQuotedPrintable(pyEncoded[i].data(), (uint32_t)pyEncoded[i].size(), db));
        EXPECT_EQ(in[i], str(db)) << i;
    }
    // Python decodes our text back to the input; no line is over 76.
    std::vector<std::string> ours, back;
    for (const std::string &d : in) {
        ContentCoding cc;
        StringBuffer sb;
        cc.encodeQuotedPrintable(d.data(), (uint32_t)d.size(), sb);
        ours.push_back(str(sb));
    }
    ASSERT_TRUE(pythonBatch("import binascii\nemit([binascii.a2b_qp(t) for t in items()])\n", ours, back));
    for (size_t i = 0; i < in.size(); ++i) {
        EXPECT_EQ(in[i], back[i]) << i;
        size_t pos = 0;
        const std::string &t = ours[i];
        while (pos < t.size()) {
            size_t e = t.find("\r\n", pos);
            if (e == std::string::npos) e = t.size();
            EXPECT_LE(e - pos, 76u) << i;
            pos = e + 2;
        }
    }
}

TEST(EncodingOracle, UrlEncodingAgainstUrllib) {
    REQUIRE_PROGRAM("python3");
    std::vector<std::string> in;
    for (int i = 0; i < batchSize(); ++i) in.push_back(randomText(4000 + i, (size_t)i % 200));
    // urllib always keeps '~'; the RFC 1738 set does not, so it is escaped after.
    std::vector<std::string> all;
    ASSERT_TRUE(pythonBatch(R"PY(
from urllib.parse import quote
res = []
for d in items():
    res += [quote(d, safe='').encode(), quote(d, safe="$+!*'(),").replace('~', '%7E').encode(),
            quote(d, safe="!*'()").encode()]
emit(res)
)PY",
                            in, all, 3));
    for (size_t i = 0; i < in.size(); ++i) {
        StringBuffer a, b, c;
        urlEncodeRfc3986(in[i].data(), (uint32_t)in[i].size(), a);
        urlEncodeRfc1738(in[i].data(), (uint32_t)in[i].size(), b);
        urlEncodeRfc2396(in[i].data(), (uint32_t)in[i].size(), c);
        EXPECT_EQ(all[3 * i], str(a)) << i;
        EXPECT_EQ(all[3 * i + 1], str(b)) << i;
        EXPECT_EQ(all[3 * i + 2], str(c)) << i;
    }
    // Decoding: well-formed escapes in either case and '+', against unquote_to_bytes.
    std::vector<std::string> texts, decoded;
    for (int i = 0; i < batchSize(); ++i) {
        std::string raw = randomText(5000 + i, (size_t)i % 100, "ab+ %~\x01\xE9");
        std::string t;
        for (char ch : raw) {
            if (ch == '%' || (unsigned char)ch < 0x20 || (unsigned char)ch >= 0x80) {
                char buf[4];
                snprintf(buf, sizeof buf, i % 2 ? "%%%02X" : "%%%02x", (unsigned char)ch);
                t += buf;
            } else {
                t += ch;
            }
        }
        texts.push_back(t);
    }
    ASSERT_TRUE(
        pythonBatch("from urllib.parse import unquote_to_bytes\n"
                    "emit([unquote_to_bytes(t.replace(b'+', b' ')) for t in items()])\n",
                    texts, decoded));
    for (size_t i = 0; i < texts.size(); ++i) {
        StringBuffer sb(texts[i].c_str());
        DataBuffer db;
        urlDecodeToDb(sb, db);
        EXPECT_EQ(decoded[i], str(db)) << texts[i];
    }
}

TEST(EncodingOracle, Utf7AgainstPythonCodec) {
    REQUIRE_PROGRAM("python3");
    std::vector<std::string> utf16, pyUtf7;
    for (int i = 0; i < batchSize(); ++i)
        utf16.push_back(enctest::utf16le(randomUnicode(6000 + i, (size_t)i % 60)));
    ASSERT_TRUE(
        pythonBatch("emit([d.decode('utf-16-le').encode('utf-7') for d in items()])\n", utf16, pyUtf7));
    for (size_t i = 0; i < utf16.size(); ++i) {
        DataBuffer in, out;
        enctest::setDb(in, pyUtf7[i]);
        EXPECT_TRUE(utf7ToUtf16(in, out)) << pyUtf7[i];
        EXPECT_EQ(utf16[i], str(out)) << pyUtf7[i];
    }
    // Python's decoder reads our encoding back.
    std::vector<std::string> ours, back;
    for (const std::string &u : utf16) {
        DataBuffer in, out;
        enctest::setDb(in, u);
        utf16ToUtf7(in, out);
        ours.push_back(str(out));
    }
    ASSERT_TRUE(pythonBatch("emit([t.decode('utf-7').encode('utf-16-le') for t in items()])\n", ours, back));
    EXPECT_EQ(utf16, back);
}

TEST(EncodingOracle, ModifiedUtf7AgainstPerl) {
    REQUIRE_PROGRAM("perl");
    if (testsupport::runOracle("perl -MEncode::IMAPUTF7 -e 1").exitCode != 0)
        GTEST_SKIP() << "Encode::IMAPUTF7 is not installed";
    std::string dir = testsupport::makeTempDir("imaputf7");
    std::string script = dir + "/imaputf7.pl";
    std::ofstream(script) << R"PL(
use strict; use warnings; use Encode; use Encode::IMAPUTF7;
binmode STDIN; binmode STDOUT; local $/; my $d = <STDIN>; $d = '' unless defined $d;
my $mode = shift @ARGV; my $i = 0;
while ($i < length $d) {
    my $n = unpack('V', substr($d, $i, 4)); $i += 4; my $s = substr($d, $i, $n); $i += $n;
    my $r = $mode eq 'enc' ? encode('IMAP-UTF-7', decode('UTF-16LE', $s))
                           : encode('UTF-16LE', decode('IMAP-UTF-7', $s));
    print pack('V', length $r), $r;
}
)PL";
    std::vector<std::string> utf16, perlEnc, ours, perlDec;
    for (int i = 0; i < batchSize(); ++i)
        utf16.push_back(enctest::utf16le(randomUnicode(7000 + i, (size_t)i % 40)));
    testsupport::OracleResult enc =
        testsupport::runOracle("perl '" + script + "' enc", enctest::frame(utf16));
    ASSERT_EQ(0, enc.exitCode);
    ASSERT_TRUE(enctest::unframe(enc.out, perlEnc));
    ASSERT_EQ(utf16.size(), perlEnc.size());
    for (size_t i = 0; i < utf16.size(); ++i) {
        DataBuffer in, out, back;
        enctest::setDb(in, utf16[i]);
        utf16ToModifiedUtf7(in, out);
        ours.push_back(str(out));
        EXPECT_EQ(perlEnc[i], str(out)) << i;
        DataBuffer p;
        enctest::setDb(p, perlEnc[i]);
        EXPECT_TRUE(modifiedUtf7ToUtf16(p, back));
        EXPECT_EQ(utf16[i], str(back)) << perlEnc[i];
    }
    testsupport::OracleResult dec = testsupport::runOracle("perl '" + script + "' dec", enctest::frame(ours));
    ASSERT_EQ(0, dec.exitCode);
    ASSERT_TRUE(enctest::unframe(dec.out, perlDec));
    EXPECT_EQ(utf16, perlDec);
}

TEST(EncodingOracle, UuencodeAgainstBinasciiAndSharutils) {
    REQUIRE_PROGRAM("python3");
    std::vector<std::string> in, lines;
    for (int i = 0; i < batchSize(); ++i) in.push_back(randomText(8000 + i, (size_t)(i * 17) % 500 + 1));
    // Python writes one data line per call of at most 45 bytes.
    ASSERT_TRUE(pythonBatch(R"PY(
import binascii
res = []
for d in items():
    res.append(b''.join(binascii.b2a_uu(d[k:k+45], backtick=True) for k in range(0, len(d), 45)))
emit(res)
)PY",
                            in, lines));
    for (size_t i = 0; i < in.size(); ++i) {
        Uu uu;
        DataBuffer db;
        enctest::setDb(db, in[i]);
        StringBuffer out;
        uu.uu_encode(db, "644", "f.bin", out);
        std::string expect = "begin 644 f.bin\n" + lines[i] + "`\nend\n";
        EXPECT_EQ(expect, crlfToLf(str(out))) << i;
        DataBuffer back;
        EXPECT_TRUE(uu.uu_decodeText(expect.c_str(), true, back));
        EXPECT_EQ(in[i], str(back)) << i;
    }
    if (testsupport::haveProgram("uuencode")) {
        Bytes data = testsupport::randomBytes(99, 2000);
        testsupport::OracleResult r = testsupport::runOracle("uuencode x.bin", data);
        ASSERT_EQ(0, r.exitCode);
        Uu uu;
        DataBuffer back;
        StringBuffer mode, name;
        ASSERT_TRUE(uu.uu_decodeBlock(testsupport::toString(r.out).c_str(), back, mode, name));
        EXPECT_EQ(data, testsupport::toBytes(str(back)));
        EXPECT_EQ("x.bin", str(name));
    }
}

TEST(EncodingOracle, EncodedWordsAgainstEmailHeader) {
    REQUIRE_PROGRAM("python3");
    // Values of plain words and UTF-8 encoded words (Q and B), one blank apart.
    std::vector<std::string> values, decoded;
    for (int i = 0; i < batchSize(); ++i) {
        Bytes r = testsupport::randomBytes(9000 + i, 64);
        std::string v;
        int tokens = 1 + r[0] % 5;
        for (int t = 0; t < tokens; ++t) {
            if (t) v += ' ';
            std::string text = enctest::utf16le(randomUnicode(9100 + i * 10 + t, 1 + r[t + 1] % 12));
            // Turn the UTF-16 text into UTF-8 through the converter-free route:
            // only BMP characters below U+0800 and ASCII are used here.
            std::string utf8;
            for (size_t k = 0; k + 1 < text.size(); k += 2) {
                uint32_t u = (unsigned char)text[k] | ((unsigned char)text[k + 1] << 8);
                if (u >= 0xD800 && u < 0xE000) u = 'x';
                if (u < 0x80) {
                    utf8 += (char)(u < 0x21 || u == '=' || u == '?' || u == '_' ? 'z' : u);
                } else if (u < 0x800) {
                    utf8 += (char)(0xC0 | (u >> 6));
                    utf8 += (char)(0x80 | (u & 0x3F));
                } else {
                    utf8 += (char)(0xE0 | (u >> 12));
                    utf8 += (char)(0x80 | ((u >> 6) & 0x3F));
                    utf8 += (char)(0x80 | (u & 0x3F));
                }
            }
            int kind = r[t + 10] % 3;
            ContentCoding cc;
            StringBuffer w;
            if (kind == 0) {
                std::string plain;
                for (char ch : utf8) plain += (unsigned char)ch < 0x80 ? ch : 'p';
                v += plain;
            } else if (kind == 1) {
                cc.qEncodeWord(utf8.data(), (uint32_t)utf8.size(), "utf-8", w);
                v += str(w);
            } else {
                cc.bEncodeWord(utf8.data(), (uint32_t)utf8.size(), "UTF-8", w);
                v += str(w);
            }
        }
        values.push_back(v);
    }
    ASSERT_TRUE(pythonBatch(R"PY(
from email.header import decode_header, make_header
emit([str(make_header(decode_header(v.decode('ascii')))).encode('utf-8') for v in items()])
)PY",
                            values, decoded));
    for (size_t i = 0; i < values.size(); ++i) {
        ContentCoding cc;
        LogNull log;
        StringBuffer sb(values[i].c_str());
        cc.decodeEncodedWordsUtf8(sb, log);
        EXPECT_EQ(decoded[i], str(sb)) << values[i];
    }
}

TEST(EncodingOracle, ExtendedParametersAgainstEmailUtils) {
    REQUIRE_PROGRAM("python3");
    std::vector<std::string> values, decoded;
    for (int i = 0; i < batchSize(); ++i) {
        std::string raw = randomText(10000 + i, (size_t)i % 40, "abc+-. %'\xE9\xC3\xA9\x80");
        bool latin1 = i % 2 == 1;
        std::string v = latin1 ? "iso-8859-1''" : "utf-8''";
        for (char ch : raw) {
            unsigned char c = (unsigned char)ch;
            if (c == '%' || c == ' ' || c == '\'' || c >= 0x80 || (i % 3 == 0 && c == '+')) {
                char buf[4];
                snprintf(buf, sizeof buf, "%%%02X", c);
                v += buf;
            } else {
                v += ch;
            }
        }
        values.push_back(v);
    }
    ASSERT_TRUE(pythonBatch(R"PY(
from email.utils import decode_rfc2231, collapse_rfc2231_value
from urllib.parse import unquote
res = []
for v in items():
    # As email.utils.decode_params does: split, percent-decode, then collapse.
    cs, lang, text = decode_rfc2231(v.decode('ascii'))
    text = unquote(text, encoding='latin-1')
    res.append(collapse_rfc2231_value((cs, lang, text), errors='surrogateescape').encode('utf-8', 'surrogateescape'))
emit(res)
)PY",
                            values, decoded));
    for (size_t i = 0; i < values.size(); ++i) {
        StringBuffer value(values[i].c_str()), out, cs;
        ContentCoding::decodeRfc2231(value, nullptr, out, cs);
        // Invalid UTF-8 from a utf-8 value passes as its raw bytes on both sides.
        EXPECT_EQ(decoded[i], str(out)) << values[i];
        EXPECT_EQ(i % 2 ? "iso-8859-1" : "utf-8", str(cs));
    }
}
