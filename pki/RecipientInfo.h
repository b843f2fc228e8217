// One RecipientInfo of a PKCS#7 EnvelopedData: who the recipient is (issuer
// and serial, or a subject key identifier), how the content key was
// wrapped, and the wrapped key; and the IssuerAndSerialNumber it names.
#pragma once

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "core/VelbrinObject.h"
#include "pki/AlgorithmIdentifier.h"

class ClsXml;
class ExtPtrArray;
class LogBase;

class IssuerAndSerialNumber {
public:
    IssuerAndSerialNumber() {}
    virtual ~IssuerAndSerialNumber() {}

    // The handle is on the IssuerAndSerialNumber `sequence` (null: false).
    bool loadXml(ClsXml *xml, LogBase &log);

    StringBuffer m_xml;
    StringBuffer m_serial;  // upper-case hex, even length
    StringBuffer m_issuerCN;
    StringBuffer m_issuerO;
    StringBuffer m_issuerC;
    StringBuffer m_issuerST;
    StringBuffer m_issuerL;
};

class RecipientInfo : public VelbrinObject {
public:
    // Loads from the RecipientInfo `sequence` (null: nothing loaded);
    // loaded tells whether it succeeded.
    RecipientInfo(ClsXml *xml, ExtPtrArray *external, LogBase &log, bool &loaded);
    ~RecipientInfo() override;

    void getSerialNumber(StringBuffer &out) const;
    void getIssuerCN(StringBuffer &out) const;

    IssuerAndSerialNumber m_issuerAndSerial;
    StringBuffer m_subjectKeyIdentifier;  // base64; recipients named by a [0] SubjectKeyIdentifier
    AlgorithmIdentifier m_keyEncryptionAlg;
    DataBuffer m_encryptedKey;
};
