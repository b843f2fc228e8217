/*
 * Holds a tree of ASN.1 items in decoded form, reads it from BER and writes it as DER. The tag,
 * class and constructed flag of an item decide what its content pointer refers to: a child list,
 * octets, single bits, identifier arcs or UTF-16 units, so header and content have to change
 * together. Decoding parses a header, fills a primitive or recurses into a constructed item, and
 * can keep a partial tree when the input is cut short. Encoding first computes the lengths of a
 * subtree, then writes it, and the two passes must agree on every octet.
 */
#include "pki/AsnItem.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/DataBuffer.h"
#include "core/ExtPtrArray.h"
#include "core/RawText.h"
#include "core/StringBuffer.h"
#include "pki/Oid.h"
#include "runtime/LogBase.h"

namespace {

const uint8_t kUniversal = 0;

// Lists that serve as the content of an item own their elements, so deleting such a list deletes
// the children too.
ExtPtrArray *newOwningList() {
    ExtPtrArray *list = ExtPtrArray::createNewObject();
    if (list != nullptr) list->setOwnsObjects(true);
    return list;
}

// Deletes a list of items and their subtrees without recursing over depth:
// each item's children are moved to the work list before the item goes.
void destroyList(ExtPtrArray *list) {
    if (list == nullptr) return;
    ExtPtrArray *work = ExtPtrArray::createNewObject();
    if (work == nullptr) {
        delete list;  // no memory for the walk: the ordinary (bounded) recursion
        return;
    }
    for (int i = 0; i < list->getSize(); i++) {
        // The work list does not own its elements. If it cannot grow, deleting it leaves the items
        // alone and the original list still deletes them.
        if (!work->appendPtr(list->elementAt(i))) {
            delete work;
            delete list;
            return;
        }
    }
    // The items now belong to the work list, so the old list must forget them before it is
    // deleted.
    list->removeAllNoDelete();
    delete list;
    while (work->getSize() > 0) {
        AsnItem *item = static_cast<AsnItem *>(work->pop());
        if (item == nullptr) continue;
        ExtPtrArray *children =
            item->isConstructed() ? static_cast<ExtPtrArray *>(item->getContent()) : nullptr;
        if (children != nullptr) {
            bool moved = true;
            while (children->getSize() > 0) {
                // The child is appended to the work list before it is popped from its parent. If
                // the append fails, the child still has its parent as owner and is neither lost
                // nor deleted twice.
                VelbrinObject *c = children->lastElement();
                if (!work->appendPtr(c)) {
                    moved = false;
                    break;
                }
                children->pop();
            }
            (void)moved;  // what could not be moved is deleted with its parent
        }
        // The destructor comes back to this function with the child list, which by now is normally
        // empty, so the call depth stays flat however deep the tree is.
        delete item;
    }
    delete work;
}

// Gives a new block to be released with freeBytes. Null stands for zero bytes, for a size beyond
// 32 bits and for failed allocation alike, so callers that must tell these apart test n first.
uint8_t *copyBlock(const void *src, uint64_t n) {
    if (n == 0 || n > 0xFFFFFFFFull) return nullptr;
    uint8_t *p = allocBytes(static_cast<uint32_t>(n));
    if (p != nullptr) std::memcpy(p, src, static_cast<size_t>(n));
    return p;
}

}  // namespace

AsnItem::AsnItem()
    : m_constructed(0),
      m_tagClass(0),
      m_tag(0),
      m_length(0),
      m_content(nullptr),
      m_boolValue(0),
      m_isBool(false) {}

AsnItem::~AsnItem() {
    clear();
}

AsnItem *AsnItem::createNew() {
    return new (std::nothrow) AsnItem();
}

// Says how m_content is to be read and what m_length counts: one byte per bit for kBits, uint32_t
// values for kArcs, uint16_t units for kUnits and bytes for kOctets. The universal tag numbers
// have these meanings in class 0 alone, so a primitive of another class is kept as plain octets.
AsnItem::ContentKind AsnItem::contentKind() const {
    if (m_constructed) return kChildren;
    if (m_tagClass != kUniversal) return kOctets;
    switch (m_tag) {
        case 1:
            return kBool;
        case 3:
            return kBits;
        case 5:
            return kNone;
        case 6:
        case 13:
            return kArcs;
        case 12:
            return kUnits;
        default:
            return kOctets;
    }
}

// Depends on m_constructed still having the value under which the content was stored, since that
// decides between a list and a raw block. This is why clear calls it before resetting the header.
// m_length is left for the caller to set.
void AsnItem::freeContentOnly() {
    if (m_isBool) {
        m_isBool = false;
    } else if (m_content != nullptr) {
        if (m_constructed)
            destroyList(static_cast<ExtPtrArray *>(m_content));
        else
            freeBytes(m_content);
    }
    m_content = nullptr;
    m_boolValue = 0;
}

void AsnItem::clear() {
    freeContentOnly();
    m_constructed = 0;
    m_tagClass = 0;
    m_tag = 0;
    m_length = 0;
}

// Drops the old content as well, so anything still needed from it must be read before the call.
// Content for the new header is added afterwards with adoptContent.
void AsnItem::setHeader(uint32_t tag, uint8_t tagClass, bool constructed) {
    clear();
    m_tag = tag;
    m_tagClass = tagClass;
    m_constructed = constructed ? 1 : 0;
}

// Takes ownership without freeing what was there, so the item must be empty, as it is right after
// setHeader. The block must have the layout contentKind gives for the header, and length counts
// its elements, not its bytes: 13 bits are 13, not 2.
void AsnItem::adoptContent(void *content, uint32_t length) {
    m_content = content;
    m_length = length;
}

// The child stays owned by this item. A primitive item, or a constructed one whose list could not
// be allocated, gives null.
AsnItem *AsnItem::getSubItem(int index) const {
    if (!m_constructed || m_content == nullptr) return nullptr;
    return static_cast<AsnItem *>(static_cast<ExtPtrArray *>(m_content)->elementAt(index));
}

