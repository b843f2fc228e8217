// One SignerInfo of a PKCS#7 SignedData, as read from its ASN.1 XML form:
// the signer's issuer and serial, the digest and signature algorithms, the
// signed attributes the library uses and the signature bytes.
#pragma once

#include <cstdint>

#include "core/DataBuffer.h"
#include "core/VelbrinObject.h"
#include "core/XString.h"

class ClsXml;
class ExtPtrArray;
class LogBase;
class StringBuffer;

class SignerInfo : public VelbrinObject {
public:
    SignerInfo();
    ~SignerInfo() override;

    // The handle is on the SignerInfo `sequence`; it does not move.
    bool loadXml(ClsXml &xml, ExtPtrArray *external, LogBase &log);
    // Recovers the DigestInfo of the signature with the signer's
    // RSAPublicKey DER: its digest algorithm and digest. The DigestInfo must
    // be exactly the DER a signer writes.
    bool unsignDigest(const DataBuffer &publicKeyDer, StringBuffer &digestOid, DataBuffer &digest,
                      LogBase &log);

    XString m_serialNumber;
    XString m_issuerCN;
    XString m_digestAlgOid;
    XString m_contentType;
    XString m_signingTime;
    DataBuffer m_messageDigest;  // empty: no signed attributes
    XString m_digestEncryptionAlgOid;
    DataBuffer m_encryptedDigest;
    // Position of this SignerInfo in the message's signerInfos set: the
    // index of its own signed-attribute DER in the container's list.
    int m_indexInMessage;
};
