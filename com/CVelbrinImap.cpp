#include "com/CVelbrinImap.h"

#include "com/ComEnumerator.h"
#include "com/VelbrinImapModule.h"
#include "com/XStringCom.h"

CVelbrinImap::CVelbrinImap()
    : ComObjectRoot(velbrinImapModule()),
      m_events(*this, *this),
      m_propertyNotify(*this, *this, IID_IPropertyNotifySink),
      m_clientSite(nullptr),
      m_safetyOptions(0),
      m_extent{5080, 5080},
      m_dirty(false) {
    // From now on every log of the process names the automation binding and
    // renders with CRLF line ends.
    bindingCode = 3;
}

// The client is the last member: it is destroyed first (ending any
// connection), then the connection points release their sinks.
CVelbrinImap::~CVelbrinImap() {
    if (m_clientSite) m_clientSite->Release();
}

HRESULT CVelbrinImap::create(IUnknown *outer, REFIID riid, void **ppv) {
    return finishCreate(new (std::nothrow) CVelbrinImap(), outer, riid, ppv);
}

void *CVelbrinImap::findInterface(REFIID riid) {
    if (riid == IID_IVelbrinImap || riid == IID_IDispatch) return static_cast<IVelbrinImap *>(this);
    if (riid == IID_ISupportErrorInfo) return static_cast<ISupportErrorInfo *>(this);
    if (riid == IID_IConnectionPointContainer) return static_cast<IConnectionPointContainer *>(this);
    if (riid == IID_IObjectSafety) return static_cast<IObjectSafety *>(this);
    if (riid == IID_IOleObject) return static_cast<IOleObject *>(this);
    if (riid == IID_IPersistStreamInit || riid == IID_IPersist)
        return static_cast<IPersistStreamInit *>(this);
    if (riid == IID_IProvideClassInfo || riid == IID_IProvideClassInfo2)
        return static_cast<IProvideClassInfo2 *>(this);
    return nullptr;
}

HRESULT CVelbrinImap::InterfaceSupportsErrorInfo(REFIID riid) {
    return riid == IID_IVelbrinImap ? S_OK : S_FALSE;
}

HRESULT CVelbrinImap::EnumConnectionPoints(IEnumConnectionPoints **ppEnum) {
    // In the container's order: property notifications, then the events.
    std::vector<IConnectionPoint *> points{&m_propertyNotify, &m_events};
    return ComEnumerator<IEnumConnectionPoints, IConnectionPoint *>::create(
        static_cast<IConnectionPointContainer *>(this), points, 0, IID_IEnumConnectionPoints, ppEnum);
}

HRESULT CVelbrinImap::FindConnectionPoint(REFIID riid, IConnectionPoint **ppCP) {
    if (!ppCP) return E_POINTER;
    *ppCP = nullptr;
    ComConnectionPoint *cp = nullptr;
    if (riid == DIID__IVelbrinImapEvents)
        cp = &m_events;
    else if (riid == IID_IPropertyNotifySink)
        cp = &m_propertyNotify;
    if (!cp) return CONNECT_E_NOCONNECTION;
    *ppCP = cp;
    cp->AddRef();
    return S_OK;
}

