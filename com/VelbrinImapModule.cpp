#include "com/VelbrinImapModule.h"

#include "com/CVelbrinImap.h"
#include "com/CVelbrinMailboxes.h"
#include "com/CVelbrinMessageSet.h"

// The path registration writes as the in-process server of the three classes
// (the library file's name on the real platform).
static const char kModulePath[] = "velbrinimap.dll";

ComModule &velbrinImapModule() {
    static ComModule module(kModulePath,
                            {&LIBID_VELBRINIMAPLib,
                             "Velbrin IMAP",
                             0x0409,
                             true,
                             {{&DIID__IVelbrinImapEvents, "_IVelbrinImapEvents", true},
                              {&IID_IVelbrinImap, "IVelbrinImap", false},
                              {&IID_IMailboxes, "IMailboxes", false},
                              {&IID_IMessageSet, "IMessageSet", false},
                              {&IID_IVelbrinEmail2, "IVelbrinEmail2", false},
                              {&IID_IVelbrinCert, "IVelbrinCert", false},
                              {&IID_IPublicKey, "IPublicKey", false},
                              {&IID_IPrivateKey, "IPrivateKey", false},
                              {&IID_IVlDateTime, "IVlDateTime", false},
                              {&IID_IVelbrinCSP, "IVelbrinCSP", false},
                              {&IID_IVlStringArray, "IVlStringArray", false},
                              {&IID_IVelbrinMime, "IVelbrinMime", false},
                              {&IID_IVelbrinEmailBundle2, "IVelbrinEmailBundle2", false},
                              {&IID_IVelbrinSshKey, "IVelbrinSshKey", false}}},
                            {
                                {&CLSID_VelbrinImap, &CVelbrinImap::create, 101, nullptr},
                                {&CLSID_mailboxes, &CVelbrinMailboxes::create, 102, nullptr},
                                {&CLSID_messageSet, &CVelbrinMessageSet::create, 103, nullptr},
                            },
                            velbrinImapResources());
    return module;
}

BOOL DllMain(void *instance, uint32_t reason, void *) {
    // Nothing of the system's own is built at load time.
    if (reason == DLL_PROCESS_ATTACH)
        velbrinImapModule().attach(instance, &DllGetClassObject, &DllCanUnloadNow);
    else if (reason == DLL_PROCESS_DETACH)
        velbrinImapModule().detach();
    return 1;
}

HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void **ppv) {
    return velbrinImapModule().getClassObject(rclsid, riid, ppv);
}
HRESULT DllCanUnloadNow() {
    return velbrinImapModule().canUnloadNow();
}
HRESULT DllRegisterServer() {
    return velbrinImapModule().registerServer();
}
HRESULT DllUnregisterServer() {
    return velbrinImapModule().unregisterServer();
}
