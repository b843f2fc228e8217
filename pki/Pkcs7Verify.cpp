// The signed-data operations of the container: the certificates and the
// signers (with their signed attributes) taken from the message's DER tree
// by the grammar of RFC 5652, and verification.
#include <new>

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "pki/Asn1.h"
#include "pki/Pkcs7.h"
#include "pki/Pkcs7CertSearch.h"
#include "pki/Pkcs7_SignedData.h"
#include "pki/SignerInfo.h"
#include "pki/VelbrinX509.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"

namespace {

// The code tells which check stopped the extraction: 1 means the bytes did not decode, 9 a wrong
// SignedData layout, 10 no certificates field, 11 an empty one.
void logAsnError(LogBase &log, int code) {
    log.logDataInt("extractCertsFromSignedDataAsnError", code);
}

// SignedData ::= SEQUENCE { version INTEGER, digestAlgorithms SET,
//   encapContentInfo SEQUENCE, certificates [0] IMPLICIT OPTIONAL,
//   crls [1] IMPLICIT OPTIONAL, signerInfos SET }: whether every item stands
// where the grammar puts it, so that the certificates and signers are read
// from their own places.
bool hasSignedDataShape(const Asn1 &sd) {
    int n = sd.numSubItems();
    if (!sd.isUniversal(16, true) || n < 4 || n > 6) return false;
    // The count was tested above, so with at least four items the indexes 0 to 2 and n - 1 exist
    // and are all different.
    if (!sd.getSubItem(0)->isUniversal(2, false) || !sd.getSubItem(1)->isUniversal(17, true) ||
        !sd.getSubItem(2)->isUniversal(16, true) || !sd.getSubItem(n - 1)->isUniversal(17, true))
        return false;
    // Steps over the optional fields in their fixed order and must end on the last item. With n =
    // 5 and only crls present, at goes from 3 to 4 and matches n - 1; with n = 6 and [1] placed
    // before [0], at stops at 4 instead of 5 and the message is refused.
    int at = 3;
    if (at < n - 1 && sd.getSubItem(at)->isContext(0, true)) ++at;
    if (at < n - 1 && sd.getSubItem(at)->isContext(1, true)) ++at;
    return at == n - 1;
}

}  // namespace

// Fills m_certs, m_authAttributes and the signer list that the verify methods below read, so it
// has to run before them. It returns nothing: a failure shows only in the log and in lists that
// stay empty or short.
void Pkcs7::extractCertsFromSignedData(const DataBuffer &der, SystemCerts *sysCerts, LogBase &log) {
    LogContextExitor ctx(log, "extractCertsFromSignedData");
    Asn1 *top = Asn1::DecodeToAsn(der.getData(), der.getSize(), log);
    if (top == nullptr) return logAsnError(log, 1);
    // Frees the decoded tree on every return below. The Asn1 pointers taken from it are borrowed
    // and must not be used after this method ends.
    struct Owner {
        Asn1 *p;
        ~Owner() { delete p; }
    } owner{top};

    // ContentInfo ::= SEQUENCE { contentType OBJECT IDENTIFIER,
    //                            content [0] EXPLICIT SignedData }
    if (top->numSubItems() == 0 || !top->isUniversal(16, true)) return logAsnError(log, 2);
    Asn1 *oid = top->getSubItem(0);
    if (oid == nullptr) return logAsnError(log, 3);
    if (!oid->isUniversal(6, false)) return logAsnError(log, 4);
    StringBuffer oidText;
    if (!oid->getOidString(oidText) || !oidText.equals("1.2.840.113549.1.7.2")) return logAsnError(log, 5);
    Asn1 *explicit0 = top->getSubItem(1);
    if (explicit0 == nullptr || top->numSubItems() != 2 || !explicit0->isContext(0, true))
        return logAsnError(log, 6);
    if (explicit0->numSubItems() != 1) return logAsnError(log, 7);
    Asn1 *signedData = explicit0->getSubItem(0);
    if (signedData == nullptr) return logAsnError(log, 8);
    if (!hasSignedDataShape(*signedData)) return logAsnError(log, 9);

    // Done before the certificates are looked at, because that field is optional: a message
    // without it leaves with code 10 below but still has its signers.
    extractAuthenticatedAttributes(*signedData, log);

    Asn1 *certs = signedData->getSubItem(3);
    if (certs == nullptr || !certs->isContext(0, true)) return logAsnError(log, 10);
    if (certs->numSubItems() == 0) return logAsnError(log, 11);
    log.logDataInt("numCerts", certs->numSubItems());
    for (int i = 0; i < certs->numSubItems(); ++i) {
        // CertificateChoices: only the plain certificate, a SEQUENCE; the
        // other choices are [0] to [3].
        Asn1 *c = certs->getSubItem(i);
        // A certificate is itself a SEQUENCE whose first item, the to-be-signed part, is again a
        // SEQUENCE. Anything else is skipped without ending the loop.
        Asn1 *first = c != nullptr ? c->getSubItem(0) : nullptr;
        if (c == nullptr || !c->isUniversal(16, true) || first == nullptr || !first->isUniversal(16, true))
            continue;
        DataBuffer *certDer = DataBuffer::createNewObject();
        if (certDer == nullptr) return;
        if (!c->EncodeToDer(*certDer, log)) {
            delete certDer;
            continue;
        }
        {
            LogContextExitor cctx(log, "certificate");
            VelbrinX509 x509;
            // Parsing serves the log only; a certificate that fails to parse here is still kept
            // below.
            if (x509.loadAndParseX509Der(*certDer, log)) {
                XString v;
                x509.getIssuerCN(v, log);
                log.logDataX("IssuerCN", v);
                v.clear();
                x509.getSerialNumber(v, log);
                log.logDataX("SerialNum", v);
                v.clear();
                x509.dn_getDN(true, true, v, log);
                log.logDataX("SubjectDN", v);
            }
        }
        if (certDer->getSize() < 41) {
            delete certDer;
            continue;
        }
        log.logInfo("Adding cert to internal list...");
        Pkcs7CertSearch::addCertDer(sysCerts, *certDer, log);
        // The list takes the pointer, so certDer is not deleted on this path, unlike on the two
        // that skip the certificate.
        m_certs.appendPtr(certDer);
    }
}

