/*
 * Gives an object whose only picture is a bitmap the behaviour of an OLE control: embedding,
 * activation in place, drawing, saving and data transfer. A container sets its site, initialises
 * or loads the extent and activates the control through DoVerb; inPlaceActivate then takes a place
 * with or without a window. The in-place site, its two flags and the window handle describe one
 * activation, and InPlaceDeactivate clears them together. Drawing requests meet in drawInto, and
 * the extent is what the saved form carries besides its version. A derived class makes the
 * interfaces reachable by calling findControlInterface from its own lookup.
 */
#include "com/ComControl.h"

#include "platform/ComControlWindow.h"

namespace {
// The top bit is clear, so this is a success code that sends the caller to the registry; the two
// codes below have it set and count as failures.
const HRESULT OLE_S_USEREG = static_cast<HRESULT>(0x00040000);
const HRESULT OLEOBJ_E_NOVERBS = static_cast<HRESULT>(0x80040180u);
const HRESULT OLE_E_NOCONNECTION = static_cast<HRESULT>(0x80040004u);
const int32_t OLEIVERB_PROPERTIES = -7;
// Visible in a designer, invisible at run time, wants its site first.
const uint32_t kMiscStatus = 132497;
// OLE extents are in units of 0.01 mm, so 5080 is 50.8 mm, a square of 2 inches.
const SIZEL kInitialExtent = {5080, 5080};
// The saved form: a format version and the extent, little-endian 32-bit words.
const uint32_t kPersistVersion = 1;
const OLECHAR kContents[] = u"Contents";

// What the data object renders: the content as a metafile picture.
bool isPicture(const FORMATETC *f) {
    // tymed is a set of bits, so a caller may accept other media as well; format and aspect have
    // to match exactly.
    return f->cfFormat == CF_METAFILEPICT && (f->tymed & TYMED_MFPICT) && f->dwAspect == DVASPECT_CONTENT;
}
template <typename T>
void release(T *&p) {
    // Accepts null and leaves null behind, so a pointer can be released again without harm, as
    // happens when the destructor follows a deactivation.
    if (p) p->Release();
    p = nullptr;
}
}  // namespace

ComControl::ComControl(const CLSID &clsid, int bitmapId)
    : m_clsid(clsid),
      m_bitmapId(bitmapId),
      m_clientSite(nullptr),
      m_inPlaceSite(nullptr),
      m_siteEx(false),
      m_windowless(false),
      m_oleAdviseHolder(nullptr),
      m_dataAdviseHolder(nullptr),
      m_viewSink(nullptr),
      m_viewAspects(0),
      m_viewAdvf(0),
      m_hwnd(nullptr),
      m_inPlaceActive(false),
      m_uiActive(false),
      m_posRect{0, 0, 0, 0},
      m_extent(kInitialExtent),
      m_dirty(false),
      m_safetyOptions(0) {}

ComControl::~ComControl() {
    // The window goes first: it was created with this object as the argument of its paint function
    // and must not outlive it.
    if (m_hwnd) plat::comDestroyControlWindow(m_hwnd);
    release(m_inPlaceSite);
    release(m_viewSink);
    release(m_dataAdviseHolder);
    release(m_oleAdviseHolder);
    release(m_clientSite);
}

// Each interface is a separate base with its own address inside the object, so the cast decides
// which pointer the caller gets. No reference is added here, and null means that the id is not one
// of the control's.
void *ComControl::findControlInterface(REFIID riid) {
    if (riid == IID_IViewObjectEx) return static_cast<IViewObjectEx *>(this);
    if (riid == IID_IViewObject2) return static_cast<IViewObject2 *>(this);
    if (riid == IID_IViewObject) return static_cast<IViewObject *>(this);
    if (riid == IID_IOleInPlaceObjectWindowless) return static_cast<IOleInPlaceObjectWindowless *>(this);
    if (riid == IID_IObjectSafety) return static_cast<IObjectSafety *>(this);
    if (riid == IID_IOleInPlaceObject) return static_cast<IOleInPlaceObject *>(this);
    // IOleWindow is a base of both the in-place object and the active object, so a direct cast
    // would be ambiguous; one of the paths has to be named.
    if (riid == IID_IOleWindow) return static_cast<IOleInPlaceObjectWindowless *>(this);
    if (riid == IID_IOleInPlaceActiveObject) return static_cast<IOleInPlaceActiveObject *>(this);
    if (riid == IID_IOleControl) return static_cast<IOleControl *>(this);
    if (riid == IID_IOleObject) return static_cast<IOleObject *>(this);
    if (riid == IID_IPersistStreamInit) return static_cast<IPersistStreamInit *>(this);
    // IPersist is likewise reached through the stream and the storage interface.
    if (riid == IID_IPersist) return static_cast<IPersistStreamInit *>(this);
    if (riid == IID_ISpecifyPropertyPages) return static_cast<ISpecifyPropertyPages *>(this);
    if (riid == IID_IQuickActivate) return static_cast<IQuickActivate *>(this);
    if (riid == IID_IPersistStorage) return static_cast<IPersistStorage *>(this);
    if (riid == IID_IDataObject) return static_cast<IDataObject *>(this);
    return nullptr;
}

