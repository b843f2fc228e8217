/*
 * Decodes BER bytes into a tree of items, encodes such a tree as DER, and provides builders and
 * readers for single items. A primitive item holds content bytes and a constructed one holds a
 * list of children that it owns. Content of up to four bytes sits inside the item and longer
 * content in a separate buffer, with the length deciding which place is read. Decoding and
 * encoding recurse under the same depth limit, while deletion uses a work list.
 */
#include "pki/Asn1.h"

#include <cstring>
#include <new>

#include "core/ContentCoding.h"
#include "core/DataBuffer.h"
#include "core/ExtPtrArray.h"
#include "core/StringBuffer.h"
#include "pki/AsnItem.h"
#include "pubkey/mp_int.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "runtime/SysTime.h"

namespace {

ExtPtrArray *newOwningListForAsn1() {
    ExtPtrArray *list = ExtPtrArray::createNewObject();
    if (list != nullptr) list->setOwnsObjects(true);
    return list;
}

}  // namespace

// A new item is primitive, universal and empty. m_length selects the storage: up to 4 bytes are in
// m_inline, more are in m_content.
Asn1::Asn1() : m_class(0), m_primitive(1), m_tag(0), m_length(0), m_content(nullptr), m_children(nullptr) {
    std::memset(m_inline, 0, sizeof m_inline);
}

Asn1::~Asn1() {
    clear();
}

// Flattens the tree into a work list instead of letting destructors recurse, so deep nesting does
// not use up the stack. For a sequence of two integers, the sequence is popped, its two children
// move to the work list, and the then childless sequence is deleted.
void Asn1::destroyTree(ExtPtrArray *list) {
    if (list == nullptr) return;
    // Without memory for the work list, the ordinary recursive delete is the fallback.
    ExtPtrArray *work = ExtPtrArray::createNewObject();
    if (work == nullptr) {
        delete list;
        return;
    }
    while (list->getSize() > 0 && work->appendPtr(list->lastElement())) list->pop();
    delete list;  // anything that could not be moved goes the ordinary way
    while (work->getSize() > 0) {
        Asn1 *item = static_cast<Asn1 *>(work->pop());
        if (item == nullptr) continue;
        ExtPtrArray *kids = item->m_children;
        if (kids != nullptr) {
            while (kids->getSize() > 0 && work->appendPtr(kids->lastElement())) kids->pop();
            // Detached before the item is deleted, so its destructor finds no children and does
            // not start another walk.
            item->m_children = nullptr;
            delete kids;
        }
        delete item;
    }
    delete work;
}

void Asn1::clear() {
    // The member is nulled before the walk, so this item never points to a list that is being
    // destroyed.
    ExtPtrArray *kids = m_children;
    m_children = nullptr;
    destroyTree(kids);
    delete m_content;
    m_content = nullptr;
    m_class = 0;
    m_primitive = 1;
    m_tag = 0;
    m_length = 0;
    std::memset(m_inline, 0, sizeof m_inline);
}

void Asn1::setHeader(uint8_t cls, bool primitive, uint32_t tag) {
    m_class = cls;
    m_primitive = primitive ? 1 : 0;
    m_tag = tag;
}

// The old content is released first, so bytes must not point into this item's own content. After a
// failure the item is empty with length 0.
bool Asn1::setContentBytes(const uint8_t *bytes, uint32_t n) {
    delete m_content;
    m_content = nullptr;
    std::memset(m_inline, 0, sizeof m_inline);
    m_length = 0;
    if (n == 0) return true;
    if (bytes == nullptr) return false;
    // Four bytes are stored inline and five go to a buffer. contentPtr, encodeAt and
    // newContextSpecificPrimitive rely on the same limit and have to change with it.
    if (n <= 4) {
        std::memcpy(m_inline, bytes, n);
    } else {
        m_content = DataBuffer::createNewObject();
        if (m_content == nullptr || !m_content->append(bytes, n)) {
            delete m_content;
            m_content = nullptr;
            return false;
        }
    }
    m_length = n;
    return true;
}

// A constructed item needs this list before appendSubItem accepts a child.
bool Asn1::ensureChildList() {
    if (m_children == nullptr) m_children = newOwningListForAsn1();
    return m_children != nullptr;
}

