// One parsed X.509 certificate: the DER it was loaded from and the ASN.1 XML
// form of that DER in an XML document. Every field is read from its place in
// the certificate's grammar, never by a search that could find something
// nested elsewhere: the fields of the tbsCertificate by their positions in
// the document, a Name's attributes from its RDNs, the extensions from the
// DER by the one reader every check of a certificate uses (CertExtensions).
// Every operation that reads or moves the document holds the object's own
// (re-enterable) lock and leaves the document on its root.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "core/DataBuffer.h"
#include "core/VelbrinCritSec.h"
#include "core/VelbrinObject.h"
#include "runtime/ClsXml.h"

class Asn1;
class LogBase;
class StringBuffer;
class SysTime;
class XString;

class VelbrinX509 : public VelbrinObject, public VelbrinCritSec {
public:
    VelbrinX509();
    ~VelbrinX509() override;
    VelbrinX509(const VelbrinX509 &) = delete;
    VelbrinX509 &operator=(const VelbrinX509 &) = delete;

    // ---- loading and copying ----
    // One certificate; false, both fields cleared, for anything else
    // (a truncated certificate included).
    bool loadAndParseX509Der(const DataBuffer &der, LogBase &log);
    // A certificate, or the first certificate of a PKCS#7 SignedData (a .p7b
    // file); the DER kept is then that certificate's own bytes.
    bool loadX509DerOrP7b(const uint8_t *bytes, uint32_t length, LogBase &log);
    // The DER has the shape of an X.509 certificate: a SEQUENCE of the
    // tbsCertificate (optional [0] version, serial INTEGER, signature
    // algorithm, issuer Name, validity of two times, subject Name, public key
    // info of algorithm and BIT STRING, then only [1]..[3]), the signature
    // algorithm and the signature BIT STRING.
    static bool hasCertificateShape(const uint8_t *der, uint32_t length);
    // Whether the DER's notBefore and notAfter are each a UTCTime or
    // GeneralizedTime read whole (x509TimeIsWhole), read from the DER alone:
    // the first that is not, or kNoValidity when the DER does not reach them.
    enum ValidityForm { kTimesWhole, kNotBeforeNotWhole, kNotAfterNotWhole, kNoValidity };
    static ValidityForm validityForm(const uint8_t *der, size_t length);
    // Null when memory runs out.
    VelbrinX509 *clone();
    // Clears out and copies the DER kept.
    void getDer(DataBuffer &out);

    // ---- fields: false when missing, the output then empty ----
    bool getSerialNumber(XString &out, LogBase &log);  // appended; even number of digits
    bool getSerialHex(XString &out, LogBase &log);
    bool getCertVersion(XString &out, LogBase &log);
    bool getSignatureAlgOid(XString &out, LogBase &log);
    bool getPublicKeyAlgOid(XString &out, LogBase &log);
    bool getPublicKeyDer(DataBuffer &out, LogBase &log);
    bool getSignatureValue(DataBuffer &out, LogBase &log);
    // The extnValue octets of the extension of that OID, read by
    // CertExtensions: false when there is none, and for every OID when the
    // extensions are not well formed (another shape, or an OID twice).
    bool getExtensionDer(const char *oid, DataBuffer &out, LogBase &log);
    // A certificate was loaded and its extensions (if any) are well formed.
    bool extensionsWellFormed();
    bool getExtensionXml(const char *oid, StringBuffer &out, LogBase &log);
    bool getSubjectAltNames(XString &out, LogBase &log);
    bool getValidFrom(SysTime &out, LogBase &log);
    bool getValidTo(SysTime &out, LogBase &log);
    // The value of the first attribute of that type in the Name, read from
    // the Name's own RDNs (SEQUENCE OF SET OF AttributeTypeAndValue) and
    // nowhere deeper: an attribute nested in another attribute's value is
    // none. False for a Name of another shape.
    bool getIssuerPart(const char *oid, XString &out, LogBase &log);
    bool getSubjectPart(const char *oid, XString &out, LogBase &log);
    bool dn_getDN(bool subject, bool withNames, XString &out, LogBase &log);
    // The Name as a new tree (the caller owns it), or null.
    Asn1 *getDnAsn1(bool subject, LogBase &log);
    bool matchesSerialAndIssuerCN(const char *issuerCnUtf8, const char *serialHex, LogBase &log);

