// The ASN.1 XML form: one element per item, in DER order, no whitespace
// between elements. Readers rely on these element names, attribute names and
// text encodings exactly.
#include <cstring>

#include "core/ContentCoding.h"
#include "core/DataBuffer.h"
#include "core/ExtPtrArray.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "pki/AsnItem.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"

namespace {

// Octet strings longer than this go to the side table when one is given.
const uint32_t kInlineOctetsMax = 256;

// Element text escaped as the XML object's own writer does, so that its
// parser gives back exactly the item's text.
bool appendEscaped(StringBuffer &out, const char *p, uint32_t n) {
    // The index start marks the first byte not yet copied, so a run of ordinary bytes goes out in
    // one piece. For "a<b", i = 1 copies "a" and writes "&lt;", start becomes 2, and the call
    // after the loop adds "b". Quotes stay as they are because the result is used as element text,
    // not inside an attribute.
    uint32_t start = 0;
    for (uint32_t i = 0; i < n; i++) {
        const char *rep = nullptr;
        switch (p[i]) {
            case '&':
                rep = "&amp;";
                break;
            case '<':
                rep = "&lt;";
                break;
            case '>':
                rep = "&gt;";
                break;
            default:
                break;
        }
        if (rep == nullptr) continue;
        if (!out.appendN(p + start, i - start) || !out.append(rep)) return false;
        start = i + 1;
    }
    // The tail after the last replaced character. Its length is zero for empty text or text that
    // ends in an escaped character.
    return out.appendN(p + start, n - start);
}

// Start tag without its '>' written yet; closeElement writes either
// ">text</name>" or, when nothing followed, the empty-element form " />".
bool openElement(StringBuffer &out, const char *name, uint32_t &mark) {
    // The '>' is appended at once, and mark is the size just after it. A caller must pass that
    // same mark to closeElement, and must only append to out in between.
    bool ok = out.appendChar('<') && out.append(name) && out.appendChar('>');
    mark = out.getSize();
    return ok;
}

// An unchanged size means no text or child was written since the mark, so the last character is
// still the '>' of the start tag. Removing it and adding " />" turns "<utf8>" into "<utf8 />".
bool closeElement(StringBuffer &out, const char *name, uint32_t mark) {
    if (out.getSize() == mark) {
        out.shorten(1);
        return out.append(" />");
    }
    return out.append("</") && out.append(name) && out.appendChar('>');
}

// Used for both octets elements and class-tagged items, so the two carry the same base64 layout,
// with the line length set to 80.
bool appendBase64(StringBuffer &out, const void *p, uint32_t n) {
    ContentCoding coder;
    coder.setLineLength(80);
    return coder.encodeBase64(p, n, out);
}

// Here the item's content is an array of 32-bit arcs and its length counts arcs, not bytes. Arcs
// 1, 2 and 840 give "1.2.840". With null content nothing is written, and closeElement then makes
// the element empty.
bool appendArcs(StringBuffer &out, const AsnItem &item) {
    const uint32_t *arcs = static_cast<const uint32_t *>(item.getContent());
    for (uint32_t i = 0; i < item.getLength() && arcs != nullptr; i++) {
        if (i > 0 && !out.appendChar('.')) return false;
        if (!out.appendUint(arcs[i])) return false;
    }
    return true;
}

// The content is UTF-16 and the length counts its units, not bytes. Escaping comes after the
// conversion to UTF-8, where the three escaped characters are single bytes that cannot occur
// inside a longer sequence.
bool appendUtf8OfUnits(StringBuffer &out, const AsnItem &item) {
    if (item.getLength() == 0 || item.getContent() == nullptr) return true;
    XString x;
    x.appendUtf16N(static_cast<const char16_t *>(item.getContent()), item.getLength());
    StringBuffer text;
    text.append(x.getUtf8());
    return appendEscaped(out, text.getString(), text.getSize());
}

// Writes the item's bytes with no character set conversion, unlike the utf8 and t61 elements. Null
// or empty content gives the empty-element form.
bool appendSimple(StringBuffer &out, const char *name, const AsnItem &item, bool escape) {
    uint32_t mark;
    if (!openElement(out, name, mark)) return false;
    const char *p = static_cast<const char *>(item.getContent());
    if (p != nullptr && item.getLength() > 0) {
        bool ok = escape ? appendEscaped(out, p, item.getLength()) : out.appendN(p, item.getLength());
        if (!ok) return false;
    }
    return closeElement(out, name, mark);
}

// The names double as element names in the XML. Any value other than 0, 1 or 2 counts as private.
const char *className(uint8_t cls) {
    switch (cls) {
        case 0:
            return "universal";
        case 1:
            return "application";
        case 2:
            return "contextSpecific";
        default:
            return "private";
    }
}

}  // namespace