// The pointer belongs to the item and is valid until its content is replaced or cleared. It is
// null for empty content, so readers must test it.
const uint8_t *Asn1::contentPtr() const {
    if (m_length == 0) return nullptr;
    if (m_length <= 4) return m_inline;
    return m_content != nullptr ? m_content->getData() : nullptr;
}

// ================= decoding =================

Asn1 *Asn1::DecodeToAsn(const uint8_t *bytes, uint32_t length, LogBase &log) {
    // Decodes just the first item; bytes after it are not looked at. removeAt takes the item out
    // of the owning list, so destroying the list does not take the result with it.
    LogContextExitor ctx(log, "DecodeToAsn");
    ExtPtrArray *list = newOwningListForAsn1();
    if (list == nullptr) return nullptr;
    uint32_t consumed = 0;
    Asn1 *result = nullptr;
    bool tooDeep = false;
    if (decodeLevel(bytes, length, *list, 1, consumed, 1, tooDeep, log) && list->getSize() > 0)
        result = static_cast<Asn1 *>(list->removeAt(0));
    destroyTree(list);
    return result;
}

// A maxItems of 0 means no limit. When false is returned, items decoded before the error are still
// in the list.
bool Asn1::decodeItems(const uint8_t *bytes, uint32_t count, ExtPtrArray &list, int maxItems,
                       uint32_t &consumed, LogBase &log) {
    bool tooDeep = false;
    return decodeLevel(bytes, count, list, maxItems, consumed, 1, tooDeep, log);
}

// Reads items one after another into list and calls itself for the content of constructed ones.
// consumed tells the caller how far it got, which is the only way to find the end of an
// indefinite-length item. tooDeep passes a depth failure up through all levels.
bool Asn1::decodeLevel(const uint8_t *bytes, uint32_t count, ExtPtrArray &list, int maxItems,
                       uint32_t &consumed, int depth, bool &tooDeep, LogBase &log) {
    consumed = 0;
    if (bytes == nullptr) {
        log.logError("null reference passed to BER decoder");
        return false;
    }
    if (count < 2) {
        log.logError("invalid length passed to BER decoder");
        return false;
    }
    if (depth > kMaxDepth) {
        log.logError("ASN.1 nesting is too deep.");
        tooDeep = true;
        return false;
    }
    int appended = 0;
    uint32_t pos = 0;
    // pos never exceeds count, so the subtraction cannot wrap. A single byte left over ends the
    // loop without an error.
    while (count - pos >= 2) {
        uint8_t b = bytes[pos];
        // Two zero bytes are the end-of-contents mark of an indefinite-length item. They are
        // counted in consumed, so the outer level continues behind them.
        if (b == 0) {
            if (bytes[pos + 1] == 0) {
                pos += 2;
                consumed = pos;
                return true;
            }
            log.logError("error in BER encoding: tag is zero but length is not.");
            return false;
        }
        pos++;
        // The identifier holds the class in the top two bits, the constructed flag in the next and
        // the tag in the low five: 0x30 is class 0, constructed, tag 16, and 0xA0 is class 2,
        // constructed, tag 0.
        uint8_t cls = static_cast<uint8_t>(b >> 6);
        bool constructed = (b & 0x20) != 0;
        uint32_t tag = b & 0x1F;
        // Tag 31 announces a longer tag with seven bits in each octet: 0x81, 0x00 gives 128. At
        // most four octets are accepted, so the value stays within 28 bits.
        if (tag == 31) {
            tag = 0;
            int cont = 0;
            for (;;) {
                if (pos >= count) {
                    log.logError("premature end of BER encoding (B)");
                    return false;
                }
                uint8_t c = bytes[pos++];
                tag = (tag << 7) | (c & 0x7F);
                if ((c & 0x80) == 0) break;
                if (++cont > 3) {
                    log.logError("cannot parse BER tag > 4 octets");
                    return false;
                }
            }
            if (pos >= count) {
                log.logError("premature end of BER encoding (C)");
                return false;
            }
        }
        // This read is within bounds: the loop condition promised two bytes, and the long tag form
        // made its own check above.
        uint8_t lb = bytes[pos++];
        bool indefinite = lb == 0x80;
        uint32_t len = 0;
        if (!indefinite) {
            if (lb < 0x80) {
                len = lb;
            } else {
                // The low seven bits count the length octets that follow, so 0x82, 0x01, 0x00
                // means 256. The limit of four keeps len from overflowing.
                uint32_t k = lb & 0x7F;
                if (k > 4) {
                    log.logError("ASN.1 length cannot be more than 4 bytes in definite long-form.");
                    logNotAsn1Hint(log);
                    return false;
                }
                for (uint32_t i = 0; i < k; i++) {
                    if (pos >= count) {
                        log.logError("premature end of BER encoding (D)");
                        return false;
                    }
                    len = (len << 8) | bytes[pos++];
                }
            }
        }
        Asn1 *item = new (std::nothrow) Asn1();
        if (item == nullptr) return false;
        item->setHeader(cls, !constructed, tag);
        // A header that uses up the input is complete only when no content is due: 05 00 is
        // accepted, 04 01 is not.
        if (pos >= count) {
            if (len != 0) {
                delete item;
                log.logError("premature end of BER encoding (E)");
                return false;
            }
            if (!list.appendPtr(item)) delete item;
            consumed = pos;
            return true;
        }
        uint32_t remain = count - pos;
        if (indefinite) {
            if (!item->ensureChildList()) {
                delete item;
                return false;
            }
            uint32_t taken = 0;
            decodeLevel(bytes + pos, remain, *item->m_children, 0, taken, depth + 1, tooDeep, log);
            // Other failures of a nested level leave what it decoded, but going
            // on past a level that was never read would lift its items into
            // this one (an indefinite level took nothing): the whole decode fails.
            if (tooDeep) {
                delete item;
                return false;
            }
            if (taken > remain) taken = remain;
            pos += taken;
        } else {
            // Comparing with the bytes left, instead of adding len to pos, avoids a 32-bit
            // overflow when the length is huge.
            if (len > remain) {
                delete item;
                log.logError("premature end of BER encoding (F2)");
                log.logDataUint32("length", len);
                log.logDataUint32("numBytesLeft", remain);
                return false;
            }
            if (!constructed) {
                if (!item->setContentBytes(bytes + pos, len)) {
                    delete item;
                    log.logMemoryAllocFailed(0, len);
                    return false;
                }
                item->m_length = len;
            } else if (len > 0) {
                if (!item->ensureChildList()) {
                    delete item;
                    return false;
                }
                uint32_t taken = 0;
                decodeLevel(bytes + pos, len, *item->m_children, 0, taken, depth + 1, tooDeep, log);
                if (tooDeep) {
                    delete item;
                    return false;
                }
                item->m_length = len;
            }
            // The position moves by the declared length and not by what the nested level took, so
            // the next item is found even if that level stopped early.
            pos += len;
        }
        consumed = pos;
        if (!list.appendPtr(item)) {
            delete item;
            return false;
        }
        appended++;
        if (maxItems > 0 && appended >= maxItems) return true;
    }
    consumed = pos;
    return true;
}

