// One open certificate store (a system store of the current user or the
// local machine, or a store kept under a registry key) and the searches run
// in it: by serial number and issuer CN, by common name or another subject
// part, and by subject key identifier. Each match comes back as a new
// MsCertificate that holds the matching context. A CN or another subject
// part is compared with the attribute values read from the name's own RDNs,
// each value whole, never with a substring of the name's text, where text
// quoted inside one attribute's value could pass for another attribute.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "core/StringBuffer.h"
#include "core/VelbrinObject.h"
#include "platform/CertStores.h"
#include "platform/Registry.h"

class LogBase;
class MsCertificate;

class CertificateStore : public VelbrinObject {
public:
    explicit CertificateStore(plat::HCertStore handle);
    ~CertificateStore() override;
    CertificateStore(const CertificateStore &) = delete;
    CertificateStore &operator=(const CertificateStore &) = delete;

    // ---- opening: a new store owned by the caller, or null ----
    static CertificateStore *openCurrentUserMy(bool readOnly, LogBase *log);
    static CertificateStore *openLocalMachineMy(bool readOnly, LogBase *log);
    static CertificateStore *openCurrentUserCa(bool readOnly, LogBase *log);
    static CertificateStore *openLocalMachineCa(bool readOnly, LogBase *log);
    static CertificateStore *openCurrentUserRoot(bool readOnly, LogBase *log);
    static CertificateStore *openLocalMachineRoot(bool readOnly, LogBase *log);
    // A '/'-separated key path; a path that does not exist gives null silently.
    static CertificateStore *openCurrentUserRegistry(const char *keyPath, bool readOnly, LogBase *log);
    static CertificateStore *openLocalMachineRegistry(const char *keyPath, bool readOnly, LogBase *log);

    void closeStore();
    void describe(StringBuffer &out) const;

    // ---- searches: a new MsCertificate owned by the caller, or null ----
    // The first certificate in store order with that serial (hex, letter case
    // free) whose issuer has a CN of exactly that value.
    MsCertificate *FindCertBySerialAndIssuerCN(const char *serialHex, const char *issuerCN, LogBase &log,
                                               bool verbose);
    // Unexpired certificates first, then expired ones. A part name is the key
    // the platform writes for the attribute type in a name's X.500 text
    // ("CN", "O", "E", "OID.1.2.3"); the value must equal one attribute value
    // of that type whole, letter case included.
    MsCertificate *findByCommonName(const char *cn, LogBase &log, bool verbose);
    MsCertificate *findBySubjectPart(const char *partName, const char *partValue, LogBase &log, bool verbose);
    // One pass: the unexpired certificates, or with the flag the expired ones.
    MsCertificate *findBySubjectSubstring(const char *partName, const char *partValue, bool expiredPass,
                                          LogBase &log, bool verbose);
    MsCertificate *findBySubjectKeyId(const char *subjectKeyIdBase64, LogBase &log, bool verbose);

    plat::HCertStore storeHandle;
    StringBuffer storeDescription;
    StringBuffer rootKeyName;

private:
    // The platform's X.500 key of each attribute type met, asked once per type.
    class AttributeKeys {
    public:
        const char *keyFor(const char *oid);

    private:
        std::map<std::string, std::string> m_keys;
    };
    // Whether the name (its DER) holds an attribute whose type has that key
    // and whose value, a string, equals the value whole.
    static bool nameHasAttribute(const plat::CryptBlob &name, const char *key, const char *value,
                                 AttributeKeys &keys);
    static CertificateStore *openSystem(const char16_t *name, uint32_t location, bool readOnly,
                                        const char *description, LogBase *log);
    static CertificateStore *openRegistry(plat::RegKey root, const char *keyPath, bool readOnly,
                                          LogBase *log);
    // Hands the enumerated context (and its reference) to a new MsCertificate.
    static MsCertificate *adopt(plat::PCCertContext ctx, LogBase &log);
};
