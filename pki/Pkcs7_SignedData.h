// A PKCS#7 SignedData: its digest algorithms, signers and (for an opaque
// signature) the encapsulated content, with the verification of the
// signatures over a detached or the encapsulated content. Verification
// records the certificate and signing time of each signer that was checked.
#pragma once

#include <cstdint>

#include "core/DataBuffer.h"
#include "core/ExtPtrArray.h"
#include "core/StringBuffer.h"
#include "core/VelbrinObject.h"

class ClsXml;
class DataSource;
class LogBase;
class SystemCerts;
class VelbrinX509;

class Pkcs7_SignedData : public VelbrinObject {
public:
    Pkcs7_SignedData();
    ~Pkcs7_SignedData() override;

    // The document on the ContentInfo root: the digest algorithms and the
    // encapsulated content. The signers come from the DER tree
    // (Pkcs7::extractAuthenticatedAttributes).
    bool loadSignedDataXml(ClsXml &xml, ExtPtrArray *external, bool &gost, LogBase &log);
    // A new parsed certificate (caller owns it) matching the serial and
    // issuer CN, from the message's certificates or else sysCerts; or null.
    VelbrinX509 *findSignerCert(const char *issuerCN, const char *serial, ExtPtrArray &certs,
                                SystemCerts *sysCerts, LogBase &log);
    // certs: DER of the message's certificates; authAttrs: the signed
    // attributes of each SignerInfo of the message.
    bool verifySignature(DataSource &content, ExtPtrArray &certs, ExtPtrArray &authAttrs,
                         SystemCerts *sysCerts, LogBase &log);
    bool verifyOpaque(DataBuffer &out, ExtPtrArray &certs, ExtPtrArray &authAttrs, SystemCerts *sysCerts,
                      LogBase &log);
    // The UTCTime text of the signingTime attribute in signed-attributes DER
    // (SignerInfo::readSigningTime).
    static bool getSigningTime(const DataBuffer &authAttrDer, StringBuffer &out, LogBase &log);

    uint32_t getNumSignerCerts() const { return static_cast<uint32_t>(m_signerCerts.getSize()); }
    VelbrinX509 *getSignerCert(int index) const;
    bool getSignerSigningTime(int index, StringBuffer &out) const;

    DataBuffer m_content;
    ExtPtrArray m_signerInfos;       // SignerInfo
    ExtPtrArray m_digestAlgorithms;  // AlgorithmIdentifier
    ExtPtrArray m_signerCerts;       // VelbrinX509
    ExtPtrArray m_signingTimes;      // StringBuffer, parallel to m_signerCerts
    // Object identifier of the encapsulated content.
    StringBuffer m_encapContentType;

private:
    void recordSigner(VelbrinX509 *cert, const StringBuffer &signingTime);
};
