// The IMAP control object driven by name through IDispatch against a private
// Dovecot on 127.0.0.1 (started by the shared peer script), with event sinks
// connected; Python's imaplib checks independently what the server holds.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "com/SiblingEmail2.h"
#include "com/SiblingEmailBundle2.h"
#include "platform/ComInterfaces.h"
#include "tests/com/ComTestHost.h"
#include "tests/imap/DovecotPeer.h"

using namespace comtest;

namespace {

std::string uniqueName(const char *stem) {
    static std::atomic<int> n{0};
    return std::string(stem) + std::to_string(static_cast<long>(time(nullptr)) % 100000) + "x" +
           std::to_string(++n);
}

const char kMessage1[] =
    "From: Alice <alice@example.test>\r\n"
    "To: Bob <bob@example.test>\r\n"
    "Subject: =?utf-8?B?R3LDvMOfZSDwn5iA?=\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "Content-Transfer-Encoding: 8bit\r\n"
    "\r\n"
    "Gr\xC3\xBC\xC3\x9F"
    "e \xF0\x9F\x98\x80\r\n";

const char kMessage2[] =
    "From: Bob <bob@example.test>\r\n"
    "Subject: second\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"b1\"\r\n"
    "\r\n"
    "--b1\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "see attached\r\n"
    "--b1\r\n"
    "Content-Type: application/octet-stream; name=\"data.bin\"\r\n"
    "Content-Disposition: attachment; filename=\"data.bin\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "AAECAwQ=\r\n"
    "--b1--\r\n";

class ComImapDovecot : public ::testing::Test {
protected:
    void SetUp() override {
        DovecotPeer &peer = DovecotPeer::get();
        if (!peer.ok()) GTEST_SKIP() << peer.why();
        setUpRegistry();
        imap = create("Velbrin.Imap");
        ASSERT_NE(imap, nullptr);
        put(imap, "Port", Var(peer.port()));
    }
    void TearDown() override {
        if (imap) {
            call(imap, "Disconnect");
            imap->Release();
        }
        SiblingEmail2::refuseLoads = false;
        SiblingEmailBundle2::refuseAdds = false;
    }
    // Connects, logs in, makes a fresh mailbox holding the two messages and selects it.
    void loginAndFill() {
        ASSERT_EQ(call(imap, "Connect", {Var("127.0.0.1")}).asInt(), 1) << lastError();
        ASSERT_EQ(call(imap, "Login", {Var("alice"), Var("secret1")}).asInt(), 1) << lastError();
        mailbox = uniqueName("ComBox");
        ASSERT_EQ(call(imap, "CreateMailbox", {Var(mailbox.c_str())}).asInt(), 1) << lastError();
        ASSERT_EQ(call(imap, "AppendMime", {Var(mailbox.c_str()), Var(kMessage1)}).asInt(), 1) << lastError();
        ASSERT_EQ(call(imap, "AppendMimeWithFlags",
                       {Var(mailbox.c_str()), Var(kMessage2), Var(0), Var(1), Var(0), Var(1)})
                      .asInt(),
                  1)
            << lastError();
        ASSERT_EQ(call(imap, "SelectMailbox", {Var(mailbox.c_str())}).asInt(), 1) << lastError();
    }
    std::string lastError() { return get(imap, "LastErrorText").asUtf8(); }
    std::string oracle(const std::string &code) {
        std::string out = DovecotPeer::get().imaplib("m.select('" + mailbox + "')\n" + code);
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }
    // Outlive the object (released in TearDown), which holds them while advised.
    EventSink first, second;
    IDispatch *imap = nullptr;
    std::string mailbox;
};

}  // namespace

