// An in-process server module: its object map (class id, creation, registry
// script, in map order), its lock count (live objects and LockServer locks),
// the class objects made on first request and kept until the module detaches,
// registration and unregistration, and its announcement to the object runtime
// under the module path its registration writes.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "com/ComClassFactory.h"
#include "com/ComRegistrar.h"
#include "platform/ComRuntime.h"

class ComModule {
public:
    struct Entry {
        ComRegistrar::ClassScript script;
        ComClassFactory::CreateFn create;
    };
    ComModule(const char *modulePath, const GUID &libid, const char *libDoc, std::vector<Entry> map,
              std::vector<ComRegistrar::InterfaceEntry> interfaces);

    void lock() { ++m_locks; }
    void unlock() { --m_locks; }
    int32_t lockCount() const { return m_locks; }
    const std::string &modulePath() const { return m_path; }
    const GUID &libid() const { return m_libid; }

    HRESULT getClassObject(REFCLSID rclsid, REFIID riid, void **ppv);
    HRESULT canUnloadNow() const { return m_locks == 0 ? S_OK : S_FALSE; }
    HRESULT registerServer();
    HRESULT unregisterServer();
    // Process attach: the runtime learns where this module's entry points are.
    void attach(plat::DllGetClassObjectFn getClassObject, plat::DllCanUnloadNowFn canUnloadNow);
    // Process detach: the cached class objects are released.
    void detach();
    bool typeLibRegistered() const { return ComRegistrar::isTypeLibRegistered(m_libid); }

private:
    std::string m_path;
    GUID m_libid;
    const char *m_libDoc;
    std::vector<Entry> m_map;
    std::vector<ComRegistrar::InterfaceEntry> m_interfaces;
    std::vector<ComClassFactory *> m_factories;  // by map index, made on first request
    std::mutex m_factoryLock;
    // Objects of different apartments may come and go at once.
    std::atomic<int32_t> m_locks;
};
