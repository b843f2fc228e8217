// The IMAP control object (coclass VelbrinImap, IVelbrinImap): one embedded
// IMAP client, every member a thin wrapper over one of its operations, and
// the client's progress sink, whose callbacks reach the host's connected
// event sinks as PercentDone, AbortCheck and ProgressInfo.
#pragma once

#include "com/CProxy_IVelbrinImapEvents.h"
#include "com/ComConnectionPoint.h"
#include "com/ComControl.h"
#include "com/ComObjectRoot.h"
#include "com/VelbrinInterfaces.h"
#include "imap/ClsImap.h"
#include "platform/ComInterfaces.h"
#include "runtime/ProgressEvent.h"

class XString;

class CVelbrinImap : public IVelbrinImap,
                     public ISupportErrorInfo,
                     public IConnectionPointContainer,
                     public ComControl,
                     public IProvideClassInfo2,
                     public ProgressEvent,
                     public ComObjectRoot {
public:
    CVelbrinImap();
    ~CVelbrinImap() override;
    static HRESULT create(IUnknown *outer, REFIID riid, void **ppv);

    VL_COM_IUNKNOWN
    VL_COM_IDISPATCH_TYPED(IVelbrinImap, dispatchTableIVelbrinImap)
#define VL_DEF_FILE "com/IVelbrinImap.def"
#include "com/ComOverrideList.h"

    // ISupportErrorInfo
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;
    // IConnectionPointContainer
    HRESULT EnumConnectionPoints(IEnumConnectionPoints **ppEnum) override;
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint **ppCP) override;
    // IProvideClassInfo2: the coclass VelbrinImap, with _IVelbrinImapEvents as its source.
    HRESULT GetClassInfo(ITypeInfo **ppTI) override {
        return classInfo(CLSID_VelbrinImap, ppTI);
    }
    HRESULT GetGUID(uint32_t dwGuidKind, GUID *pGUID) override {
        return classGuid(&DIID__IVelbrinImapEvents, dwGuidKind, pGUID);
    }

    // ProgressEvent: the client's callbacks, fired at the host's sinks.
    void PercentDone(int32_t percent, bool *abort) override;
    void AbortCheck(bool *abort) override;
    void ProgressInfo(const char *name, const char *value) override;

    // True when the control is sited in a web browser (its site's service
    // provider hands out the browser): then Connect, SaveLastError and the put
    // of DebugLogFilePath refuse with E_FAIL, so that a page can neither open
    // connections nor write files.
    bool isSitedInWebBrowser();

    ClsImap &imap() {
        return m_imap;
    }

protected:
    void *findInterface(REFIID riid) override;
    IUnknown *primaryUnknown() override {
        return static_cast<IVelbrinImap *>(this);
    }
    IConnectionPoint *eventConnectionPoint() override { return &m_events; }
    IConnectionPoint *propertyNotifyConnectionPoint() override { return &m_propertyNotify; }

private:
    // A log context named after a member, opened on the client's log and
    // closed on every exit.
    class MemberContext {
    public:
        MemberContext(ClsImap &imap, const char *name);
        ~MemberContext();
        LogBase &log() { return *m_imap.getLog(); }

    private:
        ClsImap &m_imap;
    };

    // Shared frames of the members.
    HRESULT stringOut(void (ClsImap::*get)(XString &) const, BSTR *pVal);
    HRESULT boolOut(bool ok, LONG *out);
    HRESULT fetchToEmail(bool (ClsImap::*op)(int32_t, bool, XString &, ProgressEvent *), LONG msgID,
                         LONG bUID, IVelbrinEmail2 **email);
    HRESULT fetchToText(bool (ClsImap::*op)(int32_t, bool, XString &, ProgressEvent *), LONG msgID, LONG bUID,
                        BSTR *pVal);
    HRESULT bundleOut(class ClsEmailBundle *bundle, IVelbrinEmailBundle2 **out);
    HRESULT stringsOut(class ClsStringArray *strings, IVlStringArray **out);
    HRESULT listOut(bool subscribed, BSTR reference, BSTR wildcard, IMailboxes **out);
    HRESULT setOut(ClsMessageSet *set, IMessageSet **out);
    // The message set of a fetch, or null after logging "NULL message set argument.".
    ClsMessageSet *messageSetArg(IMessageSet *set, const char *member);

    // A number read from one of the client's fields, or from the e-mail object
    // itself when the field is absent.
    struct NumberField {
        enum Which { kSize, kNumAttach, kAttachSize } which;
        const char *member;
        const char *field;  // with %d for the attachment number
        const char *failText;
        const char *infoText;
        const char *tag;
    };
    HRESULT numberField(const NumberField &q, IVelbrinEmail2 *mail, LONG index, LONG *out);
    // Readers of the client's fields on a fetched e-mail object.
    bool readField(IVelbrinEmail2 *mail, const char *name, StringBuffer &value);
    void readMessageNumber(IVelbrinEmail2 *mail, int32_t &msgId, bool &bUid);
    // Clears success, then reads the message number; false (reported in a
    // context named after the member) without an e-mail or a number.
    bool messageNumberArg(const char *member, IVelbrinEmail2 *mail, LONG *success, int32_t &msgId,
                          bool &bUid);
    bool readAttachmentInfo(IVelbrinEmail2 *mail, LONG index, LogBase &log, StringBuffer &part,
                            StringBuffer &filename, uint32_t &size, StringBuffer &encoding);
    static void flagFieldName(BSTR flagName, StringBuffer &out);
    // The attachment members' common first steps; false when the member is done.
    bool attachmentStart(MemberContext &ctx, IVelbrinEmail2 *email, LONG attachIndex, bool &inEmail);
    bool attachmentServerInfo(MemberContext &ctx, IVelbrinEmail2 *email, LONG attachIndex, int32_t &msgId,
                              bool &bUid, StringBuffer &part, StringBuffer &filename, uint32_t &size,
                              StringBuffer &encoding);

    CProxy_IVelbrinImapEvents m_events;
    ComConnectionPoint m_propertyNotify;
    // Declared last: destroyed first, ending any connection before the sinks go.
    ClsImap m_imap;
};