TEST_F(ComImapDovecot, MainRoadWithEvents) {
    advise(imap, first);
    advise(imap, second);
    loginAndFill();
    EXPECT_EQ(get(imap, "NumMessages").asInt(), 2);
    EXPECT_EQ(get(imap, "SelectedMailbox").asUtf8(), mailbox);
    // Both sinks hear every event, in order.
    EXPECT_TRUE(first.sawInfo("ImapCmdSent"));
    EXPECT_EQ(first.infoNames, second.infoNames);

    Var list = call(imap, "ListMailboxes", {Var(""), Var("*")});
    ASSERT_NE(list.asDispatch(), nullptr) << lastError();
    bool found = false;
    for (int i = 0; i < get(list.asDispatch(), "Count").asInt(); ++i)
        found |= call(list.asDispatch(), "GetName", {Var(i)}).asUtf8() == mailbox;
    EXPECT_TRUE(found);
    Var none = call(imap, "ListMailboxes", {Var(""), Var("NoSuchBox*")});
    ASSERT_NE(none.asDispatch(), nullptr);
    EXPECT_EQ(get(none.asDispatch(), "Count").asInt(), 0);

    for (int uid : {1, 0}) {
        Var set = call(imap, "Search", {Var("ALL"), Var(uid)});
        ASSERT_NE(set.asDispatch(), nullptr) << lastError();
        EXPECT_EQ(get(set.asDispatch(), "Count").asInt(), 2);
        EXPECT_EQ(get(set.asDispatch(), "HasUids").asInt(), uid);
    }
    Var empty = call(imap, "Search", {Var("SUBJECT nothing-like-this"), Var(1)});
    ASSERT_NE(empty.asDispatch(), nullptr);  // nothing found is a success
    EXPECT_EQ(get(empty.asDispatch(), "Count").asInt(), 0);

    // One message as a sibling e-mail object, its non-ASCII and astral text intact.
    Var email = call(imap, "FetchSingle", {Var(1), Var(0)});
    ASSERT_NE(email.asDispatch(), nullptr) << lastError();
    EXPECT_EQ(get(email.asDispatch(), "Subject").asU16(), u"Gr\u00FC\u00DFe \U0001F600");
    EXPECT_NE(get(email.asDispatch(), "Body").asU16().find(u"\U0001F600"), std::u16string::npos);
    EXPECT_EQ(call(email.asDispatch(), "GetHeaderField", {Var("vlx-imap-isUid")}).asUtf8(), "NO");
    EXPECT_EQ(call(email.asDispatch(), "GetHeaderField", {Var("vlx-imap-uid")}).asUtf8(), "1");
    Var mime = call(imap, "FetchSingleAsMime", {Var(1), Var(0)});
    EXPECT_NE(mime.asU16().find(u"Gr\u00FC\u00DFe \U0001F600"), std::u16string::npos);

    // Flags: read, set through the e-mail object, and checked on the server.
    std::string flags = call(imap, "FetchFlags", {Var(2), Var(0)}).asUtf8();
    EXPECT_NE(flags.find("\\Flagged"), std::string::npos);
    EXPECT_NE(flags.find("\\Draft"), std::string::npos);
    EXPECT_EQ(flags.find("\\Answered"), std::string::npos);
    EXPECT_EQ(call(imap, "SetMailFlag", {email, Var("\\Flagged"), Var(1)}).asInt(), 1) << lastError();
    EXPECT_EQ(call(imap, "GetMailFlag", {email, Var("flagged")}).asInt(), 1);
    EXPECT_NE(oracle("print(m.fetch('1', '(FLAGS)')[1][0])").find("\\\\Flagged"), std::string::npos);
    EXPECT_EQ(call(imap, "StoreFlags", {Var(1), Var(0), Var("\\Answered"), Var(1)}).asInt(), 1);
    EXPECT_EQ(call(imap, "RefetchMailFlags", {email}).asInt(), 1) << lastError();
    EXPECT_EQ(call(email.asDispatch(), "GetHeaderField", {Var("vlx-imap-answered")}).asUtf8(), "YES");
    EXPECT_EQ(call(imap, "GetMailFlag", {email, Var("\\Draft")}).asInt(), 0);

    // Sets and ranges as bundles and string arrays.
    Var all = call(imap, "Search", {Var("ALL"), Var(1)});
    Var bundle = call(imap, "FetchBundle", {all});
    ASSERT_NE(bundle.asDispatch(), nullptr) << lastError();
    EXPECT_EQ(get(bundle.asDispatch(), "MessageCount").asInt(), 2);
    Var second2 = call(bundle.asDispatch(), "GetEmail", {Var(1)});
    EXPECT_EQ(get(second2.asDispatch(), "Subject").asUtf8(), "second");
    Var texts = call(imap, "FetchSequenceAsMime", {Var(1), Var(2)});
    ASSERT_NE(texts.asDispatch(), nullptr) << lastError();
    EXPECT_EQ(get(texts.asDispatch(), "Count").asInt(), 2);
    EXPECT_NE(call(texts.asDispatch(), "GetString", {Var(0)}).asU16().find(u"\U0001F600"),
              std::u16string::npos);
    Var headers = call(imap, "FetchSequenceHeaders", {Var(1), Var(2)});
    ASSERT_NE(headers.asDispatch(), nullptr) << lastError();
    Var h2 = call(headers.asDispatch(), "GetEmail", {Var(1)});
    EXPECT_GT(call(imap, "GetMailSize", {h2}).asInt(), 100);
    EXPECT_EQ(call(imap, "GetMailNumAttach", {h2}).asInt(), 1) << lastError();
    EXPECT_EQ(call(imap, "GetMailAttachFilename", {h2, Var(0)}).asUtf8(), "data.bin") << lastError();
    // The attachment left on the server, fetched through the header e-mail's fields.
    Var bytes = call(imap, "FetchAttachmentBytes", {h2, Var(0)});
    ASSERT_EQ(bytes.v.vt, VT_ARRAY | VT_UI1);
    EXPECT_EQ(
        std::string(static_cast<char *>(bytes.v.parray->pvData), bytes.v.parray->rgsabound[0].cElements),
        std::string("\x00\x01\x02\x03\x04", 5))
        << lastError();

    // Copy and expunge, seen by the oracle.
    std::string other = uniqueName("ComCopy");
    ASSERT_EQ(call(imap, "CreateMailbox", {Var(other.c_str())}).asInt(), 1);
    EXPECT_EQ(call(imap, "CopyMultiple", {all, Var(other.c_str())}).asInt(), 1) << lastError();
    EXPECT_EQ(DovecotPeer::get().imaplib("print(m.select('" + other + "')[1][0].decode())"), "2\n");
    EXPECT_EQ(call(imap, "Logout").asInt(), 1);
    EXPECT_EQ(call(imap, "IsLoggedIn").asInt(), 0);
    // Events went to the sinks only while they were connected: every BSTR was freed.
    EXPECT_GT(first.abortSeen.size() + first.infoNames.size(), 0u);
    for (LONG v : first.abortSeen) EXPECT_EQ(v, 0);
}