// Expects a tree that passed hasSignedDataShape, where the last item is the signerInfos SET
// whichever optional fields are present. Without a m_signedData object there is nowhere to put the
// signers, and nothing is done.
void Pkcs7::extractAuthenticatedAttributes(Asn1 &signedData, LogBase &log) {
    if (m_signedData == nullptr) return;
    int n = signedData.numSubItems();
    Asn1 *signers = n > 0 ? signedData.getSubItem(n - 1) : nullptr;
    if (signers == nullptr) return;
    log.logDataInt("numSigners", signers->numSubItems());
    for (int i = 0; i < signers->numSubItems(); ++i) {
        DataBuffer *entry = DataBuffer::createNewObject();
        if (entry == nullptr) return;
        LogContextExitor sctx(log, "SignerInfo");
        SignerInfo *si = new (std::nothrow) SignerInfo();
        if (si != nullptr && si->loadAsn(*signers->getSubItem(i), *entry, log)) {
            // Signers that fail to load are left out of m_signerInfos, so a position in that list
            // can differ from the position in the message. If signer 0 fails, signer 1 becomes the
            // first element but keeps index 1 here.
            si->m_indexInMessage = i;
            m_signedData->m_signerInfos.appendPtr(si);
        } else {
            delete si;
        }
        // Appended even when the signer failed to load, which keeps entry i of m_authAttributes in
        // step with signer i of the message and so with m_indexInMessage.
        m_authAttributes.appendPtr(entry);
    }
}

bool Pkcs7::verifyDetachedSignature(DataSource &content, SystemCerts *sysCerts, LogBase &log) {
    if (m_signedData == nullptr) {
        log.logError("Cannot verify detached signature -- not a PKCS7 SignedData object.");
        return false;
    }
    // The certificates and attributes gathered during extraction are handed over together with the
    // system certificates; the message is not decoded again here.
    return m_signedData->verifySignature(content, m_certs, m_authAttributes, sysCerts, log);
}

bool Pkcs7::verifyOpaqueSignature(DataBuffer &out, SystemCerts *sysCerts, LogBase &log) {
    if (m_signedData == nullptr) {
        log.logError("Cannot verify opaque signature -- not a PKCS7 SignedData object.");
        return false;
    }
    return m_signedData->verifyOpaque(out, m_certs, m_authAttributes, sysCerts, log);
}

uint32_t Pkcs7::getNumSignerCerts() const {
    return m_signedData != nullptr ? m_signedData->getNumSignerCerts() : 0;
}

VelbrinX509 *Pkcs7::getSignerCert(int index) const {
    return m_signedData != nullptr ? m_signedData->getSignerCert(index) : nullptr;
}

bool Pkcs7::getSignerSigningTime(int index, StringBuffer &out) const {
    if (m_signedData == nullptr) {
        // Cleared so that a caller who ignores the result does not read the time of an earlier
        // signer.
        out.clear();
        return false;
    }
    return m_signedData->getSignerSigningTime(index, out);
}