// The outermost item is at depth 1; toXmlAt compares this count with kMaxDepth.
bool AsnItem::toXml(const AsnItem *item, StringBuffer &out, ExtPtrArray *sideTable) {
    return toXmlAt(item, out, sideTable, 1);
}

// Writes an item by class and tag number instead of by a type name. toXmlAt sends only primitive
// items here, so the fixed child depth of 2 below applies only when a caller starts with a
// constructed item. A null item writes nothing and counts as success.
bool AsnItem::toXmlTagged(const AsnItem *item, StringBuffer &out, ExtPtrArray *sideTable) {
    if (item == nullptr) return true;
    const char *name = className(item->getTagClass());
    // The quote that ends the constructed attribute is left for the branches below, since each of
    // them finishes the tag in its own way.
    bool ok = out.appendChar('<') && out.append(name) && out.append(" tag=\"") &&
              out.appendUint(item->getTag()) && out.append("\" constructed=\"") &&
              out.append(item->isConstructed() ? "1" : "0");
    if (!ok) return false;
    if (item->isConstructed()) {
        // The start tag is finished before the children are known, so a constructed item without
        // children gets a separate end tag here, not the empty-element form that toXmlAt produces.
        if (!out.append("\">")) return false;
        for (int i = 0; i < item->numSubItems(); i++)
            if (!toXmlAt(item->getSubItem(i), out, sideTable, 2)) return false;
    } else if (item->getLength() > 0 && item->contentKind() == kOctets) {
        if (!out.append("\">") || !appendBase64(out, item->getContent(), item->getLength())) return false;
    } else {
        // For an empty primitive item, or one whose content is not held as octets, the element
        // carries only the class, the tag number and the constructed flag.
        return out.append("\" />");
    }
    return out.append("</") && out.append(name) && out.appendChar('>');
}

