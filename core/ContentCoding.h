// The binary-to-text coders of mail: base64 (standard and URL-safe, one line
// or broken into lines), base32, quoted-printable, and the header codings
// (encoded words in their Q and B forms, folding, decoding of encoded words
// and of extended parameter values). Callers use it as a short-lived local.
#pragma once

#include <cstdint>

class StringBuffer;
class DataBuffer;
class LogBase;
class Output;
class ProgressMonitor;
class ChunkWriter;

class ContentCoding {
public:
    ContentCoding();
    virtual ~ContentCoding();

    // Line length of the line-broken base64 encoder and of quoted-printable.
    uint32_t lineLength;
    // Makes the Q-word encoder write words for a phrase, as qEncodeNoComma
    // does (for address lists).
    bool qEncodeCommas;

    // Sets the line length; anything below 10 becomes 10.
    void setLineLength(uint32_t n);

    // ---- base64 ----
    // Standard base64 broken into lines of 4 x ceil(lineLength/4) symbols, each
    // ended by CR LF. Appends nothing for empty input.
    bool encodeBase64(const void *data, uint32_t n, StringBuffer &out);
    // The same text written to `sink` in pieces; false at the first write that
    // fails or is aborted.
    bool encodeBase64ToOutput(const void *data, uint32_t n, Output &sink, ProgressMonitor *pm, LogBase &log);
    // One line, '=' padded, no line breaks.
    static bool encodeBase64NoCrlf(const void *data, uint32_t n, StringBuffer &out);
    // The same with the URL-safe alphabet ('-' and '_'), still '=' padded.
    static bool encodeModBase64NoCrlf(const void *data, uint32_t n, StringBuffer &out);
    // A new NUL-terminated block (release with delete[]) holding the one-line
    // text; null with outLen 0 for empty input or when memory runs out.
    char *encodeBase64Alloc(const void *data, uint32_t n, uint32_t &outLen);

    // Lenient decoders: symbols up to the first '=' or NUL byte are decoded,
    // every other byte is skipped. The buffer's content is replaced; false only
    // when memory runs out (the buffer is then unchanged).
    bool decodeBase64(const char *text, uint32_t n, DataBuffer &out);
    bool decodeModBase64(const char *text, uint32_t n, DataBuffer &out);
    // A new block (release with delete[]) with the decoded bytes (NUL after
    // them); null with outLen 0 for empty input or when memory runs out.
    static unsigned char *decodeBase64Alloc(const char *text, uint32_t n, uint32_t &outLen);

    // True when every byte is a base64 symbol, '=', or whitespace.
    bool isBase64(const void *data, uint32_t n);
    // The same test on UTF-16LE text, from the second code unit on.
    bool isBase64Utf16(const void *data, uint32_t n);

    // ---- base32 (RFC 4648, padded) ----
    static bool encodeBase32(const void *data, uint32_t n, StringBuffer &out);
    // Appends the decoded bytes of every whole group of eight characters.
    static bool decodeBase32(const char *text, uint32_t n, DataBuffer &out);

    // ---- quoted-printable ----
    bool encodeQuotedPrintable(const void *data, uint32_t n, StringBuffer &out);
    bool encodeQuotedPrintableToOutput(const void *data, uint32_t n, Output &sink, ProgressMonitor *pm,
                                       LogBase &log);
    // Appends the decoded bytes; false (nothing appended) for empty input.
    bool decodeQuotedPrintable(const char *text, uint32_t n, DataBuffer &out);

    // ---- encoded words (RFC 2047) ----
    // New NUL-terminated blocks (release with delete[]) with the Q text; null
    // for a null pointer, n = 0 or a null outLen.
    // qEncodeNoComma writes a word for a phrase (a display name): only
    // letters, digits and "!*+-/" stay as they are.
    char *qEncode(const void *data, uint32_t n, uint32_t *outLen);
    char *qEncodeNoComma(const void *data, uint32_t n, uint32_t *outLen);
    // Decodes Q text (n = 0: up to the first NUL). Null for empty text or when
    // memory runs out; the block is NUL-terminated beyond *outLen.
    static unsigned char *qDecode(const char *text, uint32_t n, uint32_t *outLen);

    void qEncodeWord(const void *data, uint32_t n, const char *charset, StringBuffer &out);
    void bEncodeWord(const void *data, uint32_t n, const char *charset, StringBuffer &out);
    // Appends already encoded text unchanged, else one B or Q word by charset.
    void encodeHeaderWord(const void *data, uint32_t n, const char *charset, StringBuffer &out);
    // Long values become several words joined by CR LF TAB.
    void qEncodeFolded(const void *data, uint32_t n, uint32_t codePage, const char *charset,
                       StringBuffer &out);
    void bEncodeFolded(const void *data, uint32_t n, uint32_t codePage, const char *charset,
                       StringBuffer &out);

    // Replace a header value by its decoded UTF-8 form.
    void decodeEncodedWordsUtf8(StringBuffer &value, LogBase &log);
    // Appends the decoded bytes without charset conversion.
    void decodeEncodedWordsRaw(const StringBuffer &value, DataBuffer &out);
    // As the UTF-8 form for an address list: inside decoded words commas
    // become "_COMMA_", '<' "_LT_", '>' "_GT_", '@' "_AT_", '"' "_QT_", '('
    // "_LP_", ')' "_RP_", '\' "_BS_", ':' "_CO_" and ';' "_SC_". commaReplaced
    // tells that a marker was written or that a decoded word holds "=?".
    void decodeEncodedWordsAddrList(StringBuffer &value, LogBase &log, bool &commaReplaced);

    // Extended parameter value (charset''percent-encoded text, or plain text in
    // the default charset) to UTF-8, appended to `decoded`; `charset` receives
    // the value's charset name in lower case (empty when it names none).
    static void decodeRfc2231(const StringBuffer &value, const char *defaultCharset, StringBuffer &decoded,
                              StringBuffer &charset);

private:
    static bool base64Encode(const unsigned char *p, uint32_t n, bool urlSafe, uint32_t lineLen,
                             ChunkWriter &w);
    static bool encodeToSb(const void *data, uint32_t n, bool urlSafe, uint32_t lineLen, StringBuffer &out);
    static bool base64DecodeTo(const char *text, uint32_t n, const unsigned char *table, DataBuffer &out);
    bool qpEncode(const unsigned char *p, uint32_t n, ChunkWriter &w);
    char *qEncodeImpl(const void *data, uint32_t n, uint32_t *outLen, bool escapeComma);
    void decodeWords(const char *value, int mode, StringBuffer *textOut, DataBuffer *rawOut,
                     bool *commaReplaced);
    void foldedWords(const unsigned char *p, uint32_t n, uint32_t codePage, const char *charset, bool bForm,
                     StringBuffer &out);
};