int AsnItem::numSubItems() const {
    if (!m_constructed || m_content == nullptr) return 0;
    return static_cast<ExtPtrArray *>(m_content)->getSize();
}

void AsnItem::getOidString(StringBuffer &out) const {
    if (m_tag != 6 && m_tag != 13) {
        out.append("NOT AN OID");
        return;
    }
    if (m_constructed || m_isBool) return;
    // The arcs are stored already split and decoded, so 1.2.840 is three numbers here and m_length
    // is 3.
    const uint32_t *arcs = static_cast<const uint32_t *>(m_content);
    for (uint32_t i = 0; i < m_length && arcs != nullptr; i++) {
        if (i > 0) out.appendChar('.');
        out.appendUint(arcs[i]);
    }
}

// ---- setters ----

void AsnItem::setBool(bool value) {
    // The value lives in m_boolValue and m_content stays null. m_length stays 0 too, although the
    // encoded content is one octet.
    clear();
    m_tag = 1;
    m_isBool = true;
    m_boolValue = value ? 1 : 0;
}

// Shared by the setters that copy their input. With keepOnNull a failed copy leaves the item
// exactly as it was; without it the item becomes an empty one with the new tag. When n is 0 both
// ways give an empty item.
void AsnItem::copySetter(uint32_t tag, const uint8_t *bytes, uint32_t n, bool keepOnNull) {
    uint8_t *copy = nullptr;
    if (n > 0) {
        // The copy is made before clear, so bytes may point into this item's own content.
        copy = bytes != nullptr ? copyBlock(bytes, n) : nullptr;
        if (copy == nullptr && keepOnNull) return;
    }
    clear();
    m_tag = tag;
    if (copy != nullptr) {
        m_content = copy;
        m_length = n;
    }
}

// Shared by the setters that take over a block. The block belongs to the item from the call on,
// and is freed at once when n is 0. Because clear runs first, it must not be the block the item
// already holds.
void AsnItem::takeSetter(uint32_t tag, void *block, uint32_t n) {
    clear();
    m_tag = tag;
    if (block != nullptr && n > 0) {
        m_content = block;
        m_length = n;
    } else if (block != nullptr) {
        freeBytes(block);
    }
}

void AsnItem::setInteger(const uint8_t *bytes, uint32_t n) {
    copySetter(2, bytes, n, false);
}
// Here n is the number of bits, and the block holds one byte of 0 or 1 for each of them.
void AsnItem::takeBits(uint8_t *bits, uint32_t n) {
    takeSetter(3, bits, n);
}
void AsnItem::setOctets(const uint8_t *bytes, uint32_t n) {
    copySetter(4, bytes, n, true);
}
void AsnItem::takeOctets(uint8_t *bytes, uint32_t n) {
    takeSetter(4, bytes, n);
}
void AsnItem::setNull() {
    clear();
    m_tag = 5;
}
void AsnItem::setOidArcs(const uint32_t *arcs, uint32_t n) {
    uint32_t *copy = nullptr;
    if (n > 0) {
        // The limit keeps the byte count within 32 bits: 0x3FFFFFFF arcs take 0xFFFFFFFC bytes.
        // Returning before clear leaves the old value in place on failure.
        if (arcs == nullptr || n > 0x3FFFFFFFu) return;
        copy = reinterpret_cast<uint32_t *>(copyBlock(arcs, static_cast<uint64_t>(n) * 4));
        if (copy == nullptr) return;
    }
    clear();
    m_tag = 6;
    m_content = copy;
    m_length = copy != nullptr ? n : 0;
}
void AsnItem::takeOid(uint32_t *arcs, uint32_t n) {
    takeSetter(6, arcs, n);
}
void AsnItem::takeRelativeOid(uint32_t *arcs, uint32_t n) {
    takeSetter(13, arcs, n);
}
// The block holds UTF-16 units and n counts units, not bytes. The conversion to UTF-8 takes place
// when the item is encoded.
void AsnItem::takeUtf8(uint16_t *units, uint32_t n) {
    takeSetter(12, units, n);
}
void AsnItem::setPrintable(const uint8_t *bytes, uint32_t n) {
    copySetter(19, bytes, n, true);
}
void AsnItem::takePrintable(uint8_t *bytes, uint32_t n) {
    takeSetter(19, bytes, n);
}
void AsnItem::setT61(const uint8_t *bytes, uint32_t n) {
    copySetter(20, bytes, n, true);
}
void AsnItem::takeT61(uint8_t *bytes, uint32_t n) {
    takeSetter(20, bytes, n);
}
void AsnItem::setIa5(const uint8_t *bytes, uint32_t n) {
    copySetter(22, bytes, n, true);
}
void AsnItem::takeIa5(uint8_t *bytes, uint32_t n) {
    takeSetter(22, bytes, n);
}
void AsnItem::setUtcTime(const uint8_t *bytes, uint32_t n) {
    copySetter(23, bytes, n, true);
}
void AsnItem::takeUtcTime(uint8_t *bytes, uint32_t n) {
    takeSetter(23, bytes, n);
}

// Takes ownership of children in each case: a constructed item keeps them, a primitive one has
// them destroyed and stays empty. Null children give a new empty list, so that items can be
// appended later. m_length stays 0 for constructed items, and their size comes from the list.
void AsnItem::takeConstructed(uint32_t tag, uint8_t tagClass, bool constructed, ExtPtrArray *children) {
    clear();
    m_tag = tag;
    m_tagClass = tagClass;
    m_constructed = constructed ? 1 : 0;
    if (!constructed) {
        destroyList(children);
        return;
    }
    if (children == nullptr) children = newOwningList();
    if (children != nullptr) children->setOwnsObjects(true);
    m_content = children;
}

