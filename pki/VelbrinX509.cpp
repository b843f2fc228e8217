/*
 * Keeps an X.509 certificate in two forms, its DER bytes and an XML rendering of them, and answers
 * questions about its fields. A load turns the DER into XML, tests the structure on an ASN.1 tree
 * and, on failure, empties both forms. Names, keys, serial and dates are looked up by paths in the
 * XML; extensions are read from the DER. The lookups move the one XML handle of the object, so
 * they run under its lock and put the handle back on the root when done.
 */
#include "pki/VelbrinX509.h"

#include <cstring>
#include <memory>
#include <new>

#include "core/ContentCoding.h"
#include "core/CritSecExitor.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "pki/Asn1.h"
#include "pki/AsnItem.h"
#include "pki/CertExtensions.h"
#include "pki/GeneralNames.h"
#include "platform/Clock.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "runtime/LogNull.h"
#include "runtime/SysTime.h"

namespace {

// The index counts only the sequence elements of the tbsCertificate, from zero: signature
// algorithm, issuer, validity, subject, public key. The serial number and an optional version are
// other elements and do not shift it. The closing $ is used to leave the handle on the element, so
// its children can be read next.
const char *kIssuerPath = "sequence|sequence[1]|$";
const char *kSubjectPath = "sequence|sequence[3]|$";

void base64Decode(const char *text, DataBuffer &out) {
    // out is emptied first, so null or empty text gives an empty buffer and no leftover.
    out.clear();
    if (text == nullptr || *text == 0) return;
    ContentCoding coder;
    coder.decodeBase64(text, static_cast<uint32_t>(std::strlen(text)), out);
}

// The short name of an attribute type in DN text, or null.
const char *shortName(const char *oid) {
    static const char *const kNames[][2] = {
        {"1.2.840.113549.1.9.1", "E"},
        {"2.5.4.3", "CN"},
        {"2.5.4.11", "OU"},
        {"2.5.4.10", "O"},
        {"2.5.4.7", "L"},
        {"2.5.4.8", "ST"},
        {"2.5.4.9", "STREET"},
        {"2.5.4.6", "C"},
        {"2.5.4.17", "PostalCode"},
        {"2.5.4.4", "Surname"},
        {"2.5.4.5", "SN"},
        {"2.5.4.12", "Title"},
        {"2.5.4.13", "Description"},
        {"2.5.4.14", "SearchGuide"},
        {"2.5.4.15", "BusinessCategory"},
        {"2.5.4.16", "PostalAddress"},
        {"2.5.4.18", "PostOfficeBox"},
        {"2.5.4.19", "PhysicalDeliveryOfficeName"},
        {"2.5.4.20", "TelephoneNumber"},
        {"2.5.4.23", "FaxNumber"},
        {"0.9.2342.19200300.100.1.25", "DC"},
    };
    // The dotted text must match exactly. For a type outside the table the result is null, and
    // dn_appendRdn then writes the number itself.
    for (const auto &e : kNames)
        if (std::strcmp(e[0], oid) == 0) return e[1];
    return nullptr;
}

// Parses exactly `width` decimal digits.
bool readDigits(const char *&p, int width, int &value) {
    value = 0;
    for (int i = 0; i < width; i++) {
        // The zero that ends a string is not a digit, so a text that is too short stops here
        // before anything past its end is read. p moves only when all digits were there.
        if (p[i] < '0' || p[i] > '9') return false;
        value = value * 10 + (p[i] - '0');
    }
    p += width;
    return true;
}

bool equalsNoCaseAscii(const char *a, const char *b) {
    for (; *a && *b; a++, b++) {
        unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        // Only ASCII letters are folded. A byte from 0x80 up makes the texts unequal, even when
        // both hold the same one.
        if (x >= 0x80 || y >= 0x80) return false;
        if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
        if (x != y) return false;
    }
    // Both texts must end together: for "AB" and "ABC" the loop stops at the end of the first, and
    // the remaining C makes them unequal.
    return *a == 0 && *b == 0;
}

bool isUniversal(const Asn1 *a, uint32_t tag) {
    // Null counts as no match, so callers can pass the result of getSubItem without a test of
    // their own. Class 0 is universal, which keeps a context tag with the same number from
    // matching.
    return a != nullptr && a->getClass() == 0 && a->getTag() == tag;
}

// A SEQUENCE whose first element is an OBJECT IDENTIFIER.
bool isAlgorithmId(const Asn1 *a) {
    return isUniversal(a, 16) && a->numSubItems() >= 1 && isUniversal(a->getSubItem(0), 6);
}

bool isTime(const Asn1 *a) {
    return isUniversal(a, 23) || isUniversal(a, 24);
}

}  // namespace

