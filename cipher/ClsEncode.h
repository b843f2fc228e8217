// A selectable binary-to-text encoding for an API object: a mode number with a
// name, and the two conversions bytes -> text and text -> bytes by that mode.
#pragma once

#include <cstdint>

#include "core/StringBuffer.h"
#include "core/XString.h"

class DataBuffer;

class ClsEncode {
public:
    // Mode numbers.
    enum : uint32_t {
        kBase64 = 1,
        kQp = 2,
        kHex = 3,
        kUrl = 4,
        kAnsi = 6,
        kBase32 = 7,
        kUu = 8,
        kModBase64 = 10,
        kUrlRfc1738 = 11,
        kUrlRfc2396 = 12,
        kUrlRfc3986 = 13,
        kUrlOauth = 14,
        kQWord = 15,
        kBWord = 16,
    };

    ClsEncode();
    virtual ~ClsEncode();

    // output := the mode's name ("base64" for a number without a mode).
    void get_EncodingMode(XString &output) const;
    static const char *encodingModeName(uint32_t mode);

    // Encodes the bytes by the mode; the text is appended to the output, or
    // replaces its content when `append` is not set. A number without a mode
    // leaves the output as it was.
    void encodeBinary(const DataBuffer &bytes, XString &output, bool append);
    // Decodes the text by the mode (trimming it, or mapping the URL-safe
    // base64 letters, in place where the mode asks); the bytes are appended to
    // the output, or replace its content when `append` is not set.
    void decodeString(XString &text, DataBuffer &output, bool append);

protected:
    uint32_t m_encodingMode;
    StringBuffer m_uuMode;
    XString m_uuFileName;
    XString m_charset;
};