void AsnItem::takeSequence(ExtPtrArray *children) {
    takeConstructed(16, kUniversal, true, children);
}
void AsnItem::takeSet(ExtPtrArray *children) {
    takeConstructed(17, kUniversal, true, children);
}
void AsnItem::setSequence() {
    takeConstructed(16, kUniversal, true, nullptr);
}

void AsnItem::setPrimitive(uint32_t tag, uint8_t tagClass, const uint8_t *bytes, uint32_t n) {
    copySetter(tag, bytes, n, false);
    // The class is set after copySetter because clear inside it resets the class to 0. Passing
    // false for keepOnNull matters here: an early return would put the new class on the old
    // content.
    m_tagClass = tagClass;
}

// ---- building ----

bool AsnItem::appendSubItem(AsnItem *child) {
    // The child changes owner when this returns true; on false the caller still has to delete it.
    if (!m_constructed || m_content == nullptr || child == nullptr) return false;
    return static_cast<ExtPtrArray *>(m_content)->appendPtr(child);
}

bool AsnItem::appendOctets(const uint8_t *bytes, uint32_t n) {
    if (!m_constructed || m_content == nullptr) return false;
    AsnItem *c = createNew();
    if (c == nullptr) return false;
    c->setOctets(bytes, n);
    // setOctets reports no failure, but a failed copy leaves the new item at length 0. Comparing
    // the lengths is how that is noticed.
    if (n > 0 && c->getLength() != n) {
        delete c;
        return false;
    }
    if (!appendSubItem(c)) {
        delete c;
        return false;
    }
    return true;
}

bool AsnItem::appendOid(const Oid &oid) {
    if (!m_constructed || m_content == nullptr || oid.getNumArcs() <= 0) return false;
    AsnItem *c = createNew();
    if (c == nullptr) return false;
    c->setOidArcs(oid.getArcs(), static_cast<uint32_t>(oid.getNumArcs()));
    // An identifier with at least one arc must have a length above 0, so 0 here means that the
    // arcs could not be copied.
    if (c->getLength() == 0 || !appendSubItem(c)) {
        delete c;
        return false;
    }
    return true;
}

bool AsnItem::appendNull() {
    if (!m_constructed || m_content == nullptr) return false;
    AsnItem *c = createNew();
    if (c == nullptr) return false;
    c->setNull();
    if (!appendSubItem(c)) {
        delete c;
        return false;
    }
    return true;
}

// ================= decoding =================

void logNotAsn1Hint(LogBase &log) {
    log.logError("This error typically occurs when trying to decode data that is not ASN.1");
    log.logError("A common cause is when decrypting ASN.1 data with an invalid password,");
    log.logError("which results in garbage data. An attempt is made to decode the garbage bytes");
    log.logError("as ASN.1, and this error occurs...");
}

bool parseAsnHeader(const uint8_t *data, uint32_t length, uint32_t &tag, uint8_t &tagClass, bool &constructed,
                    uint32_t &contentLength, uint32_t &headerLength, bool &indefinite, bool &endOfContents,
                    uint32_t &consumed, LogBase &log) {
    // All outputs are reset first except consumed, which is added to and also counts the bytes
    // read before a failure. headerLength is set on success alone.
    tag = 0;
    tagClass = 0;
    constructed = false;
    contentLength = 0;
    headerLength = 0;
    indefinite = false;
    endOfContents = false;
    if (data == nullptr || length == 0) {
        log.logError("nothing to parse.");
        return false;
    }
    uint32_t pos = 0;
    uint8_t b = data[pos++];
    consumed++;
    // A zero first octet is accepted only as the first half of the end-of-contents pair 00 00,
    // which closes an item of indefinite length.
    if (b == 0) {
        if (pos >= length) {
            log.logError("premature end of ASN encoding (A)");
            return false;
        }
        uint8_t b2 = data[pos++];
        consumed++;
        if (b2 != 0) {
            log.logError("Error in BER encoding: tag is zero but length is not.");
            return false;
        }
        endOfContents = true;
        headerLength = 2;
        return true;
    }
    // The first octet holds the class in its top two bits, the constructed flag in the next and
    // the tag in the low five. 0x30 gives class 0, constructed, tag 16.
    tagClass = static_cast<uint8_t>(b >> 6);
    constructed = (b & 0x20) != 0;
    tag = b & 0x1F;
    if (tag == 31) {
        if (pos >= length) {
            log.logError("premature end of BER encoding (A)");
            return false;
        }
        // Tag 31 announces a longer number, 7 bits per octet with the high bit set on all but the
        // last. BF 87 68 gives (7 << 7) | 0x68 = 1000. A fourth octet that still asks for more is
        // refused, so a tag has at most 28 bits.
        uint32_t t = 0;
        int count = 0;
        for (;;) {
            if (pos >= length) {
                log.logError("premature end of BER encoding (B)");
                return false;
            }
            uint8_t c = data[pos++];
            consumed++;
            t = (t << 7) | (c & 0x7F);
            if ((c & 0x80) == 0) break;
            if (++count >= 4) {
                log.logError("cannot parse BER tag > 4 octets");
                return false;
            }
        }
        tag = t;
    }
    if (pos >= length) {
        log.logError("premature end of BER encoding (C)");
        return false;
    }
    uint8_t lb = data[pos++];
    consumed++;
    // The octet 0x80 means that the end is marked by an end-of-contents pair. contentLength stays
    // 0 then, so the caller has to look at indefinite before using it.
    if (lb == 0x80) {
        indefinite = true;
    } else if (lb < 0x80) {
        contentLength = lb;
    } else {
        // In the long form the low bits give the number of length octets that follow: 82 01 00
        // means two octets with the value 256. More than four would not fit the 32-bit length.
        uint32_t n = lb & 0x7F;
        if (n > 4) {
            log.logError("ASN.1 length should not be more than 4 bytes in definite long-form.");
            logNotAsn1Hint(log);
            return false;
        }
        uint32_t v = 0;
        for (uint32_t i = 0; i < n; i++) {
            if (pos >= length) {
                log.logError("premature end of BER encoding (D)");
                return false;
            }
            v = (v << 8) | data[pos++];
            consumed++;
        }
        contentLength = v;
    }
    headerLength = pos;
    // This checks just that some content follows. Whether the whole length fits is tested in
    // decodeAsnItems, which can then keep the items read before.
    if (pos >= length && contentLength > 0) {
        log.logError("premature end of BER encoding (E)");
        return false;
    }
    return true;
}

