#include "wincrypt/CertificateStore.h"

#include <cstring>
#include <memory>
#include <new>

#include "core/DataBuffer.h"
#include "core/XString.h"
#include "pki/Asn1.h"
#include "pki/DistinguishedName.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "runtime/LogNull.h"
#include "runtime/Registry.h"
#include "wincrypt/MsCertificate.h"

namespace {

const char kCurrentUser[] = "HKEY_CURRENT_USER";
const char kLocalMachine[] = "HKEY_LOCAL_MACHINE";

void appendTlv(uint8_t tag, const DataBuffer &content, DataBuffer &out) {
    out.appendChar(tag);
    Asn1::writeDerLength(content.getSize(), out);
    out.appendDb(content);
}

// The platform's X.500 text of a name of one RDN holding one attribute of
// that type (dotted OID) and value (its DER): no other attribute's text can
// be part of it.
bool loneAttributeText(const char *oid, const DataBuffer &valueDer, XString &out) {
    out.clear();
    LogNull quiet;
    std::unique_ptr<Asn1> oidItem(Asn1::newOid(oid));
    DataBuffer atv;
    if (!oidItem || !oidItem->EncodeToDer(atv, quiet)) return false;
    atv.appendDb(valueDer);
    DataBuffer seq, set, name;
    appendTlv(0x30, atv, seq);
    appendTlv(0x31, seq, set);
    appendTlv(0x30, set, name);
    plat::CryptBlob blob{name.getSize(), const_cast<uint8_t *>(name.getData())};
    certNameBlobToX500(blob, out);
    return !out.isEmpty();
}

}  // namespace

const char *CertificateStore::AttributeKeys::keyFor(const char *oid) {
    auto it = m_keys.find(oid);
    if (it != m_keys.end()) return it->second.c_str();
    // The key is the text before the "=" of a lone attribute of that type.
    static const uint8_t kUtf8X[] = {0x0C, 0x01, 'x'};
    DataBuffer value;
    value.append(kUtf8X, sizeof(kUtf8X));
    std::string key;
    XString text;
    if (loneAttributeText(oid, value, text)) {
        const char *t = text.getUtf8();
        const char *eq = std::strchr(t, '=');
        if (eq) key.assign(t, static_cast<size_t>(eq - t));
    }
    return m_keys.emplace(oid, key).first->second.c_str();
}

bool CertificateStore::nameHasAttribute(const plat::CryptBlob &name, const char *key, const char *value,
                                        AttributeKeys &keys) {
    if (!name.pbData || !key || !*key) return false;
    DataBuffer der;
    der.append(name.pbData, name.cbData);
    LogNull quiet;
    DistinguishedName dn;
    if (!dn.loadDer(der, quiet)) return false;
    bool found = false;
    dn.forEachAttribute([&](const char *oid, const StringBuffer *text, const DataBuffer *valueDer) {
        if (std::strcmp(keys.keyFor(oid), key) != 0) return true;
        if (text) {
            found = text->equals(value);
        } else if (valueDer) {
            // A value of a type without a text of ours (a UniversalString, a
            // non-string): its platform text, alone, in either form the
            // platform writes it.
            XString lone;
            if (loneAttributeText(oid, *valueDer, lone)) {
                StringBuffer plain, quoted;
                plain.append3(key, "=", value);
                quoted.append3(key, "=\"", value);
                quoted.append("\"");
                found = plain.equals(lone.getUtf8()) || quoted.equals(lone.getUtf8());
            }
        }
        return !found;
    });
    return found;
}

CertificateStore::CertificateStore(plat::HCertStore handle) : storeHandle(handle) {}

CertificateStore::~CertificateStore() {
    closeStore();
}

void CertificateStore::closeStore() {
    if (storeHandle) plat::certCloseStore(storeHandle, plat::kCertCloseStoreCheckFlag);
    storeHandle = 0;
}

void CertificateStore::describe(StringBuffer &out) const {
    out.append("(registry) ");
    out.appendSb(rootKeyName);
    out.append("/");
    out.appendSb(storeDescription);
}

