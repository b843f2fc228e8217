// A container of the component's two controls, built on the system's own COM
// and window headers: it creates each control with OleCreate on a storage,
// sites it, activates it in place in a window of its own (the prefix's
// graphics driver is the null one: windows and device contexts without a
// display), moves it, reads the pixels it paints and those IViewObject::Draw
// puts into a memory device context, saves and loads it through a stream and
// a storage, quick-activates it, and asks its data object for the picture.
// A second site, windowless, takes each control without a window of its own:
// it draws the control into its own device contexts, forwards messages and
// hears the control's invalidations; the same site refusing windowless
// activation, or offering only the extended site, gets the control's window.
// Prints a final "N passed, M failed" line.
//   velbrin_com_container.exe
#include <ocidl.h>
#include <ole2.h>
#include <olectl.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// These two counters hold the run's whole result: check() raises one of them per call, and main()
// prints both and derives the exit code from g_fail. g_prefix goes before every printed name, so
// main() sets it ahead of each run to tell the two controls apart.
int g_pass = 0, g_fail = 0;
std::string g_prefix;

// A failed check is only counted and printed; it does not stop the run. Code that follows a check
// must therefore still guard the pointers that the check has tested.
void check(bool ok, const std::string &what, const std::string &detail = std::string()) {
    (ok ? g_pass : g_fail)++;
    // The detail is shown on failure only. The temporary string behind the last c_str() lives
    // until the end of the full expression, so the pointer stays valid throughout the printf call.
    std::printf("%s %s%s%s\n", ok ? "ok  " : "FAIL", g_prefix.c_str(), what.c_str(),
                !ok && !detail.empty() ? (" [" + detail + "]").c_str() : "");
}
// Gives eight upper-case digits with leading zeros, so E_FAIL becomes "80004005". The cast makes
// the signed HRESULT match %lX, and eight digits with the terminator fit the 16 bytes.
std::string hex(HRESULT hr) {
    char b[16];
    std::snprintf(b, sizeof b, "%08lX", static_cast<unsigned long>(hr));
    return b;
}

const IID kObjectSafetyIid = {0xCB5BDC81, 0x93C1, 0x11CF, {0x8F, 0x20, 0x00, 0x80, 0x5F, 0x2C, 0xD0, 0x64}};
// EventSink answers this IID with its IDispatch pointer, so a source that queries the sink for its
// own event interface accepts it.
const GUID kEventsIid = {0xDE5E2006, 0xB937, 0x40AA, {0x94, 0x4E, 0x84, 0x78, 0xD3, 0x03, 0x29, 0xDB}};

// What the in-place site offers: the plain site only, the extended site, or
// the windowless site, allowing windowless activation or not.
enum class Offer { Plain, Extended, WindowlessRefused, Windowless };

