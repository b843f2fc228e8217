// Opening the key container of a certificate (apart from KeyContainer.cpp so
// that the key export does not depend on the certificate context class).
#include <new>

#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "wincrypt/KeyContainer.h"
#include "wincrypt/MsCertificate.h"

KeyContainer *KeyContainer::openCertKeyContainer(MsCertificate &cert, LogBase &log) {
    LogContextExitor ctx(log, "openCertKeyContainer");
    KeyContainer *kc = new (std::nothrow) KeyContainer();
    if (!kc) return nullptr;
    uint32_t keySpec = 0;
    if (!cert.acquirePrivateKey(kc->provider, keySpec, log)) {
        kc->provider = 0;
        if (log.verbose) log.logInfo("Unable to acquire private key.");
        delete kc;
        return nullptr;
    }
    if (log.verbose)
        log.logInfo("Acquired private key info. (this is not the same as exporting the private key)");
    return kc;
}