// --- IOleObject

HRESULT ComControl::SetClientSite(IOleClientSite *pClientSite) {
    // The new site gains its reference before the old one is released. If both are the same
    // object, the other order could destroy it in between.
    if (pClientSite) pClientSite->AddRef();
    release(m_clientSite);
    m_clientSite = pClientSite;
    return S_OK;
}

HRESULT ComControl::GetClientSite(IOleClientSite **ppClientSite) {
    if (!ppClientSite) return E_POINTER;
    *ppClientSite = m_clientSite;
    if (m_clientSite) m_clientSite->AddRef();
    return S_OK;
}

HRESULT ComControl::Close(uint32_t) {
    // Leaves the place first, so that sinks hear of the close when the control is no longer
    // active.
    InPlaceDeactivate();
    if (m_oleAdviseHolder) m_oleAdviseHolder->SendOnClose();
    return S_OK;
}

// The outputs of the members not offered are cleared, as callers expect.
HRESULT ComControl::GetMoniker(uint32_t, uint32_t, IUnknown **ppmk) {
    if (ppmk) *ppmk = nullptr;
    return E_NOTIMPL;
}
HRESULT ComControl::GetClipboardData(uint32_t, IUnknown **ppDataObject) {
    if (ppDataObject) *ppDataObject = nullptr;
    return E_NOTIMPL;
}
HRESULT ComControl::EnumVerbs(IUnknown **ppEnumOleVerb) {
    if (ppEnumOleVerb) *ppEnumOleVerb = nullptr;
    // The registration lists no verbs.
    return OLEOBJ_E_NOVERBS;
}
HRESULT ComControl::GetUserType(uint32_t, OLECHAR **pszUserType) {
    if (pszUserType) *pszUserType = nullptr;
    // The class's description in the registry is its user type.
    return OLE_S_USEREG;
}

HRESULT ComControl::DoVerb(int32_t iVerb, void *, IOleClientSite *pActiveSite, int32_t, void *hwndParent,
                           const void *lprcPosRect) {
    const RECT *pos = static_cast<const RECT *>(lprcPosRect);
    switch (iVerb) {
        case OLEIVERB_PRIMARY:
        case OLEIVERB_SHOW:
        case OLEIVERB_UIACTIVATE:
        case OLEIVERB_INPLACEACTIVATE: {
            HRESULT hr = inPlaceActivate(pActiveSite, hwndParent, pos);
            // Three cases end here: activation failed, the verb asked for activation in place and
            // no more, or the UI is active already. If the site then refuses UI activation, the
            // control stays active in place and the verb still succeeds.
            if (FAILED(hr) || iVerb == OLEIVERB_INPLACEACTIVATE || m_uiActive) return hr;
            // The other activating verbs make the control UI active as well.
            if (m_inPlaceSite && m_inPlaceSite->OnUIActivate() == S_OK) m_uiActive = true;
            return S_OK;
        }
        case OLEIVERB_HIDE:
            // Hiding ends UI activity but not the activation in place. A later show verb finds
            // m_inPlaceActive set and merely shows the window again.
            UIDeactivate();
            if (m_hwnd) plat::comShowControlWindow(m_hwnd, false);
            return S_OK;
        case OLEIVERB_OPEN:
        case OLEIVERB_DISCARDUNDOSTATE:
            return S_OK;
        case OLEIVERB_PROPERTIES:
            // There are no property pages to show.
            return S_OK;
        default:
            // Positive numbers are verbs of the object's own, of which there are none; negative
            // ones belong to OLE. So 5 gives OLEOBJ_E_INVALIDVERB, and an unhandled negative verb
            // gives E_NOTIMPL.
            return iVerb > 0 ? OLEOBJ_E_INVALIDVERB : E_NOTIMPL;
    }
}

