#include "net/MsSspi.h"

#include <cstring>
#include <new>

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "net/PackageExchange3.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"

namespace {

const char *statusName(uint32_t s) {
    switch (s) {
        case plat::kSecEUnknownCredentials:
            return "SEC_E_UNKNOWN_CREDENTIALS";
        case plat::kSecENoCredentials:
            return "SEC_E_NO_CREDENTIALS";
        case plat::kSecENotOwner:
            return "SEC_E_NOT_OWNER";
        case plat::kSecEInsufficientMemory:
            return "SEC_E_INSUFFICIENT_MEMORY";
        case plat::kSecEInternalError:
            return "SEC_E_INTERNAL_ERROR";
        case plat::kSecESecpkgNotFound:
            return "SEC_E_SECPKG_NOT_FOUND";
        default:
            return nullptr;
    }
}

}  // namespace

MsSspi::MsSspi()
    : m_packages(nullptr),
      m_numPackages(0),
      m_identity{},
      m_credentials{0, 0},
      m_haveCredentials(false),
      m_context{0, 0},
      m_contextValid(false),
      m_exchange(nullptr),
      m_contextFlags(4),
      m_module(nullptr),
      m_table(nullptr) {
    m_module = plat::loadSecurityLibrary("secur32.dll");
    if (!m_module) m_module = plat::loadSecurityLibrary("security.dll");
    if (!m_module) return;
    plat::InitSecurityInterfaceAFn init = reinterpret_cast<plat::InitSecurityInterfaceAFn>(
        plat::getSecurityProcAddress(m_module, "InitSecurityInterfaceA"));
    if (!init) return;
    m_table = init();
    if (!m_table) return;
    memset(&m_identity, 0, sizeof(m_identity));
    uint32_t count = 0;
    plat::SecPkgInfoA *list = nullptr;
    if (m_table->EnumerateSecurityPackagesA(&count, &list) == plat::kSecEOk) {
        m_packages = list;
        m_numPackages = list ? count : 0;
    }
}

MsSspi::~MsSspi() {
    if (m_packages && m_table) m_table->FreeContextBuffer(m_packages);
    if (m_table && m_contextValid) m_table->DeleteSecurityContext(&m_context);
    if (m_table && m_haveCredentials) m_table->FreeCredentialsHandle(&m_credentials);
    if (m_module) plat::freeSecurityLibrary(m_module);
}

int32_t MsSspi::getPackageIndex(const char *name) const {
    if (!name) return -1;
    for (uint32_t i = 0; i < m_numPackages; ++i)
        if (m_packages[i].Name && StringBuffer(m_packages[i].Name).equalsIgnoreCase(name)) return (int32_t)i;
    return -1;
}

bool MsSspi::acquireCredentials(int32_t packageIndex, XString &domain, XString &user, XString &password,
                                LogBase &log) {
    bool verbose = log.verbose;
    if (packageIndex < 0 || (uint32_t)packageIndex >= m_numPackages || !m_table) {
        log.logError("Failed to acquire alternate credentials: package index out of range");
        log.logDataInt("PackageIndex", packageIndex);
        log.logDataUint32("NumPackages", m_numPackages);
        return false;
    }
    bool useDefault = user.isEmpty() || (user.equalsUtf8("default") && password.equalsUtf8("default"));
    if (useDefault) log.logInfo("Using default NTLM credentials.");
    if (m_haveCredentials) {
        m_table->FreeCredentialsHandle(&m_credentials);
        m_haveCredentials = false;
    }
    StringBuffer userA, domainA, passA;
    userA.setString(user.getAnsi());
    domainA.setString(domain.getAnsi());
    passA.setString(password.getAnsi());
    memset(&m_identity, 0, sizeof(m_identity));
    m_identity.User = userA.getString();
    m_identity.UserLength = userA.getSize();
    m_identity.Domain = domainA.getSize() ? domainA.getString() : nullptr;
    m_identity.DomainLength = domainA.getSize();
    m_identity.Password = passA.getString();
    m_identity.PasswordLength = passA.getSize();
    m_identity.Flags = 1;
    if (verbose) {
        log.logDataSb("sspi_domain", domainA);
        log.logDataSb("sspi_username", userA);
    }
    int64_t expiry = 0;
    uint32_t st = m_table->AcquireCredentialsHandleA(nullptr, m_packages[packageIndex].Name, 2, nullptr,
                                                     useDefault ? nullptr : &m_identity, nullptr, nullptr,
                                                     &m_credentials, &expiry);
    // The identity only points into these texts for the call.
    passA.secureClear();
    memset(&m_identity, 0, sizeof(m_identity));
    if (st == plat::kSecEOk) {
        m_haveCredentials = true;
        return true;
    }
    log.logError("Failed to acquire credentials handle");
    if (!verbose) {
        log.logDataSb("sspi_domain", domainA);
        log.logDataSb("sspi_username", userA);
    }
    const char *name = statusName(st);
    if (name)
        log.logData("status_code", name);
    else
        log.logDataInt("status_code", (int32_t)st);
    return false;
}

