// The mailbox-list object (coclass mailboxes, IMailboxes): one LIST or LSUB
// answer, names and attributes, as an independent copy.
#pragma once

#include "com/ComObjectRoot.h"
#include "com/VelbrinInterfaces.h"
#include "imap/ClsMailboxes.h"

class CVelbrinMailboxes : public IMailboxes, public ComObjectRoot {
public:
    CVelbrinMailboxes();
    ~CVelbrinMailboxes() override;
    static HRESULT create(IUnknown *outer, REFIID riid, void **ppv);

    // A new object holding the entries of `internal`, which is left empty; null on failure.
    static IMailboxes *ToIMailboxes(ClsMailboxes &internal);
    void takeMailboxes(ClsMailboxes &internal) { m_mailboxes.takeMailboxes(internal); }

    VL_COM_IUNKNOWN
    VL_COM_IDISPATCH_TYPED(IMailboxes, dispatchTableIMailboxes)
#define VL_DEF_FILE "com/IMailboxes.def"
#include "com/ComOverrideList.h"

protected:
    void *findInterface(REFIID riid) override;
    IUnknown *primaryUnknown() override {
        return static_cast<IMailboxes *>(this);
    }

private:
    HRESULT attribute(bool (ClsMailboxes::*query)(int32_t), LONG index, LONG *bVal);
    ClsMailboxes m_mailboxes;
};
