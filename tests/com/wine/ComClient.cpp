// A client of the registered IMAP component, built on the system's own COM
// headers (not the library's): it finds the class by ProgID, drives the object
// only through IDispatch, listens on its event connection point, and runs a
// session against the IMAP server on 127.0.0.1 whose port it is given. Prints
// a final "N passed, M failed" line.
//   velbrin_com_client.exe PORT MAILBOX
#include <ocidl.h>
#include <oleauto.h>
#include <olectl.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

int g_pass = 0, g_fail = 0;

void check(bool ok, const char *what, const std::wstring &detail = std::wstring()) {
    (ok ? g_pass : g_fail)++;
    std::printf("%s %s", ok ? "ok  " : "FAIL", what);
    if (!ok && !detail.empty()) std::printf(" [%ls]", detail.c_str());
    std::printf("\n");
}

// The events interface of the IMAP object.
const GUID kEventsIid = {0xDE5E2006, 0xB937, 0x40AA, {0x94, 0x4E, 0x84, 0x78, 0xD3, 0x03, 0x29, 0xDB}};

// A variant that clears itself.
struct Var {
    VARIANT v;
    Var() { VariantInit(&v); }
    explicit Var(long n) {
        VariantInit(&v);
        v.vt = VT_I4;
        v.lVal = n;
    }
    explicit Var(const wchar_t *s) {
        VariantInit(&v);
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocString(s);
    }
    Var(const Var &) = delete;
    Var &operator=(const Var &) = delete;
    ~Var() { VariantClear(&v); }
    long asLong() const { return v.vt == VT_I4 ? v.lVal : v.vt == VT_BOOL ? (v.boolVal ? 1 : 0) : -9999; }
    std::wstring asText() const {
        return v.vt == VT_BSTR && v.bstrVal ? std::wstring(v.bstrVal) : std::wstring();
    }
    IDispatch *asDispatch() const { return v.vt == VT_DISPATCH ? v.pdispVal : nullptr; }
};

DISPID idOf(IDispatch *d, const wchar_t *name) {
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR n = const_cast<LPOLESTR>(name);
    d->GetIDsOfNames(IID_NULL, &n, 1, LOCALE_USER_DEFAULT, &id);
    return id;
}

// Arguments in call order; the frame holds them last first.
HRESULT invoke(IDispatch *d, const wchar_t *name, WORD flags, std::vector<VARIANT> args, Var *result) {
    std::vector<VARIANT> rev(args.rbegin(), args.rend());
    DISPPARAMS dp = {rev.empty() ? nullptr : rev.data(), nullptr, static_cast<UINT>(rev.size()), 0};
    DISPID put = DISPID_PROPERTYPUT;
    if (flags == DISPATCH_PROPERTYPUT) {
        dp.rgdispidNamedArgs = &put;
        dp.cNamedArgs = 1;
    }
    return d->Invoke(idOf(d, name), IID_NULL, LOCALE_USER_DEFAULT, flags, &dp, result ? &result->v : nullptr,
                     nullptr, nullptr);
}

long callLong(IDispatch *d, const wchar_t *name, std::vector<VARIANT> args) {
    Var r;
    HRESULT hr = invoke(d, name, DISPATCH_METHOD, args, &r);
    return SUCCEEDED(hr) ? r.asLong() : -1;
}

std::wstring getText(IDispatch *d, const wchar_t *name) {
    Var r;
    invoke(d, name, DISPATCH_PROPERTYGET, {}, &r);
    return r.asText();
}

VARIANT arg(const Var &v) {
    return v.v;  // a shallow copy: the Var keeps ownership
}

// The event sink: counts what the object fires and keeps the progress names.
struct Sink : IDispatch {
    LONG refs = 1;
    int percentDone = 0, abortChecks = 0;
    std::vector<std::wstring> infoNames;
    bool badFrame = false;

    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override {
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == kEventsIid) {
            *ppv = static_cast<IDispatch *>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&refs); }
    STDMETHODIMP_(ULONG) Release() override { return InterlockedDecrement(&refs); }  // lives on the stack
    STDMETHODIMP GetTypeInfoCount(UINT *n) override {
        *n = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo **) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR *, UINT, LCID, DISPID *) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS *p, VARIANT *, EXCEPINFO *,
                        UINT *) override {
        switch (id) {
            case 1:  // PercentDone(long)
                ++percentDone;
                break;
            case 2:  // AbortCheck(long *abort): a by-reference long, left at "go on"
                ++abortChecks;
                if (p->cArgs != 1 || p->rgvarg[0].vt != (VT_BYREF | VT_I4)) badFrame = true;
                break;
            case 3:  // ProgressInfo(name, value)
                if (p->cArgs != 2 || p->rgvarg[1].vt != VT_BSTR || p->rgvarg[0].vt != VT_BSTR)
                    badFrame = true;
                else
                    infoNames.push_back(p->rgvarg[1].bstrVal ? p->rgvarg[1].bstrVal : L"");
                break;
            default:
                badFrame = true;
        }
        return S_OK;
    }
    bool saw(const wchar_t *name) const {
        for (auto &n : infoNames)
            if (n == name) return true;
        return false;
    }
};

