// The signed-data operations of the container: the certificates and signed
// attributes taken from the message's DER, and verification.
#include <new>

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "pki/Asn1.h"
#include "pki/Pkcs7.h"
#include "pki/Pkcs7CertSearch.h"
#include "pki/Pkcs7_SignedData.h"
#include "pki/VelbrinX509.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"

namespace {

void logAsnError(LogBase &log, int code) {
    log.logDataInt("extractCertsFromSignedDataAsnError", code);
}

}  // namespace

void Pkcs7::extractCertsFromSignedData(const DataBuffer &der, SystemCerts *sysCerts, LogBase &log) {
    LogContextExitor ctx(log, "extractCertsFromSignedData");
    Asn1 *top = Asn1::DecodeToAsn(der.getData(), der.getSize(), log);
    if (top == nullptr) return logAsnError(log, 1);
    struct Owner {
        Asn1 *p;
        ~Owner() { delete p; }
    } owner{top};

    if (top->numSubItems() == 0) return logAsnError(log, 2);
    Asn1 *oid = top->getSubItem(0);
    if (oid == nullptr) return logAsnError(log, 3);
    if (!oid->isOid()) return logAsnError(log, 4);
    StringBuffer oidText;
    if (!oid->getOidString(oidText) || !oidText.equals("1.2.840.113549.1.7.2")) return logAsnError(log, 5);
    Asn1 *explicit0 = top->getSubItem(1);
    if (explicit0 == nullptr) return logAsnError(log, 6);
    if (explicit0->numSubItems() == 0) return logAsnError(log, 7);
    Asn1 *signedData = explicit0->getSubItem(0);
    if (signedData == nullptr) return logAsnError(log, 8);
    if (signedData->numSubItems() == 0) return logAsnError(log, 9);

    extractAuthenticatedAttributes(*signedData, log);

    Asn1 *certs = signedData->getSubItem(3);
    if (certs == nullptr) return logAsnError(log, 10);
    if (certs->numSubItems() == 0) return logAsnError(log, 11);
    log.logDataInt("numCerts", certs->numSubItems());
    for (int i = 0; i < certs->numSubItems(); ++i) {
        Asn1 *c = certs->getSubItem(i);
        Asn1 *first = c != nullptr ? c->getSubItem(0) : nullptr;
        if (c == nullptr || !c->isSequence() || c->isPrimitive() || first == nullptr || !first->isSequence())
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
        m_certs.appendPtr(certDer);
    }
}

void Pkcs7::extractAuthenticatedAttributes(Asn1 &signedData, LogBase &log) {
    int n = signedData.numSubItems();
    Asn1 *signers = n > 0 ? signedData.getSubItem(n - 1) : nullptr;
    if (signers == nullptr) return;
    for (int i = 0; i < signers->numSubItems(); ++i) {
        DataBuffer *entry = DataBuffer::createNewObject();
        if (entry == nullptr) return;
        Asn1 *si = signers->getSubItem(i);
        Asn1 *attrs = si != nullptr && si->numSubItems() >= 5 ? si->getSubItem(3) : nullptr;
        // Only the [0] IMPLICIT set of signed attributes is taken; the
        // signature covers it with the universal SET tag.
        if (attrs != nullptr && !attrs->isPrimitive() && attrs->getClass() == 2 && attrs->getTag() == 0 &&
            attrs->numSubItems() > 0) {
            attrs->setHeader(0, false, 17);
            if (!attrs->EncodeToDer(*entry, log)) entry->clear();
        }
        m_authAttributes.appendPtr(entry);
    }
}

bool Pkcs7::verifyDetachedSignature(DataSource &content, SystemCerts *sysCerts, LogBase &log) {
    if (m_signedData == nullptr) {
        log.logError("Cannot verify detached signature -- not a PKCS7 SignedData object.");
        return false;
    }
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
        out.clear();
        return false;
    }
    return m_signedData->getSignerSigningTime(index, out);
}
