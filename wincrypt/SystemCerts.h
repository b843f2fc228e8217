// Finds certificates and private keys for the security code: first among what
// the application handed over (one preloaded certificate, preloaded PFX data
// and certificates), then in the certificate stores of the current user and
// the local machine (MY, AddressBook, CA, ROOT), which are opened on first
// need and kept open for the object's lifetime.
#pragma once

#include <cstdint>

class CertMgr;
class Certificate;
class CertificateStore;
class DataBuffer;
class ExtPtrArray;
class LogBase;
class MsCertificate;

class SystemCerts {
public:
    SystemCerts();
    virtual ~SystemCerts();
    SystemCerts(const SystemCerts &) = delete;
    SystemCerts &operator=(const SystemCerts &) = delete;

    // ---- sources handed over ----
    // Takes ownership; a different previous certificate is deleted.
    void setPreloadedCert(Certificate *cert);
    bool addPfxSource(const DataBuffer &pfx, const char *password, const char *sourceName,
                      ExtPtrArray *imported, LogBase &log);
    bool addCertDer(const char *sourceName, const DataBuffer &certDer, const DataBuffer *keyDer,
                    LogBase &log);

    // ---- store searches: new objects owned by the caller, or null ----
    // notExportable: a matching key exists but its provider refuses to export it.
    MsCertificate *findMsCertBySerialAndIssuerCN(const char *serialHex, const char *issuerCN,
                                                 bool needPrivateKey, bool avoidWindowsPkAccess,
                                                 bool &notExportable, LogBase &log);
    Certificate *findCertBySerialAndIssuerCN(const char *serialHex, const char *issuerCN, bool needPrivateKey,
                                             bool avoidWindowsPkAccess, bool &notExportable, LogBase &log);
    Certificate *findCertBySubjectKeyId(const char *subjectKeyIdBase64, bool needPrivateKey,
                                        bool avoidWindowsPkAccess, bool &notExportable, LogBase &log);
    Certificate *findByCommonName(const char *cn, bool avoidWindowsPkAccess, LogBase &log);
    Certificate *findCertBySubjectPart(const char *partName, const char *partValue, bool avoidWindowsPkAccess,
                                       LogBase &log);

    // ---- keys and certificate bytes over all sources ----
    bool findPrivateKey(const char *serialHex, const char *issuerCN, DataBuffer &keyDer, DataBuffer *certDer,
                        bool &notExportable, LogBase &log);
    bool findPrivateKeyBySubjectKeyId(const char *subjectKeyIdBase64, DataBuffer &keyDer, DataBuffer *certDer,
                                      bool &notExportable, LogBase &log);
    bool getPrivateKeyOfFirstCert(DataBuffer &keyDer, DataBuffer *certDer, bool &notExportable, LogBase &log);
    bool findCertDerBySerialAndIssuerCN(const char *serialHex, const char *issuerCN, DataBuffer &certDer,
                                        LogBase &log);

    void openMyStores(LogBase &log);
    void openCaStores(LogBase &log);
    void openRootStores(LogBase &log);
    void openAddressBookStores(LogBase &log);

private:
    enum StoreIndex {
        kCurrentUserMy,
        kLocalMachineMy,
        kCurrentUserAddressBook,
        kLocalMachineAddressBook,
        kCurrentUserCa,
        kLocalMachineCa,
        kCurrentUserRoot,
        kLocalMachineRoot,
        kNumStores
    };
    // Opens the group that store i belongs to (before the search reaches it).
    void openGroupOf(int i, LogBase &log);
    // The match found in the eight stores by serial or key identifier; the
    // needed key is checked as the search requires (bySerial: with its info).
    MsCertificate *searchStores(const char *serialHex, const char *issuerCN, const char *subjectKeyId,
                                bool needPrivateKey, bool avoidWindowsPkAccess, bool &notExportable,
                                LogBase &log);
    // The common-name (partName null) or subject-part search of six stores.
    Certificate *searchSixStores(const char *partName, const char *partValue, bool avoidWindowsPkAccess,
                                 LogBase &log);
    bool preloadedMatches(const char *serialHex, const char *issuerCN, LogBase &log);
    // The preloaded or found certificate's key and (when asked) DER.
    static bool keyAndDer(Certificate &cert, DataBuffer &keyDer, DataBuffer *certDer, bool &notExportable,
                          LogBase &log);

    // The key (and DER) of a certificate found in the stores, which is deleted.
    static bool storeCertKey(Certificate *cert, DataBuffer &keyDer, DataBuffer *certDer, bool &notExportable,
                             LogBase &log);

    CertificateStore *m_stores[kNumStores];
    CertMgr *m_preloadedCertMgr;
    Certificate *m_preloadedCert;
};
