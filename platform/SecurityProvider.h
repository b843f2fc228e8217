// The security-package interface (SSPI) with its function-table shape and
// status codes. The Windows build forwards it to the system's security DLL
// (SecurityProviderWin32.cpp); the Linux build simulates it in-process
// (winstub/SecurityProvider.cpp): one "NTLM" package whose tokens are the
// system's own NTLM messages. The "current logon" identity is a process-wide
// setting, empty by default; while it is empty no package is listed, as on a
// machine without the security packages.
#pragma once

#include <cstdint>

namespace plat {

enum : uint32_t {
    kSecEOk = 0,
    kSecIContinueNeeded = 0x00090312,
    kSecICompleteNeeded = 0x00090313,
    kSecICompleteAndContinue = 0x00090314,
    kSecEInsufficientMemory = 0x80090300,
    kSecEInvalidHandle = 0x80090301,
    kSecETargetUnknown = 0x80090303,
    kSecEInternalError = 0x80090304,
    kSecESecpkgNotFound = 0x80090305,
    kSecENotOwner = 0x80090306,
    kSecEInvalidToken = 0x80090308,
    kSecELogonDenied = 0x8009030C,
    kSecEUnknownCredentials = 0x8009030D,
    kSecENoCredentials = 0x8009030E,
    kSecENoAuthenticatingAuthority = 0x80090311,
};

struct SecPkgInfoA {
    uint32_t fCapabilities;
    uint16_t wVersion;
    uint16_t wRPCID;
    uint32_t cbMaxToken;
    const char *Name;
    const char *Comment;
};

struct SecWinntAuthIdentityA {
    const char *User;
    uint32_t UserLength;
    const char *Domain;
    uint32_t DomainLength;
    const char *Password;
    uint32_t PasswordLength;
    uint32_t Flags;  // 1 = ANSI
};

struct SecHandle {
    uintptr_t dwLower;
    uintptr_t dwUpper;
};

struct SecBuffer {
    uint32_t cbBuffer;
    uint32_t BufferType;  // 2 = token
    void *pvBuffer;
};

struct SecBufferDesc {
    uint32_t ulVersion;
    uint32_t cBuffers;
    SecBuffer *pBuffers;
};

struct SecurityFunctionTableA {
    uint32_t (*EnumerateSecurityPackagesA)(uint32_t *count, SecPkgInfoA **packages);
    uint32_t (*AcquireCredentialsHandleA)(const char *principal, const char *package, uint32_t use,
                                          void *logonId, void *authData, void *getKeyFn, void *getKeyArg,
                                          SecHandle *credential, int64_t *expiry);
    uint32_t (*InitializeSecurityContextA)(SecHandle *credential, SecHandle *context, const char *target,
                                           uint32_t contextReq, uint32_t reserved1, uint32_t dataRep,
                                           SecBufferDesc *input, uint32_t reserved2, SecHandle *newContext,
                                           SecBufferDesc *output, uint32_t *contextAttr, int64_t *expiry);
    uint32_t (*CompleteAuthToken)(SecHandle *context, SecBufferDesc *token);
    uint32_t (*DeleteSecurityContext)(SecHandle *context);
    uint32_t (*FreeCredentialsHandle)(SecHandle *credential);
    uint32_t (*FreeContextBuffer)(void *buffer);
};

// LoadLibraryA / GetProcAddress / FreeLibrary for the security DLL names
// ("secur32.dll", "security.dll"); the export asked for is
// "InitSecurityInterfaceA".
void *loadSecurityLibrary(const char *name);
void *getSecurityProcAddress(void *module, const char *name);
void freeSecurityLibrary(void *module);
using InitSecurityInterfaceAFn = SecurityFunctionTableA *(*)();

// The simulated current logon (null or empty user: none, and no package); on
// Windows the logon is the system's and this does nothing.
void setCurrentLogonForTest(const char *user, const char *domain, const char *password);
// Makes the next InitializeSecurityContextA return `status` (0 = normal).
void forceNextInitStatusForTest(uint32_t status);
// Makes the DLLs unloadable (tests of the missing-provider path).
void setSecurityDllMissingForTest(bool missing);

}  // namespace plat
