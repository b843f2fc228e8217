// The crypt object's PKCS#7 side: content-encryption algorithm identifiers
// in both directions, and the public-key algorithm ("pki"), which envelopes
// data for recipient certificates and unwraps EnvelopedData with a
// recipient's private key.
#include <new>

#include "cipher/ClsCrypt2.h"
#include "core/XString.h"
#include "digest/RandomBytes.h"
#include "pki/AlgorithmIdentifier.h"
#include "pki/Pkcs7.h"
#include "pki/VelbrinX509.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "runtime/MemoryDataSource.h"
#include "wincrypt/MsCrypt.h"
#include "wincrypt/SystemCerts.h"

namespace {

struct CekAlgorithm {
    const char *oid;
    const char *info;
    const char *name;
    uint32_t keyLength;  // 0: the identifier's own
    bool setIv;
};

// In the order the identifier is matched.
const CekAlgorithm kCekAlgorithms[] = {
    {"1.2.840.113549.3.2", "RC2_CBC", "rc2", 0, true},
    {"2.16.840.1.101.3.4.1.2", "AES128_CBC", "aes", 128, true},
    {"2.16.840.1.101.3.4.1.22", "AES192_CBC", "aes", 192, true},
    {"2.16.840.1.101.3.4.1.42", "AES256_CBC", "aes", 256, true},
    {"1.2.840.113549.3.7", "DES3_CBC", "des", 192, true},
    {"1.3.14.3.2.7", "DES", "des", 40, true},
    {"1.2.840.113549.3.4", "ARC4", "arc4", 0, false},
};

}  // namespace

bool ClsCrypt2::buildAlgorithmIdentifier(uint32_t algorithmId, int32_t keyLength, AlgorithmIdentifier &alg,
                                         LogBase &log) {
    const char *oid = nullptr;
    uint32_t bits = 0;
    int32_t ivLen = 0;
    switch (algorithmId) {
        case 2:
            if (keyLength <= 128) {
                oid = "2.16.840.1.101.3.4.1.2";
                bits = 128;
            } else if (keyLength > 192) {
                oid = "2.16.840.1.101.3.4.1.42";
                bits = 256;
            } else {
                oid = "2.16.840.1.101.3.4.1.22";
                bits = 192;
            }
            ivLen = 16;
            break;
        case 7:
            if (keyLength > 40) {
                oid = "1.2.840.113549.3.7";
                bits = 192;
            } else {
                oid = "1.3.14.3.2.7";
                bits = 40;
            }
            ivLen = 8;
            break;
        case 8:
            oid = "1.2.840.113549.3.2";
            bits = static_cast<uint32_t>(keyLength);
            ivLen = 8;
            break;
        case 9:
            oid = "1.2.840.113549.3.4";
            bits = static_cast<uint32_t>(keyLength);
            break;
        default:
            log.logError("Unsupported encryption algorithm for PKCS7.");
            log.logDataUint32("encryptionAlgId", algorithmId);
            return false;
    }
    DataBuffer iv;
    if (!r250AppendRandomBytes(ivLen, iv, &log)) return false;
    alg.m_oid.setString(oid);
    alg.m_keyLengthInBits = bits;
    alg.m_salt.clear();
    alg.m_numIterations = 0;
    alg.m_iv.clear();
    alg.m_iv.appendDb(iv);
    return true;
}

bool ClsCrypt2::setByAlgorithmIdentifier(const AlgorithmIdentifier &alg, LogBase &log) {
    LogContextExitor ctx(log, "setByAlgorithmIdentifier", log.verbose);
    log.logDataSb("algId_oid", alg.m_oid);
    for (const CekAlgorithm &a : kCekAlgorithms) {
        if (!alg.m_oid.equals(a.oid)) continue;
        log.logInfo(a.info);
        if (a.keyLength == 0) log.logDataUint32("keyLength", alg.m_keyLengthInBits);
        put_CipherMode(0);
        put_CryptAlgorithm(a.name);
        put_KeyLength(a.keyLength != 0 ? a.keyLength : alg.m_keyLengthInBits);
        if (a.setIv) SetIV(alg.m_iv);
        if (alg.m_oid.equals("1.2.840.113549.3.2")) put_Rc2EffectiveKeyLength(alg.m_keyLengthInBits);
        return true;
    }
    log.logError("Unrecognized OID for symmetric encryption algorithm.");
    log.logDataSb("oid", alg.m_oid);
    return false;
}

