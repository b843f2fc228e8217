#include "pki/CertExtensions.h"

#include <algorithm>

#include "core/StringBuffer.h"
#include "pki/Asn1.h"
#include "pki/GeneralNames.h"

namespace {

const uint8_t kBoolean = 0x01;
const uint8_t kInteger = 0x02;
const uint8_t kBitString = 0x03;
const uint8_t kOctetString = 0x04;
const uint8_t kOid = 0x06;
const uint8_t kSequence = 0x30;
const uint8_t kVersionTag = 0xA0;     // [0] EXPLICIT Version
const uint8_t kExtensionsTag = 0xA3;  // [3] EXPLICIT Extensions

// The content of the one item that is the whole of [p, end) with that
// identifier octet.
bool readWhole(const uint8_t *p, const uint8_t *end, uint8_t want, const uint8_t *&c, size_t &n) {
    uint8_t ident;
    return GeneralNames::readItem(p, end, ident, c, n) && ident == want && p == end;
}

// A unique identifier ([1] or [2] IMPLICIT BIT STRING), primitive as DER
// writes it or constructed.
bool isUniqueId(uint8_t ident, uint8_t number) {
    return ident == (0x80 | number) || ident == (0xA0 | number);
}

}  // namespace

bool CertExtensions::oidText(const uint8_t *p, size_t n, std::string &out) {
    out.clear();
    // The last octet ends an arc; a leading 0x80 pads an arc, which DER
    // forbids and which would let two encodings name one identifier.
    if (p == nullptr || n == 0 || n > Asn1::kMaxOidContent || (p[n - 1] & 0x80) != 0) return false;
    for (size_t i = 0; i < n; ++i)
        if (p[i] == 0x80 && (i == 0 || (p[i - 1] & 0x80) == 0)) return false;
    Asn1 item;
    item.setHeader(0, true, 6);
    StringBuffer text;
    if (!item.setContentBytes(p, static_cast<uint32_t>(n)) || !item.getOidString(text)) return false;
    out = text.getString();
    return true;
}

void CertExtensions::read(const uint8_t *der, size_t len) {
    m_form = kMalformed;
    m_hasField = false;
    m_list.clear();
    const uint8_t *p = der, *end = der + len, *c;
    size_t n;
    uint8_t ident;
    // Certificate, then tbsCertificate.
    if (der == nullptr || !GeneralNames::readItem(p, end, ident, c, n) || ident != kSequence) return;
    p = c;
    end = c + n;
    if (!GeneralNames::readItem(p, end, ident, c, n) || ident != kSequence) return;
    p = c;
    end = c + n;
    // [0] version (optional), serialNumber, signature, issuer, validity,
    // subject, subjectPublicKeyInfo.
    const uint8_t *at = p;
    if (!GeneralNames::readItem(at, end, ident, c, n)) return;
    if (ident == kVersionTag) p = at;
    static const uint8_t kFields[] = {kInteger, kSequence, kSequence, kSequence, kSequence, kSequence};
    for (uint8_t want : kFields)
        if (!GeneralNames::readItem(p, end, ident, c, n) || ident != want) return;
    // issuerUniqueID [1], subjectUniqueID [2] and extensions [3], each
    // optional, in that order, and nothing after.
    uint8_t next = 1;
    const uint8_t *extensions = nullptr;
    size_t extensionsLen = 0;
    while (p < end) {
        if (!GeneralNames::readItem(p, end, ident, c, n)) return;
        if (next <= 1 && isUniqueId(ident, 1)) {
            next = 2;
        } else if (next <= 2 && isUniqueId(ident, 2)) {
            next = 3;
        } else if (next <= 3 && ident == kExtensionsTag) {
            next = 4;
            // EXPLICIT: exactly one SEQUENCE inside.
            if (!readWhole(c, c + n, kSequence, extensions, extensionsLen)) return;
            m_hasField = true;
        } else {
            return;
        }
    }
    std::vector<Extension> list;
    const uint8_t *q = extensions, *qEnd = extensions + extensionsLen;
    while (m_hasField && q < qEnd) {
        // Extension ::= SEQUENCE { extnID OID, critical BOOLEAN DEFAULT
        // FALSE, extnValue OCTET STRING }
        if (!GeneralNames::readItem(q, qEnd, ident, c, n) || ident != kSequence) return;
        const uint8_t *e = c, *eEnd = c + n, *v;
        size_t vn;
        Extension ext;
        if (!GeneralNames::readItem(e, eEnd, ident, v, vn) || ident != kOid || !oidText(v, vn, ext.oid))
            return;
        if (!GeneralNames::readItem(e, eEnd, ident, v, vn)) return;
        if (ident == kBoolean) {
            if (vn != 1) return;
            ext.critical = v[0] != 0;
            if (!GeneralNames::readItem(e, eEnd, ident, v, vn)) return;
        }
        if (ident != kOctetString || e != eEnd) return;
        ext.value = v;
        ext.len = vn;
        list.push_back(std::move(ext));
    }
    // Sorted, two extensions of one OID are neighbours: a certificate of
    // many extensions costs n log n here, not n squared.
    std::vector<const std::string *> oids;
    oids.reserve(list.size());
    for (const Extension &e : list) oids.push_back(&e.oid);
    std::sort(oids.begin(), oids.end(), [](const std::string *a, const std::string *b) { return *a < *b; });
    m_form = kWellFormed;
    for (size_t i = 1; i < oids.size(); ++i)
        if (*oids[i] == *oids[i - 1]) m_form = kRepeated;
    m_list = std::move(list);
}

