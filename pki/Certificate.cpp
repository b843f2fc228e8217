#include "pki/Certificate.h"

#include <cstring>
#include <new>

#include "core/ContentCoding.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "runtime/ClsXml.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "runtime/LogNull.h"
#include "wincrypt/MsCertificate.h"
#include "wincrypt/SystemCerts.h"

namespace {
const char kPemCertLabel[] = "-----BEGIN CERTIFICATE-----";
const char kPemPkcs7Label[] = "-----BEGIN PKCS7-----";
}  // namespace

Certificate::Certificate() : m_msCert(nullptr) {}

Certificate::~Certificate() {
    m_privateKeyDer.secureClear();
    delete m_msCert;
}

// ---------------------------------------------------------------------------
// creation

Certificate *Certificate::createNew() {
    return new (std::nothrow) Certificate();
}

Certificate *Certificate::certCreateFromDer(const uint8_t *bytes, uint32_t length,
                                            const CertKeyProvider *provider, LogBase &log) {
    LogContextExitor lc(log, "certCreateFromDer");
    Certificate *c = createNew();
    if (!c) return nullptr;
    if (provider) c->m_keyProvider.copyFrom(*provider);
    if (!bytes || !length || !c->m_x509.loadX509DerOrP7b(bytes, length, log)) {
        delete c;
        return nullptr;
    }
    return c;
}

Certificate *Certificate::createFromBinary(const uint8_t *bytes, uint32_t length, LogBase &log) {
    if (!bytes || !length) return nullptr;
    LogContextExitor lc(log, "createFromBinary");
    // The label searches see the bytes as text, up to the first zero byte.
    StringBuffer text;
    if (!text.appendN(bytes, length)) return nullptr;
    if (const char *p = text.findSubstr(kPemCertLabel)) {
        log.logInfo("Found -----BEGIN CERTIFICATE-----");
        uint32_t off = static_cast<uint32_t>(p - text.getString());
        return createFromPemCert(p, length - off, log);
    }
    if (const char *p = text.findSubstr(kPemPkcs7Label)) {
        log.logInfo("Found -----BEGIN PKCS7-----");
        uint32_t off = static_cast<uint32_t>(p - text.getString());
        return createFromPemPkcs7(p, length - off, log);
    }
    ContentCoding cc;
    if (cc.isBase64(bytes, length)) {
        log.logInfo("Loading cert from base64...");
        return createFromEncoded(reinterpret_cast<const char *>(bytes), length, log);
    }
    if (cc.isBase64Utf16(bytes, length)) {
        log.logInfo("Loading cert from Utf16LE base64...");
        XString x;
        x.appendUtf16LeN(bytes, length / 2);
        StringBuffer &utf8 = x.getUtf8Sb();
        return createFromEncoded(utf8.getString(), utf8.getSize(), log);
    }
    return certCreateFromDer(bytes, length, nullptr, log);
}

Certificate *Certificate::createFromEncoded(const char *text, uint32_t length, LogBase &log) {
    if (!text || !length) return nullptr;
    StringBuffer start;
    start.appendN(text, length < sizeof(kPemCertLabel) ? length : sizeof(kPemCertLabel));
    if (start.beginsWith(kPemCertLabel)) return createFromPemCert(text, length, log);
    if (start.beginsWith(kPemPkcs7Label)) return createFromPemPkcs7(text, length, log);
    uint32_t n = 0;
    unsigned char *decoded = ContentCoding::decodeBase64Alloc(text, length, n);
    if (!decoded) return nullptr;
    Certificate *c = n ? createFromBinary(decoded, n, log) : nullptr;
    delete[] decoded;
    return c;
}

Certificate *Certificate::createFromPemCert(const char *text, uint32_t length, LogBase &log) {
    return createFromPem(kPemCertLabel, text, length, log);
}

Certificate *Certificate::createFromPemPkcs7(const char *text, uint32_t length, LogBase &log) {
    return createFromPem(kPemPkcs7Label, text, length, log);
}

Certificate *Certificate::createFromPem(const char *label, const char *text, uint32_t length, LogBase &log) {
    if (!text || !length) return nullptr;
    StringBuffer pem;
    if (!pem.appendN(text, length)) return nullptr;
    if (!pem.beginsWith(label)) return nullptr;
    uint32_t pos = static_cast<uint32_t>(StringBuffer(label).getSize());
    while (pos < pem.getSize()) {
        char ch = pem.charAt(pos);
        if (ch != ' ' && ch != '\n' && ch != '\r' && ch != '\t') break;
        ++pos;
    }
    const char *body = pem.pCharAt(pos);
    const char *end = std::strstr(body, "-----END");
    uint32_t bodyLen = end ? static_cast<uint32_t>(end - body) : pem.getSize() - pos;
    uint32_t n = 0;
    unsigned char *der = ContentCoding::decodeBase64Alloc(body, bodyLen, n);
    if (!der) return nullptr;
    Certificate *c = n ? certCreateFromDer(der, n, nullptr, log) : nullptr;
    delete[] der;
    return c;
}