bool ClsCrypt2::addEncryptCertDer(const DataBuffer &certDer, LogBase &log) {
    VelbrinX509 *cert = new (std::nothrow) VelbrinX509();
    if (cert == nullptr) return false;
    if (!cert->loadAndParseX509Der(certDer, log) || !m_encryptCerts.appendPtr(cert)) {
        delete cert;
        return false;
    }
    return true;
}

void ClsCrypt2::clearEncryptCerts() {
    m_encryptCerts.removeAllObjects();
}

void ClsCrypt2::setPkcs7CryptAlgorithm(uint32_t algorithmId, uint32_t keyLength) {
    m_pkcs7AlgorithmId = algorithmId;
    m_pkcs7KeyLength = keyLength;
}

bool ClsCrypt2::setDecryptCertAndKey(const DataBuffer &certDer, const DataBuffer &privKeyDer, LogBase &log) {
    VelbrinX509 probe;
    if (!probe.loadAndParseX509Der(certDer, log)) return false;
    m_decryptCertDer.clear();
    m_decryptCertDer.appendDb(certDer);
    m_decryptKeyDer.secureClear();
    m_decryptKeyDer.appendDb(privKeyDer);
    return true;
}

SystemCerts *ClsCrypt2::systemCerts() {
    if (m_systemCerts == nullptr) m_systemCerts = new (std::nothrow) SystemCerts();
    return m_systemCerts;
}

void ClsCrypt2::releasePkState() {
    delete m_systemCerts;
    m_systemCerts = nullptr;
    m_encryptCerts.removeAllObjects();
    m_decryptKeyDer.secureClear();
}

DataBuffer *ClsCrypt2::pkiCrypt(Direction dir, const DataBuffer &in, LogBase &log) {
    return dir == kEncrypt ? pkiEncrypt(in, log) : decryptPkcs7(in, log);
}

DataBuffer *ClsCrypt2::pkiEncrypt(const DataBuffer &in, LogBase &log) {
    if (log.verbose) log.logData("algorithm", "pki");
    if (m_encryptCerts.getSize() == 0) {
        log.logError("No encryption certificates were specified.");
        return nullptr;
    }
    DataBuffer *out = DataBuffer::createNewObject();
    if (out == nullptr) return nullptr;
    MemoryDataSource src;
    src.initializeMemSource(in.getData(), in.getSize());
    if (!Pkcs7::buildEnvelopedData(src, false, m_pkcs7AlgorithmId, m_pkcs7KeyLength, m_encryptCerts, *out,
                                   log)) {
        delete out;
        return nullptr;
    }
    return out;
}

DataBuffer *ClsCrypt2::decryptPkcs7(const DataBuffer &in, LogBase &log) {
    LogContextExitor ctx(log, "decryptPkcs7");
    log.logData("algorithm", "pki");
    DataBuffer *out = DataBuffer::createNewObject();
    if (out == nullptr) return nullptr;

    Pkcs7 p7;
    bool loaded;
    {
        LogContextExitor lctx(log, "loadPkcs7Der_1");
        bool gost = false;
        loaded = p7.loadPkcs7Der(in, nullptr, Pkcs7::kEnvelopedData, gost, systemCerts(), log);
    }
    if (!loaded) {
        log.logError("Not PKCS7 DER");
        log.logError("Failed to unenvelope PKCS7 message");
        delete out;
        return nullptr;
    }

    bool ok;
    bool keyNotExportable = false;
    if (m_decryptCertDer.getSize() != 0 && m_decryptKeyDer.getSize() != 0) {
        VelbrinX509 cert;
        XString serial, issuerCN;
        ok = cert.loadAndParseX509Der(m_decryptCertDer, log) && cert.getSerialNumber(serial, log);
        cert.getIssuerCN(issuerCN, log);
        ok = ok && p7.unEnvelope2(serial.getUtf8Sb(), issuerCN.getUtf8Sb(), m_decryptKeyDer, *out, log);
    } else {
        log.logInfo("Will search for matching PFX and pre-installed certificates for PKCS7 unenvelope.");
        LogContextExitor uctx(log, "unEnvelope3");
        DataBuffer certDer;
        bool wasSigned = false;
        ok = p7.unEnvelopeEncrypted(systemCerts(), *out, certDer, keyNotExportable, wasSigned, log);
    }
    if (!ok && keyNotExportable) {
        // The platform's message decryption keeps such keys inside their
        // provider.
        log.logInfo("Decrypting using CryptoAPI to avoid private key export");
        out->clear();
        ok = msDecrypt1(in, *out, nullptr, log);
    }
    if (!ok) {
        log.logError("Failed to unenvelope PKCS7 message");
        out->secureClear();
        delete out;
        return nullptr;
    }
    return out;
}