HRESULT ComControl::inPlaceActivate(IOleClientSite *site, void *, const RECT *) {
    // A second activation must not take another place or notify the site again, so it just shows
    // the window, if there is one.
    if (m_inPlaceActive) {
        if (m_hwnd) plat::comShowControlWindow(m_hwnd, true);
        return S_OK;
    }
    // The site given with the verb is preferred; the one from SetClientSite stands in when there
    // is none.
    if (!site) site = m_clientSite;
    if (!site) return E_UNEXPECTED;
    // The richest site the container offers: a windowless site that allows it
    // takes the control without a window; a windowless site that does not, and
    // an extended site, are told of the activation through the extended calls
    // (whose failure refuses it); a plain site is asked first.
    IOleInPlaceSite *ips = nullptr;
    bool ex = false, windowless = false;
    IOleInPlaceSiteWindowless *wls = nullptr;
    IOleInPlaceSiteEx *sx = nullptr;
    if (SUCCEEDED(site->QueryInterface(IID_IOleInPlaceSiteWindowless, reinterpret_cast<void **>(&wls))) && wls) {
        ips = wls;
        ex = true;
        // Compared with S_OK because a site says no with S_FALSE, which SUCCEEDED would take for a
        // yes.
        windowless = wls->CanWindowlessActivate() == S_OK;
    } else if (SUCCEEDED(site->QueryInterface(IID_IOleInPlaceSiteEx, reinterpret_cast<void **>(&sx))) && sx) {
        ips = sx;
        ex = true;
    } else if (FAILED(site->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void **>(&ips))) || !ips) {
        return E_FAIL;
    }
    // Where there are no windows only a windowless place can be taken.
    if (!windowless && !plat::comControlWindowsAvailable()) {
        // From here on ips holds the reference that QueryInterface added, and each early exit has
        // to give it back.
        ips->Release();
        return E_NOTIMPL;
    }
    BOOL noRedraw = 0;
    if (ex) {
        // The cast is valid because ex is set only when ips came from one of the two extended
        // interfaces. The site may set noRedraw, which is used at the end.
        HRESULT hr = static_cast<IOleInPlaceSiteEx *>(ips)->OnInPlaceActivateEx(&noRedraw,
                                                                                 windowless ? ACTIVATE_WINDOWLESS : 0);
        if (FAILED(hr)) {
            ips->Release();
            return hr;
        }
    } else {
        // Here too a refusal may be S_FALSE, a success code, so anything but S_OK ends the
        // attempt.
        if (ips->CanInPlaceActivate() != S_OK) {
            ips->Release();
            return E_FAIL;
        }
        ips->OnInPlaceActivate();
    }
    // The place the site gives, in the site's window; a window of the
    // control's own goes there unless it is windowless.
    void *parent = nullptr;
    IUnknown *frame = nullptr, *doc = nullptr;
    RECT pos = {0, 0, 0, 0}, clip = {0, 0, 0, 0};
    OLEINPLACEFRAMEINFO info = {};
    // The container needs the size to know which form of the structure it is filling, so it is set
    // before the call.
    info.cb = sizeof info;
    // Without a window of its own the control needs no parent, so a windowless place skips this
    // question.
    HRESULT hr = windowless ? S_OK : ips->GetWindow(&parent);
    if (SUCCEEDED(hr)) hr = ips->GetWindowContext(&frame, &doc, &pos, &clip, &info);
    // The frame and document interfaces come with references but are not used, so they are given
    // back at once; release also copes with the nulls that a failed call leaves.
    release(frame);
    release(doc);
    if (SUCCEEDED(hr) && !windowless) {
        m_hwnd = plat::comCreateControlWindow(parent, pos, &ComControl::paintWindow, this);
        if (!m_hwnd) hr = E_FAIL;
    }
    // The site has already been told that the control is active, so a failure after that point
    // must be matched by the deactivation call of the same kind.
    if (FAILED(hr)) {
        if (ex)
            static_cast<IOleInPlaceSiteEx *>(ips)->OnInPlaceDeactivateEx(1);
        else
            ips->OnInPlaceDeactivate();
        ips->Release();
        return hr;
    }
    // The members are set after the last step that can fail, so a refused activation leaves the
    // control as it was. The reference in ips passes to m_inPlaceSite, and InPlaceDeactivate
    // releases it.
    m_inPlaceSite = ips;
    m_siteEx = ex;
    m_windowless = windowless;
    m_posRect = pos;
    m_inPlaceActive = true;
    // A windowless control is painted by the container: unless the container
    // says its place needs no redraw, the place is invalidated for its next paint.
    if (windowless && !noRedraw) wls->InvalidateRect(&m_posRect, 1);
    return S_OK;
}