// ================= encoding =================

void Asn1::writeDerLength(uint32_t length, DataBuffer &out) {
    // Lengths below 128 take one byte. Longer ones are preceded by 0x80 plus the number of length
    // bytes, using as few as possible: 200 becomes 81 C8 and 300 becomes 82 01 2C.
    if (length < 128) {
        out.appendChar(static_cast<uint8_t>(length));
        return;
    }
    uint32_t k = length < 0x100 ? 1 : length < 0x10000 ? 2 : length < 0x1000000 ? 3 : 4;
    out.appendChar(static_cast<uint8_t>(0x80 | k));
    for (uint32_t i = k; i > 0; i--) out.appendChar(static_cast<uint8_t>(length >> (8 * (i - 1))));
}

namespace {

// Tags below 31 fit in the first byte, so a constructed tag 16 gives 0x30. From 31 on, the low
// five bits are all set and the tag follows in groups of seven bits.
void writeIdentifier(uint8_t cls, bool constructed, uint32_t tag, DataBuffer &out) {
    uint8_t first = static_cast<uint8_t>((cls << 6) | (constructed ? 0x20 : 0));
    if (tag < 31) {
        out.appendChar(static_cast<uint8_t>(first | tag));
        return;
    }
    out.appendChar(static_cast<uint8_t>(first | 0x1F));
    // A 32-bit tag splits into at most five groups of seven bits.
    uint8_t buf[5];
    int n = 0;
    uint32_t t = tag;
    do {
        buf[n++] = static_cast<uint8_t>(t & 0x7F);
        t >>= 7;
    } while (t != 0);
    // The groups were collected lowest first, so they are written backwards. Each one but the last
    // has its top bit set to say that more follow.
    for (int i = n - 1; i >= 0; i--) out.appendChar(static_cast<uint8_t>(buf[i] | (i > 0 ? 0x80 : 0)));
}

}  // namespace