namespace {

// Base-128 subidentifiers into arcs; false for an arc beyond 32 bits, which
// would otherwise read as a different, shorter identifier.
bool decodeArcs(const uint8_t *p, uint32_t n, bool relative, uint32_t *&arcs, uint32_t &count) {
    arcs = nullptr;
    count = 0;
    if (n == 0) return true;
    // At most one arc per octet, plus one for the split first subidentifier.
    arcs = reinterpret_cast<uint32_t *>(allocBytes(
        static_cast<uint32_t>(std::min<uint64_t>((static_cast<uint64_t>(n) + 1) * 4, 0xFFFFFFF0ull))));
    if (arcs == nullptr) return false;
    uint64_t v = 0;
    // The first subidentifier of an absolute identifier packs two arcs together. A relative
    // identifier has no such pair, so its values are taken as they are.
    bool first = !relative;
    for (uint32_t i = 0; i < n; i++) {
        v = (v << 7) | (p[i] & 0x7F);
        // The allowance of 80 is for the first subidentifier, where arc 2.x is stored as x + 80
        // and may pass 32 bits while x itself still fits. Testing after each octet also keeps the
        // 64-bit value from overflowing. Later arcs get the exact limit below.
        if (v > 0xFFFFFFFFull + 80) {
            freeBytes(arcs);
            arcs = nullptr;
            return false;
        }
        if (p[i] & 0x80) continue;
        if (first) {
            first = false;
            // The packed value is first * 40 + second, and the second arc goes up to 39 under 0
            // and 1. The octet 2A is 42, which gives 1 and 2; values from 80 on belong to arc 2,
            // so 85 gives 2 and 5.
            if (v < 40) {
                arcs[count++] = 0;
                arcs[count++] = static_cast<uint32_t>(v);
            } else if (v < 80) {
                arcs[count++] = 1;
                arcs[count++] = static_cast<uint32_t>(v - 40);
            } else {
                arcs[count++] = 2;
                arcs[count++] = static_cast<uint32_t>(v - 80);
            }
        } else {
            if (v > 0xFFFFFFFFull) {
                freeBytes(arcs);
                arcs = nullptr;
                return false;
            }
            arcs[count++] = static_cast<uint32_t>(v);
        }
        v = 0;
    }
    if (count == 0) {
        freeBytes(arcs);
        arcs = nullptr;
    }
    return true;
}

// UTF-8 into UTF-16 units. Overlong forms, surrogates, values beyond U+10FFFF
// and U+0000 are refused; characters beyond U+FFFF become surrogate pairs.
bool decodeUtf8Units(const uint8_t *p, uint32_t n, uint16_t *&units, uint32_t &count, LogBase &log) {
    units = nullptr;
    count = 0;
    if (n == 0) return true;
    // One unit per input byte is enough: sequences of one to three bytes give one unit, and four
    // bytes give two.
    units = reinterpret_cast<uint16_t *>(
        allocBytes(static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(n) * 2, 0xFFFFFFF0ull))));
    if (units == nullptr) return false;
    uint32_t i = 0;
    bool ok = true;
    while (i < n) {
        uint8_t lead = p[i++];
        int ones = 0;
        while (ones < 8 && (lead & (0x80 >> ones))) ones++;
        // The leading one bits of the first byte give the sequence length: none for ASCII, two to
        // four for longer sequences. A single one marks a continuation byte, which cannot start a
        // character and is refused below.
        if (ones > 4) {
            log.logError("invalid count");
            ok = false;
            break;
        }
        // Masks off the length bits of the first byte. For E2 82 AC there are three ones, so the
        // mask is 0x0F and leaves 2; the two bytes that follow bring it to 0x20AC.
        uint32_t cp = lead & (0x7F >> ones);
        int follow = ones == 0 ? 0 : (ones == 1 ? 1 : ones - 1);
        // The whole sequence must lie inside the input before the loop below reads its
        // continuation bytes.
        if (i + static_cast<uint64_t>(follow) > n) {
            log.logError("invalid count");
            ok = false;
            break;
        }
        if (ones == 1) {
            log.logError("invalid input byte value");
            ok = false;
            break;
        }
        for (int k = 0; k < follow; k++) {
            uint8_t c = p[i++];
            if ((c & 0xC0) != 0x80) {
                log.logError("invalid input byte value");
                ok = false;
                break;
            }
            cp = (cp << 6) | (c & 0x3F);
        }
        if (!ok) break;
        // The smallest code point for each sequence length, indexed by ones. C1 81 would give
        // 0x41, which is below 0x80 and therefore overlong.
        static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[ones] || cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
            log.logError("invalid input byte value");
            ok = false;
            break;
        }
        if (cp >= 0x10000) {
            // U+1F600 becomes 0xF600 after the subtraction. Its upper ten bits, 0x3D, give D83D
            // and its lower ten, 0x200, give DE00.
            cp -= 0x10000;
            units[count++] = static_cast<uint16_t>(0xD800 + (cp >> 10));
            units[count++] = static_cast<uint16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            units[count++] = static_cast<uint16_t>(cp);
        }
    }
    if (!ok || count == 0) {
        freeBytes(units);
        units = nullptr;
        if (!ok) count = 0;
    }
    return ok;
}

