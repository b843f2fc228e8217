// The dual interfaces that cross the component boundary: this component's own
// (IVelbrinImap, IMailboxes, IMessageSet), the event dispinterface's DISPIDs,
// and the sibling components' interfaces that it creates or takes in. Each is
// declared from its member list (com/*.def) in vtable order: after IDispatch's
// seven slots, ascending DISPID, a property's get before its put. The sibling
// lists carry the members this component calls at their fixed slots, with
// placeholders (answering E_NOTIMPL) for the members it never calls.
#pragma once

#include "com/DispatchTable.h"
#include "com/VelbrinIds.h"
#include "platform/ComBase.h"
#include "platform/OleAutoVariant.h"

struct IMailboxes;
struct IMessageSet;
struct IVelbrinEmail2;
struct IVelbrinEmailBundle2;
struct IVlStringArray;
struct IVelbrinCert;
struct IPrivateKey;
struct IVelbrinCSP;
struct IVelbrinSshKey;

#define VL_METHOD VL_DECLARE_METHOD
#define VL_METHOD0 VL_DECLARE_METHOD
#define VL_PROPGET VL_DECLARE_PROPGET
#define VL_PROPGET_AS VL_DECLARE_PROPGET_AS
#define VL_PROPPUT VL_DECLARE_PROPPUT
#define VL_FILLER(slot)                  \
    virtual HRESULT vlReserved##slot() { \
        return E_NOTIMPL;                \
    }

struct IVelbrinImap : public IDispatch {
#include "com/IVelbrinImap.def"
};
struct IMailboxes : public IDispatch {
#include "com/IMailboxes.def"
};
struct IMessageSet : public IDispatch {
#include "com/IMessageSet.def"
};
struct IVelbrinEmail2 : public IDispatch {
#include "com/IVelbrinEmail2.def"
};
struct IVelbrinEmailBundle2 : public IDispatch {
#include "com/IVelbrinEmailBundle2.def"
};
struct IVlStringArray : public IDispatch {
#include "com/IVlStringArray.def"
};
struct IVelbrinCert : public IDispatch {
#include "com/IVelbrinCert.def"
};
struct IPrivateKey : public IDispatch {
#include "com/IPrivateKey.def"
};
struct IVelbrinCSP : public IDispatch {
#include "com/IVelbrinCSP.def"
};
struct IVelbrinSshKey : public IDispatch {
#include "com/IVelbrinSshKey.def"
};

#undef VL_METHOD
#undef VL_METHOD0
#undef VL_PROPGET
#undef VL_PROPGET_AS
#undef VL_PROPPUT
#undef VL_FILLER

#define VL_COM_IID(I, iid)                      \
    template <>                                 \
    struct ComIid<I> {                          \
        static const IID &get() { return iid; } \
    };
VL_COM_IID(IUnknown, IID_IUnknown)
VL_COM_IID(IDispatch, IID_IDispatch)
VL_COM_IID(IVelbrinImap, IID_IVelbrinImap)
VL_COM_IID(IMailboxes, IID_IMailboxes)
VL_COM_IID(IMessageSet, IID_IMessageSet)
VL_COM_IID(IVelbrinEmail2, IID_IVelbrinEmail2)
VL_COM_IID(IVelbrinEmailBundle2, IID_IVelbrinEmailBundle2)
VL_COM_IID(IVlStringArray, IID_IVlStringArray)
VL_COM_IID(IVelbrinCert, IID_IVelbrinCert)
VL_COM_IID(IPrivateKey, IID_IPrivateKey)
VL_COM_IID(IVelbrinCSP, IID_IVelbrinCSP)
VL_COM_IID(IVelbrinSshKey, IID_IVelbrinSshKey)
#undef VL_COM_IID

// The DISPIDs of the event dispinterface _IVelbrinImapEvents (the host's sinks implement it).
enum : DISPID {
    kDispidPercentDone = 1,
    kDispidAbortCheck = 2,
    kDispidProgressInfo = 3,
};

// The dispatch tables of the interfaces, built from the same lists.
const DispatchTable &dispatchTableIVelbrinImap();
const DispatchTable &dispatchTableIMailboxes();
const DispatchTable &dispatchTableIMessageSet();
const DispatchTable &dispatchTableIVelbrinEmail2();
const DispatchTable &dispatchTableIVelbrinEmailBundle2();
const DispatchTable &dispatchTableIVlStringArray();
const DispatchTable &dispatchTableIVelbrinCert();