// Appends to out without clearing it. After a failure out can already hold part of the encoding,
// so it should not be used.
bool Asn1::EncodeToDer(DataBuffer &out, LogBase &log) const {
    return encodeAt(out, log, 1);
}

bool Asn1::encodeAt(DataBuffer &out, LogBase &log, int depth) const {
    if (depth > kMaxDepth) {
        log.logError("ASN.1 nesting is too deep.");
        return false;
    }
    writeIdentifier(m_class, !m_primitive, m_tag, out);
    if (!m_primitive) {
        // The length comes before the content, so the children are encoded into a buffer first.
        // Their real size is written and m_length is ignored here, which also turns an item read
        // with indefinite length into a definite one.
        DataBuffer body;
        for (int i = 0; i < numSubItems(); i++) {
            Asn1 *c = getSubItem(i);
            if (c == nullptr) return false;
            DataBuffer one;
            if (!c->encodeAt(one, log, depth + 1)) return false;
            if (!body.appendDb(one)) return false;
        }
        writeDerLength(body.getSize(), out);
        return out.appendDb(body);
    }
    writeDerLength(m_length, out);
    if (m_length <= 4) return out.append(m_inline, m_length);
    if (m_content == nullptr) {
        log.logError("No content for primitive!");
        return false;
    }
    // The header with m_length is already written at this point, so content of another size would
    // make the output unreadable from here on.
    if (m_content->getSize() != m_length) {
        log.logError("Length disagreement");
        return false;
    }
    return out.appendDb(*m_content);
}

// ================= builders =================

Asn1 *Asn1::createNewObject() {
    return new (std::nothrow) Asn1();
}

namespace {

// With list set, the item gets an empty child list and bytes is ignored; otherwise the bytes are
// copied in. A half-built item is deleted, so callers see a finished item or null.
Asn1 *makeItem(uint8_t cls, bool primitive, uint32_t tag, const uint8_t *bytes, uint32_t n, bool list) {
    Asn1 *a = Asn1::createNewObject();
    if (a == nullptr) return nullptr;
    a->setHeader(cls, primitive, tag);
    if ((list && !a->ensureChildList()) || (!list && !a->setContentBytes(bytes, n))) {
        delete a;
        return nullptr;
    }
    return a;
}

// Null text becomes an empty string. The characters are copied as they are, without a check
// against what the string type allows.
Asn1 *makeText(uint32_t tag, const char *text) {
    const char *t = text != nullptr ? text : "";
    return makeItem(0, true, tag, reinterpret_cast<const uint8_t *>(t), static_cast<uint32_t>(std::strlen(t)),
                    false);
}

}  // namespace

Asn1 *Asn1::newSequence() {
    return makeItem(0, false, 16, nullptr, 0, true);
}
Asn1 *Asn1::newSet() {
    return makeItem(0, false, 17, nullptr, 0, true);
}
Asn1 *Asn1::newNull() {
    return makeItem(0, true, 5, nullptr, 0, false);
}
Asn1 *Asn1::newBoolean(bool value) {
    // DER requires 0xFF for true, although BER accepts any value other than zero.
    uint8_t b = value ? 0xFF : 0x00;
    return makeItem(0, true, 1, &b, 1, false);
}

// Starts from five octets, a sign octet and the four of the value, then drops the ones in front
// that add nothing: 127 becomes 7F, 128 becomes 00 80, and -1 becomes FF. At least one octet is
// always left.
void Asn1::encodeInt32(int32_t value, DataBuffer &out) {
    uint8_t buf[5];
    uint32_t v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; i++) buf[i + 1] = static_cast<uint8_t>(v >> (24 - 8 * i));
    buf[0] = value < 0 ? 0xFF : 0x00;
    // Drop leading octets that only repeat the sign.
    int start = 0;
    while (start < 4 && ((buf[start] == 0x00 && (buf[start + 1] & 0x80) == 0) ||
                         (buf[start] == 0xFF && (buf[start + 1] & 0x80) != 0)))
        start++;
    out.append(buf + start, static_cast<uint32_t>(5 - start));
}