bool isTextTag(uint32_t tag) {
    return tag == 19 || tag == 20 || tag == 22 || tag == 23;
}

// Fills a primitive item from its content octets; false (logged) when the
// content is refused.
bool decodePrimitive(AsnItem &item, const uint8_t *p, uint32_t n, LogBase &log) {
    // The header must already be set on the item, since the tag and class choose how the octets
    // are read. On success the item owns a newly allocated block or has no content; p still
    // belongs to the caller.
    AsnItem::ContentKind kind = item.contentKind();
    switch (kind) {
        case AsnItem::kBool:
            if (n != 1) {
                log.logError("Invalid ASN.1 - cannot decode boolean.");
                return false;
            }
            // Any nonzero octet counts as true, so a BER value of 01 is written back as FF.
            item.setBool(p[0] != 0);
            return true;
        case AsnItem::kNone:
            return true;
        case AsnItem::kBits: {
            if (n == 0) {
                log.logError("Invalid ASN.1 - cannot decode bit string.");
                return false;
            }
            // The first octet counts the unused bits at the end. Content 05 A0 has n = 2, so there
            // are 1 * 8 - 5 = 3 bits.
            int64_t bits = static_cast<int64_t>(n - 1) * 8 - (p[0] & 7);
            if (bits <= 0 || bits > 0xFFFFFFF0ll) {
                log.logError("Invalid ASN.1 - cannot decode bit string.");
                return false;
            }
            uint8_t *block = allocBytes(static_cast<uint32_t>(bits));
            if (block == nullptr) {
                log.logMemoryAllocFailed(0, static_cast<uint32_t>(bits));
                return false;
            }
            // Spreads the bits out to one byte each, the highest bit first: A0 with three bits
            // becomes 1, 0, 1.
            for (int64_t k = 0; k < bits; k++) block[k] = (p[1 + k / 8] >> (7 - k % 8)) & 1;
            item.adoptContent(block, static_cast<uint32_t>(bits));
            return true;
        }
        case AsnItem::kArcs: {
            uint32_t *arcs = nullptr;
            uint32_t count = 0;
            if (!decodeArcs(p, n, item.getTag() == 13, arcs, count)) {
                log.logError("Invalid ASN.1 - cannot decode object identifier.");
                return false;
            }
            item.adoptContent(arcs, count);
            return true;
        }
        case AsnItem::kUnits: {
            uint16_t *units = nullptr;
            uint32_t count = 0;
            if (!decodeUtf8Units(p, n, units, count, log)) {
                log.logError("Invalid ASN.1 - cannot decode UTF-8 string.");
                return false;
            }
            item.adoptContent(units, count);
            return true;
        }
        default:
            break;
    }
    // An INTEGER needs at least one content octet, while an empty octet string or text is accepted
    // and leaves the item without a block.
    if (item.getTagClass() == 0 && item.getTag() == 2 && n == 0) {
        log.logError("Invalid ASN.1 - cannot decode integer.");
        return false;
    }
    // A zero byte would cut the text short wherever it is read as a name.
    if (item.getTagClass() == 0 && isTextTag(item.getTag()) && n > 0 && std::memchr(p, 0, n) != nullptr) {
        log.logError("Invalid ASN.1 - string holds a zero byte.");
        return false;
    }
    if (n > 0) {
        uint8_t *copy = copyBlock(p, n);
        if (copy == nullptr) {
            log.logMemoryAllocFailed(0, n);
            return false;
        }
        item.adoptContent(copy, n);
    }
    return true;
}

// Joins the content of the octet-string children of a constructed OCTET
// STRING into one primitive OCTET STRING.
void mergeConstructedOctets(AsnItem &item) {
    // Sums the lengths first so that one block can take all the parts. Children that are
    // constructed OCTET STRINGs themselves were already merged when the inner level was decoded,
    // so one pass over the direct children is enough. Parts 01 02 and 03 become 01 02 03.
    uint64_t total = 0;
    for (int i = 0; i < item.numSubItems(); i++) {
        AsnItem *c = item.getSubItem(i);
        if (c != nullptr && c->contentKind() == AsnItem::kOctets) total += c->getLength();
    }
    uint8_t *block = nullptr;
    if (total > 0 && total <= 0xFFFFFFF0ull) block = allocBytes(static_cast<uint32_t>(total));
    uint64_t pos = 0;
    if (block != nullptr) {
        for (int i = 0; i < item.numSubItems(); i++) {
            AsnItem *c = item.getSubItem(i);
            if (c == nullptr || c->contentKind() != AsnItem::kOctets || c->getLength() == 0) continue;
            std::memcpy(block + pos, c->getContent(), c->getLength());
            pos += c->getLength();
        }
    }
    // setHeader deletes the children, so it must come after their content has been copied.
    item.setHeader(4, 0, false);
    if (block != nullptr) item.adoptContent(block, static_cast<uint32_t>(total));
}

}  // namespace

