#include "platform/ComRuntime.h"

#ifdef _WIN32

#include "platform/ComSystem.h"

// The system's runtime: objects come from the servers its registry names, the
// loader maps them, and the runtime unloads them.
namespace {
thread_local int t_initCount = 0;
}

HRESULT CoInitialize(void *reserved) {
    return CoInitializeEx(reserved, 2);
}

HRESULT CoInitializeEx(void *reserved, uint32_t coInit) {
    HRESULT hr = plat::comsys::coInitializeEx(reserved, coInit);
    if (SUCCEEDED(hr)) ++t_initCount;
    return hr;
}

void CoUninitialize() {
    if (t_initCount > 0) --t_initCount;
    plat::comsys::coUninitialize();
}

HRESULT CoGetClassObject(REFCLSID rclsid, uint32_t dwClsContext, void *pvReserved, REFIID riid, void **ppv) {
    return plat::comsys::coGetClassObject(&rclsid, dwClsContext, pvReserved, &riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown *pUnkOuter, uint32_t dwClsContext, REFIID riid,
                         void **ppv) {
    return plat::comsys::coCreateInstance(&rclsid, pUnkOuter, dwClsContext, &riid, ppv);
}

HRESULT CLSIDFromProgID(const OLECHAR *progId, CLSID *clsid) {
    return plat::comsys::clsidFromProgId(progId, clsid);
}

void CoFreeUnusedLibraries() {
    plat::comsys::coFreeUnusedLibraries();
}

void *CoTaskMemAlloc(size_t n) {
    return plat::comsys::coTaskMemAlloc(n);
}
void CoTaskMemFree(void *p) {
    plat::comsys::coTaskMemFree(p);
}

namespace plat {

void comAnnounceModule(const std::string &, DllGetClassObjectFn, DllCanUnloadNowFn) {}

int comThreadInitCount() {
    return t_initCount;
}

std::string comModulePath(const void *addressInModule, const std::string &fallback) {
    std::string path = comsys::modulePathOf(addressInModule);
    return path.empty() ? fallback : path;
}

void comDisableThreadCalls(void *instance) {
    comsys::disableThreadLibraryCalls(instance);
}

bool comThreadCallsDisabled(void *) {
    return false;
}

bool comModuleResource(void *instance, const std::string &, const char *type, int id, std::string &out) {
    return comsys::moduleResource(
        instance ? instance
                 : comsys::moduleOfAddress(reinterpret_cast<const void *>(&comsys::moduleResource)),
        type, id, out);
}

void comAnnounceResource(const std::string &, const char *, int, const char *, size_t) {}

}  // namespace plat

#else

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "platform/Files.h"
#include "platform/Registry.h"

namespace {

thread_local int t_initCount = 0;

struct Module {
    plat::DllGetClassObjectFn getClassObject;
    plat::DllCanUnloadNowFn canUnloadNow;
};

std::mutex &modulesLock() {
    static std::mutex m;
    return m;
}

std::map<std::string, Module> &modules() {
    static std::map<std::string, Module> m;
    return m;
}

// Announced resources by module path, type and number; the instances whose
// thread notifications were turned off.
std::map<std::string, std::string> &resources() {
    static std::map<std::string, std::string> m;
    return m;
}
std::set<void *> &quietInstances() {
    static std::set<void *> s;
    return s;
}
std::string resourceKey(const std::string &modulePath, const char *type, int id) {
    return modulePath + '\0' + type + '\0' + std::to_string(id);
}

bool readDefaultValue(plat::RegKey root, const std::string &path, std::string &out) {
    plat::RegKey key = 0;
    if (plat::regOpenKeyExA(root, path.c_str(), 0, plat::kKeyRead, &key) != 0) return false;
    uint32_t type = 0, size = 0;
    bool ok = false;
    if (plat::regQueryValueExA(key, "", &type, nullptr, &size) == 0 &&
        (type == plat::kRegSz || type == plat::kRegExpandSz)) {
        std::vector<uint8_t> buf(size + 1, 0);
        if (plat::regQueryValueExA(key, "", &type, buf.data(), &size) == 0) {
            out.assign(reinterpret_cast<const char *>(buf.data()),
                       strnlen(reinterpret_cast<const char *>(buf.data()), size));
            ok = true;
        }
    }
    plat::regCloseKey(key);
    return ok;
}

}  // namespace

HRESULT CoInitialize(void *reserved) {
    return CoInitializeEx(reserved, 2);
}

HRESULT CoInitializeEx(void *, uint32_t) {
    // The first call on a thread initialises it; later ones only count.
    return t_initCount++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
    if (t_initCount > 0) --t_initCount;
}

HRESULT CoGetClassObject(REFCLSID rclsid, uint32_t dwClsContext, void *, REFIID riid, void **ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (t_initCount == 0) return CO_E_NOTINITIALIZED;
    if (!(dwClsContext & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
    std::string path;
    if (!readDefaultValue(plat::kHkeyClassesRoot,
                          "CLSID\\" + plat::guidToRegistryString(rclsid) + "\\InprocServer32", path))
        return REGDB_E_CLASSNOTREG;
    Module m{};
    {
        std::lock_guard<std::mutex> g(modulesLock());
        auto it = modules().find(path);
        if (it == modules().end()) return HRESULT_MOD_NOT_FOUND;
        m = it->second;
    }
    return m.getClassObject(rclsid, riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown *pUnkOuter, uint32_t dwClsContext, REFIID riid,
                         void **ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    IClassFactory *factory = nullptr;
    HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory,
                                  reinterpret_cast<void **>(&factory));
    if (FAILED(hr)) return hr;
    hr = factory->CreateInstance(pUnkOuter, riid, ppv);
    factory->Release();
    return hr;
}

HRESULT CLSIDFromProgID(const OLECHAR *progId, CLSID *clsid) {
    if (!progId || !clsid) return E_INVALIDARG;
    std::string name = plat::utf16ToUtf8(progId);
    // A version-independent ProgID leads to its current version; a few steps at most.
    for (int step = 0; step < 4; ++step) {
        std::string cur;
        if (!readDefaultValue(plat::kHkeyClassesRoot, name + "\\CurVer", cur) || cur.empty()) break;
        name = cur;
    }
    std::string text;
    if (!readDefaultValue(plat::kHkeyClassesRoot, name + "\\CLSID", text)) return CO_E_CLASSSTRING;
    return plat::guidFromString(text.c_str(), *clsid) ? S_OK : CO_E_CLASSSTRING;
}

void CoFreeUnusedLibraries() {
    std::vector<Module> all;
    {
        std::lock_guard<std::mutex> g(modulesLock());
        for (auto &kv : modules()) all.push_back(kv.second);
    }
    for (auto &m : all)
        if (m.canUnloadNow) m.canUnloadNow();
}

void *CoTaskMemAlloc(size_t n) {
    return std::malloc(n ? n : 1);
}
void CoTaskMemFree(void *p) {
    std::free(p);
}

namespace plat {

void comAnnounceModule(const std::string &modulePath, DllGetClassObjectFn getClassObject,
                       DllCanUnloadNowFn canUnloadNow) {
    std::lock_guard<std::mutex> g(modulesLock());
    modules()[modulePath] = Module{getClassObject, canUnloadNow};
}

int comThreadInitCount() {
    return t_initCount;
}

std::string comModulePath(const void *, const std::string &fallback) {
    return fallback;
}

void comDisableThreadCalls(void *instance) {
    std::lock_guard<std::mutex> g(modulesLock());
    quietInstances().insert(instance);
}

bool comThreadCallsDisabled(void *instance) {
    std::lock_guard<std::mutex> g(modulesLock());
    return quietInstances().count(instance) != 0;
}

bool comModuleResource(void *, const std::string &modulePath, const char *type, int id, std::string &out) {
    std::lock_guard<std::mutex> g(modulesLock());
    auto it = resources().find(resourceKey(modulePath, type, id));
    if (it == resources().end()) return false;
    out = it->second;
    return true;
}

void comAnnounceResource(const std::string &modulePath, const char *type, int id, const char *data,
                         size_t size) {
    std::lock_guard<std::mutex> g(modulesLock());
    resources()[resourceKey(modulePath, type, id)].assign(data, size);
}

}  // namespace plat

#endif
