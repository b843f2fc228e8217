// The server module, registration, class objects, late binding and the
// properties of the IMAP control object, driven as a script host drives them.
#include <gtest/gtest.h>

#include <thread>

#include "com/CVelbrinImap.h"
#include "com/CVelbrinMessageSet.h"
#include "com/SiblingObjects.h"
#include "core/StringBuffer.h"
#include "tests/com/ComTestHost.h"

using namespace comtest;

TEST(ComServer, RegisteredProgIdsCreateTheirClasses) {
    setUpRegistry();
    struct Case {
        const char *progId;
        const IID *iid;
    } cases[] = {
        {"VelbrinImap.VelbrinImap.1", &IID_IVelbrinImap},
        {"VelbrinImap.VelbrinImap", &IID_IVelbrinImap},
        {"Velbrin.Imap.1", &IID_IVelbrinImap},
        {"Velbrin.Imap", &IID_IVelbrinImap},
        {"VelbrinImap.Mailboxes.1", &IID_IMailboxes},
        {"VelbrinImap.Mailboxes", &IID_IMailboxes},
        {"Velbrin.Mailboxes.1", &IID_IMailboxes},
        {"Velbrin.Mailboxes", &IID_IMailboxes},
        {"VelbrinImap.MessageSet.1", &IID_IMessageSet},
        {"VelbrinImap.MessageSet", &IID_IMessageSet},
        {"Velbrin.MessageSet.1", &IID_IMessageSet},
        {"Velbrin.MessageSet", &IID_IMessageSet},
    };
    for (auto &c : cases) {
        HRESULT hr;
        IDispatch *d = create(c.progId, &hr);
        ASSERT_EQ(hr, S_OK) << c.progId;
        IUnknown *face = nullptr;
        EXPECT_EQ(d->QueryInterface(*c.iid, reinterpret_cast<void **>(&face)), S_OK) << c.progId;
        if (face) face->Release();
        d->Release();
    }
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST(ComServer, RegistrationWritesTheScriptsAndUndoesThem) {
    setUpRegistry(false);
    const std::string once = dumpClassesRoot();
    ASSERT_EQ(DllRegisterServer(), S_OK);
    EXPECT_EQ(dumpClassesRoot(), once);  // twice is the same as once
    const std::string clsid = plat::guidToRegistryString(CLSID_VelbrinImap);
    const std::string lines[] = {
        "Velbrin.Imap [] = Velbrin Imap",
        "Velbrin.Imap\\CLSID [] = " + clsid,
        "Velbrin.Imap\\CurVer [] = Velbrin.Imap.1",
        "Velbrin.Imap.1\\Insertable",
        "CLSID\\" + clsid + "\\InprocServer32 [] = velbrinimap.dll",
        "CLSID\\" + clsid + "\\InprocServer32 [ThreadingModel] = Apartment",
        "CLSID\\" + clsid + "\\ToolboxBitmap32 [] = velbrinimap.dll, 216",
        "CLSID\\" + clsid + "\\MiscStatus\\1 [] = 132497",
        "CLSID\\" + clsid + "\\ProgID [] = VelbrinImap.VelbrinImap.1",
        "CLSID\\" + clsid + "\\TypeLib [] = " + plat::guidToRegistryString(LIBID_VELBRINIMAPLib),
        "CLSID\\" + plat::guidToRegistryString(CLSID_messageSet) +
            "\\ToolboxBitmap32 [] = velbrinimap.dll, 215",
        "Velbrin.Mailboxes [] = Mailboxes Class",
        "TypeLib\\" + plat::guidToRegistryString(LIBID_VELBRINIMAPLib) + "\\1.0 [] = Velbrin IMAP",
        "Interface\\" + plat::guidToRegistryString(IID_IVelbrinImap) + " [] = IVelbrinImap",
    };
    for (auto &l : lines) EXPECT_NE(once.find(l + "\n"), std::string::npos) << l;
    // The mailbox list is no control.
    const std::string mb = "CLSID\\" + plat::guidToRegistryString(CLSID_mailboxes);
    EXPECT_EQ(once.find(mb + "\\Control"), std::string::npos);
    EXPECT_EQ(once.find("Velbrin.Mailboxes.1\\Insertable"), std::string::npos);
    ASSERT_EQ(DllUnregisterServer(), S_OK);
    // Only the shared root keys themselves stay.
    EXPECT_EQ(dumpClassesRoot(), "CLSID\nInterface\nTypeLib\n");
}

TEST(ComServer, ClassObjectsAggregationAndModuleLocks) {
    setUpRegistry();
    IClassFactory *cf = nullptr;
    ASSERT_EQ(DllGetClassObject(CLSID_VelbrinImap, IID_IClassFactory, reinterpret_cast<void **>(&cf)), S_OK);
    GUID unknown = CLSID_VelbrinImap;
    unknown.Data1 ^= 1;
    void *p = &cf;
    EXPECT_EQ(DllGetClassObject(unknown, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(DllGetClassObject(CLSID_VelbrinImap, IID_IClassFactory, nullptr), E_POINTER);

    // An outer unknown may ask for IUnknown only; the inner object then answers through it.
    struct Outer : IUnknown {
        IUnknown *inner = nullptr;
        ULONG refs = 1;
        HRESULT QueryInterface(REFIID riid, void **ppv) override {
            if (riid == IID_IUnknown) {
                *ppv = this;
                AddRef();
                return S_OK;
            }
            return inner->QueryInterface(riid, ppv);
        }
        ULONG AddRef() override { return ++refs; }
        ULONG Release() override { return --refs; }
    } outer;
    void *obj = nullptr;
    EXPECT_EQ(cf->CreateInstance(&outer, IID_IDispatch, &obj), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(obj, nullptr);
    ASSERT_EQ(cf->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void **>(&outer.inner)), S_OK);
    IVelbrinImap *imap = nullptr;
    ASSERT_EQ(outer.QueryInterface(IID_IVelbrinImap, reinterpret_cast<void **>(&imap)), S_OK);
    ULONG before = outer.refs;
    IUnknown *back = nullptr;
    imap->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&back));
    EXPECT_EQ(back, &outer);  // the aggregate's identity is the outer object's
    EXPECT_EQ(outer.refs, before + 1);
    back->Release();
    imap->Release();
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    outer.inner->Release();  // the inner object goes
    EXPECT_EQ(DllCanUnloadNow(), S_OK);

    // A LockServer lock holds the module like a live object.
    cf->LockServer(1);
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    cf->LockServer(0);
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
    cf->Release();
}

TEST(ComServer, InterfacesErrorInfoAndObjectSafety) {
    setUpRegistry();
    IDispatch *d = create("Velbrin.Imap");
    ASSERT_NE(d, nullptr);
    struct Case {
        const IID *iid;
        bool answered;
    } cases[] = {{&IID_IVelbrinImap, true},      {&IID_IDispatch, true},
                 {&IID_ISupportErrorInfo, true}, {&IID_IConnectionPointContainer, true},
                 {&IID_IObjectSafety, true},     {&IID_IUnknown, true},
                 {&IID_IMailboxes, false},       {&IID_IClassFactory, false}};
    for (auto &c : cases) {
        IUnknown *u = nullptr;
        EXPECT_EQ(d->QueryInterface(*c.iid, reinterpret_cast<void **>(&u)),
                  c.answered ? S_OK : E_NOINTERFACE);
        if (u) u->Release();
    }
    ISupportErrorInfo *sei = nullptr;
    d->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void **>(&sei));
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IID_IVelbrinImap), S_OK);
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
    sei->Release();
    IObjectSafety *os = nullptr;
    d->QueryInterface(IID_IObjectSafety, reinterpret_cast<void **>(&os));
    uint32_t supported = 9, enabled = 9;
    EXPECT_EQ(os->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), S_OK);
    EXPECT_EQ(supported, 3u);
    EXPECT_EQ(enabled, 0u);
    EXPECT_EQ(os->SetInterfaceSafetyOptions(IID_IDispatch, 4, 4), E_FAIL);
    EXPECT_EQ(os->SetInterfaceSafetyOptions(IID_IDispatch, 3, 1), S_OK);
    os->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled);
    EXPECT_EQ(enabled, 1u);
    EXPECT_EQ(os->SetInterfaceSafetyOptions(IID_IMailboxes, 3, 1), E_NOINTERFACE);
    EXPECT_EQ(os->GetInterfaceSafetyOptions(IID_IMailboxes, &supported, &enabled), E_NOINTERFACE);
    EXPECT_EQ(supported, 0u);
    os->Release();
    d->Release();
}

