#include "wincrypt/SystemCerts.h"

#include <cstring>
#include <new>

#include "core/DataBuffer.h"
#include "core/XString.h"
#include "pki/CertMgr.h"
#include "pki/Certificate.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "runtime/LogNull.h"
#include "wincrypt/CertificateStore.h"
#include "wincrypt/MsCertificate.h"

namespace {

const char kAddressBookPath[] = "Software/Microsoft/SystemCertificates/AddressBook";

struct StoreText {
    const char *noMatch;
    const char *match;
    const char *matchNoKey;
    const char *context;  // common-name and subject-part searches; null for AddressBook
    const char *found;
};

// Indexed by SystemCerts::StoreIndex.
const StoreText kStoreTexts[] = {
    {"No match found in MY current-user certificate store.",
     "Found match in MY current-user certificate store.",
     "Found match in MY current-user certificate store without private key.", "CurrentUserMyCertStore",
     "Found cert in CurrentUser/MY"},
    {"No match found in MY local-machine certificate store.",
     "Found match in MY local-machine certificate store.",
     "Found match in MY local-machine certificate store without private key.", "LocalMachineMyCertStore",
     "Found cert in LocalMachine/MY"},
    {"No match found in AddressBook current-user certificate store.",
     "Found match in AddressBook current-user certificate store.",
     "Found match in AddressBook current-user certificate store without private key.", nullptr, nullptr},
    {"No match found in AddressBook local-machine certificate store.",
     "Found match in AddressBook local-machine certificate store.",
     "Found match in AddressBook local-machine certificate store without private key.", nullptr, nullptr},
    {"No match found in CA current-user certificate store.",
     "Found match in CA current-user certificate store.",
     "Found match in CA current-user certificate store without private key.", "CurrentUserCaCertStore",
     "Found cert in CurrentUser/CA"},
    {"No match found in CA local-machine certificate store.",
     "Found match in CA local-machine certificate store.",
     "Found match in CA local-machine certificate store without private key.", "LocalMachineCaCertStore",
     "Found cert in LocalMachine/CA"},
    {"No match found in ROOT current-user certificate store.",
     "Found match in ROOT current-user certificate store.",
     "Found match in ROOT current-user certificate store without private key.", "CurrentUserRootCertStore",
     "Found cert in CurrentUser/ROOT"},
    {"No match found in ROOT local-machine certificate store.",
     "Found match in ROOT local-machine certificate store.",
     "Found match in ROOT local-machine certificate store without private key.", "LocalMachineRootCertStore",
     "Found cert in LocalMachine/ROOT"},
};

// The common-name and subject-part search order (no AddressBook stores).
const int kSixStores[] = {0, 1, 4, 5, 6, 7};

}  // namespace

SystemCerts::SystemCerts() : m_preloadedCertMgr(nullptr), m_preloadedCert(nullptr) {
    for (CertificateStore *&s : m_stores) s = nullptr;
}

SystemCerts::~SystemCerts() {
    for (CertificateStore *&s : m_stores) {
        delete s;  // closes the store
        s = nullptr;
    }
    delete m_preloadedCertMgr;
    delete m_preloadedCert;
}

void SystemCerts::setPreloadedCert(Certificate *cert) {
    if (cert == m_preloadedCert) return;
    delete m_preloadedCert;
    m_preloadedCert = cert;
}

bool SystemCerts::addPfxSource(const DataBuffer &pfx, const char *password, const char *sourceName,
                               ExtPtrArray *imported, LogBase &log) {
    if (pfx.getSize() == 0) return false;
    bool created = false;
    if (!m_preloadedCertMgr) {
        m_preloadedCertMgr = new (std::nothrow) CertMgr();
        if (!m_preloadedCertMgr) return false;
        created = true;
    }
    bool ok = m_preloadedCertMgr->importPfxData(pfx, password, sourceName, imported, log);
    if (!ok && created) {
        delete m_preloadedCertMgr;
        m_preloadedCertMgr = nullptr;
    }
    return ok;
}

bool SystemCerts::addCertDer(const char *sourceName, const DataBuffer &certDer, const DataBuffer *keyDer,
                             LogBase &log) {
    LogContextExitor ctx(log, "addCertDer");
    if (certDer.getSize() == 0) return false;
    bool created = false;
    if (!m_preloadedCertMgr) {
        m_preloadedCertMgr = new (std::nothrow) CertMgr();
        if (!m_preloadedCertMgr) return false;
        created = true;
    }
    bool ok = m_preloadedCertMgr->importCertDer(sourceName, certDer, keyDer, log);
    if (!ok && created) {
        delete m_preloadedCertMgr;
        m_preloadedCertMgr = nullptr;
    }
    return ok;
}

