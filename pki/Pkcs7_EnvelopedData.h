// A PKCS#7 EnvelopedData: its recipients, the content-encryption algorithm
// and the encrypted content, with decryption by a caller's key or by a key
// found among the system certificates.
#pragma once

#include "core/DataBuffer.h"
#include "core/ExtPtrArray.h"
#include "core/VelbrinObject.h"
#include "pki/AlgorithmIdentifier.h"

class ClsXml;
class LogBase;
class RecipientInfo;
class StringBuffer;
class SystemCerts;

class Pkcs7_EnvelopedData : public VelbrinObject {
public:
    Pkcs7_EnvelopedData();
    ~Pkcs7_EnvelopedData() override;

    // The document on the ContentInfo root.
    bool loadXml(ClsXml &xml, ExtPtrArray *external, LogBase &log);

    bool unEnvelope2(const StringBuffer &serialHex, const StringBuffer &issuerCN,
                     const DataBuffer &privKeyDer, DataBuffer &out, LogBase &log);
    bool unEnvelope_encrypted(SystemCerts *sysCerts, DataBuffer &out, DataBuffer &certDerOut,
                              bool &keyNotExportable, LogBase &log);
    RecipientInfo *findMatchingRecipientInfo(const StringBuffer &serialHex, const StringBuffer &issuerCN,
                                             LogBase &log);
    RecipientInfo *FindPrivateKeyFromSystemCerts(SystemCerts *sysCerts, DataBuffer &privKeyDer,
                                                 DataBuffer &certDer, bool &keyNotExportable, LogBase &log);
    bool symmetricDecrypt(const DataBuffer &key, DataBuffer &out, LogBase &log);
    void logRecipientInfos(LogBase &log) const;

    ExtPtrArray m_recipients;  // RecipientInfo
    AlgorithmIdentifier m_contentEncryptionAlg;
    DataBuffer m_encryptedContent;

private:
    // Steps shared by both entry points once the recipient and key are known;
    // pathTag tells the two apart in the log ("1" or "3").
    bool decryptWithRecipient(RecipientInfo &ri, const DataBuffer &privKeyDer, const char *pathTag,
                              bool logKeyError, DataBuffer &out, LogBase &log);
};
