// The module of the sibling components this component works with (the
// e-mail object, the e-mail bundle, the string array and the certificate): a separate
// in-process server with its own registration and entry points.
#pragma once

#include "com/ComModule.h"

ComModule &siblingModule();

namespace sibling {
BOOL DllMain(void *instance, uint32_t reason, void *reserved);
HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void **ppv);
HRESULT DllCanUnloadNow();
HRESULT DllRegisterServer();
HRESULT DllUnregisterServer();
}  // namespace sibling
