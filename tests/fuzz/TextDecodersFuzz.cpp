// libFuzzer target over the decoders of outside text: the first byte picks
// the decoder, the rest is its input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/ContentCoding.h"
#include "core/DataBuffer.h"
#include "core/ExtPtrArray.h"
#include "core/StringBuffer.h"
#include "core/UrlEncoding.h"
#include "core/Utf7.h"
#include "core/Uu.h"
#include "runtime/LogNull.h"

// The selector byte does two jobs: its remainder modulo 10 picks the decoder, and bit 0x10 or the
// high nibble picks a variant inside some cases. Both 0x03 and 0x17 (23) reach case 3, the first
// with bit 0x10 clear, the second with it set.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > 1 << 20) return 0;
    const uint8_t which = data[0];
    // The copy puts a terminating zero after the input, which the calls given only p, with no
    // length, need to find its end. A one-byte input gives an empty string, so p stays valid and n
    // is 0.
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    const char *p = text.c_str();
    const uint32_t n = (uint32_t)text.size();
    ContentCoding cc;
    DataBuffer out;
    LogNull log;
    switch (which % 10) {
        case 0:
            cc.decodeBase64(p, n, out);
            cc.decodeModBase64(p, n, out);
            break;
        case 1:
            ContentCoding::decodeBase32(p, n, out);
            break;
        case 2:
            cc.decodeQuotedPrintable(p, n, out);
            break;
        case 3: {
            uint32_t len = 0;
            // The returned array belongs to the caller and is freed at once; delete[] accepts a
            // null result.
            delete[] ContentCoding::qDecode(p, n, &len);
            urlDecodeBytes(p, n, which & 0x10, out);
            break;
        }
        case 4: {
            DataBuffer in;
            in.append(p, n);
            if (which & 0x10)
                modifiedUtf7ToUtf16(in, out);
            else
                utf7ToUtf16(in, out);
            break;
        }
        case 5: {
            Uu uu;
            StringBuffer mode, name;
            uu.uu_decodeText(p, which & 0x10, out);
            uu.uu_decodeBlock(p, out, mode, name);
            break;
        }
        case 6: {
            Uu uu;
            DataBuffer in;
            in.append(p, n);
            ExtPtrArray blocks, names;
            // Ownership makes the arrays free the decoded entries when the case ends.
            blocks.setOwnsObjects(true);
            names.setOwnsObjects(true);
            uu.uu_decodeAll(in, blocks, names);
            break;
        }
        case 7: {
            StringBuffer v(p);
            bool comma = false;
            if (which & 0x10)
                cc.decodeEncodedWordsAddrList(v, log, comma);
            else
                cc.decodeEncodedWordsUtf8(v, log);
            // This works on the same v, so it sees any change the decoder above made in place.
            cc.decodeEncodedWordsRaw(v, out);
            break;
        }
        case 8: {
            StringBuffer v(p), decoded, charset;
            ContentCoding::decodeRfc2231(v, (which & 0x10) ? "iso-8859-1" : nullptr, decoded, charset);
            break;
        }
        default: {
            static const char *const kNames[] = {"base64", "qp", "hex", "url", "modbase64"};
            // A selector of 0x27 (39) lands here and its high nibble 2 gives "hex".
            out.appendEncoded(p, kNames[(which >> 4) % 5]);
            break;
        }
    }
    return 0;
}