    // ---- attribute shorthands ----
    bool getIssuerC(XString &out, LogBase &log) { return getIssuerPart("2.5.4.6", out, log); }
    bool getIssuerST(XString &out, LogBase &log) { return getIssuerPart("2.5.4.8", out, log); }
    bool getIssuerL(XString &out, LogBase &log) { return getIssuerPart("2.5.4.7", out, log); }
    bool getIssuerO(XString &out, LogBase &log) { return getIssuerPart("2.5.4.10", out, log); }
    bool getIssuerOU(XString &out, LogBase &log) { return getIssuerPart("2.5.4.11", out, log); }
    bool getIssuerCN(XString &out, LogBase &log) { return getIssuerPart("2.5.4.3", out, log); }
    bool getIssuerE(XString &out, LogBase &log) { return getIssuerPart("1.2.840.113549.1.9.1", out, log); }
    void getIssuerSN(XString &out, LogBase &log) { getIssuerPart("2.5.4.5", out, log); }
    bool getSubjectC(XString &out, LogBase &log) { return getSubjectPart("2.5.4.6", out, log); }
    bool getSubjectST(XString &out, LogBase &log) { return getSubjectPart("2.5.4.8", out, log); }
    bool getSubjectL(XString &out, LogBase &log) { return getSubjectPart("2.5.4.7", out, log); }
    bool getSubjectO(XString &out, LogBase &log) { return getSubjectPart("2.5.4.10", out, log); }
    bool getSubjectOU(XString &out, LogBase &log) { return getSubjectPart("2.5.4.11", out, log); }
    bool getSubjectCN(XString &out, LogBase &log) { return getSubjectPart("2.5.4.3", out, log); }
    bool getSubjectE(XString &out, LogBase &log) { return getSubjectPart("1.2.840.113549.1.9.1", out, log); }

    // Validity helpers: the text of the validity's child `index` read as
    // UTCTime, or as a GeneralizedTime (a class-tagged element).
    bool getUtcTimeAt(int index, SysTime &out, LogBase &log);
    bool getGeneralizedTimeAt(int index, SysTime &out, LogBase &log);

    // ---- certificate summary (pki/VelbrinX509CertSummary.cpp) ----
    // Appends the summary children (names, key identifier, key, signature, dates, version,
    // alternative names, compressed DER) to the element; true when the key was written as an RSA
    // public key.
    bool toCertSummaryXml(ClsXml &cert, LogBase &log);
    // The base64 modulus of an RSA public key (out cleared first); false for any other key.
    bool getRsaModulus(StringBuffer &out, LogBase &log);

    // The document, for the code that reads further fields (certificate summary).
    ClsXml &xml() { return m_xml; }

private:
    bool loadText(const StringBuffer &xmlText, bool trim, LogBase &log);
    bool pathText(const char *path, XString &out, LogBase &log);
    bool readNamePart(bool subject, const char *oid, XString &out, LogBase &log);
    bool readValidity(int index, bool notAfter, SysTime &out, LogBase &log);
    void clearAll();

    DataBuffer m_der;
    ClsXml m_xml;
};

// Calls fn for each AttributeTypeAndValue of the Name the handle is on, in
// order, with its type's dotted OID and its value element, read by the
// Name's grammar: each child an RDN "set", each of its children a
// "sequence" of exactly the type's "oid" and the value. Anything nested in a
// value is no attribute. fn returns false to stop. False, fn never called,
// for a Name of another shape; the handle stays on the Name.
bool forEachNameAttribute(ClsXml &name, const std::function<bool(const char *oid, ClsXml &value)> &fn);
// The UTF-8 text of an attribute value element of a string type (Printable,
// UTF8, IA5, T61 or BMP); false, utf8 empty, for any other type.
bool nameAttributeText(ClsXml &value, StringBuffer &utf8);
// The DER of an attribute value element; false, out empty, when it cannot
// be written.
bool nameAttributeDer(ClsXml &value, DataBuffer &out);

// Appends the text of the RDN "set" element the handle is on; the handle is
// back on that element afterwards.
bool dn_appendRdn(ClsXml &rdn, bool withNames, XString &out, LogBase &log);

// Six two-digit fields (a four-digit year with the flag) from the start of
// text, as UTC; a two-digit year below 50 is 20yy. The record is unchanged
// on failure.
bool parseX509TimeText(const char *text, bool fourDigitYear, SysTime &out, LogBase &log);
// Whether the content of a UTCTime (or, with the flag, a GeneralizedTime) is
// the whole form a certificate's validity takes: YYMMDDHHMMSSZ
// (YYYYMMDDHHMMSSZ), a date of the calendar and a time of day, with nothing
// else (no fraction, no offset, no missing seconds).
bool x509TimeIsWhole(const uint8_t *text, size_t len, bool fourDigitYear);

// UTF-16 big-endian bytes (a BMPString) into UTF-8; false for an odd length
// or a zero unit, which would cut the text short wherever it is read.
bool bmpBytesToUtf8(const DataBuffer &bmp, StringBuffer &out);
