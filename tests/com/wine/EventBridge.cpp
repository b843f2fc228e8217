// A test-only in-process server, "VelbrinTest.EventBridge", for script hosts
// that cannot sink events themselves. Connect(source, handler, iid, names)
// advises a forwarder on the source's connection point for the events
// interface iid; each event of dispatch id i (counted from 1) is passed on to
// the method of the handler named by the i-th entry of the comma-separated
// names, with the event's arguments. Handlers that answer GetIDsOfNames are
// called through IDispatch, others (script class instances) through
// IDispatchEx. Disconnect() unadvises.
#include <dispex.h>
#include <ocidl.h>
#include <oleauto.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

const CLSID kBridgeClsid = {0x5C1F0B6E, 0x2B7D, 0x4E43, {0x9A, 0x51, 0x7D, 0x0E, 0x64, 0x1B, 0x3C, 0x28}};
const wchar_t kBridgeClsidText[] = L"{5C1F0B6E-2B7D-4E43-9A51-7D0E641B3C28}";
const wchar_t kProgId[] = L"VelbrinTest.EventBridge";
// Not in the import library of this tool chain.
const IID kIidDispatchEx = {0xA6EF9860, 0xC720, 0x11D0, {0x93, 0x37, 0x00, 0xA0, 0xC9, 0x0D, 0xCA, 0xA9}};

// Set when the process attaches. Registration needs it so that GetModuleFileNameW returns this
// DLL's path, since a null module would give the host executable's.
HMODULE g_module = nullptr;
// Counts live Bridge objects only: their constructor raises it, their destructor lowers it, and
// BridgeCanUnloadNow reads it.
LONG g_objects = 0;

template <class T>
struct RefCounted : T {
    // Starts at 1, so whoever calls new owns a reference and must Release it after handing the
    // object on.
    LONG refs = 1;
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&refs); }
    STDMETHODIMP_(ULONG) Release() override {
        // The decremented value is kept in a local because refs is gone once the object has
        // deleted itself.
        LONG n = InterlockedDecrement(&refs);
        if (n == 0) delete this;
        return n;
    }
    // Must be virtual: Release deletes through this base, and the subclass destructors release the
    // handler or end the connection.
    virtual ~RefCounted() = default;
};

// IDispatch with no type information; subclasses answer names and calls.
struct DispatchBase : RefCounted<IDispatch> {
    // Also answers to iid, so that a source asking its sink for the events interface itself gets
    // the same IDispatch pointer.
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override {
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == iid) {
            *ppv = static_cast<IDispatch *>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP GetTypeInfoCount(UINT *n) override {
        *n = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo **) override { return E_NOTIMPL; }
    // The default adds nothing to what QueryInterface accepts; Connect overwrites it on a
    // forwarder.
    IID iid = IID_IDispatch;
};

// Calls one method of the handler by name.
HRESULT callHandler(IDispatch *handler, const std::wstring &name, DISPPARAMS *args) {
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR n = const_cast<LPOLESTR>(name.c_str());
    // Any failure here, not just an unknown name, leads on to the IDispatchEx route.
    if (SUCCEEDED(handler->GetIDsOfNames(IID_NULL, &n, 1, LOCALE_USER_DEFAULT, &id)))
        return handler->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, args, nullptr, nullptr,
                               nullptr);
    IDispatchEx *ex = nullptr;
    if (FAILED(handler->QueryInterface(kIidDispatchEx, reinterpret_cast<void **>(&ex))))
        return DISP_E_UNKNOWNNAME;
    // GetDispID takes a BSTR, so the name is copied for the lookup and freed straight after it.
    BSTR b = SysAllocString(name.c_str());
    HRESULT hr = ex->GetDispID(b, fdexNameCaseInsensitive, &id);
    SysFreeString(b);
    if (SUCCEEDED(hr))
        hr = ex->InvokeEx(id, LOCALE_USER_DEFAULT, DISPATCH_METHOD, args, nullptr, nullptr, nullptr);
    ex->Release();
    return hr;
}