bool AsnItem::toXmlAt(const AsnItem *item, StringBuffer &out, ExtPtrArray *sideTable, int depth) {
    if (item == nullptr) return true;
    // Bounds the recursion, and with it the stack that deeply nested input can use. The false
    // result travels up through each level and fails the whole conversion.
    if (depth > kMaxDepth) return false;
    if (item->getTagClass() != 0) {
        if (!item->isConstructed()) return toXmlTagged(item, out, sideTable);
        // Children of a tagged constructed item, one level deeper.
        const char *name = className(item->getTagClass());
        bool ok = out.appendChar('<') && out.append(name) && out.append(" tag=\"") &&
                  out.appendUint(item->getTag()) && out.append("\" constructed=\"1\">");
        // Taken after the attributes and the '>', so closeElement works here as it does after
        // openElement: without children the result is <contextSpecific tag="0" constructed="1" />.
        uint32_t mark = out.getSize();
        for (int i = 0; ok && i < item->numSubItems(); i++)
            ok = toXmlAt(item->getSubItem(i), out, sideTable, depth + 1);
        return ok && closeElement(out, name, mark);
    }
    uint32_t tag = item->getTag();
    if (item->isConstructed()) {
        // Universal tags 16 and 17 are SEQUENCE and SET, the constructed types with element names
        // of their own. Children are written in their stored order, for a set too.
        if (tag == 16 || tag == 17) {
            const char *name = tag == 16 ? "sequence" : "set";
            uint32_t mark;
            bool ok = openElement(out, name, mark);
            for (int i = 0; ok && i < item->numSubItems(); i++)
                ok = toXmlAt(item->getSubItem(i), out, sideTable, depth + 1);
            return ok && closeElement(out, name, mark);
        }
        // A constructed form of a type that has an element of its own (a BER
        // constructed string, a malformed constructed BOOLEAN): written
        // class-tagged with its children, so nothing is lost or misread.
        bool ok =
            out.append("<universal tag=\"") && out.appendUint(tag) && out.append("\" constructed=\"1\">");
        uint32_t mark = out.getSize();
        for (int i = 0; ok && i < item->numSubItems(); i++)
            ok = toXmlAt(item->getSubItem(i), out, sideTable, depth + 1);
        return ok && closeElement(out, "universal", mark);
    }
    // From here on the item is universal and primitive. Each case must read content and length in
    // the form the item keeps for that type: bytes, arcs, UTF-16 units or single bits.
    switch (tag) {
        case 1:
            return out.append(item->getBoolValue() ? "<bool>1</bool>" : "<bool>0</bool>");
        case 2: {
            // The content bytes are written in order as upper-case hex, so 01 00 01 becomes
            // <int>010001</int>. An item without content is written as "00", so the element is
            // never empty.
            if (!out.append("<int>")) return false;
            if (item->getLength() == 0 || item->getContent() == nullptr) {
                if (!out.append("00")) return false;
            } else if (!out.appendHexUpper(item->getContent(), item->getLength())) {
                return false;
            }
            return out.append("</int>");
        }
        case 3: {
            // The length counts bits, and the content holds one byte per bit. The n attribute
            // keeps the exact count, which the hex alone cannot show because it is padded to whole
            // bytes.
            uint32_t n = item->getLength();
            if (!out.append("<bits n=\"") || !out.appendUint(n)) return false;
            if (n == 0 || item->getContent() == nullptr) return out.append("\" />");
            if (!out.append("\">")) return false;
            const uint8_t *bits = static_cast<const uint8_t *>(item->getContent());
            DataBuffer packed;
            // Rounds up to whole bytes, first bit highest. Ten bits with positions 0, 2 and 9 set
            // need (10 + 7) / 8 = 2 bytes: 0x80 | 0x20 = A0, then 0x40, written as n="10" and
            // A040.
            uint32_t bytes = (n + 7) / 8;
            if (!packed.ensureBuffer(bytes)) return false;
            for (uint32_t i = 0; i < bytes; i++) {
                uint8_t b = 0;
                for (uint32_t k = 0; k < 8; k++) {
                    uint32_t idx = i * 8 + k;
                    // The test on idx comes first: it keeps the read inside the array and leaves
                    // the padding bits of the last byte zero.
                    if (idx < n && bits[idx]) b |= static_cast<uint8_t>(0x80 >> k);
                }
                packed.appendChar(b);
            }
            return out.appendHexUpper(packed.getData(), packed.getSize()) && out.append("</bits>");
        }
        case 4: {
            uint32_t n = item->getLength();
            // A string of exactly 256 bytes still goes inline. A longer one is copied to the table
            // and the element holds only its index, so the first one added to an empty table gives
            // <octets src="ext">0</octets>.
            if (sideTable != nullptr && n > kInlineOctetsMax) {
                DataBuffer *db = DataBuffer::createNewObject();
                if (db == nullptr || !db->append(item->getContent(), n)) {
                    delete db;
                    return false;
                }
                // Read before the append, so it is the position the new buffer will take. Until
                // appendPtr succeeds the buffer belongs to this code, which is why both failure
                // paths delete it.
                int32_t index = sideTable->getSize();
                if (!sideTable->appendPtr(db)) {
                    delete db;
                    return false;
                }
                return out.append("<octets src=\"ext\">") && out.appendUint(static_cast<uint32_t>(index)) &&
                       out.append("</octets>");
            }
            if (n == 0 || item->getContent() == nullptr) return out.append("<octets />");
            return out.append("<octets>") && appendBase64(out, item->getContent(), n) &&
                   out.append("</octets>");
        }
        case 5:
            return out.append("<null />");
        case 6:
        case 13: {
            const char *name = tag == 6 ? "oid" : "relativeOid";
            uint32_t mark;
            return openElement(out, name, mark) && appendArcs(out, *item) && closeElement(out, name, mark);
        }
        case 12: {
            uint32_t mark;
            return openElement(out, "utf8", mark) && appendUtf8OfUnits(out, *item) &&
                   closeElement(out, "utf8", mark);
        }
        case 19:
            return appendSimple(out, "printable", *item, true);
        case 20: {
            // T61 bytes are taken as text of the current ANSI code page.
            uint32_t mark;
            // Follows the steps of appendSimple, with a conversion to UTF-8 put in before the
            // escaping.
            if (!openElement(out, "t61", mark)) return false;
            if (item->getLength() > 0 && item->getContent() != nullptr) {
                XString x;
                x.appendAnsiN(static_cast<const char *>(item->getContent()), item->getLength());
                StringBuffer text;
                text.append(x.getUtf8());
                if (!appendEscaped(out, text.getString(), text.getSize())) return false;
            }
            return closeElement(out, "t61", mark);
        }
        case 22:
            return appendSimple(out, "ia5", *item, true);
        case 23:
            return appendSimple(out, "utctime", *item, true);
        default:
            // Other primitive universal types, such as GeneralizedTime (tag 24), keep their tag
            // number in a "universal" element.
            return toXmlTagged(item, out, sideTable);
    }
}