// Tests the structure, not the meaning: the elements must have the right types in the right
// places, while names, dates and the signature are not looked into. The loaders use it to refuse
// other DER that parses well, such as a certificate request.
bool VelbrinX509::hasCertificateShape(const uint8_t *der, uint32_t length) {
    if (der == nullptr || length == 0) return false;
    // A negative answer is an ordinary result here, so decoding errors are kept out of the
    // caller's log.
    LogNull quiet;
    Asn1 *root = Asn1::DecodeToAsn(der, length, quiet);
    if (root == nullptr) return false;
    // Certificate: tbsCertificate, signatureAlgorithm, signatureValue.
    bool ok = isUniversal(root, 16) && root->numSubItems() == 3 && isAlgorithmId(root->getSubItem(1)) &&
              isUniversal(root->getSubItem(2), 3);
    const Asn1 *tbs = ok ? root->getSubItem(0) : nullptr;
    ok = ok && isUniversal(tbs, 16);
    // i is the index of the serial number: 0 without a version, 1 with one. The places below count
    // from it, so with a version the validity is at 1 + 3 = 4 and the key at 1 + 5 = 6.
    int i = 0;
    if (ok) {
        // [0] EXPLICIT version, then serial, signature, issuer, validity,
        // subject and subjectPublicKeyInfo.
        const Asn1 *first = tbs->getSubItem(0);
        if (first != nullptr && first->getClass() == 2 && first->getTag() == 0) {
            ok = first->numSubItems() == 1 && isUniversal(first->getSubItem(0), 2);
            i = 1;
        }
    }
    if (ok) {
        const Asn1 *validity = tbs->getSubItem(i + 3);
        const Asn1 *spki = tbs->getSubItem(i + 5);
        // The order of the tests matters: isUniversal rejects a null validity or spki before its
        // children are counted.
        ok = isUniversal(tbs->getSubItem(i), 2) && isAlgorithmId(tbs->getSubItem(i + 1)) &&
             isUniversal(tbs->getSubItem(i + 2), 16) && isUniversal(validity, 16) &&
             validity->numSubItems() == 2 && isTime(validity->getSubItem(0)) &&
             isTime(validity->getSubItem(1)) && isUniversal(tbs->getSubItem(i + 4), 16) &&
             isUniversal(spki, 16) && spki->numSubItems() == 2 && isAlgorithmId(spki->getSubItem(0)) &&
             isUniversal(spki->getSubItem(1), 3);
    }
    // Only issuerUniqueID [1], subjectUniqueID [2] and extensions [3] follow.
    for (int k = i + 6; ok && k < tbs->numSubItems(); k++) {
        const Asn1 *item = tbs->getSubItem(k);
        ok = item != nullptr && item->getClass() == 2 && item->getTag() >= 1 && item->getTag() <= 3;
    }
    // tbs and the other items point into this tree, so it is freed only after the last test, and
    // every path since the decoding comes through here.
    delete root;
    return ok;
}

bool bmpBytesToUtf8(const DataBuffer &bmp, StringBuffer &out) {
    // The text is appended to out, so a caller that wants only this value clears out first. Zero
    // bytes of input are valid and add nothing.
    uint32_t n = bmp.getSize();
    if (n % 2 != 0) return false;
    DataBuffer units;
    if (n > 0 && !units.ensureBuffer(n)) return false;
    const uint8_t *p = bmp.getData();
    for (uint32_t i = 0; i < n; i += 2) {
        // The high byte comes first in a BMPString: the bytes 00 41 give 0x0041, the letter A. The
        // unit is then stored in the machine's own byte order, as appendUtf16N reads it through a
        // char16_t pointer.
        char16_t u = static_cast<char16_t>((p[i] << 8) | p[i + 1]);
        // The result is used as zero-terminated text, where a zero character would cut the value
        // short, so such a value is refused.
        if (u == 0) return false;
        units.append(&u, 2);
    }
    XString x;
    if (n > 0) x.appendUtf16N(reinterpret_cast<const char16_t *>(units.getData()), n / 2);
    return out.append(x.getUtf8());
}

namespace {
// The six fields of a time text from its start: year (two digits, four with
// the flag; a two-digit year below 50 is 20yy, else 19yy), month, day, hour,
// minute, second; p moves past them.
bool readTimeFields(const char *&p, bool fourDigitYear, int f[6]) {
    bool ok = readDigits(p, fourDigitYear ? 4 : 2, f[0]);
    for (int i = 1; ok && i < 6; i++) ok = readDigits(p, 2, f[i]);
    // The year 49 becomes 2049 and 50 becomes 1950.
    if (ok && !fourDigitYear) f[0] += f[0] < 50 ? 2000 : 1900;
    return ok;
}
}  // namespace

bool x509TimeIsWhole(const uint8_t *text, size_t len, bool fourDigitYear) {
    // Seconds are required, and neither fractions nor an offset fit: a UTCTime is exactly 12
    // digits and a Z, 13 bytes, and a GeneralizedTime 14 digits and a Z, 15 bytes.
    const size_t digits = fourDigitYear ? 14 : 12;
    if (text == nullptr || len != digits + 1 || text[digits] != 'Z') return false;
    // The digits are read in place: they all lie before the 'Z'.
    const char *p = reinterpret_cast<const char *>(text);
    int f[6];
    if (!readTimeFields(p, fourDigitYear, f)) return false;
    // daysInMonth is 0 for a month out of range, so no day fits in it.
    const int days = static_cast<int>(plat::daysInMonth(f[0], static_cast<unsigned>(f[1])));
    // The day is held against the real length of the month: 230229000000Z is refused because
    // February 2023 has 28 days, while 240229000000Z passes. A leap second, written as 60, is
    // refused as well.
    return f[2] >= 1 && f[2] <= days && f[3] <= 23 && f[4] <= 59 && f[5] <= 59;
}