bool MsSspi::prepareOutboundPackage(int32_t packageIndex, DataBuffer &outToken, const DataBuffer &inToken,
                                    bool &finished, bool &authenticated, LogBase &log) {
    LogContextExitor ctx(log, "prepareOutboundPackage");
    finished = true;
    authenticated = false;
    if (packageIndex < 0 || (uint32_t)packageIndex >= m_numPackages || !m_table) {
        log.logError("VelbrinSSPI.prepareOutboundPackage: package index out of range");
        log.logDataInt("packageIndex", packageIndex);
        return false;
    }
    uint32_t maxToken = m_packages[packageIndex].cbMaxToken;
    uint8_t *buf = new (std::nothrow) uint8_t[maxToken ? maxToken : 1];
    if (!buf) {
        log.logError("Failed to prepare outbound buffer.");
        return false;
    }
    plat::SecBuffer outBuf{maxToken, 2, buf};
    plat::SecBufferDesc outDesc{0, 1, &outBuf};
    plat::SecBuffer inBuf{inToken.getSize(), 2, const_cast<uint8_t *>(inToken.getData())};
    plat::SecBufferDesc inDesc{0, 1, &inBuf};
    int64_t expiry = 0;
    uint32_t st = m_table->InitializeSecurityContextA(
        &m_credentials, m_contextValid ? &m_context : nullptr, nullptr, m_contextFlags, 0, 0x10,
        inToken.getSize() ? &inDesc : nullptr, 0, &m_context, &outDesc, &m_contextFlags, &expiry);
    if (st == plat::kSecEInvalidToken) {
        log.logError("MS SSPI authentication failed.");
        delete[] buf;
        return false;
    }
    switch (st) {
        case plat::kSecEInvalidHandle:
            log.logError("VelbrinSSPI.prepareOutboundPackage: SEC_E_INVALID_HANDLE");
            break;
        case plat::kSecETargetUnknown:
            log.logError("VelbrinSSPI.prepareOutboundPackage: SEC_E_TARGET_UNKNOWN");
            break;
        case plat::kSecELogonDenied:
            log.logError("LOGON_DENIED");
            break;
        case plat::kSecEInternalError:
            log.logError("VelbrinSSPI.prepareOutboundPackage: SEC_E_INTERNAL_ERROR");
            break;
        case plat::kSecENoCredentials:
            log.logError("VelbrinSSPI.prepareOutboundPackage: SEC_E_NO_CREDENTIALS");
            break;
        case plat::kSecENoAuthenticatingAuthority:
            log.logError("VelbrinSSPI.prepareOutboundPackage: SEC_E_NO_AUTHENTICATING_AUTHORITY");
            break;
        case plat::kSecICompleteNeeded:
            log.logError("VelbrinSSPI.prepareOutboundPackage: SEC_I_COMPLETE_NEEDED");
            m_table->CompleteAuthToken(&m_context, &outDesc);
            break;
        case plat::kSecICompleteAndContinue:
            log.logError("VelbrinSSPI.prepareOutboundPackage: SEC_I_COMPLETE_AND_CONTINUE");
            m_table->CompleteAuthToken(&m_context, &outDesc);
            break;
        default:
            break;
    }
    bool store = true;
    if (st == plat::kSecELogonDenied) {
        log.logError("SEC_E_LOGON_DENIED");
    } else if (st == plat::kSecEOk || st == plat::kSecICompleteNeeded) {
        log.logInfo("SSPI finished and authenticated.");
        authenticated = true;
    } else if (st == plat::kSecIContinueNeeded || st == plat::kSecICompleteAndContinue) {
        log.logInfo("SSPI not finished yet...");
        finished = false;
    } else {
        log.logDataHex32("statusCode", st);
        log.logError("Finished and NOT authenticated");
        store = false;
    }
    if (store) {
        m_contextValid = true;
        outToken.clear();
        uint32_t n = outBuf.cbBuffer < maxToken ? outBuf.cbBuffer : maxToken;
        outToken.append(buf, n);
    }
    delete[] buf;
    return store;
}

bool MsSspi::authenticate(int32_t packageIndex, XString &domain, XString &user, XString &password,
                          void *opaque, SocketParams &sp, LogBase &log) {
    if (!m_exchange) {
        log.logError("VelbrinSSPI.authenticate: no package exchange object");
        return false;
    }
    if (!acquireCredentials(packageIndex, domain, user, password, log)) {
        log.logError("VelbrinSSPI.authenticate: cannot acquire alternate credentials");
        return false;
    }
    DataBuffer token, received, none;
    bool finished = false, authenticated = false;
    if (!prepareOutboundPackage(packageIndex, token, none, finished, authenticated, log)) {
        log.logError("VelbrinSSPI.authenticate: failed to prepare 1st outbound package");
        return false;
    }
    for (;;) {
        received.clear();
        if (!m_exchange->exchangePackage(received, token, opaque, sp, log)) {
            log.logError("VelbrinSSPI.authenticate: exchange failed");
            return false;
        }
        if (!prepareOutboundPackage(packageIndex, token, received, finished, authenticated, log)) {
            log.logError("VelbrinSSPI.authenticate: failed to prepare next package");
            return authenticated;
        }
        if (finished) return m_exchange->sendFinal(token, opaque, sp, log);
    }
}
