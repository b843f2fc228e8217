// The control framework of the IMAP object and the message set on the
// stand-in runtime, where there are no windows and no device contexts: the
// interfaces they answer, the extent and its persistence through streams and
// storages, quick activation with its sinks, object safety, the data object's
// formats, what in-place activation and drawing answer without windows, and
// windowless activation, which needs none.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "com/CVelbrinImap.h"
#include "com/CVelbrinMessageSet.h"
#include "platform/ComControlInterfaces.h"
#include "tests/com/ComTestHost.h"

using namespace comtest;

namespace {

// The caller owns the reference that comes back and must Release it, or the DllCanUnloadNow checks
// at the end of the tests would find an object still alive. A refused interface records a failure
// but does not stop the test.
template <typename I>
I *face(IUnknown *obj, const IID &iid) {
    I *p = nullptr;
    EXPECT_EQ(obj->QueryInterface(iid, reinterpret_cast<void **>(&p)), S_OK);
    return p;
}

// A storage of named streams in memory (the two slots a control calls).
struct MemoryStorage : IStorage {
    // The storage lives on the test's stack, so the count starts at 1 for the test itself and
    // Release only counts down, without deleting.
    ULONG refs = 1;
    // Each entry owns one reference to its stream, given back when the entry is replaced or the
    // storage is destroyed.
    std::map<std::u16string, IStream *> streams;
    ~MemoryStorage() {
        for (auto &s : streams) s.second->Release();
    }
    HRESULT QueryInterface(REFIID riid, void **ppv) override {
        *ppv = nullptr;
        // Only IUnknown is answered, so a control has to work through the IStorage pointer it was
        // passed.
        if (riid != IID_IUnknown) return E_NOINTERFACE;
        *ppv = this;
        ++refs;
        return S_OK;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    // Two references leave this method: the one from creation stays in the map, the added one goes
    // to the caller. The control can therefore release its stream after saving and the bytes
    // remain for a later OpenStream.
    HRESULT CreateStream(const OLECHAR *name, uint32_t, uint32_t, uint32_t, IStream **out) override {
        IStream *s = nullptr;
        HRESULT hr = CreateStreamOnHGlobal(nullptr, 1, &s);
        if (FAILED(hr)) return hr;
        // Indexing inserts a null slot for a new name, hence the test before Release. Under a name
        // already in use, the old stream loses the map's reference and the new one takes its
        // place.
        auto &slot = streams[name];
        if (slot) slot->Release();
        slot = s;
        s->AddRef();
        *out = s;
        return S_OK;
    }
    // Everyone who opens a name gets the same stream object and so shares its seek position.
    // Without the rewind, a Load after a Save would start at the end of the written data and read
    // nothing.
    HRESULT OpenStream(const OLECHAR *name, void *, uint32_t, uint32_t, IStream **out) override {
        auto it = streams.find(name);
        *out = nullptr;
        if (it == streams.end()) return static_cast<HRESULT>(0x80030002u);  // STG_E_FILENOTFOUND
        uint64_t pos = 0;
        it->second->Seek(0, STREAM_SEEK_SET, &pos);
        it->second->AddRef();
        *out = it->second;
        return S_OK;
    }
};

// A container's site that offers the extended or the windowless in-place
// site and records what the control asks of it. Its device context is a
// dummy: there is nothing to draw into on this runtime.
enum class Offer { Extended, WindowlessRefused, Windowless };
// Both bases derive from IUnknown, and the single set of overrides below serves the two of them
// with one count. Like the storage, the site sits on the stack and is never deleted by Release, so
// a test can read the count to see whether the control still holds it.
struct WindowlessSite : IOleClientSite, IOleInPlaceSiteWindowless {
    ULONG refs = 1;
    // Extended hides the windowless interface altogether. WindowlessRefused answers it but says
    // S_FALSE to CanWindowlessActivate. Windowless agrees to both.
    Offer offer = Offer::Windowless;
    // The place given to the control on activation, 48 wide and 40 high. Its corner is away from
    // 0,0, so a redraw asked for in the control's own coordinates would not compare equal.
    RECT pos = {4, 6, 52, 46};
    // The count `plain` covers the older calls CanInPlaceActivate, OnInPlaceActivate and
    // OnInPlaceDeactivate together. It must stay 0 when the control keeps to the extended ones.
    int plain = 0, activatedEx = 0, deactivatedEx = 0, invalidated = 0, dcsLent = 0, dcsReleased = 0;
    // Starts at a value no test expects, so a match shows that the control really passed its
    // flags. The -1 below does the same for a BOOL.
    uint32_t flags = 99;
    BOOL deactivateNoRedraw = -1;
    RECT invalid = {};
    // Only the address matters: it stands for the window handle and for the device context, and
    // ReleaseDC compares against it.
    int dc = 0;
    HRESULT QueryInterface(REFIID riid, void **ppv) override {
        *ppv = nullptr;
        // The cast picks which base's pointer goes out. IUnknown always comes from the
        // IOleClientSite side, because COM compares objects by that pointer and it has to be the
        // same on every query.
        bool wl = offer != Offer::Extended;
        if (riid == IID_IUnknown || riid == IID_IOleClientSite)
            *ppv = static_cast<IOleClientSite *>(this);
        else if (riid == IID_IOleInPlaceSite || riid == IID_IOleWindow || riid == IID_IOleInPlaceSiteEx ||
                 (wl && riid == IID_IOleInPlaceSiteWindowless))
            *ppv = static_cast<IOleInPlaceSiteWindowless *>(this);
        else
            return E_NOINTERFACE;
        ++refs;
        return S_OK;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    HRESULT SaveObject() override { return S_OK; }
    HRESULT GetMoniker(uint32_t, uint32_t, IUnknown **m) override { return *m = nullptr, E_NOTIMPL; }
    HRESULT GetContainer(IUnknown **c) override { return *c = nullptr, E_NOINTERFACE; }
    HRESULT ShowObject() override { return S_OK; }
    HRESULT OnShowWindow(BOOL) override { return S_OK; }
    HRESULT RequestNewObjectLayout() override { return E_NOTIMPL; }
    HRESULT GetWindow(void **h) override { return *h = &dc, S_OK; }
    HRESULT ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    HRESULT CanInPlaceActivate() override { return ++plain, S_OK; }
    HRESULT OnInPlaceActivate() override { return ++plain, S_OK; }
    HRESULT OnUIActivate() override { return S_OK; }
    // Position and clipping rectangle are the same, so nothing is cut off. There is no frame or
    // document window, and the frame info is left as the caller passed it.
    HRESULT GetWindowContext(IUnknown **f, IUnknown **d, RECT *p, RECT *c, OLEINPLACEFRAMEINFO *) override {
        *f = *d = nullptr;
        *p = *c = pos;
        return S_OK;
    }
    HRESULT Scroll(SIZEL) override { return E_NOTIMPL; }
    HRESULT OnUIDeactivate(BOOL) override { return S_OK; }
    HRESULT OnInPlaceDeactivate() override { return ++plain, S_OK; }
    HRESULT DiscardUndoState() override { return E_NOTIMPL; }
    HRESULT DeactivateAndUndo() override { return E_NOTIMPL; }
    HRESULT OnPosRectChange(const RECT *) override { return S_OK; }
    // Answering 0 tells the control that it does have to redraw, which is why the test then
    // expects exactly one InvalidateRect.
    HRESULT OnInPlaceActivateEx(BOOL *noRedraw, uint32_t f) override {
        ++activatedEx;
        flags = f;
        *noRedraw = 0;
        return S_OK;
    }
    HRESULT OnInPlaceDeactivateEx(BOOL noRedraw) override {
        ++deactivatedEx;
        deactivateNoRedraw = noRedraw;
        return S_OK;
    }
    HRESULT RequestUIActivate() override { return S_OK; }
    HRESULT CanWindowlessActivate() override { return offer == Offer::Windowless ? S_OK : S_FALSE; }
    HRESULT GetCapture() override { return S_FALSE; }
    HRESULT SetCapture(BOOL) override { return S_OK; }
    HRESULT GetFocus() override { return S_FALSE; }
    HRESULT SetFocus(BOOL) override { return S_OK; }
    HRESULT GetDC(const RECT *, uint32_t, void **out) override {
        ++dcsLent;
        *out = &dc;
        return S_OK;
    }
    // Counts only the handle that GetDC lent, so returning some other handle leaves dcsReleased
    // behind dcsLent.
    HRESULT ReleaseDC(void *h) override {
        if (h == &dc) ++dcsReleased;
        return S_OK;
    }
    // A null rectangle means the whole area. It is recorded as all -1, which equals neither `pos`
    // nor the moved place, so the test can tell it from a request for an exact rectangle.
    HRESULT InvalidateRect(const RECT *r, BOOL) override {
        ++invalidated;
        invalid = r ? *r : RECT{-1, -1, -1, -1};
        return S_OK;
    }
    HRESULT InvalidateRgn(void *, BOOL) override { return ++invalidated, S_OK; }
    HRESULT ScrollRect(int32_t, int32_t, const RECT *, const RECT *) override { return E_NOTIMPL; }
    HRESULT AdjustRect(RECT *) override { return S_OK; }
    HRESULT OnDefWindowMessage(uint32_t, uintptr_t, intptr_t, intptr_t *r) override { return *r = 0, S_FALSE; }
};
// Used as EXPECT_TRUE(a == b), where this operator is in scope. EXPECT_EQ would compare inside
// gtest's own namespace and not find it here.
bool operator==(const RECT &a, const RECT &b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The tests run the same steps on both controls, and hasEvents switches the few expectations that
// differ: the connection point container, the event cookie and the reference on the event sink.
struct Control {
    const char *progId;
    bool hasEvents;
};
const Control kControls[] = {{"Velbrin.Imap", true}, {"Velbrin.MessageSet", false}};

}  // namespace

TEST(ComControl, BothControlsAnswerTheControlInterfaces) {
    setUpRegistry();
    const IID *faces[] = {&IID_IViewObjectEx, &IID_IViewObject2, &IID_IViewObject, &IID_IOleInPlaceObjectWindowless,
                          &IID_IObjectSafety, &IID_IOleInPlaceObject, &IID_IOleWindow, &IID_IOleInPlaceActiveObject,
                          &IID_IOleControl, &IID_IOleObject, &IID_IPersistStreamInit, &IID_IPersist,
                          &IID_ISpecifyPropertyPages, &IID_IQuickActivate, &IID_IPersistStorage, &IID_IDataObject,
                          &IID_IProvideClassInfo, &IID_IProvideClassInfo2};
    for (const Control &c : kControls) {
        SCOPED_TRACE(c.progId);
        IDispatch *d = create(c.progId);
        ASSERT_NE(d, nullptr);
        for (const IID *iid : faces) {
            IUnknown *f = nullptr;
            EXPECT_EQ(d->QueryInterface(*iid, reinterpret_cast<void **>(&f)), S_OK)
                << plat::guidToRegistryString(*iid);
            if (f) {
                // Every face leads back to the same object.
                IUnknown *u1 = nullptr, *u2 = nullptr;
                // The pointers of two interfaces of one object may differ, so identity is judged
                // by what each gives for IUnknown. Both queries add a reference, released before
                // the face itself.
                f->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&u1));
                d->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&u2));
                EXPECT_EQ(u1, u2);
                u1->Release();
                u2->Release();
                f->Release();
            }
        }
        IUnknown *f = nullptr;
        // The comparison works both ways: the IMAP object must answer this interface and the
        // message set must refuse it.
        EXPECT_EQ(d->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void **>(&f)) == S_OK,
                  c.hasEvents);
        if (f) f->Release();
        // A site is the container's side of the protocol, so a control has to refuse it. A refused
        // query adds no reference, and there is nothing to release.
        EXPECT_EQ(d->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void **>(&f)), E_NOINTERFACE);

        // No windows on this runtime: activation fails cleanly, drawing is not offered.
        IOleObject *ole = face<IOleObject>(d, IID_IOleObject);
        // No site has been set and none is passed, which gives E_UNEXPECTED. With a site that
        // cannot take a windowless control the answer is E_NOTIMPL, as the next test shows.
        EXPECT_EQ(ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, nullptr, 0, nullptr, nullptr), E_UNEXPECTED);
        EXPECT_EQ(ole->DoVerb(5, nullptr, nullptr, 0, nullptr, nullptr), OLEOBJ_E_INVALIDVERB);
        IOleWindow *win = face<IOleWindow>(d, IID_IOleWindow);
        // Pointing the variable at itself makes it non-null, so the null check below proves that
        // the failing call cleared it.
        void *hwnd = &hwnd;
        EXPECT_EQ(win->GetWindow(&hwnd), E_FAIL);
        EXPECT_EQ(hwnd, nullptr);
        win->Release();
        IViewObject *view = face<IViewObject>(d, IID_IViewObject);
        RECTL bounds = {0, 0, 40, 40};
        int dc = 0;
        // The three calls show the order of the checks. Only a content aspect with bounds gets as
        // far as E_NOTIMPL; another aspect or null bounds is turned down with its own error first.
        EXPECT_EQ(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, &dc, &bounds, nullptr, nullptr, 0),
                  E_NOTIMPL);
        EXPECT_EQ(view->Draw(4, -1, nullptr, nullptr, nullptr, &dc, &bounds, nullptr, nullptr, 0), DV_E_DVASPECT);
        EXPECT_EQ(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, &dc, nullptr, nullptr, nullptr, 0),
                  E_INVALIDARG);
        view->Release();
        ole->Release();
        d->Release();
    }
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