// The container's site: the client site and the in-place site of one control.
struct Site : IOleClientSite, IOleInPlaceSiteWindowless {
    // The count starts at 1 for the stack variable itself. Once a control has let go of its site
    // the count must be back at 1, which is how the callers detect a kept reference.
    LONG refs = 1;
    // Set this before handing the site to a control: QueryInterface reads it on each call, and COM
    // expects the set of interfaces an object answers to stay the same.
    Offer offer = Offer::Plain;
    // The container window that GetWindow hands out; a control with a window of its own is
    // expected to become its child.
    HWND window = nullptr;
    // Left, top, right, bottom: 110 - 10 = 100 wide and 90 - 10 = 80 high, the client size that
    // the window checks expect.
    RECT pos = {10, 10, 110, 90};
    // The plain calls are counted apart from the extended ones below, so that a check can prove
    // which of the two sets the control used.
    int activated = 0, deactivated = 0, uiActivated = 0, uiDeactivated = 0;
    // The extended and windowless calls: the activation's flags, the
    // deactivation's "no redraw", the invalidated rectangles and the device
    // context lent (that of dc) and given back.
    int canActivate = 0, activatedEx = 0, deactivatedEx = 0, invalidated = 0, dcsLent = 0, dcsReleased = 0;
    // Starts at a value that no check expects. Since 0 is a valid flag word, a check for 0 passes
    // only if OnInPlaceActivateEx has really stored it.
    DWORD activateFlags = 0xFFFFFFFF;
    // -1 is neither TRUE nor FALSE, so it shows that no extended deactivation has arrived yet.
    BOOL deactivateNoRedraw = -1;
    RECT invalid = {};
    // The device context GetDC lends is borrowed from a test's Canvas; null makes GetDC fail. The
    // second handle is the one last given back through ReleaseDC.
    HDC dc = nullptr, released = nullptr;
    // Both bases derive from IUnknown, so IUnknown is answered through one fixed cast: COM
    // compares that pointer for identity. The four in-place interfaces form a single inheritance
    // chain, so one pointer serves them all.
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override {
        // With Offer::Extended, ex is true and wl false: IOleInPlaceSiteEx is answered and the
        // windowless interface is not. WindowlessRefused still answers the windowless interface;
        // there the refusal comes from CanWindowlessActivate.
        bool ex = offer != Offer::Plain, wl = offer == Offer::WindowlessRefused || offer == Offer::Windowless;
        if (riid == IID_IUnknown || riid == IID_IOleClientSite)
            *ppv = static_cast<IOleClientSite *>(this);
        else if (riid == IID_IOleInPlaceSite || riid == IID_IOleWindow || (ex && riid == IID_IOleInPlaceSiteEx) ||
                 (wl && riid == IID_IOleInPlaceSiteWindowless))
            *ppv = static_cast<IOleInPlaceSiteWindowless *>(this);
        else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }  // lives on the stack
    // IOleClientSite
    STDMETHODIMP SaveObject() override { return S_OK; }
    // The out pointer is cleared even though the call fails, so that the caller is not left with
    // an undefined pointer. GetContainer does the same.
    STDMETHODIMP GetMoniker(DWORD, DWORD, IMoniker **m) override {
        *m = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP GetContainer(IOleContainer **c) override {
        *c = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP ShowObject() override { return S_OK; }
    STDMETHODIMP OnShowWindow(BOOL) override { return S_OK; }
    STDMETHODIMP RequestNewObjectLayout() override { return E_NOTIMPL; }
    // IOleWindow, IOleInPlaceSite
    STDMETHODIMP GetWindow(HWND *h) override {
        *h = window;
        return S_OK;
    }
    STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    // Counted because the path matters: the plain site expects exactly one such question, a
    // windowless activation none.
    STDMETHODIMP CanInPlaceActivate() override {
        ++canActivate;
        return S_OK;
    }
    STDMETHODIMP OnInPlaceActivate() override {
        ++activated;
        return S_OK;
    }
    STDMETHODIMP OnUIActivate() override {
        ++uiActivated;
        return S_OK;
    }
    // There is no frame and no document window, and S_OK with both null says so. The same
    // rectangle serves as place and as clip, so nothing of the control is cut off; the frame info
    // is left untouched.
    STDMETHODIMP GetWindowContext(IOleInPlaceFrame **f, IOleInPlaceUIWindow **d, LPRECT p, LPRECT c,
                                  LPOLEINPLACEFRAMEINFO) override {
        *f = nullptr;
        *d = nullptr;
        *p = pos;
        *c = pos;
        return S_OK;
    }
    STDMETHODIMP Scroll(SIZE) override { return E_NOTIMPL; }
    STDMETHODIMP OnUIDeactivate(BOOL) override {
        ++uiDeactivated;
        return S_OK;
    }
    STDMETHODIMP OnInPlaceDeactivate() override {
        ++deactivated;
        return S_OK;
    }
    STDMETHODIMP DiscardUndoState() override { return E_NOTIMPL; }
    STDMETHODIMP DeactivateAndUndo() override { return E_NOTIMPL; }
    // Accepts the request without moving anything: a control's place changes only when a test
    // calls SetObjectRects.
    STDMETHODIMP OnPosRectChange(LPCRECT) override { return S_OK; }
    // IOleInPlaceSiteEx: the control's place needs a redraw.
    STDMETHODIMP OnInPlaceActivateEx(BOOL *noRedraw, DWORD flags) override {
        ++activatedEx;
        activateFlags = flags;
        // FALSE tells the control that its place does need painting. A windowless control answers
        // with one invalidation through the site, which windowless() counts.
        if (noRedraw) *noRedraw = FALSE;
        return S_OK;
    }
    STDMETHODIMP OnInPlaceDeactivateEx(BOOL noRedraw) override {
        ++deactivatedEx;
        deactivateNoRedraw = noRedraw;
        return S_OK;
    }
    STDMETHODIMP RequestUIActivate() override { return S_OK; }
    // IOleInPlaceSiteWindowless
    STDMETHODIMP CanWindowlessActivate() override { return offer == Offer::Windowless ? S_OK : S_FALSE; }
    // S_FALSE means that the control does not hold the capture; GetFocus below answers likewise
    // for the focus.
    STDMETHODIMP GetCapture() override { return S_FALSE; }
    STDMETHODIMP SetCapture(BOOL) override { return S_OK; }
    STDMETHODIMP GetFocus() override { return S_FALSE; }
    STDMETHODIMP SetFocus(BOOL) override { return S_OK; }
    // The rectangle and the flags are ignored. Only a successful loan is counted, so dcsLent and
    // dcsReleased must match after a paint that goes through the site.
    STDMETHODIMP GetDC(LPCRECT, DWORD, HDC *out) override {
        *out = dc;
        if (!dc) return E_FAIL;
        ++dcsLent;
        return S_OK;
    }
    STDMETHODIMP ReleaseDC(HDC h) override {
        ++dcsReleased;
        released = h;
        return S_OK;
    }
    // A null rectangle stands for the whole object, so it is recorded as pos.
    STDMETHODIMP InvalidateRect(LPCRECT r, BOOL) override {
        ++invalidated;
        invalid = r ? *r : pos;
        return S_OK;
    }
    // The region is not measured; the whole place is recorded in its stead.
    STDMETHODIMP InvalidateRgn(HRGN, BOOL) override {
        ++invalidated;
        invalid = pos;
        return S_OK;
    }
    STDMETHODIMP ScrollRect(INT, INT, LPCRECT, LPCRECT) override { return E_NOTIMPL; }
    STDMETHODIMP AdjustRect(LPRECT) override { return S_OK; }
    STDMETHODIMP OnDefWindowMessage(UINT, WPARAM, LPARAM, LRESULT *r) override {
        *r = 0;
        return S_FALSE;
    }
};

// An event sink that counts the events fired at it.
struct EventSink : IDispatch {
    // Also starts at 1 for the stack owner, so control() can tell from the count whether the
    // released control still holds the sink.
    LONG refs = 1;
    int events = 0;
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override {
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == kEventsIid) {
            *ppv = static_cast<IDispatch *>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    STDMETHODIMP GetTypeInfoCount(UINT *n) override {
        *n = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo **) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR *, UINT, LCID, DISPID *) override { return E_NOTIMPL; }
    // The DISPID and the arguments are ignored, because the test asks only whether an event
    // arrived. The result variant, if there is one, is left as the caller set it.
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS *, VARIANT *, EXCEPINFO *, UINT *) override {
        ++events;
        return S_OK;
    }
};

// A 64 by 64 device-independent bitmap in a memory device context, filled
// with a colour no drawing uses.
const COLORREF kMarker = RGB(1, 2, 3);
// Owns both the device context and the bitmap, so pass it by reference: a copy's destructor would
// delete the same handles again.
struct Canvas {
    HDC dc = nullptr;
    HBITMAP bmp = nullptr;
    HGDIOBJ old = nullptr;
    DWORD *bits = nullptr;
    Canvas() {
        BITMAPINFO bi = {};
        bi.bmiHeader.biSize = sizeof bi.bmiHeader;
        bi.bmiHeader.biWidth = 64;
        // With the top row first and 32 bits per pixel there is no row padding, so pixel (x, y) is
        // simply bits[y * 64 + x].
        bi.bmiHeader.biHeight = -64;  // top-down
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        dc = CreateCompatibleDC(nullptr);
        // CreateDIBSection allocates the pixel memory and stores its address in bits. The memory
        // belongs to the bitmap and is gone once the bitmap is deleted.
        bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, reinterpret_cast<void **>(&bits), nullptr, 0);
        old = SelectObject(dc, bmp);
        // The byte order differs between the two forms: the DIB holds 0x00010203, while RGB(1, 2,
        // 3) as a COLORREF is 0x00030201. at() converts between them.
        for (int i = 0; i < 64 * 64; ++i) bits[i] = 0x00010203;  // kMarker as 0x00RRGGBB
        // drawingProblem() relies on these two: black from the pen at the far edges, white from
        // the brush inside. Stock objects need no deletion.
        SelectObject(dc, GetStockObject(BLACK_PEN));
        SelectObject(dc, GetStockObject(WHITE_BRUSH));
    }
    // The original bitmap goes back in first, because GDI does not delete a bitmap that is still
    // selected into a device context.
    ~Canvas() {
        SelectObject(dc, old);
        DeleteObject(bmp);
        DeleteDC(dc);
    }
    // Swaps red and blue on the way out: 0x00010203 yields 1, 2 and 3, hence kMarker. There is no
    // range check, so x and y must stay within 0 to 63.
    COLORREF at(int x, int y) const {
        DWORD p = bits[y * 64 + x];
        return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
    }
};

