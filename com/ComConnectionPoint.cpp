/*
 * Keeps the sinks that want one outgoing interface and identifies them by cookies. Advise stores a
 * sink, Unadvise empties its entry and EnumConnections lists those still there. A cookie is a
 * position in m_sinks plus one, so entries must not move while a connection exists.
 */
#include "com/ComConnectionPoint.h"

#include "com/ComEnumerator.h"
#include "com/ComObjectRoot.h"

ComConnectionPoint::~ComConnectionPoint() {
    releaseAll();
}

void ComConnectionPoint::releaseAll() {
    for (auto &s : m_sinks) {
        // Entries emptied by Unadvise are still in the list, hence the test.
        if (s) s->Release();
        s = nullptr;
    }
    m_sinks.clear();
    m_sinks.shrink_to_fit();
}

HRESULT ComConnectionPoint::QueryInterface(REFIID riid, void **ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IConnectionPoint) return E_NOINTERFACE;
    *ppv = static_cast<IConnectionPoint *>(this);
    AddRef();
    return S_OK;
}

ULONG ComConnectionPoint::AddRef() {
    return m_owner.outerAddRef();
}
ULONG ComConnectionPoint::Release() {
    return m_owner.outerRelease();
}

HRESULT ComConnectionPoint::GetConnectionInterface(IID *pIID) {
    if (!pIID) return E_POINTER;
    *pIID = m_iid;
    return S_OK;
}

HRESULT ComConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer **ppCPC) {
    if (!ppCPC) return E_POINTER;
    *ppCPC = &m_container;
    m_container.AddRef();
    return S_OK;
}

HRESULT ComConnectionPoint::Advise(IUnknown *pUnkSink, uint32_t *pdwCookie) {
    if (!pdwCookie) return E_POINTER;
    *pdwCookie = 0;
    if (!pUnkSink) return E_POINTER;
    IDispatch *sink = nullptr;
    // The sink must offer exactly the interface of this point. The reference that QueryInterface
    // adds is the one kept in m_sinks, so no further AddRef follows.
    if (FAILED(pUnkSink->QueryInterface(m_iid, reinterpret_cast<void **>(&sink))) || !sink)
        return CONNECT_E_CANNOTCONNECT;
    // The first empty entry is reused; the cookie is the entry's place plus one.
    for (size_t i = 0; i < m_sinks.size(); ++i) {
        if (!m_sinks[i]) {
            // With cookies 1, 2 and 3 given out, Unadvise(2) empties index 1; the next Advise
            // fills it and returns 2, while cookie 3 still finds its sink.
            m_sinks[i] = sink;
            *pdwCookie = static_cast<uint32_t>(i + 1);
            return S_OK;
        }
    }
    m_sinks.push_back(sink);
    *pdwCookie = static_cast<uint32_t>(m_sinks.size());
    return S_OK;
}

HRESULT ComConnectionPoint::Unadvise(uint32_t dwCookie) {
    // Cookie 0 is not handed out by Advise and marks no connection; testing it first also keeps
    // the index below from wrapping.
    if (dwCookie == 0 || dwCookie > m_sinks.size() || !m_sinks[dwCookie - 1]) return CONNECT_E_NOCONNECTION;
    IDispatch *sink = m_sinks[dwCookie - 1];
    // Emptied before Release, so that code run by the sink's release no longer finds it in the
    // list.
    m_sinks[dwCookie - 1] = nullptr;
    sink->Release();
    return S_OK;
}

HRESULT ComConnectionPoint::EnumConnections(IEnumConnections **ppEnum) {
    // The connected sinks, with the cookies Advise gave them.
    std::vector<CONNECTDATA> live;
    for (size_t i = 0; i < m_sinks.size(); ++i)
        if (m_sinks[i]) live.push_back(CONNECTDATA{m_sinks[i], static_cast<uint32_t>(i + 1)});
    return ComEnumerator<IEnumConnections, CONNECTDATA>::create(this, live, 0, IID_IEnumConnections, ppEnum);
}
