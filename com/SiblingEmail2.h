// The e-mail object of the sibling e-mail component (class VelbrinEmail2,
// IVelbrinEmail2), over the system's own e-mail model: it loads MIME text,
// gives it back, reads and sets header fields and hands out its attachments.
// Only the members this component and its hosts call are implemented.
#pragma once

#include "com/ComObjectRoot.h"
#include "com/VelbrinInterfaces.h"
#include "mime/ClsEmail.h"

class Email2;

class SiblingEmail2 : public IVelbrinEmail2, public ComObjectRoot {
public:
    SiblingEmail2();
    ~SiblingEmail2() override;
    static HRESULT create(IUnknown *outer, REFIID riid, void **ppv);

    VL_COM_IUNKNOWN
    VL_COM_IDISPATCH(IVelbrinEmail2, dispatchTableIVelbrinEmail2)
#define VL_DEF_FILE "com/IVelbrinEmail2.def"
#include "com/ComOverrideList.h"

    // Test switch: while set, SetFromMimeText refuses every text.
    static bool refuseLoads;

protected:
    void *findInterface(REFIID riid) override;
    IUnknown *primaryUnknown() override {
        return static_cast<IVelbrinEmail2 *>(this);
    }

private:
    // The attachment parts in tree order; null out of range.
    Email2 *attachmentAt(LONG index);
    ClsEmail m_email;
};
