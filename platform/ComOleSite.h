// The embedding interfaces through which a container sites a control: the
// control's IOleObject, the container's IOleClientSite, and the site's
// IServiceProvider, through which a control can learn whether it lives in a
// web browser. Layouts follow the published slot orders; parameter types the
// system never reads are left opaque.
#pragma once

#include "platform/ComBase.h"

struct IOleClientSite : public IUnknown {
    virtual HRESULT SaveObject() = 0;
    virtual HRESULT GetMoniker(uint32_t dwAssign, uint32_t dwWhichMoniker, IUnknown **ppmk) = 0;
    virtual HRESULT GetContainer(IUnknown **ppContainer) = 0;
    virtual HRESULT ShowObject() = 0;
    virtual HRESULT OnShowWindow(BOOL fShow) = 0;
    virtual HRESULT RequestNewObjectLayout() = 0;
};

struct IServiceProvider : public IUnknown {
    virtual HRESULT QueryService(REFGUID guidService, REFIID riid, void **ppvObject) = 0;
};

struct SIZEL {
    int32_t cx;
    int32_t cy;
};

struct IOleObject : public IUnknown {
    virtual HRESULT SetClientSite(IOleClientSite *pClientSite) = 0;
    virtual HRESULT GetClientSite(IOleClientSite **ppClientSite) = 0;
    virtual HRESULT SetHostNames(const OLECHAR *szContainerApp, const OLECHAR *szContainerObj) = 0;
    virtual HRESULT Close(uint32_t dwSaveOption) = 0;
    virtual HRESULT SetMoniker(uint32_t dwWhichMoniker, IUnknown *pmk) = 0;
    virtual HRESULT GetMoniker(uint32_t dwAssign, uint32_t dwWhichMoniker, IUnknown **ppmk) = 0;
    virtual HRESULT InitFromData(IUnknown *pDataObject, BOOL fCreation, uint32_t dwReserved) = 0;
    virtual HRESULT GetClipboardData(uint32_t dwReserved, IUnknown **ppDataObject) = 0;
    virtual HRESULT DoVerb(int32_t iVerb, void *lpmsg, IOleClientSite *pActiveSite, int32_t lindex,
                           void *hwndParent, const void *lprcPosRect) = 0;
    virtual HRESULT EnumVerbs(IUnknown **ppEnumOleVerb) = 0;
    virtual HRESULT Update() = 0;
    virtual HRESULT IsUpToDate() = 0;
    virtual HRESULT GetUserClassID(CLSID *pClsid) = 0;
    virtual HRESULT GetUserType(uint32_t dwFormOfType, OLECHAR **pszUserType) = 0;
    virtual HRESULT SetExtent(uint32_t dwDrawAspect, SIZEL *psizel) = 0;
    virtual HRESULT GetExtent(uint32_t dwDrawAspect, SIZEL *psizel) = 0;
    virtual HRESULT Advise(IUnknown *pAdvSink, uint32_t *pdwConnection) = 0;
    virtual HRESULT Unadvise(uint32_t dwConnection) = 0;
    virtual HRESULT EnumAdvise(IUnknown **ppenumAdvise) = 0;
    virtual HRESULT GetMiscStatus(uint32_t dwAspect, uint32_t *pdwStatus) = 0;
    virtual HRESULT SetColorScheme(void *pLogpal) = 0;
};

extern const IID IID_IOleObject;
extern const IID IID_IOleClientSite;
extern const IID IID_IServiceProvider;
extern const IID IID_IWebBrowser2;
extern const GUID SID_SWebBrowserApp;
