// Turning an element of the ASN.1 XML form back into an Asn1 tree, for the
// pieces of a parsed certificate that must become DER again (names).
#include <cstring>

#include "core/ContentCoding.h"
#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "pki/Asn1.h"
#include "runtime/ClsXml.h"
#include "runtime/LogBase.h"

namespace {

// Decodes the element's text and appends the bytes to out. Null or empty text leaves out as it
// was, so the caller then builds an item with empty content.
void base64Of(ClsXml &xml, DataBuffer &out) {
    const char *text = xml.getContentPtr();
    if (text == nullptr || *text == 0) return;
    ContentCoding coder;
    coder.decodeBase64(text, static_cast<uint32_t>(std::strlen(text)), out);
}

Asn1 *fromXmlAt(ClsXml &xml, LogBase &log, int depth);

// Takes over container and hands it back once the children are added; a null container, from a
// failed builder, gives null. Each handle from getChild is deleted here, and an item belongs to
// the container once appendSubItem returns true, so it is deleted here on false.
Asn1 *containerFrom(ClsXml &xml, Asn1 *container, LogBase &log, int depth) {
    if (container == nullptr) return nullptr;
    int n = xml.get_NumChildren();
    for (int i = 0; i < n; i++) {
        ClsXml *child = xml.getChild(i);
        if (child == nullptr) continue;
        Asn1 *item = fromXmlAt(*child, log, depth + 1);
        delete child;
        if (item != nullptr && !container->appendSubItem(item)) delete item;
    }
    return container;
}

// Picks the builder by element name. Containers come back here through containerFrom with depth +
// 1, which is what the nesting limit counts.
Asn1 *fromXmlAt(ClsXml &xml, LogBase &log, int depth) {
    if (depth > Asn1::kMaxDepth) {
        log.logError("ASN.1 nesting is too deep.");
        return nullptr;
    }
    if (xml.tagEquals("sequence")) return containerFrom(xml, Asn1::newSequence(), log, depth);
    if (xml.tagEquals("null")) return Asn1::newNull();
    if (xml.tagEquals("bool")) return Asn1::newBoolean(xml.getContentInt() != 0);
    if (xml.tagEquals("int")) {
        DataBuffer bytes;
        bytes.appendEncoded(xml.getContentPtr(), "hex");
        return Asn1::newIntegerFromBytes(bytes.getData(), bytes.getSize());
    }
    if (xml.tagEquals("bits")) {
        // The form holds the bits packed in hexadecimal, their count in "n".
        DataBuffer bytes;
        bytes.appendEncoded(xml.getContentPtr(), "hex");
        Asn1 *a = Asn1::newBitString(bytes.getData(), bytes.getSize());
        int32_t nbits = xml.getAttrValueInt("n");
        // BIT STRING content starts with an octet that counts the unused bits of the last byte.
        // The two range tests keep that count within 0 to 7: 2 bytes with n = 13 pass because 8 <
        // 13 <= 16, and the octet becomes 16 - 13 = 3. With any other n the item stays as
        // newBitString built it.
        if (a != nullptr && bytes.getSize() > 0 && nbits > 0 &&
            static_cast<uint64_t>(nbits) <= bytes.getSize() * 8ull &&
            static_cast<uint64_t>(nbits) > (bytes.getSize() - 1) * 8ull) {
            DataBuffer content;
            content.appendChar(static_cast<uint8_t>(bytes.getSize() * 8 - static_cast<uint32_t>(nbits)));
            content.appendDb(bytes);
            a->setContentBytes(content.getData(), content.getSize());
        }
        return a;
    }
    if (xml.tagEquals("octets")) {
        DataBuffer bytes;
        base64Of(xml, bytes);
        return Asn1::newOctetString(bytes.getData(), bytes.getSize());
    }
    if (xml.tagEquals("oid")) return Asn1::newOid(xml.getContentPtr());
    if (xml.tagEquals("ia5")) return Asn1::newIa5String(xml.getContentPtr());
    if (xml.tagEquals("t61")) return Asn1::newT61String(xml.getContentPtr());
    if (xml.tagEquals("printable")) return Asn1::newPrintableString(xml.getContentPtr());
    if (xml.tagEquals("utf8")) return Asn1::newUtf8String(xml.getContentPtr());
    if (xml.tagEquals("utctime")) return Asn1::newUtcTime(xml.getContentPtr());
    if (xml.tagEquals("contextSpecific")) {
        uint32_t tag = static_cast<uint32_t>(xml.getAttrValueInt("tag"));
        if (xml.hasAttrWithValue("constructed", "1"))
            return containerFrom(xml, Asn1::newContextSpecificConstructed(tag), log, depth);
        // The buffer is allocated on the heap because newContextSpecificPrimitive takes ownership
        // of it.
        DataBuffer *bytes = DataBuffer::createNewObject();
        if (bytes == nullptr) return nullptr;
        base64Of(xml, *bytes);
        return Asn1::newContextSpecificPrimitive(tag, bytes);
    }
    if (xml.tagEquals("set")) return containerFrom(xml, Asn1::newSet(), log, depth);
    // Universal tag 30 is BMPString, text in big-endian 16-bit units. It comes back as a
    // UTF8String item, so the tag changes while the text is kept.
    if (xml.tagEquals("universal") && xml.getAttrValueInt("tag") == 30) {
        DataBuffer bmp;
        base64Of(xml, bmp);
        // Rounds down to whole units, so an odd last byte is dropped and the read of i + 1 stays
        // in range.
        uint32_t n = bmp.getSize() & ~1u;
        DataBuffer units;
        for (uint32_t i = 0; i < n; i += 2) {
            // The bytes 00 41 give 0x0041, the letter A. Units are stored in the machine's own
            // byte order, which the cast to char16_t below relies on, and a leading byte order
            // mark is left out of the text.
            char16_t u = static_cast<char16_t>((bmp.getData()[i] << 8) | bmp.getData()[i + 1]);
            if (i == 0 && u == 0xFEFF) continue;
            units.append(&u, 2);
        }
        XString x;
        if (units.getSize() > 0)
            x.appendUtf16N(reinterpret_cast<const char16_t *>(units.getData()), units.getSize() / 2);
        return Asn1::newUtf8String(x.getUtf8());
    }
    return nullptr;
}

}  // namespace

Asn1 *Asn1::fromXml(ClsXml &xml, LogBase &log) {
    return fromXmlAt(xml, log, 1);
}
