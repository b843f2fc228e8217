#include "pki/GeneralNames.h"

namespace {
const uint8_t kConstructed = 0x20;
const uint8_t kContextClass = 0x80;
const uint8_t kSequence = 0x30;
}  // namespace

bool GeneralNames::readItem(const uint8_t *&p, const uint8_t *end, uint8_t &ident, const uint8_t *&content,
                            size_t &len) {
    if (!p || end - p < 2) return false;
    ident = p[0];
    if ((ident & 0x1F) == 0x1F) return false;
    const uint8_t *q = p + 2;
    size_t n = p[1];
    if (n & 0x80) {
        const size_t bytes = n & 0x7F;
        // No indefinite length, at most four length bytes, none wasted.
        if (bytes == 0 || bytes > 4 || static_cast<size_t>(end - q) < bytes || q[0] == 0) return false;
        n = 0;
        for (size_t i = 0; i < bytes; ++i) n = (n << 8) | q[i];
        if (n < 0x80) return false;
        q += bytes;
    }
    if (static_cast<size_t>(end - q) < n) return false;
    content = q;
    len = n;
    p = q + n;
    return true;
}

bool GeneralNames::parseOne(const uint8_t *&p, const uint8_t *end, uint8_t &form, const uint8_t *&value,
                            size_t &valueLen) {
    uint8_t ident;
    const uint8_t *content;
    size_t len;
    if (!readItem(p, end, ident, content, len) || (ident & 0xC0) != kContextClass) return false;
    form = ident & 0x1F;
    if (form > kRegisteredId) return false;
    // otherName, x400Address, directoryName and ediPartyName are built of
    // other items; the rest are strings or octets.
    const bool constructed =
        form == kOtherName || form == kX400Address || form == kDirectoryName || form == kEdiPartyName;
    if (((ident & kConstructed) != 0) != constructed) return false;
    if (form == kDirectoryName) {
        // [4] EXPLICIT Name: exactly one SEQUENCE inside, which is the value.
        const uint8_t *q = content, *qEnd = content + len;
        uint8_t inner;
        const uint8_t *c;
        size_t n;
        if (!readItem(q, qEnd, inner, c, n) || inner != kSequence || q != qEnd) return false;
    }
    value = content;
    valueLen = len;
    return true;
}

bool GeneralNames::parseOne(const uint8_t *&p, const uint8_t *end, GeneralName &out) {
    const uint8_t *value;
    size_t len;
    if (!parseOne(p, end, out.form, value, len)) return false;
    out.value.assign(value, value + len);
    return true;
}

bool GeneralNames::parse(const uint8_t *der, size_t len, std::vector<GeneralName> &out) {
    out.clear();
    const uint8_t *p = der, *end = der + len;
    uint8_t ident;
    const uint8_t *content;
    size_t n;
    if (!der || !readItem(p, end, ident, content, n) || ident != kSequence || p != end || n == 0)
        return false;
    const uint8_t *q = content, *qEnd = content + n;
    while (q < qEnd) {
        GeneralName name;
        if (!parseOne(q, qEnd, name)) {
            out.clear();
            return false;
        }
        out.push_back(std::move(name));
    }
    return true;
}