void SystemCerts::openMyStores(LogBase &log) {
    if (!m_stores[kCurrentUserMy]) m_stores[kCurrentUserMy] = CertificateStore::openCurrentUserMy(true, &log);
    if (!m_stores[kLocalMachineMy])
        m_stores[kLocalMachineMy] = CertificateStore::openLocalMachineMy(true, &log);
}

void SystemCerts::openCaStores(LogBase &log) {
    if (!m_stores[kCurrentUserCa]) m_stores[kCurrentUserCa] = CertificateStore::openCurrentUserCa(true, &log);
    if (!m_stores[kLocalMachineCa])
        m_stores[kLocalMachineCa] = CertificateStore::openLocalMachineCa(true, &log);
}

void SystemCerts::openRootStores(LogBase &log) {
    if (!m_stores[kCurrentUserRoot])
        m_stores[kCurrentUserRoot] = CertificateStore::openCurrentUserRoot(true, &log);
    if (!m_stores[kLocalMachineRoot])
        m_stores[kLocalMachineRoot] = CertificateStore::openLocalMachineRoot(true, &log);
}

void SystemCerts::openAddressBookStores(LogBase &log) {
    if (!m_stores[kCurrentUserAddressBook])
        m_stores[kCurrentUserAddressBook] =
            CertificateStore::openCurrentUserRegistry(kAddressBookPath, true, &log);
    if (!m_stores[kLocalMachineAddressBook])
        m_stores[kLocalMachineAddressBook] =
            CertificateStore::openLocalMachineRegistry(kAddressBookPath, true, &log);
}

void SystemCerts::openGroupOf(int i, LogBase &log) {
    if (i == kCurrentUserMy) openMyStores(log);
    if (i == kCurrentUserAddressBook) openAddressBookStores(log);
    if (i == kCurrentUserCa) openCaStores(log);
    if (i == kCurrentUserRoot) openRootStores(log);
}

MsCertificate *SystemCerts::searchStores(const char *serialHex, const char *issuerCN,
                                         const char *subjectKeyId, bool needPrivateKey,
                                         bool avoidWindowsPkAccess, bool &notExportable, LogBase &log) {
    bool bySerial = subjectKeyId == nullptr;
    for (int i = 0; i < kNumStores; ++i) {
        openGroupOf(i, log);
        CertificateStore *store = m_stores[i];
        if (!store) continue;
        MsCertificate *match = bySerial
                                   ? store->FindCertBySerialAndIssuerCN(serialHex, issuerCN, log, log.verbose)
                                   : store->findBySubjectKeyId(subjectKeyId, log, log.verbose);
        if (!match) {
            if (log.verbose) log.logInfo(kStoreTexts[i].noMatch);
            continue;
        }
        // A match ends the search, with or without the key.
        if (needPrivateKey) {
            bool haveKey = false;
            if (match->hasPrivateKey(log)) {
                match->logKeyProviderInfo(log);
                DataBuffer key;
                haveKey = match->msCertGetPrivateKey(avoidWindowsPkAccess, key, notExportable, log);
                key.secureClear();
                if (!haveKey) log.logInfo("Found matching certificate, but no private key accessible.");
            } else {
                log.logError("Found matching certificate, but no private key is available.");
            }
            if (!haveKey) {
                if (bySerial && log.verbose) log.logInfo(kStoreTexts[i].matchNoKey);
                delete match;
                return nullptr;
            }
        }
        if (log.verbose) log.logInfo(kStoreTexts[i].match);
        return match;
    }
    return nullptr;
}

MsCertificate *SystemCerts::findMsCertBySerialAndIssuerCN(const char *serialHex, const char *issuerCN,
                                                          bool needPrivateKey, bool avoidWindowsPkAccess,
                                                          bool &notExportable, LogBase &log) {
    notExportable = false;
    if (log.verbose) {
        log.logData("certSerialNumber", serialHex ? serialHex : "");
        log.logData("certIssuerCN", issuerCN ? issuerCN : "");
        log.logDataInt("needPrivateKey", needPrivateKey ? 1 : 0);
    }
    return searchStores(serialHex ? serialHex : "", issuerCN ? issuerCN : "", nullptr, needPrivateKey,
                        avoidWindowsPkAccess, notExportable, log);
}