// Decodes one level and calls itself for constructed items. Null means total failure, such as too
// much depth, and makes the enclosing levels return null as well. A list may be partial: abort
// tells that a length ran past the input, and the enclosing levels then add what they have and
// stop. consumed counts from data, the start of this level.
ExtPtrArray *decodeAsnItems(const uint8_t *data, uint32_t length, bool failHard, int depth, bool firstOnly,
                            bool &abort, uint32_t &consumed, LogBase &log) {
    consumed = 0;
    if (data == nullptr || length == 0) return nullptr;
    if (depth > AsnItem::kMaxDepth) {
        log.logError("ASN.1 nesting is too deep.");
        log.logDataInt("maxDepth", AsnItem::kMaxDepth);
        return nullptr;
    }
    ExtPtrArray *list = newOwningList();
    if (list == nullptr) return nullptr;
    uint32_t pos = 0;
    while (pos < length) {
        uint32_t remain = length - pos;
        uint32_t tag, contentLen, headerLen, hdrConsumed = 0;
        uint8_t cls;
        bool constructed, indefinite, eoc;
        if (!parseAsnHeader(data + pos, remain, tag, cls, constructed, contentLen, headerLen, indefinite, eoc,
                            hdrConsumed, log)) {
            log.logError("Failed to parse ASN.1 header.");
            // A bad header either discards this level, and with it the whole decode, or ends the
            // level with the items found so far.
            if (failHard) {
                destroyList(list);
                return nullptr;
            }
            return list;
        }
        if (eoc) {
            // The pair is counted in consumed, so an enclosing item of indefinite length continues
            // right after it.
            pos += 2;
            consumed = pos;
            return list;
        }
        pos += headerLen;
        consumed = pos;
        remain = length - pos;
        if (!constructed && cls == 0 && (tag == 16 || tag == 17)) {
            log.logError("Found primitive SEQUENCE or SETOF in ASN.1!");
            // A SEQUENCE or SET must be constructed. One marked primitive is kept as an OCTET
            // STRING, so its bytes can still be read although they are not parsed into children.
            tag = 4;
        }
        if (!constructed) {
            uint32_t n = indefinite ? 0 : contentLen;
            if (n > remain) {
                log.logError("Data length exceeds remaining amount of ASN.1 data.");
                abort = true;
                return list;
            }
            AsnItem *item = AsnItem::createNew();
            if (item != nullptr) {
                item->setHeader(tag, cls, false);
                if (!decodePrimitive(*item, data + pos, n, log)) {
                    // Refused content ends this level; the enclosing level goes on.
                    delete item;
                    return list;
                }
                if (!list->appendPtr(item)) delete item;
            }
            pos += n;
            consumed = pos;
            continue;
        }
        if (!indefinite && contentLen > remain) {
            log.logError("ASN data length exceeds remaining number of bytes available.");
            log.logDataInt("tag", static_cast<int32_t>(tag));
            log.logDataInt("idClass", cls);
            log.logDataInt("bConstructed", 1);
            log.logDataInt("headerLen", static_cast<int32_t>(headerLen));
            log.logDataInt("dataLen", static_cast<int32_t>(contentLen));
            log.logDataInt("inlen", static_cast<int32_t>(length));
            abort = true;
            return list;
        }
        // With an indefinite length the end is not known yet, so the inner level gets the rest of
        // the input and stops at its end-of-contents pair.
        uint32_t innerLen = indefinite ? remain : contentLen;
        ExtPtrArray *children = nullptr;
        uint32_t innerConsumed = 0;
        // Empty content needs its own list here, because the recursive call returns null for zero
        // bytes and that would count as failure.
        if (innerLen == 0) {
            children = newOwningList();
        } else {
            children =
                decodeAsnItems(data + pos, innerLen, failHard, depth + 1, false, abort, innerConsumed, log);
            if (children == nullptr) {
                log.logError("Failed to decode ASN.1 contructed.");
                destroyList(list);
                return nullptr;
            }
            if (abort) {
                log.logInfo("Abort ASN.1 processing...");
                log.logDataInt("recursiveDepth", depth);
            }
        }
        AsnItem *item = AsnItem::createNew();
        if (item != nullptr) {
            // The item owns the children from here on, so they are destroyed separately only when
            // no item could be created.
            item->takeConstructed(tag, cls, true, children);
            if (cls == 0 && tag == 4) mergeConstructedOctets(*item);
            if (!list->appendPtr(item)) delete item;
        } else {
            destroyList(children);
        }
        // A definite length bounds the item whatever its content did; an
        // indefinite one ends where the inner level stopped.
        uint32_t step = indefinite ? innerConsumed : contentLen;
        if (step > length - pos) step = length - pos;
        pos += step;
        consumed = pos;
        if (firstOnly || abort) return list;
    }
    return list;
}

// Returns the first item, which the caller then owns, or null when nothing was decoded. Since
// failHard is false and abort is not passed on, damaged input can still give a partial tree, and a
// non-null result does not prove that the input was complete.
AsnItem *decodeAsn(const uint8_t *data, uint32_t length, LogBase &log) {
    bool abort = false;
    uint32_t consumed = 0;
    ExtPtrArray *list = decodeAsnItems(data, length, false, 1, true, abort, consumed, log);
    if (list == nullptr) return nullptr;
    AsnItem *first = nullptr;
    // removeAt takes the item out of the list, so destroying the list leaves it alive.
    if (list->getSize() > 0) first = static_cast<AsnItem *>(list->removeAt(0));
    destroyList(list);
    return first;
}

// ================= encoding =================