HRESULT CVelbrinImap::GetInterfaceSafetyOptions(REFIID riid, uint32_t *pdwSupportedOptions,
                                                uint32_t *pdwEnabledOptions) {
    if (!pdwSupportedOptions || !pdwEnabledOptions) return E_POINTER;
    IUnknown *face = nullptr;
    HRESULT hr = QueryInterface(riid, reinterpret_cast<void **>(&face));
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

HRESULT CVelbrinImap::SetInterfaceSafetyOptions(REFIID riid, uint32_t dwOptionSetMask,
                                                uint32_t dwEnabledOptions) {
    IUnknown *face = nullptr;
    if (FAILED(QueryInterface(riid, reinterpret_cast<void **>(&face)))) return E_NOINTERFACE;
    face->Release();
    if (dwOptionSetMask & ~3u) return E_FAIL;
    m_safetyOptions = (m_safetyOptions & ~dwOptionSetMask) | (dwEnabledOptions & dwOptionSetMask);
    return S_OK;
}

void CVelbrinImap::PercentDone(int32_t percent, bool *abort) {
    // A PercentDone handler cannot cancel: the engine's flag is left as it is.
    m_events.Fire_PercentDone(percent);
}

void CVelbrinImap::AbortCheck(bool *abort) {
    LONG v = m_events.Fire_AbortCheck();
    if (abort) *abort = v != 0;
}

void CVelbrinImap::ProgressInfo(const char *name, const char *value) {
    XStringCom n, v;
    n.setFromUtf8(name ? name : "");
    v.setFromUtf8(value ? value : "");
    BSTR bn = n.toBstr(), bv = v.toBstr();
    if (bn && bv) m_events.Fire_ProgressInfo(bn, bv);
    SysFreeString(bn);
    SysFreeString(bv);
}

CVelbrinImap::MemberContext::MemberContext(ClsImap &imap, const char *name) : m_imap(imap) {
    m_imap.enterContextBase(name);
}

CVelbrinImap::MemberContext::~MemberContext() {
    m_imap.getLog()->leaveContext();
}

HRESULT CVelbrinImap::stringOut(void (ClsImap::*get)(XString &) const, BSTR *pVal) {
    if (!pVal) return E_POINTER;
    XStringCom s;
    (m_imap.*get)(s);
    *pVal = s.toBstr();
    return S_OK;
}

HRESULT CVelbrinImap::boolOut(bool ok, LONG *out) {
    if (out) *out = ok ? 1 : 0;
    return S_OK;
}

bool CVelbrinImap::isSitedInWebBrowser() {
    if (!m_clientSite) return false;
    IServiceProvider *sp = nullptr;
    if (FAILED(m_clientSite->QueryInterface(IID_IServiceProvider, reinterpret_cast<void **>(&sp))) || !sp)
        return false;
    void *browser = nullptr;
    // Only whether an interface came back counts, not the call's result.
    sp->QueryService(SID_SWebBrowserApp, IID_IWebBrowser2, &browser);
    sp->Release();
    if (!browser) return false;
    static_cast<IUnknown *>(browser)->Release();
    return true;
}

HRESULT CVelbrinImap::SetClientSite(IOleClientSite *pClientSite) {
    if (pClientSite) pClientSite->AddRef();
    if (m_clientSite) m_clientSite->Release();
    m_clientSite = pClientSite;
    return S_OK;
}

HRESULT CVelbrinImap::GetClientSite(IOleClientSite **ppClientSite) {
    if (!ppClientSite) return E_POINTER;
    *ppClientSite = m_clientSite;
    if (m_clientSite) m_clientSite->AddRef();
    return S_OK;
}

// The outputs of the members not offered are cleared, as callers expect.
#define VL_NOT_OFFERED(call, out) \
    HRESULT CVelbrinImap::call {  \
        if (out) *out = nullptr;  \
        return E_NOTIMPL;         \
    }
VL_NOT_OFFERED(GetMoniker(uint32_t, uint32_t, IUnknown **ppmk), ppmk)
VL_NOT_OFFERED(GetClipboardData(uint32_t, IUnknown **ppDataObject), ppDataObject)
VL_NOT_OFFERED(EnumVerbs(IUnknown **ppEnumOleVerb), ppEnumOleVerb)
VL_NOT_OFFERED(GetUserType(uint32_t, OLECHAR **pszUserType), pszUserType)
VL_NOT_OFFERED(EnumAdvise(IUnknown **ppenumAdvise), ppenumAdvise)
#undef VL_NOT_OFFERED

HRESULT CVelbrinImap::Advise(IUnknown *, uint32_t *pdwConnection) {
    if (pdwConnection) *pdwConnection = 0;
    return E_NOTIMPL;
}

HRESULT CVelbrinImap::GetUserClassID(CLSID *pClsid) {
    if (!pClsid) return E_POINTER;
    *pClsid = CLSID_VelbrinImap;
    return S_OK;
}

HRESULT CVelbrinImap::SetExtent(uint32_t, SIZEL *psizel) {
    if (!psizel) return E_POINTER;
    m_extent = *psizel;
    m_dirty = true;
    return S_OK;
}

HRESULT CVelbrinImap::GetExtent(uint32_t, SIZEL *psizel) {
    if (!psizel) return E_POINTER;
    *psizel = m_extent;
    return S_OK;
}

HRESULT CVelbrinImap::GetMiscStatus(uint32_t, uint32_t *pdwStatus) {
    if (!pdwStatus) return E_POINTER;
    // Visible in a designer, invisible at run time, wants its site first.
    *pdwStatus = 132497;
    return S_OK;
}

// The saved form: a format version and the extent, little-endian 32-bit words.
static const uint32_t kPersistVersion = 1;

HRESULT CVelbrinImap::Save(IStream *pStm, BOOL fClearDirty) {
    if (!pStm) return E_POINTER;
    uint32_t words[3] = {kPersistVersion, static_cast<uint32_t>(m_extent.cx),
                         static_cast<uint32_t>(m_extent.cy)};
    uint8_t bytes[12];
    for (int i = 0; i < 12; ++i) bytes[i] = static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4)));
    ULONG written = 0;
    HRESULT hr = pStm->Write(bytes, sizeof bytes, &written);
    if (FAILED(hr)) return hr;
    if (fClearDirty) m_dirty = false;
    return S_OK;
}

HRESULT CVelbrinImap::Load(IStream *pStm) {
    if (!pStm) return E_POINTER;
    uint8_t bytes[12];
    ULONG read = 0;
    if (FAILED(pStm->Read(bytes, sizeof bytes, &read)) || read != sizeof bytes) return STG_E_READFAULT;
    uint32_t words[3] = {0, 0, 0};
    for (int i = 0; i < 12; ++i) words[i / 4] |= static_cast<uint32_t>(bytes[i]) << (8 * (i % 4));
    if (words[0] != kPersistVersion) return STG_E_READFAULT;
    m_extent.cx = static_cast<int32_t>(words[1]);
    m_extent.cy = static_cast<int32_t>(words[2]);
    m_dirty = false;
    return S_OK;
}

HRESULT CVelbrinImap::GetSizeMax(uint64_t *pCbSize) {
    if (!pCbSize) return E_POINTER;
    *pCbSize = 12;
    return S_OK;
}

HRESULT CVelbrinImap::InitNew() {
    m_extent = SIZEL{5080, 5080};
    m_dirty = false;
    return S_OK;
}