Asn1 *Asn1::newIntegerU32(uint32_t value) {
    DataBuffer content;
    // 0x80000000 is written as 00 80 00 00 00. Without the zero in front, its top bit would make
    // it negative.
    if (value > 0x7FFFFFFFu) {
        // Beyond the signed range: the unsigned magnitude with a sign octet.
        uint8_t buf[5] = {0, static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                          static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
        content.append(buf, 5);
    } else {
        encodeInt32(static_cast<int32_t>(value), content);
    }
    return makeItem(0, true, 2, content.getData(), content.getSize(), false);
}

// The bytes are an unsigned number, highest byte first. A leading zero is added when the top bit
// is set, so that the number stays positive.
Asn1 *Asn1::newIntegerFromBytes(const uint8_t *bytes, uint32_t n) {
    if (bytes == nullptr || n == 0) return nullptr;
    DataBuffer content;
    if (bytes[0] & 0x80) content.appendChar(0);
    if (!content.append(bytes, n)) return nullptr;
    return makeItem(0, true, 2, content.getData(), content.getSize(), false);
}

Asn1 *Asn1::newOctetString(const uint8_t *bytes, uint32_t n) {
    // With null bytes the result is an empty string, whatever n says.
    return makeItem(0, true, 4, bytes, bytes != nullptr ? n : 0, false);
}

Asn1 *Asn1::newBitString(const uint8_t *bytes, uint32_t n) {
    if (bytes == nullptr || n == 0) return makeItem(0, true, 3, nullptr, 0, false);
    DataBuffer content;
    // The first content octet of a BIT STRING counts the unused bits at the end; whole bytes leave
    // none.
    content.appendChar(0);
    if (!content.append(bytes, n)) return nullptr;
    return makeItem(0, true, 3, content.getData(), content.getSize(), false);
}

// The first two arcs are joined into one number and each number is written in groups of seven
// bits. "1.2.840" gives 1 * 40 + 2 = 42, or 2A, and then 86 48 for 840.
Asn1 *Asn1::newOid(const char *dotted) {
    if (dotted == nullptr) return nullptr;
    StringBuffer text;
    text.append(dotted);
    text.trimWhitespace();
    // Strict: decimal arcs joined by single dots, at least two of them.
    uint64_t arcs[2] = {0, 0};
    DataBuffer content;
    const char *p = text.getString();
    int index = 0;
    while (true) {
        // Every turn has to begin with a digit, which rejects empty text, a leading dot, a double
        // dot and a trailing dot.
        if (*p < '0' || *p > '9') return nullptr;
        uint64_t v = 0;
        while (*p >= '0' && *p <= '9') {
            v = v * 10 + static_cast<uint64_t>(*p - '0');
            if (v > 0xFFFFFFFFull) return nullptr;
            p++;
        }
        uint64_t subid;
        bool write = true;
        if (index < 2) {
            arcs[index] = v;
            write = index == 1;
            subid = 0;
            if (index == 1) {
                // A first arc of 0 or 1 allows a second arc up to 39. Otherwise "1.40" would give
                // 80, the same number as "2.0".
                if (arcs[0] > 2 || (arcs[0] < 2 && arcs[1] > 39)) return nullptr;
                subid = arcs[0] * 40 + arcs[1];
            }
        } else {
            subid = v;
        }
        if (write) {
            uint8_t buf[10];
            int n = 0;
            do {
                buf[n++] = static_cast<uint8_t>(subid & 0x7F);
                subid >>= 7;
            } while (subid != 0);
            for (int i = n - 1; i >= 0; i--)
                content.appendChar(static_cast<uint8_t>(buf[i] | (i > 0 ? 0x80 : 0)));
        }
        index++;
        if (*p == 0) break;
        if (*p != '.') return nullptr;
        p++;
    }
    if (index < 2 || content.getSize() > kMaxOidContent) return nullptr;
    return makeItem(0, true, 6, content.getData(), content.getSize(), false);
}

Asn1 *Asn1::newUtf8String(const char *text) {
    return makeText(12, text);
}
Asn1 *Asn1::newPrintableString(const char *text) {
    return makeText(19, text);
}
Asn1 *Asn1::newT61String(const char *text) {
    return makeText(20, text);
}
Asn1 *Asn1::newIa5String(const char *text) {
    return makeText(22, text);
}

// Missing text, or text of four characters or fewer, is taken as no time given, and the current
// time is used.
Asn1 *Asn1::newUtcTime(const char *text) {
    if (text == nullptr || std::strlen(text) <= 4) return newUtcTimeNow();
    return makeText(23, text);
}

Asn1 *Asn1::newUtcTimeNow() {
    SysTime now;
    now.getCurrentGmt();
    char buf[16];
    // The year keeps its last two digits, so 2031 is written as 31. Twelve digits, the Z and the
    // closing NUL take 14 of the 16 bytes.
    unsigned f[6] = {
        static_cast<unsigned>(now.year % 100), now.month, now.day, now.hour, now.minute, now.second};
    for (int i = 0; i < 6; i++) {
        buf[2 * i] = static_cast<char>('0' + (f[i] / 10) % 10);
        buf[2 * i + 1] = static_cast<char>('0' + f[i] % 10);
    }
    buf[12] = 'Z';
    buf[13] = 0;
    return makeText(23, buf);
}

Asn1 *Asn1::newContextSpecificConstructed(uint32_t tag) {
    return makeItem(2, false, tag, nullptr, 0, true);
}

// Takes ownership of content in every case, even when the item cannot be created, so the caller
// must not use or delete it afterwards.
Asn1 *Asn1::newContextSpecificPrimitive(uint32_t tag, DataBuffer *content) {
    Asn1 *a = createNewObject();
    if (a == nullptr) {
        delete content;
        return nullptr;
    }
    a->setHeader(2, true, tag);
    if (content != nullptr) {
        uint32_t n = content->getSize();
        // Short content has to be copied inline and its buffer deleted, because readers look in
        // m_inline for lengths up to 4. Longer content is adopted without a copy.
        if (n <= 4) {
            a->setContentBytes(content->getData(), n);
            delete content;
        } else {
            a->m_content = content;
            a->m_length = n;
        }
    }
    return a;
}

// ================= tree access =================

int Asn1::numSubItems() const {
    return m_children != nullptr ? m_children->getSize() : 0;
}

Asn1 *Asn1::getSubItem(int i) const {
    return m_children != nullptr ? static_cast<Asn1 *>(m_children->elementAt(i)) : nullptr;
}

// Accepts a child only on a constructed item that has its list. The list owns the child after
// success; after false the caller still has to delete it.
bool Asn1::appendSubItem(Asn1 *child) {
    if (m_primitive || m_children == nullptr || child == nullptr) return false;
    return m_children->appendPtr(child);
}

bool Asn1::getSubItemContent(int i, DataBuffer &out) const {
    Asn1 *c = getSubItem(i);
    if (c == nullptr) return false;
    c->getContent(out);
    return true;
}

bool Asn1::getSubItemU32(int i, uint32_t &out) const {
    Asn1 *c = getSubItem(i);
    if (c == nullptr) return false;
    return c->getAsU32(out);
}

// Each character of the path picks a child, counted from 1: "21" is the first child of the second
// child. An empty or null path returns the item itself. The result still belongs to the tree.
Asn1 *Asn1::getItemAtPath(const char *path) const {
    const Asn1 *cur = this;
    for (const char *p = path != nullptr ? path : ""; *p; p++) {
        if (*p < '1' || cur->m_children == nullptr) return nullptr;
        cur = cur->getSubItem(*p - '1');
        if (cur == nullptr) return nullptr;
    }
    return const_cast<Asn1 *>(cur);
}

bool Asn1::getOidAtPath(const char *path, StringBuffer &out) const {
    out.clear();
    Asn1 *a = getItemAtPath(path);
    return a != nullptr && a->isOid() && a->getOidString(out);
}

bool Asn1::getOctetsAtPath(const char *path, DataBuffer &out) const {
    Asn1 *a = getItemAtPath(path);
    if (a == nullptr || a->m_tag != 4) return false;
    a->getContent(out);
    return true;
}

// ================= content readers =================

void Asn1::getContent(DataBuffer &out) const {
    // Appends to out and leaves earlier bytes in place, so a caller who wants just this content
    // passes an empty buffer.
    const uint8_t *p = contentPtr();
    if (p != nullptr) out.append(p, m_length);
}

// Reverses newOid: seven bits are gathered per octet until one has its top bit clear, which
// completes a number. The content 2A 86 48 becomes "1.2.840".
bool Asn1::getOidString(StringBuffer &out) const {
    out.clear();
    if (m_tag != 6) return false;
    const uint8_t *p = contentPtr();
    if (p == nullptr) return false;
    uint64_t v = 0;
    bool first = true;
    for (uint32_t i = 0; i < m_length; i++) {
        v = (v << 7) | (p[i] & 0x7F);
        // The first number can exceed 32 bits by 80, because it includes the 2 * 40 of the first
        // arc. Testing at every octet also keeps v from overflowing its 64 bits.
        if (v > 0xFFFFFFFFull + 80) {
            out.clear();
            return false;
        }
        if (p[i] & 0x80) continue;
        if (first) {
            first = false;
            // Below 80 the first arc is 0 or 1, so 42 splits into 1 and 2. From 80 on it must be 2
            // and the rest is the second arc: 85 is "2.5".
            if (v < 80) {
                out.appendUint(static_cast<uint32_t>(v / 40));
                out.appendChar('.');
                out.appendUint(static_cast<uint32_t>(v % 40));
            } else {
                out.append("2.");
                out.appendUint(static_cast<uint32_t>(v - 80));
            }
        } else {
            if (v > 0xFFFFFFFFull) {
                out.clear();
                return false;
            }
            out.appendChar('.');
            out.appendUint(static_cast<uint32_t>(v));
        }
        v = 0;
    }
    return out.getSize() > 0;
}

void Asn1::getUnsignedBytes(DataBuffer &out) const {
    out.clear();
    const uint8_t *p = contentPtr();
    if (p == nullptr) return;
    if (m_length >= 3 && p[0] == 0x00 && p[1] == 0xFF && p[2] >= 0x80)
        out.append(p + 1, m_length - 1);
    else
        out.append(p, m_length);
}

bool Asn1::getUnsignedBase64(StringBuffer &out) const {
    if (m_length == 0 || contentPtr() == nullptr) return false;
    DataBuffer bytes;
    getUnsignedBytes(bytes);
    return ContentCoding::encodeBase64NoCrlf(bytes.getData(), bytes.getSize(), out);
}

bool Asn1::getAsU32(uint32_t &out) const {
    out = 0;
    DataBuffer bytes;
    getUnsignedBytes(bytes);
    const uint32_t n = bytes.getSize();
    if (n == 0) return false;
    // Zero bytes in front add nothing; a value with more than four significant
    // bytes does not fit and is refused rather than cut to its low bits.
    const uint8_t *p = bytes.getData();
    // The content 00 80 00 00 00 has one zero skipped and four bytes left, which gives 2147483648.
    // The last byte is never skipped, so a plain 0 is read as 0.
    uint32_t start = 0;
    while (start + 1 < n && p[start] == 0) ++start;
    if (n - start > 4) return false;
    uint32_t v = 0;
    for (uint32_t i = start; i < n; i++) v = (v << 8) | p[i];
    out = v;
    return true;
}

bool Asn1::getAsMpInt(mp_int &out) const {
    DataBuffer bytes;
    getUnsignedBytes(bytes);
    const uint32_t n = bytes.getSize();
    // The size is checked before the cast to a signed length, and empty content is refused. The
    // working copy is wiped on success and failure alike.
    bool ok = n != 0 && n <= static_cast<uint32_t>(mp_int::kMaxBinBytes) &&
              mp_int::readUnsignedBin(&out, bytes.getData(), static_cast<int32_t>(n));
    bytes.secureClear();
    return ok;
}

// Encodes the content as stored, including any sign octet, and appends it to out. The growth of
// out, not a return value, shows whether anything was written.
bool Asn1::getKeyPartBase64(StringBuffer &out, LogBase &log) const {
    if (m_length == 0) {
        log.logError("key part length is zero.");
        return false;
    }
    const uint8_t *p = contentPtr();
    if (p == nullptr) {
        log.logError("Content is missing for key part.");
        return false;
    }
    uint32_t before = out.getSize();
    ContentCoding::encodeBase64NoCrlf(p, m_length, out);
    if (out.getSize() == before) {
        log.logError("key part was empty!");
        log.logDataUint32("length", m_length);
        log.logDataUint32("neededLen", m_length);
        return false;
    }
    return true;
}