TEST_F(ComImapDovecot, FailuresComeBackAsValuesWithTheirReasons) {
    // Before any connection.
    EXPECT_EQ(call(imap, "Noop").asInt(), 0);
    EXPECT_NE(lastError().find("Not connected to an IMAP server."), std::string::npos);
    EXPECT_EQ(call(imap, "Disconnect").asInt(), 1);
    Var raw = call(imap, "SendRawCommand", {Var("NOOP")});
    EXPECT_EQ(raw.v.vt, VT_BSTR);
    EXPECT_EQ(raw.v.bstrVal, nullptr);  // a failure is a null BSTR, not an empty one
    Var rawB = call(imap, "SendRawCommandB", {Var("NOOP")});
    ASSERT_EQ(rawB.v.vt, VT_ARRAY | VT_UI1);
    EXPECT_EQ(rawB.v.parray->rgsabound[0].cElements, 0u);

    loginAndFill();
    struct Case {
        const char *member;
        std::initializer_list<Var> args;
        const char *logText;
    } cases[] = {
        {"FetchSingle",
         {Var(0), Var(0)},
         "Invalid sequence number.  IMAP sequence numbers begin at 1 (not 0)."},
        {"FetchBundle", {Var(static_cast<IDispatch *>(nullptr))}, "NULL message set argument."},
        {"FetchHeaders", {Var(static_cast<IDispatch *>(nullptr))}, "NULL message set argument."},
        {"FetchBundleAsMime", {Var(static_cast<IDispatch *>(nullptr))}, "NULL message set argument."},
        {"FetchChunk",
         {Var(1), Var(2), Var(static_cast<IDispatch *>(nullptr)), Var(static_cast<IDispatch *>(nullptr))},
         "NULL failed message set argument."},
    };
    for (auto &c : cases) {
        HRESULT hr;
        Var r = call(imap, c.member, c.args, &hr);
        EXPECT_EQ(hr, S_OK) << c.member;
        EXPECT_TRUE(r.isNullObject()) << c.member;
        EXPECT_NE(lastError().find(c.logText), std::string::npos) << c.member << ": " << lastError();
    }
    IDispatch *set = create("Velbrin.MessageSet");
    Var fetched =
        call(imap, "FetchChunk", {Var(1), Var(2), Var(set), Var(static_cast<IDispatch *>(nullptr))});
    EXPECT_NE(lastError().find("NULL fetched message set argument."), std::string::npos);
    set->Release();
    EXPECT_EQ(
        call(imap, "AppendMail", {Var(mailbox.c_str()), Var(static_cast<IDispatch *>(nullptr))}).asInt(), 0);
    EXPECT_NE(lastError().find("NULL IVelbrinEmail2 interface pointer."), std::string::npos);
    EXPECT_EQ(call(imap, "CopyMultiple", {Var(static_cast<IDispatch *>(nullptr)), Var("x")}).asInt(), 0);
    // An e-mail without the client's fields: nothing is sent.
    IDispatch *plain = nullptr;
    CoCreateInstance(CLSID_VelbrinEmail2, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                     reinterpret_cast<void **>(&plain));
    call(plain, "SetFromMimeText", {Var("Subject: plain\r\n\r\nx\r\n")});
    EXPECT_EQ(call(imap, "SetMailFlag", {Var(plain), Var("\\Seen"), Var(1)}).asInt(), 0);
    EXPECT_NE(lastError().find("No vlx-imap-uid header field."), std::string::npos);
    Var attach = call(imap, "FetchAttachmentBytes", {Var(plain), Var(-1)});
    EXPECT_EQ(attach.v.vt, VT_ARRAY | VT_UI1);
    EXPECT_NE(lastError().find("Invalid attachIndex"), std::string::npos);
    plain->Release();
    EXPECT_EQ(call(imap, "Expunge").asInt(), 1);
    // Early-bound without a result pointer: the mailbox is still selected.
    IVelbrinImap *early = nullptr;
    imap->QueryInterface(IID_IVelbrinImap, reinterpret_cast<void **>(&early));
    EXPECT_EQ(call(imap, "CloseMailbox", {Var(mailbox.c_str())}).asInt(), 1);
    EXPECT_EQ(get(imap, "SelectedMailbox").asUtf8(), "");
    Var name(mailbox.c_str());
    EXPECT_EQ(early->SelectMailbox(name.v.bstrVal, nullptr), S_OK);
    EXPECT_EQ(get(imap, "SelectedMailbox").asUtf8(), mailbox);
    early->Release();
}