TEST(ComServer, LateBindingNeedsTheRegisteredTypeLibrary) {
    setUpRegistry();
    IDispatch *d = create("Velbrin.Imap");
    ASSERT_NE(d, nullptr);
    HRESULT hr;
    EXPECT_EQ(get(d, "Port", &hr).asInt(), 143);
    EXPECT_EQ(hr, S_OK);
    get(d, "NoSuchMember", &hr);
    EXPECT_EQ(hr, DISP_E_UNKNOWNNAME);
    ASSERT_EQ(DllUnregisterServer(), S_OK);
    get(d, "Port", &hr);
    EXPECT_EQ(hr, TYPE_E_LIBNOTREGISTERED);
    // Early binding through the vtable still works.
    IVelbrinImap *imap = nullptr;
    d->QueryInterface(IID_IVelbrinImap, reinterpret_cast<void **>(&imap));
    LONG port = 0;
    EXPECT_EQ(imap->get_Port(&port), S_OK);
    EXPECT_EQ(port, 143);
    imap->Release();
    d->Release();
}

TEST(ComServer, PropertiesByName) {
    setUpRegistry();
    IDispatch *d = create("Velbrin.Imap");
    ASSERT_NE(d, nullptr);
    // Defaults of a fresh object.
    struct Default {
        const char *name;
        int32_t number;
        const char *text;  // null for numbers
    } defaults[] = {
        {"Port", 143, nullptr},
        {"Ssl", 0, nullptr},
        {"StartTls", 0, nullptr},
        {"SslProtocol", 0, "DEFAULT"},
        {"AutoFix", 1, nullptr},
        {"ConnectTimeout", 30, nullptr},
        {"ReadTimeout", 60, nullptr},
        {"HeartbeatMs", 0, nullptr},
        {"SendBufferSize", 32767, nullptr},
        {"SoRcvBuf", 0, nullptr},
        {"AuthMethod", 0, "LOGIN"},
        {"SearchCharset", 0, "UTF-8"},
        {"SeparatorChar", 0, "."},
        {"PeekMode", 0, nullptr},
        {"AppendSeen", 1, nullptr},
        {"AutoDownloadAttachments", 1, nullptr},
        {"KeepSessionLog", 0, nullptr},
        {"SocksPort", 1080, nullptr},
        {"SocksVersion", 0, nullptr},
        {"HttpProxyPort", 80, nullptr},
        {"SocksHostname", 0, ""},
        {"LoggedInUser", 0, ""},
        {"ConnectedToHost", 0, ""},
        {"SelectedMailbox", 0, ""},
        {"NumMessages", 0, nullptr},
        {"VerboseLogging", 0, nullptr},
    };
    for (auto &c : defaults) {
        HRESULT hr;
        Var v = get(d, c.name, &hr);
        EXPECT_EQ(hr, S_OK) << c.name;
        if (c.text)
            EXPECT_EQ(v.asUtf8(), c.text) << c.name;
        else
            EXPECT_EQ(v.asInt(), c.number) << c.name;
    }
    // Puts and what reads back.
    struct PutGet {
        const char *name;
        Var in;
        Var out;
    } cases[] = {
        {"Ssl", Var(-1), Var(1)},
        {"PeekMode", Var(7), Var(1)},
        {"AutoFix", Var(0), Var(0)},
        {"SendBufferSize", Var(0), Var(65535)},
        {"SendBufferSize", Var(5000000), Var(3000000)},
        {"SendBufferSize", Var(100), Var(300)},
        {"SendBufferSize", Var(300), Var(300)},
        {"SocksVersion", Var(5), Var(5)},
        {"SocksVersion", Var(3), Var(0)},
        {"SearchCharset", Var("  iso-8859-1 "), Var("ISO-8859-1")},
        {"HttpProxyHostname", Var("http://Proxy.Example/"), Var("proxy.example")},
        {"Port", Var("993"), Var(993)},  // a string argument coerced to the declared long
        {"Domain", Var(u"\u65E5\u672C \U0001F600"), Var(u"\u65E5\u672C \U0001F600")},
    };
    for (auto &c : cases) {
        EXPECT_EQ(put(d, c.name, c.in), S_OK) << c.name;
        Var v = get(d, c.name);
        if (c.out.v.vt == VT_BSTR)
            EXPECT_EQ(v.asU16(), c.out.asU16()) << c.name;
        else
            EXPECT_EQ(v.asInt(), c.out.asInt()) << c.name;
    }
    // Read-only properties refuse a put; a get cannot take arguments.
    EXPECT_EQ(put(d, "LoggedInUser", Var("x")), DISP_E_MEMBERNOTFOUND);
    HRESULT hr;
    call(d, "Noop", {Var(1)}, &hr);
    EXPECT_EQ(hr, DISP_E_BADPARAMCOUNT);
    d->Release();
}

