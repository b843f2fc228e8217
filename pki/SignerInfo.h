// One SignerInfo of a PKCS#7 SignedData, read by its grammar (RFC 5652 5.3)
// from the DER tree of the message: the signer's issuer and serial, the
// digest and signature algorithms, the signed attributes the library uses
// and the signature bytes. The signed attributes are read from the one
// element the signature covers, the [0] after the digest algorithm.
#pragma once

#include <cstdint>

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "core/VelbrinObject.h"
#include "core/XString.h"

class Asn1;
class LogBase;

class SignerInfo : public VelbrinObject {
public:
    SignerInfo();
    ~SignerInfo() override;

    // Reads the SignerInfo
    //   SEQUENCE { version INTEGER, sid, digestAlgorithm AlgorithmIdentifier,
    //              signedAttrs [0] IMPLICIT SET OF Attribute OPTIONAL,
    //              signatureAlgorithm AlgorithmIdentifier, signature OCTET STRING,
    //              unsignedAttrs [1] IMPLICIT SET OF Attribute OPTIONAL }
    // and, when it has signed attributes, appends their DER with the SET tag
    // (the bytes the signature is computed over) to signedAttrsDer. False for
    // a signer named by subject key identifier, which is left out. A SignerInfo
    // of any other shape, or whose signed attributes break the rules of RFC
    // 5652 section 11 for the attributes read here, loads with m_fault set: it
    // fails whatever its signature gives.
    bool loadAsn(Asn1 &si, DataBuffer &signedAttrsDer, LogBase &log);

    // Whether the signature is the signer's RSA PKCS#1 v1.5 signature of
    // digest, computed with the digest algorithm hashId that the SignerInfo
    // names: the block the key recovers must hold exactly that DigestInfo.
    // publicKeyDer is the signer's RSAPublicKey DER.
    bool checkSignature(const DataBuffer &publicKeyDer, uint32_t hashId, const DataBuffer &digest,
                        LogBase &log);

    // The UTCTime text of the signingTime attribute in signed-attributes DER
    // (a SET OF Attribute); empty when there is none or it is a
    // GeneralizedTime. False when the DER is not a set of attributes of that
    // grammar.
    static bool readSigningTime(const DataBuffer &signedAttrsDer, StringBuffer &out);

    XString m_serialNumber;
    XString m_issuerCN;
    XString m_digestAlgOid;
    XString m_contentType;
    XString m_signingTime;
    DataBuffer m_messageDigest;
    XString m_digestEncryptionAlgOid;
    DataBuffer m_encryptedDigest;
    bool m_hasSignedAttrs;
    // Why this signer fails without its signature being looked at; empty
    // for a sound SignerInfo.
    StringBuffer m_fault;
    // Position of this SignerInfo in the message's signerInfos set: the
    // index of its own signed-attribute DER in the container's list.
    int m_indexInMessage;
};