TEST_F(ComImapDovecot, SetFlagsGoesOnPastAFailedMessage) {
    loginAndFill();
    IDispatch *set = create("Velbrin.MessageSet");
    put(set, "HasUids", Var(0));
    for (int id : {1, 99, 2}) call(set, "InsertId", {Var(id)});
    EXPECT_EQ(call(imap, "SetFlags", {Var(set), Var("\\Seen"), Var(1)}).asInt(), 0);
    // The first and third messages have the flag all the same.
    EXPECT_EQ(oracle("print(m.search(None, 'SEEN')[1][0].decode())"), "1 2");
    IDispatch *emptySet = create("Velbrin.MessageSet");
    EXPECT_EQ(call(imap, "SetFlags", {Var(emptySet), Var("\\Seen"), Var(0)}).asInt(), 1);
    emptySet->Release();
    set->Release();
}

TEST_F(ComImapDovecot, FetchChunkWritesBackIntoTheHostsSets) {
    loginAndFill();
    IDispatch *failed = create("Velbrin.MessageSet");
    IDispatch *fetched = create("Velbrin.MessageSet");
    call(failed, "InsertId", {Var(42)});  // replaced, whatever it held
    Var bundle = call(imap, "FetchChunk", {Var(1), Var(3), Var(failed), Var(fetched)});
    ASSERT_NE(bundle.asDispatch(), nullptr) << lastError();
    EXPECT_EQ(get(bundle.asDispatch(), "MessageCount").asInt(), 2);
    EXPECT_EQ(call(fetched, "ToString").asUtf8(), "1,2");
    // 3 is past the mailbox's last message: failed, without being asked for.
    EXPECT_EQ(call(failed, "ToString").asUtf8(), "3");
    EXPECT_EQ(get(failed, "HasUids").asInt(), 0);
    EXPECT_EQ(get(fetched, "HasUids").asInt(), 0);
    // A start past the last message fetches nothing, and the host's sets
    // still hold this call's answer, not the last one's.
    put(failed, "HasUids", Var(1));
    EXPECT_TRUE(call(imap, "FetchChunk", {Var(4), Var(2), Var(failed), Var(fetched)}).isNullObject());
    EXPECT_EQ(call(failed, "ToString").asUtf8(), "4,5");
    EXPECT_EQ(call(fetched, "ToString").asUtf8(), "");
    EXPECT_EQ(get(failed, "HasUids").asInt(), 0);
    // A range too large to list is refused with both sets emptied.
    EXPECT_TRUE(
        call(imap, "FetchChunk", {Var(1), Var(2147483647), Var(failed), Var(fetched)}).isNullObject());
    EXPECT_NE(lastError().find("a chunk holds at most"), std::string::npos) << lastError();
    EXPECT_EQ(call(failed, "ToString").asUtf8(), "");
    EXPECT_EQ(call(fetched, "ToString").asUtf8(), "");
    failed->Release();
    fetched->Release();
}