Certificate *Certificate::createFromX509(VelbrinX509 &x509, LogBase &log) {
    DataBuffer der;
    x509.getDer(der);
    return certCreateFromDer(der.getData(), der.getSize(), nullptr, log);
}

Certificate *Certificate::createFromMsContext(plat::PCCertContext ctx, bool skipKeyAccess, LogBase &log) {
    if (!ctx) return nullptr;
    LogContextExitor lc(log, "createFromMsContext");
    MsCertificate *ms = MsCertificate::createNew();
    if (!ms) return nullptr;
    ms->initializeCert(ctx, true, log);
    return createFromMsCert(ms, skipKeyAccess, log);
}

Certificate *Certificate::createFromMsCert(MsCertificate *msCert, bool skipKeyAccess, LogBase &log) {
    if (!msCert) return nullptr;
    LogContextExitor lc(log, "createFromMsCert");
    Certificate *c = createNew();
    if (!c) {
        delete msCert;
        return nullptr;
    }
    c->m_msCert = msCert;
    DataBuffer der;
    if (!msCert->getDer(der, log)) {
        delete c;
        return nullptr;
    }
    c->m_keyProvider.copyFrom(msCert->getKeyProvider());
    if (!c->m_x509.loadAndParseX509Der(der, log)) {
        delete c;
        return nullptr;
    }
    LogNull quiet;
    DataBuffer key;
    bool notExportable = false;
    msCert->msCertGetPrivateKey(skipKeyAccess, key, notExportable, quiet);
    if (key.getSize()) c->setPrivateKeyDer(key.getData(), key.getSize());
    key.secureClear();
    return c;
}

Certificate *Certificate::clone() {
    Certificate *c = createNew();
    if (!c) return nullptr;
    if (m_msCert) {
        c->m_msCert = m_msCert->clone();
        if (!c->m_msCert) {
            delete c;
            return nullptr;
        }
    }
    c->m_privateKeyDer.appendDb(m_privateKeyDer);
    c->m_keyProvider.copyFrom(m_keyProvider);
    DataBuffer der;
    m_x509.getDer(der);
    LogNull quiet;
    c->m_x509.loadAndParseX509Der(der, quiet);
    return c;
}

// ---------------------------------------------------------------------------
// the certificate

bool Certificate::getDer(DataBuffer &out, LogBase &log) {
    out.clear();
    m_x509.getDer(out);
    return out.getSize() != 0;
}

bool Certificate::getEncodedBase64(StringBuffer &out) {
    DataBuffer der;
    m_x509.getDer(der);
    if (!der.getSize()) return false;
    ContentCoding cc;
    cc.setLineLength(64);
    return cc.encodeBase64(der.getData(), der.getSize(), out);
}

bool Certificate::getSerialNumber(XString &out, LogBase &log) {
    return m_x509.getSerialNumber(out, log);
}

bool Certificate::partOid(const char *name, const char *&oid) {
    static const struct {
        const char *name;
        const char *oid;
    } kParts[] = {{"CN", "2.5.4.3"},  {"C", "2.5.4.6"}, {"L", "2.5.4.7"},  {"O", "2.5.4.10"},
                  {"OU", "2.5.4.11"}, {"S", "2.5.4.8"}, {"ST", "2.5.4.8"}, {"E", "1.2.840.113549.1.9.1"}};
    StringBuffer n(name);
    for (const auto &p : kParts) {
        if (n.equals(p.name)) {
            oid = p.oid;
            return true;
        }
    }
    return false;
}

bool Certificate::namePart(bool subject, const char *name, XString &out, LogBase &log) {
    out.clear();
    if (!name) return false;
    const char *oid = nullptr;
    if (!partOid(name, oid)) {
        log.logError(subject ? "Unrecognized certificate subect part"
                             : "Unrecognized certificate issuer part");
        log.logData("part", name);
        return false;
    }
    return subject ? m_x509.getSubjectPart(oid, out, log) : m_x509.getIssuerPart(oid, out, log);
}

bool Certificate::getSubjectPart(const char *name, XString &out, LogBase &log) {
    return namePart(true, name, out, log);
}

bool Certificate::getIssuerPart(const char *name, XString &out, LogBase &log) {
    return namePart(false, name, out, log);
}

bool Certificate::getSubjectDN(XString &out, LogBase &log) {
    out.clear();
    return m_x509.dn_getDN(true, true, out, log);
}

bool Certificate::getIssuerDN(XString &out, LogBase &log) {
    out.clear();
    return m_x509.dn_getDN(false, true, out, log);
}

bool Certificate::getSubjectDNValues(XString &out, LogBase &log) {
    out.clear();
    return m_x509.dn_getDN(true, false, out, log);
}

bool Certificate::getIssuerDNValues(XString &out, LogBase &log) {
    out.clear();
    return m_x509.dn_getDN(false, false, out, log);
}

Asn1 *Certificate::getIssuerAsn(LogBase &log) {
    return m_x509.getDnAsn1(false, log);
}