struct Forwarder : DispatchBase {
    IDispatch *handler;
    std::vector<std::wstring> names;
    // Splits without trimming and keeps empty entries, because the position of a name is its event
    // id. "A,,C" gives "A", "" and "C"; an empty list gives one empty entry.
    Forwarder(IDispatch *h, const std::wstring &list) : handler(h) {
        // The forwarder outlives the Connect call, whose own reference to the handler goes when
        // its variants are cleared.
        handler->AddRef();
        size_t start = 0;
        for (;;) {
            size_t comma = list.find(L',', start);
            names.push_back(
                list.substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start));
            if (comma == std::wstring::npos) break;
            start = comma + 1;
        }
    }
    ~Forwarder() override { handler->Release(); }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR *, UINT, LCID, DISPID *) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS *p, VARIANT *, EXCEPINFO *,
                        UINT *) override {
        // Events without a name are accepted and ignored. With "A,,C", id 3 calls C, while ids 2
        // and 4 do nothing. Testing id < 1 first keeps id 0 from indexing entry -1.
        if (id < 1 || static_cast<size_t>(id) > names.size() || names[id - 1].empty()) return S_OK;
        // The handler's result is dropped, so the source sees success even when the call fails.
        // The arguments go on in the order they came.
        callHandler(handler, names[id - 1], p);
        return S_OK;
    }
};

struct Bridge : DispatchBase {
    IConnectionPoint *point = nullptr;
    // Meaningful only while point is not null.
    DWORD cookie = 0;
    Bridge() { InterlockedIncrement(&g_objects); }
    ~Bridge() override {
        disconnect();
        InterlockedDecrement(&g_objects);
    }
    // Can be called repeatedly: clearing point turns later calls into no-ops. Invoke and the
    // destructor both rely on that.
    void disconnect() {
        if (point) {
            point->Unadvise(cookie);
            point->Release();
            point = nullptr;
        }
    }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR *names, UINT count, LCID, DISPID *ids) override {
        if (count != 1) return E_INVALIDARG;
        // Names compare without regard to case, and the ids given here are the ones Invoke tests
        // for.
        if (!lstrcmpiW(names[0], L"Connect")) return ids[0] = 1, S_OK;
        if (!lstrcmpiW(names[0], L"Disconnect")) return ids[0] = 2, S_OK;
        ids[0] = DISPID_UNKNOWN;
        return DISP_E_UNKNOWNNAME;
    }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS *p, VARIANT *result, EXCEPINFO *,
                        UINT *) override {
        if (id == 2) {
            disconnect();
            return S_OK;
        }
        if (id != 1) return DISP_E_MEMBERNOTFOUND;
        if (p->cArgs != 4) return DISP_E_BADPARAMCOUNT;
        // Arguments arrive last first: source, handler, iid, names.
        VARIANT src, handler, iidText, names;
        // All four are initialised before any conversion, so the VariantClear calls at the end are
        // valid even if an early step fails and the rest are skipped.
        VariantInit(&src);
        VariantInit(&handler);
        VariantInit(&iidText);
        VariantInit(&names);
        HRESULT hr = VariantChangeType(&src, &p->rgvarg[3], 0, VT_DISPATCH);
        if (SUCCEEDED(hr)) hr = VariantChangeType(&handler, &p->rgvarg[2], 0, VT_DISPATCH);
        if (SUCCEEDED(hr)) hr = VariantChangeType(&iidText, &p->rgvarg[1], 0, VT_BSTR);
        if (SUCCEEDED(hr)) hr = VariantChangeType(&names, &p->rgvarg[0], 0, VT_BSTR);
        IID iid;
        if (SUCCEEDED(hr)) hr = IIDFromString(iidText.bstrVal, &iid);
        IConnectionPointContainer *cpc = nullptr;
        if (SUCCEEDED(hr))
            hr = src.pdispVal->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void **>(&cpc));
        // Runs even if a step above failed, so a failed Connect still ends the previous
        // connection; only a wrong argument count leaves it alone. It must precede
        // FindConnectionPoint, which overwrites point.
        disconnect();
        if (SUCCEEDED(hr)) hr = cpc->FindConnectionPoint(iid, &point);
        if (SUCCEEDED(hr)) {
            Forwarder *f = new Forwarder(handler.pdispVal, names.bstrVal);
            // Must be set before Advise, during which the source may query the forwarder for this
            // interface.
            f->iid = iid;
            hr = point->Advise(static_cast<IDispatch *>(f), &cookie);
            // Gives up the creation reference. After a successful Advise the source's reference
            // keeps the forwarder alive; if none was taken, it is deleted here and releases the
            // handler.
            f->Release();
            if (FAILED(hr)) {
                // With point null again, a later disconnect() won't call Unadvise with a cookie
                // that was never granted.
                point->Release();
                point = nullptr;
            }
        }
        if (cpc) cpc->Release();
        VariantClear(&src);
        VariantClear(&handler);
        VariantClear(&iidText);
        VariantClear(&names);
        // Callers may pass no result. On failure they get both VARIANT_FALSE and the error code.
        if (result) {
            VariantInit(result);
            result->vt = VT_BOOL;
            result->boolVal = SUCCEEDED(hr) ? VARIANT_TRUE : VARIANT_FALSE;
        }
        return hr;
    }
};