namespace {

// The size of the length field, including its leading octet in the long form. Four octets carry at
// most 0xFFFFFF, so callers must keep len below 0x1000000.
uint32_t lengthOctets(uint64_t len) {
    if (len < 128) return 1;
    if (len < 256) return 2;
    if (len < 65536) return 3;
    return 4;
}

bool appendLength(DataBuffer &out, uint64_t len) {
    uint8_t buf[4];
    uint32_t n = 0;
    if (len < 128) {
        buf[n++] = static_cast<uint8_t>(len);
    } else {
        // One octet gives the count and k octets the value, high byte first: 300 is written as 82
        // 01 2C. The size must equal what lengthOctets told the length pass.
        uint32_t k = lengthOctets(len) - 1;
        buf[n++] = static_cast<uint8_t>(0x80 | k);
        for (uint32_t i = k; i > 0; i--) buf[n++] = static_cast<uint8_t>(len >> (8 * (i - 1)));
    }
    return out.append(buf, n);
}

// Base-128 digits needed for v: 127 takes one and 840 takes two. appendSubid uses the same count,
// which keeps the computed length equal to the octets written.
uint32_t subidOctets(uint64_t v) {
    uint32_t n = 1;
    while (v >= 128) {
        v >>= 7;
        n++;
    }
    return n;
}

void appendSubid(DataBuffer &out, uint64_t v) {
    uint8_t buf[10];
    uint32_t n = subidOctets(v);
    for (uint32_t i = 0; i < n; i++) {
        // Writes 7 bits at a time, the highest first, with the top bit set on all but the last
        // octet. 840 is 6 * 128 + 72 and becomes 86 48.
        uint8_t b = static_cast<uint8_t>((v >> (7 * (n - 1 - i))) & 0x7F);
        if (i + 1 < n) b |= 0x80;
        buf[i] = b;
    }
    out.append(buf, n);
}

uint32_t utf8Length(const uint16_t *u, uint32_t n) {
    uint64_t len = 0;
    for (uint32_t i = 0; i < n; i++) {
        // A valid surrogate pair takes four octets together. A surrogate without its partner
        // counts as three, as the writer also encodes it; the two must change together or the
        // length field would be wrong.
        if (u[i] >= 0xD800 && u[i] <= 0xDBFF && i + 1 < n && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
            len += 4;
            i++;
        } else {
            len += u[i] < 0x80 ? 1 : (u[i] < 0x800 ? 2 : 3);
        }
    }
    return len > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(len);
}

// The content length of a primitive item; false when it cannot be encoded.
bool primitiveContentLength(const AsnItem &item, uint64_t &len) {
    // Items outside the universal class are refused, so a decoded tree that holds context-specific
    // items cannot be written back here.
    if (item.getTagClass() != 0) return false;
    uint32_t n = item.getLength();
    switch (item.getTag()) {
        case 1:
            len = 1;
            return true;
        case 2:
        case 4:
        case 19:
        case 20:
        case 22:
        case 23:
            len = n;
            return len < AsnItem::kMaxEncodedLength;
        case 3:
            // One octet for the unused-bit count, then the bits rounded up to whole bytes: 13 bits
            // give 1 + 2 = 3.
            len = 1 + (static_cast<uint64_t>(n) + 7) / 8;
            return len < 65536;
        case 5:
            len = 0;
            return true;
        case 6: {
            const uint32_t *arcs = static_cast<const uint32_t *>(item.getContent());
            // The first two arcs share one subidentifier, so both must exist, and under 0 and 1
            // the second may not pass 39 or it would read back as another pair. writeDer relies on
            // this test when it reads the first two arcs.
            if (n < 2 || arcs == nullptr || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] > 39)) return false;
            // For 1.2.840.113549 this is 1 + 2 + 3 = 6 octets. The sum is done in 64 bits because
            // a large second arc under 2 can pass 32 bits.
            len = subidOctets(static_cast<uint64_t>(arcs[0]) * 40 + arcs[1]);
            for (uint32_t i = 2; i < n; i++) len += subidOctets(arcs[i]);
            return len < 65536;
        }
        case 12:
            len = item.getContent() != nullptr
                      ? utf8Length(static_cast<const uint16_t *>(item.getContent()), n)
                      : 0;
            return len < AsnItem::kMaxEncodedLength;
        default:
            return false;
    }
}

bool encodedLength(const AsnItem &item, uint64_t &total, int depth);

// Adds up the full encodings of the children, and succeeds for universal SEQUENCE and SET alone.
// Null entries are skipped here and in writeChildren alike, so the length matches what is written.
bool constructedContentLength(const AsnItem &item, uint64_t &len, int depth) {
    if (item.getTagClass() != 0 || (item.getTag() != 16 && item.getTag() != 17)) return false;
    if (depth > AsnItem::kMaxDepth) return false;
    len = 0;
    for (int i = 0; i < item.numSubItems(); i++) {
        AsnItem *c = item.getSubItem(i);
        if (c == nullptr) continue;
        uint64_t cl = 0;
        if (!encodedLength(*c, cl, depth + 1)) return false;
        len += cl;
    }
    return len < AsnItem::kMaxEncodedLength;
}

bool encodedLength(const AsnItem &item, uint64_t &total, int depth) {
    uint64_t len = 0;
    if (item.isConstructed()) {
        if (!constructedContentLength(item, len, depth)) return false;
    } else if (!primitiveContentLength(item, len)) {
        return false;
    }
    // One octet is enough for the tag, as the tags accepted above are below 31. Content of 200
    // octets gives 1 + 2 + 200 = 203.
    total = 1 + lengthOctets(len) + len;
    return true;
}

