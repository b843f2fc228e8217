// The certificate and key lookups of the PKCS#7 code, in one place: each
// goes to the system certificates the caller passed; callers that have none
// pass null, which finds nothing and keeps nothing.
#pragma once

class DataBuffer;
class LogBase;
class SystemCerts;

class Pkcs7CertSearch {
public:
    // Keeps a certificate carried inside a message for later lookups.
    static void addCertDer(SystemCerts *sc, const DataBuffer &der, LogBase &log);
    static bool findCertDer(SystemCerts *sc, const char *serialHex, const char *issuerCN, DataBuffer &der,
                            LogBase &log);
    static bool findPrivateKey(SystemCerts *sc, const char *serialHex, const char *issuerCN,
                               DataBuffer &keyDer, DataBuffer &certDer, bool &notExportable, LogBase &log);
    static bool findPrivateKeyBySubjectKeyId(SystemCerts *sc, const char *skiBase64, DataBuffer &keyDer,
                                             DataBuffer &certDer, bool &notExportable, LogBase &log);
    static bool getPrivateKeyOfFirstCert(SystemCerts *sc, DataBuffer &keyDer, DataBuffer &certDer,
                                         bool &notExportable, LogBase &log);
};
