// The interfaces through which a container embeds, activates, draws and saves
// a control, and those it hands the control in return (the in-place site,
// advise sinks, storages). Layouts follow the published slot orders. Window,
// device-context, message and palette handles are opaque pointers; the
// types behind parameters a control never reads are left opaque too.
// IStorage and IAdviseSink declare only the slots the controls call.
#pragma once

#include <cstdint>

#include "platform/ComBase.h"
#include "platform/ComInterfaces.h"
#include "platform/ComOleSite.h"
#include "platform/ComStream.h"

// Four adjacent 32-bit values in this order. ComControlWindow.cpp passes the address of left as
// the start of the whole rectangle, so a reordered or added field would break its calls.
struct RECT {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};
typedef RECT RECTL;
struct POINT {
    int32_t x;
    int32_t y;
};

// Adds slots 3 and 4 to IUnknown's three. The in-place object, active object and site interfaces
// derive from it, so a method added here would shift their slots too.
struct IOleWindow : public IUnknown {
    virtual HRESULT GetWindow(void **phwnd) = 0;
    virtual HRESULT ContextSensitiveHelp(BOOL fEnterMode) = 0;
};

// Takes slots 5 to 8, after the two of IOleWindow. The container calls these by position, so
// declaration order is part of the contract and the names are not.
struct IOleInPlaceObject : public IOleWindow {
    virtual HRESULT InPlaceDeactivate() = 0;
    virtual HRESULT UIDeactivate() = 0;
    virtual HRESULT SetObjectRects(const RECT *lprcPosRect, const RECT *lprcClipRect) = 0;
    virtual HRESULT ReactivateAndUndo() = 0;
};

struct IOleInPlaceObjectWindowless : public IOleInPlaceObject {
    // Stands in for a window procedure when the control has no window. The message's result goes
    // to plResult, while the HRESULT says whether the control handled it: S_FALSE leaves it to the
    // container.
    virtual HRESULT OnWindowMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam, intptr_t *plResult) = 0;
    virtual HRESULT GetDropTarget(IUnknown **ppDropTarget) = 0;
};

// Branches from IOleWindow, not from IOleInPlaceObject, so slot 5 is TranslateAccelerator here and
// InPlaceDeactivate there. A pointer to one must never be cast to the other; ask through
// QueryInterface.
struct IOleInPlaceActiveObject : public IOleWindow {
    virtual HRESULT TranslateAccelerator(void *lpmsg) = 0;
    virtual HRESULT OnFrameWindowActivate(BOOL fActivate) = 0;
    virtual HRESULT OnDocWindowActivate(BOOL fActivate) = 0;
    virtual HRESULT ResizeBorder(const RECT *prcBorder, IUnknown *pUIWindow, BOOL fFrameWindow) = 0;
    virtual HRESULT EnableModeless(BOOL fEnable) = 0;
};

// Carries its own size in cb. On 64-bit hosts padding after cb and cAccel puts hAccel at offset 8
// and dwFlags at 20, 24 bytes in all.
struct CONTROLINFO {
    uint32_t cb;
    void *hAccel;
    uint16_t cAccel;
    uint32_t dwFlags;
};

struct IOleControl : public IUnknown {
    virtual HRESULT GetControlInfo(CONTROLINFO *pCI) = 0;
    virtual HRESULT OnMnemonic(void *pMsg) = 0;
    virtual HRESULT OnAmbientPropertyChange(DISPID dispID) = 0;
    // Calls nest: each TRUE needs its own FALSE before events flow again, so an implementer keeps
    // a count and not a flag.
    virtual HRESULT FreezeEvents(BOOL bFreeze) = 0;
};

