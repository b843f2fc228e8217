// The code-page converter: converts bytes between two Windows code pages,
// directly or through UTF-16LE. One object is built per conversion; its one
// setting is how its decoders treat bytes that the source page does not read
// (skipped, or each turned into U+FFFD); beyond that the result depends only
// on the arguments and the code-page tables.
#pragma once

#include <cstdint>

class DataBuffer;
class LogBase;
class StringBuffer;
class HashConvert;
class UnicodeLookup;

class EncodingConvert {
public:
    EncodingConvert();
    virtual ~EncodingConvert();

    // Text of the page read as UTF-8, as mail text is read: each byte or broken
    // sequence that the page does not read becomes one U+FFFD and the bytes
    // after it are read afresh, in every decoder (the table-driven pages,
    // ISO-2022-JP and -KR, UTF-7, UTF-8, UTF-16 and UTF-32), so the appended
    // text is well-formed UTF-8. False, nothing appended, for a page that no
    // route converts.
    static bool textToUtf8(uint32_t codePage, const uint8_t *bytes, uint32_t n, DataBuffer &out);

    // Decoders of this object write U+FFFD for what their page does not read
    // (as textToUtf8 does) instead of skipping it. Off by default.
    void setReplaceInvalid(bool replace) { m_replaceInvalid = replace; }

    // Appends the n bytes, converted from one code page to the other, to out.
    // A code page of 0 stands for the other side. out is never cleared; on
    // failure whatever was converted stays in it. Unconvertible input is
    // skipped (no substitute character) and makes the result false.
    bool EncConvert(uint32_t fromCodePage, uint32_t toCodePage, const uint8_t *bytes, uint32_t n,
                    DataBuffer &out, LogBase &log);

    // The page is looked up by name (the caller's buffer is normalised in place:
    // trimmed, lower case, '_' turned into '-'). An unknown name: false, nothing appended.
    bool convertFromCharsetName(StringBuffer &charsetName, uint32_t toCodePage, const uint8_t *bytes,
                                uint32_t n, DataBuffer &out, LogBase &log);
    bool convertFromCharsetNameStr(const char *charsetName, uint32_t toCodePage, const uint8_t *bytes,
                                   uint32_t n, DataBuffer &out, LogBase &log);

    // From / to the ANSI code page of the running system, read at each call.
    bool convertFromAnsi(uint32_t toCodePage, const uint8_t *bytes, uint32_t n, DataBuffer &out,
                         LogBase &log);
    bool convertToAnsi(uint32_t fromCodePage, const uint8_t *bytes, uint32_t n, DataBuffer &out,
                       LogBase &log);

    // The general route behind EncConvert: byte-order marks, normalisation of
    // the source, then a direct conversion or one through the UTF-16LE pivot.
    bool convert_a(uint32_t fromCodePage, uint32_t toCodePage, const uint8_t *bytes, uint32_t n,
                   DataBuffer &out, LogBase &log);

    // UTF-8 to UTF-16LE and back. Four-byte sequences and surrogate pairs are
    // carried over whole, so nothing above U+FFFF is lost.
    bool convertToUnicode(const uint8_t *utf8, uint32_t n, DataBuffer &out, LogBase &log);
    bool convertFromUnicode(const uint8_t *utf16, uint32_t n, DataBuffer &out, LogBase &log);

    // Table-driven pages to and from UTF-16LE.
    bool convertToUnicodeHC(uint32_t fromCodePage, const uint8_t *bytes, uint32_t n, DataBuffer &out,
                            LogBase &log);
    bool convertFromUnicodeHC(uint32_t toCodePage, const uint8_t *utf16, uint32_t n, DataBuffer &out,
                              LogBase &log);
    bool convertToUnicodeByLookup(const UnicodeLookup *table, const uint8_t *bytes, uint32_t n,
                                  DataBuffer &out, LogBase &log);
    bool convertToUnicodeByHash(const HashConvert *table, const uint8_t *bytes, uint32_t n, DataBuffer &out,
                                LogBase &log);
    bool convertFromUnicodeByHash(const HashConvert *table, const uint8_t *utf16, uint32_t n, DataBuffer &out,
                                  LogBase &log);

    // True for every code page that some route of this converter handles:
    // the Unicode forms, ISO-2022-JP/KR and the table-driven pages.
    static bool isConvertibleCodePage(uint32_t codePage);

private:
    bool m_replaceInvalid = false;
};
