#include "wincrypt/CertificateStore.h"

#include <cstring>
#include <new>

#include "core/DataBuffer.h"
#include "core/XString.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "runtime/Registry.h"
#include "wincrypt/MsCertificate.h"

namespace {

const char kCurrentUser[] = "HKEY_CURRENT_USER";
const char kLocalMachine[] = "HKEY_LOCAL_MACHINE";

}  // namespace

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
    // The trailing comma makes the CN match a whole attribute value.
    StringBuffer toFind;
    toFind.append3("CN=", issuerCN ? issuerCN : "", ",");
    if (verbose) {
        log.logData("serialNumberToFind", serialHex ? serialHex : "");
        log.logDataSb("stringToFind", toFind);
        log.logInfo("----");
    }
    plat::PCCertContext cur = nullptr;
    while ((cur = plat::certEnumCertificatesInStore(storeHandle, cur)) != nullptr) {
        StringBuffer serial;
        certContextSerialHex(cur, serial);
        if (verbose) log.logDataSb("serialNumber", serial);
        if (!serial.equalsIgnoreCase(serialHex ? serialHex : "")) continue;
        if (verbose) log.logInfo("Found certificate with matching serial number!");
        XString issuer;
        certContextIssuerX500(cur, issuer);
        StringBuffer issuerText;
        issuerText.append(issuer.getUtf8());
        issuerText.append(",");
        if (verbose) log.logDataSb("IssuerX500", issuerText);
        if (issuerText.containsSubstring(toFind.getString())) {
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
    // The second form is how the platform writes a value that holds special characters.
    StringBuffer find1, find2;
    find1.append3(name, "=", value);
    find1.append(",");
    find2.append3(name, "=\"", value);
    find2.append("\",");
    if (verbose) {
        log.logInfo("Searching for one of the following substrings in the subjectX500...");
        log.logDataSb("stringToFind1", find1);
        log.logDataSb("stringToFind2", find2);
        log.logInfo("----");
    }
    plat::PCCertContext cur = nullptr;
    while ((cur = plat::certEnumCertificatesInStore(storeHandle, cur)) != nullptr) {
        if (certContextIsExpired(cur) != expiredPass) continue;
        XString subject;
        certContextSubjectX500(cur, subject);
        StringBuffer subjectText;
        subjectText.append(subject.getUtf8());
        subjectText.append(",");
        if (verbose) log.logDataSb("subjectX500", subjectText);
        if (subjectText.containsSubstring(find1.getString()) ||
            subjectText.containsSubstring(find2.getString()))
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
