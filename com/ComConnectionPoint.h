// One connection point of an object: the sinks that hosts advised for one
// outgoing interface, kept in a list whose entries are emptied (not removed)
// on Unadvise, so that a firing in progress can pass over a departed sink.
// Its reference count is that of the object that holds it.
#pragma once

#include <vector>

#include "platform/ComInterfaces.h"

class ComObjectRoot;

class ComConnectionPoint : public IConnectionPoint {
public:
    ComConnectionPoint(ComObjectRoot &owner, IConnectionPointContainer &container, const IID &iid)
        : m_owner(owner), m_container(container), m_iid(iid) {}
    virtual ~ComConnectionPoint();

    HRESULT QueryInterface(REFIID riid, void **ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetConnectionInterface(IID *pIID) override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer **ppCPC) override;
    HRESULT Advise(IUnknown *pUnkSink, uint32_t *pdwCookie) override;
    HRESULT Unadvise(uint32_t dwCookie) override;
    HRESULT EnumConnections(IEnumConnections **ppEnum) override;

    const IID &iid() const { return m_iid; }
    // Releases every sink (the holder's destruction).
    void releaseAll();

protected:
    // The entries, in order; null where a sink was unadvised.
    std::vector<IDispatch *> m_sinks;

private:
    ComObjectRoot &m_owner;
    IConnectionPointContainer &m_container;
    IID m_iid;
};