// The container's site of an in-place active control.
struct OLEINPLACEFRAMEINFO {
    uint32_t cb;
    BOOL fMDIApp;
    void *hwndFrame;
    void *haccel;
    uint32_t cAccelEntries;
};
struct IOleInPlaceSite : public IOleWindow {
    // Answers yes with S_OK and no with S_FALSE. S_FALSE is 1 and passes SUCCEEDED, so the result
    // must be compared with S_OK.
    virtual HRESULT CanInPlaceActivate() = 0;
    virtual HRESULT OnInPlaceActivate() = 0;
    virtual HRESULT OnUIActivate() = 0;
    // The frame and document pointers come back with a reference that the caller releases. ppDoc
    // may receive null when the document window is the frame window. The caller sets cb in
    // lpFrameInfo before the call.
    virtual HRESULT GetWindowContext(IUnknown **ppFrame, IUnknown **ppDoc, RECT *lprcPosRect, RECT *lprcClipRect,
                                     OLEINPLACEFRAMEINFO *lpFrameInfo) = 0;
    virtual HRESULT Scroll(SIZEL scrollExtant) = 0;
    virtual HRESULT OnUIDeactivate(BOOL fUndoable) = 0;
    virtual HRESULT OnInPlaceDeactivate() = 0;
    virtual HRESULT DiscardUndoState() = 0;
    virtual HRESULT DeactivateAndUndo() = 0;
    virtual HRESULT OnPosRectChange(const RECT *lprcPosRect) = 0;
};

// A site that tells the control whether it must redraw on activation, and the
// site of a windowless control: it lends the control its window's device
// context, invalidates for it and takes its focus and capture.
struct IOleInPlaceSiteEx : public IOleInPlaceSite {
    // Called in place of OnInPlaceActivate when the site offers this interface.
    // ACTIVATE_WINDOWLESS in dwFlags says that the control activates without a window.
    virtual HRESULT OnInPlaceActivateEx(BOOL *pfNoRedraw, uint32_t dwFlags) = 0;
    virtual HRESULT OnInPlaceDeactivateEx(BOOL fNoRedraw) = 0;
    virtual HRESULT RequestUIActivate() = 0;
};
struct IOleInPlaceSiteWindowless : public IOleInPlaceSiteEx {
    // Like CanInPlaceActivate, it refuses with S_FALSE, which SUCCEEDED accepts. GetCapture and
    // GetFocus below also use S_FALSE for "not held".
    virtual HRESULT CanWindowlessActivate() = 0;
    virtual HRESULT GetCapture() = 0;
    virtual HRESULT SetCapture(BOOL fCapture) = 0;
    virtual HRESULT GetFocus() = 0;
    virtual HRESULT SetFocus(BOOL fFocus) = 0;
    // Each successful call must be matched by ReleaseDC, since the device context belongs to the
    // container's window and is only lent.
    virtual HRESULT GetDC(const RECT *pRect, uint32_t grfFlags, void **phDC) = 0;
    virtual HRESULT ReleaseDC(void *hDC) = 0;
    virtual HRESULT InvalidateRect(const RECT *pRect, BOOL fErase) = 0;
    virtual HRESULT InvalidateRgn(void *hRGN, BOOL fErase) = 0;
    virtual HRESULT ScrollRect(int32_t dx, int32_t dy, const RECT *pRectScroll, const RECT *pRectClip) = 0;
    virtual HRESULT AdjustRect(RECT *prc) = 0;
    virtual HRESULT OnDefWindowMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam, intptr_t *plResult) = 0;
};
const uint32_t ACTIVATE_WINDOWLESS = 1;
// The messages a windowless control paints for, the device context in wParam.
const uint32_t WM_PAINT = 0x000F;
const uint32_t WM_PRINTCLIENT = 0x0318;

// The first slot after IUnknown: the only one a control calls.
struct IAdviseSink : public IUnknown {
    // Must stay declared even where only OnViewChange is called: it holds slot 3 and so keeps
    // OnViewChange at slot 4. Both return void, so a sink cannot report an error.
    virtual void OnDataChange(void *pFormatetc, void *pStgmed) = 0;
    virtual void OnViewChange(uint32_t dwAspect, int32_t lindex) = 0;
};

