// Connection, login, session, raw-command, mailbox and search members of
// IVelbrinImap.
#include "com/CVelbrinImap.h"
#include "com/CVelbrinMailboxes.h"
#include "com/CVelbrinMessageSet.h"
#include "com/VariantBytes.h"
#include "com/XStringCom.h"
#include "core/DataBuffer.h"
#include "imap/ClsMailboxes.h"
#include "imap/ClsMessageSet.h"

HRESULT CVelbrinImap::Connect(BSTR hostname, LONG *success) {
    // A control in a web page must not open connections.
    if (isSitedInWebBrowser()) return E_FAIL;
    XStringCom host(hostname);
    return boolOut(m_imap.Connect(host, this), success);
}

// The caller is told true in any case, since the client's call is made without taking a result
// from it.
HRESULT CVelbrinImap::Disconnect(LONG *success) {
    m_imap.Disconnect(this);
    return boolOut(true, success);
}

HRESULT CVelbrinImap::IsConnected(LONG *bVal) {
    return boolOut(m_imap.IsConnected(), bVal);
}

// The result is held in a local, so that the password copy can be cleared before the outcome is
// reported, whether the login worked or not.
HRESULT CVelbrinImap::Login(BSTR login, BSTR password, LONG *success) {
    XStringCom user(login), pw(password);
    bool ok = m_imap.Login(user, pw, this);
    // Clears the converted copy made in this function; the BSTR passed in still belongs to the
    // caller.
    pw.secureClear();
    return boolOut(ok, success);
}

HRESULT CVelbrinImap::Logout(LONG *success) {
    return boolOut(m_imap.Logout(this), success);
}
HRESULT CVelbrinImap::IsLoggedIn(LONG *bVal) {
    return boolOut(m_imap.IsLoggedIn(), bVal);
}
HRESULT CVelbrinImap::Noop(LONG *pVal) {
    return boolOut(m_imap.Noop(this), pVal);
}

HRESULT CVelbrinImap::ClearSessionLog() {
    m_imap.ClearSessionLog();
    return S_OK;
}

HRESULT CVelbrinImap::SaveLastError(BSTR fileName, LONG *success) {
    // Set before the browser check, so that a refused caller reads 0 and not a leftover value.
    if (success) *success = 0;
    // The same rule as for the debug log path: a page must not choose a file to write.
    if (isSitedInWebBrowser()) return E_FAIL;
    XStringCom path(fileName);
    return boolOut(m_imap.SaveLastError(path), success);
}

// A command that fails is reported by a null response with S_OK, so callers have to look at the
// string and not at the HRESULT. The text is converted only after the client reports success.
HRESULT CVelbrinImap::SendRawCommand(BSTR cmd, BSTR *response) {
    if (!response) return E_POINTER;
    *response = nullptr;
    XStringCom command(cmd), text;
    if (m_imap.SendRawCommand(command, text, this)) *response = text.toBstr();
    return S_OK;
}

// Takes the command as text but hands the reply out as bytes in a VARIANT. The variant is filled
// from whatever the buffer holds when the client returns.
HRESULT CVelbrinImap::SendRawCommandB(BSTR cmd, VARIANT *pVal) {
    if (!pVal) return E_POINTER;
    XStringCom command(cmd);
    DataBuffer response;
    m_imap.SendRawCommandB(command, response, this);
    VariantBytes::toVariantBytes(response, pVal);
    return S_OK;
}

// Here the command comes in as a VARIANT too, so both directions travel as bytes in a DataBuffer
// and no XStringCom is involved.
HRESULT CVelbrinImap::SendRawCommandC(VARIANT cmd, VARIANT *pVal) {
    if (!pVal) return E_POINTER;
    DataBuffer command, response;
    VariantBytes::appendVariant(command, &cmd);
    m_imap.SendRawCommandC(command, response, this);
    VariantBytes::toVariantBytes(response, pVal);
    return S_OK;
}

// ---------------------------------------------------------------- mailboxes

