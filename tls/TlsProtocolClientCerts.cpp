// The client side of certificate authentication: the chain built for one
// connection, the Certificate message and the CertificateVerify signature.
#include <cstring>
#include <new>

#include "core/XString.h"
#include "digest/Md5.h"
#include "digest/Sha1.h"
#include "pki/Certificate.h"
#include "pki/KeyConversions.h"
#include "pki/VelbrinX509.h"
#include "pki/XCert.h"
#include "pubkey/Rsa2.h"
#include "pubkey/RsaKey.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "runtime/LogNull.h"
#include "tls/TlsHandshakeMessage.h"
#include "tls/TlsProtocol.h"
#include "tls/TlsWipe.h"
#include "wincrypt/MsCrypt.h"
#include "wincrypt/SystemCerts.h"

namespace {
// A chain longer than this is cut: certificates that name each other as
// issuers would otherwise make the walk endless.
const int32_t kMaxChainLength = 10;

void appendHeader(DataBuffer &out, uint8_t type, uint32_t bodyLen) {
    const uint8_t h[4] = {type, (uint8_t)(bodyLen >> 16), (uint8_t)(bodyLen >> 8), (uint8_t)bodyLen};
    out.append(h, 4);
}

void append24(DataBuffer &out, uint32_t n) {
    const uint8_t b[3] = {(uint8_t)(n >> 16), (uint8_t)(n >> 8), (uint8_t)n};
    out.append(b, 3);
}

// The subject part that names the issuer of `x509`: CN, else OU.
bool issuerName(VelbrinX509 &x509, const char *&partName, XString &value, LogBase &log) {
    LogNull quiet;
    value.clear();
    partName = "CN";
    if (x509.getIssuerCN(value, quiet) && !value.isEmpty()) return true;
    value.clear();
    partName = "OU";
    if (x509.getIssuerOU(value, quiet) && !value.isEmpty()) return true;
    log.logError("Issuer has no CN or OU.");
    return false;
}

bool alreadyInChain(ExtPtrArray &chain, XCert &c) {
    DataBuffer der, other;
    c.getCertDer(der);
    for (int32_t i = 0; i < chain.getSize(); ++i) {
        XCert *e = (XCert *)chain.elementAt(i);
        if (!e) continue;
        e->getCertDer(other);
        if (other.equals(der)) return true;
    }
    return false;
}
}  // namespace

void TlsProtocol::clearClientCerts() {
    if (!clientCertChain) return;
    clientCertChain->setOwnsObjects(true);
    delete clientCertChain;
    clientCertChain = nullptr;
}

void TlsProtocol::cacheClientCerts(ExtPtrArray *clientCerts, LogBase &log) {
    LogContextExitor ctx(log, "cacheClientCerts");
    if (clientCerts == clientCertChain && clientCerts) return;
    clearClientCerts();
    if (!clientCerts || clientCerts->getSize() == 0) return;
    clientCertChain = ExtPtrArray::createNewObject();
    if (!clientCertChain) return;
    clientCertChain->setOwnsObjects(true);

    XCert *leaf = nullptr;
    for (int32_t i = 0; i < clientCerts->getSize() && !leaf; ++i) {
        XCert *c = (XCert *)clientCerts->elementAt(i);
        if (c && c->hasPrivateKey(log)) leaf = c;
    }
    if (!leaf) {
        log.logError("No client certificate with private key found.");
        return;
    }
    if (log.verbose) log.logInfo("Found cert with private key.");
    XCert *last = leaf->clone();
    if (!last || !clientCertChain->appendPtr(last)) {
        delete last;
        return;
    }
    // Issuers up to a self-issued one: first among the configured
    // certificates, then in the system stores.
    SystemCerts stores;
    while (clientCertChain->getSize() < kMaxChainLength) {
        VelbrinX509 *x509 = last->getX509();
        if (!x509) {
            log.logError("Internal error: No x509 cert in XCert.");
            return;
        }
        const char *partName = nullptr;
        XString issuer;
        if (!issuerName(*x509, partName, issuer, log)) return;
        if (last->subjectPartEquals(partName, issuer)) return;
        XCert *next = nullptr;
        for (int32_t i = 0; i < clientCerts->getSize() && !next; ++i) {
            XCert *c = (XCert *)clientCerts->elementAt(i);
            if (c && c->subjectPartEquals(partName, issuer)) next = c->clone();
        }
        if (!next) {
            Certificate *found = stores.findCertBySubjectPart(partName, issuer.getUtf8(), true, log);
            if (!found) return;
            next = XCert::createNew();
            if (!next) {
                delete found;
                return;
            }
            next->setCertificate(found);
        }
        if (alreadyInChain(*clientCertChain, *next) || !clientCertChain->appendPtr(next)) {
            delete next;
            return;
        }
        last = next;
    }
}

bool TlsProtocol::buildCertificatesMessage(ExtPtrArray *chain, DataBuffer &out, LogBase &log) {
    (void)log;
    uint32_t listLen = 0;
    DataBuffer der;
    const int32_t n = chain ? chain->getSize() : 0;
    for (int32_t i = 0; i < n; ++i) {
        XCert *c = (XCert *)chain->elementAt(i);
        if (!c) continue;
        c->getCertDer(der);
        if (der.getSize()) listLen += 3 + der.getSize();
    }
    if (listLen > 0xFFFFFF - 3) return false;
    appendHeader(out, TlsHandshakeMessage::kCertificate, listLen + 3);
    append24(out, listLen);
    for (int32_t i = 0; i < n; ++i) {
        XCert *c = (XCert *)chain->elementAt(i);
        if (!c) continue;
        c->getCertDer(der);
        if (!der.getSize()) continue;
        append24(out, der.getSize());
        out.appendDb(der);
    }
    return out.getSize() == listLen + 7;
}

