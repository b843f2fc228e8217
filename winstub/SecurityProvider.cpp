#include "platform/SecurityProvider.h"

#include <strings.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "core/ContentCoding.h"
#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "net/ClsNtlm.h"
#include "runtime/LogNull.h"
#include "runtime/SystemInfo.h"

namespace plat {

namespace {

struct Logon {
    std::mutex lock;
    std::string user, domain, password;
};

Logon &logon() {
    static Logon *l = new Logon();
    return *l;
}

std::atomic<uint32_t> g_forcedStatus{0};
std::atomic<bool> g_dllMissing{false};
int g_moduleToken = 0;

struct Credential {
    std::string user, domain, password;
};

struct Context {
    ClsNtlm ntlm;
    int state = 0;
};

constexpr uint32_t kMaxToken = 2888;

bool haveLogon() {
    Logon &l = logon();
    std::lock_guard<std::mutex> g(l.lock);
    return !l.user.empty();
}

uint32_t enumeratePackages(uint32_t *count, SecPkgInfoA **packages) {
    if (!count || !packages) return kSecEInternalError;
    *count = 0;
    *packages = nullptr;
    if (!haveLogon()) return kSecEOk;
    SecPkgInfoA *p = new (std::nothrow) SecPkgInfoA[1];
    if (!p) return kSecEInsufficientMemory;
    p[0].fCapabilities = 0x82b37;
    p[0].wVersion = 1;
    p[0].wRPCID = 10;
    p[0].cbMaxToken = kMaxToken;
    p[0].Name = "NTLM";
    p[0].Comment = "NTLM Security Package";
    *count = 1;
    *packages = p;
    return kSecEOk;
}

uint32_t acquireCredentials(const char *, const char *package, uint32_t use, void *, void *authData, void *,
                            void *, SecHandle *credential, int64_t *) {
    if (!credential) return kSecEInternalError;
    if (!package || strcasecmp(package, "NTLM") != 0 || !haveLogon()) return kSecESecpkgNotFound;
    if (use != 2) return kSecENotOwner;
    Credential *c = new (std::nothrow) Credential();
    if (!c) return kSecEInsufficientMemory;
    if (authData) {
        const SecWinntAuthIdentityA *id = static_cast<const SecWinntAuthIdentityA *>(authData);
        if (id->User) c->user.assign(id->User, id->UserLength);
        if (id->Domain) c->domain.assign(id->Domain, id->DomainLength);
        if (id->Password) c->password.assign(id->Password, id->PasswordLength);
    } else {
        Logon &l = logon();
        std::lock_guard<std::mutex> g(l.lock);
        c->user = l.user;
        c->domain = l.domain;
        c->password = l.password;
    }
    credential->dwLower = reinterpret_cast<uintptr_t>(c);
    credential->dwUpper = 0x4e544c4d;
    return kSecEOk;
}

bool putToken(const DataBuffer &bytes, SecBufferDesc *output) {
    if (!output || output->cBuffers < 1 || !output->pBuffers) return false;
    SecBuffer &b = output->pBuffers[0];
    if (!b.pvBuffer || b.cbBuffer < bytes.getSize()) return false;
    memcpy(b.pvBuffer, bytes.getData(), bytes.getSize());
    b.cbBuffer = bytes.getSize();
    return true;
}

uint32_t initializeContext(SecHandle *credential, SecHandle *context, const char *, uint32_t contextReq,
                           uint32_t, uint32_t, SecBufferDesc *input, uint32_t, SecHandle *newContext,
                           SecBufferDesc *output, uint32_t *contextAttr, int64_t *) {
    if (contextAttr) *contextAttr = contextReq;
    uint32_t forced = g_forcedStatus.exchange(0);
    if (forced) {
        if (output && output->cBuffers && output->pBuffers) output->pBuffers[0].cbBuffer = 0;
        // A failing call creates no context, as the real interface behaves.
        bool keeps = forced == kSecEOk || forced == kSecIContinueNeeded || forced == kSecICompleteNeeded ||
                     forced == kSecICompleteAndContinue || forced == kSecELogonDenied;
        if (keeps && newContext && !context) {
            Context *ctx = new (std::nothrow) Context();
            if (!ctx) return kSecEInsufficientMemory;
            newContext->dwLower = reinterpret_cast<uintptr_t>(ctx);
            newContext->dwUpper = 1;
        }
        return forced;
    }
    if (!credential || !credential->dwLower) return kSecEInvalidHandle;
    Credential *cred = reinterpret_cast<Credential *>(credential->dwLower);
    LogNull log;
    ContentCoding cc;
    if (!context || !context->dwLower) {
        if (input && input->cBuffers && input->pBuffers && input->pBuffers[0].cbBuffer)
            return kSecEInvalidToken;
        Context *ctx = new (std::nothrow) Context();
        if (!ctx) return kSecEInsufficientMemory;
        XString x;
        x.setFromAnsi(cred->user.c_str());
        ctx->ntlm.put_Username(x);
        x.setFromAnsi(cred->password.c_str());
        ctx->ntlm.put_Password(x);
        x.secureClear();
        x.setFromAnsi(cred->domain.c_str());
        ctx->ntlm.put_Domain(x);
        StringBuffer computer;
        getComputerName(computer);
        x.setFromUtf8(computer.getString());
        ctx->ntlm.put_Workstation(x);
        XString t1;
        ctx->ntlm.genType1(t1, log);
        DataBuffer bytes;
        cc.decodeBase64(t1.getUtf8(), (uint32_t)t1.getSizeUtf8(), bytes);
        if (!putToken(bytes, output)) {
            delete ctx;
            return kSecEInsufficientMemory;
        }
        ctx->state = 1;
        if (newContext) {
            newContext->dwLower = reinterpret_cast<uintptr_t>(ctx);
            newContext->dwUpper = 1;
        } else {
            delete ctx;
        }
        return kSecIContinueNeeded;
    }
    Context *ctx = reinterpret_cast<Context *>(context->dwLower);
    if (ctx->state != 1 || !input || !input->cBuffers || !input->pBuffers || !input->pBuffers[0].pvBuffer)
        return kSecEInvalidToken;
    StringBuffer b64;
    ContentCoding::encodeBase64NoCrlf(input->pBuffers[0].pvBuffer, input->pBuffers[0].cbBuffer, b64);
    XString t2, t3;
    t2.setFromUtf8(b64.getString());
    if (!ctx->ntlm.genType3(t2, t3, log)) return kSecEInvalidToken;
    DataBuffer bytes;
    cc.decodeBase64(t3.getUtf8(), (uint32_t)t3.getSizeUtf8(), bytes);
    if (!putToken(bytes, output)) return kSecEInsufficientMemory;
    ctx->state = 2;
    if (newContext) *newContext = *context;
    return kSecEOk;
}

uint32_t completeAuthToken(SecHandle *, SecBufferDesc *) {
    return kSecEOk;
}

uint32_t deleteContext(SecHandle *context) {
    if (!context || !context->dwLower) return kSecEInvalidHandle;
    delete reinterpret_cast<Context *>(context->dwLower);
    context->dwLower = 0;
    return kSecEOk;
}

uint32_t freeCredentials(SecHandle *credential) {
    if (!credential || !credential->dwLower) return kSecEInvalidHandle;
    Credential *c = reinterpret_cast<Credential *>(credential->dwLower);
    std::fill(c->password.begin(), c->password.end(), '\0');
    delete c;
    credential->dwLower = 0;
    return kSecEOk;
}

uint32_t freeContextBuffer(void *buffer) {
    delete[] static_cast<SecPkgInfoA *>(buffer);
    return kSecEOk;
}

SecurityFunctionTableA g_table = {enumeratePackages, acquireCredentials, initializeContext, completeAuthToken,
                                  deleteContext,     freeCredentials,    freeContextBuffer};

SecurityFunctionTableA *initSecurityInterfaceA() {
    return &g_table;
}

}  // namespace

void *loadSecurityLibrary(const char *name) {
    if (g_dllMissing.load() || !name) return nullptr;
    if (strcasecmp(name, "secur32.dll") == 0 || strcasecmp(name, "security.dll") == 0) return &g_moduleToken;
    return nullptr;
}

void *getSecurityProcAddress(void *module, const char *name) {
    if (module != &g_moduleToken || !name || strcmp(name, "InitSecurityInterfaceA") != 0) return nullptr;
    return reinterpret_cast<void *>(&initSecurityInterfaceA);
}

void freeSecurityLibrary(void *) {}

void setCurrentLogonForTest(const char *user, const char *domain, const char *password) {
    Logon &l = logon();
    std::lock_guard<std::mutex> g(l.lock);
    l.user = user ? user : "";
    l.domain = domain ? domain : "";
    std::fill(l.password.begin(), l.password.end(), '\0');
    l.password = password ? password : "";
}

void forceNextInitStatusForTest(uint32_t status) {
    g_forcedStatus.store(status);
}

void setSecurityDllMissingForTest(bool missing) {
    g_dllMissing.store(missing);
}

}  // namespace plat