const CertExtensions::Extension *CertExtensions::find(const char *oid) const {
    if (m_form != kWellFormed || oid == nullptr) return nullptr;
    for (const Extension &e : m_list)
        if (e.oid == oid) return &e;
    return nullptr;
}

bool CertExtensions::readBasicConstraints(const uint8_t *v, size_t n, bool &ca, int &pathLen) {
    ca = false;
    pathLen = -1;
    const uint8_t *c, *item;
    size_t cn, in;
    if (v == nullptr || !readWhole(v, v + n, kSequence, c, cn)) return false;
    const uint8_t *p = c, *end = c + cn;
    uint8_t ident;
    bool isCa = false;
    if (p < end) {
        const uint8_t *at = p;
        if (!GeneralNames::readItem(at, end, ident, item, in)) return false;
        if (ident == kBoolean) {
            if (in != 1) return false;
            isCa = item[0] != 0;
            p = at;
        }
    }
    int length = -1;
    if (p < end) {
        if (!GeneralNames::readItem(p, end, ident, item, in) || ident != kInteger || p != end) return false;
        // Non-negative, in its shortest form, and within an int.
        if (in == 0 || (item[0] & 0x80) != 0 || (in > 1 && item[0] == 0 && (item[1] & 0x80) == 0))
            return false;
        uint64_t value = 0;
        for (size_t i = 0; i < in; ++i) {
            value = (value << 8) | item[i];
            if (value > 0x7fffffffu) return false;
        }
        length = static_cast<int>(value);
    }
    ca = isCa;
    pathLen = length;
    return true;
}

bool CertExtensions::readKeyUsage(const uint8_t *v, size_t n, uint16_t &bits) {
    bits = 0;
    const uint8_t *c;
    size_t cn;
    // The unused-bits octet first: at most 7, and 0 when no bit follows.
    if (v == nullptr || !readWhole(v, v + n, kBitString, c, cn) || cn == 0 || c[0] > 7 ||
        (cn == 1 && c[0] != 0))
        return false;
    if (cn > 1) bits = static_cast<uint16_t>(c[1] << 8);
    if (cn > 2) bits = static_cast<uint16_t>(bits | c[2]);
    return true;
}

bool CertExtensions::readExtendedKeyUsage(const uint8_t *v, size_t n, std::vector<std::string> &oids) {
    oids.clear();
    const uint8_t *c;
    size_t cn;
    if (v == nullptr || !readWhole(v, v + n, kSequence, c, cn) || cn == 0) return false;
    const uint8_t *p = c, *end = c + cn;
    while (p < end) {
        uint8_t ident;
        const uint8_t *o;
        size_t on;
        std::string text;
        if (!GeneralNames::readItem(p, end, ident, o, on) || ident != kOid || !oidText(o, on, text)) {
            oids.clear();
            return false;
        }
        oids.push_back(std::move(text));
    }
    return true;
}