// Windowless activation needs no window, so it works here too: the site
// hears the extended calls, redraws are asked of it, the place moves without
// a window; painting fails on this runtime and is left to the container.
TEST(ComControl, AWindowlessSiteTakesTheControlWithoutAWindow) {
    setUpRegistry();
    for (const Control &c : kControls) {
        SCOPED_TRACE(c.progId);
        IDispatch *d = create(c.progId);
        ASSERT_NE(d, nullptr);
        IOleObject *ole = face<IOleObject>(d, IID_IOleObject);
        IOleInPlaceObjectWindowless *wl = face<IOleInPlaceObjectWindowless>(d, IID_IOleInPlaceObjectWindowless);
        WindowlessSite site;
        // The control keeps a reference to this stack object from here on. SetClientSite(nullptr)
        // has to take it back before the loop body ends and the site goes out of scope.
        EXPECT_EQ(ole->SetClientSite(&site), S_OK);
        // No site is passed with the verb, so the control has to use the one stored by
        // SetClientSite.
        ASSERT_EQ(ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, nullptr, 0, nullptr, nullptr), S_OK);
        EXPECT_EQ(site.activatedEx, 1);
        EXPECT_EQ(site.flags, ACTIVATE_WINDOWLESS);
        EXPECT_EQ(site.plain, 0);
        EXPECT_EQ(site.invalidated, 1);
        EXPECT_TRUE(site.invalid == site.pos);
        void *hwnd = &hwnd;
        EXPECT_EQ(wl->GetWindow(&hwnd), E_FAIL);
        EXPECT_EQ(hwnd, nullptr);
        // Activating again changes nothing.
        EXPECT_EQ(ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, nullptr, 0, nullptr, nullptr), S_OK);
        EXPECT_EQ(site.activatedEx, 1);

        // A new place, then a new extent: the redraw is asked for the new place.
        RECT moved = {0, 0, 20, 16};
        // The count goes from 1 to 2 over the two calls together, so the pair costs a single
        // redraw, and its rectangle is 0,0,20,16 rather than the old 4,6,52,46.
        EXPECT_EQ(wl->SetObjectRects(&moved, &moved), S_OK);
        SIZEL ext = {100, 100};
        EXPECT_EQ(ole->SetExtent(DVASPECT_CONTENT, &ext), S_OK);
        EXPECT_EQ(site.invalidated, 2);
        EXPECT_TRUE(site.invalid == moved);

        // Nothing can be drawn here: a forwarded paint is left to the
        // container, and a device context the site lent goes back to it.
        intptr_t result = 7;
        // Here the message carries a device context, so none is borrowed. The next paint carries
        // none, and the control borrows one from the site: after both, dcsLent is 1, and
        // dcsReleased matches it even though the drawing failed. The result goes from 7 to 0
        // although the message is declined.
        EXPECT_EQ(wl->OnWindowMessage(WM_PAINT, reinterpret_cast<uintptr_t>(&site.dc), 0, &result), S_FALSE);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(wl->OnWindowMessage(WM_PAINT, 0, 0, &result), S_FALSE);
        EXPECT_EQ(site.dcsLent, 1);
        EXPECT_EQ(site.dcsReleased, 1);
        EXPECT_EQ(wl->OnWindowMessage(0x0201, 0, 0, &result), S_FALSE);  // WM_LBUTTONDOWN
        IUnknown *drop = wl;
        EXPECT_EQ(wl->GetDropTarget(&drop), E_NOTIMPL);
        EXPECT_EQ(drop, nullptr);

        // Leaving uses the extended call once. The plain count is still 0, so entering and leaving
        // stay on the same set of calls.
        EXPECT_EQ(wl->InPlaceDeactivate(), S_OK);
        EXPECT_EQ(site.deactivatedEx, 1);
        EXPECT_EQ(site.deactivateNoRedraw, 1);
        EXPECT_EQ(site.plain, 0);
        // Out of place the messages are not the control's, and a new extent
        // is not a redraw of the site's.
        EXPECT_EQ(wl->OnWindowMessage(WM_PAINT, 0, 0, &result), S_FALSE);
        EXPECT_EQ(site.dcsLent, 1);
        EXPECT_EQ(ole->SetExtent(DVASPECT_CONTENT, &ext), S_OK);
        EXPECT_EQ(site.invalidated, 2);
        // The control is already out of place, so closing it must not tell the site a second time.
        EXPECT_EQ(ole->Close(0), S_OK);
        EXPECT_EQ(site.deactivatedEx, 1);

        // Without windowless activation the control would need a window,
        // which this runtime does not have: the site hears nothing.
        for (Offer offer : {Offer::WindowlessRefused, Offer::Extended}) {
            // This site is passed with the verb while the agreeing one is still the client site.
            // The refusal shows that the passed site is the one asked.
            WindowlessSite other;
            other.offer = offer;
            EXPECT_EQ(ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, &other, 0, nullptr, nullptr), E_NOTIMPL);
            EXPECT_EQ(other.activatedEx + other.plain, 0);
            // The control queried the site for its interfaces before giving up, and a count of 1
            // shows that it released each of them.
            EXPECT_EQ(other.refs, 1u);
        }
        EXPECT_EQ(ole->SetClientSite(nullptr), S_OK);
        EXPECT_EQ(site.refs, 1u);
        wl->Release();
        ole->Release();
        d->Release();
    }
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST(ComControl, TheExtentPersistsThroughStreamsAndStorages) {
    setUpRegistry();
    for (const Control &c : kControls) {
        SCOPED_TRACE(c.progId);
        IDispatch *d = create(c.progId);
        ASSERT_NE(d, nullptr);
        IOleObject *ole = face<IOleObject>(d, IID_IOleObject);
        SIZEL ext = {0, 0};
        // OLE extents are in hundredths of a millimetre, so the default 5080 is 50.8 mm, or two
        // inches, each way.
        EXPECT_EQ(ole->GetExtent(DVASPECT_CONTENT, &ext), S_OK);
        EXPECT_EQ(ext.cx, 5080);
        EXPECT_EQ(ext.cy, 5080);
        // The negative height is deliberate test data: it shows that the extent is stored
        // unchecked and that its sign survives saving and loading.
        SIZEL changed = {1234, -7};
        EXPECT_EQ(ole->SetExtent(4, &changed), DV_E_DVASPECT);
        EXPECT_EQ(ole->SetExtent(DVASPECT_CONTENT, &changed), S_OK);
        uint32_t misc = 0;
        EXPECT_EQ(ole->GetMiscStatus(DVASPECT_CONTENT, &misc), S_OK);
        EXPECT_EQ(misc, 132497u);
        // Kept to compare with the class id that the second object reports through its storage
        // interface.
        CLSID user = IID_NULL;
        ole->GetUserClassID(&user);

        // A storage holds the stream "Contents"; a new object loads the extent from it.
        MemoryStorage stg;
        IPersistStorage *ps = face<IPersistStorage>(d, IID_IPersistStorage);
        // The object is dirty before the save and not after it. Save alone makes the change, with
        // no SaveCompleted in between.
        EXPECT_EQ(ps->IsDirty(), S_OK);
        EXPECT_EQ(ps->Save(&stg, 1), S_OK);
        EXPECT_EQ(ps->IsDirty(), S_FALSE);
        ASSERT_EQ(stg.streams.count(u"Contents"), 1u);
        IDispatch *d2 = create(c.progId);
        IPersistStorage *ps2 = face<IPersistStorage>(d2, IID_IPersistStorage);
        // Load runs on a second object that still has the default extent, so reading back 1234 and
        // -7 proves the values came from the stream.
        EXPECT_EQ(ps2->Load(&stg), S_OK);
        IOleObject *ole2 = face<IOleObject>(d2, IID_IOleObject);
        SIZEL got = {0, 0};
        ole2->GetExtent(DVASPECT_CONTENT, &got);
        EXPECT_EQ(got.cx, 1234);
        EXPECT_EQ(got.cy, -7);
        CLSID stored = IID_NULL;
        ps2->GetClassID(&stored);
        EXPECT_EQ(stored, user);
        // A storage without the stream is refused, and InitNew starts over.
        MemoryStorage empty;
        // Just some failure is required, not a particular code. InitNew then has to undo the
        // loaded 1234, and the 5080 it restores is the starting point for the truncated load
        // below.
        EXPECT_TRUE(FAILED(ps2->Load(&empty)));
        EXPECT_EQ(ps2->InitNew(&empty), S_OK);
        ole2->GetExtent(DVASPECT_CONTENT, &got);
        EXPECT_EQ(got.cx, 5080);
        EXPECT_EQ(ps2->Load(static_cast<IStorage *>(nullptr)), E_POINTER);
        // A truncated stream is refused and leaves the extent.
        IPersistStreamInit *psi = face<IPersistStreamInit>(d2, IID_IPersistStreamInit);
        IStream *shortStream = nullptr;
        CreateStreamOnHGlobal(nullptr, 1, &shortStream);
        uint8_t eight[8] = {1, 0, 0, 0, 9, 9, 0, 0};
        shortStream->Write(eight, sizeof eight, nullptr);
        // Writing left the position at the end. Without the rewind the load would fail for having
        // no bytes at all, not for running out part way.
        shortStream->Seek(0, STREAM_SEEK_SET, nullptr);
        EXPECT_EQ(psi->Load(shortStream), STG_E_READFAULT);
        ole2->GetExtent(DVASPECT_CONTENT, &got);
        EXPECT_EQ(got.cx, 5080);
        shortStream->Release();
        psi->Release();
        ole2->Release();
        ps2->Release();
        d2->Release();
        ps->Release();
        ole->Release();
        d->Release();
    }
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST(ComControl, QuickActivationSitesAndAdvisesInOneCall) {
    setUpRegistry();
    for (const Control &c : kControls) {
        SCOPED_TRACE(c.progId);
        IDispatch *d = create(c.progId);
        ASSERT_NE(d, nullptr);
        IQuickActivate *qa = face<IQuickActivate>(d, IID_IQuickActivate);
        EventSink events;
        // Counts references and view changes only. It refuses every query, so the control has to
        // use the pointer exactly as the container gave it.
        struct ViewSink : IAdviseSink {
            ULONG refs = 1;
            int changes = 0;
            HRESULT QueryInterface(REFIID, void **ppv) override { return *ppv = nullptr, E_NOINTERFACE; }
            ULONG AddRef() override { return ++refs; }
            ULONG Release() override { return --refs; }
            void OnDataChange(void *, void *) override {}
            void OnViewChange(uint32_t, int32_t) override { ++changes; }
        } view;
        QACONTAINER qc = {};
        QACONTROL q = {};
        // Only the control's structure has its size at first, so the refusal that follows is down
        // to the container's. The sinks are filled in after that call, and none can be advised by
        // it.
        q.cbSize = sizeof q;
        EXPECT_EQ(qa->QuickActivate(&qc, &q), E_INVALIDARG);  // the container's size is not given
        qc.cbSize = sizeof qc;
        qc.pUnkEventSink = &events;
        qc.pAdviseSink = &view;
        ASSERT_EQ(qa->QuickActivate(&qc, &q), S_OK);
        EXPECT_EQ(q.dwMiscStatus, 132497u);
        EXPECT_EQ(q.dwViewStatus, VIEWSTATUS_OPAQUE | VIEWSTATUS_SOLIDBKGND);
        // With events, the cookie is non-zero and the sink has 2 references: the test's own and
        // the control's. The message set has no events, so it reports cookie 0 and leaves the
        // count at 1.
        EXPECT_EQ(q.dwEventCookie != 0, c.hasEvents);
        EXPECT_EQ(events.refs, c.hasEvents ? 2u : 1u);
        if (c.hasEvents) {
            // Raises a progress event from inside the object, as its own code would. The
            // reinterpret_cast holds only while the IDispatch from create is the same pointer as
            // the object's IVelbrinImap; the static casts then go down to the class and up to its
            // event base.
            static_cast<ProgressEvent *>(static_cast<CVelbrinImap *>(reinterpret_cast<IVelbrinImap *>(d)))
                ->ProgressInfo("ImapCmdSent", "x");
            EXPECT_TRUE(events.sawInfo("ImapCmdSent"));
        }
        // The view sink hears of a new extent.
        SIZEL s = {100, 200};
        EXPECT_EQ(qa->SetContentExtent(&s), S_OK);
        // Exactly one, so quick activation itself reported no view change.
        EXPECT_EQ(view.changes, 1);
        SIZEL got = {0, 0};
        EXPECT_EQ(qa->GetContentExtent(&got), S_OK);
        EXPECT_EQ(got.cy, 200);

        // No property pages; the data object offers the picture only.
        ISpecifyPropertyPages *pages = face<ISpecifyPropertyPages>(d, IID_ISpecifyPropertyPages);
        // Filled with a wrong count and a non-null pointer, so the zero and null below must have
        // been written by GetPages.
        CAUUID ca = {9, reinterpret_cast<GUID *>(&ca)};
        EXPECT_EQ(pages->GetPages(&ca), S_OK);
        EXPECT_EQ(ca.cElems, 0u);
        EXPECT_EQ(ca.pElems, nullptr);
        pages->Release();
        IDataObject *data = face<IDataObject>(d, IID_IDataObject);
        // The two requests share aspect and index and differ in format and medium, so the refusal
        // of the second is down to those.
        FORMATETC pict = {CF_METAFILEPICT, nullptr, DVASPECT_CONTENT, -1, TYMED_MFPICT};
        FORMATETC text = {1, nullptr, DVASPECT_CONTENT, -1, 1};
        EXPECT_EQ(data->QueryGetData(&pict), S_OK);
        EXPECT_EQ(data->QueryGetData(&text), DV_E_FORMATETC);
        data->Release();

        // Object safety: both options for an answered interface, none for another.
        IObjectSafety *safety = face<IObjectSafety>(d, IID_IObjectSafety);
        // `enabled` starts at 9 so that the 0 expected below must come from the call.
        uint32_t supported = 0, enabled = 9;
        EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), S_OK);
        EXPECT_EQ(supported, 3u);
        EXPECT_EQ(enabled, 0u);
        // The supported value 3 is the bits 1 and 2, so a mask of 4 names an unknown option and is
        // refused. Mask 3 with value 1 touches both known bits, setting the first and clearing the
        // second, and reads back as 1.
        EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, 4, 4), E_FAIL);
        EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, 3, 1), S_OK);
        safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled);
        EXPECT_EQ(enabled, 1u);
        EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IOleInPlaceSite, 3, 1), E_NOINTERFACE);
        safety->Release();

        // Both references have to go before the sinks are checked: the object lives until the last
        // one is released, and only then lets go of the sinks it was given.
        qa->Release();
        d->Release();
        // The released object gave back the sinks.
        EXPECT_EQ(events.refs, 1u);
        EXPECT_EQ(view.refs, 1u);
    }
    // Runs after the loop, when every reference to both controls has been given back, so one
    // missing Release in the test or in a control would show here.
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}