struct IViewObject : public IUnknown {
    // Unlike the rectangles of the in-place interfaces, these bounds are in the logical units of
    // hdcDraw. lprcWBounds matters only when hdcDraw is a metafile context, and pfnContinue may be
    // null; if it returns FALSE, drawing stops with E_ABORT.
    virtual HRESULT Draw(uint32_t dwDrawAspect, int32_t lindex, void *pvAspect, void *ptd, void *hdcTargetDev,
                         void *hdcDraw, const RECTL *lprcBounds, const RECTL *lprcWBounds,
                         BOOL (*pfnContinue)(uintptr_t), uintptr_t dwContinue) = 0;
    virtual HRESULT GetColorSet(uint32_t dwDrawAspect, int32_t lindex, void *pvAspect, void *ptd,
                                void *hicTargetDev, void **ppColorSet) = 0;
    virtual HRESULT Freeze(uint32_t dwDrawAspect, int32_t lindex, void *pvAspect, uint32_t *pdwFreeze) = 0;
    virtual HRESULT Unfreeze(uint32_t dwFreeze) = 0;
    virtual HRESULT SetAdvise(uint32_t aspects, uint32_t advf, IAdviseSink *pAdvSink) = 0;
    // Each out pointer may be null when the caller does not want that value. A sink handed back
    // carries a reference for the caller to release.
    virtual HRESULT GetAdvise(uint32_t *pAspects, uint32_t *pAdvf, IAdviseSink **ppAdvSink) = 0;
};

// Each of these view interfaces extends the one before: slots 3 to 8, then 9, then 10 to 14. One
// IViewObjectEx vtable can therefore answer for all three ids.
struct IViewObject2 : public IViewObject {
    virtual HRESULT GetExtent(uint32_t dwDrawAspect, int32_t lindex, void *ptd, SIZEL *lpsizel) = 0;
};

struct IViewObjectEx : public IViewObject2 {
    virtual HRESULT GetRect(uint32_t dwAspect, RECTL *pRect) = 0;
    virtual HRESULT GetViewStatus(uint32_t *pdwStatus) = 0;
    // ptlLoc is passed by value, so the size of POINT is part of the calling convention. The
    // answer goes to pHitResult; the HRESULT reports only whether the test ran.
    virtual HRESULT QueryHitPoint(uint32_t dwAspect, const RECT *pRectBounds, POINT ptlLoc, int32_t lCloseHint,
                                  uint32_t *pHitResult) = 0;
    virtual HRESULT QueryHitRect(uint32_t dwAspect, const RECT *pRectBounds, const RECT *pRectLoc,
                                 int32_t lCloseHint, uint32_t *pHitResult) = 0;
    virtual HRESULT GetNaturalExtent(uint32_t dwAspect, int32_t lindex, void *ptd, void *hicTargetDev,
                                     void *pExtentInfo, SIZEL *pSizel) = 0;
};

// The first two slots after IUnknown: the only ones a control calls.
struct IStorage : public IUnknown {
    virtual HRESULT CreateStream(const OLECHAR *pwcsName, uint32_t grfMode, uint32_t reserved1,
                                 uint32_t reserved2, IStream **ppstm) = 0;
    // The argument order differs from CreateStream: a reserved pointer comes before grfMode here,
    // while both reserved values follow it there.
    virtual HRESULT OpenStream(const OLECHAR *pwcsName, void *reserved1, uint32_t grfMode, uint32_t reserved2,
                               IStream **ppstm) = 0;
};

struct IPersistStorage : public IPersist {
    // S_OK means changed and S_FALSE unchanged, so testing with SUCCEEDED would make every object
    // look dirty.
    virtual HRESULT IsDirty() = 0;
    virtual HRESULT InitNew(IStorage *pStg) = 0;
    virtual HRESULT Load(IStorage *pStg) = 0;
    // Starts a no-scribble period: the object must not write to its storage again until
    // SaveCompleted. After HandsOffStorage it holds no storage until SaveCompleted passes one in.
    virtual HRESULT Save(IStorage *pStgSave, BOOL fSameAsLoad) = 0;
    virtual HRESULT SaveCompleted(IStorage *pStgNew) = 0;
    virtual HRESULT HandsOffStorage() = 0;
};

