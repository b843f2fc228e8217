// The string array of the sibling component (class VlStringArray,
// IVlStringArray): texts appended at the end and read back by index.
#pragma once

#include "com/ComObjectRoot.h"
#include "com/VelbrinInterfaces.h"
#include "imap/ClsStringArray.h"

class SiblingStringArray : public IVlStringArray, public ComObjectRoot {
public:
    SiblingStringArray();
    ~SiblingStringArray() override;
    static HRESULT create(IUnknown *outer, REFIID riid, void **ppv);

    VL_COM_IUNKNOWN
    VL_COM_IDISPATCH(IVlStringArray, dispatchTableIVlStringArray)
#define VL_DEF_FILE "com/IVlStringArray.def"
#include "com/ComOverrideList.h"

protected:
    void *findInterface(REFIID riid) override;
    IUnknown *primaryUnknown() override {
        return static_cast<IVlStringArray *>(this);
    }

private:
    ClsStringArray m_strings;
};