// The pixels of a bitmap resource of the library, as the canvas holds colours.
std::vector<COLORREF> bitmapPixels(int id) {
    std::vector<COLORREF> out;
    // GetModuleHandleW only finds a library that is already loaded and takes no reference to it. A
    // control must therefore be alive at this point, which main() ensures by holding one.
    HMODULE m = GetModuleHandleW(L"velbrinimap.dll");
    HBITMAP b = m ? LoadBitmapW(m, MAKEINTRESOURCEW(id)) : nullptr;
    // An empty vector signals the failure; drawingProblem() turns it into "bitmap not loaded"
    // through its size test.
    if (!b) return out;
    // The bitmap is read back through a Canvas so that its colours take the same conversion as the
    // drawing under test and can be compared for equality.
    Canvas c;
    HDC src = CreateCompatibleDC(c.dc);
    HGDIOBJ o = SelectObject(src, b);
    BitBlt(c.dc, 0, 0, 32, 32, src, 0, 0, SRCCOPY);
    // The bitmap must leave the device context before it can be deleted below.
    SelectObject(src, o);
    DeleteDC(src);
    DeleteObject(b);
    // Row by row, so pixel (x, y) lands at y * 32 + x; pixel (5, 2), for example, is element 69.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) out.push_back(c.at(x, y));
    return out;
}

// The frame and the bitmap in bounds of width w and height h at the canvas's
// top-left corner: the bitmap cropped at the top-left, the frame's pen on
// the right and bottom edges beyond it, the brush inside, nothing outside.
std::string drawingProblem(const Canvas &c, const std::vector<COLORREF> &bmp, int w, int h) {
    if (bmp.size() != 32 * 32) return "bitmap not loaded";
    // The loops stop at the smaller of the bitmap and the bounds: at 48 by 40 all 1024 pixels are
    // compared, at 20 by 16 only the 320 visible ones.
    for (int y = 0; y < 32 && y < h; ++y)
        for (int x = 0; x < 32 && x < w; ++x)
            if (c.at(x, y) != bmp[y * 32 + x]) return "bitmap pixel " + std::to_string(x) + "," + std::to_string(y);
    // Above 33 the sampled pixels are clear of the bitmap, which covers 0 to 31. At 48 by 40 the
    // corner (47, 39) and the edge point (47, 33) must be black and (46, 38) white. At 20 by 16
    // the bitmap hides everything, so these tests are skipped.
    if (w > 33 && h > 33) {
        if (c.at(w - 1, h - 1) != RGB(0, 0, 0) || c.at(w - 1, 33) != RGB(0, 0, 0)) return "frame";
        if (c.at(w - 2, h - 2) != RGB(255, 255, 255)) return "brush";
    }
    // Samples the first pixel beyond the bounds, (48, 0) for a width of 48. A width of 64 leaves
    // no such pixel: the index would run into the next row.
    if (w < 64 && c.at(w, 0) != kMarker) return "drawn right of the bounds";
    if (h < 64 && c.at(0, h) != kMarker) return "drawn below the bounds";
    return std::string();
}

// Takes any interface pointer and finds IOleObject itself, so persistence pointers can be passed
// as well. It releases only its own reference, and an object without IOleObject gives -1 by -1,
// which matches no expected extent.
SIZEL extentOf(IUnknown *obj) {
    SIZEL s = {-1, -1};
    IOleObject *o = nullptr;
    if (SUCCEEDED(obj->QueryInterface(IID_IOleObject, reinterpret_cast<void **>(&o)))) {
        o->GetExtent(DVASPECT_CONTENT, &s);
        o->Release();
    }
    return s;
}