// Walks the raw DER header by header down to the validity and tells whether both times are
// complete. p and end narrow to the content of each SEQUENCE entered, so an item cannot reach
// beyond its parent. A structure that does not lead to two times gives kNoValidity.
VelbrinX509::ValidityForm VelbrinX509::validityForm(const uint8_t *der, size_t length) {
    const uint8_t *p = der, *end = der + length;
    uint8_t ident;
    const uint8_t *c;
    size_t n;
    // Certificate, then tbsCertificate.
    if (der == nullptr || !GeneralNames::readItem(p, end, ident, c, n) || ident != 0x30) return kNoValidity;
    p = c;
    end = c + n;
    if (!GeneralNames::readItem(p, end, ident, c, n) || ident != 0x30) return kNoValidity;
    p = c;
    end = c + n;
    // [0] version (optional), serialNumber, signature, issuer, then validity.
    if (!GeneralNames::readItem(p, end, ident, c, n)) return kNoValidity;
    // The item just read is either the version or the serial number. After a version three more
    // are passed (serial, signature, issuer), otherwise two, and the next item is then the
    // validity in both cases.
    for (int skip = ident == 0xA0 ? 3 : 2; skip > 0; --skip)
        if (!GeneralNames::readItem(p, end, ident, c, n)) return kNoValidity;
    if (!GeneralNames::readItem(p, end, ident, c, n) || ident != 0x30) return kNoValidity;
    p = c;
    end = c + n;
    // The times come in the order notBefore, notAfter, and the result names the first one that is
    // not whole, so a bad notAfter is reported only when notBefore is good.
    for (ValidityForm field : {kNotBeforeNotWhole, kNotAfterNotWhole}) {
        if (!GeneralNames::readItem(p, end, ident, c, n)) return kNoValidity;
        if ((ident != 0x17 && ident != 0x18) || !x509TimeIsWhole(c, n, ident == 0x18)) return field;
    }
    return kTimesWhole;
}

// Takes the leading digits as numbers and tests neither their ranges nor what follows them;
// x509TimeIsWhole is the strict test. out is written only on success.
bool parseX509TimeText(const char *text, bool fourDigitYear, SysTime &out, LogBase &log) {
    int f[6];
    const char *p = text != nullptr ? text : "";
    if (!readTimeFields(p, fourDigitYear, f)) {
        log.logError("Invalid UTC date/time");
        log.logData("utctime", text != nullptr ? text : "");
        return false;
    }
    out.year = static_cast<uint16_t>(f[0]);
    out.month = static_cast<uint16_t>(f[1]);
    out.day = static_cast<uint16_t>(f[2]);
    out.hour = static_cast<uint16_t>(f[3]);
    out.minute = static_cast<uint16_t>(f[4]);
    out.second = static_cast<uint16_t>(f[5]);
    // Certificate times are in UTC, so the value must not be taken for local time.
    out.isLocal = false;
    return true;
}

// Appends the first attribute of one RDN to the DN text in out, such as CN=name, or just the value
// without names. A malformed RDN gives false and leaves out unchanged, because everything that can
// fail comes before the first append.
bool dn_appendRdn(ClsXml &rdn, bool withNames, XString &out, LogBase &log) {
    if (!rdn.tagEquals("set")) {
        log.logError("DistinguishedName: Expected set.");
        return false;
    }
    if (rdn.get_NumChildren() < 1) {
        log.logError("DistinguishedName is empty.");
        return false;
    }
    ClsXml *atv = rdn.getChild(0);
    if (atv == nullptr || !atv->tagEquals("sequence")) {
        delete atv;
        log.logError("DistinguishedName: Expected sequence.");
        return false;
    }
    ClsXml *oidEl = atv->getChild(0);
    if (oidEl == nullptr || !oidEl->tagEquals("oid")) {
        delete oidEl;
        delete atv;
        log.logError("DistinguishedName: Expected oid.");
        return false;
    }
    StringBuffer oid;
    oidEl->getContentSb(oid);
    delete oidEl;
    ClsXml *valueEl = atv->getChild(1);
    // Each handle from getChild is the caller's to delete, and valueEl stays usable after its
    // parent's handle is gone.
    delete atv;
    // An attribute without a value is passed over and is no error.
    if (valueEl == nullptr) return true;
    StringBuffer value;
    bool valueOk = true;
    if (valueEl->tagEquals("universal")) {
        DataBuffer bmp;
        base64Decode(valueEl->getContentPtr(), bmp);
        valueOk = bmpBytesToUtf8(bmp, value);
    } else {
        valueEl->getContentSb(value);
    }
    delete valueEl;
    if (!valueOk) {
        log.logError("DistinguishedName: BMPString value is not valid UTF-16.");
        return false;
    }
    // The separator is written only now that the value is known to be good, so a refused RDN
    // leaves no stray comma.
    if (!out.isEmpty()) out.appendUtf8(", ");
    if (withNames) {
        const char *name = shortName(oid.getString());
        if (name != nullptr) {
            out.appendUtf8(name);
        } else {
            // An attribute type without a short name still appears, for example as
            // OID.1.2.3=value.
            out.appendUtf8("OID.");
            out.appendUtf8(oid.getString());
        }
        out.appendUtf8("=");
    }
    // A comma separates RDNs in this text, so a value with one is put in quotes: a,b becomes
    // "a,b". A value without a comma is written as it is, quotes and backslashes included.
    if (value.containsChar(',')) {
        // Inside the quotes a quote or a backslash is escaped, so the value
        // cannot end the quoted text early and forge further RDNs.
        StringBuffer quoted;
        quoted.appendChar('"');
        for (uint32_t i = 0; i < value.getSize(); i++) {
            char c = value.charAt(i);
            if (c == '"' || c == '\\') quoted.appendChar('\\');
            quoted.appendChar(c);
        }
        quoted.appendChar('"');
        out.appendUtf8(quoted.getString());
    } else {
        out.appendUtf8(value.getString());
    }
    return true;
}