// Compares as if the shorter string were filled up with zero octets, the order DER sets for the
// members of a SET OF. 04 01 01 comes before 04 01 02, and 02 01 05 before both.
int compareZeroPadded(const uint8_t *a, uint32_t na, const uint8_t *b, uint32_t nb) {
    uint32_t m = std::max(na, nb);
    for (uint32_t i = 0; i < m; i++) {
        uint8_t x = i < na ? a[i] : 0;
        uint8_t y = i < nb ? b[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

// One encoded SET member. It points into the scratch buffer and owns nothing, so that buffer must
// stay alive and unchanged while elements are in use.
struct Element {
    const uint8_t *p;
    uint32_t n;
};

bool writeDer(const AsnItem &item, DataBuffer &out, int depth);

bool writeChildren(const AsnItem &item, DataBuffer &out, int depth) {
    for (int i = 0; i < item.numSubItems(); i++) {
        AsnItem *c = item.getSubItem(i);
        if (c != nullptr && !writeDer(*c, out, depth + 1)) return false;
    }
    return true;
}

bool writeDer(const AsnItem &item, DataBuffer &out, int depth) {
    if (item.isConstructed()) {
        uint64_t len = 0;
        // Computes the length of the whole subtree before its header is written, because DER puts
        // the length ahead of the content. It also refuses items that have no encoding.
        if (!constructedContentLength(item, len, depth)) return false;
        if (item.getTag() == 16) {
            if (!out.appendChar(0x30) || !appendLength(out, len)) return false;
            return writeChildren(item, out, depth);
        }
        // SET OF: all members of one tag, written sorted as zero-padded octet strings.
        int count = item.numSubItems();
        uint32_t firstTag = 0;
        bool haveTag = false;
        for (int i = 0; i < count; i++) {
            AsnItem *c = item.getSubItem(i);
            if (c == nullptr) continue;
            if (haveTag && c->getTag() != firstTag) return false;
            firstTag = c->getTag();
            haveTag = true;
        }
        // Members are ordered by their encoded octets, so they are encoded into a separate buffer
        // first. Nested sets are sorted by the recursive call before they are compared here.
        DataBuffer scratch;
        if (!writeChildren(item, scratch, depth)) return false;
        if (!out.appendChar(0x31) || !appendLength(out, len)) return false;
        if (count < 2) return out.appendDb(scratch);
        Element *elems =
            reinterpret_cast<Element *>(allocBytes(static_cast<uint32_t>(count * sizeof(Element))));
        if (elems == nullptr) return false;
        const uint8_t *base = scratch.getData();
        uint32_t size = scratch.getSize();
        uint32_t pos = 0;
        int n = 0;
        // Cuts the buffer back into members by reading each header. Null children wrote nothing,
        // so n can end up below count.
        while (pos < size && n < count) {
            // Our own encodings: definite, minimal lengths, one-octet tags.
            if (size - pos < 2) break;
            uint32_t hdr = 2;
            uint64_t clen = base[pos + 1];
            // For the header 30 81 80, k is 1, the header has 3 octets and the content 128, so the
            // member spans 131 octets.
            if (clen & 0x80) {
                uint32_t k = clen & 0x7F;
                if (size - pos < 2 + k) break;
                clen = 0;
                for (uint32_t j = 0; j < k; j++) clen = (clen << 8) | base[pos + 2 + j];
                hdr += k;
            }
            if (hdr + clen > size - pos) break;
            elems[n].p = base + pos;
            elems[n].n = static_cast<uint32_t>(hdr + clen);
            pos += elems[n].n;
            n++;
        }
        // Sorts the pointer and length pairs, not the octets, which are copied once into out
        // afterwards.
        std::sort(elems, elems + n, [](const Element &a, const Element &b) {
            return compareZeroPadded(a.p, a.n, b.p, b.n) < 0;
        });
        bool ok = true;
        for (int i = 0; i < n && ok; i++) ok = out.append(elems[i].p, elems[i].n);
        freeBytes(elems);
        return ok;
    }
    uint64_t len = 0;
    // Checks the item before anything is written for it. The cases below depend on this, above all
    // the identifier case, which reads its arcs without testing the pointer.
    if (!primitiveContentLength(item, len)) return false;
    uint32_t tag = item.getTag();
    // The tag alone is the identifier octet, since class 0 and the primitive form add no bits.
    if (!out.appendChar(static_cast<uint8_t>(tag)) || !appendLength(out, len)) return false;
    const void *content = item.getContent();
    uint32_t n = item.getLength();
    switch (tag) {
        case 1:
            return out.appendChar(item.getBoolValue() ? 0xFF : 0x00);
        case 3: {
            uint32_t bytes = (n + 7) / 8;
            // The number of unused bits: 13 bits leave 8 - 5 = 3. The outer remainder turns 8 into
            // 0 when the bits fill whole bytes.
            if (!out.appendChar(static_cast<uint8_t>((8 - n % 8) % 8))) return false;
            const uint8_t *bits = static_cast<const uint8_t *>(content);
            for (uint32_t i = 0; i < bytes; i++) {
                uint8_t b = 0;
                for (uint32_t k = 0; k < 8; k++) {
                    uint32_t idx = i * 8 + k;
                    // Positions past the last bit stay 0, as DER requires of the padding.
                    if (idx < n && bits != nullptr && bits[idx]) b |= static_cast<uint8_t>(0x80 >> k);
                }
                if (!out.appendChar(b)) return false;
            }
            return true;
        }
        case 5:
            return true;
        case 6: {
            const uint32_t *arcs = static_cast<const uint32_t *>(content);
            // Packs the first two arcs into one value, 1.2 into 42, and so reverses the split made
            // in decodeArcs.
            appendSubid(out, static_cast<uint64_t>(arcs[0]) * 40 + arcs[1]);
            for (uint32_t i = 2; i < n; i++) appendSubid(out, arcs[i]);
            return true;
        }
        case 12: {
            const uint16_t *u = static_cast<const uint16_t *>(content);
            for (uint32_t i = 0; i < n && u != nullptr; i++) {
                uint32_t cp = u[i];
                uint8_t buf[4];
                uint32_t k = 0;
                if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
                    // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600,
                    // written as F0 9F 98 80. The extra step of i passes over the second unit.
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (u[i + 1] - 0xDC00);
                    i++;
                    buf[k++] = static_cast<uint8_t>(0xF0 | (cp >> 18));
                    buf[k++] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
                    buf[k++] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
                    buf[k++] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
                } else if (cp < 0x80) {
                    buf[k++] = static_cast<uint8_t>(cp);
                } else if (cp < 0x800) {
                    buf[k++] = static_cast<uint8_t>(0xC0 | (cp >> 6));
                    buf[k++] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
                } else {
                    buf[k++] = static_cast<uint8_t>(0xE0 | (cp >> 12));
                    buf[k++] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
                    buf[k++] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
                }
                if (!out.append(buf, k)) return false;
            }
            return true;
        }
        default:
            // Integers, octet strings and the text types are written exactly as stored.
            return out.append(content, n);
    }
}

}  // namespace

// Appends to out and keeps what it already holds. On false, part of the encoding may have been
// added, for instance the header of an outer SEQUENCE before an inner SET with mixed tags is
// refused, so the caller should not use the new octets.
bool AsnItem::encodeDer(DataBuffer &out) const {
    return writeDer(*this, out, 1);
}