#define VL_MAILBOX_MEMBER(N)                               \
    HRESULT CVelbrinImap::N(BSTR mailbox, LONG *success) { \
        XStringCom name(mailbox);                          \
        return boolOut(m_imap.N(name, this), success);     \
    }
// Each line makes one member that converts the name, calls the client's method of the same name
// and reports its result through boolOut.
VL_MAILBOX_MEMBER(CreateMailbox)
VL_MAILBOX_MEMBER(DeleteMailbox)
VL_MAILBOX_MEMBER(Subscribe)
VL_MAILBOX_MEMBER(Unsubscribe)
VL_MAILBOX_MEMBER(SelectMailbox)
VL_MAILBOX_MEMBER(ExamineMailbox)
VL_MAILBOX_MEMBER(CloseMailbox)
#undef VL_MAILBOX_MEMBER

HRESULT CVelbrinImap::RenameMailbox(BSTR fromMailbox, BSTR toMailbox, LONG *success) {
    // Both names are converted before the call, the old one first, in the order the client takes
    // them.
    XStringCom from(fromMailbox), to(toMailbox);
    return boolOut(m_imap.RenameMailbox(from, to, this), success);
}

HRESULT CVelbrinImap::Expunge(LONG *success) {
    return boolOut(m_imap.Expunge(this), success);
}
HRESULT CVelbrinImap::ExpungeAndClose(LONG *success) {
    return boolOut(m_imap.ExpungeAndClose(this), success);
}

// Common body of ListMailboxes and ListSubscribed; the flag picks the client call. A listing that
// fails leaves the output null and still returns S_OK.
HRESULT CVelbrinImap::listOut(bool subscribed, BSTR reference, BSTR wildcard, IMailboxes **out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    ClsMailboxes found;
    XStringCom ref(reference), pattern(wildcard);
    bool ok = subscribed ? m_imap.ListSubscribed(ref, pattern, found, this)
                         : m_imap.ListMailboxes(ref, pattern, found, this);
    // The entries are moved out of found, which ends with this function anyway, so the list need
    // not be duplicated.
    if (ok) *out = CVelbrinMailboxes::ToIMailboxes(found);
    return S_OK;
}

HRESULT CVelbrinImap::ListMailboxes(BSTR reference, BSTR wildcardedMailbox, IMailboxes **mailboxes) {
    return listOut(false, reference, wildcardedMailbox, mailboxes);
}

HRESULT CVelbrinImap::ListSubscribed(BSTR reference, BSTR wildcardedMailbox, IMailboxes **pVal) {
    return listOut(true, reference, wildcardedMailbox, pVal);
}

// Takes over the set: it is copied into a COM object and then deleted here. The callers must have
// checked and nulled the output first, because a null set, the sign of a failed request, leaves it
// as it is.
HRESULT CVelbrinImap::setOut(ClsMessageSet *set, IMessageSet **out) {
    if (set) {
        *out = CVelbrinMessageSet::ToIMessageSet(*set);
        // The COM object holds its own ids, so the internal set goes even when no object could be
        // made.
        delete set;
    }
    return S_OK;
}

HRESULT CVelbrinImap::Search(BSTR criteria, LONG bUID, IMessageSet **messageSet) {
    // Checked before the search runs: setOut writes through this pointer without testing it, and a
    // refused call sends nothing to the server.
    if (!messageSet) return E_POINTER;
    *messageSet = nullptr;
    XStringCom text(criteria);
    return setOut(m_imap.Search(text, bUID != 0, this), messageSet);
}

HRESULT CVelbrinImap::GetAllUids(IMessageSet **iMsgSet) {
    if (!iMsgSet) return E_POINTER;
    *iMsgSet = nullptr;
    return setOut(m_imap.GetAllUids(this), iMsgSet);
}

HRESULT CVelbrinImap::CheckForNewEmail(IMessageSet **pVal) {
    if (!pVal) return E_POINTER;
    *pVal = nullptr;
    return setOut(m_imap.CheckForNewEmail(this), pVal);
}
