// NTLM messages as the scripted peers of the tests send and read them: a
// Type 2 challenge with chosen flags and the server challenge of the
// published version 1 example, and the two responses of a Type 3 message.
#pragma once

#include <cstdint>
#include <string>

#include "core/ContentCoding.h"
#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "tests/support/Oracle.h"

namespace nettest {

// The published version 1 example: password "Password", server challenge
// 0123456789abcdef. Its NT response, and the LM-hash response that must
// never be sent.
const char kExampleNtResponse[] = "67c43011f30298a2ad35ece64f16331c44bdbed927841f94";
const char kExampleLmHashResponse[] = "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13";

// A Type 2 message (base64) with these flags, the example's challenge and
// neither target name nor target information.
inline std::string exampleType2B64(uint32_t flags) {
    std::string m(48, '\0');
    m.replace(0, 8, std::string("NTLMSSP\0", 8));
    m[8] = 2;
    m[16] = 48;
    m[44] = 48;
    for (int i = 0; i < 4; ++i) m[20 + i] = static_cast<char>(flags >> (8 * i));
    m.replace(24, 8, std::string("\x01\x23\x45\x67\x89\xab\xcd\xef", 8));
    StringBuffer sb;
    ContentCoding::encodeBase64NoCrlf(m.data(), static_cast<uint32_t>(m.size()), sb);
    return sb.getString();
}

// The LM and NT response fields of a Type 3 message (base64, surrounding
// white space allowed), as hex; false when it is no Type 3 message.
inline bool type3Responses(std::string b64, std::string &lmHex, std::string &ntHex) {
    while (!b64.empty() && (b64.back() == '\r' || b64.back() == '\n' || b64.back() == ' ')) b64.pop_back();
    while (!b64.empty() && b64.front() == ' ') b64.erase(0, 1);
    DataBuffer d;
    ContentCoding cc;
    cc.decodeBase64(b64.data(), static_cast<uint32_t>(b64.size()), d);
    const uint8_t *p = d.getData();
    if (d.getSize() < 64 || std::string(reinterpret_cast<const char *>(p), 8) != std::string("NTLMSSP\0", 8) ||
        p[8] != 3)
        return false;
    auto field = [&](uint32_t at, std::string &hex) {
        const uint32_t len = p[at] | p[at + 1] << 8;
        const uint32_t off = p[at + 4] | p[at + 5] << 8 | p[at + 6] << 16 | static_cast<uint32_t>(p[at + 7]) << 24;
        if (static_cast<uint64_t>(off) + len > d.getSize()) return false;
        hex = testsupport::toHex(p + off, len);
        return true;
    };
    return field(12, lmHex) && field(20, ntHex);
}

}  // namespace nettest