TEST(ComServer, ResultObjectsCreatedByAHost) {
    setUpRegistry();
    IDispatch *mb = create("Velbrin.Mailboxes");
    ASSERT_NE(mb, nullptr);
    EXPECT_EQ(get(mb, "Count").asInt(), 0);
    EXPECT_EQ(call(mb, "GetName", {Var(0)}).asUtf8(), "");
    for (const char *q : {"IsSelectable", "HasInferiors", "IsMarked"})
        EXPECT_EQ(call(mb, q, {Var(0)}).asInt(), 0);
    mb->Release();

    IDispatch *ms = create("Velbrin.MessageSet");
    ASSERT_NE(ms, nullptr);
    EXPECT_EQ(get(ms, "Count").asInt(), 0);
    EXPECT_EQ(get(ms, "HasUids").asInt(), 1);
    EXPECT_EQ(call(ms, "GetId", {Var(0)}).asInt(), -1);
    for (int id : {3, 1, 2, 7, 7}) call(ms, "InsertId", {Var(id)});
    EXPECT_EQ(call(ms, "ToString").asUtf8(), "3,1,2,7");
    EXPECT_EQ(call(ms, "GetId", {Var(-1)}).asInt(), -1);
    EXPECT_EQ(call(ms, "GetId", {Var(4)}).asInt(), -1);
    EXPECT_EQ(call(ms, "ContainsId", {Var(7)}).asInt(), 1);
    call(ms, "RemoveId", {Var(7)});
    EXPECT_EQ(call(ms, "ContainsId", {Var(7)}).asInt(), 0);
    EXPECT_EQ(call(ms, "FromCompactString", {Var("1:3,5")}).asInt(), 1);
    EXPECT_EQ(call(ms, "ToString").asUtf8(), "1,2,3,5");
    EXPECT_EQ(call(ms, "Serialize").asUtf8(), "1:3,5");
    call(ms, "Unserialize", {Var("")});
    EXPECT_EQ(get(ms, "Count").asInt(), 0);
    EXPECT_EQ(put(ms, "HasUids", Var(0)), S_OK);
    EXPECT_EQ(get(ms, "HasUids").asInt(), 0);
    ms->Release();
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

// The sibling members this component calls sit at the vtable slots the
// sibling interfaces fix; calling through the raw slot proves the layout.
TEST(ComServer, SiblingMembersSitAtTheirSlots) {
    setUpRegistry();
    IVelbrinEmail2 *email = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_VelbrinEmail2, nullptr, CLSCTX_INPROC_SERVER, IID_IVelbrinEmail2,
                               reinterpret_cast<void **>(&email)),
              S_OK);
    void **vt = *reinterpret_cast<void ***>(email);
    typedef HRESULT (*BstrLong)(IVelbrinEmail2 *, BSTR, LONG *);
    typedef HRESULT (*OutBstr)(IVelbrinEmail2 *, BSTR *);
    typedef HRESULT (*BstrOutBstr)(IVelbrinEmail2 *, BSTR, BSTR *);
    typedef HRESULT (*BstrBstr)(IVelbrinEmail2 *, BSTR, BSTR);
    typedef HRESULT (*OutLong)(IVelbrinEmail2 *, LONG *);
    Var mime("Subject: slots\r\nX-Test: one\r\n\r\nbody\r\n");
    LONG ok = 0;
    ASSERT_EQ(reinterpret_cast<BstrLong>(vt[123])(email, mime.v.bstrVal, &ok), S_OK);
    EXPECT_EQ(ok, 1);
    Var name("X-Test"), value("two");
    BSTR got = nullptr;
    reinterpret_cast<BstrOutBstr>(vt[27])(email, name.v.bstrVal, &got);
    EXPECT_EQ(std::u16string(got, SysStringLen(got)), u"one");
    SysFreeString(got);
    reinterpret_cast<BstrBstr>(vt[88])(email, name.v.bstrVal, value.v.bstrVal);
    got = nullptr;
    reinterpret_cast<OutBstr>(vt[63])(email, &got);
    EXPECT_NE(utf8(std::u16string(got, SysStringLen(got))).find("X-Test: two"), std::string::npos);
    SysFreeString(got);
    LONG size = 0, attachments = -1;
    reinterpret_cast<OutLong>(vt[106])(email, &size);
    EXPECT_GT(size, 20);
    reinterpret_cast<OutLong>(vt[35])(email, &attachments);
    EXPECT_EQ(attachments, 0);
    email->Release();

    IVlStringArray *sa = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_VlStringArray, nullptr, CLSCTX_INPROC_SERVER, IID_IVlStringArray,
                               reinterpret_cast<void **>(&sa)),
              S_OK);
    vt = *reinterpret_cast<void ***>(sa);
    Var text(u"\U0001F600");
    reinterpret_cast<HRESULT (*)(IVlStringArray *, BSTR, LONG *)>(vt[8])(sa, text.v.bstrVal, &ok);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(call(sa, "GetString", {Var(0)}).asU16(), u"\U0001F600");
    sa->Release();

    IVelbrinEmailBundle2 *b = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_VelbrinEmailBundle2, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IVelbrinEmailBundle2, reinterpret_cast<void **>(&b)),
              S_OK);
    vt = *reinterpret_cast<void ***>(b);
    reinterpret_cast<HRESULT (*)(IVelbrinEmailBundle2 *, VARIANT, LONG *)>(vt[26])(b, mime.v, &ok);
    EXPECT_EQ(get(b, "MessageCount").asInt(), 1);
    b->Release();
    // And the control object's first member follows IDispatch's seven slots.
    IDispatch *d = create("Velbrin.Imap");
    vt = *reinterpret_cast<void ***>(d);
    IVelbrinImap *imap = nullptr;
    d->QueryInterface(IID_IVelbrinImap, reinterpret_cast<void **>(&imap));
    LONG connected = 7;
    reinterpret_cast<HRESULT (*)(IVelbrinImap *, LONG *)>((*reinterpret_cast<void ***>(imap))[9])(imap,
                                                                                                  &connected);
    EXPECT_EQ(connected, 0);  // slot 9: IsConnected
    imap->Release();
    d->Release();
}