Certificate *SystemCerts::findCertBySerialAndIssuerCN(const char *serialHex, const char *issuerCN,
                                                      bool needPrivateKey, bool avoidWindowsPkAccess,
                                                      bool &notExportable, LogBase &log) {
    notExportable = false;
    MsCertificate *ms = findMsCertBySerialAndIssuerCN(serialHex, issuerCN, needPrivateKey,
                                                      avoidWindowsPkAccess, notExportable, log);
    return ms ? Certificate::createFromMsCert(ms, avoidWindowsPkAccess, log) : nullptr;
}

Certificate *SystemCerts::findCertBySubjectKeyId(const char *subjectKeyIdBase64, bool needPrivateKey,
                                                 bool avoidWindowsPkAccess, bool &notExportable,
                                                 LogBase &log) {
    notExportable = false;
    if (log.verbose) {
        log.logData("subjectKeyId", subjectKeyIdBase64 ? subjectKeyIdBase64 : "");
        log.logDataInt("needPrivateKey", needPrivateKey ? 1 : 0);
    }
    MsCertificate *ms = searchStores(nullptr, nullptr, subjectKeyIdBase64 ? subjectKeyIdBase64 : "",
                                     needPrivateKey, avoidWindowsPkAccess, notExportable, log);
    return ms ? Certificate::createFromMsCert(ms, avoidWindowsPkAccess, log) : nullptr;
}

Certificate *SystemCerts::searchSixStores(const char *partName, const char *partValue,
                                          bool avoidWindowsPkAccess, LogBase &log) {
    for (int i : kSixStores) {
        openGroupOf(i, log);
        CertificateStore *store = m_stores[i];
        if (!store) continue;
        MsCertificate *match;
        {
            LogContextExitor ctx(log, kStoreTexts[i].context, log.verbose);
            match = partName ? store->findBySubjectPart(partName, partValue, log, log.verbose)
                             : store->findByCommonName(partValue, log, log.verbose);
        }
        if (!match) continue;
        log.logInfo(kStoreTexts[i].found);
        if (partName && !log.verbose) {
            LogNull quiet;
            return Certificate::createFromMsCert(match, avoidWindowsPkAccess, quiet);
        }
        return Certificate::createFromMsCert(match, avoidWindowsPkAccess, log);
    }
    return nullptr;
}

Certificate *SystemCerts::findByCommonName(const char *cn, bool avoidWindowsPkAccess, LogBase &log) {
    LogContextExitor ctx(log, "msFindByCommonName");
    return searchSixStores(nullptr, cn ? cn : "", avoidWindowsPkAccess, log);
}

Certificate *SystemCerts::findCertBySubjectPart(const char *partName, const char *partValue,
                                                bool avoidWindowsPkAccess, LogBase &log) {
    return searchSixStores(partName ? partName : "", partValue ? partValue : "", avoidWindowsPkAccess, log);
}

bool SystemCerts::preloadedMatches(const char *serialHex, const char *issuerCN, LogBase &log) {
    XString serial, cn;
    LogNull quiet;
    if (!m_preloadedCert->getSerialNumber(serial, quiet)) return false;
    m_preloadedCert->getIssuerPart("CN", cn, quiet);
    StringBuffer s;
    s.append(serial.getUtf8());
    return s.equalsIgnoreCase(serialHex ? serialHex : "") &&
           std::strcmp(cn.getUtf8(), issuerCN ? issuerCN : "") == 0;
}

bool SystemCerts::keyAndDer(Certificate &cert, DataBuffer &keyDer, DataBuffer *certDer, bool &notExportable,
                            LogBase &log) {
    if (!cert.certGetPrivateKeyAsDER(keyDer, notExportable, log)) return false;
    if (!certDer) return true;
    certDer->clear();
    return cert.getDer(*certDer, log);
}

bool SystemCerts::storeCertKey(Certificate *cert, DataBuffer &keyDer, DataBuffer *certDer,
                               bool &notExportable, LogBase &log) {
    if (!cert) return false;
    bool ok = cert->certGetPrivateKeyAsDER(keyDer, notExportable, log);
    if (!ok) log.logError("No private key available");
    if (certDer) {
        certDer->clear();
        ok = cert->getDer(*certDer, log) && ok;
    }
    delete cert;
    if (!ok) keyDer.secureClear();
    return ok;
}