VelbrinX509::VelbrinX509() {}

VelbrinX509::~VelbrinX509() {
    CritSecExitor cs(static_cast<VelbrinCritSec &>(*this));
    m_der.clear();
}

// The two forms are emptied together, so neither is left describing a certificate the other no
// longer holds. The loaders call this with the lock held.
void VelbrinX509::clearAll() {
    m_der.clear();
    m_xml.clear();
}

bool VelbrinX509::loadText(const StringBuffer &xmlText, bool trim, LogBase &log) {
    return m_xml.loadXml(xmlText.getString(), trim, log);
}

bool VelbrinX509::loadAndParseX509Der(const DataBuffer &der, LogBase &log) {
    CritSecExitor cs(static_cast<VelbrinCritSec &>(*this));
    LogContextExitor ctx(log, "loadAndParseX509Der");
    // The former certificate is dropped before the new one is read, so a failed load leaves the
    // object empty and not with its old content.
    m_der.clear();
    m_der.appendDb(der);
    StringBuffer text;
    bool aborted = false;
    bool ok = der_to_xml(der, false, true, text, nullptr, log, &aborted);
    if (ok && aborted) {
        // A truncated certificate would load with fields missing.
        log.logError("The certificate DER is truncated.");
        ok = false;
    }
    if (ok) ok = loadText(text, false, log);
    if (ok) {
        m_xml.getRoot2();
        // The XML alone does not show that this is a certificate, since other DER converts to XML
        // as well.
        ok = hasCertificateShape(der.getData(), der.getSize());
        if (!ok) log.logError("The data is not an X.509 certificate.");
    }
    if (!ok) clearAll();
    return ok;
}

namespace {

// The byte range of the first certificate of a DER ContentInfo holding a
// SignedData (a .p7b), walked by headers along the grammar of RFC 5652:
// ContentInfo ::= SEQUENCE { contentType OID, content [0] EXPLICIT SignedData },
// SignedData ::= SEQUENCE { version INTEGER, digestAlgorithms SET,
// encapContentInfo SEQUENCE, certificates [0] IMPLICIT ..., ... }; the first
// certificate is the first SEQUENCE of the certificates (the other
// CertificateChoices are tagged). False when an element is not at its place
// or uses an indefinite length.
bool findFirstP7bCert(const uint8_t *p, uint32_t n, uint32_t &start, uint32_t &len) {
    struct Item {
        uint8_t cls;
        uint32_t tag;
        bool cons;
        uint32_t at, content, end;
        // Class, tag number and the constructed bit must all agree, so a primitive element cannot
        // pass for a SEQUENCE or SET.
        bool is(uint8_t c, uint32_t t, bool k) const { return cls == c && tag == t && cons == k; }
    };
    // The element whose header starts at pos, inside [pos, end).
    auto read = [p](uint32_t pos, uint32_t end, Item &it) {
        LogNull quiet;
        uint32_t clen = 0, hlen = 0, used = 0;
        bool indef = false, eoc = false;
        // pos is compared with end first, so end - pos cannot wrap. The sum is made in 64 bits
        // because it could wrap in 32: a header of 6 and a length of 0xFFFFFFFC would give 2 and
        // seem to fit.
        if (pos >= end ||
            !parseAsnHeader(p + pos, end - pos, it.tag, it.cls, it.cons, clen, hlen, indef, eoc, used,
                            quiet) ||
            indef || eoc || static_cast<uint64_t>(hlen) + clen > end - pos)
            return false;
        it.at = pos;
        it.content = pos + hlen;
        it.end = pos + hlen + clen;
        return true;
    };
    Item ci, type, wrap, sd, version, algs, encap, certs, c;
    // Each read begins where the element before it ended, or at its parent's content, and is
    // bounded by the parent's end. The chain stops at the first failure, so no Item is tested or
    // used as a starting point before it is filled.
    if (!read(0, n, ci) || !ci.is(0, 16, true) || !read(ci.content, ci.end, type) || !type.is(0, 6, false) ||
        !read(type.end, ci.end, wrap) || !wrap.is(2, 0, true) || !read(wrap.content, wrap.end, sd) ||
        !sd.is(0, 16, true) || !read(sd.content, sd.end, version) || !version.is(0, 2, false) ||
        !read(version.end, sd.end, algs) || !algs.is(0, 17, true) || !read(algs.end, sd.end, encap) ||
        !encap.is(0, 16, true) || !read(encap.end, sd.end, certs) || !certs.is(2, 0, true))
        return false;
    for (uint32_t pos = certs.content; pos < certs.end; pos = c.end) {
        if (!read(pos, certs.end, c)) return false;
        // Tagged certificate choices are stepped over. For the first SEQUENCE the range starts at
        // its header, not at its content, so the bytes taken form a complete certificate.
        if (c.is(0, 16, true)) {
            start = c.at;
            len = c.end - c.at;
            return true;
        }
    }
    return false;
}

}  // namespace

