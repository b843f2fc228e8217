// The certificate object of the sibling certificate component (class
// VelbrinCert, IVelbrinCert), over the system's own certificate object: the
// members this component calls to pass certificates, private keys and
// key-container links in both directions.
#pragma once

#include "com/ComObjectRoot.h"
#include "com/VelbrinInterfaces.h"
#include "pki/ClsCert.h"

class SiblingCert : public IVelbrinCert, public ComObjectRoot {
public:
    SiblingCert();
    ~SiblingCert() override;
    static HRESULT create(IUnknown *outer, REFIID riid, void **ppv);

    VL_COM_IUNKNOWN
    VL_COM_IDISPATCH(IVelbrinCert, dispatchTableIVelbrinCert)
#define VL_DEF_FILE "com/IVelbrinCert.def"
#include "com/ComOverrideList.h"

protected:
    void *findInterface(REFIID riid) override;
    IUnknown *primaryUnknown() override {
        return static_cast<IVelbrinCert *>(this);
    }

private:
    ClsCert m_cert;
    bool m_loaded;
};