struct Factory : IClassFactory {
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override {
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory *>(this);
            // No AddRef is needed, since the one factory is a static object whose counts are
            // constants.
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }  // static
    STDMETHODIMP CreateInstance(IUnknown *outer, REFIID riid, void **ppv) override {
        if (outer) return CLASS_E_NOAGGREGATION;
        Bridge *b = new Bridge;
        HRESULT hr = b->QueryInterface(riid, ppv);
        // On success the caller's reference remains; if the interface was refused, this deletes
        // the bridge and g_objects drops back.
        b->Release();
        return hr;
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }
} g_factory;

LONG setKey(const std::wstring &path, const wchar_t *name, const std::wstring &value) {
    HKEY key;
    LONG err =
        RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    if (err) return err;
    // The size is in bytes and includes the terminator: "Apartment" is (9 + 1) * 2 = 20. A null
    // name sets the key's default value.
    err = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                         static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return err;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) g_module = instance;
    return TRUE;
}

extern "C" HRESULT WINAPI BridgeGetClassObject(REFCLSID clsid, REFIID riid, void **ppv) {
    if (clsid != kBridgeClsid) return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(riid, ppv);
}

extern "C" HRESULT WINAPI BridgeCanUnloadNow() {
    return g_objects == 0 ? S_OK : S_FALSE;
}

extern "C" HRESULT WINAPI BridgeRegisterServer() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(g_module, path, MAX_PATH);
    std::wstring clsidKey = std::wstring(L"CLSID\\") + kBridgeClsidText;
    // The first error stops the sequence, leaving keys already written in place. With no error, 0
    // converts to S_OK.
    LONG err = setKey(kProgId + std::wstring(L"\\CLSID"), nullptr, kBridgeClsidText);
    if (!err) err = setKey(clsidKey + L"\\InprocServer32", nullptr, path);
    if (!err) err = setKey(clsidKey + L"\\InprocServer32", L"ThreadingModel", L"Apartment");
    return HRESULT_FROM_WIN32(err);
}

extern "C" HRESULT WINAPI BridgeUnregisterServer() {
    // Results are ignored, so unregistering also succeeds when the keys don't exist.
    RegDeleteTreeW(HKEY_CLASSES_ROOT, kProgId);
    RegDeleteTreeW(HKEY_CLASSES_ROOT, (std::wstring(L"CLSID\\") + kBridgeClsidText).c_str());
    return S_OK;
}