namespace {
// A container's site; with `browser`, its service provider hands out a web browser.
struct FakeSite : public IOleClientSite, public IServiceProvider {
    bool browser = false;
    ULONG refs = 1;
    struct Browser : IUnknown {
        ULONG refs = 1;
        HRESULT QueryInterface(REFIID, void **) override { return E_NOINTERFACE; }
        ULONG AddRef() override { return ++refs; }
        ULONG Release() override { return --refs; }
    } theBrowser;
    HRESULT QueryInterface(REFIID riid, void **ppv) override {
        if (riid == IID_IUnknown || riid == IID_IOleClientSite)
            *ppv = static_cast<IOleClientSite *>(this);
        else if (riid == IID_IServiceProvider)
            *ppv = static_cast<IServiceProvider *>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    HRESULT SaveObject() override { return E_NOTIMPL; }
    HRESULT GetMoniker(uint32_t, uint32_t, IUnknown **) override { return E_NOTIMPL; }
    HRESULT GetContainer(IUnknown **) override { return E_NOTIMPL; }
    HRESULT ShowObject() override { return S_OK; }
    HRESULT OnShowWindow(BOOL) override { return S_OK; }
    HRESULT RequestNewObjectLayout() override { return E_NOTIMPL; }
    HRESULT QueryService(REFGUID service, REFIID riid, void **ppv) override {
        *ppv = nullptr;
        if (!browser || service != SID_SWebBrowserApp || riid != IID_IWebBrowser2) return E_NOINTERFACE;
        theBrowser.AddRef();
        *ppv = &theBrowser;
        return E_FAIL;  // the answer counts, not the result code
    }
};
}  // namespace

TEST(ComServer, GuardRefusesFileAndNetworkMembersInAWebPage) {
    setUpRegistry();
    IDispatch *d = create("Velbrin.Imap");
    IVelbrinImap *imap = nullptr;
    IOleObject *ole = nullptr;
    d->QueryInterface(IID_IVelbrinImap, reinterpret_cast<void **>(&imap));
    d->QueryInterface(IID_IOleObject, reinterpret_cast<void **>(&ole));
    const std::string path = testing::TempDir() + "com-guard-lasterror.xml";
    Var file(path.c_str());
    for (bool inBrowser : {true, false}) {
        FakeSite site;
        site.browser = inBrowser;
        ASSERT_EQ(ole->SetClientSite(&site), S_OK);
        LONG success = 7;
        Var host("127.0.0.1");
        EXPECT_EQ(imap->Connect(host.v.bstrVal, &success), inBrowser ? E_FAIL : S_OK);
        if (inBrowser) EXPECT_EQ(success, 7);  // left unwritten
        success = 7;
        EXPECT_EQ(imap->SaveLastError(file.v.bstrVal, &success), inBrowser ? E_FAIL : S_OK);
        EXPECT_EQ(success, inBrowser ? 0 : 1);
        EXPECT_EQ(put(d, "DebugLogFilePath", Var("")), inBrowser ? E_FAIL : S_OK);
        ole->SetClientSite(nullptr);
        EXPECT_EQ(site.refs, 1u);
        EXPECT_EQ(site.theBrowser.refs, 1u);
    }
    SIZEL extent = {0, 0};
    ole->GetExtent(1, &extent);
    EXPECT_EQ(extent.cx, 5080);
    uint32_t status = 0;
    ole->GetMiscStatus(1, &status);
    EXPECT_EQ(status, 132497u);
    ole->Release();
    imap->Release();
    d->Release();
}

TEST(ComServer, ProgressCallbacksReachEverySink) {
    setUpRegistry();
    IVelbrinImap *face = nullptr;
    ASSERT_EQ(CVelbrinImap::create(nullptr, IID_IVelbrinImap, reinterpret_cast<void **>(&face)), S_OK);
    CVelbrinImap *obj = static_cast<CVelbrinImap *>(face);
    ProgressEvent *pe = obj;
    // Without sinks: never cancelled.
    bool abort = true;
    pe->AbortCheck(&abort);
    EXPECT_FALSE(abort);
    EventSink a, b;
    advise(face, a);
    advise(face, b);
    // UTF-8 texts arrive as the same Unicode text, a leading byte-order mark dropped.
    int64_t strings = plat::liveBstrCount();
    pe->ProgressInfo("\xEF\xBB\xBFImapCmdSent", "caf\xC3\xA9 \xF0\x9F\x98\x80");
    EXPECT_EQ(plat::liveBstrCount(), strings);
    ASSERT_EQ(a.infoNames.size(), 1u);
    EXPECT_EQ(a.infoNames[0], "ImapCmdSent");
    EXPECT_EQ(a.infoValues[0], "caf\xC3\xA9 \xF0\x9F\x98\x80");
    EXPECT_EQ(b.infoNames, a.infoNames);
    // A PercentDone handler cannot cancel.
    a.abortAnswer = 1;
    abort = false;
    pe->PercentDone(50, &abort);
    EXPECT_FALSE(abort);
    EXPECT_EQ(a.percentEvents, 1);
    // AbortCheck: the second sink sees the first one's 1 and its own 0 stands.
    b.abortAnswer = 0;
    pe->AbortCheck(&abort);
    EXPECT_FALSE(abort);
    EXPECT_EQ(b.abortSeen.back(), 1);
    b.abortAnswer = -1;
    pe->AbortCheck(&abort);
    EXPECT_TRUE(abort);
    face->Release();
    EXPECT_EQ(a.refs, 1u);  // the sinks were released with the object
    EXPECT_EQ(b.refs, 1u);
}

TEST(ComServer, DispatchTableFollowsTheVtableOrder) {
    const DispatchTable &t = dispatchTableIVelbrinImap();
    ASSERT_EQ(t.size(), 156u);
    size_t methods = 0, accessors = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        const auto &m = t.at(i);
        (m.kind == DispatchTable::kMethod ? methods : accessors)++;
        if (i == 0) continue;
        const auto &prev = t.at(i - 1);
        // Ascending DISPIDs; a property's get comes right before its put.
        EXPECT_TRUE(prev.dispid < m.dispid ||
                    (prev.dispid == m.dispid && prev.kind == DispatchTable::kPropGet &&
                     m.kind == DispatchTable::kPropPut))
            << m.name;
    }
    EXPECT_EQ(methods, 71u);
    EXPECT_EQ(accessors, 85u);
    EXPECT_EQ(dispatchTableIMailboxes().size(), 5u);
    EXPECT_EQ(dispatchTableIMessageSet().size(), 12u);
}

