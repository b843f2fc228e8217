// The bundle object of the sibling e-mail component (class
// VelbrinEmailBundle2, IVelbrinEmailBundle2): messages added as MIME bytes,
// handed out as e-mail objects.
#pragma once

#include "com/ComObjectRoot.h"
#include "com/VelbrinInterfaces.h"
#include "mime/ClsEmailBundle.h"

class SiblingEmailBundle2 : public IVelbrinEmailBundle2, public ComObjectRoot {
public:
    SiblingEmailBundle2();
    ~SiblingEmailBundle2() override;
    static HRESULT create(IUnknown *outer, REFIID riid, void **ppv);

    VL_COM_IUNKNOWN
    VL_COM_IDISPATCH(IVelbrinEmailBundle2, dispatchTableIVelbrinEmailBundle2)
#define VL_DEF_FILE "com/IVelbrinEmailBundle2.def"
#include "com/ComOverrideList.h"

    // Test switch: while set, AddMime refuses every message.
    static bool refuseAdds;

protected:
    void *findInterface(REFIID riid) override;
    IUnknown *primaryUnknown() override {
        return static_cast<IVelbrinEmailBundle2 *>(this);
    }

private:
    ClsEmailBundle m_bundle;
};
