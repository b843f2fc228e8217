// The IMAP component's module: its object map of three classes (the IMAP
// control object, the mailbox list, the message set), its type library and
// its entry points.
#pragma once

#include "com/ComModule.h"

ComModule &velbrinImapModule();

// The module's exported entry points.
BOOL DllMain(void *instance, uint32_t reason, void *reserved);
HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void **ppv);
HRESULT DllCanUnloadNow();
HRESULT DllRegisterServer();
HRESULT DllUnregisterServer();

const uint32_t DLL_PROCESS_DETACH = 0;
const uint32_t DLL_PROCESS_ATTACH = 1;
