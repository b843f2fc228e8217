// Small MIME texts the header-charset tests build their messages from.
#pragma once

#include <string>

namespace mimetest {

// A multipart/mixed message: the fields, its own Content-Type, the parts
// (each beginning with "--b") and the closing delimiter.
inline std::string multipartMixed(const std::string &fields, const std::string &parts) {
    return fields + "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n" + parts +
           "--b--\r\n";
}

// One base64 attachment part of a multipart/mixed message with boundary "b".
inline std::string base64Attachment(const std::string &base64Line) {
    return "--b\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
           "Content-Disposition: attachment; filename=\"data.bin\"\r\n\r\n" +
           base64Line + "\r\n";
}

// Texts in the East Asian pages under the labels mailers give them: the
// bytes in the page, their base64 and their percent-encoded form.
struct LabelledText {
    const char *label;
    const char *bytes;
    const char *base64;
    const char *percent;
    const char *utf8;
};

inline const char *kNihongo =
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE4\xBB\xB6\xE5\x90\x8D";  // 日本語の件名
inline const char *kEucJp = "\xC6\xFC\xCB\xDC\xB8\xEC\xA4\xCE\xB7\xEF\xCC\xBE";
inline const char *kEucJpPct = "%C6%FC%CB%DC%B8%EC%A4%CE%B7%EF%CC%BE";
inline const char *kSjis = "\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x8C\x8F\x96\xBC";
inline const char *kSjisPct = "%93%FA%96%7B%8C%EA%82%CC%8C%8F%96%BC";
inline const char *kGbk = "\xD6\xD0\xCE\xC4\xB1\xEA\xCC\xE2";
inline const char *kGbkPct = "%D6%D0%CE%C4%B1%EA%CC%E2";
inline const char *kZhongwenBiaoti = "\xE4\xB8\xAD\xE6\x96\x87\xE6\xA0\x87\xE9\xA2\x98";  // 中文标题
inline const char *kBig5 = "\xA4\xA4\xA4\xE5\xBC\xD0\xC3\x44";
inline const char *kBig5Pct = "%A4%A4%A4%E5%BC%D0%C3D";
inline const char *kZhongwenBiaotiTrad = "\xE4\xB8\xAD\xE6\x96\x87\xE6\xA8\x99\xE9\xA1\x8C";  // 中文標題
inline const char *kHangul = "\xC7\xD1\xB1\xB9\xBE\xEE";
inline const char *kHangulPct = "%C7%D1%B1%B9%BE%EE";
inline const char *kHangulUtf8 = "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4";  // 한국어

inline const LabelledText kEastAsianLabels[] = {
    {"euc-jp", kEucJp, "xvzL3LjspM6378y+", kEucJpPct, kNihongo},
    {"EUC-JP", kEucJp, "xvzL3LjspM6378y+", kEucJpPct, kNihongo},
    {"x-euc-jp", kEucJp, "xvzL3LjspM6378y+", kEucJpPct, kNihongo},
    {"windows-31j", kSjis, "k/qWe4zqgsyMj5a8", kSjisPct, kNihongo},
    {"cp-932", kSjis, "k/qWe4zqgsyMj5a8", kSjisPct, kNihongo},
    {"cp932", kSjis, "k/qWe4zqgsyMj5a8", kSjisPct, kNihongo},
    {"cp-936", kGbk, "1tDOxLHqzOI=", kGbkPct, kZhongwenBiaoti},
    {"cp936", kGbk, "1tDOxLHqzOI=", kGbkPct, kZhongwenBiaoti},
    {"x-gbk", kGbk, "1tDOxLHqzOI=", kGbkPct, kZhongwenBiaoti},
    {"cp949", kHangul, "x9Gxub7u", kHangulPct, kHangulUtf8},
    {"cp-950", kBig5, "pKSk5bzQw0Q=", kBig5Pct, kZhongwenBiaotiTrad},
    {"cp950", kBig5, "pKSk5bzQw0Q=", kBig5Pct, kZhongwenBiaotiTrad},
};

// Texts holding a byte that has no place in their page, and their reading:
// that byte as U+FFFD, the bytes around it as they are.
inline const LabelledText kInvalidByteTexts[] = {
    {"iso-2022-jp",
     "Dij\x8a"
     "at",
     "RGlqimF0", "Dij%8Aat",
     "Dij\xEF\xBF\xBD"
     "at"},
    {"shift_jis", "a\x81 b", "YYEgYg==", "a%81%20b", "a\xEF\xBF\xBD b"},
    {"windows-31j", "a\x81 b", "YYEgYg==", "a%81%20b", "a\xEF\xBF\xBD b"},
    {"euc-jp",
     "a\xA4"
     "Ab",
     "YaRBYg==", "a%A4Ab",
     "a\xEF\xBF\xBD"
     "Ab"},
    {"gbk", "a\x81 b", "YYEgYg==", "a%81%20b", "a\xEF\xBF\xBD b"},
    {"big5", "a\xA4 b", "YaQgYg==", "a%A4%20b", "a\xEF\xBF\xBD b"},
    {"euc-kr", "a\xA1 b", "YaEgYg==", "a%A1%20b", "a\xEF\xBF\xBD b"},
    {"utf-8", "caf\xE9", "Y2Fm6Q==", "caf%E9", "caf\xEF\xBF\xBD"},
    {"utf-7",
     "a\x80"
     "b",
     "YYBi", "a%80b",
     "a\xEF\xBF\xBD"
     "b"},
    {"iso-2022-kr",
     "\x1b$)Ca\x0e"
     "0!\x0f"
     "b\x8a"
     "c",
     "GyQpQ2EOMCEPYopj", "%1B%24%29Ca%0E0%21%0Fb%8Ac",
     "a\xEA\xB0\x80"
     "b\xEF\xBF\xBD"
     "c"},
};

// One message whose Subject's encoded word (B form), text body (8bit) and
// attachment's extended file name (the text, then nameSuffix) hold the text
// under its label.
inline std::string labelledMessage(const LabelledText &t, const char *nameSuffix) {
    const std::string label = t.label;
    return multipartMixed("Subject: =?" + label + "?B?" + t.base64 + "?=\r\n",
                          "--b\r\nContent-Type: text/plain; charset=" + label +
                              "\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + t.bytes +
                              "\r\n--b\r\nContent-Type: application/octet-stream\r\n"
                              "Content-Disposition: attachment; filename*=" +
                              label + "''" + t.percent + nameSuffix + "\r\n\r\nxyz\r\n");
}

}  // namespace mimetest