bool der_to_xml(const DataBuffer &der, bool failHard, bool firstOnly, StringBuffer &out,
                ExtPtrArray *sideTable, LogBase &log, bool *aborted) {
    LogContextExitor ctx(log, "der_to_xml");
    // Both outputs are reset before any check, so a call that fails early leaves empty text and a
    // false flag instead of values from a previous call.
    out.clear();
    if (aborted != nullptr) *aborted = false;
    // Doubling in 64 bits cannot wrap. The reservation is only a hint, and it is skipped for sizes
    // that do not fit below 0x7FFFFFFF.
    uint64_t reserve = static_cast<uint64_t>(der.getSize()) * 2;
    if (reserve < 0x7FFFFFFFull) out.expectNumBytes(static_cast<uint32_t>(reserve));
    if (der.getSize() == 0) {
        log.logError("Failed to decode DER -- number of bytes in DER is zero.");
        return false;
    }
    bool abort = false;
    uint32_t consumed = 0;
    ExtPtrArray *items =
        decodeAsnItems(der.getData(), der.getSize(), failHard, 1, firstOnly, abort, consumed, log);
    if (items == nullptr) return false;
    // Set as soon as there is a list, so the caller learns of an abort even when the list is empty
    // and the call fails.
    if (aborted != nullptr) *aborted = abort;
    if (items->getSize() == 0) {
        delete items;
        log.logError("DER contains no ASN.1 nodes.");
        return false;
    }
    bool ok;
    if (items->getSize() == 1) {
        // A single item is the root element itself. It must be written before takeSequence, which
        // hands the list and its items to the wrapper.
        ok = AsnItem::toXml(static_cast<AsnItem *>(items->elementAt(0)), out, sideTable);
        AsnItem wrapper;
        wrapper.takeSequence(items);  // frees the items without recursion
    } else {
        // Several top-level items would give XML with more than one root, so they first become the
        // children of one wrapper item, which is then written as the root.
        AsnItem wrapper;
        wrapper.takeSequence(items);
        ok = AsnItem::toXml(&wrapper, out, sideTable);
    }
    if (!ok) {
        // Drops the half-written text. Buffers already added to sideTable stay there.
        out.clear();
        log.logError("Failed to write the ASN.1 XML form.");
    }
    return ok;
}