// Accepts a single certificate or a .p7b container, of which the first certificate is kept. The
// input is parsed as a whole first; a container is then reduced to that certificate's own bytes,
// and the shape test at the end decides for both kinds.
bool VelbrinX509::loadX509DerOrP7b(const uint8_t *bytes, uint32_t length, LogBase &log) {
    CritSecExitor cs(static_cast<VelbrinCritSec &>(*this));
    LogContextExitor ctx(log, "loadX509DerOrP7b");
    m_der.clear();
    m_der.append(bytes, length);
    StringBuffer text;
    bool aborted = false;
    bool ok = der_to_xml(m_der, false, true, text, nullptr, log, &aborted);
    if (ok && aborted) {
        log.logError("The certificate DER is truncated.");
        ok = false;
    }
    if (ok) ok = loadText(text, false, log);
    if (!ok) {
        clearAll();
        return false;
    }
    m_xml.getRoot2();
    ClsXml *first = m_xml.getChild(0);
    // The first child tells the two apart: a ContentInfo begins with an OID, a certificate with
    // the SEQUENCE of its tbsCertificate.
    bool isContentInfo = first != nullptr && first->tagEquals("oid");
    delete first;
    if (isContentInfo) {
        // The same elements of the document: the ContentInfo's [0], the
        // SignedData, its certificates [0] (the fourth element), the first
        // certificate.
        bool p7b = m_xml.get_NumChildren() == 2 && m_xml.getChild2(1) && m_xml.tagEquals("contextSpecific") &&
                   m_xml.hasAttrWithValue("tag", "0") && m_xml.getChild2(0) && m_xml.tagEquals("sequence") &&
                   m_xml.getChild2(3) && m_xml.tagEquals("contextSpecific") &&
                   m_xml.hasAttrWithValue("tag", "0") && m_xml.findChild2("sequence");
        if (p7b) {
            log.logInfo("Loading PKCS7 (p7b) certificate...");
            // Keep the certificate's own bytes rather than the whole file, and
            // read them exactly as a certificate loaded on its own.
            uint32_t start = 0, len = 0;
            StringBuffer certXml;
            if (findFirstP7bCert(bytes, length, start, len)) {
                DataBuffer cert;
                cert.append(bytes + start, len);
                // The cut-out bytes are parsed afresh, so the XML has the certificate as its root
                // and the paths of the getters fit. m_der is exchanged only after that has worked.
                ok = der_to_xml(cert, false, true, certXml, nullptr, log) && loadText(certXml, false, log);
                if (ok) {
                    m_der.clear();
                    m_der.appendDb(cert);
                }
            } else {
                m_xml.getXml(certXml);
                ok = loadText(certXml, false, log);
            }
        }
        // The tests above walked the handle down into the document, so it is put back whether or
        // not they matched.
        m_xml.getRoot2();
    }
    // Anything that is not certificate-shaped (a certificate request, any
    // other SEQUENCE) is not loaded as one.
    if (!ok || !hasCertificateShape(m_der.getData(), m_der.getSize())) {
        log.logError("The data is not an X.509 certificate.");
        clearAll();
        return false;
    }
    return true;
}

// Returns a new object that the caller owns, or null when memory runs out. The XML is copied
// through its text, so the copy has a document and a handle of its own.
VelbrinX509 *VelbrinX509::clone() {
    CritSecExitor cs(static_cast<VelbrinCritSec &>(*this));
    VelbrinX509 *copy = new (std::nothrow) VelbrinX509();
    if (copy == nullptr) return nullptr;
    copy->m_der.appendDb(m_der);
    StringBuffer text;
    // The handle rests on the root between calls, so this writes the whole document.
    m_xml.getXml(text);
    LogNull quiet;
    if (text.getSize() > 0) copy->loadText(text, false, quiet);
    return copy;
}

void VelbrinX509::getDer(DataBuffer &out) {
    CritSecExitor cs(static_cast<VelbrinCritSec &>(*this));
    out.clear();
    out.appendDb(m_der);
}

// Runs one path from the root and returns its text. The handle is put back on the root even after
// a failure, since the search may have moved it, and out is empty whenever the result is false.
bool VelbrinX509::pathText(const char *path, XString &out, LogBase &log) {
    CritSecExitor cs(static_cast<VelbrinCritSec &>(*this));
    m_xml.getRoot2();
    bool ok = m_xml.VelbrinXmlPath(path, out, log);
    m_xml.getRoot2();
    if (!ok) out.clear();
    return ok;
}

bool VelbrinX509::getSerialNumber(XString &out, LogBase &log) {
    XString serial;
    if (!pathText("sequence|int|*", serial, log)) return false;
    // An even number of digits makes whole bytes: 5A3 becomes 05A3. The result is appended to out,
    // whereas getSerialHex replaces out and leaves the digits as they stand.
    serial.prependZeroIfOdd();
    out.appendX(serial);
    return true;
}

bool VelbrinX509::getSerialHex(XString &out, LogBase &log) {
    out.clear();
    return pathText("sequence|int|*", out, log);
}

bool VelbrinX509::getCertVersion(XString &out, LogBase &log) {
    out.clear();
    CritSecExitor cs(static_cast<VelbrinCritSec &>(*this));
    // The version is the tbsCertificate's first field when that is [0]; a
    // certificate without one has no version field (the unique identifiers
    // and the extensions, also context-specific, come after the key).
    m_xml.getRoot2();
    XString v, ignored;
    // The first path moves the handle to the first field of the tbsCertificate, and the second
    // starts from there, so the tag has to be tested between the two.
    bool ok = m_xml.VelbrinXmlPath("sequence|[0]|$", ignored, log) && m_xml.tagEquals("contextSpecific") &&
              m_xml.hasAttrWithValue("tag", "0") && m_xml.VelbrinXmlPath("int|*", v, log);
    m_xml.getRoot2();
    if (!ok) return false;
    // The encoded number is one less than the version's name: the integer 2 gives 3, for a v3
    // certificate.
    out.appendInt(v.intValue() + 1);
    return true;
}

