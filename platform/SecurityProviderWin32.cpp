// The security-package interface on Windows: the system's security DLL is
// loaded and its function table answers every call, so the packages, the
// credentials (those of the logged-on user included) and the tokens are the
// system's. The table handed to the caller has this header's shape; its
// entries forward to the system's table, whose records have the same layout.
// The Linux build simulates the interface in winstub/SecurityProvider.cpp.
#include "platform/SecurityProvider.h"

#ifdef _WIN32

#ifndef SECURITY_WIN32
#define SECURITY_WIN32
#endif
#include <windows.h>
#include <security.h>
#include <sspi.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace plat {

namespace {

static_assert(sizeof(SecHandle) == sizeof(::SecHandle), "handle layout");
static_assert(sizeof(SecBuffer) == sizeof(::SecBuffer), "buffer layout");
static_assert(sizeof(SecBufferDesc) == sizeof(::SecBufferDesc), "buffer list layout");
static_assert(sizeof(SecPkgInfoA) == sizeof(::SecPkgInfoA), "package record layout");
static_assert(sizeof(SecWinntAuthIdentityA) == sizeof(::SEC_WINNT_AUTH_IDENTITY_A), "identity layout");
static_assert(sizeof(int64_t) == sizeof(::TimeStamp), "time stamp layout");

std::atomic<uint32_t> g_forcedStatus{0};
std::atomic<bool> g_dllMissing{false};

// The system's table, from the module last asked for InitSecurityInterfaceA.
std::atomic<::PSecurityFunctionTableA> g_system{nullptr};

::PSecurityFunctionTableA sys() {
    return g_system.load();
}

uint32_t status(SECURITY_STATUS st) {
    return static_cast<uint32_t>(st);
}

uint32_t enumeratePackages(uint32_t *count, SecPkgInfoA **packages) {
    if (!count || !packages) return kSecEInternalError;
    unsigned long n = 0;
    ::PSecPkgInfoA list = nullptr;
    SECURITY_STATUS st = sys()->EnumerateSecurityPackagesA(&n, &list);
    *count = static_cast<uint32_t>(n);
    *packages = reinterpret_cast<SecPkgInfoA *>(list);
    return status(st);
}

uint32_t acquireCredentials(const char *principal, const char *package, uint32_t use, void *logonId,
                            void *authData, void *getKeyFn, void *getKeyArg, SecHandle *credential,
                            int64_t *expiry) {
    return status(sys()->AcquireCredentialsHandleA(
        const_cast<char *>(principal), const_cast<char *>(package), use, logonId, authData,
        reinterpret_cast<SEC_GET_KEY_FN>(getKeyFn), getKeyArg, reinterpret_cast<::PCredHandle>(credential),
        reinterpret_cast<::PTimeStamp>(expiry)));
}

uint32_t initializeContext(SecHandle *credential, SecHandle *context, const char *target, uint32_t contextReq,
                           uint32_t reserved1, uint32_t dataRep, SecBufferDesc *input, uint32_t reserved2,
                           SecHandle *newContext, SecBufferDesc *output, uint32_t *contextAttr,
                           int64_t *expiry) {
    uint32_t forced = g_forcedStatus.exchange(0);
    if (forced) return forced;
    unsigned long attr = 0;
    SECURITY_STATUS st = sys()->InitializeSecurityContextA(
        reinterpret_cast<::PCredHandle>(credential), reinterpret_cast<::PCtxtHandle>(context),
        const_cast<char *>(target), contextReq, reserved1, dataRep, reinterpret_cast<::PSecBufferDesc>(input),
        reserved2, reinterpret_cast<::PCtxtHandle>(newContext), reinterpret_cast<::PSecBufferDesc>(output),
        &attr, reinterpret_cast<::PTimeStamp>(expiry));
    if (contextAttr) *contextAttr = static_cast<uint32_t>(attr);
    return status(st);
}

uint32_t completeAuthToken(SecHandle *context, SecBufferDesc *token) {
    return status(sys()->CompleteAuthToken(reinterpret_cast<::PCtxtHandle>(context),
                                           reinterpret_cast<::PSecBufferDesc>(token)));
}

uint32_t deleteContext(SecHandle *context) {
    return status(sys()->DeleteSecurityContext(reinterpret_cast<::PCtxtHandle>(context)));
}

uint32_t freeCredentials(SecHandle *credential) {
    return status(sys()->FreeCredentialsHandle(reinterpret_cast<::PCredHandle>(credential)));
}

uint32_t freeContextBuffer(void *buffer) {
    return status(sys()->FreeContextBuffer(buffer));
}

SecurityFunctionTableA g_table = {enumeratePackages, acquireCredentials, initializeContext, completeAuthToken,
                                  deleteContext,     freeCredentials,    freeContextBuffer};

// The module whose table the forwarding entries use.
std::mutex g_moduleLock;
HMODULE g_tableModule = nullptr;

SecurityFunctionTableA *initSecurityInterface() {
    HMODULE module;
    {
        std::lock_guard<std::mutex> g(g_moduleLock);
        module = g_tableModule;
    }
    if (!module) return nullptr;
    auto init = reinterpret_cast<INIT_SECURITY_INTERFACE_A>(
        reinterpret_cast<void *>(GetProcAddress(module, "InitSecurityInterfaceA")));
    ::PSecurityFunctionTableA t = init ? init() : nullptr;
    if (!t || !t->EnumerateSecurityPackagesA || !t->AcquireCredentialsHandleA ||
        !t->InitializeSecurityContextA || !t->DeleteSecurityContext || !t->FreeCredentialsHandle ||
        !t->FreeContextBuffer)
        return nullptr;
    g_system.store(t);
    return &g_table;
}

}  // namespace

void *loadSecurityLibrary(const char *name) {
    if (g_dllMissing.load() || !name) return nullptr;
    return reinterpret_cast<void *>(LoadLibraryA(name));
}

void *getSecurityProcAddress(void *module, const char *name) {
    if (!module || !name || std::strcmp(name, "InitSecurityInterfaceA") != 0) return nullptr;
    if (!GetProcAddress(static_cast<HMODULE>(module), name)) return nullptr;
    {
        std::lock_guard<std::mutex> g(g_moduleLock);
        g_tableModule = static_cast<HMODULE>(module);
    }
    return reinterpret_cast<void *>(&initSecurityInterface);
}

void freeSecurityLibrary(void *module) {
    if (module) FreeLibrary(static_cast<HMODULE>(module));
}

// The logon is the system's own; there is nothing to simulate.
void setCurrentLogonForTest(const char *, const char *, const char *) {}

void forceNextInitStatusForTest(uint32_t status) {
    g_forcedStatus.store(status);
}

void setSecurityDllMissingForTest(bool missing) {
    g_dllMissing.store(missing);
}

}  // namespace plat

#endif  // _WIN32
