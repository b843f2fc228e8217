// The IMAP component's module: its object map of three classes (the IMAP
// control object, the mailbox list, the message set), its type library and
// its entry points.
#pragma once

#include "com/ComModule.h"

ComModule &velbrinImapModule();
// The module's resources that the build compiles into the library where
// modules carry none of their own (the registry scripts REGISTRY 101 to 103
// of com/res); empty on Windows, whose library holds them as resources.
std::vector<ComModule::Resource> velbrinImapResources();

// The module's entry points (the compiler for Windows gives DllMain the
// unmangled name the loader calls).
BOOL DllMain(void *instance, uint32_t reason, void *reserved);
HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void **ppv);
HRESULT DllCanUnloadNow();
HRESULT DllRegisterServer();
HRESULT DllUnregisterServer();

const uint32_t DLL_PROCESS_DETACH = 0;
const uint32_t DLL_PROCESS_ATTACH = 1;