namespace {
// A host's own message set with a long run of ids, read through its vtable.
struct HostMessageSet : public HostObject<IMessageSet> {
    LONG count = 600000;
    HRESULT get_Count(LONG *p) override { return *p = count, S_OK; }
    HRESULT GetId(LONG i, LONG *id) override { return *id = i + 1, S_OK; }
    HRESULT get_HasUids(LONG *p) override { return *p = 1, S_OK; }
    HRESULT put_HasUids(LONG) override { return S_OK; }
    HRESULT InsertId(LONG) override { return S_OK; }
    HRESULT RemoveId(LONG) override { return S_OK; }
    HRESULT ContainsId(LONG, LONG *p) override { return *p = 0, S_OK; }
    HRESULT ToString(BSTR *p) override { return *p = nullptr, E_NOTIMPL; }
    HRESULT ToCompactString(BSTR *p) override {
        std::u16string s = u"1:" + u16(std::to_string(count).c_str());
        *p = SysAllocStringLen(s.data(), static_cast<uint32_t>(s.size()));
        return S_OK;
    }
    HRESULT FromCompactString(BSTR, LONG *p) override { return *p = 0, S_OK; }
    HRESULT Serialize(BSTR *p) override { return ToCompactString(p); }
    HRESULT Unserialize(BSTR, LONG *p) override { return *p = 0, S_OK; }
};
}  // namespace

