// The IMAP client object: the settings, the connection and selection state
// and the texts of the last exchange, around one protocol engine. Every
// public member is one operation of the automation interface; each member
// that talks to the server takes the object's lock, opens a log context,
// checks the state it needs, runs one engine command and records the answer.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/StringBuffer.h"
#include "core/VelbrinCritSec.h"
#include "core/XString.h"
#include "imap/Imap.h"
#include "net/ClsHttpProxyClient.h"
#include "net/ClsSocksClient.h"
#include "pki/CryptoSettings2.h"
#include "runtime/ClsBase.h"
#include "tls/SslClientCerts.h"
#include "wincrypt/SystemCerts.h"

class ClsCert;
class ClsMailboxes;
class ClsMessageSet;
class ClsPrivateKey;
class ClsSshKey;
class DataBuffer;
class ExtIntArray;
class ImapResultSet;
class ProgressEvent;
class ProgressMonitor;
class SysTime;

class ClsImap : public ClsBase,
                public ClsSocksClient,
                public ClsHttpProxyClient,
                public SslClientCerts,
                public VelbrinCritSec {
public:
    ClsImap();
    ~ClsImap() override;

    void clearContents() override;

    // ---- properties kept in the object ----
    bool get_AppendSeen() const;
    void put_AppendSeen(bool v);
    int32_t get_AppendUid() const;
    void get_AuthMethod(XString &out) const;
    void put_AuthMethod(XString &v);
    void get_AuthzId(XString &out) const;
    void put_AuthzId(XString &v);
    bool get_AutoFix() const;
    void put_AutoFix(bool v);
    void get_ConnectedToHost(XString &out) const;
    void get_Domain(XString &out) const;
    void put_Domain(XString &v);
    int32_t get_HeartbeatMs() const;
    void put_HeartbeatMs(int32_t v);
    void get_LastResponse(XString &out) const;
    void get_LoggedInUser(XString &out) const;
    int32_t get_Port() const;
    void put_Port(int32_t v);
    void get_SearchCharset(XString &out);
    void put_SearchCharset(XString &v);
    void get_SelectedMailbox(XString &out) const;
    void get_SeparatorChar(XString &out) const;
    void put_SeparatorChar(XString &v);
    int32_t get_UidNext() const;
    int32_t get_UidValidity() const;

    // ---- properties kept in the engine ----
    bool get_AutoDownloadAttachments() const;
    void put_AutoDownloadAttachments(bool v);
    void get_ClientIpAddress(XString &out) const;
    void put_ClientIpAddress(XString &v);
    int32_t get_ConnectTimeout() const;
    void put_ConnectTimeout(int32_t seconds);
    bool get_KeepSessionLog() const;
    void put_KeepSessionLog(bool v);
    void get_LastAppendedMime(XString &out) const;
    void get_LastCommand(XString &out) const;
    void get_LastIntermediateResponse(XString &out) const;
    int32_t get_NumMessages() const;
    bool get_PeekMode() const;
    void put_PeekMode(bool v);
    int32_t get_ReadTimeout() const;
    void put_ReadTimeout(int32_t seconds);
    int32_t get_SendBufferSize() const;
    void put_SendBufferSize(int32_t v);
    void get_SessionLog(XString &out) const;
    int32_t get_SoRcvBuf() const;
    void put_SoRcvBuf(int32_t v);
    int32_t get_SoSndBuf() const;
    void put_SoSndBuf(int32_t v);
    bool get_Ssl() const;
    void put_Ssl(bool v);
    void get_SslProtocol(XString &out) const;
    void put_SslProtocol(XString &v);
    bool get_SslServerCertVerified();
    // SSH host key pinning: the fingerprint the next tunnel's server must
    // prove (as the fingerprint is written: "ssh-rsa 2048 aa:bb:..." or
    // "SHA256:..."; empty accepts any key), and the open tunnel's fingerprint.
    void put_SshExpectedHostKeyFingerprint(XString &fingerprint);
    void get_SshExpectedHostKeyFingerprint(XString &out) const;
    void get_SshHostKeyFingerprint(XString &out) const;
    bool get_StartTls() const;
    void put_StartTls(bool v);

    // ---- connection and security ----
    bool Connect(XString &hostname, ProgressEvent *progress);
    bool Disconnect(ProgressEvent *progress);
    bool IsConnected();
    // Sets up the SSH tunnel the following Connects go through. From then on
    // a Connect goes through the open tunnel or fails saying why it is gone
    // (it never goes without it), until SshTunnel is given an empty host
    // name, which removes the tunnel setting.
    bool SshTunnel(XString &sshHost, int32_t sshPort, ProgressEvent *progress);
    bool SshAuthenticatePw(XString &login, XString &password, ProgressEvent *progress);
    bool SshAuthenticatePk(XString &login, ClsSshKey &key, ProgressEvent *progress);
    bool SetSslClientCert(ClsCert *cert);
    bool SetSslClientCertPem(XString &pem, XString &password);
    bool SetSslClientCertPfx(XString &pfxPath, XString &password);
    ClsCert *GetSslServerCert();
    bool SetDecryptCert2(ClsCert *cert, ClsPrivateKey *key);
    bool AddPfxSourceFile(XString &path, XString &password);
    bool AddPfxSourceData(DataBuffer &pfx, XString &password);
    bool SetCSP(XString &serializedCsp);

    // ---- login ----
    bool Login(XString &login, XString &password, ProgressEvent *progress);
    bool Logout(ProgressEvent *progress);
    bool IsLoggedIn();

    // ---- mailboxes ----
    bool SelectMailbox(XString &mailbox, ProgressEvent *progress);
    bool ExamineMailbox(XString &mailbox, ProgressEvent *progress);
    bool ListMailboxes(XString &reference, XString &mailbox, ClsMailboxes &out, ProgressEvent *progress);
    bool ListSubscribed(XString &reference, XString &mailbox, ClsMailboxes &out, ProgressEvent *progress);
    bool CreateMailbox(XString &mailbox, ProgressEvent *progress);
    bool DeleteMailbox(XString &mailbox, ProgressEvent *progress);
    bool RenameMailbox(XString &fromMailbox, XString &toMailbox, ProgressEvent *progress);
    bool Subscribe(XString &mailbox, ProgressEvent *progress);
    bool Unsubscribe(XString &mailbox, ProgressEvent *progress);
    bool CloseMailbox(XString &mailbox, ProgressEvent *progress);

    // ---- messages ----
    ClsMessageSet *Search(XString &criteria, bool bUid, ProgressEvent *progress);
    ClsMessageSet *GetAllUids(ProgressEvent *progress);
    ClsMessageSet *CheckForNewEmail(ProgressEvent *progress);
    bool SetFlag(int32_t msgId, bool bUid, XString &flagName, int32_t value, ProgressEvent *progress);
    bool StoreFlags(int32_t msgId, bool bUid, XString &flagNames, int32_t value, ProgressEvent *progress);
    bool Copy(int32_t msgId, bool bUid, XString &mailbox, ProgressEvent *progress);
    bool CopyMultiple(XString &msgSet, bool bUid, XString &mailbox, ProgressEvent *progress);
    bool CopySequence(int32_t startSeqNum, int32_t count, XString &mailbox, ProgressEvent *progress);
    bool Expunge(ProgressEvent *progress);
    bool ExpungeAndClose(ProgressEvent *progress);
    bool Noop(ProgressEvent *progress);
    bool AppendMime(XString &mailbox, XString &mime, ProgressEvent *progress);
    bool AppendMail(XString &mailbox, XString &mime, ProgressEvent *progress);
    bool AppendMimeWithFlags(XString &mailbox, XString &mime, bool seen, bool flagged, bool answered,
                             bool draft, ProgressEvent *progress);
    bool AppendMimeWithDate(XString &mailbox, XString &mime, SysTime &internalDate, ProgressEvent *progress);
    bool AppendMimeWithDateStr(XString &mailbox, XString &mime, XString &internalDate,
                               ProgressEvent *progress);
    bool SendRawCommand(XString &command, XString &response, ProgressEvent *progress);
    bool SendRawCommandB(XString &command, DataBuffer &response, ProgressEvent *progress);
    bool SendRawCommandC(DataBuffer &command, DataBuffer &response, ProgressEvent *progress);
    void ClearSessionLog();

    // ---- BEGIN fetching (imap/ClsImapFetch.cpp, ClsImapBulk.cpp, ClsImapAttachments.cpp) ----
    // The types named with "class" here are declared by these uses.
    class ClsEmail *FetchSingle(int32_t msgId, bool bUid, ProgressEvent *progress);
    bool fetchSingleAsMimeText(int32_t msgId, bool bUid, XString &out, ProgressEvent *progress);
    bool FetchSingleAsMime(int32_t msgId, bool bUid, XString &out, ProgressEvent *progress);
    class ClsEmail *FetchSingleHeader(int32_t msgId, bool bUid, ProgressEvent *progress);
    bool fetchSingleHeaderAsMimeText(int32_t msgId, bool bUid, XString &out, ProgressEvent *progress);
    bool FetchSingleHeaderAsMime(int32_t msgId, bool bUid, XString &out, ProgressEvent *progress);
    class ClsEmailBundle *FetchSequence(int32_t startSeqNum, int32_t count, ProgressEvent *progress);
    // Fetches the messages startSeqNum .. startSeqNum+count-1. Both sets are
    // replaced whatever happens: every number of the range ends in one of
    // them, those past the last message in failedSet without a command. A
    // range of more than 500001 numbers (the widest a message set's compact
    // text holds), or one passing 2147483647, is refused before anything is
    // sent, with both sets emptied: fetch a larger mailbox in several chunks.
    class ClsEmailBundle *FetchChunk(int32_t startSeqNum, int32_t count, ClsMessageSet &failedSet,
                                     ClsMessageSet &fetchedSet, ProgressEvent *progress);
    class ClsStringArray *FetchSequenceAsMime(int32_t startSeqNum, int32_t count, ProgressEvent *progress);
    class ClsEmailBundle *FetchSequenceHeaders(int32_t startSeqNum, int32_t count, ProgressEvent *progress);
    class ClsEmailBundle *FetchBundle(ClsMessageSet &set, ProgressEvent *progress);
    class ClsStringArray *FetchBundleAsMime(ClsMessageSet &set, ProgressEvent *progress);
    class ClsEmailBundle *FetchHeaders(ClsMessageSet &set, ProgressEvent *progress);
    bool FetchFlags(int32_t msgId, bool bUid, XString &flagText, ProgressEvent *progress);
    bool fetchFlagsToSet(int32_t msgId, bool bUid, class ImapFlags &flags, ProgressEvent *progress);
    // Attachments left on the server (no lock of their own: the caller runs
    // them on the object's thread, inside its own method context).
    bool fetchAttachmentBytes(int32_t msgId, bool bUid, const char *partId, uint32_t size,
                              const StringBuffer &encoding, DataBuffer &out, LogBase &log,
                              ProgressEvent *progress);
    bool fetchAttachmentToFile(int32_t msgId, bool bUid, const char *partId, uint32_t size,
                               const char *filenameUtf8, const StringBuffer &encoding, XString &targetPath,
                               LogBase &log, ProgressEvent *progress);
    bool fetchAttachmentString(int32_t msgId, bool bUid, const char *partId, uint32_t size,
                               const StringBuffer &encoding, XString &charset, XString &out, LogBase &log,
                               ProgressEvent *progress);
    // Steps shared by the fetch members.
    bool getMessageSize(int32_t msgId, bool bUid, uint32_t &size, ProgressMonitor *pm, LogBase &log);
    bool getMessageSetSize(ClsMessageSet &set, uint32_t &size, ProgressMonitor *pm, LogBase &log);
    bool fetchSingleComplete(int32_t msgId, bool bUid, class ImapMsgSummary *summary, class ImapFlags &flags,
                             StringBuffer &internalDate, StringBuffer &mime, ProgressMonitor *pm,
                             LogBase &log);
    class ClsEmail *fetchSingleEmailObject(int32_t msgId, bool bUid, class ImapMsgSummary *summary,
                                           ProgressMonitor *pm, LogBase &log);
    void setFlagFields(class ClsEmail &email, const class ImapFlags &flags, LogBase &log);
    void setAttachmentFields(class ClsEmail &email, const class ImapMsgSummary &summary, LogBase &log,
                             bool verbose);
    bool fetchSummary(int32_t msgId, bool bUid, class ImapMsgSummary &summary, ProgressMonitor *pm,
                      LogBase &log);
    void processHeaders(class ClsEmailBundle &bundle, class ExtPtrArray &summaries, ProgressMonitor *pm,
                        bool consume, LogBase &log);
    bool FetchMultipleSummaries(const char *setText, bool bUid, const char *items,
                                class ExtPtrArray &summaries, ProgressMonitor *pm, LogBase &log);
    bool fetchRangeSummaries(int32_t first, int32_t last, class ExtPtrArray &summaries, ProgressMonitor *pm,
                             LogBase &log);
    bool fetchFlags(int32_t msgId, bool bUid, class ImapFlags &flags, ProgressMonitor *pm, LogBase &log);

private:
    // The RFC822.SIZE total of the answer to `cmd`, a FETCH (a UID FETCH
    // when `bUid`).
    bool sizeQuery(const StringBuffer &cmd, bool bUid, uint32_t &size, ProgressMonitor *pm, LogBase &log);
    void setAttachmentSet(class ClsEmail &email, int32_t n, const class ImapAttachment &a, bool verbose,
                          const char *const *logTags, LogBase &log);
    bool fetchPart(int32_t msgId, bool bUid, const char *partId, const StringBuffer &encoding,
                   DataBuffer &out, ProgressMonitor *pm, LogBase &log);
    class ClsEmailBundle *fetchSequenceToBundle(const char *method, int32_t start, int32_t count,
                                                ClsMessageSet *failedSet, ClsMessageSet *fetchedSet,
                                                ProgressEvent *progress);
    bool rangeSizeForProgress(const StringBuffer &range, ProgressEvent *progress, uint32_t &size);
    bool rangeStructures(const char *method, const StringBuffer &range, class ExtPtrArray &summaries);
    bool setSizeForProgress(ClsMessageSet &set, ProgressEvent *progress, uint32_t &size);
    bool setStructures(const char *method, ClsMessageSet &set, class ExtPtrArray &summaries);

public:
    // ---- END fetching ----

    // ---- shared internal operations ----
    bool isConnectedInner();
    // Whether a failed fetch failed because the connection was lost (or
    // closed after a read that could not go on) rather than by the caller's
    // abort; when so, logged with the number of messages that had come.
    bool connectionLost(ProgressMonitor *pm, int64_t came, LogBase &log);
    bool sessionGone(ProgressMonitor *pm);
    bool isAuthenticated();
    bool isSelected(LogBase &log);
    bool checkAuthenticatedState(LogBase &log);
    bool checkSelectedState(LogBase &log);
    // The state test with its messages, leaving the log context open (for
    // inner operations that test the state again).
    bool stateOk(bool needSelected, LogBase &log);
    void setLastResponse(const ImapResultSet &rs);
    // Escapes and, when needed, converts the UTF-8 name into the form sent to
    // the server. False (with an error logged) for a name holding CR or LF.
    bool encodeMailboxName(StringBuffer &name, LogBase &log) const;
    static void cleanFlagName(StringBuffer &flag);
    // An RFC 822 date text becomes the IMAP date-time form, or empty.
    static void toImapDate(StringBuffer &date);
    // LIST and LSUB answers into entries (literal names joined back in).
    bool processListResults(ImapResultSet &rs, ClsMailboxes &out, LogBase &log);
    bool processListLine(const char *text, ClsMailboxes &out, LogBase &log);

    // Settings of the implementation for one mail provider's rules. Empty,
    // so that those rules never fire unless configured.
    StringBuffer providerHost;
    StringBuffer providerDomain;
    StringBuffer providerDomainSuffix;

    Imap &engine() { return m_engine; }
    // The provider choice from SetCSP, handed to the e-mails that fetches make.
    const CryptoSettings2 &cryptoSettings() const { return m_cryptoSettings; }
    // The PFX sources and the decryption certificate for S/MIME fetches.
    SystemCerts &systemCerts() { return m_systemCerts; }

private:
    // The object's lock for the const getters that read connection state.
    VelbrinCritSec *lockOf() const { return const_cast<ClsImap *>(this); }
    // The texts the getters copy are written and copied under m_textLock.
    void copyText(const StringBuffer &field, XString &out) const;
    void setText(StringBuffer &field, const char *value);
    void setText(StringBuffer &field, const StringBuffer &value);
    void clearText(StringBuffer &field);
    // A member's own copy of AuthzId or Domain: reading an XString may build
    // one of its forms, which a getter on another thread must not see half
    // made.
    void copyText(const XString &field, XString &out) const;
    bool timeoutSecondsToMs(const char *method, int32_t seconds, uint32_t &ms);
    bool setDecryptCert(ClsCert *cert, ClsPrivateKey *key);
    // One rung-ladder step: the inner operation with a given name (and for
    // renames a second name); `answered` tells whether a complete response
    // arrived.
    enum class LadderOp { Select, Delete, Rename, Copy };
    struct LadderArgs {
        StringBuffer name1;
        StringBuffer name2;  // the new name of a rename
        bool examine = false;
        int32_t msgId = 0;
        bool bUid = false;
    };
    bool runInner(LadderOp op, LadderArgs &a, const char *name, const char *name2, bool &answered,
                  ProgressMonitor *pm, LogBase &log);
    bool separatorLadder(LadderOp op, LadderArgs &a, bool result, bool answered, ProgressMonitor *pm,
                         LogBase &log);

    void applyAutoFix(XString &hostname, LogBase &log);
    void clearSelection();
    bool negativeAnswer(bool engineOk, ImapResultSet &rs, const char *tag, LogBase &log, bool testUntaggedNo);
    // For a failure that the readers report without a result set (the fetch
    // readers, an APPEND refused before its literal): when LastResponse ends
    // in a tagged NO or BAD, logs it (trimmed) under `tag`, so that
    // LastErrorText shows why.
    void logTaggedRefusal(const char *tag, LogBase &log) const;

    bool authenticateCramMd5(XString &login, XString &password, LogBase &log, ProgressMonitor *pm);
    bool authenticatePlain(XString &login, XString &password, LogBase &log, ProgressMonitor *pm);
    bool authenticateNtlm(XString &login, XString &password, bool &fallback, LogBase &log,
                          ProgressMonitor *pm);
    bool loginInner(XString &login, XString &password, LogBase &log, ProgressMonitor *pm);

    bool selectOrExamineMailbox(XString &mailbox, bool examine, ProgressMonitor *pm, LogBase &log);
    bool selectMailboxInner(const char *mailbox, bool examine, bool &answered, ProgressMonitor *pm,
                            LogBase &log);
    bool selectOrExamineMember(const char *method, XString &mailbox, bool examine, ProgressEvent *progress);
    bool listMailboxes(bool subscribedOnly, XString &reference, XString &pattern, ClsMailboxes &out,
                       ProgressMonitor *pm, LogBase &log);
    bool listMember(const char *method, bool subscribedOnly, XString &reference, XString &pattern,
                    ClsMailboxes &out, ProgressEvent *progress);
    bool simpleMailboxCommand(const char *method, XString &mailbox, ProgressEvent *progress);
    bool deleteMailboxInner(const char *name, bool &answered, ProgressMonitor *pm, LogBase &log);
    bool renameMailboxInner(const char *from, const char *to, bool &answered, ProgressMonitor *pm,
                            LogBase &log);
    bool closeMailbox(const char *name, ProgressMonitor *pm, LogBase &log);

    // The numbers of a search as a new set; those below `atLeast` (as
    // unsigned numbers) are left out.
    ClsMessageSet *searchToMessageSet(XString &criteria, bool bUid, ProgressMonitor *pm, LogBase &log,
                                      uint32_t atLeast = 0);
    bool searchInner(bool bUid, XString &criteria, ExtIntArray &ids, ProgressMonitor *pm, LogBase &log);
    bool convertSearchCriteria(XString &criteria, StringBuffer &bytes, StringBuffer &charset, LogBase &log);
    ClsMessageSet *checkForNewEmail(ProgressMonitor *pm, LogBase &log);
    bool setFlagInner(int32_t msgId, bool bUid, bool value, const char *flag, ProgressMonitor *pm,
                      LogBase &log);
    bool copyInner(int32_t msgId, bool bUid, const char *mailbox, bool &answered, ProgressMonitor *pm,
                   LogBase &log);
    bool appendMimeInner(XString &mailbox, XString &mime, const char *date, bool seen, bool flagged,
                         bool answered, bool draft, ProgressMonitor *pm, LogBase &log);
    bool appendSimple(const char *method, XString &mailbox, XString &mime, bool logResult,
                      ProgressEvent *progress);
    bool sendRawCommandInner(XString &command, ProgressMonitor *pm, LogBase &log);
    bool sendRawCommandAB(const char *method, XString &command, StringBuffer &responseUtf8,
                          ProgressEvent *progress);
    bool simpleCommandMember(const char *method, const char *command, const char *tag, bool raw,
                             bool thenClose, ProgressEvent *progress);

    // Held only while one of the texts that getters copy is written or
    // copied (never across a network wait): LastResponse, LoggedInUser,
    // SelectedMailbox, ConnectedToHost, AuthMethod, AuthzId, Domain,
    // SeparatorChar and the expected SSH host key. Number and flag
    // properties are atomics; neither kind waits for the object's lock.
    mutable VelbrinCritSec m_textLock;
    bool m_connectAttempted;
    std::atomic<bool> m_autoFix;
    std::atomic<int32_t> m_heartbeatMs;
    XString m_domain;
    std::atomic<int32_t> m_port;
    std::atomic<bool> m_appendSeen;
    std::atomic<uint32_t> m_appendUid;
    CryptoSettings2 m_cryptoSettings;
    SystemCerts m_systemCerts;
    StringBuffer m_sshExpectedHostKey;
    StringBuffer m_connectResponse;
    StringBuffer m_connectedToHost;
    StringBuffer m_authResponse;
    StringBuffer m_logoutResponse;
    StringBuffer m_loggedInUser;
    bool m_rawAuthenticated;
    StringBuffer m_lastResponse;
    StringBuffer m_authMethod;
    XString m_authzId;
    bool m_examineMode;
    bool m_mailboxSelected;
    StringBuffer m_selectedMailbox;
    std::atomic<int32_t> m_uidNext;
    std::atomic<int32_t> m_uidValidity;
    Imap m_engine;
    StringBuffer m_separatorChar;
    StringBuffer m_searchCharset;
};