bool TlsProtocol::sendClientCertificates(TlsEndpoint &endpoint, uint32_t timeoutMs, SocketParams &sp,
                                         LogBase &log) {
    DataBuffer msg;
    if (!buildCertificatesMessage(clientCertChain, msg, log)) return false;
    numClientCertsSent = 0;
    DataBuffer der;
    for (int32_t i = 0; clientCertChain && i < clientCertChain->getSize(); ++i) {
        XCert *c = (XCert *)clientCertChain->elementAt(i);
        if (!c) continue;
        c->getCertDer(der);
        if (der.getSize()) ++numClientCertsSent;
    }
    updateHandshakeHashes(msg.getData(), msg.getSize());
    return sendHandshakeMessages(msg, majorVersion, minorVersion, endpoint, timeoutMs, sp, log);
}

bool TlsProtocol::getClientCertPrivateKey(DataBuffer &keyDer, Certificate *&providerCert, LogBase &log) {
    LogContextExitor ctx(log, "getClientCertPrivateKey");
    providerCert = nullptr;
    keyDer.secureClear();
    if (!clientCertChain) {
        log.logError("There are no client-side certs available.");
        return false;
    }
    for (int32_t i = 0; i < clientCertChain->getSize(); ++i) {
        XCert *c = (XCert *)clientCertChain->elementAt(i);
        if (!c) continue;
        c->getPrivateKeyDer(keyDer);
        if (keyDer.getSize()) return true;
        if (c->privateKeyNotExportable(log)) {
            log.logInfo("Found a cert with a non-exportable private key.");
            providerCert = c->getCertificate(log);
            if (providerCert) return true;
        }
    }
    return false;
}

void TlsProtocol::computeCertVerifyHash(uint8_t out[36], LogBase &log) {
    (void)log;
    if (!out) return;
    Md5 md5;
    md5.copyState(md5HandshakeHash);
    Sha1 sha;
    sha.copyState(shaHandshakeHash);
    if (minorVersion != 0) {
        md5.final(out);
        sha.finalRaw(out + 16);
        return;
    }
    uint8_t pad1[48], pad2[48], inner[20];
    memset(pad1, 0x36, 48);
    memset(pad2, 0x5C, 48);
    const uint8_t *ms = masterSecret.getData();
    const uint32_t msLen = masterSecret.getSize();

    md5.update(ms, msLen);
    md5.update(pad1, 48);
    md5.final(inner);
    Md5 md5Outer;
    md5Outer.initialize();
    md5Outer.update(ms, msLen);
    md5Outer.update(pad2, 48);
    md5Outer.update(inner, 16);
    md5Outer.final(out);

    sha.update(ms, msLen);
    sha.update(pad1, 40);
    sha.finalRaw(inner);
    Sha1 shaOuter;
    shaOuter.initialize();
    shaOuter.update(ms, msLen);
    shaOuter.update(pad2, 40);
    shaOuter.update(inner, 20);
    shaOuter.finalRaw(out + 16);
    TlsWipe::bytes(inner, sizeof(inner));
}

bool TlsProtocol::sendCertificateVerify(const DataBuffer &keyDer, Certificate *providerCert,
                                        TlsEndpoint &endpoint, uint32_t timeoutMs, SocketParams &sp,
                                        LogBase &log) {
    LogContextExitor ctx(log, "sendCertificateVerify");
    if (log.verbose) log.logInfo("Sending ClientCertVerify message...");
    if (keyDer.getSize() == 0 && !providerCert) {
        log.logError("No private key was provided for the client certificate.");
        return false;
    }
    if (!serverHello) {
        log.logError("No ServerHello available for sending ClientCertVerify");
        return false;
    }
    uint8_t hash[36];
    computeCertVerifyHash(hash, log);
    DataBuffer sig;
    bool signedOk;
    if (keyDer.getSize()) {
        RsaKey key;
        if (!RsaDerToKey(keyDer, key, log, false)) {
            TlsWipe::bytes(hash, sizeof(hash));
            log.logError("Invalid RSA DER private key.");
            return false;
        }
        signedOk = Rsa2::signSslSig(hash, 36, key, sig, log);
        if (!signedOk) log.logError("Failed to RSA sign.");
    } else {
        // The key stays in its provider, which signs the hash itself.
        signedOk = msRsaSignHash(*providerCert, hash, sig, log);
        if (!signedOk) log.logError("Failed to RSA sign via MS Crypto API.");
    }
    TlsWipe::bytes(hash, sizeof(hash));
    if (!signedOk) return false;
    if (log.verbose) log.logDataUint32("signatureSize", sig.getSize());
    const uint32_t n = sig.getSize();
    if (n > 0xFFFF) return false;
    DataBuffer msg;
    appendHeader(msg, TlsHandshakeMessage::kCertificateVerify, n + 2);
    const uint8_t len[2] = {(uint8_t)(n >> 8), (uint8_t)n};
    msg.append(len, 2);
    msg.appendDb(sig);
    updateHandshakeHashes(msg.getData(), msg.getSize());
    return sendHandshakeMessages(msg, majorVersion, minorVersion, endpoint, timeoutMs, sp, log);
}
