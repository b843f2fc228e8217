// The standard interfaces that automation objects answer besides IUnknown and
// IDispatch: connection points for events, error-information support and
// object safety. Layouts follow their published slot orders.
#pragma once

#include "platform/ComBase.h"

struct IConnectionPoint;
struct IConnectionPointContainer;
struct IEnumConnections;
struct IEnumConnectionPoints;

struct CONNECTDATA {
    IUnknown *pUnk;
    uint32_t dwCookie;
};

struct IConnectionPointContainer : public IUnknown {
    virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints **ppEnum) = 0;
    virtual HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint **ppCP) = 0;
};

struct IConnectionPoint : public IUnknown {
    virtual HRESULT GetConnectionInterface(IID *pIID) = 0;
    virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer **ppCPC) = 0;
    virtual HRESULT Advise(IUnknown *pUnkSink, uint32_t *pdwCookie) = 0;
    virtual HRESULT Unadvise(uint32_t dwCookie) = 0;
    virtual HRESULT EnumConnections(IEnumConnections **ppEnum) = 0;
};

struct ISupportErrorInfo : public IUnknown {
    virtual HRESULT InterfaceSupportsErrorInfo(REFIID riid) = 0;
};

struct IObjectSafety : public IUnknown {
    virtual HRESULT GetInterfaceSafetyOptions(REFIID riid, uint32_t *pdwSupportedOptions,
                                              uint32_t *pdwEnabledOptions) = 0;
    virtual HRESULT SetInterfaceSafetyOptions(REFIID riid, uint32_t dwOptionSetMask,
                                              uint32_t dwEnabledOptions) = 0;
};

const uint32_t INTERFACESAFE_FOR_UNTRUSTED_CALLER = 1;
const uint32_t INTERFACESAFE_FOR_UNTRUSTED_DATA = 2;
const HRESULT CONNECT_E_NOCONNECTION = static_cast<HRESULT>(0x80040200u);
const HRESULT CONNECT_E_CANNOTCONNECT = static_cast<HRESULT>(0x80040202u);

extern const IID IID_IConnectionPointContainer;
extern const IID IID_IConnectionPoint;
extern const IID IID_ISupportErrorInfo;
extern const IID IID_IObjectSafety;
extern const IID IID_IPropertyNotifySink;