bool VelbrinX509::getSignatureAlgOid(XString &out, LogBase &log) {
    out.clear();
    // From the root, sequence[1] is the algorithm beside the tbsCertificate, the one that goes
    // with the signature value, and not the copy inside it.
    return pathText("sequence[1]|oid|*", out, log);
}

bool VelbrinX509::getPublicKeyAlgOid(XString &out, LogBase &log) {
    out.clear();
    return pathText("sequence|sequence[4]|sequence|oid|*", out, log);
}

bool VelbrinX509::getPublicKeyDer(DataBuffer &out, LogBase &log) {
    out.clear();
    XString hex;
    if (!pathText("sequence|sequence[4]|bits|*", hex, log)) return false;
    // The document holds the bit string as hex digits, so they are decoded back to bytes. An empty
    // key is reported as a failure.
    out.appendEncoded(hex.getUtf8(), "hex");
    return out.getSize() > 0;
}

bool VelbrinX509::getSignatureValue(DataBuffer &out, LogBase &log) {
    out.clear();
    XString hex;
    if (!pathText("bits|*", hex, log)) return false;
    out.appendEncoded(hex.getUtf8(), "hex");
    return out.getSize() > 0;
}

bool VelbrinX509::getExtensionDer(const char *oid, DataBuffer &out, LogBase &log) {
    out.clear();
    if (oid == nullptr || *oid == 0) return false;
    CritSecExitor cs(static_cast<VelbrinCritSec &>(*this));
    CertExtensions exts;
    // The extensions come from the DER and not from the XML. The lock is held until the value is
    // copied out, so m_der cannot change in between.
    exts.read(m_der.getData(), m_der.getSize());
    const CertExtensions::Extension *ext = exts.find(oid);
    if (ext == nullptr) return false;
    out.append(ext->value, static_cast<uint32_t>(ext->len));
    return true;
}

bool VelbrinX509::extensionsWellFormed() {
    CritSecExitor cs(static_cast<VelbrinCritSec &>(*this));
    CertExtensions exts;
    exts.read(m_der.getData(), m_der.getSize());
    // An empty object is not well formed, whatever the reader makes of no bytes.
    return m_der.getSize() > 0 && exts.form() == CertExtensions::kWellFormed;
}

bool VelbrinX509::getExtensionXml(const char *oid, StringBuffer &out, LogBase &log) {
    out.clear();
    DataBuffer der;
    if (!getExtensionDer(oid, der, log) || der.getSize() == 0) return false;
    return der_to_xml(der, false, true, out, nullptr, log);
}

// Returns either one e-mail name or all DNS names joined by commas, never a mix. An extension with
// only other kinds of names, such as IP addresses, gives false and an empty out.
bool VelbrinX509::getSubjectAltNames(XString &out, LogBase &log) {
    out.clear();
    StringBuffer sanXml;
    if (!getExtensionXml("2.5.29.17", sanXml, log)) return false;
    ClsXml doc;
    if (!doc.loadXml(sanXml.getString(), false, log)) return false;
    // A name holding a zero byte would be cut short; one dNSName holding a
    // comma would read as two in the joined text. Such names are left out.
    auto readName = [&log](ClsXml &el, StringBuffer &name) -> bool {
        DataBuffer bytes;
        base64Decode(el.getContentPtr(), bytes);
        if (bytes.getSize() > 0 && std::memchr(bytes.getData(), 0, bytes.getSize()) != nullptr) {
            log.logError("SubjectAltName entry holds a zero byte; skipped.");
            return false;
        }
        name.clear();
        name.appendN(bytes.getData(), bytes.getSize());
        return true;
    };
    // An rfc822Name, tag 1, is looked for among the first two entries only. The first usable one
    // is returned alone, and the DNS names are then not read.
    for (int i = 0; i < 2; i++) {
        ClsXml *gn = doc.getChild(i);
        if (gn == nullptr) break;
        bool rfc822 = gn->tagEquals("contextSpecific") && gn->hasAttrWithValue("tag", "1");
        StringBuffer name;
        if (rfc822 && readName(*gn, name) && name.getSize() > 0) {
            delete gn;
            out.appendUtf8(name.getString());
            return true;
        }
        delete gn;
    }
    // All entries are gone through for dNSName, tag 2: two names a.example and b.example give
    // a.example,b.example. A name that is left out does not end the search.
    int n = doc.get_NumChildren();
    for (int i = 0; i < n; i++) {
        ClsXml *gn = doc.getChild(i);
        if (gn == nullptr) continue;
        StringBuffer name;
        if (gn->tagEquals("contextSpecific") && gn->hasAttrWithValue("tag", "2") && readName(*gn, name) &&
            name.getSize() > 0) {
            if (name.containsChar(',')) {
                log.logError("SubjectAltName dNSName holds a comma; skipped.");
            } else {
                if (!out.isEmpty()) out.appendUtf8(",");
                out.appendUtf8(name.getString());
            }
        }
        delete gn;
    }
    if (out.isEmpty()) {
        log.logError("Unexpected SubjectAltName");
        log.logDataSb("SubjectAltNameXml", sanXml);
        return false;
    }
    return true;
}

