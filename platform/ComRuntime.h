// The object runtime of this platform: per-thread initialisation, creation of
// objects of in-process servers by class id (looked up in HKEY_CLASSES_ROOT
// of the registry stand-in), ProgID lookup following CurVer, and task memory.
// In-process servers are linked into the process; each announces itself under
// the module path that its registration writes as InprocServer32, with its
// class-object and unload entry points, and the runtime calls that module's
// entry points where a Windows loader would load the library. On Windows
// every call goes to the system's runtime, and announcing does nothing.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ComBase.h"

const uint32_t CLSCTX_INPROC_SERVER = 0x1;
const uint32_t CLSCTX_INPROC_HANDLER = 0x2;
const uint32_t CLSCTX_LOCAL_SERVER = 0x4;
const uint32_t CLSCTX_ALL = 0x17;
const HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106u);
const HRESULT HRESULT_MOD_NOT_FOUND = static_cast<HRESULT>(0x8007007Eu);

HRESULT CoInitialize(void *reserved);
HRESULT CoInitializeEx(void *reserved, uint32_t coInit);
void CoUninitialize();
HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown *pUnkOuter, uint32_t dwClsContext, REFIID riid,
                         void **ppv);
HRESULT CoGetClassObject(REFCLSID rclsid, uint32_t dwClsContext, void *pvReserved, REFIID riid, void **ppv);
HRESULT CLSIDFromProgID(const OLECHAR *progId, CLSID *clsid);
// Unloads nothing here (the modules are part of the process); asks each module
// whether it could be unloaded, as the real call does.
void CoFreeUnusedLibraries();
void *CoTaskMemAlloc(size_t n);
void CoTaskMemFree(void *p);

namespace plat {

typedef HRESULT (*DllGetClassObjectFn)(REFCLSID, REFIID, void **);
typedef HRESULT (*DllCanUnloadNowFn)();

// Announces an in-process server under its module path (the InprocServer32
// value it registers). A second announcement of the same path replaces the first.
void comAnnounceModule(const std::string &modulePath, DllGetClassObjectFn getClassObject,
                       DllCanUnloadNowFn canUnloadNow);
// Initialisation count of the calling thread (tests of the second-try path).
int comThreadInitCount();
// The path a module registers as its in-process server: on Windows the file
// of the loaded library whose image holds the address, elsewhere the fallback
// name the module announces itself under.
std::string comModulePath(const void *addressInModule, const std::string &fallback);

// A module's process attach: thread attach and detach notifications are
// turned off for the library loaded at the instance. Elsewhere the instance
// is only recorded, and comThreadCallsDisabled tells whether it was.
void comDisableThreadCalls(void *instance);
bool comThreadCallsDisabled(void *instance);

// A resource of a module, its bytes in out. On Windows it is read from the
// image of the library loaded at the instance (a null instance: the library
// holding this code); elsewhere, where modules are linked into the process and
// have no resource section, it is one that the module announced under its
// path. False when there is no such resource.
bool comModuleResource(void *instance, const std::string &modulePath, const char *type, int id,
                       std::string &out);
// Announces a resource of the module under its path (nothing on Windows, whose
// modules carry their resources). A second announcement replaces the first.
void comAnnounceResource(const std::string &modulePath, const char *type, int id, const char *data,
                         size_t size);

}  // namespace plat
