// An in-process server module: its object map (class id, creation, registry
// script, in map order), its instance handle, its lock count (live objects and LockServer locks),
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

struct ITypeInfo;

class ComModule {
public:
    struct Entry {
        const CLSID *clsid;
        ComClassFactory::CreateFn create;
        // The number of the class's REGISTRY resource, run by the registrar;
        // 0 when the class's keys come from the table below instead.
        int registryScript;
        const ComRegistrar::ClassScript *keys;
    };
    // A resource of the module compiled into the library, for platforms whose
    // modules carry none of their own; announced to the runtime on attach.
    struct Resource {
        const char *type;
        int id;
        const char *data;
        size_t size;
    };
    // The type library: its id, documentation string and locale, whether it
    // is embedded in the module file (resource TYPELIB 1, registered through
    // the system's type-library calls where there are any), and the
    // interfaces it declares (whose keys its registration writes).
    struct TypeLib {
        const GUID *libid;
        const char *doc;
        LCID lcid;
        bool embedded;
        std::vector<ComRegistrar::InterfaceEntry> interfaces;
    };
    ComModule(const char *modulePath, TypeLib typeLib, std::vector<Entry> map,
              std::vector<Resource> resources = std::vector<Resource>());
    ~ComModule();

    void lock() { ++m_locks; }
    void unlock() { --m_locks; }
    int32_t lockCount() const { return m_locks; }
    const std::string &modulePath() const { return m_path; }
    const GUID &libid() const { return *m_typeLib.libid; }
    // The type information of an interface or coclass of the registered type
    // library, loaded once and kept until the module detaches (one reference
    // for the caller).
    HRESULT typeInfo(const GUID &guid, ITypeInfo **out);

    HRESULT getClassObject(REFCLSID rclsid, REFIID riid, void **ppv);
    HRESULT canUnloadNow() const { return m_locks == 0 ? S_OK : S_FALSE; }
    HRESULT registerServer();
    HRESULT unregisterServer();
    // Process attach: the instance handle is kept, thread attach and detach
    // notifications are turned off, and the runtime learns where this
    // module's entry points and resources are.
    void attach(void *instance, plat::DllGetClassObjectFn getClassObject,
                plat::DllCanUnloadNowFn canUnloadNow);
    void *instance() const { return m_instance; }
    // Process detach: the cached class objects are released.
    void detach();
    bool typeLibRegistered() const { return ComRegistrar::isTypeLibRegistered(*m_typeLib.libid); }

private:
    void releaseTypeInfos();
    // Whether registration goes through the system's type-library calls.
    bool systemTypeLib() const;

    // Runs each entry's registry script (or writes its table) in map order.
    HRESULT runScripts(const std::string &modulePath, bool registering);

    std::string m_path;
    TypeLib m_typeLib;
    std::vector<Entry> m_map;
    std::vector<Resource> m_resources;
    void *m_instance = nullptr;
    // Loaded type information, by GUID; objects of any apartment share it.
    std::vector<std::pair<GUID, ITypeInfo *>> m_typeInfos;
    std::mutex m_typeInfoLock;
    std::vector<ComClassFactory *> m_factories;  // by map index, made on first request
    std::mutex m_factoryLock;
    // Objects of different apartments may come and go at once.
    std::atomic<int32_t> m_locks;
};