bool Certificate::getPublicKeyDer(DataBuffer &out, LogBase &log) {
    out.clear();
    return m_x509.getPublicKeyDer(out, log);
}

bool Certificate::getSubjectKeyIdentifier(DataBuffer &out, LogBase &log) {
    out.clear();
    StringBuffer xml;
    if (!m_x509.getExtensionXml("2.5.29.14", xml, log)) return false;
    ClsXml doc;
    if (!doc.loadXml(xml.getString(), false, log)) return false;
    if (!doc.tagEquals("octets")) return false;
    out.appendEncoded(doc.getContentPtr(), "base64");
    return out.getSize() != 0;
}

// ---------------------------------------------------------------------------
// private key and key provider

bool Certificate::getPrivateKeyDer(DataBuffer &out) {
    out.secureClear();
    out.appendDb(m_privateKeyDer);
    return out.getSize() != 0;
}

void Certificate::setPrivateKeyDer(const uint8_t *bytes, uint32_t length) {
    m_privateKeyDer.secureClear();
    if (bytes && length) m_privateKeyDer.append(bytes, length);
}

bool Certificate::certGetPrivateKeyAsDER(DataBuffer &out, bool &notExportable, LogBase &log) {
    LogContextExitor lc(log, "certGetPrivateKeyAsDER");
    notExportable = false;
    out.secureClear();
    out.appendDb(m_privateKeyDer);
    if (out.getSize()) return true;
    if (log.verbose) log.logInfo("Checking via Crypto API for a private key...");
    if (!buildMsCertContext(log)) return false;
    if (!m_msCert->msCertGetPrivateKey(false, out, notExportable, log)) return false;
    setPrivateKeyDer(out.getData(), out.getSize());
    return true;
}

bool Certificate::hasPrivateKey(LogBase &log) {
    if (m_privateKeyDer.getSize()) return true;
    if (!buildMsCertContext(log)) return false;
    return m_msCert->hasPrivateKey(log);
}

bool Certificate::privateKeyNotExportable(LogBase &log) {
    LogContextExitor lc(log, "privateKeyNotExportable", log.verbose);
    if (m_privateKeyDer.getSize()) {
        if (log.verbose) log.logInfo("Already have private key DER...");
        return false;
    }
    if (!m_msCert && !buildMsCertContext(log)) return true;
    return MsCert_privateKeyNotExportable(*m_msCert, log);
}

CertKeyProvider &Certificate::getKeyProvider() {
    if (m_msCert) return m_msCert->getKeyProvider();
    return m_keyProvider;
}

void Certificate::setKeyProvider(const CertKeyProvider *provider) {
    if (provider) m_keyProvider.copyFrom(*provider);
}

bool Certificate::linkPrivateKey(const char *cspName, const char *keyContainer, bool machineKeyset,
                                 bool forSigning, LogBase &log) {
    LogNull quiet;
    if (!buildMsCertContext(quiet)) return false;
    CertKeyProvider record;
    record.cspName.setString(cspName ? cspName : "");
    record.keyContainerName.setString(keyContainer ? keyContainer : "");
    record.providerType = 1;
    record.machineKeyset = machineKeyset;
    record.keyExchange = !forSigning;
    record.silent = false;
    return m_msCert->linkPrivateKey(record, log);
}

// ---------------------------------------------------------------------------
// platform bridge

bool Certificate::buildMsCertContext(LogBase &log) {
    if (m_msCert) return true;
    LogContextExitor lc(log, "buildMsCertContext");
    DataBuffer der;
    m_x509.getDer(der);
    if (!der.getSize()) return false;
    XString serial, issuerCn;
    m_x509.getSerialNumber(serial, log);
    m_x509.getIssuerCN(issuerCn, log);
    {
        SystemCerts stores;
        bool notExportable = false;
        m_msCert = stores.findMsCertBySerialAndIssuerCN(serial.getUtf8(), issuerCn.getUtf8(), false, true,
                                                        notExportable, log);
    }
    // The record is linked only when it names a container: an empty record
    // would give the context a key-provider property that points nowhere, and
    // the certificate would then claim a key container it does not have.
    if (!m_msCert) {
        const CertKeyProvider *record = m_keyProvider.keyContainerName.getSize() ? &m_keyProvider : nullptr;
        m_msCert = msCert_createFromDer(der.getData(), der.getSize(), record, log);
    }
    return m_msCert != nullptr;
}

MsCertificate *Certificate::getMsCertificate(LogBase &log) {
    buildMsCertContext(log);
    return m_msCert;
}

bool Certificate::isSignatureVerified(LogBase &log) {
    bool ok;
    {
        LogContextExitor lc(log, "checkBuildMsCertificate");
        ok = buildMsCertContext(log);
    }
    return ok && m_msCert->isSignatureVerified(log);
}

bool Certificate::hasTrustedRoot(LogBase &log) {
    LogNull quiet;
    return buildMsCertContext(quiet) && m_msCert->hasTrustedRoot(log);
}

bool Certificate::isExpired(LogBase &log) {
    LogNull quiet;
    return buildMsCertContext(quiet) && m_msCert->isExpired(log);
}
