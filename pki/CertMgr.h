// The in-memory certificate and key repository: PFX data, PEM texts and single
// DER certificates are imported into an XML document, private keys are paired
// with their certificates, every private key and PFX password is kept
// encrypted under the repository's own password, and certificates and keys
// are indexed by serial number and issuer CN and by subject key identifier.
// Nothing of it is written to disk.
#pragma once

#include <cstdint>

#include "core/HashMap.h"
#include "core/StringBuffer.h"

class ClsXml;
class DataBuffer;
class ExtPtrArray;
class LogBase;
class VelbrinX509;

class CertMgr {
public:
    CertMgr();
    virtual ~CertMgr();
    CertMgr(const CertMgr &) = delete;
    CertMgr &operator=(const CertMgr &) = delete;

    // Imports append XCert objects (certificate with its key when found) to
    // xcerts when it is not null.
    bool importPfxFile(const char *path, const char *password, ExtPtrArray *xcerts, LogBase &log);
    bool importPfxData(const DataBuffer &pfx, const char *password, const char *fileName, ExtPtrArray *xcerts,
                       LogBase &log);
    // PEM text, or (without "-----BEGIN") the name of a PEM file.
    bool importPem(const char *pemOrPath, const char *password, ExtPtrArray *xcerts, LogBase &log);
    bool importCertDer(const char *fileName, const DataBuffer &certDer, const DataBuffer *keyDer,
                       LogBase &log);

    // The private key (PKCS#1 DER) by serial hex and issuer CN; a serial given
    // with a leading "00" is also tried without it.
    bool findPrivateKey(const char *serialHex, const char *issuerCN, DataBuffer &outKey, LogBase &log,
                        bool verbose);
    bool findPrivateKeyBySubjectId(const char *subjectKeyIdBase64, DataBuffer &outKey, LogBase &log,
                                   bool verbose);
    bool findCertDer(const char *serialHex, const char *issuerCN, DataBuffer &outDer, LogBase &log,
                     bool verbose);
    bool findCertDerBySubjectKeyId(const char *subjectKeyIdBase64, DataBuffer &outDer, LogBase &log,
                                   bool verbose);

private:
    // An unscrambled copy of the repository password.
    void getRepositoryPassword(StringBuffer &out) const;
    ClsXml *addPemPfxEntry(const char *filePath, const char *password, LogBase &log);
    bool importVelbrinX509(ClsXml &section, const char *filePath, VelbrinX509 &cert, ExtPtrArray *keys,
                           const DataBuffer *keyDer, LogBase &log);
    bool encryptKey(const DataBuffer &keyDer, StringBuffer &outBase64, LogBase &log);
    bool hashCertNode(ClsXml &cert, LogBase &log);
    bool hashCert(ClsXml &cert, const StringBuffer &certXml, LogBase &log, bool verbose);
    bool appendXCert(VelbrinX509 &cert, ExtPtrArray &xcerts, LogBase &log);
    bool findCert(const char *serialHex, const char *issuerCN, StringBuffer &outXml, LogBase &log,
                  bool verbose);
    bool findCertBySubjectKeyId(const char *subjectKeyIdBase64, StringBuffer &outXml, LogBase &log,
                                bool verbose);
    bool certDerFromCertXml(const StringBuffer &certXml, DataBuffer &outDer, LogBase &log);
    // Looks key up in index; with retry00, a key beginning "00" is tried once more without it.
    bool lookup(const HashMap &index, const char *key, bool retry00, StringBuffer &out) const;
    bool decryptKey(const StringBuffer &base64, DataBuffer &outKey, LogBase &log);

    ClsXml *m_repository;
    HashMap m_certIndex;
    HashMap m_keyIndex;
    StringBuffer m_repositoryPassword;  // scrambled
};