// The steps depend on each other: the site's counters add up over the whole run, the metafile
// check needs the starting extent, and both persistence checks need the extent set just before
// them. Deactivation comes last, because the earlier steps use the window.
void control(const wchar_t *progId, int bitmapId, bool imap, HWND host) {
    CLSID clsid = {};
    check(SUCCEEDED(CLSIDFromProgID(progId, &clsid)), "CLSIDFromProgID");
    std::vector<COLORREF> bmp;

    // Every interface the control answers, and one it does not.
    {
        IUnknown *u = nullptr;
        CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void **>(&u));
        const IID *faces[] = {&IID_IDispatch, &IID_IViewObjectEx, &IID_IViewObject2, &IID_IViewObject,
                              &IID_IOleInPlaceObjectWindowless, &kObjectSafetyIid, &IID_IOleInPlaceObject,
                              &IID_IOleWindow, &IID_IOleInPlaceActiveObject, &IID_IOleControl, &IID_IOleObject,
                              &IID_IPersistStreamInit, &IID_IPersist, &IID_ISpecifyPropertyPages,
                              &IID_IQuickActivate, &IID_IPersistStorage, &IID_IDataObject, &IID_IProvideClassInfo,
                              &IID_IProvideClassInfo2};
        int answered = 0;
        for (const IID *iid : faces) {
            IUnknown *f = nullptr;
            if (u && SUCCEEDED(u->QueryInterface(*iid, reinterpret_cast<void **>(&f)))) {
                ++answered;
                f->Release();
            }
        }
        IUnknown *f = nullptr;
        // 19 is the number of entries in faces, so the two must be changed together. The property
        // bag interface must be refused, which shows that the control does not simply answer any
        // IID.
        check(answered == 19 && u && u->QueryInterface(IID_IPersistPropertyBag, reinterpret_cast<void **>(&f)) ==
                                         E_NOINTERFACE,
              "answers the control interfaces", std::to_string(answered));
        bool cpc = u && SUCCEEDED(u->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void **>(&f)));
        if (cpc) f->Release();
        // The comparison works both ways: with imap false, the query for connection points has to
        // fail.
        check(cpc == imap, imap ? "has connection points" : "has no connection points");
        if (u) u->Release();
    }

    // OleCreate on a storage sites the control first (SETCLIENTSITEFIRST) and initialises it.
    Site site;
    site.window = host;
    IStorage *stg = nullptr;
    // A null name creates a temporary file, which STGM_DELETEONRELEASE removes on the last
    // release.
    StgCreateDocfile(nullptr, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_DELETEONRELEASE, 0, &stg);
    IOleObject *obj = nullptr;
    // OLERENDER_NONE asks for no cached presentation, so no FORMATETC is needed.
    HRESULT hr = OleCreate(clsid, IID_IOleObject, OLERENDER_NONE, nullptr, &site, stg, reinterpret_cast<void **>(&obj));
    check(SUCCEEDED(hr) && obj, "OleCreate", hex(hr));
    if (!obj) {
        if (stg) stg->Release();
        return;
    }
    IOleClientSite *got = nullptr;
    // Site has two base interfaces at different addresses, so the cast fixes which one is
    // compared. GetClientSite returns a counted reference, released right below.
    check(SUCCEEDED(obj->GetClientSite(&got)) && got == static_cast<IOleClientSite *>(&site), "the client site");
    if (got) got->Release();
    DWORD misc = 0, regMisc = 0;
    obj->GetMiscStatus(DVASPECT_CONTENT, &misc);
    OleRegGetMiscStatus(clsid, DVASPECT_CONTENT, &regMisc);
    // The live object and the registry entry must both report the same value, since a container
    // may read the registered one without creating the object.
    check(misc == 132497 && regMisc == 132497, "MiscStatus 132497, in the registry too");
    SIZEL ext = extentOf(obj);
    check(ext.cx == 5080 && ext.cy == 5080, "the extent starts at 5080 by 5080");

    // In place: a child window of the container's, where the site says.
    RECT pos = site.pos;
    hr = obj->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, &site, 0, host, &pos);
    // The plain site must be asked once and told once, with no extended call. uiActivated stays 0
    // because this verb activates in place without user interface activation.
    check(SUCCEEDED(hr) && site.canActivate == 1 && site.activated == 1 && site.activatedEx == 0 &&
              site.uiActivated == 0,
          "DoVerb(OLEIVERB_INPLACEACTIVATE)", hex(hr));
    IOleInPlaceObject *ipo = nullptr;
    obj->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void **>(&ipo));
    HWND child = nullptr;
    if (ipo) ipo->GetWindow(&child);
    RECT rc = {};
    if (child) GetClientRect(child, &rc);
    // A client rectangle starts at 0, 0, so right and bottom are its size. That it is the full 100
    // by 80 also shows that no border takes space from the place.
    check(child && GetParent(child) == host && rc.right == 100 && rc.bottom == 80,
          "a child window of the container at the site's place",
          std::to_string(rc.right) + "x" + std::to_string(rc.bottom));
    // 68 - 20 = 48 and 60 - 20 = 40. This is larger than the bitmap, so frame and brush show, and
    // smaller than the 64 by 64 canvas, so painting outside the bounds shows too.
    RECT moved = {20, 20, 68, 60};
    if (ipo) ipo->SetObjectRects(&moved, &moved);
    if (child) GetClientRect(child, &rc);
    check(rc.right == 48 && rc.bottom == 40, "SetObjectRects moves the window");
    bmp = bitmapPixels(bitmapId);
    {
        Canvas c;
        // SendMessageW returns only after the window has drawn into the canvas. Without a child
        // the canvas keeps its marker colour and the pixel comparison reports it.
        if (child) SendMessageW(child, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(c.dc), PRF_CLIENT);
        std::string p = drawingProblem(c, bmp, 48, 40);
        check(p.empty(), "the window paints the frame and bitmap " + std::to_string(bitmapId), p);
    }

    // Drawing into a memory device context, and cropped to small bounds.
    IViewObject *view = nullptr;
    obj->QueryInterface(IID_IViewObject, reinterpret_cast<void **>(&view));
    // The first size shows bitmap, brush and frame; the second is smaller than the 32 by 32 bitmap
    // and tests the cropping.
    for (SIZE b : {SIZE{48, 40}, SIZE{20, 16}}) {
        Canvas c;
        RECTL bounds = {0, 0, b.cx, b.cy};
        hr = view ? view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, c.dc, &bounds, nullptr, nullptr, 0)
                  : E_NOINTERFACE;
        std::string p = SUCCEEDED(hr) ? drawingProblem(c, bmp, b.cx, b.cy) : hex(hr);
        check(p.empty(), "IViewObject::Draw at " + std::to_string(b.cx) + "x" + std::to_string(b.cy), p);
    }
    if (view) {
        Canvas c;
        RECTL bounds = {0, 0, 40, 40};
        // The error code alone is not enough: pixel (5, 5) must still hold the marker, which shows
        // that the refused call painted nothing there.
        check(view->Draw(DVASPECT_ICON, -1, nullptr, nullptr, nullptr, c.dc, &bounds, nullptr, nullptr, 0) ==
                      DV_E_DVASPECT && c.at(5, 5) == kMarker,
              "only the content aspect is drawn");
        view->Release();
    }
    {
        Canvas c;
        RECTL bounds = {0, 0, 40, 36};
        // OleDraw takes the object and finds its view interface itself. The cast works because
        // RECT and RECTL both hold four 32-bit values in the same order.
        hr = OleDraw(obj, DVASPECT_CONTENT, c.dc, reinterpret_cast<LPCRECT>(&bounds));
        std::string p = SUCCEEDED(hr) ? drawingProblem(c, bmp, 40, 36) : hex(hr);
        check(p.empty(), "OleDraw", p);
    }

    // No property pages.
    ISpecifyPropertyPages *pages = nullptr;
    // The count starts at 7 so that a GetPages that succeeds without writing it cannot pass for an
    // empty list.
    CAUUID ca = {7, nullptr};
    obj->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void **>(&pages));
    check(pages && SUCCEEDED(pages->GetPages(&ca)) && ca.cElems == 0, "no property pages");
    if (pages) pages->Release();

    // The data object's picture: a metafile of the extent.
    IDataObject *data = nullptr;
    obj->QueryInterface(IID_IDataObject, reinterpret_cast<void **>(&data));
    if (data) {
        FORMATETC fe = {CF_METAFILEPICT, nullptr, DVASPECT_CONTENT, -1, TYMED_MFPICT};
        FORMATETC text = {CF_TEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        STGMEDIUM m = {};
        // The chain stops at the first failure, so ok is true only when GetData has filled the
        // medium. Only then does this code own it and have to free it.
        bool ok = data->QueryGetData(&fe) == S_OK && data->QueryGetData(&text) == DV_E_FORMATETC &&
                  SUCCEEDED(data->GetData(&fe, &m)) && m.tymed == TYMED_MFPICT && m.hMetaFilePict;
        if (ok) {
            auto *pict = static_cast<METAFILEPICT *>(GlobalLock(m.hMetaFilePict));
            // For MM_ANISOTROPIC the two sizes are in hundredths of a millimetre, the unit of the
            // extent, so both must be 5080 here.
            ok = pict && pict->mm == MM_ANISOTROPIC && pict->xExt == 5080 && pict->yExt == 5080 && pict->hMF;
            GlobalUnlock(m.hMetaFilePict);
            // Frees the metafile along with its global memory, so the unlock and the last look at
            // pict come before it. It runs even when the contents turned out wrong.
            ReleaseStgMedium(&m);
        }
        check(ok, "IDataObject gives the drawing as a metafile picture of the extent");
        data->Release();
    }

    // Persistence through a stream: the extent, and nothing else.
    SIZEL changed = {1234, 2345};
    // Width and height differ from each other and from 5080, so neither swapped values nor an
    // extent left at its start can pass the load checks.
    obj->SetExtent(DVASPECT_CONTENT, &changed);
    IPersistStreamInit *psi = nullptr;
    obj->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void **>(&psi));
    IStream *stm = nullptr;
    // TRUE makes the stream free its memory on the last release.
    CreateStreamOnHGlobal(nullptr, TRUE, &stm);
    // The order in this chain is the test: dirty after SetExtent, then a save told to clear the
    // flag, then no longer dirty.
    bool saved = psi && psi->IsDirty() == S_OK && SUCCEEDED(psi->Save(stm, TRUE)) && psi->IsDirty() == S_FALSE;
    check(saved, "IPersistStreamInit saves and clears the dirty flag");
    if (psi) psi->Release();
    {
        IPersistStreamInit *fresh = nullptr;
        CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPersistStreamInit, reinterpret_cast<void **>(&fresh));
        LARGE_INTEGER zero = {};
        // Save leaves the position behind the written data; without going back to the start, Load
        // would find nothing to read.
        if (stm) stm->Seek(zero, STREAM_SEEK_SET, nullptr);
        // Load takes the place of InitNew: a persistent object is initialised through one or the
        // other, so InitNew is not called here.
        hr = fresh && stm ? fresh->Load(stm) : E_FAIL;
        SIZEL s = fresh ? extentOf(fresh) : SIZEL{};
        check(SUCCEEDED(hr) && s.cx == 1234 && s.cy == 2345, "a new object loads the extent from the stream", hex(hr));
        if (fresh) fresh->Release();
    }
    if (stm) stm->Release();

    // Persistence through a storage: OleSave, then OleLoad into a new object.
    IStorage *saveStg = nullptr;
    StgCreateDocfile(nullptr, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_DELETEONRELEASE, 0,
                     &saveStg);
    IPersistStorage *pst = nullptr;
    obj->QueryInterface(IID_IPersistStorage, reinterpret_cast<void **>(&pst));
    hr = pst && saveStg ? OleSave(pst, saveStg, FALSE) : E_FAIL;
    if (pst) {
        // Ends the state in which the object may not write to its storage after a save; null means
        // that it keeps the storage it had.
        pst->SaveCompleted(nullptr);
        pst->Release();
    }
    CLSID stored = {};
    // The test of hr comes first for a reason: it is E_FAIL when saveStg is null, so ReadClassStg
    // is not reached without a storage.
    check(SUCCEEDED(hr) && SUCCEEDED(ReadClassStg(saveStg, &stored)) && stored == clsid, "OleSave into a storage",
          hex(hr));
    {
        Site other;
        other.window = host;
        IOleObject *loaded = nullptr;
        // No class is passed: OleLoad reads the CLSID that OleSave has put into the storage and
        // creates the object from it.
        hr = saveStg ? OleLoad(saveStg, IID_IOleObject, &other, reinterpret_cast<void **>(&loaded)) : E_FAIL;
        SIZEL s = loaded ? extentOf(loaded) : SIZEL{};
        check(SUCCEEDED(hr) && s.cx == 1234 && s.cy == 2345, "OleLoad gives a new object the saved extent", hex(hr));
        if (loaded) {
            // The object is closed and released inside this block because its site is a local
            // variable that ends with it.
            loaded->Close(OLECLOSE_NOSAVE);
            loaded->Release();
        }
    }
    if (saveStg) saveStg->Release();

    // Leaving the place: the window goes, the site hears of it.
    if (ipo) {
        // The child handle taken after activation is tested again here: IsWindow must now be
        // false, so hiding the window would not be enough.
        check(SUCCEEDED(ipo->InPlaceDeactivate()) && site.deactivated == 1 && site.deactivatedEx == 0 &&
                  !IsWindow(child),
              "InPlaceDeactivate removes the window");
        ipo->Release();
    }
    check(SUCCEEDED(obj->Close(OLECLOSE_NOSAVE)), "Close");
    // Makes the control drop its reference to the site; this has to happen before the count is
    // checked and before the site leaves scope.
    obj->SetClientSite(nullptr);
    obj->Release();
    if (stg) stg->Release();
    check(site.refs == 1, "the control keeps no reference to its site");

    // Quick activation: the site, the view sink and the event sink in one call.
    {
        Site qsite;
        qsite.window = host;
        EventSink events;
        IQuickActivate *qa = nullptr;
        CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IQuickActivate, reinterpret_cast<void **>(&qa));
        QACONTAINER qc = {};
        // Both structures carry their own size, which the caller must fill in before the call.
        qc.cbSize = sizeof qc;
        qc.pClientSite = &qsite;
        qc.pUnkEventSink = static_cast<IDispatch *>(&events);
        QACONTROL qctl = {};
        qctl.cbSize = sizeof qctl;
        hr = qa ? qa->QuickActivate(&qc, &qctl) : E_NOINTERFACE;
        // The event cookie must be non-zero exactly when the control has events to connect, hence
        // the comparison with imap.
        check(SUCCEEDED(hr) && qctl.dwMiscStatus == 132497 && qctl.dwViewStatus == (VIEWSTATUS_OPAQUE | VIEWSTATUS_SOLIDBKGND) &&
                  (qctl.dwEventCookie != 0) == imap,
              "IQuickActivate", hex(hr));
        SIZEL content = {};
        // This is a new object, untouched by the SetExtent above, so it reports the starting
        // extent of 5080 again.
        check(qa && SUCCEEDED(qa->GetContentExtent(&content)) && content.cx == 5080, "GetContentExtent");
        if (imap && qa) {
            // An event fired by a call reaches the sink given to QuickActivate.
            IDispatch *d = nullptr;
            qa->QueryInterface(IID_IDispatch, reinterpret_cast<void **>(&d));
            DISPID port = 0, connect = 0;
            LPOLESTR n1 = const_cast<LPOLESTR>(L"Port"), n2 = const_cast<LPOLESTR>(L"Connect");
            d->GetIDsOfNames(IID_NULL, &n1, 1, 0, &port);
            d->GetIDsOfNames(IID_NULL, &n2, 1, 0, &connect);
            VARIANT v;
            v.vt = VT_I4;
            v.lVal = 1;
            // A property put passes its new value as a named argument with this special DISPID,
            // which is why pp counts one argument and one named argument.
            DISPID put = DISPID_PROPERTYPUT;
            DISPPARAMS pp = {&v, &put, 1, 1};
            d->Invoke(port, IID_NULL, 0, DISPATCH_PROPERTYPUT, &pp, nullptr, nullptr, nullptr);
            VARIANT host127;
            host127.vt = VT_BSTR;
            host127.bstrVal = SysAllocString(L"127.0.0.1");
            DISPPARAMS cp = {&host127, nullptr, 1, 0};
            VARIANT r;
            VariantInit(&r);
            // The outcome of the call itself is not examined; it only serves to make the control
            // fire something at the sink.
            d->Invoke(connect, IID_NULL, 0, DISPATCH_METHOD, &cp, &r, nullptr, nullptr);
            VariantClear(&host127);
            VariantClear(&r);
            // The test pumps no messages between the call and this line, so an event must have
            // been fired before Invoke returned.
            check(events.events > 0, "events reach the sink given to QuickActivate");
            d->Release();
        }
        if (qa) qa->Release();
        // SetClientSite(nullptr) was not called here, so the last Release alone has to give up
        // both the site and the sink.
        check(events.refs == 1 && qsite.refs == 1, "the released control keeps no sink");
    }
}