CertificateStore *CertificateStore::openSystem(const char16_t *name, uint32_t location, bool readOnly,
                                               const char *description, LogBase *log) {
    uint32_t flags = location | (readOnly ? uint32_t(plat::kCertStoreReadOnlyFlag) : 0u);
    plat::HCertStore h = plat::certOpenStore(plat::kCertStoreProvSystemW, 0, 0, flags, name);
    if (!h) {
        if (log) log->logLastWindowsError();
        return nullptr;
    }
    CertificateStore *store = new (std::nothrow) CertificateStore(h);
    if (!store) {
        plat::certCloseStore(h, 0);
        return nullptr;
    }
    store->storeDescription.setString(description);
    store->rootKeyName.setString(location == plat::kCertSystemStoreCurrentUser ? kCurrentUser
                                                                               : kLocalMachine);
    return store;
}

CertificateStore *CertificateStore::openCurrentUserMy(bool readOnly, LogBase *log) {
    return openSystem(u"MY", plat::kCertSystemStoreCurrentUser, readOnly, "[Current User Certificate Store]",
                      log);
}

CertificateStore *CertificateStore::openLocalMachineMy(bool readOnly, LogBase *log) {
    return openSystem(u"MY", plat::kCertSystemStoreLocalMachine, readOnly,
                      "[Local Machine Certificate Store]", log);
}

CertificateStore *CertificateStore::openCurrentUserCa(bool readOnly, LogBase *log) {
    return openSystem(u"CA", plat::kCertSystemStoreCurrentUser, readOnly,
                      "[CA Current User Certificate Store]", log);
}

CertificateStore *CertificateStore::openLocalMachineCa(bool readOnly, LogBase *log) {
    return openSystem(u"CA", plat::kCertSystemStoreLocalMachine, readOnly,
                      "[CA Local Machine Certificate Store]", log);
}

CertificateStore *CertificateStore::openCurrentUserRoot(bool readOnly, LogBase *log) {
    return openSystem(u"ROOT", plat::kCertSystemStoreCurrentUser, readOnly,
                      "[ROOT Current User Certificate Store]", log);
}

CertificateStore *CertificateStore::openLocalMachineRoot(bool readOnly, LogBase *log) {
    return openSystem(u"ROOT", plat::kCertSystemStoreLocalMachine, readOnly,
                      "[ROOT Local Machine Certificate Store]", log);
}

CertificateStore *CertificateStore::openRegistry(plat::RegKey root, const char *keyPath, bool readOnly,
                                                 LogBase *log) {
    plat::RegKey key = regOpenKeyPath(root, keyPath, readOnly, nullptr);
    if (!key) return nullptr;
    plat::HCertStore h = plat::certOpenStore(plat::kCertStoreProvReg, 0, 0,
                                             readOnly ? uint32_t(plat::kCertStoreReadOnlyFlag) : 0u,
                                             reinterpret_cast<const void *>(key));
    if (!h) {
        if (log) log->logLastWindowsError();
        regCloseKey(key);
        return nullptr;
    }
    regCloseKey(key);
    CertificateStore *store = new (std::nothrow) CertificateStore(h);
    if (!store) {
        plat::certCloseStore(h, 0);
        return nullptr;
    }
    store->storeDescription.setString(keyPath);
    store->rootKeyName.setString(root == plat::kHkeyCurrentUser ? kCurrentUser : kLocalMachine);
    return store;
}

CertificateStore *CertificateStore::openCurrentUserRegistry(const char *keyPath, bool readOnly,
                                                            LogBase *log) {
    return openRegistry(plat::kHkeyCurrentUser, keyPath, readOnly, log);
}

CertificateStore *CertificateStore::openLocalMachineRegistry(const char *keyPath, bool readOnly,
                                                             LogBase *log) {
    return openRegistry(plat::kHkeyLocalMachine, keyPath, readOnly, log);
}

MsCertificate *CertificateStore::adopt(plat::PCCertContext ctx, LogBase &log) {
    MsCertificate *cert = MsCertificate::createNew();
    if (!cert) {
        plat::certFreeCertificateContext(ctx);
        return nullptr;
    }
    cert->initializeCert(ctx, false, log);
    return cert;
}

