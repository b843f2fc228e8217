/*
 * Decrypts password-protected PKCS#7 content while loading it. loadXml checks the content type,
 * pkcs7_passwordDecrypt walks to the algorithm and the encrypted bytes, and passwordDecryptData
 * chooses between PBES2 and the table of PKCS#12 schemes by OID. The plain bytes end up in
 * m_decrypted, while passwordDecryptData itself is static and can serve callers that have no such
 * object.
 */
#include "pki/Pkcs7_EncryptedData.h"

#include <memory>

#include "core/StringBuffer.h"
#include "pki/AlgorithmIdentifier.h"
#include "pki/Asn1.h"
#include "pki/Pkcs12.h"
#include "pki/Pkcs7.h"
#include "pki/Pkcs8.h"
#include "runtime/ClsXml.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"

namespace {

struct PbeScheme {
    const char *oid;
    const char *cipher;
    int keyBits;
    const char *error;
};

const char *const kPbes2Oid = "1.2.840.113549.1.5.13";

// Each OID fixes cipher and key size, so the message supplies only salt and iteration count.
// Triple DES sizes count whole 8-byte keys, parity bits included: three keys make 192 bits, two
// make 128.
const PbeScheme kSchemes[] = {
    {"1.2.840.113549.1.12.1.6", "rc2", 40, "PKCS12 decryption failed (SHA1 and 40-bit RC2)"},
    {"1.2.840.113549.1.12.1.1", "rc4", 128, "PKCS12 decryption failed (SHA1 and 128-bit RC4)"},
    {"1.2.840.113549.1.12.1.2", "rc4", 40, "PKCS12 decryption failed (SHA1 and 40-bit RC4)"},
    {"1.2.840.113549.1.12.1.3", "3des", 192, "PKCS12 decryption failed (SHA1 and 3 key triple DES)"},
    {"1.2.840.113549.1.12.1.4", "3des", 128, "PKCS12 decryption failed (SHA1 and 2 key triple DES)"},
    {"1.2.840.113549.1.12.1.5", "rc2", 128, "PKCS12 decryption failed (SHA1 and 128-bit RC2)"},
};

}  // namespace

Pkcs7_EncryptedData::~Pkcs7_EncryptedData() {
    // The decrypted content may hold private keys, so it is wiped rather than just released.
    m_decrypted.secureClear();
}

bool Pkcs7_EncryptedData::loadXml(ClsXml &xml, ExtPtrArray *external, const char *password, LogBase &log) {
    LogContextExitor ctx(log, "Pkcs7_EncryptedData");
    if (!xml.tagEquals("sequence")) {
        log.logError("PKCS7 EncryptedData root tag must be a sequence.");
        return false;
    }
    bool isEncrypted = xml.getChild2(0) && xml.tagEquals("oid") && xml.contentEquals("1.2.840.113549.1.7.6");
    // The test above may have moved the cursor to the first child; pkcs7_passwordDecrypt needs the
    // document on the ContentInfo root again.
    xml.getRoot2();
    if (!isEncrypted) return false;
    return pkcs7_passwordDecrypt(xml, external, password, log);
}

bool Pkcs7_EncryptedData::pkcs7_passwordDecrypt(ClsXml &xml, ExtPtrArray *external, const char *password,
                                                LogBase &log) {
    LogContextExitor ctx(log, "pkcs7_passwordDecrypt");
    m_decrypted.clear();
    // EncryptedData ::= SEQUENCE { version INTEGER, encryptedContentInfo,
    //                              unprotectedAttrs [1] OPTIONAL }
    // inside the ContentInfo's [0], with
    // EncryptedContentInfo ::= SEQUENCE { contentType OBJECT IDENTIFIER,
    //   contentEncryptionAlgorithm AlgorithmIdentifier,
    //   encryptedContent [0] IMPLICIT OCTET STRING OPTIONAL }
    std::unique_ptr<ClsXml> ed(Pkcs7::contentOfContentInfo(xml));
    // Each step yields null when the one before it failed or had the wrong tag, so the single test
    // on algXml covers the whole path.
    std::unique_ptr<ClsXml> eci(ed && ed->tagEquals("sequence") ? ed->getChild(1) : nullptr);
    std::unique_ptr<ClsXml> algXml(eci && eci->tagEquals("sequence") ? eci->getChild(1) : nullptr);
    if (!algXml || !algXml->tagEquals("sequence")) {
        log.logError("Failed to navigate to AlgorithmIdentifier in PKCS7 EncryptedData.");
        return false;
    }
    AlgorithmIdentifier alg;
    if (!alg.loadXml(*algXml, log)) return false;

    DataBuffer encrypted;
    // Although the grammar makes the content optional, three members are required here, as there
    // would be nothing to decrypt. An element tagged octets is refused because the implicit [0]
    // replaces that tag.
    std::unique_ptr<ClsXml> content(eci->get_NumChildren() == 3 ? eci->getChild(2) : nullptr);
    if (!content || content->tagEquals("octets") ||
        !Pkcs7::loadOctetString(*content, external, encrypted, 0)) {
        log.logError("Failed to get encrypted data from PKCS7 EncryptedData");
        return false;
    }
    log.logDataUint32("numEncryptedBytes", encrypted.getSize());
    return passwordDecryptData(alg, encrypted, m_decrypted, password, log);
}

bool Pkcs7_EncryptedData::passwordDecryptData(const AlgorithmIdentifier &alg, const DataBuffer &encrypted,
                                              DataBuffer &out, const char *password, LogBase &log) {
    LogContextExitor ctx(log, "passwordDecryptData");
    if (alg.m_oid.equals(kPbes2Oid)) {
        std::unique_ptr<Asn1> tree(Asn1::DecodeToAsn(alg.m_der.getData(), alg.m_der.getSize(), log));
        // A PBES2 whose key derivation, PRF or cipher this library lacks is
        // told apart from damaged parameters by the algorithm it names.
        StringBuffer lacking;
        // Asked before decrypting, so that the log names the OID that is lacking instead of
        // reporting a plain decryption failure.
        if (Pkcs8::pbes2Unsupported(tree.get(), lacking)) {
            log.logError("Cannot password decrypt using this algorithm");
            log.logDataSb("oid", lacking);
            return false;
        }
        return Pkcs8::pbes2DecryptData(tree.get(), encrypted, password, out, log);
    }
    for (const PbeScheme &s : kSchemes) {
        if (!alg.m_oid.equals(s.oid)) continue;
        // The count comes from the message and sets the cost of the key derivation, so it is
        // checked before that work starts.
        if (!iterationCountAllowed(alg.m_numIterations, log)) return false;
        bool ok = decryptPkcs12(password, "sha1", s.cipher, s.keyBits, alg.m_salt, alg.m_numIterations,
                                encrypted, out, log);
        if (!ok) log.logError(s.error);
        // The first matching OID settles the result; a failed decryption does not go on to other
        // schemes.
        return ok;
    }
    log.logError("Cannot password decrypt using this algorithm");
    log.logDataSb("oid", alg.m_oid);
    return false;
}
