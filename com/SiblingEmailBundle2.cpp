/*
 * Keeps messages as MIME text and builds an e-mail object from that text when one is asked for.
 * AddMime turns the caller's bytes into a heap buffer and passes it to the bundle; GetEmail reads
 * a stored buffer and loads it into a new SiblingEmail2.
 */
#include "com/SiblingEmailBundle2.h"

#include "com/SiblingEmail2.h"
#include "com/SiblingModule.h"
#include "com/VariantBytes.h"
#include "com/XStringCom.h"
#include "core/DataBuffer.h"

bool SiblingEmailBundle2::refuseAdds = false;

SiblingEmailBundle2::SiblingEmailBundle2() : ComObjectRoot(siblingModule()) {}
SiblingEmailBundle2::~SiblingEmailBundle2() {}

HRESULT SiblingEmailBundle2::create(IUnknown *outer, REFIID riid, void **ppv) {
    return finishCreate(new (std::nothrow) SiblingEmailBundle2(), outer, riid, ppv);
}

void *SiblingEmailBundle2::findInterface(REFIID riid) {
    if (riid == IID_IVelbrinEmailBundle2 || riid == IID_IDispatch)
        return static_cast<IVelbrinEmailBundle2 *>(this);
    return nullptr;
}

HRESULT SiblingEmailBundle2::get_MessageCount(LONG *pVal) {
    if (!pVal) return E_POINTER;
    *pVal = m_bundle.get_MessageCount();
    return S_OK;
}

// Each call creates a separate object, so header changes made on one do not reach the stored text
// or an object handed out before. The caller owns the reference. An index without a message gives
// null with S_OK.
HRESULT SiblingEmailBundle2::GetEmail(LONG index, IVelbrinEmail2 **email) {
    if (!email) return E_POINTER;
    *email = nullptr;
    StringBuffer *mime = m_bundle.getMimeSbAt(index);
    if (!mime) return S_OK;
    IVelbrinEmail2 *e = nullptr;
    if (FAILED(SiblingEmail2::create(nullptr, IID_IVelbrinEmail2, reinterpret_cast<void **>(&e))))
        return S_OK;
    XStringCom text;
    text.setFromUtf8(mime->getString());
    BSTR b = text.toBstr();
    LONG ok = 0;
    e->SetFromMimeText(b, &ok);
    // An [in] BSTR stays with the one who passes it, so it is freed here after the load.
    SysFreeString(b);
    *email = e;
    return S_OK;
}

HRESULT SiblingEmailBundle2::AddMime(VARIANT mimeBytes, LONG *success) {
    if (!success) return E_POINTER;
    *success = 0;
    if (refuseAdds) return S_OK;
    DataBuffer bytes;
    VariantBytes::appendVariant(bytes, &mimeBytes);
    StringBuffer *mime = new (std::nothrow) StringBuffer();
    *success = 0;
    if (!mime || !mime->appendN(bytes.getData(), bytes.getSize())) {
        // Also reached when the allocation failed; deleting null does nothing.
        delete mime;
        return S_OK;
    }
    *success = (bytes.getSize() > 0 && m_bundle.appendMimeSb(mime)) ? 1 : 0;
    // For an empty message the && above skips appendMimeSb, so the buffer still belongs to this
    // method. Once appendMimeSb has been called, it is not touched here again.
    if (bytes.getSize() == 0) delete mime;
    return S_OK;
}