TEST_F(ComImapDovecot, SiblingsThatCannotBeCreatedOrLoaded) {
    loginAndFill();
    // An e-mail object that refuses the text is no fetched message.
    SiblingEmail2::refuseLoads = true;
    EXPECT_TRUE(call(imap, "FetchSingle", {Var(1), Var(0)}).isNullObject());
    EXPECT_NE(lastError().find("ToIVelbrinEmail2"), std::string::npos);
    SiblingEmail2::refuseLoads = false;
    // A bundle that refuses messages comes back with what it took, the refused ones named.
    SiblingEmailBundle2::refuseAdds = true;
    Var bundle = call(imap, "FetchSequence", {Var(1), Var(2)});
    SiblingEmailBundle2::refuseAdds = false;
    ASSERT_NE(bundle.asDispatch(), nullptr);
    EXPECT_EQ(get(bundle.asDispatch(), "MessageCount").asInt(), 0);
    EXPECT_NE(lastError().find("The e-mail bundle did not load the messages at these indexes: 0,1"),
              std::string::npos)
        << lastError();
    // With the sibling component unregistered, both tries fail with the runtime's reason.
    ASSERT_EQ(sibling::DllUnregisterServer(), S_OK);
    EXPECT_TRUE(call(imap, "FetchSingle", {Var(1), Var(0)}).isNullObject());
    const std::string notRegistered =
        "A specified class is not registered in the registration database. Also can indicate that the type "
        "of "
        "server you requested in the CLSCTX enumeration is not registered or the values for the server types "
        "in "
        "the registry are corrupt.";
    const std::string want = "CoCreateInstance (VelbrinEmail2) 1st try failed.\r\n" + notRegistered +
                             "CoCreateInstance (VelbrinEmail2) 2nd try failed.\r\n" + notRegistered +
                             "Failed.";
    std::string log = lastError();
    EXPECT_NE(log.find("ToIVelbrinEmail2"), std::string::npos) << log;
    EXPECT_NE(log.find(want), std::string::npos) << log;
    EXPECT_TRUE(call(imap, "FetchSequenceAsMime", {Var(1), Var(2)}).isNullObject());
    EXPECT_NE(lastError().find("CoCreateInstance (VlStringArray) 2nd try failed."), std::string::npos);
    EXPECT_NE(lastError().find("ActiveX"), std::string::npos);
}

