// One open certificate store (a system store of the current user or the
// local machine, or a store kept under a registry key) and the searches run
// in it: by serial number and issuer CN, by common name or another subject
// part, and by subject key identifier. Each match comes back as a new
// MsCertificate that holds the matching context.
#pragma once

#include <cstdint>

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
    MsCertificate *FindCertBySerialAndIssuerCN(const char *serialHex, const char *issuerCN, LogBase &log,
                                               bool verbose);
    // Unexpired certificates first, then expired ones.
    MsCertificate *findByCommonName(const char *cn, LogBase &log, bool verbose);
    MsCertificate *findBySubjectPart(const char *partName, const char *partValue, LogBase &log, bool verbose);
    MsCertificate *findBySubjectSubstring(const char *partName, const char *partValue, bool expiredPass,
                                          LogBase &log, bool verbose);
    MsCertificate *findBySubjectKeyId(const char *subjectKeyIdBase64, LogBase &log, bool verbose);

    plat::HCertStore storeHandle;
    StringBuffer storeDescription;
    StringBuffer rootKeyName;

private:
    static CertificateStore *openSystem(const char16_t *name, uint32_t location, bool readOnly,
                                        const char *description, LogBase *log);
    static CertificateStore *openRegistry(plat::RegKey root, const char *keyPath, bool readOnly,
                                          LogBase *log);
    // Hands the enumerated context (and its reference) to a new MsCertificate.
    static MsCertificate *adopt(plat::PCCertContext ctx, LogBase &log);
};
