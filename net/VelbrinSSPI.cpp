#include "net/VelbrinSSPI.h"

#include <new>

#include "net/MsSspi.h"
#include "runtime/LogBase.h"

VelbrinSSPI::VelbrinSSPI() : m_sspi(nullptr) {}

VelbrinSSPI::~VelbrinSSPI() {
    delete m_sspi;
}

void VelbrinSSPI::ensureMsSspi() {
    if (!m_sspi) m_sspi = new (std::nothrow) MsSspi();
}

int32_t VelbrinSSPI::getPackageIndex(const char *name) {
    ensureMsSspi();
    return m_sspi ? m_sspi->getPackageIndex(name) : -1;
}

void VelbrinSSPI::setPackageExchange(PackageExchange3 *px) {
    ensureMsSspi();
    if (m_sspi) m_sspi->setPackageExchange(px);
}

bool VelbrinSSPI::authenticate(int32_t packageIndex, XString &domain, XString &user, XString &password,
                               void *opaque, SocketParams &sp, LogBase &log) {
    ensureMsSspi();
    if (!m_sspi) {
        log.logError("No MsSspi object.");
        return false;
    }
    return m_sspi->authenticate(packageIndex, domain, user, password, opaque, sp, log);
}