TEST_F(ComImapDovecot, AnAbortCheckAnswerCancelsAndTheLastSinkDecides) {
    put(imap, "HeartbeatMs", Var(10));
    EventSink &says1 = first, &says0 = second;
    says1.abortAnswer = 1;
    says0.abortAnswer = 0;
    advise(imap, says1);
    uint32_t cookie0 = advise(imap, says0);
    loginAndFill();  // the later sink's 0 stands
    EXPECT_FALSE(says1.abortSeen.empty());
    // Each sink sees what the one before it left.
    for (LONG v : says0.abortSeen) EXPECT_EQ(v, 1);
    IConnectionPointContainer *cpc = nullptr;
    imap->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void **>(&cpc));
    IConnectionPoint *cp = nullptr;
    cpc->FindConnectionPoint(DIID__IVelbrinImapEvents, &cp);
    EXPECT_EQ(cp->Unadvise(cookie0), S_OK);
    EXPECT_EQ(cp->Unadvise(cookie0), CONNECT_E_NOCONNECTION);
    cp->Release();
    cpc->Release();
    // Now the answer 1 stands and the fetch is cancelled.
    EXPECT_TRUE(call(imap, "FetchSingle", {Var(1), Var(0)}).isNullObject());
    EXPECT_EQ(call(imap, "IsConnected").asInt(), 0);
}

