// Reading of a PFX (PKCS#12) file: the password-based integrity MAC is
// checked, the AuthenticatedSafe walked, password-encrypted contents
// decrypted, and the certificates of the certificate bags and the private
// keys of the shrouded key bags collected. Also the PKCS#12 key derivation
// and password-based decryption that encrypted PKCS#8 keys and PKCS#7
// EncryptedData use.
//
// Passwords are UTF-8 text; a null password means that none was given (the
// "NULL" form: no BMPString terminator either).
#pragma once

#include <cstdint>

#include "core/DataBuffer.h"
#include "core/ExtPtrArray.h"
#include "core/VelbrinCritSec.h"
#include "runtime/ClsXml.h"

class LogBase;
class StringBuffer;
class UnshroudedKey;
class VelbrinX509;

// The largest iteration count a key file, a PFX bag or a PFX MAC may ask for.
// Tools write a few thousand (at most some hundred thousand); a larger count
// is damaged or hostile input and is refused instead of costing minutes.
const uint32_t kMaxFileIterations = 10000000;
// False, with an error in the log, for a count above kMaxFileIterations.
bool iterationCountAllowed(uint32_t iterations, LogBase &log);

// The PKCS#12 key derivation: n bytes of key material (id 1), IV (id 2) or
// MAC key (id 3) into out (cleared first). With nullPassword set and an empty
// password, the password contributes nothing.
bool deriveKey(const char *password, bool nullPassword, const DataBuffer &salt, uint8_t id,
               uint32_t iterations, const char *hashName, uint32_t n, DataBuffer &out, LogBase &log);

// The PKCS#12 password-based decryption with a cipher of the crypt object
// ("rc4", "3des", "rc2"), its key length in bits, the salt and the iteration
// count. password null: the NULL form.
bool decryptPkcs12(const char *password, const char *hashName, const char *cipherName, int keyBits,
                   const DataBuffer &salt, uint32_t iterations, const DataBuffer &input, DataBuffer &out,
                   LogBase &log);

class Pkcs12 : public VelbrinCritSec {
public:
    Pkcs12();
    ~Pkcs12() override;
    Pkcs12(const Pkcs12 &) = delete;
    Pkcs12 &operator=(const Pkcs12 &) = delete;

    // Reads the whole PFX; password null: no integrity check and the NULL
    // form for the decryptions. Called once per reader.
    bool pkcs12_loadAndParseDer(const DataBuffer &pfx, const char *password, LogBase &log);

    int getNumCerts() const { return m_certs.getSize(); }
    // Still owned by the reader; null out of range.
    VelbrinX509 *getCert(int index) const;
    int getNumPrivateKeys() const { return m_keys.getSize(); }
    // A new copy, or null.
    UnshroudedKey *getPrivateKey(int index) const;
    // Appends a copy of every key, in bag order.
    void getPrivateKeys(ExtPtrArray &out) const;

private:
    bool verifyIntegrity(const char *password, bool &usedNullForm, LogBase &log);
    bool verifyHmacIntegrity(const char *password, bool nullForm, LogBase &log);
    // The AuthenticatedSafe's bytes; decoded: the PFX decoded as ASN.1.
    bool getAuthenticatedSafe(DataBuffer &out, bool &decoded, LogBase &log);
    // decrypted: the contents came out of a decryption, so they must have the
    // shape of SafeContents and every bag in them must be read.
    bool processSafeContents(const DataBuffer &der, bool decrypted, const char *password, LogBase &log);
    bool processCertBag(ClsXml &bag, LogBase &log);
    bool processPkcs8ShroudedKeyBag(ClsXml &bag, const char *password, LogBase &log);

    DataBuffer m_pfxDer;
    ClsXml m_authSafeDoc;
    ExtPtrArray m_contentInfos;  // Pkcs7
    ExtPtrArray m_certs;         // VelbrinX509
    ExtPtrArray m_keys;          // UnshroudedKey
};
