// The enveloped-data operations of the container.
#include "core/DataBuffer.h"
#include "pki/Pkcs7.h"
#include "pki/Pkcs7_EnvelopedData.h"
#include "runtime/LogBase.h"

// The private key comes from the caller, so no certificate store is searched; serial and issuer
// only choose the RecipientInfo.
bool Pkcs7::unEnvelope2(const StringBuffer &serialHex, const StringBuffer &issuerCN,
                        const DataBuffer &privKeyDer, DataBuffer &out, LogBase &log) {
    if (m_envelopedData == nullptr) {
        log.logError("Cannot unenvelope (2) -- not a PKCS7 EnvelopedData object.");
        return false;
    }
    return m_envelopedData->unEnvelope2(serialHex, issuerCN, privKeyDer, out, log);
}

bool Pkcs7::unEnvelopeEncrypted(SystemCerts *sysCerts, DataBuffer &out, DataBuffer &certDerOut,
                                bool &keyNotExportable, bool &wasSigned, LogBase &log) {
    // Both flags are cleared first so that the error return leaves them defined too.
    keyNotExportable = false;
    wasSigned = false;
    if (m_envelopedData != nullptr)
        return m_envelopedData->unEnvelope_encrypted(sysCerts, out, certDerOut, keyNotExportable, log);
    if (m_signedData != nullptr) {
        // Set before verifying, so it is also true when verification fails. On this path
        // certDerOut is left untouched.
        wasSigned = true;
        return verifyOpaqueSignature(out, sysCerts, log);
    }
    log.logError("Cannot unenvelope (3) -- not a PKCS7 EnvelopedData object.");
    return false;
}
