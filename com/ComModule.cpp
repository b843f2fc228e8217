#include "com/ComModule.h"

#include "platform/OleAutoTypeLib.h"

namespace {
// HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND): a class's registry script
// is missing from the module.
const HRESULT kResourceNotFound = static_cast<HRESULT>(0x80070716u);
}  // namespace

ComModule::ComModule(const char *modulePath, TypeLib typeLib, std::vector<Entry> map,
                     std::vector<Resource> resources)
    : m_path(modulePath),
      m_typeLib(std::move(typeLib)),
      m_map(std::move(map)),
      m_resources(std::move(resources)),
      m_factories(m_map.size(), nullptr),
      m_locks(0) {}

ComModule::~ComModule() {
    releaseTypeInfos();
}

bool ComModule::systemTypeLib() const {
    return m_typeLib.embedded && plat::systemTypeLibraries();
}

HRESULT ComModule::typeInfo(const GUID &guid, ITypeInfo **out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::lock_guard<std::mutex> g(m_typeInfoLock);
    for (auto &t : m_typeInfos) {
        if (t.first == guid) {
            t.second->AddRef();
            *out = t.second;
            return S_OK;
        }
    }
    ITypeInfo *ti = nullptr;
    HRESULT hr = plat::loadRegTypeInfo(*m_typeLib.libid, 1, 0, m_typeLib.lcid, guid, &ti);
    if (FAILED(hr)) return hr;
    m_typeInfos.emplace_back(guid, ti);
    ti->AddRef();
    *out = ti;
    return S_OK;
}

void ComModule::releaseTypeInfos() {
    std::lock_guard<std::mutex> g(m_typeInfoLock);
    for (auto &t : m_typeInfos) t.second->Release();
    m_typeInfos.clear();
}

HRESULT ComModule::getClassObject(REFCLSID rclsid, REFIID riid, void **ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    for (size_t i = 0; i < m_map.size(); ++i) {
        if (*m_map[i].clsid != rclsid) continue;
        ComClassFactory *f;
        {
            // Two threads asking at once must not make two class objects.
            std::lock_guard<std::mutex> g(m_factoryLock);
            if (!m_factories[i]) m_factories[i] = new (std::nothrow) ComClassFactory(*this, m_map[i].create);
            f = m_factories[i];
        }
        if (!f) return E_OUTOFMEMORY;
        return f->QueryInterface(riid, ppv);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT ComModule::runScripts(const std::string &modulePath, bool registering) {
    for (auto &e : m_map) {
        HRESULT hr = S_OK;
        if (e.registryScript != 0) {
            std::string script;
            if (!plat::comModuleResource(m_instance, m_path, "REGISTRY", e.registryScript, script))
                return kResourceNotFound;
            hr = ComRegistrar::runScript(script, modulePath, registering);
        } else if (e.keys) {
            hr = registering ? ComRegistrar::registerClass(*e.keys, modulePath, *m_typeLib.libid)
                             : ComRegistrar::unregisterClass(*e.keys);
        }
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT ComModule::registerServer() {
    // A loaded library registers the file it was loaded from.
    const std::string path = plat::comModulePath(this, m_path);
    HRESULT hr = runScripts(path, true);
    if (FAILED(hr)) return hr;
    // The system registers the embedded library itself; the stand-in runtime
    // has no type libraries, and the same keys are recorded here.
    if (systemTypeLib()) return plat::registerTypeLibOfModule(path);
    return ComRegistrar::registerTypeLib(*m_typeLib.libid, m_typeLib.doc, m_typeLib.lcid, path,
                                         m_typeLib.interfaces);
}

HRESULT ComModule::unregisterServer() {
    HRESULT hr = runScripts(plat::comModulePath(this, m_path), false);
    if (FAILED(hr)) return hr;
    if (systemTypeLib()) {
        // Type information loaded from the library goes with its registration.
        releaseTypeInfos();
        return plat::unregisterTypeLib(*m_typeLib.libid, 1, 0, m_typeLib.lcid);
    }
    return ComRegistrar::unregisterTypeLib(*m_typeLib.libid, m_typeLib.interfaces);
}

void ComModule::attach(void *instance, plat::DllGetClassObjectFn getClassObject,
                       plat::DllCanUnloadNowFn canUnloadNow) {
    m_instance = instance;
    // Nothing here needs to hear of threads coming and going.
    plat::comDisableThreadCalls(instance);
    for (auto &r : m_resources) plat::comAnnounceResource(m_path, r.type, r.id, r.data, r.size);
    plat::comAnnounceModule(m_path, getClassObject, canUnloadNow);
}

void ComModule::detach() {
    {
        std::lock_guard<std::mutex> g(m_factoryLock);
        for (auto &f : m_factories) {
            if (f) f->Release();
            f = nullptr;
        }
    }
    releaseTypeInfos();
}
