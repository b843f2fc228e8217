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

struct IEnumConnectionPoints : public IUnknown {
    virtual HRESULT Next(uint32_t cConnections, IConnectionPoint **ppCP, uint32_t *pcFetched) = 0;
    virtual HRESULT Skip(uint32_t cConnections) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumConnectionPoints **ppEnum) = 0;
};

struct IEnumConnections : public IUnknown {
    virtual HRESULT Next(uint32_t cConnections, CONNECTDATA *rgcd, uint32_t *pcFetched) = 0;
    virtual HRESULT Skip(uint32_t cConnections) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumConnections **ppEnum) = 0;
};

// The class information of an object: the type description of its coclass
// and, through the second interface, the id of its default event interface.
struct IProvideClassInfo : public IUnknown {
    virtual HRESULT GetClassInfo(ITypeInfo **ppTI) = 0;
};
struct IProvideClassInfo2 : public IProvideClassInfo {
    virtual HRESULT GetGUID(uint32_t dwGuidKind, GUID *pGUID) = 0;
};
const uint32_t GUIDKIND_DEFAULT_SOURCE_DISP_IID = 1;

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
extern const IID IID_IEnumConnectionPoints;
extern const IID IID_IEnumConnections;
extern const IID IID_IProvideClassInfo;
extern const IID IID_IProvideClassInfo2;
extern const IID IID_ISupportErrorInfo;
extern const IID IID_IObjectSafety;
extern const IID IID_IPropertyNotifySink;