// index counts the children of the validity: 0 is notBefore and 1 is notAfter. A time in the other
// format gives false, which readValidity takes as the cue to try the second getter.
bool VelbrinX509::getUtcTimeAt(int index, SysTime &out, LogBase &log) {
    CritSecExitor cs(static_cast<VelbrinCritSec &>(*this));
    m_xml.getRoot2();
    XString ignored;
    bool ok = m_xml.VelbrinXmlPath("sequence|sequence[2]|$", ignored, log);
    StringBuffer text;
    if (ok) {
        ClsXml *el = m_xml.getChild(index);
        ok = el != nullptr && el->tagEquals("utctime");
        if (ok) el->getContentSb(text);
        delete el;
    }
    // The handle returns to the root before ok is tested, so the early return leaves it in place
    // too.
    m_xml.getRoot2();
    if (!ok) {
        log.logInfo("Did not find UTC date/time...");
        return false;
    }
    return parseX509TimeText(text.getString(), false, out, log);
}

bool VelbrinX509::getGeneralizedTimeAt(int index, SysTime &out, LogBase &log) {
    CritSecExitor cs(static_cast<VelbrinCritSec &>(*this));
    m_xml.getRoot2();
    XString ignored;
    bool ok = m_xml.VelbrinXmlPath("sequence|sequence[2]|$", ignored, log);
    DataBuffer bytes;
    if (ok) {
        ClsXml *el = m_xml.getChild(index);
        // GeneralizedTime, tag 24, has no element name of its own in the document. It shows up as
        // a universal element with base64 content, which is why it is decoded here while a utctime
        // is read as text.
        ok = el != nullptr && el->tagEquals("universal") && el->hasAttrWithValue("tag", "24");
        if (ok) base64Decode(el->getContentPtr(), bytes);
        delete el;
    }
    m_xml.getRoot2();
    if (!ok) {
        log.logInfo("Failed to get generalized date/time.");
        return false;
    }
    // The copy into a StringBuffer gives the parser the zero-terminated text it needs.
    StringBuffer text;
    text.appendN(bytes.getData(), bytes.getSize());
    if (!parseX509TimeText(text.getString(), true, out, log)) return false;
    log.logInfo("Found generalized date/time.");
    return true;
}

bool VelbrinX509::readValidity(int index, bool notAfter, SysTime &out, LogBase &log) {
    // UTCTime is tried first. Each getter writes out only when it succeeds, so a failed first try
    // leaves nothing behind for the second.
    if (getUtcTimeAt(index, out, log)) return true;
    log.logInfo("Checking for generalized date/time format...");
    if (getGeneralizedTimeAt(index, out, log)) return true;
    log.logError(notAfter ? "Failed to get X509 certificate Valid-To date/timme"
                          : "Failed to get X509 certificate Valid-From date/timme");
    return false;
}

bool VelbrinX509::getValidFrom(SysTime &out, LogBase &log) {
    return readValidity(0, false, out, log);
}

bool VelbrinX509::getValidTo(SysTime &out, LogBase &log) {
    return readValidity(1, true, out, log);
}

namespace {

// Whether every child of the Name the handle is on is an RDN "set" whose
// children are each a "sequence" of exactly an "oid" and a value.
bool nameWellFormed(ClsXml &name) {
    const int rdns = name.get_NumChildren();
    for (int r = 0; r < rdns; r++) {
        std::unique_ptr<ClsXml> rdn(name.getChild(r));
        if (!rdn || !rdn->tagEquals("set")) return false;
        const int atvs = rdn->get_NumChildren();
        for (int a = 0; a < atvs; a++) {
            std::unique_ptr<ClsXml> atv(rdn->getChild(a));
            // A missing atv gives a null type here, and the test below looks at atv before it uses
            // it.
            std::unique_ptr<ClsXml> type(atv ? atv->getChild(0) : nullptr);
            if (!atv || !atv->tagEquals("sequence") || atv->get_NumChildren() != 2 || !type ||
                !type->tagEquals("oid"))
                return false;
        }
    }
    return true;
}

}  // namespace

// Calls fn for each attribute in order until fn returns false. The result tells only whether the
// name is well formed, so an early stop also gives true. The handle passed as value is freed after
// the call and must not be kept.
bool forEachNameAttribute(ClsXml &name, const std::function<bool(const char *oid, ClsXml &value)> &fn) {
    // The whole name is checked before the first call, so fn never sees the good part of a bad
    // name, and the loops below can use the RDN and type handles without testing them.
    if (!nameWellFormed(name)) return false;
    const int rdns = name.get_NumChildren();
    for (int r = 0; r < rdns; r++) {
        std::unique_ptr<ClsXml> rdn(name.getChild(r));
        const int atvs = rdn->get_NumChildren();
        for (int a = 0; a < atvs; a++) {
            std::unique_ptr<ClsXml> atv(rdn->getChild(a));
            std::unique_ptr<ClsXml> type(atv->getChild(0));
            std::unique_ptr<ClsXml> value(atv->getChild(1));
            const char *text = type->getContentPtr();
            if (value && !fn(text != nullptr ? text : "", *value)) return true;
        }
    }
    return true;
}

bool nameAttributeText(ClsXml &value, StringBuffer &utf8) {
    utf8.clear();
    // The string types whose text the document holds as it is, then a
    // BMPString (class-tagged, its UTF-16 in base64).
    static const char *const kTextElements[] = {"printable", "utf8", "ia5", "t61"};
    for (const char *el : kTextElements) {
        if (!value.tagEquals(el)) continue;
        const char *text = value.getContentPtr();
        // An element without content counts as text that is empty, so the result is still true.
        if (text != nullptr) utf8.append(text);
        return true;
    }
    if (!value.tagEquals("universal") || !value.hasAttrWithValue("tag", "30")) return false;
    DataBuffer bmp;
    base64Decode(value.getContentPtr(), bmp);
    if (bmpBytesToUtf8(bmp, utf8)) return true;
    utf8.clear();
    return false;
}

