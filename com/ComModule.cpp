#include "com/ComModule.h"

ComModule::ComModule(const char *modulePath, const GUID &libid, const char *libDoc, std::vector<Entry> map,
                     std::vector<ComRegistrar::InterfaceEntry> interfaces)
    : m_path(modulePath),
      m_libid(libid),
      m_libDoc(libDoc),
      m_map(std::move(map)),
      m_interfaces(std::move(interfaces)),
      m_factories(m_map.size(), nullptr),
      m_locks(0) {}

HRESULT ComModule::getClassObject(REFCLSID rclsid, REFIID riid, void **ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    for (size_t i = 0; i < m_map.size(); ++i) {
        if (*m_map[i].script.clsid != rclsid) continue;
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

HRESULT ComModule::registerServer() {
    // A loaded library registers the file it was loaded from.
    const std::string path = plat::comModulePath(this, m_path);
    for (auto &e : m_map) {
        HRESULT hr = ComRegistrar::registerClass(e.script, path, m_libid);
        if (FAILED(hr)) return hr;
    }
    return ComRegistrar::registerTypeLib(m_libid, m_libDoc, path, m_interfaces);
}

HRESULT ComModule::unregisterServer() {
    for (auto &e : m_map) {
        HRESULT hr = ComRegistrar::unregisterClass(e.script);
        if (FAILED(hr)) return hr;
    }
    return ComRegistrar::unregisterTypeLib(m_libid, m_interfaces);
}

void ComModule::attach(plat::DllGetClassObjectFn getClassObject, plat::DllCanUnloadNowFn canUnloadNow) {
    plat::comAnnounceModule(m_path, getClassObject, canUnloadNow);
}

void ComModule::detach() {
    std::lock_guard<std::mutex> g(m_factoryLock);
    for (auto &f : m_factories) {
        if (f) f->Release();
        f = nullptr;
    }
}