MsCertificate *CertificateStore::FindCertBySerialAndIssuerCN(const char *serialHex, const char *issuerCN,
                                                             LogBase &log, bool verbose) {
    if (!storeHandle) return nullptr;
    LogContextExitor ctx(log, "FindCertBySerialAndIssuerCN", verbose);
    if (verbose) {
        StringBuffer where;
        describe(where);
        log.logDataSb("CertStoreLocation", where);
    }
    const char *cn = issuerCN ? issuerCN : "";
    if (verbose) {
        log.logData("serialNumberToFind", serialHex ? serialHex : "");
        log.logData("issuerCNToFind", cn);
        log.logInfo("----");
    }
    AttributeKeys keys;
    plat::PCCertContext cur = nullptr;
    while ((cur = plat::certEnumCertificatesInStore(storeHandle, cur)) != nullptr) {
        StringBuffer serial;
        certContextSerialHex(cur, serial);
        if (verbose) log.logDataSb("serialNumber", serial);
        if (!serial.equalsIgnoreCase(serialHex ? serialHex : "")) continue;
        if (verbose) log.logInfo("Found certificate with matching serial number!");
        if (verbose) {
            XString issuer;
            certContextIssuerX500(cur, issuer);
            log.logData("IssuerX500", issuer.getUtf8());
        }
        if (cur->pCertInfo && nameHasAttribute(cur->pCertInfo->Issuer, "CN", cn, keys)) {
            if (verbose) log.logInfo("Found matching certificate.");
            return adopt(cur, log);
        }
    }
    if (verbose) log.logInfo("Did not find matching certificate.");
    return nullptr;
}

MsCertificate *CertificateStore::findBySubjectSubstring(const char *partName, const char *partValue,
                                                        bool expiredPass, LogBase &log, bool verbose) {
    if (!storeHandle) {
        log.logError("No certificate store opened.");
        return nullptr;
    }
    const char *name = partName ? partName : "";
    const char *value = partValue ? partValue : "";
    if (verbose) {
        log.logInfo("Searching for a subject attribute of that type with that whole value...");
        log.logData("partName", name);
        log.logData("partValue", value);
        log.logInfo("----");
    }
    AttributeKeys keys;
    plat::PCCertContext cur = nullptr;
    while ((cur = plat::certEnumCertificatesInStore(storeHandle, cur)) != nullptr) {
        if (certContextIsExpired(cur) != expiredPass) continue;
        if (verbose) {
            XString subject;
            certContextSubjectX500(cur, subject);
            log.logData("subjectX500", subject.getUtf8());
        }
        if (cur->pCertInfo && nameHasAttribute(cur->pCertInfo->Subject, name, value, keys))
            return adopt(cur, log);
    }
    return nullptr;
}

MsCertificate *CertificateStore::findBySubjectPart(const char *partName, const char *partValue, LogBase &log,
                                                   bool verbose) {
    MsCertificate *found = findBySubjectSubstring(partName, partValue, false, log, verbose);
    return found ? found : findBySubjectSubstring(partName, partValue, true, log, verbose);
}

MsCertificate *CertificateStore::findByCommonName(const char *cn, LogBase &log, bool verbose) {
    {
        LogContextExitor ctx(log, "NonExpiredCerts", verbose);
        MsCertificate *found = findBySubjectSubstring("CN", cn, false, log, verbose);
        if (found) return found;
    }
    LogContextExitor ctx(log, "ExpiredCerts", verbose);
    return findBySubjectSubstring("CN", cn, true, log, verbose);
}

MsCertificate *CertificateStore::findBySubjectKeyId(const char *subjectKeyIdBase64, LogBase &log,
                                                    bool verbose) {
    if (!storeHandle) {
        log.logError("No certificate store opened.");
        return nullptr;
    }
    DataBuffer wanted;
    wanted.appendEncoded(subjectKeyIdBase64 ? subjectKeyIdBase64 : "", "base64");
    plat::PCCertContext cur = nullptr;
    while ((cur = plat::certEnumCertificatesInStore(storeHandle, cur)) != nullptr) {
        DataBuffer ski, aki;
        certContextKeyIdentifiers(cur, ski, aki);
        if (ski.getSize() == wanted.getSize() &&
            (ski.getSize() == 0 || std::memcmp(ski.getData(), wanted.getData(), ski.getSize()) == 0))
            return adopt(cur, log);
    }
    return nullptr;
}
