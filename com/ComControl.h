// The control framework shared by the component's two controls (the IMAP
// object and the message set): the embedding protocol (IOleObject with the
// client site, verbs and in-place activation, the extent and MiscStatus),
// the in-place interfaces, with a child window of the control's own or,
// in a container whose site allows it, windowless (drawn by the container
// through the view interfaces, repainted through the site), the view
// interfaces drawing the control (a frame around the bounds and the control's
// bitmap, unscaled at the top-left corner, cropped to the bounds),
// persistence of the extent ("_cx" and "_cy", in HIMETRIC units) through
// streams and storages, quick activation, the data object's metafile picture,
// no property pages, and the object-safety answers. The final class supplies
// IUnknown (through its object root) and the connection points, if any.
#pragma once

#include "platform/ComControlInterfaces.h"
#include "platform/ComInterfaces.h"

class ComControl : public IOleObject,
                   public IOleInPlaceObjectWindowless,
                   public IOleInPlaceActiveObject,
                   public IOleControl,
                   public IViewObjectEx,
                   public IPersistStreamInit,
                   public IPersistStorage,
                   public ISpecifyPropertyPages,
                   public IQuickActivate,
                   public IDataObject,
                   public IObjectSafety {
public:
    // The class id and the number of the bitmap resource the control draws
    // (a resource of the module this code is linked into).
    ComControl(const CLSID &clsid, int bitmapId);
    virtual ~ComControl();

    IOleClientSite *clientSite() const { return m_clientSite; }
    bool inPlaceActive() const { return m_inPlaceActive; }

    // IOleObject
    HRESULT SetClientSite(IOleClientSite *pClientSite) override;
    HRESULT GetClientSite(IOleClientSite **ppClientSite) override;
    HRESULT SetHostNames(const OLECHAR *, const OLECHAR *) override { return S_OK; }
    HRESULT Close(uint32_t dwSaveOption) override;
    HRESULT SetMoniker(uint32_t, IUnknown *) override { return E_NOTIMPL; }
    HRESULT GetMoniker(uint32_t, uint32_t, IUnknown **ppmk) override;
    HRESULT InitFromData(IUnknown *, BOOL, uint32_t) override { return E_NOTIMPL; }
    HRESULT GetClipboardData(uint32_t, IUnknown **ppDataObject) override;
    HRESULT DoVerb(int32_t iVerb, void *lpmsg, IOleClientSite *pActiveSite, int32_t lindex, void *hwndParent,
                   const void *lprcPosRect) override;
    HRESULT EnumVerbs(IUnknown **ppEnumOleVerb) override;
    HRESULT Update() override { return S_OK; }
    HRESULT IsUpToDate() override { return S_OK; }
    HRESULT GetUserClassID(CLSID *pClsid) override;
    HRESULT GetUserType(uint32_t, OLECHAR **pszUserType) override;
    HRESULT SetExtent(uint32_t dwDrawAspect, SIZEL *psizel) override;
    HRESULT GetExtent(uint32_t dwDrawAspect, SIZEL *psizel) override;
    HRESULT Advise(IUnknown *pAdvSink, uint32_t *pdwConnection) override;
    HRESULT Unadvise(uint32_t dwConnection) override;
    HRESULT EnumAdvise(IUnknown **ppenumAdvise) override;
    HRESULT GetMiscStatus(uint32_t dwAspect, uint32_t *pdwStatus) override;
    HRESULT SetColorScheme(void *) override { return E_NOTIMPL; }

    // IOleWindow, IOleInPlaceObject(Windowless), IOleInPlaceActiveObject
    HRESULT GetWindow(void **phwnd) override;
    HRESULT ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    HRESULT InPlaceDeactivate() override;
    HRESULT UIDeactivate() override;
    HRESULT SetObjectRects(const RECT *lprcPosRect, const RECT *lprcClipRect) override;
    HRESULT ReactivateAndUndo() override { return E_NOTIMPL; }
    HRESULT OnWindowMessage(uint32_t, uintptr_t, intptr_t, intptr_t *plResult) override;
    HRESULT GetDropTarget(IUnknown **ppDropTarget) override;
    HRESULT TranslateAccelerator(void *) override { return S_FALSE; }
    HRESULT OnFrameWindowActivate(BOOL) override { return S_OK; }
    HRESULT OnDocWindowActivate(BOOL) override { return S_OK; }
    HRESULT ResizeBorder(const RECT *, IUnknown *, BOOL) override { return S_OK; }
    HRESULT EnableModeless(BOOL) override { return S_OK; }

    // IOleControl: no mnemonics; ambient changes and frozen events change nothing.
    HRESULT GetControlInfo(CONTROLINFO *pCI) override;
    HRESULT OnMnemonic(void *) override { return S_OK; }
    HRESULT OnAmbientPropertyChange(DISPID) override { return S_OK; }
    HRESULT FreezeEvents(BOOL) override { return S_OK; }

    // IViewObject, IViewObject2, IViewObjectEx
    HRESULT Draw(uint32_t dwDrawAspect, int32_t lindex, void *pvAspect, void *ptd, void *hdcTargetDev,
                 void *hdcDraw, const RECTL *lprcBounds, const RECTL *lprcWBounds, BOOL (*pfnContinue)(uintptr_t),
                 uintptr_t dwContinue) override;
    HRESULT GetColorSet(uint32_t, int32_t, void *, void *, void *, void **ppColorSet) override;
    HRESULT Freeze(uint32_t, int32_t, void *, uint32_t *pdwFreeze) override;
    HRESULT Unfreeze(uint32_t) override { return E_NOTIMPL; }
    HRESULT SetAdvise(uint32_t aspects, uint32_t advf, IAdviseSink *pAdvSink) override;
    HRESULT GetAdvise(uint32_t *pAspects, uint32_t *pAdvf, IAdviseSink **ppAdvSink) override;
    HRESULT GetExtent(uint32_t dwDrawAspect, int32_t lindex, void *ptd, SIZEL *lpsizel) override;
    HRESULT GetRect(uint32_t, RECTL *) override { return E_NOTIMPL; }
    HRESULT GetViewStatus(uint32_t *pdwStatus) override;
    HRESULT QueryHitPoint(uint32_t dwAspect, const RECT *pRectBounds, POINT ptlLoc, int32_t,
                          uint32_t *pHitResult) override;
    HRESULT QueryHitRect(uint32_t dwAspect, const RECT *pRectBounds, const RECT *pRectLoc, int32_t,
                         uint32_t *pHitResult) override;
    HRESULT GetNaturalExtent(uint32_t dwAspect, int32_t, void *, void *, void *, SIZEL *pSizel) override;

    // IPersist, IPersistStreamInit, IPersistStorage: the extent only.
    HRESULT GetClassID(CLSID *pClassID) override { return GetUserClassID(pClassID); }
    HRESULT IsDirty() override { return m_dirty ? S_OK : S_FALSE; }
    HRESULT Load(IStream *pStm) override;
    HRESULT Save(IStream *pStm, BOOL fClearDirty) override;
    HRESULT GetSizeMax(uint64_t *pCbSize) override;
    HRESULT InitNew() override;
    HRESULT InitNew(IStorage *pStg) override;
    HRESULT Load(IStorage *pStg) override;
    HRESULT Save(IStorage *pStgSave, BOOL fSameAsLoad) override;
    HRESULT SaveCompleted(IStorage *) override { return S_OK; }
    HRESULT HandsOffStorage() override { return S_OK; }

    // ISpecifyPropertyPages: none.
    HRESULT GetPages(CAUUID *pPages) override;

    // IQuickActivate
    HRESULT QuickActivate(QACONTAINER *pQaContainer, QACONTROL *pQaControl) override;
    HRESULT SetContentExtent(SIZEL *pSizel) override { return SetExtent(DVASPECT_CONTENT, pSizel); }
    HRESULT GetContentExtent(SIZEL *pSizel) override { return GetExtent(DVASPECT_CONTENT, pSizel); }

    // IDataObject: the drawing as a metafile picture.
    HRESULT GetData(FORMATETC *pformatetcIn, STGMEDIUM *pmedium) override;
    HRESULT GetDataHere(FORMATETC *, STGMEDIUM *) override { return E_NOTIMPL; }
    HRESULT QueryGetData(FORMATETC *pformatetc) override;
    HRESULT GetCanonicalFormatEtc(FORMATETC *, FORMATETC *) override { return E_NOTIMPL; }
    HRESULT SetData(FORMATETC *, STGMEDIUM *, BOOL) override { return E_NOTIMPL; }
    HRESULT EnumFormatEtc(uint32_t, IUnknown **ppenumFormatEtc) override;
    HRESULT DAdvise(FORMATETC *pformatetc, uint32_t advf, IAdviseSink *pAdvSink, uint32_t *pdwConnection) override;
    HRESULT DUnadvise(uint32_t dwConnection) override;
    HRESULT EnumDAdvise(IUnknown **ppenumAdvise) override;

    // IObjectSafety: both options are supported for every interface answered.
    HRESULT GetInterfaceSafetyOptions(REFIID riid, uint32_t *pdwSupportedOptions,
                                      uint32_t *pdwEnabledOptions) override;
    HRESULT SetInterfaceSafetyOptions(REFIID riid, uint32_t dwOptionSetMask, uint32_t dwEnabledOptions) override;

protected:
    // The control's faces in the order QueryInterface looks them up, after its
    // own interface and IDispatch; null for any other id.
    void *findControlInterface(REFIID riid);
    // The connection points QuickActivate advises (null when the control has none).
    virtual IConnectionPoint *eventConnectionPoint() { return nullptr; }
    virtual IConnectionPoint *propertyNotifyConnectionPoint() { return nullptr; }

private:
    static void paintWindow(void *self, void *hdc, const int32_t *bounds);
    HRESULT inPlaceActivate(IOleClientSite *site, void *hwndParent, const RECT *posRect);
    void viewChanged();
    HRESULT drawInto(void *hdc, const RECT &bounds) const;
    // The site of a windowless activation; null otherwise.
    IOleInPlaceSiteWindowless *windowlessSite() const;

    CLSID m_clsid;
    int m_bitmapId;
    IOleClientSite *m_clientSite;
    IOleInPlaceSite *m_inPlaceSite;
    // The site was taken as an extended site (activation and deactivation go
    // through the extended calls), and as a windowless one that allowed it.
    bool m_siteEx;
    bool m_windowless;
    IOleAdviseHolder *m_oleAdviseHolder;
    IDataAdviseHolder *m_dataAdviseHolder;
    IAdviseSink *m_viewSink;
    uint32_t m_viewAspects;
    uint32_t m_viewAdvf;
    void *m_hwnd;
    bool m_inPlaceActive;
    bool m_uiActive;
    RECT m_posRect;
    SIZEL m_extent;
    bool m_dirty;
    uint32_t m_safetyOptions;
};