// Builds the DER of an attribute value back from its XML element. out holds the complete element
// on success and is emptied first.
bool nameAttributeDer(ClsXml &value, DataBuffer &out) {
    out.clear();
    if (value.tagEquals("universal") && !value.hasAttrWithValue("constructed", "1")) {
        // A string type of no element of its own: its tag and its octets.
        const int32_t tag = value.getAttrValueInt("tag");
        // From 31 on a tag number no longer fits in the single identifier byte written below.
        if (tag <= 0 || tag >= 31) return false;
        DataBuffer content;
        base64Decode(value.getContentPtr(), content);
        // For a primitive universal element the identifier byte equals the tag number. A
        // BMPString, tag 30, holding the letter A becomes 1E 02 00 41.
        out.appendChar(static_cast<uint8_t>(tag));
        Asn1::writeDerLength(content.getSize(), out);
        return out.appendDb(content);
    }
    LogNull quiet;
    std::unique_ptr<Asn1> item(Asn1::fromXml(value, quiet));
    if (item && item->EncodeToDer(out, quiet)) return true;
    // A failed encoding may have written some bytes already, so they are dropped.
    out.clear();
    return false;
}

bool VelbrinX509::readNamePart(bool subject, const char *oid, XString &out, LogBase &log) {
    out.clear();
    if (oid == nullptr || *oid == 0) return false;
    CritSecExitor cs(static_cast<VelbrinCritSec &>(*this));
    m_xml.getRoot2();
    XString ignored;
    if (!m_xml.VelbrinXmlPath(subject ? kSubjectPath : kIssuerPath, ignored, log)) {
        log.logError(subject ? "Navigation to the certificate subject failed."
                             : "Cannot get certificate issuer value (1)");
        m_xml.getRoot2();
        return false;
    }
    // The first attribute of that type.
    bool found = false, isText = false, isBmp = false;
    StringBuffer utf8;
    // Returning false ends the walk at the first attribute of the wanted type, even when its value
    // is not text. A later attribute of the same type is then not tried, and the lookup fails.
    forEachNameAttribute(m_xml, [&](const char *type, ClsXml &value) {
        if (std::strcmp(type, oid) != 0) return true;
        found = true;
        isText = nameAttributeText(value, utf8);
        isBmp = value.tagEquals("universal");
        return false;
    });
    m_xml.getRoot2();
    if (!found || !isText) return false;
    out.setFromUtf8(utf8.getString());
    if (subject && isBmp) log.logDataSb("bmpStr", utf8);
    return true;
}

bool VelbrinX509::getIssuerPart(const char *oid, XString &out, LogBase &log) {
    return readNamePart(false, oid, out, log);
}

bool VelbrinX509::getSubjectPart(const char *oid, XString &out, LogBase &log) {
    return readNamePart(true, oid, out, log);
}

// Joins the RDNs in the order they are stored. An RDN that dn_appendRdn refuses adds nothing and
// the rest still follow, so a true result means that the name was found, not that each RDN is in
// the text.
bool VelbrinX509::dn_getDN(bool subject, bool withNames, XString &out, LogBase &log) {
    out.clear();
    CritSecExitor cs(static_cast<VelbrinCritSec &>(*this));
    LogContextExitor ctx(log, "dn_getDN");
    m_xml.getRoot2();
    XString ignored;
    if (!m_xml.VelbrinXmlPath(subject ? kSubjectPath : kIssuerPath, ignored, log)) {
        m_xml.getRoot2();
        return false;
    }
    int n = m_xml.get_NumChildren();
    for (int i = 0; i < n; i++) {
        ClsXml *rdn = m_xml.getChild(i);
        if (rdn == nullptr) continue;
        dn_appendRdn(*rdn, withNames, out, log);
        delete rdn;
    }
    m_xml.getRoot2();
    return true;
}

// The caller owns the tree that is returned. It is null when the path does not lead to the name or
// the conversion fails.
Asn1 *VelbrinX509::getDnAsn1(bool subject, LogBase &log) {
    CritSecExitor cs(static_cast<VelbrinCritSec &>(*this));
    m_xml.getRoot2();
    XString ignored;
    Asn1 *result = nullptr;
    if (m_xml.VelbrinXmlPath(subject ? kSubjectPath : kIssuerPath, ignored, log))
        result = Asn1::fromXml(m_xml, log);
    m_xml.getRoot2();
    return result;
}

bool VelbrinX509::matchesSerialAndIssuerCN(const char *issuerCnUtf8, const char *serialHex, LogBase &log) {
    XString mine;
    if (!getSerialNumber(mine, log)) return false;
    StringBuffer given;
    given.append(serialHex != nullptr ? serialHex : "");
    // Both serials are padded to an even number of digits and compared without regard to case, so
    // a1b matches a stored 0A1B.
    given.prependZeroIfOdd();
    if (!equalsNoCaseAscii(mine.getUtf8(), given.getString())) return false;
    XString cn;
    if (!getIssuerCN(cn, log)) return false;
    // The common name must match byte for byte, case included. A null issuerCnUtf8 counts as empty
    // text.
    return std::strcmp(cn.getUtf8(), issuerCnUtf8 != nullptr ? issuerCnUtf8 : "") == 0;
}
