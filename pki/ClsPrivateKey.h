// The private-key API object: one RSA private key held as PKCS#1
// RSAPrivateKey DER, loaded from PEM (plain or encrypted, PKCS#1 or PKCS#8),
// encrypted or plain PKCS#8 DER, the <RSAKeyValue> XML form, PVK, or bare or
// base64 RSA DER, and handed out as DER or wrapped in PKCS#8. The key buffer
// is wiped whenever it is replaced and when the object is destroyed.
#pragma once

#include "core/DataBuffer.h"
#include "core/VelbrinCritSec.h"
#include "runtime/ClsBase.h"

class LogBase;
class StringBuffer;
class XString;

class ClsPrivateKey : public ClsBase, public VelbrinCritSec {
public:
    ClsPrivateKey();
    ~ClsPrivateKey() override;
    ClsPrivateKey(const ClsPrivateKey &) = delete;
    ClsPrivateKey &operator=(const ClsPrivateKey &) = delete;

    // ---- API methods (locked, with a method context) ----
    // PEM text, or the path of a PEM file.
    bool LoadPem(XString &pem);
    // out := a copy of the key (empty when none is held); always true.
    bool GetRsaDer(DataBuffer &out);

    // ---- internal loaders (no lock; the caller's log) ----
    bool loadPemFile(XString &path, LogBase &log);
    // Unencrypted PEM: an RSA key (verified) or a PKCS#8 RSA key.
    bool loadPem(StringBuffer &pemText, LogBase &log);
    bool loadEncryptedPem(XString &pemText, XString &password, LogBase &log);
    // Tries every format in a fixed order.
    bool loadPrivateKey(const DataBuffer &data, XString &password, LogBase &log);
    bool loadPkcs8Encrypted(const DataBuffer &der, XString &password, LogBase &log);
    bool loadPvk(const DataBuffer &pvk, XString &password, LogBase &log);
    bool loadPkcs8(const DataBuffer &der, LogBase &log);
    // Accepted only when it reads as an RSA private key; the key held
    // before stays otherwise.
    bool loadRsaDer(const DataBuffer &der, LogBase &log);
    bool loadXml(XString &xml, LogBase &log);
    bool getPkcs8(DataBuffer &out, LogBase &log);

private:
    // Converts an "RSA PRIVATE KEY" block straight into the key; the key must
    // come out non-empty and readable as an RSA private key.
    bool rsaPemBlockToKey(StringBuffer &block, LogBase &log);
    void wipeKey() { m_key.secureClear(); }

    DataBuffer m_key;
};