bool sameRect(const RECT &a, const RECT &b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// A control of the class, initialised and sited.
template <typename I>
I *sitedControl(const CLSID &clsid, Site &site, const IID &iid) {
    // The caller owns the one reference returned. Null means that the object could not be created
    // or does not answer iid.
    IOleObject *obj = nullptr;
    CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject, reinterpret_cast<void **>(&obj));
    if (!obj) return nullptr;
    IPersistStreamInit *psi = nullptr;
    obj->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void **>(&psi));
    if (psi) {
        // An object made with CoCreateInstance is not initialised yet; unlike OleCreate above,
        // this does it before the site is set.
        psi->InitNew();
        psi->Release();
    }
    obj->SetClientSite(&site);
    I *out = nullptr;
    obj->QueryInterface(iid, reinterpret_cast<void **>(&out));
    // The reference in out keeps the object alive; if the query failed, this release is the last
    // one.
    obj->Release();
    return out;
}
// Uses up the caller's reference, so obj is invalid afterwards. Other interface pointers to the
// object are released before this call, so that the following check of the site's count sees the
// object gone.
void unsite(IOleObject *obj) {
    obj->Close(OLECLOSE_NOSAVE);
    obj->SetClientSite(nullptr);
    obj->Release();
}

// The control in a windowless site: no window of its own, drawn by the
// container into the container's device contexts, its messages forwarded,
// its redraws asked for through the site.
void windowless(const wchar_t *progId, int bitmapId, HWND host) {
    CLSID clsid = {};
    CLSIDFromProgID(progId, &clsid);
    std::vector<COLORREF> bmp = bitmapPixels(bitmapId);
    Site site;
    site.offer = Offer::Windowless;
    site.window = host;
    // The place starts at 0, 0 because drawingProblem() measures from the canvas's corner, and a
    // windowless control draws at its place in the container's device context.
    site.pos = {0, 0, 48, 40};
    IOleObject *obj = sitedControl<IOleObject>(clsid, site, IID_IOleObject);
    check(obj != nullptr, "windowless: a sited control");
    if (!obj) return;
    IOleInPlaceObjectWindowless *wl = nullptr;
    obj->QueryInterface(IID_IOleInPlaceObjectWindowless, reinterpret_cast<void **>(&wl));
    IViewObjectEx *view = nullptr;
    obj->QueryInterface(IID_IViewObjectEx, reinterpret_cast<void **>(&view));
    if (!wl || !view) {
        check(false, "windowless: the in-place and view interfaces");
        return;
    }

    RECT pos = site.pos;
    HRESULT hr = obj->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, &site, 0, host, &pos);
    // canActivate stays 0 because a windowless activation is settled by CanWindowlessActivate
    // instead, and the plain OnInPlaceActivate must not be called in addition.
    check(SUCCEEDED(hr) && site.activatedEx == 1 && site.activateFlags == ACTIVATE_WINDOWLESS &&
              site.activated == 0 && site.canActivate == 0,
          "windowless: DoVerb activates through OnInPlaceActivateEx(ACTIVATE_WINDOWLESS)",
          hex(hr) + " ex " + std::to_string(site.activatedEx) + " flags " + std::to_string(site.activateFlags) +
              " plain " + std::to_string(site.activated));
    // A non-null start value shows whether GetWindow really clears the out parameter when it
    // fails.
    HWND own = reinterpret_cast<HWND>(1);
    hr = wl->GetWindow(&own);
    // Looking for any child of host works only while no earlier control has left its window there.
    check(hr == E_FAIL && own == nullptr && GetWindow(host, GW_CHILD) == nullptr,
          "windowless: no window (GetWindow fails, the container has no child window)", hex(hr));
    // The container said the place needs a redraw.
    check(site.invalidated == 1 && sameRect(site.invalid, site.pos),
          "windowless: activation invalidates the place through the site", std::to_string(site.invalidated));

    // The container draws the control into its own device context: with no
    // bounds at the control's place, with bounds there.
    {
        Canvas c;
        // Null bounds are allowed for a windowless object that is active in place: it draws at the
        // place it was given on activation.
        hr = view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, c.dc, nullptr, nullptr, nullptr, 0);
        std::string p = SUCCEEDED(hr) ? drawingProblem(c, bmp, 48, 40) : hex(hr);
        check(p.empty() && GetWindow(host, GW_CHILD) == nullptr,
              "windowless: Draw without bounds paints the place into the container's DC", p);
    }

    // Forwarded messages: a paint with the container's device context, a
    // paint the control does through the site's, and the rest left to the container.
    {
        Canvas c;
        LRESULT lr = 7;
        // The device context travels in wParam. lr starts at 7, so only a control that writes its
        // result can give the expected 0.
        hr = wl->OnWindowMessage(WM_PAINT, reinterpret_cast<WPARAM>(c.dc), 0, &lr);
        std::string p = hr == S_OK && lr == 0 ? drawingProblem(c, bmp, 48, 40) : hex(hr);
        std::string passed;
        for (UINT msg : {WM_LBUTTONDOWN, WM_MOUSEMOVE, WM_SETCURSOR, WM_KEYDOWN, WM_SETFOCUS}) {
            lr = 7;
            // Failing messages are gathered by number, so one check reports them all; an empty
            // string means that each was left to the container.
            if (wl->OnWindowMessage(msg, 0, 0, &lr) != S_FALSE || lr != 0) passed += " " + std::to_string(msg);
        }
        IDropTarget *drop = reinterpret_cast<IDropTarget *>(1);
        if (wl->GetDropTarget(&drop) != E_NOTIMPL || drop) passed += " GetDropTarget";
        check(p.empty() && passed.empty(),
              "windowless: OnWindowMessage paints WM_PAINT into its DC, answers S_FALSE to the rest", p + passed);
    }
    {
        Canvas c;
        // With 0 in wParam the control has no device context and must borrow this one from the
        // site.
        site.dc = c.dc;
        LRESULT lr = 7;
        hr = wl->OnWindowMessage(WM_PAINT, 0, 0, &lr);
        std::string p = hr == S_OK ? drawingProblem(c, bmp, 48, 40) : hex(hr);
        check(p.empty() && site.dcsLent == 1 && site.dcsReleased == 1 && site.released == c.dc,
              "windowless: WM_PAINT without a DC paints through the site's GetDC and ReleaseDC", p);
        // The canvas is destroyed at the end of this block, so the site must not go on lending its
        // device context.
        site.dc = nullptr;
    }

    // A new place without a window: drawn there, cropped to it; a new
    // extent is a redraw asked of the site.
    {
        RECT small = {0, 0, 20, 16};
        Canvas c;
        hr = wl->SetObjectRects(&small, &small);
        if (SUCCEEDED(hr))
            hr = view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, c.dc, nullptr, nullptr, nullptr, 0);
        std::string p = SUCCEEDED(hr) ? drawingProblem(c, bmp, 20, 16) : hex(hr);
        check(p.empty() && GetWindow(host, GW_CHILD) == nullptr,
              "windowless: SetObjectRects moves the place without a window", p);
        SIZEL ext = {2000, 1000};
        // The count is compared with its value just before SetExtent, because SetObjectRects may
        // have caused invalidations of its own.
        int before = site.invalidated;
        obj->SetExtent(DVASPECT_CONTENT, &ext);
        check(site.invalidated == before + 1 && sameRect(site.invalid, small),
              "windowless: a new extent invalidates the place through the site");
    }

    // Leaving the place: the extended call, and messages are no longer handled.
    {
        hr = wl->InPlaceDeactivate();
        Canvas c;
        LRESULT lr = 7;
        // The marker at (1, 1) shows that the inactive control not only declined the message but
        // also left that pixel unpainted.
        bool unhandled = wl->OnWindowMessage(WM_PAINT, reinterpret_cast<WPARAM>(c.dc), 0, &lr) == S_FALSE &&
                         c.at(1, 1) == kMarker;
        check(SUCCEEDED(hr) && site.deactivatedEx == 1 && site.deactivateNoRedraw == TRUE && site.deactivated == 0 &&
                  unhandled,
              "windowless: InPlaceDeactivate calls OnInPlaceDeactivateEx(TRUE)",
              std::to_string(site.deactivatedEx) + " " + std::to_string(site.deactivateNoRedraw));
    }
    // The two extra pointers go first; unsite() then gives up the last reference held here, and
    // the site's count can be checked.
    view->Release();
    wl->Release();
    unsite(obj);
    check(site.refs == 1, "windowless: the control keeps no reference to its site");

    // A windowless site refusing windowless activation, and an extended
    // site: the control's own window, activation told through the extended calls.
    for (Offer offer : {Offer::WindowlessRefused, Offer::Extended}) {
        std::string name = offer == Offer::Extended ? "an extended site" : "a site refusing windowless";
        // A new site per round starts all counters at zero and brings the default place of 100 by
        // 80.
        Site s;
        s.offer = offer;
        s.window = host;
        IOleObject *o = sitedControl<IOleObject>(clsid, s, IID_IOleObject);
        IOleInPlaceObjectWindowless *ipo = nullptr;
        if (o) o->QueryInterface(IID_IOleInPlaceObjectWindowless, reinterpret_cast<void **>(&ipo));
        if (!ipo) {
            check(false, name + ": a sited control");
            if (o) o->Release();
            continue;
        }
        RECT p = s.pos;
        hr = o->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, &s, 0, host, &p);
        HWND child = nullptr;
        ipo->GetWindow(&child);
        RECT rc = {};
        if (child) GetClientRect(child, &rc);
        // invalidated must stay 0: a control with a window redraws through that window and not
        // through the site.
        check(SUCCEEDED(hr) && child && GetParent(child) == host && rc.right == 100 && rc.bottom == 80 &&
                  s.activatedEx == 1 && s.activateFlags == 0 && s.activated == 0 && s.invalidated == 0,
              name + ": a window of its own, activation told by OnInPlaceActivateEx(0)",
              hex(hr) + " ex " + std::to_string(s.activatedEx) + " flags " + std::to_string(s.activateFlags));
        Canvas c;
        LRESULT lr = 7;
        // Sent while the control is still active, to show that one with its own window refuses
        // forwarded messages. The answer is kept for the check after deactivation.
        HRESULT msg = ipo->OnWindowMessage(WM_PAINT, reinterpret_cast<WPARAM>(c.dc), 0, &lr);
        hr = ipo->InPlaceDeactivate();
        check(SUCCEEDED(hr) && msg == S_FALSE && !IsWindow(child) && s.deactivatedEx == 1 &&
                  s.deactivateNoRedraw == TRUE && s.deactivated == 0,
              name + ": InPlaceDeactivate removes the window, calls OnInPlaceDeactivateEx(TRUE)");
        ipo->Release();
        unsite(o);
        check(s.refs == 1, name + ": the control keeps no reference to its site");
    }
}

}  // namespace

