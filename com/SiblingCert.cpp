/*
 * Wraps a certificate object for COM callers, turning BSTR and LONG arguments into the inner
 * object's strings and flags and back. A null out pointer gives E_POINTER; a failed operation
 * still returns S_OK and shows as 0 in the success value or as a null string. SetFromEncoded
 * decides whether GetEncoded has anything to give.
 */
#include "com/SiblingCert.h"

#include "com/SiblingModule.h"
#include "com/XStringCom.h"

SiblingCert::SiblingCert() : ComObjectRoot(siblingModule()), m_loaded(false) {}
SiblingCert::~SiblingCert() {}

HRESULT SiblingCert::create(IUnknown *outer, REFIID riid, void **ppv) {
    return finishCreate(new (std::nothrow) SiblingCert(), outer, riid, ppv);
}

// IDispatch is answered with the dual interface's pointer, since that interface derives from it.
// No reference is added here.
void *SiblingCert::findInterface(REFIID riid) {
    if (riid == IID_IVelbrinCert || riid == IID_IDispatch) return static_cast<IVelbrinCert *>(this);
    return nullptr;
}

HRESULT SiblingCert::get_SubjectCN(BSTR *pVal) {
    if (!pVal) return E_POINTER;
    XStringCom cn;
    m_cert.get_SubjectCN(cn);
    *pVal = cn.toBstr();
    return S_OK;
}

HRESULT SiblingCert::GetEncoded(BSTR *pVal) {
    if (!pVal) return E_POINTER;
    *pVal = nullptr;
    // An object that holds no certificate gives no text at all.
    XStringCom text;
    if (m_loaded && m_cert.GetEncoded(text)) *pVal = text.toBstr();
    return S_OK;
}

HRESULT SiblingCert::SetFromEncoded(BSTR encodedCert, LONG *success) {
    if (!success) return E_POINTER;
    XStringCom text(encodedCert);
    // The flag follows the latest load, so a failed load after a good one makes GetEncoded return
    // null again.
    m_loaded = m_cert.SetFromEncoded(text);
    *success = m_loaded ? 1 : 0;
    return S_OK;
}

HRESULT SiblingCert::get_HasKeyContainer(LONG *pVal) {
    if (!pVal) return E_POINTER;
    *pVal = m_cert.get_HasKeyContainer() ? 1 : 0;
    return S_OK;
}

HRESULT SiblingCert::get_KeyContainerName(BSTR *pVal) {
    if (!pVal) return E_POINTER;
    XStringCom name;
    m_cert.get_KeyContainerName(name);
    *pVal = name.toBstr();
    return S_OK;
}

HRESULT SiblingCert::get_MachineKeyset(LONG *pVal) {
    if (!pVal) return E_POINTER;
    *pVal = m_cert.get_MachineKeyset() ? 1 : 0;
    return S_OK;
}

// Both flags count as set for any nonzero value, so 1 and VARIANT_TRUE (-1) act alike.
HRESULT SiblingCert::LinkPrivateKey(BSTR keyContainerName, LONG bMachineKeyset, LONG bForSigning,
                                    LONG *success) {
    if (!success) return E_POINTER;
    XStringCom name(keyContainerName);
    *success = m_cert.LinkPrivateKey(name, bMachineKeyset != 0, bForSigning != 0) ? 1 : 0;
    return S_OK;
}

HRESULT SiblingCert::SetPrivateKeyPem(BSTR privKeyPem, LONG *success) {
    if (!success) return E_POINTER;
    XStringCom pem(privKeyPem);
    *success = m_cert.SetPrivateKeyPem(pem) ? 1 : 0;
    // Wipes this method's own copy of the key text, whether or not the key was accepted; the
    // caller's BSTR remains the caller's to clear.
    pem.secureClear();
    return S_OK;
}

HRESULT SiblingCert::GetPrivateKeyPem(BSTR *pVal) {
    if (!pVal) return E_POINTER;
    *pVal = nullptr;
    XStringCom pem;
    if (m_cert.GetPrivateKeyPem(pem) && !pem.isEmpty()) *pVal = pem.toBstr();
    // Must come after toBstr, which still reads the text. The BSTR handed out holds the key and
    // belongs to the caller.
    pem.secureClear();
    return S_OK;
}