std::wstring widen(const char *s) {
    int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
    std::wstring w(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1) MultiByteToWideChar(CP_UTF8, 0, s, -1, &w[0], n);
    return w;
}

void session(IDispatch *imap, long port, const std::wstring &box) {
    // A refused connection is a failure with the reason in the log.
    {
        Var badPort(1L);
        invoke(imap, L"Port", DISPATCH_PROPERTYPUT, {arg(badPort)}, nullptr);
        Var host(L"127.0.0.1");
        check(callLong(imap, L"Connect", {arg(host)}) == 0, "Connect to a closed port fails");
        std::wstring log = getText(imap, L"LastErrorText");
        check(log.find(L"WSAECONNREFUSED") != std::wstring::npos, "the refusal is in LastErrorText", log);
    }
    Var portVar(port);
    invoke(imap, L"Port", DISPATCH_PROPERTYPUT, {arg(portVar)}, nullptr);

    IConnectionPointContainer *cpc = nullptr;
    IConnectionPoint *cp = nullptr;
    Sink sink;
    DWORD cookie = 0;
    check(SUCCEEDED(imap->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void **>(&cpc))),
          "IConnectionPointContainer");
    if (cpc) check(SUCCEEDED(cpc->FindConnectionPoint(kEventsIid, &cp)), "FindConnectionPoint(events)");
    if (cp) check(SUCCEEDED(cp->Advise(static_cast<IDispatch *>(&sink), &cookie)) && cookie != 0, "Advise");

    Var host(L"127.0.0.1"), user(L"alice"), pass(L"secret1");
    check(callLong(imap, L"Connect", {arg(host)}) == 1, "Connect", getText(imap, L"LastErrorText"));
    check(callLong(imap, L"Login", {arg(user), arg(pass)}) == 1, "Login", getText(imap, L"LastErrorText"));
    check(sink.saw(L"ImapCmdSent") && !sink.badFrame, "events reach the sink with their arguments");

    Var boxVar(box.c_str());
    check(callLong(imap, L"CreateMailbox", {arg(boxVar)}) == 1, "CreateMailbox",
          getText(imap, L"LastErrorText"));
    Var mime(
        L"From: Alice <alice@example.test>\r\nTo: Bob <bob@example.test>\r\n"
        L"Subject: =?utf-8?B?R3LDvMOfZSDigqw=?=\r\nMIME-Version: 1.0\r\n"
        L"Content-Type: text/plain; charset=utf-8\r\n\r\nHello from Wine\r\n");
    check(callLong(imap, L"AppendMime", {arg(boxVar), arg(mime)}) == 1, "AppendMime",
          getText(imap, L"LastErrorText"));
    check(callLong(imap, L"SelectMailbox", {arg(boxVar)}) == 1, "SelectMailbox",
          getText(imap, L"LastErrorText"));

    Var empty(L""), star(L"*"), list;
    HRESULT hr = invoke(imap, L"ListMailboxes", DISPATCH_METHOD, {arg(empty), arg(star)}, &list);
    bool found = false;
    if (SUCCEEDED(hr) && list.asDispatch()) {
        Var count;
        invoke(list.asDispatch(), L"Count", DISPATCH_PROPERTYGET, {}, &count);
        for (long i = 0; i < count.asLong(); ++i) {
            Var idx(i), name;
            invoke(list.asDispatch(), L"GetName", DISPATCH_METHOD, {arg(idx)}, &name);
            found |= name.asText() == box;
        }
    }
    check(found, "ListMailboxes names the new mailbox");

    Var all(L"ALL"), uid(1L), set;
    hr = invoke(imap, L"Search", DISPATCH_METHOD, {arg(all), arg(uid)}, &set);
    Var setCount;
    if (SUCCEEDED(hr) && set.asDispatch())
        invoke(set.asDispatch(), L"Count", DISPATCH_PROPERTYGET, {}, &setCount);
    check(setCount.asLong() == 1, "Search ALL finds the one message");

    Var one(1L), byNumber(0L), email;
    hr = invoke(imap, L"FetchSingle", DISPATCH_METHOD, {arg(one), arg(byNumber)}, &email);
    check(SUCCEEDED(hr) && email.asDispatch(), "FetchSingle gives an e-mail object",
          getText(imap, L"LastErrorText"));
    if (email.asDispatch()) {
        std::wstring subject = getText(email.asDispatch(), L"Subject");
        check(subject == L"Gr\u00fc\u00dfe \u20ac", "the fetched Subject is decoded", subject);
    }
    Var mimeOut;
    hr = invoke(imap, L"FetchSingleAsMime", DISPATCH_METHOD, {arg(one), arg(byNumber)}, &mimeOut);
    check(SUCCEEDED(hr) && mimeOut.asText().find(L"Hello from Wine") != std::wstring::npos,
          "FetchSingleAsMime gives the message");

    if (cp) {
        check(SUCCEEDED(cp->Unadvise(cookie)), "Unadvise");
        size_t heard = sink.infoNames.size();
        callLong(imap, L"Logout", {});
        check(sink.infoNames.size() == heard, "no events after Unadvise");
        check(cp->Unadvise(cookie) == CONNECT_E_NOCONNECTION, "a second Unadvise is refused");
        cp->Release();
    }
    if (cpc) cpc->Release();
    callLong(imap, L"Disconnect", {});
    check(sink.refs == 1, "the object keeps no reference to the sink");
}