// The callee allocates pElems with the COM task allocator and the caller frees it, so memory from
// new or malloc must not be put here.
struct CAUUID {
    uint32_t cElems;
    GUID *pElems;
};
struct ISpecifyPropertyPages : public IUnknown {
    virtual HRESULT GetPages(CAUUID *pPages) = 0;
};

// Replaces a series of separate set-up calls with one record. The interface pointers are borrowed
// for the call: a control that keeps one must AddRef it, and any the container does not supply are
// null.
struct QACONTAINER {
    uint32_t cbSize;
    IOleClientSite *pClientSite;
    IAdviseSink *pAdviseSink;
    IUnknown *pPropertyNotifySink;
    IUnknown *pUnkEventSink;
    uint32_t dwAmbientFlags;
    uint32_t colorFore;
    uint32_t colorBack;
    IUnknown *pFont;
    IUnknown *pUndoMgr;
    uint32_t dwAppearance;
    int32_t lcid;
    void *hpal;
    IUnknown *pBindHost;
    IUnknown *pOleControlSite;
    IServiceProvider *pServiceProvider;
};
// The control's reply. The two cookies identify the connections made to the container's event and
// property sinks, and the container needs them to disconnect later.
struct QACONTROL {
    uint32_t cbSize;
    uint32_t dwMiscStatus;
    uint32_t dwViewStatus;
    uint32_t dwEventCookie;
    uint32_t dwPropNotifyCookie;
    uint32_t dwPointerActivationPolicy;
};
struct IQuickActivate : public IUnknown {
    virtual HRESULT QuickActivate(QACONTAINER *pQaContainer, QACONTROL *pQaControl) = 0;
    virtual HRESULT SetContentExtent(SIZEL *pSizel) = 0;
    virtual HRESULT GetContentExtent(SIZEL *pSizel) = 0;
};

// tymed is a set of bits, so one request may accept several media; test it with & and not with ==.
// cfFormat is a single value and is compared whole.
struct FORMATETC {
    uint16_t cfFormat;
    void *ptd;
    uint32_t dwAspect;
    int32_t lindex;
    uint32_t tymed;
};
struct STGMEDIUM {
    uint32_t tymed;
    void *handle;  // the medium's handle (here a metafile picture's global memory)
    // Decides who frees the medium: when null, the receiver frees the handle itself; otherwise it
    // releases this object, which takes care of the handle.
    IUnknown *pUnkForRelease;
};
struct IDataObject : public IUnknown {
    virtual HRESULT GetData(FORMATETC *pformatetcIn, STGMEDIUM *pmedium) = 0;
    virtual HRESULT GetDataHere(FORMATETC *pformatetc, STGMEDIUM *pmedium) = 0;
    virtual HRESULT QueryGetData(FORMATETC *pformatetc) = 0;
    virtual HRESULT GetCanonicalFormatEtc(FORMATETC *pformatectIn, FORMATETC *pformatetcOut) = 0;
    // With fRelease TRUE, a successful call passes ownership of the medium to the data object;
    // with FALSE the caller still has to free it.
    virtual HRESULT SetData(FORMATETC *pformatetc, STGMEDIUM *pmedium, BOOL fRelease) = 0;
    virtual HRESULT EnumFormatEtc(uint32_t dwDirection, IUnknown **ppenumFormatEtc) = 0;
    virtual HRESULT DAdvise(FORMATETC *pformatetc, uint32_t advf, IAdviseSink *pAdvSink,
                            uint32_t *pdwConnection) = 0;
    virtual HRESULT DUnadvise(uint32_t dwConnection) = 0;
    virtual HRESULT EnumDAdvise(IUnknown **ppenumAdvise) = 0;
};

