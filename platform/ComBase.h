// The component-object model's base types on this platform: result codes,
// GUIDs, and the interfaces every object and class factory answers (IUnknown,
// IDispatch, IClassFactory). Interfaces are abstract classes of pure virtual
// operations with no virtual destructor, so that the vtable holds exactly the
// operations in declaration order: IUnknown is slots 0 to 2, IDispatch 3 to 6.
// Text in these interfaces is UTF-16 (OLECHAR is char16_t on every host).
// On Windows these declarations have the system's 64-bit layouts, so objects,
// strings and values pass to and from the system's runtime unchanged.
#pragma once

#include <cstdint>
#include <string>

typedef int32_t HRESULT;
typedef uint32_t ULONG;
// The automation "long": 32 bits on every host.
typedef int32_t LONG;
typedef int32_t DISPID;
typedef uint32_t LCID;
typedef char16_t OLECHAR;
typedef OLECHAR *BSTR;
typedef int32_t BOOL;
typedef uint16_t VARTYPE;
typedef int16_t VARIANT_BOOL;
typedef double DATE;

const HRESULT S_OK = 0;
const HRESULT S_FALSE = 1;
const HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
const HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
const HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
const HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
const HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
const HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
const HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
const HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
const HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
const HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
const HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u);
const HRESULT CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3u);
const HRESULT DISP_E_UNKNOWNINTERFACE = static_cast<HRESULT>(0x80020001u);
const HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003u);
const HRESULT DISP_E_PARAMNOTFOUND = static_cast<HRESULT>(0x80020004u);
const HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
const HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006u);
const HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000Eu);
const HRESULT TYPE_E_LIBNOTREGISTERED = static_cast<HRESULT>(0x8002801Du);

inline bool SUCCEEDED(HRESULT hr) {
    return hr >= 0;
}
inline bool FAILED(HRESULT hr) {
    return hr < 0;
}

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
typedef GUID IID;
typedef GUID CLSID;
typedef const GUID &REFIID;
typedef const GUID &REFCLSID;
typedef const GUID &REFGUID;

bool operator==(const GUID &a, const GUID &b);
inline bool operator!=(const GUID &a, const GUID &b) {
    return !(a == b);
}
bool IsEqualGUID(const GUID &a, const GUID &b);

namespace plat {
// Registry form: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hex.
std::string guidToRegistryString(const GUID &g);
// Reads the registry form (braces optional, any case); false when malformed.
bool guidFromString(const char *text, GUID &out);
}  // namespace plat

extern const IID IID_NULL;
extern const IID IID_IUnknown;
extern const IID IID_IDispatch;
extern const IID IID_IClassFactory;

const LCID LOCALE_USER_DEFAULT = 0x400;
const LCID LOCALE_SYSTEM_DEFAULT = 0x800;

const uint16_t DISPATCH_METHOD = 1;
const uint16_t DISPATCH_PROPERTYGET = 2;
const uint16_t DISPATCH_PROPERTYPUT = 4;
const uint16_t DISPATCH_PROPERTYPUTREF = 8;
const DISPID DISPID_VALUE = 0;
const DISPID DISPID_UNKNOWN = -1;
const DISPID DISPID_PROPERTYPUT = -3;

struct VARIANT;
struct ITypeInfo;

struct DISPPARAMS {
    VARIANT *rgvarg;  // last parameter first
    DISPID *rgdispidNamedArgs;
    uint32_t cArgs;
    uint32_t cNamedArgs;
};

struct EXCEPINFO {
    uint16_t wCode;
    uint16_t wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    uint32_t dwHelpContext;
    void *pvReserved;
    HRESULT (*pfnDeferredFillIn)(EXCEPINFO *);
    HRESULT scode;
};

struct IUnknown {
    virtual HRESULT QueryInterface(REFIID riid, void **ppv) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
};

struct IDispatch : public IUnknown {
    virtual HRESULT GetTypeInfoCount(uint32_t *pctinfo) = 0;
    virtual HRESULT GetTypeInfo(uint32_t iTInfo, LCID lcid, ITypeInfo **ppTInfo) = 0;
    virtual HRESULT GetIDsOfNames(REFIID riid, OLECHAR **rgszNames, uint32_t cNames, LCID lcid,
                                  DISPID *rgDispId) = 0;
    virtual HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, uint16_t wFlags,
                           DISPPARAMS *pDispParams, VARIANT *pVarResult, EXCEPINFO *pExcepInfo,
                           uint32_t *puArgErr) = 0;
};

struct IClassFactory : public IUnknown {
    virtual HRESULT CreateInstance(IUnknown *pUnkOuter, REFIID riid, void **ppvObject) = 0;
    virtual HRESULT LockServer(BOOL fLock) = 0;
};