bool SystemCerts::findPrivateKey(const char *serialHex, const char *issuerCN, DataBuffer &keyDer,
                                 DataBuffer *certDer, bool &notExportable, LogBase &log) {
    LogContextExitor ctx(log, "findPrivateKey");
    notExportable = false;
    keyDer.clear();
    if (m_preloadedCert) {
        log.logInfo("Checking pre-loaded cert...");
        if (preloadedMatches(serialHex, issuerCN, log) &&
            keyAndDer(*m_preloadedCert, keyDer, certDer, notExportable, log)) {
            log.logInfo("Found private key w/ pre-loaded cert.");
            return true;
        }
        keyDer.secureClear();
    }
    if (m_preloadedCertMgr) {
        log.logInfo("Checking pre-loaded PFX files...");
        bool found;
        {
            LogContextExitor mctx(log, "certMgr_findPrivateKey");
            found = m_preloadedCertMgr->findPrivateKey(serialHex, issuerCN, keyDer, log, log.verbose);
        }
        if (found && keyDer.getSize()) {
            if (certDer &&
                !m_preloadedCertMgr->findCertDer(serialHex, issuerCN, *certDer, log, log.verbose)) {
                log.logError("Found private key, but not certificate.");
                keyDer.secureClear();
                return false;
            }
            log.logInfo("Found private key in pre-loaded PFX files.");
            return true;
        }
    }
    LogContextExitor sctx(log, "findCertBySerialAndIssuerCN_2");
    Certificate *cert = findCertBySerialAndIssuerCN(serialHex, issuerCN, true, false, notExportable, log);
    return storeCertKey(cert, keyDer, certDer, notExportable, log);
}

bool SystemCerts::findPrivateKeyBySubjectKeyId(const char *subjectKeyIdBase64, DataBuffer &keyDer,
                                               DataBuffer *certDer, bool &notExportable, LogBase &log) {
    LogContextExitor ctx(log, "findPrivateKeyBySubjectKeyId");
    notExportable = false;
    keyDer.clear();
    if (m_preloadedCert) {
        DataBuffer wanted, ski;
        wanted.appendEncoded(subjectKeyIdBase64 ? subjectKeyIdBase64 : "", "base64");
        LogNull quiet;
        if (m_preloadedCert->getSubjectKeyIdentifier(ski, quiet) && ski.getSize() == wanted.getSize() &&
            std::memcmp(ski.getData(), wanted.getData(), ski.getSize()) == 0 &&
            keyAndDer(*m_preloadedCert, keyDer, certDer, notExportable, log))
            return true;
        keyDer.secureClear();
    }
    if (m_preloadedCertMgr &&
        m_preloadedCertMgr->findPrivateKeyBySubjectId(subjectKeyIdBase64, keyDer, log, log.verbose) &&
        keyDer.getSize()) {
        // The key came out of a PFX source: it was exportable, so the flag stays clear.
        if (certDer &&
            !m_preloadedCertMgr->findCertDerBySubjectKeyId(subjectKeyIdBase64, *certDer, log, log.verbose)) {
            log.logError("Found private key using subject key identifier, but not certificate.");
            keyDer.secureClear();
            return false;
        }
        return true;
    }
    LogContextExitor sctx(log, "findCertBySubjectKeyId");
    Certificate *cert = findCertBySubjectKeyId(subjectKeyIdBase64, true, false, notExportable, log);
    return storeCertKey(cert, keyDer, certDer, notExportable, log);
}

bool SystemCerts::getPrivateKeyOfFirstCert(DataBuffer &keyDer, DataBuffer *certDer, bool &notExportable,
                                           LogBase &log) {
    LogContextExitor ctx(log, "getPrivateKeyOfFirstCert");
    notExportable = false;
    keyDer.clear();
    if (!m_preloadedCert) return false;
    if (keyAndDer(*m_preloadedCert, keyDer, certDer, notExportable, log)) return true;
    keyDer.secureClear();
    return false;
}

bool SystemCerts::findCertDerBySerialAndIssuerCN(const char *serialHex, const char *issuerCN,
                                                 DataBuffer &certDer, LogBase &log) {
    certDer.clear();
    if (m_preloadedCert && preloadedMatches(serialHex, issuerCN, log) &&
        m_preloadedCert->getDer(certDer, log))
        return true;
    if (m_preloadedCertMgr &&
        m_preloadedCertMgr->findCertDer(serialHex, issuerCN, certDer, log, log.verbose) && certDer.getSize())
        return true;
    LogContextExitor ctx(log, "findCertBySerialAndIssuerCN_3");
    bool notExportable = false;
    Certificate *cert = findCertBySerialAndIssuerCN(serialHex, issuerCN, false, true, notExportable, log);
    if (!cert) return false;
    certDer.clear();
    bool ok = cert->getDer(certDer, log);
    delete cert;
    return ok;
}