TEST(ComServer, MessageSetsLongerThanTheCompactReaderTakesArriveWhole) {
    setUpRegistry();
    // Into the component: a run the compact text reader refuses is read id by id.
    HostMessageSet host;
    ClsMessageSet *in = CVelbrinMessageSet::ToClsMessageSet(&host);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->get_Count(), 600000);
    EXPECT_EQ(in->GetId(599999), 600000);
    EXPECT_TRUE(in->get_HasUids());
    // Out of it: the ids are copied, not passed through the text.
    IMessageSet *out = CVelbrinMessageSet::ToIMessageSet(*in);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(get(out, "Count").asInt(), 600000);
    EXPECT_EQ(call(out, "GetId", {Var(599999)}).asInt(), 600000);
    out->Release();
    delete in;
    EXPECT_EQ(CVelbrinMessageSet::ToClsMessageSet(nullptr), nullptr);
    EXPECT_EQ(host.refs, 1u);
}

TEST(ComServer, CreationRetriesOnAThreadTheRuntimeDoesNotKnow) {
    setUpRegistry();
    std::string log;
    int initAfter = -1;
    std::thread t([&] {
        StringBuffer sb;
        IVlStringArray *a = SiblingObjects::createVlStringArray(sb);
        log = sb.getString();
        initAfter = plat::comThreadInitCount();
        if (a) a->Release();
    });
    t.join();
    EXPECT_EQ(log,
              "CoCreateInstance (VlStringArray) 1st try failed.\r\n"
              "CoCreateInstance returned 0x800401f0\r\n"
              "Success.\r\n");
    EXPECT_EQ(initAfter, 1);  // initialised by the retry, and left so
}

