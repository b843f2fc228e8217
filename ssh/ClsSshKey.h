// The private key of an SSH public-key login, loaded from OpenSSH/PEM text
// (traditional RSA or DSA items, optionally encrypted) or a PuTTY key file
// (version 2). Whatever the input, the key is held as one private key DER
// (PKCS#1 RSAPrivateKey, or the DSA SEQUENCE of version, p, q, g, y, x) and
// is read back as an RsaKey or DsaKey for signing and as the SSH public-key
// blob of the login request. Key material never reaches the log.
#pragma once

#include <cstdint>

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "runtime/ClsBase.h"

class DsaKey;
class LogBase;
class RsaKey;

class ClsSshKey : public ClsBase {
public:
    ClsSshKey();
    ~ClsSshKey() override;

    // API method: loads OpenSSH/PEM (or PuTTY) private key text.
    bool FromOpenSshPrivateKey(XString &keyText);
    // The password of encrypted key texts.
    void put_Password(XString &password);

    bool loadOpenSshPrivateKey(XString &keyText, LogBase &log);
    bool loadPuttyPrivateKey(XString &keyText, LogBase &log);
    bool isDsa() const { return m_keyType == 1; }
    bool hasPrivateKey() const { return m_privateKeyDer.getSize() != 0; }
    bool getRsaKey(RsaKey &key, LogBase &log);
    bool getDsaKey(DsaKey &key, LogBase &log);
    bool getPublicKeyBlob(DataBuffer &out, LogBase &log);
    bool toXml(StringBuffer &out, LogBase &log);
    bool validateKey();
    void clearKey();

private:
    // A key text without key markers names a file: the text becomes its content.
    static bool replaceByFileContent(XString &keyText, const char *failText, LogBase &log);
    bool validateKeyLog(LogBase &log);
    bool loadPuttyBlobs(const DataBuffer &publicBlob, const DataBuffer &privateBlob, LogBase &log);

    uint32_t m_keyType;  // 0 RSA, 1 DSA
    DataBuffer m_privateKeyDer;
    StringBuffer m_publicKeyXml;
    XString m_password;
    XString m_comment;
};
