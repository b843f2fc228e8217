/*
 * Ties four classes to one COM module: each CLSID is paired with its create function and the table
 * of its registry keys. The entry points at the end forward to that module for loading, class
 * objects, unloading and registration. The classes' constructors pass the same module to their
 * base, so they all share one instance.
 */
#include "com/SiblingModule.h"

#include "com/SiblingCert.h"
#include "com/SiblingEmail2.h"
#include "com/SiblingEmailBundle2.h"
#include "com/SiblingStringArray.h"
#include "com/VelbrinImapModule.h"

// The siblings' own type library id (theirs, not this component's).
static const GUID kSiblingLibid = {
    0x6A1B2C3D, 0x4E5F, 0x4A6B, {0x8C, 0x7D, 0x9E, 0x0F, 0x1A, 0x2B, 0x3C, 0x4D}};

// The siblings' registration, written from these tables.
static const ComRegistrar::ClassScript kEmail2Keys = {
    &CLSID_VelbrinEmail2,
    "Velbrin Email",
    {"Velbrin.Email2.1", "Velbrin.Email2", "VelbrinEmail2.VelbrinEmail2.1", "VelbrinEmail2.VelbrinEmail2"},
    false,
    false,
    0};
// The ProgIDs must keep the order ClassScript gives: versioned, independent, short versioned,
// short independent. Both flags are false, so neither the Insertable nor the control keys are
// asked for.
static const ComRegistrar::ClassScript kEmailBundle2Keys = {
    &CLSID_VelbrinEmailBundle2,
    "Velbrin Email Bundle",
    {"Velbrin.EmailBundle2.1", "Velbrin.EmailBundle2", "VelbrinEmail2.EmailBundle2.1",
     "VelbrinEmail2.EmailBundle2"},
    false,
    false,
    0};
static const ComRegistrar::ClassScript kStringArrayKeys = {
    &CLSID_VlStringArray,
    "Velbrin String Array",
    {"Velbrin.StringArray.1", "Velbrin.StringArray", "VelbrinEmail2.StringArray.1",
     "VelbrinEmail2.StringArray"},
    false,
    false,
    0};
// The short ProgIDs start with VelbrinCert here, whereas those of the other three classes start
// with VelbrinEmail2.
static const ComRegistrar::ClassScript kCertKeys = {
    &CLSID_VelbrinCert,
    "Velbrin Certificate",
    {"Velbrin.Cert.1", "Velbrin.Cert", "VelbrinCert.VelbrinCert.1", "VelbrinCert.VelbrinCert"},
    false,
    false,
    0};

// Built on the first call, whichever entry point or constructor makes it, so no other file depends
// on the order of static initialization. Since C++11 concurrent first calls still build it once. A
// new class needs a row here as well as its key table.
ComModule &siblingModule() {
    static ComModule module(
        "velbrin-siblings",
        // The interfaces are those the IMAP component's type library declares;
        // its registration gives them their marshaller.
        {&kSiblingLibid, "Velbrin sibling components", 0, false, {}},
        {
            {&CLSID_VelbrinEmail2, &SiblingEmail2::create, 0, &kEmail2Keys},
            {&CLSID_VelbrinEmailBundle2, &SiblingEmailBundle2::create, 0, &kEmailBundle2Keys},
            {&CLSID_VlStringArray, &SiblingStringArray::create, 0, &kStringArrayKeys},
            {&CLSID_VelbrinCert, &SiblingCert::create, 0, &kCertKeys},
        });
    return module;
}

namespace sibling {

// Inside this namespace the two addresses are those of the functions below, not of global ones
// with the same names. Thread notifications fall through, and the result is 1 for every reason.
BOOL DllMain(void *instance, uint32_t reason, void *) {
    if (reason == DLL_PROCESS_ATTACH)
        siblingModule().attach(instance, &DllGetClassObject, &DllCanUnloadNow);
    else if (reason == DLL_PROCESS_DETACH)
        siblingModule().detach();
    return 1;
}

HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void **ppv) {
    return siblingModule().getClassObject(rclsid, riid, ppv);
}
// The answer comes from the module that the objects' constructors are given, so it covers all four
// classes together.
HRESULT DllCanUnloadNow() {
    return siblingModule().canUnloadNow();
}
HRESULT DllRegisterServer() {
    return siblingModule().registerServer();
}
// Works from the same class list as registration, so a row added to the module is covered by both.
HRESULT DllUnregisterServer() {
    return siblingModule().unregisterServer();
}

}  // namespace sibling