// A client in the multithreaded apartment gets the apartment-model object
// through the system's marshaling of IDispatch: arguments, results and the
// failure log cross the apartments.
void fromTheMultithreadedApartment(const CLSID &clsid) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    IDispatch *imap = nullptr;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                  reinterpret_cast<void **>(&imap));
    check(SUCCEEDED(hr) && imap, "CoCreateInstance from the multithreaded apartment");
    if (imap) {
        Var badPort(1L), host(L"127.0.0.1"), got;
        invoke(imap, L"Port", DISPATCH_PROPERTYPUT, {arg(badPort)}, nullptr);
        invoke(imap, L"Port", DISPATCH_PROPERTYGET, {}, &got);
        check(got.asLong() == 1, "a property across apartments");
        check(callLong(imap, L"Connect", {arg(host)}) == 0 &&
                  getText(imap, L"LastErrorText").find(L"WSAECONNREFUSED") != std::wstring::npos,
              "a method and its failure log across apartments");
        imap->Release();
    }
    CoUninitialize();
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PORT MAILBOX\n", argv[0]);
        return 2;
    }
    long port = std::strtol(argv[1], nullptr, 10);
    std::wstring box = widen(argv[2]);
    CoInitialize(nullptr);

    CLSID clsid = {}, viaCurVer = {};
    check(SUCCEEDED(CLSIDFromProgID(L"Velbrin.Imap", &clsid)), "CLSIDFromProgID(Velbrin.Imap)");
    check(SUCCEEDED(CLSIDFromProgID(L"VelbrinImap.VelbrinImap", &viaCurVer)) && viaCurVer == clsid,
          "the version-independent ProgID names the same class");
    IDispatch *imap = nullptr;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                  reinterpret_cast<void **>(&imap));
    check(SUCCEEDED(hr) && imap, "CoCreateInstance(IDispatch)");
    if (imap) {
        check(idOf(imap, L"port") == idOf(imap, L"PORT") && idOf(imap, L"Port") != DISPID_UNKNOWN,
              "names are found without regard to case");
        DISPID id = 0;
        LPOLESTR bad = const_cast<LPOLESTR>(L"NoSuchMember");
        check(imap->GetIDsOfNames(IID_NULL, &bad, 1, 0, &id) == DISP_E_UNKNOWNNAME && id == DISPID_UNKNOWN,
              "an unknown name is DISP_E_UNKNOWNNAME");
        DISPPARAMS none = {nullptr, nullptr, 0, 0};
        check(imap->Invoke(0x7FFF0000, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr) ==
                  DISP_E_MEMBERNOTFOUND,
              "an unknown id is DISP_E_MEMBERNOTFOUND");

        Var n(4321L), got;
        invoke(imap, L"ConnectTimeout", DISPATCH_PROPERTYPUT, {arg(n)}, nullptr);
        invoke(imap, L"ConnectTimeout", DISPATCH_PROPERTYGET, {}, &got);
        check(got.asLong() == 4321, "a long property round trip");
        const wchar_t *text = L"gr\u00fc\u00df dich \u20ac \U0001F600";
        Var t(text);
        invoke(imap, L"Domain", DISPATCH_PROPERTYPUT, {arg(t)}, nullptr);
        check(getText(imap, L"Domain") == text, "a string property round trip keeps non-ASCII text",
              getText(imap, L"Domain"));

        session(imap, port, box);
        // A live object keeps the server loaded; once the last one is gone the
        // runtime may unload it, and a later creation loads it again.
        CoFreeUnusedLibrariesEx(0, 0);
        check(GetModuleHandleW(L"velbrinimap.dll") != nullptr, "a live object keeps the server loaded");
        check(imap->Release() == 0, "the last Release frees the object");
        CoFreeUnusedLibrariesEx(0, 0);
        check(GetModuleHandleW(L"velbrinimap.dll") == nullptr, "the server is unloaded when nothing is left");
        IDispatch *again = nullptr;
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                              reinterpret_cast<void **>(&again));
        check(SUCCEEDED(hr) && again, "a reloaded server creates objects again");
        if (again) {
            Var p;
            invoke(again, L"Port", DISPATCH_PROPERTYGET, {}, &p);
            check(p.asLong() == 143, "a new object starts from the defaults");
            again->Release();
        }
    }
    std::thread mta(fromTheMultithreadedApartment, clsid);
    mta.join();
    CoUninitialize();
    std::printf("%d passed, %d failed\n", g_pass, g_fail);
    return g_fail != 0;
}