TEST(ComServer, PersistenceKeepsTheExtentOnly) {
    setUpRegistry();
    IDispatch *a = create("Velbrin.Imap");
    put(a, "Port", Var(993));
    IOleObject *ole = nullptr;
    a->QueryInterface(IID_IOleObject, reinterpret_cast<void **>(&ole));
    SIZEL size = {1234, 567};
    ole->SetExtent(1, &size);
    IPersistStreamInit *pa = nullptr;
    ASSERT_EQ(a->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void **>(&pa)), S_OK);
    EXPECT_EQ(pa->IsDirty(), S_OK);
    IStream *stream = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, 1, &stream), S_OK);
    ASSERT_EQ(pa->Save(stream, 1), S_OK);
    EXPECT_EQ(pa->IsDirty(), S_FALSE);
    stream->Seek(0, STREAM_SEEK_SET, nullptr);

    IDispatch *b = create("Velbrin.Imap");
    IPersistStreamInit *pb = nullptr;
    b->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void **>(&pb));
    ASSERT_EQ(pb->Load(stream), S_OK);
    IOleObject *oleB = nullptr;
    b->QueryInterface(IID_IOleObject, reinterpret_cast<void **>(&oleB));
    SIZEL got = {0, 0};
    oleB->GetExtent(1, &got);
    EXPECT_EQ(got.cx, 1234);
    EXPECT_EQ(got.cy, 567);
    EXPECT_EQ(get(b, "Port").asInt(), 143);  // the client keeps its defaults
    // A stream that ends early is refused.
    EXPECT_EQ(pb->Load(stream), STG_E_READFAULT);
    CLSID clsid;
    pb->GetClassID(&clsid);
    EXPECT_EQ(clsid, CLSID_VelbrinImap);
    for (IUnknown *u : std::initializer_list<IUnknown *>{oleB, pb, b, stream, pa, ole, a}) u->Release();
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}
