// The extensions of one X.509 certificate, read from their one place: the
// tbsCertificate's own extensions field, the [3] that may follow the
// subjectPublicKeyInfo and the optional unique identifiers ([1], [2]), in
// that order (RFC 5280 4.1). Nothing nested elsewhere in the certificate (in
// a name's attribute value, in another extension) is ever an extension.
//
// Each Extension is exactly a SEQUENCE of an OBJECT IDENTIFIER, an optional
// BOOLEAN and one OCTET STRING. A certificate whose extensions field has any
// other shape, or that holds two extensions of one OID, has no extension
// that can be trusted: find() then gives nothing, and form() says why, so
// that every check of a certificate (the chain engine's, the host-name
// check, the certificate object's getters) reads the same values or none.
//
// The DER is read as DER (GeneralNames::readItem: definite, shortest
// lengths), which every certificate whose signature verifies is.
//
// The readers of the extension values the chain engine judges are here too,
// each reading its value by its grammar and nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CertExtensions {
public:
    enum Form {
        kWellFormed,  // no extensions field, or one whose every Extension has its shape
        kMalformed,   // the fields after the key, the extensions field or an Extension has another shape
        kRepeated     // well formed, but one OID occurs twice
    };
    struct Extension {
        std::string oid;  // dotted
        bool critical = false;
        const uint8_t *value = nullptr;  // the extnValue octets, where they lie in the DER read
        size_t len = 0;
    };

    // Reads the extensions of the certificate (the whole Certificate DER);
    // the values point into der, which must outlive this object.
    void read(const uint8_t *der, size_t len);

    Form form() const { return m_form; }
    // The tbsCertificate has an extensions field (which may be empty).
    bool hasField() const { return m_hasField; }
    // The extensions in their order: all of them when well formed or
    // repeated, none when malformed.
    const std::vector<Extension> &all() const { return m_list; }
    // The extension of that OID; null when absent or when the form is not
    // kWellFormed.
    const Extension *find(const char *oid) const;

    // basicConstraints: SEQUENCE { cA BOOLEAN DEFAULT FALSE, pathLenConstraint
    // INTEGER (0..MAX) OPTIONAL }, in that order and nothing else. pathLen is
    // -1 when absent. False for any other shape (a negative or too large
    // pathLen included).
    static bool readBasicConstraints(const uint8_t *v, size_t n, bool &ca, int &pathLen);
    // keyUsage: one BIT STRING. bits holds the first 16 named bits, bit 0
    // (digitalSignature) as 0x8000 ... keyCertSign (bit 5) as 0x0400.
    static bool readKeyUsage(const uint8_t *v, size_t n, uint16_t &bits);
    static const uint16_t kKeyCertSign = 0x0400;
    // extKeyUsage: a SEQUENCE of one or more OBJECT IDENTIFIERs, dotted.
    static bool readExtendedKeyUsage(const uint8_t *v, size_t n, std::vector<std::string> &oids);
    // The dotted text of an OBJECT IDENTIFIER's content; false for content
    // that is no identifier.
    static bool oidText(const uint8_t *p, size_t n, std::string &out);

private:
    Form m_form = kWellFormed;
    bool m_hasField = false;
    std::vector<Extension> m_list;
};
