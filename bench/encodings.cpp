// Base64 next to OpenSSL's: one-line encoding of a 4 MiB body and decoding
// it back, as the login mechanisms, XML content and MIME bodies use it. Both
// sides' outputs are compared with each other and the original first.
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "core/ContentCoding.h"
#include "core/DataBuffer.h"
#include "core/StringBuffer.h"

namespace {

// Filled on the first call and returned by reference after that, so both sides and both checks
// read the same bytes. The seed is fixed, so the 4,194,304 bytes are the same in every run.
const std::vector<unsigned char> &body() {
    static std::vector<unsigned char> b = [] {
        std::vector<unsigned char> v(4u << 20);
        uint32_t x = 12345;
        for (unsigned char &c : v) {
            x = x * 1103515245u + 12345u;
            // Takes bits 23 to 30 of the state. The low bits of a generator modulo 2^32 repeat
            // quickly (the lowest byte every 256 steps), which would make the body a short
            // repeating pattern.
            c = (unsigned char)(x >> 23);
        }
        return v;
    }();
    return b;
}

// Input of both decoders, made by our encoder from body(); the encode check compares that
// encoder's output with OpenSSL's.
const std::string &bodyBase64() {
    static std::string s = [] {
        StringBuffer sb;
        ContentCoding::encodeBase64NoCrlf(body().data(), (uint32_t)body().size(), sb);
        return std::string(sb.getString(), sb.getSize());
    }();
    return s;
}

}  // namespace

int main(int argc, char **argv) {
    RatioReporter rr("encodings", argc, argv);
    rr.setting("both sides write into memory that is already there (a vector sized once; a text kept by clear())");
    const std::string &t = bodyBase64();
    StringBuffer sb;
    // 4,194,304 is 3 * 1,398,101 + 1, so the text has 5,592,408 characters, ending in two padding
    // signs. EVP_EncodeBlock also writes a closing zero byte, 5,592,409 in all, and 5,592,412 are
    // reserved. EVP_DecodeBlock writes 4,194,306 bytes into room for 4,194,314.
    std::vector<unsigned char> encoded(body().size() / 3 * 4 + 8), decoded(t.size() / 4 * 3 + 8);
    auto oursEncode = [&] {
        sb.clear();
        ContentCoding::encodeBase64NoCrlf(body().data(), (uint32_t)body().size(), sb);
    };
    auto theirsEncode = [&] { return EVP_EncodeBlock(encoded.data(), body().data(), (int)body().size()); };
    DataBuffer db;
    auto oursDecode = [&] {
        ContentCoding cc;
        db.clear();
        cc.decodeBase64(t.data(), (uint32_t)t.size(), db);
    };
    auto theirsDecode = [&] {
        return EVP_DecodeBlock(decoded.data(), reinterpret_cast<const unsigned char *>(t.data()), (int)t.size());
    };
    rr.compare("base64 encode 4 MiB", oursEncode, [&] { RatioReporter::keep(theirsEncode()); },
               [&]() -> std::string {
                   oursEncode();
                   // EVP_EncodeBlock's count leaves out the closing zero byte, so it can be
                   // compared with getSize() directly.
                   const int n = theirsEncode();
                   return sb.getSize() == (uint32_t)n && std::memcmp(sb.getString(), encoded.data(), n) == 0
                              ? ""
                              : "encodings differ";
               });
    rr.compare("base64 decode 4 MiB", oursDecode, [&] { RatioReporter::keep(theirsDecode()); },
               [&]() -> std::string {
                   oursDecode();
                   theirsDecode();
                   // EVP_DecodeBlock keeps the zero bytes of the final padding; compare the body itself.
                   return db.getSize() == body().size() && std::memcmp(db.getData(), body().data(), body().size()) == 0 &&
                                  std::memcmp(decoded.data(), body().data(), body().size()) == 0
                              ? ""
                              : "decodings differ";
               });
    return rr.finish();
}
