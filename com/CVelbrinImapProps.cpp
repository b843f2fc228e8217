// The properties of IVelbrinImap: single calls of the client's accessors (and
// those of its proxy settings and log), booleans handed out as 1 or 0.
#include "com/CVelbrinImap.h"
#include "com/XStringCom.h"

// The name N is pasted into both the COM member and the client call, so a property in the lists
// below compiles only if m_imap has an accessor of the same name. The pointer check comes first,
// so a null pVal is refused before the client is called.
#define VL_GET_BOOL(N)                          \
    HRESULT CVelbrinImap::get_##N(LONG *pVal) { \
        if (!pVal) return E_POINTER;            \
        *pVal = m_imap.get_##N() ? 1 : 0;       \
        return S_OK;                            \
    }
// Adds the setter to the getter above. The setter takes a nonzero LONG as true, so the -1 that
// scripts use for True and a plain 1 both switch the setting on, while the getter answers 1 in
// both cases.
#define VL_BOOL(N)                               \
    VL_GET_BOOL(N)                               \
    HRESULT CVelbrinImap::put_##N(LONG newVal) { \
        m_imap.put_##N(newVal != 0);             \
        return S_OK;                             \
    }
// Unlike the boolean form, the number is handed on as the client gives it, with no mapping to 1 or
// 0.
#define VL_GET_LONG(N)                          \
    HRESULT CVelbrinImap::get_##N(LONG *pVal) { \
        if (!pVal) return E_POINTER;            \
        *pVal = m_imap.get_##N();               \
        return S_OK;                            \
    }
#define VL_LONG(N)                               \
    VL_GET_LONG(N)                               \
    HRESULT CVelbrinImap::put_##N(LONG newVal) { \
        m_imap.put_##N(newVal);                  \
        return S_OK;                             \
    }
// The client fills a temporary XStringCom, and toBstr makes from it the string that the caller
// receives and has to free with SysFreeString.
#define VL_GET_STR(N)                           \
    HRESULT CVelbrinImap::get_##N(BSTR *pVal) { \
        if (!pVal) return E_POINTER;            \
        XStringCom s;                           \
        m_imap.get_##N(s);                      \
        *pVal = s.toBstr();                     \
        return S_OK;                            \
    }
// The BSTR is turned into the client's string type first and stays the property of the caller.
// S_OK says that the call was made; it carries no verdict of the client on the value.
#define VL_STR(N)                                \
    VL_GET_STR(N)                                \
    HRESULT CVelbrinImap::put_##N(BSTR newVal) { \
        XStringCom s(newVal);                    \
        m_imap.put_##N(s);                       \
        return S_OK;                             \
    }

// Connection and behaviour settings.
VL_LONG(Port)
VL_BOOL(Ssl)
VL_BOOL(StartTls)
VL_STR(SslProtocol)
VL_BOOL(AutoFix)
VL_LONG(ConnectTimeout)
VL_LONG(ReadTimeout)
VL_LONG(HeartbeatMs)
VL_LONG(SendBufferSize)
VL_LONG(SoRcvBuf)
VL_LONG(SoSndBuf)
VL_STR(ClientIpAddress)
VL_STR(AuthMethod)
VL_STR(Domain)
VL_STR(AuthzId)
VL_STR(SearchCharset)
VL_STR(SeparatorChar)  // the client keeps it in the ANSI code page
VL_BOOL(PeekMode)
VL_BOOL(AppendSeen)
VL_BOOL(AutoDownloadAttachments)
VL_BOOL(KeepSessionLog)

// Proxy settings.
VL_STR(SocksHostname)
VL_STR(SocksUsername)
VL_STR(SocksPassword)
VL_LONG(SocksPort)
VL_LONG(SocksVersion)
VL_STR(HttpProxyUsername)
VL_STR(HttpProxyPassword)
VL_STR(HttpProxyAuthMethod)
VL_STR(HttpProxyHostname)
VL_LONG(HttpProxyPort)
VL_STR(HttpProxyDomain)

// Read-only state.
VL_GET_STR(LoggedInUser)
VL_GET_STR(ConnectedToHost)
VL_GET_STR(LastResponse)
VL_GET_STR(LastCommand)
VL_GET_STR(LastAppendedMime)
VL_GET_STR(LastIntermediateResponse)
VL_GET_STR(SessionLog)
VL_GET_LONG(NumMessages)
VL_GET_STR(SelectedMailbox)
VL_GET_LONG(AppendUid)
VL_GET_LONG(UidNext)
VL_GET_LONG(UidValidity)
VL_GET_BOOL(SslServerCertVerified)
VL_GET_STR(Version)

// The log.
VL_GET_STR(LastErrorText)
VL_GET_STR(LastErrorXml)
VL_GET_STR(LastErrorHtml)
VL_GET_STR(DebugLogFilePath)
VL_BOOL(VerboseLogging)

HRESULT CVelbrinImap::put_DebugLogFilePath(BSTR newVal) {
    // A control in a web page must not choose files to write.
    if (isSitedInWebBrowser()) return E_FAIL;
    // This setter is written by hand because of the browser check above. The property therefore
    // stands in the list as VL_GET_STR; listing it as VL_STR would define the setter twice.
    XStringCom s(newVal);
    m_imap.put_DebugLogFilePath(s);
    return S_OK;
}