int main() {
    // OLE must be initialised on this thread before any object is created, and uninitialised only
    // after the last one is released.
    OleInitialize(nullptr);
    // Load the library first, for its bitmaps.
    IUnknown *keep = nullptr;
    CLSID clsid = {};
    CLSIDFromProgID(L"Velbrin.Imap", &clsid);
    // This object is never used; holding it keeps the library loaded, so that bitmapPixels() can
    // find its module at any time during the run.
    CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void **>(&keep));
    WNDCLASSW wc = {};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"VelbrinTestContainer";
    RegisterClassW(&wc);
    // The window is created without WS_VISIBLE and never shown; the controls need it only as a
    // parent. WS_CLIPCHILDREN keeps its own painting off a child's area.
    HWND host = CreateWindowW(L"VelbrinTestContainer", L"container", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0,
                              400, 300, nullptr, nullptr, wc.hInstance, nullptr);
    check(host != nullptr, "the container's window");
    g_prefix = "Velbrin.Imap: ";
    // The arguments after the name are the bitmap the control is expected to draw and whether it
    // has connection points and events.
    control(L"Velbrin.Imap", 216, true, host);
    g_prefix = "Velbrin.MessageSet: ";
    control(L"Velbrin.MessageSet", 215, false, host);
    g_prefix = "Velbrin.Imap: ";
    windowless(L"Velbrin.Imap", 216, host);
    g_prefix = "Velbrin.MessageSet: ";
    windowless(L"Velbrin.MessageSet", 215, host);
    g_prefix.clear();
    DestroyWindow(host);
    if (keep) keep->Release();
    OleUninitialize();
    std::printf("%d passed, %d failed\n", g_pass, g_fail);
    // The exit code is 1 after any failure and 0 otherwise, so a script need not read the output.
    return g_fail != 0;
}
