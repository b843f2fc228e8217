// Certificate, key, provider and SSH-tunnel members of IVelbrinImap.
#include <algorithm>

#include "com/CVelbrinImap.h"
#include "com/SiblingObjects.h"
#include "com/StringBufferCom2.h"
#include "com/VariantBytes.h"
#include "com/XStringCom.h"
#include "core/DataBuffer.h"
#include "pki/ClsCert.h"
#include "pki/ClsPrivateKey.h"
#include "ssh/ClsSshKey.h"

HRESULT CVelbrinImap::SetSslClientCert(IVelbrinCert *iCert, LONG *success) {
    if (success) *success = 0;
    ClsCert *cert = SiblingObjects::ToClsCert(iCert);
    if (!cert) {
        m_imap.SetSslClientCert(nullptr);
        return S_OK;
    }
    // A certificate of the stores with the same common name is used only when
    // it is this very certificate (for instance to reach its provider key):
    // another certificate under the same name is another identity.
    ClsCert *chosen = cert;
    ClsCert *fromStore = nullptr;
    XStringCom cn;
    cert->get_SubjectCN(cn);
    if (!cn.isEmpty()) {
        fromStore = new (std::nothrow) ClsCert();
        if (fromStore && fromStore->LoadByCommonName(cn)) {
            XStringCom a, b;
            cert->GetEncoded(a);
            fromStore->GetEncoded(b);
            if (!a.isEmpty() && a.equalsX(b)) chosen = fromStore;
        }
    }
    bool ok = m_imap.SetSslClientCert(chosen);
    delete fromStore;
    delete cert;
    return boolOut(ok, success);
}

HRESULT CVelbrinImap::SetSslClientCertPfx(BSTR pfxFilename, BSTR pfxPassword, BSTR certSubjectCN,
                                          LONG *success) {
    XStringCom path(pfxFilename), pw(pfxPassword);
    bool ok = m_imap.SetSslClientCertPfx(path, pw);
    pw.secureClear();
    return boolOut(ok, success);
}

HRESULT CVelbrinImap::SetSslClientCertPem(BSTR pemDataOrFilename, BSTR pemPassword, LONG *pVal) {
    XStringCom pem(pemDataOrFilename), pw(pemPassword);
    bool ok = m_imap.SetSslClientCertPem(pem, pw);
    pem.secureClear();
    pw.secureClear();
    return boolOut(ok, pVal);
}

HRESULT CVelbrinImap::GetSslServerCert(IVelbrinCert **iCert) {
    if (!iCert) return E_POINTER;
    *iCert = nullptr;
    ClsCert *cert = m_imap.GetSslServerCert();
    if (!cert) return S_OK;
    StringBufferCom2 log;
    *iCert = SiblingObjects::ToIVelbrinCert(*cert, false, log);
    if (!*iCert) m_imap.logErrorInContext("GetSslServerCert", log.getString());
    delete cert;
    return S_OK;
}

HRESULT CVelbrinImap::AddPfxSourceData(VARIANT pfxData, BSTR password, LONG *pVal) {
    DataBuffer pfx;
    VariantBytes::appendVariant(pfx, &pfxData);
    XStringCom pw(password);
    bool ok = m_imap.AddPfxSourceData(pfx, pw);
    pw.secureClear();
    return boolOut(ok, pVal);
}

HRESULT CVelbrinImap::AddPfxSourceFile(BSTR pfxFilePath, BSTR password, LONG *pVal) {
    XStringCom path(pfxFilePath), pw(password);
    bool ok = m_imap.AddPfxSourceFile(path, pw);
    pw.secureClear();
    return boolOut(ok, pVal);
}

HRESULT CVelbrinImap::SetCSP(IVelbrinCSP *csp, LONG *pVal) {
    if (pVal) *pVal = 0;
    if (!csp) {
        m_imap.logErrorInContext("SetCSP", "NULL IVelbrinCSP interface pointer.");
        return S_OK;
    }
    BSTR text = nullptr;
    csp->Serialize(&text);
    StringBufferCom2 ansi(text);
    SysFreeString(text);
    XStringCom settings;
    settings.setFromAnsi(ansi.getString());
    return boolOut(m_imap.SetCSP(settings), pVal);
}

HRESULT CVelbrinImap::SetDecryptCert2(IVelbrinCert *iCert, IPrivateKey *iKey, LONG *success) {
    if (!iCert || !iKey) return boolOut(false, success);
    ClsCert *cert = SiblingObjects::ToClsCert(iCert);
    ClsPrivateKey key;
    SiblingObjects::ToClsPrivateKey(iKey, key);
    bool ok = m_imap.SetDecryptCert2(cert, &key);
    delete cert;
    return boolOut(ok, success);
}

HRESULT CVelbrinImap::SshTunnel(BSTR sshServerHostname, LONG sshServerPort, LONG *pVal) {
    XStringCom host(sshServerHostname);
    return boolOut(m_imap.SshTunnel(host, sshServerPort, this), pVal);
}

HRESULT CVelbrinImap::SshAuthenticatePw(BSTR sshLogin, BSTR sshPassword, LONG *pVal) {
    XStringCom login(sshLogin), pw(sshPassword);
    bool ok = m_imap.SshAuthenticatePw(login, pw, this);
    pw.secureClear();
    return boolOut(ok, pVal);
}

HRESULT CVelbrinImap::SshAuthenticatePk(BSTR sshLogin, IVelbrinSshKey *privateKey, LONG *pVal) {
    if (pVal) *pVal = 0;
    if (!privateKey) {
        m_imap.logErrorInContext("SshAuthenticatePk", "NULL IVelbrinSshKey interface pointer.");
        return S_OK;
    }
    XStringCom login(sshLogin);
    BSTR text = nullptr;
    privateKey->ToOpenSshPrivateKey(0, &text);
    XStringCom keyText(text);
    if (text) std::fill(text, text + SysStringLen(text), static_cast<OLECHAR>(0));
    SysFreeString(text);
    ClsSshKey key;
    key.FromOpenSshPrivateKey(keyText);
    keyText.secureClear();
    return boolOut(m_imap.SshAuthenticatePk(login, key, this), pVal);
}
