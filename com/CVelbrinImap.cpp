#include "com/CVelbrinImap.h"

#include "com/ComEnumerator.h"
#include "com/VelbrinImapModule.h"
#include "com/XStringCom.h"

CVelbrinImap::CVelbrinImap()
    : ComControl(CLSID_VelbrinImap, 216),
      ComObjectRoot(velbrinImapModule()),
      m_events(*this, *this),
      m_propertyNotify(*this, *this, IID_IPropertyNotifySink) {
    // From now on every log of the process names the automation binding and
    // renders with CRLF line ends.
    bindingCode = 3;
}

// The client is the last member: it is destroyed first (ending any
// connection), then the connection points release their sinks.
CVelbrinImap::~CVelbrinImap() {}

HRESULT CVelbrinImap::create(IUnknown *outer, REFIID riid, void **ppv) {
    return finishCreate(new (std::nothrow) CVelbrinImap(), outer, riid, ppv);
}

void *CVelbrinImap::findInterface(REFIID riid) {
    if (riid == IID_IVelbrinImap || riid == IID_IDispatch) return static_cast<IVelbrinImap *>(this);
    if (riid == IID_ISupportErrorInfo) return static_cast<ISupportErrorInfo *>(this);
    if (riid == IID_IConnectionPointContainer) return static_cast<IConnectionPointContainer *>(this);
    if (void *face = findControlInterface(riid)) return face;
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
    IOleClientSite *site = clientSite();
    if (!site) return false;
    IServiceProvider *sp = nullptr;
    if (FAILED(site->QueryInterface(IID_IServiceProvider, reinterpret_cast<void **>(&sp))) || !sp)
        return false;
    void *browser = nullptr;
    // Only whether an interface came back counts, not the call's result.
    sp->QueryService(SID_SWebBrowserApp, IID_IWebBrowser2, &browser);
    sp->Release();
    if (!browser) return false;
    static_cast<IUnknown *>(browser)->Release();
    return true;
}