TEST_F(ComImapDovecot, RawCommandsUidQueriesAndAttachmentFiles) {
    loginAndFill();
    // A raw command as bytes of a byte array, and as a string (its UTF-16 code units).
    SAFEARRAY *sa = SafeArrayCreateVector(VT_UI1, 0, 4);
    memcpy(sa->pvData, "NOOP", 4);
    Var cmd;
    cmd.v.vt = VT_ARRAY | VT_UI1;
    cmd.v.parray = sa;
    Var resp = call(imap, "SendRawCommandC", {cmd});
    ASSERT_EQ(resp.v.vt, VT_ARRAY | VT_UI1);
    std::string text(static_cast<char *>(resp.v.parray->pvData), resp.v.parray->rgsabound[0].cElements);
    EXPECT_NE(text.find("OK"), std::string::npos) << text;
    EXPECT_EQ(get(imap, "LastCommand").asUtf8().find("NOOP"), 5u) << get(imap, "LastCommand").asUtf8();
    EXPECT_NE(call(imap, "SendRawCommand", {Var("CAPABILITY")}).asUtf8().find("IMAP4rev1"),
              std::string::npos);

    Var uids = call(imap, "GetAllUids");
    ASSERT_NE(uids.asDispatch(), nullptr) << lastError();
    EXPECT_EQ(call(uids.asDispatch(), "ToCompactString").asUtf8(), "1:2");
    EXPECT_EQ(get(uids.asDispatch(), "HasUids").asInt(), 1);
    // A message appended by another client shows up as new.
    DovecotPeer::get().imaplib("m.append('" + mailbox +
                               "', None, None, b'Subject: third\\r\\n\\r\\nx\\r\\n')");
    Var news = call(imap, "CheckForNewEmail");
    ASSERT_NE(news.asDispatch(), nullptr) << lastError();
    EXPECT_EQ(call(news.asDispatch(), "ToString").asUtf8(), "3");

    // An attachment left on the server, saved into a directory under its own name.
    put(imap, "AutoDownloadAttachments", Var(0));
    Var email = call(imap, "FetchSingle", {Var(2), Var(1)});
    ASSERT_NE(email.asDispatch(), nullptr) << lastError();
    // The size the server reports: the encoded body's (base64 of 5 bytes).
    EXPECT_EQ(call(imap, "GetMailAttachSize", {email, Var(0)}).asInt(), 8) << lastError();
    const std::string dir = testing::TempDir();
    EXPECT_EQ(call(imap, "FetchAttachment", {email, Var(0), Var(dir.c_str())}).asInt(), 1) << lastError();
    FILE *f = fopen((dir + "/data.bin").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buf[16];
    size_t n = fread(buf, 1, sizeof buf, f);
    fclose(f);
    EXPECT_EQ(std::string(buf, n), std::string("\x00\x01\x02\x03\x04", 5));
    Var s = call(imap, "FetchAttachmentString", {email, Var(0), Var("us-ascii")});
    EXPECT_EQ(s.v.vt, VT_BSTR);
    EXPECT_NE(s.v.bstrVal, nullptr) << lastError();
}

TEST_F(ComImapDovecot, CertificateAndKeyMembersWithoutObjects) {
    ASSERT_EQ(call(imap, "Connect", {Var("127.0.0.1")}).asInt(), 1) << lastError();
    // A plain connection has no server certificate.
    EXPECT_TRUE(call(imap, "GetSslServerCert").isNullObject());
    EXPECT_NE(lastError().find("No SSL server certificate.  Check to make sure the connection was SSL."),
              std::string::npos)
        << lastError();
    Var nothing(static_cast<IDispatch *>(nullptr));
    // Null objects fail harmlessly, with 0.
    EXPECT_EQ(call(imap, "SetSslClientCert", {nothing}).asInt(), 0);
    EXPECT_EQ(call(imap, "SetDecryptCert2", {nothing, nothing}).asInt(), 0);
    EXPECT_EQ(call(imap, "SetCSP", {nothing}).asInt(), 0);
    EXPECT_EQ(call(imap, "SshAuthenticatePk", {Var("alice"), nothing}).asInt(), 0);
    // PFX and PEM sources that hold nothing are refused.
    EXPECT_EQ(call(imap, "AddPfxSourceData", {Var("not a pfx"), Var("pw")}).asInt(), 0);
    EXPECT_EQ(call(imap, "SetSslClientCertPem", {Var("no PEM here"), Var("")}).asInt(), 0);
}

namespace {
// Host-side key and provider objects: any implementation of the interfaces is
// read through its vtable.
struct HostSshKey : HostObject<IVelbrinSshKey> {
    int calls = 0;
    LONG encryptAsked = -1;
    HRESULT ToOpenSshPrivateKey(LONG bEncrypt, BSTR *pVal) override {
        ++calls;
        encryptAsked = bEncrypt;
        *pVal = nullptr;  // an absent text counts as empty
        return S_OK;
    }
};
struct HostCsp : HostObject<IVelbrinCSP> {
    int calls = 0;
    HRESULT Serialize(BSTR *pVal) override {
        ++calls;
        *pVal = SysAllocString(u"<csp><provider>none</provider></csp>");
        return S_OK;
    }
};
}  // namespace

TEST_F(ComImapDovecot, KeyAndProviderObjectsAreReadThroughTheirInterfaces) {
    HostSshKey key;
    HostCsp csp;
    // No tunnel is open: the login fails, after the key was asked for unencrypted.
    EXPECT_EQ(call(imap, "SshAuthenticatePk", {Var("alice"), Var(static_cast<IDispatch *>(&key))}).asInt(),
              0);
    EXPECT_EQ(key.calls, 1);
    EXPECT_EQ(key.encryptAsked, 0);
    call(imap, "SetCSP", {Var(static_cast<IDispatch *>(&csp))});
    EXPECT_EQ(csp.calls, 1);
    EXPECT_EQ(key.refs, 1u);  // nothing of the host's objects is kept
    EXPECT_EQ(csp.refs, 1u);
}
