// One header field: a name and a value. The value is kept decoded (UTF-8,
// encoded words decoded, folds removed) and is encoded and folded again, for
// a chosen charset, when the field is written.
#pragma once

#include <cstdint>

#include "core/StringBuffer.h"
#include "core/VelbrinObject.h"

class ContentCoding;
class LogBase;
class _vlCharset;

class MimeField : public VelbrinObject {
public:
    MimeField();
    ~MimeField() override;
    static MimeField *createNew();

    const char *getName() const { return m_name.getString(); }
    const StringBuffer &getNameSb() const { return m_name; }
    bool nameEquals(const char *name) const { return name && m_name.equalsIgnoreCase(name); }
    void getValue(StringBuffer &out) const { out.appendSb(m_value); }
    const StringBuffer &getValueSb() const { return m_value; }
    void setValue(const char *value) { m_value.setString(value); }
    bool getNoFold() const { return m_noFold; }

    // Sets both; encoded words in the value are decoded and folds removed.
    void setNameValue(const char *name, const char *value, LogBase &log);
    // Parses one unfolded field line; false when it holds no ':'.
    bool mfSetContents(const char *rawField, LogBase &log);
    // Appends "Name: value" encoded and folded for the charset (no line end).
    void mfGetEncoded2(StringBuffer &out, const _vlCharset &charset, LogBase &log) const;

    bool isSpaceFoldField() const;
    static bool hasIso2022Marker(const uint8_t *p, uint32_t n);

private:
    bool isAddressField() const;
    // The fields whose values are address lists when read: the address
    // fields, Reply-To and Sender.
    bool holdsAddresses() const;
    // Content-Type and Content-Disposition, whose values carry parameters.
    bool holdsParams() const;
    // Decodes the encoded words of a parameter field inside each parameter
    // value, which stays one quoted value; false when none holds a word.
    bool decodeParamWords(LogBase &log);
    // Rewrites an address list decoded with masked address syntax as
    // "name <address>" entries joined by commas.
    void rebuildAddressList(LogBase &log);
    void encodeValue(const StringBuffer &value, StringBuffer &line, const _vlCharset &charset,
                     LogBase &log) const;
    void smartEncode(const uint8_t *p, uint32_t n, bool useQ, uint32_t cp, const char *charsetName,
                     StringBuffer &out, LogBase &log) const;
    void smartEncodeAttributes(const uint8_t *p, uint32_t n, bool useQ, uint32_t cp, const char *charsetName,
                               StringBuffer &out, StringBuffer &cur, StringBuffer &piece,
                               ContentCoding &coder) const;
    void encodeValuePart(bool useQ, bool isAttrValue, bool noAddressScan, ContentCoding &coder,
                         const uint8_t *p, uint32_t n, uint32_t cp, const char *charsetName,
                         StringBuffer &out) const;
    void foldValue(const uint8_t *p, uint32_t n, bool spaceMode, StringBuffer &out, LogBase &log) const;
    void foldText(const uint8_t *p, uint32_t n, bool spaceMode, StringBuffer &out) const;

    bool m_noFold;
    StringBuffer m_name;
    StringBuffer m_value;
};
