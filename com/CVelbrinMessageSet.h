// The message-set object (coclass messageSet, IMessageSet): sequence numbers
// or UIDs with their compact text, as an independent copy; and the moves of
// sets across the component boundary in both directions. It is a control
// like the IMAP object (drawing bitmap 215), without connection points.
#pragma once

#include "com/ComControl.h"
#include "com/ComObjectRoot.h"
#include "com/VelbrinInterfaces.h"
#include "platform/ComInterfaces.h"
#include "imap/ClsMessageSet.h"

class CVelbrinMessageSet : public IMessageSet, public ComControl, public IProvideClassInfo2, public ComObjectRoot {
public:
    CVelbrinMessageSet();
    ~CVelbrinMessageSet() override;
    static HRESULT create(IUnknown *outer, REFIID riid, void **ppv);

    // A new object holding the ids (order and repeats kept) and HasUids of `internal`.
    static IMessageSet *ToIMessageSet(const ClsMessageSet &internal);
    // A new internal set read from any implementation of IMessageSet through
    // its vtable; null for a null set or one whose calls fail.
    static ClsMessageSet *ToClsMessageSet(IMessageSet *set);
    // Replaces the content of a host's set by that of `internal`.
    static bool writeBack(IMessageSet *set, const ClsMessageSet &internal);
    void copyFrom(const ClsMessageSet &internal);

    VL_COM_IUNKNOWN
    VL_COM_IDISPATCH_TYPED(IMessageSet, dispatchTableIMessageSet)
#define VL_DEF_FILE "com/IMessageSet.def"
#include "com/ComOverrideList.h"

    // IProvideClassInfo2: the coclass messageSet, which has no source interface.
    HRESULT GetClassInfo(ITypeInfo **ppTI) override {
        return classInfo(CLSID_messageSet, ppTI);
    }
    HRESULT GetGUID(uint32_t dwGuidKind, GUID *pGUID) override {
        return classGuid(nullptr, dwGuidKind, pGUID);
    }

protected:
    void *findInterface(REFIID riid) override;
    IUnknown *primaryUnknown() override {
        return static_cast<IMessageSet *>(this);
    }

private:
    HRESULT textOut(bool (ClsMessageSet::*form)(XString &) const, BSTR *pVal);
    ClsMessageSet m_set;
};
