// Encoded words in legacy charsets decode as Python's email.header decodes them.
#include <gtest/gtest.h>

#include "core/ContentCoding.h"
#include "core/StringBuffer.h"
#include "tests/charset/CharsetTestUtil.h"

using namespace charsettest;
using testsupport::runPython;

// Runs one Python script that prints a line per case, the encoded word, a tab and the text Python
// reads from it, then feeds each word to ContentCoding and compares the results. Both sides start
// from the same printed word, so the two decoders are compared on identical input.
TEST(EncodedWords, LegacyCharsetsDecodeAsPythonDoes) {
    // Python writes each text as an encoded word in the charset (base64 and Q forms),
    // then decodes it back; the library must produce the same UTF-8.
    const char *script = R"(
import sys, base64, quopri
from email.header import decode_header, make_header
text = sys.stdin.buffer.read().decode('utf-8')
cases = [('iso-8859-1', 'caf\u00e9'), ('iso-8859-2', '\u017c\u00f3\u0142w'), ('iso-8859-5', '\u0434\u0430'),
         ('iso-8859-7', '\u03b1\u03b2'), ('iso-8859-15', '\u20ac5'), ('windows-1250', '\u0161\u0165'),
         ('windows-1251', '\u041f\u0440\u0438'), ('windows-1252', '\u201cq\u201d'), ('koi8-r', '\u041c\u0438\u0440'),
         ('gb2312', '\u4e2d\u6587'), ('gbk', '\u4e2d\u6587\u7e41'), ('big5', '\u7e41\u9ad4'),
         ('shift_jis', '\u65e5\u672c\u8a9e'), ('euc-kr', '\ud55c\uad6d\uc5b4'), ('iso-2022-jp', '\u65e5\u672c\u8a9e')]
for cs, t in cases:
    raw = t.encode(cs)
    for enc in ('B', 'Q'):
        if enc == 'B':
            word = '=?%s?B?%s?=' % (cs, base64.b64encode(raw).decode())
        else:
            word = '=?%s?Q?%s?=' % (cs, ''.join('=%02X' % b for b in raw))
        decoded = str(make_header(decode_header(word)))
        sys.stdout.buffer.write((word + '\t' + decoded + '\n').encode('utf-8'))
)";
    auto py = runPython(script);
    ASSERT_EQ(py.exitCode, 0);
    std::string out = testsupport::toString(py.out);
    size_t pos = 0;
    int n = 0;
    while (pos < out.size()) {
        size_t nl = out.find('\n', pos);
        std::string line = out.substr(pos, nl - pos);
        // Relies on the script ending every line with a newline: without one, npos + 1 would wrap
        // to 0 and the scan would start over endlessly.
        pos = nl + 1;
        size_t tab = line.find('\t');
        // For example, the Q form of the first case gives the word =?iso-8859-1?Q?=63=61=66=E9?=
        // and wants the UTF-8 bytes 63 61 66 C3 A9.
        std::string word = line.substr(0, tab), want = line.substr(tab + 1);
        StringBuffer sb;
        sb.append(word.c_str());
        ContentCoding cc;
        LogNull log;
        // Decodes in place: sb holds the encoded word before the call and the text after it.
        cc.decodeEncodedWordsUtf8(sb, log);
        EXPECT_EQ(std::string(sb.getString()), want) << word;
        ++n;
    }
    // 15 charsets times two encodings; without this count, empty output would pass with nothing
    // compared.
    EXPECT_EQ(n, 30);
}