IOleInPlaceSiteWindowless *ComControl::windowlessSite() const {
    // Taken through the windowless interface, so the site is one.
    return m_windowless ? static_cast<IOleInPlaceSiteWindowless *>(m_inPlaceSite) : nullptr;
}

HRESULT ComControl::GetUserClassID(CLSID *pClsid) {
    if (!pClsid) return E_POINTER;
    *pClsid = m_clsid;
    return S_OK;
}

HRESULT ComControl::SetExtent(uint32_t dwDrawAspect, SIZEL *psizel) {
    if (dwDrawAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    if (!psizel) return E_POINTER;
    // The new extent is used for the metafile and the saved form, so it marks the control as
    // changed and asks for a repaint.
    m_extent = *psizel;
    m_dirty = true;
    viewChanged();
    return S_OK;
}

HRESULT ComControl::GetExtent(uint32_t dwDrawAspect, SIZEL *psizel) {
    if (dwDrawAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    if (!psizel) return E_POINTER;
    *psizel = m_extent;
    return S_OK;
}

HRESULT ComControl::Advise(IUnknown *pAdvSink, uint32_t *pdwConnection) {
    if (!pdwConnection) return E_POINTER;
    *pdwConnection = 0;
    if (!pAdvSink) return E_INVALIDARG;
    // The holder is made for the first sink. Until then the pointer is null, which Close, Unadvise
    // and EnumAdvise each test for.
    if (!m_oleAdviseHolder) {
        HRESULT hr = plat::comCreateOleAdviseHolder(&m_oleAdviseHolder);
        if (FAILED(hr)) return hr;
    }
    // The container hands its IAdviseSink here.
    return m_oleAdviseHolder->Advise(static_cast<IAdviseSink *>(pAdvSink), pdwConnection);
}

HRESULT ComControl::Unadvise(uint32_t dwConnection) {
    if (!m_oleAdviseHolder) return OLE_E_NOCONNECTION;
    return m_oleAdviseHolder->Unadvise(dwConnection);
}

HRESULT ComControl::EnumAdvise(IUnknown **ppenumAdvise) {
    if (!ppenumAdvise) return E_POINTER;
    *ppenumAdvise = nullptr;
    // No holder means no connections: the null enumerator comes with S_FALSE, which is not an
    // error.
    if (!m_oleAdviseHolder) return S_FALSE;
    return m_oleAdviseHolder->EnumAdvise(ppenumAdvise);
}

HRESULT ComControl::GetMiscStatus(uint32_t dwAspect, uint32_t *pdwStatus) {
    if (!pdwStatus) return E_POINTER;
    *pdwStatus = dwAspect == DVASPECT_CONTENT ? kMiscStatus : 0;
    return S_OK;
}

// --- in-place interfaces

HRESULT ComControl::GetWindow(void **phwnd) {
    if (!phwnd) return E_POINTER;
    *phwnd = m_hwnd;
    // A windowless control that is active also answers E_FAIL with a null handle, which is how a
    // container learns that there is no window.
    return m_hwnd ? S_OK : E_FAIL;
}

HRESULT ComControl::InPlaceDeactivate() {
    // Makes repeated calls harmless; Close relies on this, as it calls without checking the state.
    if (!m_inPlaceActive) return S_OK;
    UIDeactivate();
    // Cleared before the window and the site are dealt with, so that a site calling back into this
    // method returns at the test above.
    m_inPlaceActive = false;
    if (m_hwnd) plat::comDestroyControlWindow(m_hwnd);
    m_hwnd = nullptr;
    if (m_inPlaceSite && m_siteEx)
        static_cast<IOleInPlaceSiteEx *>(m_inPlaceSite)->OnInPlaceDeactivateEx(1);
    else if (m_inPlaceSite)
        m_inPlaceSite->OnInPlaceDeactivate();
    // Released after the last call on the site. The flags are cleared with it, because they say
    // how this pointer may be cast.
    release(m_inPlaceSite);
    m_siteEx = false;
    m_windowless = false;
    return S_OK;
}

HRESULT ComControl::UIDeactivate() {
    if (!m_uiActive) return S_OK;
    // Cleared before the site is told, so a nested call does not notify it twice.
    m_uiActive = false;
    if (m_inPlaceSite) m_inPlaceSite->OnUIDeactivate(0);
    return S_OK;
}

HRESULT ComControl::SetObjectRects(const RECT *lprcPosRect, const RECT *) {
    if (!lprcPosRect) return E_POINTER;
    // Kept even without a window, because a windowless control paints and invalidates by this
    // rectangle.
    m_posRect = *lprcPosRect;
    if (m_hwnd) plat::comMoveControlWindow(m_hwnd, m_posRect);
    return S_OK;
}

HRESULT ComControl::OnWindowMessage(uint32_t msg, uintptr_t wParam, intptr_t, intptr_t *plResult) {
    if (plResult) *plResult = 0;
    // The container forwards the messages of a windowless control's place. The
    // control only paints (into the device context given, or else into the
    // one the site lends); everything else, and a paint that fails, is left
    // to the container's default handling.
    IOleInPlaceSiteWindowless *site = windowlessSite();
    // S_FALSE tells the container that the message was not handled. A control with its own window
    // ends here too, as windowlessSite gives null for it.
    if (!site || (msg != WM_PAINT && msg != WM_PRINTCLIENT)) return S_FALSE;
    void *hdc = reinterpret_cast<void *>(wParam);
    HRESULT hr;
    if (hdc) {
        hr = drawInto(hdc, m_posRect);
    } else {
        hr = site->GetDC(&m_posRect, 0, &hdc);
        if (SUCCEEDED(hr) && hdc) {
            hr = drawInto(hdc, m_posRect);
            // A borrowed device context goes back whether or not the drawing worked; hr keeps the
            // drawing's result.
            site->ReleaseDC(hdc);
        } else if (SUCCEEDED(hr)) {
            // Success without a device context means that nothing was painted, so it is turned
            // into a failure and the container does its default handling.
            hr = E_FAIL;
        }
    }
    return SUCCEEDED(hr) ? S_OK : S_FALSE;
}

HRESULT ComControl::GetDropTarget(IUnknown **ppDropTarget) {
    if (ppDropTarget) *ppDropTarget = nullptr;
    return E_NOTIMPL;
}

HRESULT ComControl::GetControlInfo(CONTROLINFO *pCI) {
    if (!pCI) return E_POINTER;
    // No mnemonics.
    pCI->hAccel = nullptr;
    pCI->cAccel = 0;
    pCI->dwFlags = 0;
    return S_OK;
}

// --- view interfaces

HRESULT ComControl::drawInto(void *hdc, const RECT &bounds) const {
    return plat::comDrawControl(hdc, bounds, m_bitmapId, reinterpret_cast<const void *>(&ComControl::paintWindow));
}

void ComControl::paintWindow(void *self, void *hdc, const int32_t *b) {
    // The window passes the object back as self, and its rectangle as four numbers in the order
    // left, top, right, bottom.
    RECT bounds = {b[0], b[1], b[2], b[3]};
    static_cast<ComControl *>(self)->drawInto(hdc, bounds);
}

HRESULT ComControl::Draw(uint32_t dwDrawAspect, int32_t, void *, void *, void *, void *hdcDraw,
                         const RECTL *lprcBounds, const RECTL *, BOOL (*)(uintptr_t), uintptr_t) {
    if (dwDrawAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    if (!hdcDraw) return E_INVALIDARG;
    // Without bounds an in-place active control draws at its place.
    RECT bounds;
    if (lprcBounds)
        bounds = *lprcBounds;
    else if (m_inPlaceActive)
        bounds = m_posRect;
    else
        return E_INVALIDARG;
    HRESULT hr = drawInto(hdcDraw, bounds);
    // E_NOTIMPL is passed on as it is; other failures are reported as the view interface's own
    // drawing error.
    return FAILED(hr) && hr != E_NOTIMPL ? VIEW_E_DRAW : hr;
}

HRESULT ComControl::GetColorSet(uint32_t, int32_t, void *, void *, void *, void **ppColorSet) {
    if (ppColorSet) *ppColorSet = nullptr;
    return E_NOTIMPL;
}

HRESULT ComControl::Freeze(uint32_t, int32_t, void *, uint32_t *pdwFreeze) {
    if (pdwFreeze) *pdwFreeze = 0;
    return E_NOTIMPL;
}

HRESULT ComControl::SetAdvise(uint32_t aspects, uint32_t advf, IAdviseSink *pAdvSink) {
    // As in SetClientSite, the new reference is taken before the old one is dropped. There is room
    // for one view sink: a new one replaces it, and null ends the connection.
    if (pAdvSink) pAdvSink->AddRef();
    release(m_viewSink);
    m_viewSink = pAdvSink;
    m_viewAspects = aspects;
    m_viewAdvf = advf;
    return S_OK;
}

HRESULT ComControl::GetAdvise(uint32_t *pAspects, uint32_t *pAdvf, IAdviseSink **ppAdvSink) {
    // Each output is optional, so a caller may ask for a single value. The sink is handed out with
    // a reference of its own.
    if (pAspects) *pAspects = m_viewAspects;
    if (pAdvf) *pAdvf = m_viewAdvf;
    if (ppAdvSink) {
        *ppAdvSink = m_viewSink;
        if (m_viewSink) m_viewSink->AddRef();
    }
    return S_OK;
}

void ComControl::viewChanged() {
    // A windowless control in place is repainted by the container, asked
    // through the site; otherwise the view sink hears of the change.
    if (IOleInPlaceSiteWindowless *site = windowlessSite()) {
        // The whole place is invalidated with its background erased, and the view sink is not told
        // as well.
        site->InvalidateRect(&m_posRect, 1);
        return;
    }
    // The sink hears of it only if it asked for the content aspect; -1 stands for the whole view
    // and not one part of it.
    if (m_viewSink && (m_viewAspects & DVASPECT_CONTENT)) m_viewSink->OnViewChange(DVASPECT_CONTENT, -1);
}

HRESULT ComControl::GetExtent(uint32_t dwDrawAspect, int32_t, void *, SIZEL *lpsizel) {
    return GetExtent(dwDrawAspect, lpsizel);
}

HRESULT ComControl::GetViewStatus(uint32_t *pdwStatus) {
    if (!pdwStatus) return E_POINTER;
    // The frame fills the bounds with the brush.
    *pdwStatus = VIEWSTATUS_OPAQUE | VIEWSTATUS_SOLIDBKGND;
    return S_OK;
}

HRESULT ComControl::QueryHitPoint(uint32_t dwAspect, const RECT *b, POINT p, int32_t, uint32_t *pHitResult) {
    if (!b || !pHitResult) return E_POINTER;
    if (dwAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    // Left and top belong to the bounds, right and bottom do not. For bounds 0, 0, 100, 50 the
    // point (99, 49) is a hit and (100, 10) is outside.
    bool in = p.x >= b->left && p.x < b->right && p.y >= b->top && p.y < b->bottom;
    *pHitResult = in ? HITRESULT_HIT : HITRESULT_OUTSIDE;
    return S_OK;
}

HRESULT ComControl::QueryHitRect(uint32_t dwAspect, const RECT *b, const RECT *r, int32_t, uint32_t *pHitResult) {
    if (!b || !r || !pHitResult) return E_POINTER;
    if (dwAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    // Rectangles that merely touch do not meet: with bounds from 0 to 100, one starting at 100
    // fails the test 100 < 100.
    bool meet = r->left < b->right && b->left < r->right && r->top < b->bottom && b->top < r->bottom;
    *pHitResult = meet ? HITRESULT_HIT : HITRESULT_OUTSIDE;
    return S_OK;
}

HRESULT ComControl::GetNaturalExtent(uint32_t dwAspect, int32_t, void *, void *, void *pExtentInfo,
                                     SIZEL *pSizel) {
    // The answer is the initial extent, not the one last given to SetExtent.
    if (!pSizel || !pExtentInfo) return E_POINTER;
    // DVEXTENTINFO: cb, then the mode; only the content's own extent is known.
    const uint32_t *info = static_cast<const uint32_t *>(pExtentInfo);
    if (dwAspect != DVASPECT_CONTENT || info[1] != 0) return E_NOTIMPL;
    *pSizel = kInitialExtent;
    return S_OK;
}

// --- persistence

HRESULT ComControl::Save(IStream *pStm, BOOL fClearDirty) {
    if (!pStm) return E_POINTER;
    uint32_t words[3] = {kPersistVersion, static_cast<uint32_t>(m_extent.cx), static_cast<uint32_t>(m_extent.cy)};
    uint8_t bytes[12];
    // Byte i comes from word i / 4, lowest byte first, whatever the machine's own order. The
    // version 1 is written as 01 00 00 00 and an extent of 5080, or 0x13D8, as D8 13 00 00.
    for (int i = 0; i < 12; ++i) bytes[i] = static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4)));
    ULONG written = 0;
    HRESULT hr = pStm->Write(bytes, sizeof bytes, &written);
    if (FAILED(hr)) return hr;
    // A stream may report success after taking fewer bytes, so the count is checked as well.
    if (written != sizeof bytes) return STG_E_MEDIUMFULL;
    // Reached after a complete write only, so a failed save leaves the control marked as changed.
    if (fClearDirty) m_dirty = false;
    return S_OK;
}

HRESULT ComControl::Load(IStream *pStm) {
    if (!pStm) return E_POINTER;
    uint8_t bytes[12];
    ULONG read = 0;
    // A read at the end of a stream can succeed with fewer bytes, so anything but the full 12 is
    // refused.
    if (FAILED(pStm->Read(bytes, sizeof bytes, &read)) || read != sizeof bytes) return STG_E_READFAULT;
    uint32_t words[3] = {0, 0, 0};
    // Reverses the loop in Save: bytes 4 and 5, D8 and 13, give 0xD8 + 0x1300 = 5080 in words[1].
    for (int i = 0; i < 12; ++i) words[i / 4] |= static_cast<uint32_t>(bytes[i]) << (8 * (i % 4));
    // Tested before m_extent is touched, so a stream of another version leaves the current extent
    // in place.
    if (words[0] != kPersistVersion) return STG_E_READFAULT;
    m_extent.cx = static_cast<int32_t>(words[1]);
    m_extent.cy = static_cast<int32_t>(words[2]);
    m_dirty = false;
    return S_OK;
}

HRESULT ComControl::GetSizeMax(uint64_t *pCbSize) {
    // The size is that of the three 32-bit words written by Save and has to change with them.
    if (!pCbSize) return E_POINTER;
    *pCbSize = 12;
    return S_OK;
}

HRESULT ComControl::InitNew() {
    m_extent = kInitialExtent;
    m_dirty = false;
    return S_OK;
}

HRESULT ComControl::InitNew(IStorage *pStg) {
    if (!pStg) return E_POINTER;
    // The storage is checked but not kept; a new control starts in the same state in either form
    // of persistence.
    return InitNew();
}

// In a storage the saved form is its stream "Contents".
HRESULT ComControl::Load(IStorage *pStg) {
    if (!pStg) return E_POINTER;
    IStream *stm = nullptr;
    HRESULT hr = pStg->OpenStream(kContents, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stm);
    if (FAILED(hr)) return hr;
    // The argument's type selects the stream version of Load, so both forms share one format and
    // its checks.
    hr = Load(stm);
    stm->Release();
    return hr;
}

HRESULT ComControl::Save(IStorage *pStgSave, BOOL) {
    if (!pStgSave) return E_POINTER;
    IStream *stm = nullptr;
    // STGM_CREATE replaces a stream left by an earlier save, which would otherwise make the
    // creation fail.
    HRESULT hr = pStgSave->CreateStream(kContents, STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, 0, &stm);
    if (FAILED(hr)) return hr;
    hr = Save(stm, 1);
    stm->Release();
    return hr;
}

HRESULT ComControl::GetPages(CAUUID *pPages) {
    if (!pPages) return E_POINTER;
    // An empty list with a null pointer leaves the caller nothing to free.
    pPages->cElems = 0;
    pPages->pElems = nullptr;
    return S_OK;
}

// --- quick activation

HRESULT ComControl::QuickActivate(QACONTAINER *c, QACONTROL *q) {
    if (!c || !q) return E_POINTER;
    // Smaller structures are refused because fields beyond their end would be read or written;
    // larger ones pass, and their extra part is left alone.
    if (c->cbSize < sizeof(QACONTAINER) || q->cbSize < sizeof(QACONTROL)) return E_INVALIDARG;
    SetClientSite(c->pClientSite);
    if (c->pAdviseSink) SetAdvise(DVASPECT_CONTENT, 0, c->pAdviseSink);
    // Set to 0 first, since a missing sink or connection point skips the Advise calls below.
    // Advise counts its cookies from 1, so 0 tells the container that no connection was made.
    q->dwEventCookie = 0;
    q->dwPropNotifyCookie = 0;
    IConnectionPoint *events = eventConnectionPoint();
    // The control may have no connection point for events, so both the sink and the point are
    // tested. A failed Advise does not fail the activation; it shows in the cookie.
    if (c->pUnkEventSink && events) events->Advise(c->pUnkEventSink, &q->dwEventCookie);
    IConnectionPoint *notify = propertyNotifyConnectionPoint();
    if (c->pPropertyNotifySink && notify) notify->Advise(c->pPropertyNotifySink, &q->dwPropNotifyCookie);
    GetMiscStatus(DVASPECT_CONTENT, &q->dwMiscStatus);
    GetViewStatus(&q->dwViewStatus);
    q->dwPointerActivationPolicy = 0;
    return S_OK;
}

// --- data object

HRESULT ComControl::GetData(FORMATETC *f, STGMEDIUM *m) {
    if (!f || !m) return E_POINTER;
    if (!isPicture(f)) return DV_E_FORMATETC;
    void *pict = nullptr;
    // The picture is made at the current extent, using the same bitmap as the drawing on screen.
    HRESULT hr = plat::comControlMetafile(m_extent, m_bitmapId, reinterpret_cast<const void *>(&ComControl::paintWindow), &pict);
    if (FAILED(hr)) return hr;
    m->tymed = TYMED_MFPICT;
    m->handle = pict;
    // With no releasing object named, the receiver owns the metafile and frees it with
    // ReleaseStgMedium.
    m->pUnkForRelease = nullptr;
    return S_OK;
}

HRESULT ComControl::QueryGetData(FORMATETC *f) {
    if (!f) return E_POINTER;
    return isPicture(f) ? S_OK : DV_E_FORMATETC;
}

HRESULT ComControl::EnumFormatEtc(uint32_t, IUnknown **ppenumFormatEtc) {
    if (ppenumFormatEtc) *ppenumFormatEtc = nullptr;
    // The registration lists the formats.
    return OLE_S_USEREG;
}

HRESULT ComControl::DAdvise(FORMATETC *f, uint32_t advf, IAdviseSink *pAdvSink, uint32_t *pdwConnection) {
    if (!pdwConnection) return E_POINTER;
    *pdwConnection = 0;
    if (!f || !pAdvSink) return E_INVALIDARG;
    // Created on first use, as the other holder is; DUnadvise and EnumDAdvise treat its absence as
    // no connections.
    if (!m_dataAdviseHolder) {
        HRESULT hr = plat::comCreateDataAdviseHolder(&m_dataAdviseHolder);
        if (FAILED(hr)) return hr;
    }
    // The control passes itself as the data object, from which the holder can fetch the data for
    // its sinks.
    return m_dataAdviseHolder->Advise(static_cast<IDataObject *>(this), f, advf, pAdvSink, pdwConnection);
}

HRESULT ComControl::DUnadvise(uint32_t dwConnection) {
    if (!m_dataAdviseHolder) return OLE_E_NOCONNECTION;
    return m_dataAdviseHolder->Unadvise(dwConnection);
}

HRESULT ComControl::EnumDAdvise(IUnknown **ppenumAdvise) {
    if (!ppenumAdvise) return E_POINTER;
    *ppenumAdvise = nullptr;
    if (!m_dataAdviseHolder) return S_FALSE;
    return m_dataAdviseHolder->EnumAdvise(ppenumAdvise);
}

// --- object safety

HRESULT ComControl::GetInterfaceSafetyOptions(REFIID riid, uint32_t *pdwSupportedOptions,
                                              uint32_t *pdwEnabledOptions) {
    if (!pdwSupportedOptions || !pdwEnabledOptions) return E_POINTER;
    IUnknown *face = nullptr;
    // The query only finds out whether the object has the interface, so the reference is dropped
    // at once. The cast names one base, because IUnknown is reached through many.
    HRESULT hr = static_cast<IOleObject *>(this)->QueryInterface(riid, reinterpret_cast<void **>(&face));
    if (FAILED(hr)) {
        *pdwSupportedOptions = 0;
        *pdwEnabledOptions = 0;
        return hr;
    }
    face->Release();
    *pdwSupportedOptions = INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA;
    *pdwEnabledOptions = m_safetyOptions;
    return S_OK;
}

HRESULT ComControl::SetInterfaceSafetyOptions(REFIID riid, uint32_t dwOptionSetMask, uint32_t dwEnabledOptions) {
    IUnknown *face = nullptr;
    if (FAILED(static_cast<IOleObject *>(this)->QueryInterface(riid, reinterpret_cast<void **>(&face))))
        return E_NOINTERFACE;
    face->Release();
    // The two options offered are the bits 1 and 2, so a mask with another bit is refused as a
    // whole and nothing changes.
    if (dwOptionSetMask & ~3u) return E_FAIL;
    // Bits outside the mask keep their value. With options 0, mask 2 and enabled 3 the result is
    // 2, as bit 1 is not in the mask. The options are kept once for the object and not per
    // interface.
    m_safetyOptions = (m_safetyOptions & ~dwOptionSetMask) | (dwEnabledOptions & dwOptionSetMask);
    return S_OK;
}