const uint32_t DVASPECT_CONTENT = 1;
// Verbs from 0 up belong to the object, and negative ones are the standard set. A switch over
// verbs needs both signs, so the type must stay signed.
const int32_t OLEIVERB_PRIMARY = 0;
const int32_t OLEIVERB_SHOW = -1;
const int32_t OLEIVERB_OPEN = -2;
const int32_t OLEIVERB_HIDE = -3;
const int32_t OLEIVERB_UIACTIVATE = -4;
const int32_t OLEIVERB_INPLACEACTIVATE = -5;
const int32_t OLEIVERB_DISCARDUNDOSTATE = -6;
const uint32_t VIEWSTATUS_OPAQUE = 1;
const uint32_t VIEWSTATUS_SOLIDBKGND = 2;
const uint32_t HITRESULT_OUTSIDE = 0;
const uint32_t HITRESULT_HIT = 3;
const uint16_t CF_METAFILEPICT = 3;
const uint32_t TYMED_MFPICT = 32;
const HRESULT OLEOBJ_E_INVALIDVERB = static_cast<HRESULT>(0x80040181u);
// Easily confused with E_FAIL: this is 0x80040005, and E_FAIL is 0x80004005.
const HRESULT OLE_E_NOTRUNNING = static_cast<HRESULT>(0x80040005u);
const HRESULT OLE_E_ADVISENOTSUPPORTED = static_cast<HRESULT>(0x80040003u);
const HRESULT DV_E_FORMATETC = static_cast<HRESULT>(0x80040064u);
const HRESULT DV_E_DVASPECT = static_cast<HRESULT>(0x8004006Bu);
const HRESULT VIEW_E_DRAW = static_cast<HRESULT>(0x80040140u);
const HRESULT STG_E_MEDIUMFULL = static_cast<HRESULT>(0x80030070u);
const HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
// Zero, so no bit test can find it; read access is what remains when no write bit is set. The
// others combine: create, read-write and exclusive give 0x1012.
const uint32_t STGM_READ = 0x0;
const uint32_t STGM_READWRITE = 0x2;
const uint32_t STGM_SHARE_EXCLUSIVE = 0x10;
const uint32_t STGM_CREATE = 0x1000;

extern const IID IID_IOleWindow;
extern const IID IID_IOleInPlaceObject;
extern const IID IID_IOleInPlaceObjectWindowless;
extern const IID IID_IOleInPlaceActiveObject;
extern const IID IID_IOleControl;
extern const IID IID_IOleInPlaceSite;
extern const IID IID_IOleInPlaceSiteEx;
extern const IID IID_IOleInPlaceSiteWindowless;
extern const IID IID_IViewObject;
extern const IID IID_IViewObject2;
extern const IID IID_IViewObjectEx;
extern const IID IID_IPersistStorage;
extern const IID IID_ISpecifyPropertyPages;
extern const IID IID_IQuickActivate;
extern const IID IID_IDataObject;

// The system's holder of a data object's advise sinks.
struct IDataAdviseHolder : public IUnknown {
    // Matches DAdvise with the data object added in front, so an implementation of DAdvise can
    // pass itself and forward the rest. Unadvise takes the connection number that this call
    // stored.
    virtual HRESULT Advise(IDataObject *pDataObject, FORMATETC *pFetc, uint32_t advf, IAdviseSink *pAdvise,
                           uint32_t *pdwConnection) = 0;
    virtual HRESULT Unadvise(uint32_t dwConnection) = 0;
    virtual HRESULT EnumAdvise(IUnknown **ppenumAdvise) = 0;
};

// The system's holder of an embedded object's advise sinks.
struct IOleAdviseHolder : public IUnknown {
    virtual HRESULT Advise(IAdviseSink *pAdvise, uint32_t *pdwConnection) = 0;
    virtual HRESULT Unadvise(uint32_t dwConnection) = 0;
    virtual HRESULT EnumAdvise(IUnknown **ppenumAdvise) = 0;
    virtual HRESULT SendOnRename(IUnknown *pmk) = 0;
    virtual HRESULT SendOnSave() = 0;
    virtual HRESULT SendOnClose() = 0;
};
