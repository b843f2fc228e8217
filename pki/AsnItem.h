// One node of a decoded BER/DER tree, with the content of a primitive item
// held in a decoded form (bits one byte each, object identifier arcs as
// 32-bit numbers, UTF8String as UTF-16 units), a lenient BER decoder, a DER
// encoder for the universal types the library builds itself, and the writer
// of the ASN.1 XML form through which the certificate code reads DER.
//
// Blocks handed to the take* setters come from allocBytes (core/RawText.h);
// the item frees them with freeBytes.
#pragma once

#include <cstdint>

#include "core/VelbrinObject.h"

class DataBuffer;
class ExtPtrArray;
class LogBase;
class Oid;
class StringBuffer;

class AsnItem : public VelbrinObject {
public:
    // Decoding refuses nesting deeper than this, and the encoder and the XML
    // writer refuse hand-built trees deeper than this, so no recursion can
    // exhaust the stack.
    static const int kMaxDepth = 1000;
    // The encoder writes no length of this size or more.
    static const uint32_t kMaxEncodedLength = 16777216;

    AsnItem();
    ~AsnItem() override;
    AsnItem(const AsnItem &) = delete;
    AsnItem &operator=(const AsnItem &) = delete;

    static AsnItem *createNew();
    // Frees the content and the subtree (without recursion) and returns the
    // item to the state of a new one.
    void clear();

    // ---- accessors ----
    bool isConstructed() const { return m_constructed != 0; }
    uint8_t getTagClass() const { return m_tagClass; }
    uint32_t getTag() const { return m_tag; }
    uint32_t getLength() const { return m_length; }
    // The content block, or the child list (ExtPtrArray) of a constructed item.
    void *getContent() const { return m_isBool ? nullptr : m_content; }
    uint8_t getBoolValue() const { return m_boolValue; }
    AsnItem *getSubItem(int index) const;
    int numSubItems() const;
    // Arcs of tag 6 or 13 joined by '.', else "NOT AN OID".
    void getOidString(StringBuffer &out) const;

    // ---- setters (each clears the item first) ----
    void setBool(bool value);
    void setInteger(const uint8_t *bytes, uint32_t n);
    void takeBits(uint8_t *bits, uint32_t n);
    void setOctets(const uint8_t *bytes, uint32_t n);
    void takeOctets(uint8_t *bytes, uint32_t n);
    void setNull();
    void setOidArcs(const uint32_t *arcs, uint32_t n);
    void takeOid(uint32_t *arcs, uint32_t n);
    void takeRelativeOid(uint32_t *arcs, uint32_t n);
    void takeUtf8(uint16_t *units, uint32_t n);
    void setPrintable(const uint8_t *bytes, uint32_t n);
    void takePrintable(uint8_t *bytes, uint32_t n);
    void setT61(const uint8_t *bytes, uint32_t n);
    void takeT61(uint8_t *bytes, uint32_t n);
    void setIa5(const uint8_t *bytes, uint32_t n);
    void takeIa5(uint8_t *bytes, uint32_t n);
    void setUtcTime(const uint8_t *bytes, uint32_t n);
    void takeUtcTime(uint8_t *bytes, uint32_t n);
    // The item owns the list afterwards (and its elements); null makes an empty list.
    void takeSequence(ExtPtrArray *children);
    void takeSet(ExtPtrArray *children);
    void takeConstructed(uint32_t tag, uint8_t tagClass, bool constructed, ExtPtrArray *children);
    void setPrimitive(uint32_t tag, uint8_t tagClass, const uint8_t *bytes, uint32_t n);
    void setSequence();

    // ---- building: false, nothing changed, for a primitive item or no memory ----
    bool appendSubItem(AsnItem *child);
    bool appendOctets(const uint8_t *bytes, uint32_t n);
    bool appendOid(const Oid &oid);
    bool appendNull();

    // ---- encoding ----
    // Appends the DER of the item; on failure bytes already appended stay.
    bool encodeDer(DataBuffer &out) const;

    // ---- the ASN.1 XML form (pki/AsnItemXml.cpp) ----
    // Appends the element of one item and of its subtree; false only for a
    // tree deeper than kMaxDepth or when the text cannot grow.
    static bool toXml(const AsnItem *item, StringBuffer &out, ExtPtrArray *sideTable);
    static bool toXmlTagged(const AsnItem *item, StringBuffer &out, ExtPtrArray *sideTable);

    // For the decoder: fills a freshly created item.
    void setHeader(uint32_t tag, uint8_t tagClass, bool constructed);
    void adoptContent(void *content, uint32_t length);
    // Which kind of content block an item of this class, form and tag holds.
    enum ContentKind { kOctets, kBool, kBits, kArcs, kUnits, kChildren, kNone };
    ContentKind contentKind() const;

private:
    void freeContentOnly();
    void copySetter(uint32_t tag, const uint8_t *bytes, uint32_t n, bool keepOnNull);
    void takeSetter(uint32_t tag, void *block, uint32_t n);
    static bool toXmlAt(const AsnItem *item, StringBuffer &out, ExtPtrArray *sideTable, int depth);

    uint8_t m_constructed;
    uint8_t m_tagClass;
    uint32_t m_tag;
    uint32_t m_length;
    void *m_content;
    uint8_t m_boolValue;
    bool m_isBool;
};

// Reads one identifier and length at the start of data (see the decoder).
// All outputs are zeroed first; consumed grows by every octet read.
bool parseAsnHeader(const uint8_t *data, uint32_t length, uint32_t &tag, uint8_t &tagClass, bool &constructed,
                    uint32_t &contentLength, uint32_t &headerLength, bool &indefinite, bool &endOfContents,
                    uint32_t &consumed, LogBase &log);

// Decodes the items of one level. failHard: a header that cannot be parsed
// discards everything. depth counts from 1. firstOnly: stop after the first
// constructed item. abort is shared by all levels of one decoding and raised
// when the data ends inside an item. Returns a new owning list, or null.
ExtPtrArray *decodeAsnItems(const uint8_t *data, uint32_t length, bool failHard, int depth, bool firstOnly,
                            bool &abort, uint32_t &consumed, LogBase &log);

// The four lines that follow a refused long-form length in both DER
// decoders: what such data usually is.
void logNotAsn1Hint(LogBase &log);

// The first top-level item of the data (the caller owns it), or null.
AsnItem *decodeAsn(const uint8_t *data, uint32_t length, LogBase &log);

// DER to the ASN.1 XML form (cleared first). aborted, when given, tells
// whether the data ended inside an item (the text then holds a partial tree).
bool der_to_xml(const DataBuffer &der, bool failHard, bool firstOnly, StringBuffer &out,
                ExtPtrArray *sideTable, LogBase &log, bool *aborted = nullptr);
