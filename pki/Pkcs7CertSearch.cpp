/*
 * Puts a null test in front of the SystemCerts calls, so the PKCS#7 code can use these static
 * methods without testing the pointer itself. No state is kept here: results come back through the
 * caller's buffers, and an added certificate goes into the SystemCerts object that the later
 * lookups are sent to.
 */
#include "pki/Pkcs7CertSearch.h"

#include "core/DataBuffer.h"
#include "runtime/LogBase.h"
#include "wincrypt/SystemCerts.h"

void Pkcs7CertSearch::addCertDer(SystemCerts *sc, const DataBuffer &der, LogBase &log) {
    if (sc != nullptr) sc->addCertDer("memory", der, nullptr, log);
}

bool Pkcs7CertSearch::findCertDer(SystemCerts *sc, const char *serialHex, const char *issuerCN,
                                  DataBuffer &der, LogBase &log) {
    return sc != nullptr && sc->findCertDerBySerialAndIssuerCN(serialHex, issuerCN, der, log);
}

bool Pkcs7CertSearch::findPrivateKey(SystemCerts *sc, const char *serialHex, const char *issuerCN,
                                     DataBuffer &keyDer, DataBuffer &certDer, bool &notExportable,
                                     LogBase &log) {
    // Set before the null test because the && below may skip the call; otherwise a caller without
    // system certificates would read a flag that nothing had written.
    notExportable = false;
    return sc != nullptr && sc->findPrivateKey(serialHex, issuerCN, keyDer, &certDer, notExportable, log);
}

bool Pkcs7CertSearch::findPrivateKeyBySubjectKeyId(SystemCerts *sc, const char *skiBase64, DataBuffer &keyDer,
                                                   DataBuffer &certDer, bool &notExportable, LogBase &log) {
    notExportable = false;
    return sc != nullptr && sc->findPrivateKeyBySubjectKeyId(skiBase64, keyDer, &certDer, notExportable, log);
}

bool Pkcs7CertSearch::getPrivateKeyOfFirstCert(SystemCerts *sc, DataBuffer &keyDer, DataBuffer &certDer,
                                               bool &notExportable, LogBase &log) {
    notExportable = false;
    return sc != nullptr && sc->getPrivateKeyOfFirstCert(keyDer, &certDer, notExportable, log);
}
