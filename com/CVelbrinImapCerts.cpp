// Certificate, key, provider and SSH-tunnel members of IVelbrinImap.
#include "com/CVelbrinImap.h"
#include "com/SiblingObjects.h"
#include "com/StringBufferCom2.h"
#include "com/VariantBytes.h"
#include "com/XStringCom.h"
#include "core/DataBuffer.h"

HRESULT CVelbrinImap::SetSslClientCert(IVelbrinCert *iCert, LONG *success) {
    // Certificate objects are not taken in yet.
    m_imap.logErrorInContext("SetSslClientCert", "Certificate objects are not supported by this build.");
    return boolOut(false, success);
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
    m_imap.logErrorInContext("GetSslServerCert", "Certificate objects are not supported by this build.");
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
    m_imap.logErrorInContext("SetDecryptCert2", "Certificate objects are not supported by this build.");
    return boolOut(false, success);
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
    m_imap.logErrorInContext("SshAuthenticatePk", "SSH key objects are not supported by this build.");
    return boolOut(false, pVal);
}
