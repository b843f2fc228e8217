// The in-memory tree of BER/DER items that PKCS#7, PKCS#8, PKCS#12, the key
// conversions and distinguished names build and read: a lenient BER decoder,
// a DER writer (definite lengths, SET members in stored order), builders for
// the items the library writes, and readers of contents as bytes, numbers,
// base64 and dotted object identifiers. Content of 1 to 4 bytes lives inside
// the item.
#pragma once

#include <cstdint>

#include "core/VelbrinObject.h"

class ClsXml;
class DataBuffer;
class ExtPtrArray;
class LogBase;
class StringBuffer;
class mp_int;

class Asn1 : public VelbrinObject {
public:
    // Decoding, encoding and reading from XML fail past this nesting depth
    // (a decode that meets it fails whole, it does not keep a partial tree).
    static const int kMaxDepth = 1000;
    // The longest encoded object identifier content that newOid builds.
    static const uint32_t kMaxOidContent = 511;

    Asn1();
    ~Asn1() override;
    Asn1(const Asn1 &) = delete;
    Asn1 &operator=(const Asn1 &) = delete;

    // Releases content and children (without recursion over depth) and
    // resets the item to universal, primitive, tag 0, length 0.
    void clear();

    // ---- decoding and encoding ----
    // Exactly one top-level item; bytes after it are ignored. Null on failure
    // or when the input starts with an end-of-contents pair.
    static Asn1 *DecodeToAsn(const uint8_t *bytes, uint32_t length, LogBase &log);
    // Appends the items of one level to list (which should own its
    // elements). maxItems 0: no limit.
    static bool decodeItems(const uint8_t *bytes, uint32_t count, ExtPtrArray &list, int maxItems,
                            uint32_t &consumed, LogBase &log);
    // Appends the DER of the item and its subtree; on failure what was
    // appended before stays.
    bool EncodeToDer(DataBuffer &out, LogBase &log) const;
    static void writeDerLength(uint32_t length, DataBuffer &out);

    // ---- builders: a new item owned by the caller, or null ----
    static Asn1 *createNewObject();
    static Asn1 *newSequence();
    static Asn1 *newSet();
    static Asn1 *newNull();
    static Asn1 *newBoolean(bool value);
    static Asn1 *newIntegerU32(uint32_t value);
    static Asn1 *newIntegerFromBytes(const uint8_t *bytes, uint32_t n);
    static Asn1 *newOctetString(const uint8_t *bytes, uint32_t n);
    static Asn1 *newBitString(const uint8_t *bytes, uint32_t n);
    static Asn1 *newOid(const char *dotted);
    static Asn1 *newUtf8String(const char *text);
    static Asn1 *newPrintableString(const char *text);
    static Asn1 *newT61String(const char *text);
    static Asn1 *newIa5String(const char *text);
    static Asn1 *newUtcTime(const char *text);
    static Asn1 *newUtcTimeNow();
    static Asn1 *newContextSpecificConstructed(uint32_t tag);
    // Takes ownership of content (null means empty).
    static Asn1 *newContextSpecificPrimitive(uint32_t tag, DataBuffer *content);
    // The shortest big-endian two's-complement form of a value.
    static void encodeInt32(int32_t value, DataBuffer &out);

    // ---- the item ----
    uint8_t getClass() const { return m_class; }
    bool isPrimitive() const { return m_primitive != 0; }
    uint32_t getTag() const { return m_tag; }
    uint32_t getLength() const { return m_length; }
    bool hasChildList() const { return m_children != nullptr; }
    bool isSequence() const { return m_tag == 16; }
    bool isInteger() const { return m_tag == 2; }
    bool isOid() const { return m_tag == 6; }
    bool isOctetString() const { return m_tag == 4; }
    // The item is of the universal class with this tag and form, or of the
    // context-specific class: what a grammar position asks of an item.
    bool isUniversal(uint32_t tag, bool constructed) const {
        return m_class == 0 && m_tag == tag && (m_primitive == 0) == constructed;
    }
    bool isContext(uint32_t tag, bool constructed) const {
        return m_class == 2 && m_tag == tag && (m_primitive == 0) == constructed;
    }

    // ---- tree access ----
    int numSubItems() const;
    Asn1 *getSubItem(int i) const;
    bool appendSubItem(Asn1 *child);
    bool getSubItemContent(int i, DataBuffer &out) const;
    bool getSubItemU32(int i, uint32_t &out) const;
    // '1' selects the first child, '9' the ninth; "" is the item itself.
    Asn1 *getItemAtPath(const char *path) const;
    bool getOidAtPath(const char *path, StringBuffer &out) const;
    bool getOctetsAtPath(const char *path, DataBuffer &out) const;

    // ---- content readers ----
    void getContent(DataBuffer &out) const;
    // False unless tag 6 with a non-empty result; also false for an arc that
    // does not fit 32 bits (it would read as a different identifier).
    bool getOidString(StringBuffer &out) const;
    // The content with its first octet dropped only for 00 FF >=80.
    void getUnsignedBytes(DataBuffer &out) const;
    bool getUnsignedBase64(StringBuffer &out) const;
    // False when there are no content bytes or the value needs more than 32
    // bits (leading zero bytes do not count).
    bool getAsU32(uint32_t &out) const;
    // The unsigned big-endian value of the bytes getUnsignedBytes gives; false
    // when there are none or they cannot be loaded.
    bool getAsMpInt(mp_int &out) const;
    bool getKeyPartBase64(StringBuffer &out, LogBase &log) const;

    // ---- from the ASN.1 XML form (pki/Asn1Xml.cpp) ----
    // A new tree for the handle's current element, or null; the handle does
    // not move.
    static Asn1 *fromXml(ClsXml &xml, LogBase &log);

    // For builders and the decoder.
    void setHeader(uint8_t cls, bool primitive, uint32_t tag);
    bool setContentBytes(const uint8_t *bytes, uint32_t n);
    bool ensureChildList();

private:
    static bool decodeLevel(const uint8_t *bytes, uint32_t count, ExtPtrArray &list, int maxItems,
                            uint32_t &consumed, int depth, bool &tooDeep, LogBase &log);
    bool encodeAt(DataBuffer &out, LogBase &log, int depth) const;
    const uint8_t *contentPtr() const;
    static void destroyTree(ExtPtrArray *list);

    uint8_t m_class;
    uint8_t m_primitive;
    uint32_t m_tag;
    uint32_t m_length;
    uint8_t m_inline[4];
    DataBuffer *m_content;
    ExtPtrArray *m_children;
};
