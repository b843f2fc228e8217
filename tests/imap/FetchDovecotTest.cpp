// Fetching against a real Dovecot whose mailbox Python's imaplib filled:
// stored bytes, e-mails and their "vlx-imap-*" fields, messages without their
// attachments, headers, bulk forms, attachments on demand, flags, a large
// message.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "imap/ClsImap.h"
#include "imap/ClsMessageSet.h"
#include "imap/ClsStringArray.h"
#include "imap/ImapFlags.h"
#include "mime/ClsEmail.h"
#include "mime/ClsEmailBundle.h"
#include "runtime/ProgressEvent.h"
#include "tests/imap/ClientTestText.h"
#include "tests/imap/DovecotPeer.h"
#include "tests/imap/ImapTestLog.h"
#include "tests/support/Oracle.h"

namespace {

// One expected attachment: its payload is the reference that fetched and decoded bytes are
// compared with.
struct Attachment {
    std::string name, encoding, payload;
};

// What the Python script stored, by message key. An empty `why` means the other members are filled
// in; otherwise it is the reason the tests are skipped.
struct Corpus {
    std::string why;
    std::string dir;
    std::map<std::string, int> uid;
    std::map<std::string, std::vector<Attachment>> atts;
};

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Reads two digits at a time, so "612e" becomes "a."; a last digit without a partner is dropped.
// Hex keeps a name with spaces or line breaks in one field of the manifest.
std::string unhex(const std::string &h) {
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

const char kMailbox[] = "FetchCorpus";

// The lambda runs once, on the first call, and its result serves every test of the process. A
// failure is kept too, so later tests skip with the same reason instead of storing the mailbox
// again.
Corpus &corpus() {
    static Corpus c = [] {
        Corpus k;
        DovecotPeer &peer = DovecotPeer::get();
        if (!peer.ok()) {
            k.why = peer.why();
            return k;
        }
        k.dir = testsupport::makeTempDir("fetchcorpus");
        // Error output is joined to standard output, so a Python traceback ends up in `why`.
        std::string cmd = "python3 " + testsupport::sourcePath("tests/imap/data/fetch_corpus.py") + " " +
                          std::to_string(peer.port()) + " " + kMailbox + " " + k.dir + " 2>&1";
        testsupport::OracleResult r = testsupport::runOracle(cmd);
        if (r.exitCode != 0) {
            k.why = "corpus not stored: " + testsupport::toString(r.out);
            return k;
        }
        std::ifstream in(k.dir + "/manifest.txt");
        // A line is either "msg key uid" or an attachment line with kind, key, number, encoding
        // and hex name. Number 2 of "mixed" has its payload in "mixed.att2".
        for (std::string line; std::getline(in, line);) {
            std::istringstream f(line);
            std::string kind, key;
            f >> kind >> key;
            if (kind == "msg") {
                f >> k.uid[key];
            } else {
                int n = 0;
                Attachment a;
                std::string nameHex;
                f >> n >> a.encoding >> nameHex;
                a.name = unhex(nameHex);
                a.payload = readFile(k.dir + "/" + key + ".att" + std::to_string(n));
                // The order of the manifest lines becomes the order of the vector.
                // AttachmentsOnDemand relies on it when it pairs element 0 with the fields
                // numbered 1.
                k.atts[key].push_back(a);
            }
        }
        return k;
    }();
    return c;
}

// The message as the script saved it on disk, not as the server returns it, so a comparison covers
// the whole way through the server and the client.
std::string stored(const std::string &key) {
    return readFile(corpus().dir + "/" + key + ".eml");
}

// The large message is stored only by the test that reads it, in a mailbox of
// its own (64 MiB, 8 under the sanitizers).
const char kBigMailbox[] = "FetchBig";

// A non-empty `why` means the message was not stored and `mime` and `uid` keep their defaults.
// `size` is the size asked for; the real length is that of `mime`.
struct BigMessage {
    std::string why, mime;
    int uid = 0;
    uint32_t size = 0;
};

// Stored once, on first use. It takes the peer's port without checking ok(), so call it only after
// SetUp has passed, which skips the test when there is no server.
BigMessage &bigMessage() {
    static BigMessage b = [] {
        BigMessage m;
        m.size = (std::getenv("VELBRIN_SANITIZED") ? 8u : 64u) * 1024u * 1024u;
        std::string dir = testsupport::makeTempDir("fetchbig");
        std::string cmd = "python3 " + testsupport::sourcePath("tests/imap/data/fetch_corpus.py") + " " +
                          std::to_string(DovecotPeer::get().port()) + " " + kBigMailbox + " " + dir + " " +
                          std::to_string(m.size) + " big-only 2>&1";
        testsupport::OracleResult r = testsupport::runOracle(cmd);
        if (r.exitCode != 0) {
            m.why = "large message not stored: " + testsupport::toString(r.out);
            return m;
        }
        // Only the first manifest line is read: kind, key and UID.
        std::ifstream in(dir + "/manifest.txt");
        std::string kind, key;
        in >> kind >> key >> m.uid;
        m.mime = readFile(dir + "/big.eml");
        return m;
    }();
    return b;
}

using imaptest::xs;

class FetchDovecot : public DovecotMailboxTest {
protected:
    // corpus() is evaluated before openMailbox connects, so the mailbox is already filled when it
    // is selected.
    void SetUp() override { openMailbox(corpus().why, kMailbox); }
    // at() throws for a key the manifest did not list, so a mistyped key cannot turn into UID 0.
    int uid(const char *key) { return corpus().uid.at(key); }
};

// The "vlx-imap-*" fields of a MIME text, in header order.
std::vector<std::pair<std::string, std::string>> vlxFields(const std::string &mime) {
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream in(mime);
    for (std::string line; std::getline(in, line);) {
        // getline removes only the LF. Without dropping the CR, the blank line after the header
        // would not count as empty and the loop would run on into the body.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) break;
        if (line.compare(0, 9, "vlx-imap-") != 0) continue;
        size_t colon = line.find(':');
        // Skips the colon and the space after it: in "vlx-imap-uid: 2" the colon is at 12, so the
        // value starts at 14. A line that ends at its colon gives an empty value.
        std::string value = colon + 1 < line.size() ? line.substr(colon + 2) : "";
        out.emplace_back(line.substr(0, colon), value);
    }
    return out;
}

// Returns the first field of that name. The marker for an absent field differs from the empty
// string, which a present field may hold.
std::string field(const std::vector<std::pair<std::string, std::string>> &f, const std::string &name) {
    for (const auto &p : f)
        if (p.first == name) return p.second;
    return "<missing>";
}

// The e-mail stays the caller's to delete; the returned string is a copy that outlives it.
std::string emailMime(ClsEmail *e) {
    XString x;
    e->GetMime(x);
    return x.getUtf8();
}

// Python's reading of a message: subject, the text parts, the attachments.
std::string pythonView(const std::string &mime) {
    // Compares meaning rather than bytes: transfer encodings are undone, attachments are reduced
    // to name and SHA-1, and outer white space of texts is stripped. Of the header only the
    // subject is printed, so added "vlx-imap-*" fields do not change the view. Each attachment
    // gives a line starting with "att ", which WithoutAttachmentsHeaderAndMainText searches for.
    testsupport::OracleResult r = testsupport::runPython(
        "import sys, email, email.policy, hashlib\n"
        "m = email.message_from_bytes(sys.stdin.buffer.read(), policy=email.policy.default)\n"
        "print('subject', m['subject'])\n"
        "for p in m.walk():\n"
        "    if p.is_multipart(): continue\n"
        "    if p.get_content_disposition() == 'attachment':\n"
        "        print('att', p.get_filename(), hashlib.sha1(p.get_payload(decode=True)).hexdigest())\n"
        "    elif p.get_content_maintype() == 'text':\n"
        "        print('text', p.get_content().strip())\n",
        testsupport::toBytes(mime));
    return testsupport::toString(r.out);
}

}  // namespace

TEST_F(FetchDovecot, AsMimeReturnsTheStoredBytes) {
    for (const char *key : {"plain", "mixed", "signed"}) {
        XString out;
        ASSERT_TRUE(imap.FetchSingleAsMime(uid(key), true, out, nullptr)) << lastError();
        EXPECT_EQ(stored(key), std::string(out.getAnsi())) << key;
    }
    // By sequence number: the third message appended.
    XString out;
    ASSERT_TRUE(imap.FetchSingleAsMime(3, false, out, nullptr)) << lastError();
    EXPECT_EQ(stored("nested"), std::string(out.getAnsi()));
    // No such message: a failure, not an empty text.
    EXPECT_FALSE(imap.FetchSingleAsMime(999999, true, out, nullptr));
    // This call must come last: the error text checked next is the one for number 0, not the one
    // for the unknown UID above.
    EXPECT_FALSE(imap.FetchSingleAsMime(0, false, out, nullptr));
    EXPECT_NE(std::string::npos,
              lastError().find("Invalid sequence number.  IMAP sequence numbers begin at 1"));
}

TEST_F(FetchDovecot, EmailReparsesToTheOriginalWithItsFields) {
    // The e-mail carries extra fields, so its text cannot equal the stored bytes; both are
    // compared through Python's reading.
    for (const char *key : {"plain", "mixed", "nested", "embedded"}) {
        ClsEmail *e = imap.FetchSingle(uid(key), true, nullptr);
        ASSERT_NE(nullptr, e) << key << lastError();
        std::string mime = emailMime(e);
        delete e;
        EXPECT_EQ(pythonView(stored(key)), pythonView(mime)) << key;
    }
    // Fetched by number: "isUid" is NO below, and the "2" in the uid field is the sequence number
    // that was asked for.
    ClsEmail *e = imap.FetchSingle(2, false, nullptr);
    ASSERT_NE(nullptr, e);
    auto f = vlxFields(emailMime(e));
    delete e;
    std::vector<std::string> names;
    for (const auto &p : f) names.push_back(p.first);
    // The whole list is compared, so an added, missing or moved field fails the test. No
    // attachment fields are expected, since the attachments came with the message.
    EXPECT_EQ((std::vector<std::string>{"vlx-imap-internaldate", "vlx-imap-uid", "vlx-imap-isUid",
                                        "vlx-imap-seen", "vlx-imap-answered", "vlx-imap-deleted",
                                        "vlx-imap-flagged", "vlx-imap-draft", "vlx-imap-flags"}),
              names);
    EXPECT_EQ("07-Dec-2026 10:00:00 +0000", field(f, "vlx-imap-internaldate"));
    EXPECT_EQ("2", field(f, "vlx-imap-uid"));
    EXPECT_EQ("NO", field(f, "vlx-imap-isUid"));
    EXPECT_EQ("YES", field(f, "vlx-imap-answered"));
    EXPECT_EQ("YES", field(f, "vlx-imap-flagged"));
    EXPECT_EQ("NO", field(f, "vlx-imap-draft"));

    e = imap.FetchSingle(uid("plain"), true, nullptr);
    ASSERT_NE(nullptr, e);
    f = vlxFields(emailMime(e));
    delete e;
    EXPECT_EQ("YES", field(f, "vlx-imap-isUid"));
    EXPECT_EQ("YES", field(f, "vlx-imap-seen"));
    // Searched for as a part of the value, because other flags may stand in the same list.
    EXPECT_NE(std::string::npos, field(f, "vlx-imap-flags").find("$Forwarded"));

    EXPECT_EQ(nullptr, imap.FetchSingle(999999, true, nullptr));
    EXPECT_EQ(nullptr, imap.FetchSingle(-5, false, nullptr));
}

TEST_F(FetchDovecot, WithoutAttachmentsHeaderAndMainText) {
    // The setting lasts for this test only: gtest makes a new fixture, and with it a new client,
    // for each test.
    imap.put_AutoDownloadAttachments(false);
    struct Case {
        const char *key, *text;
        int numAttach;
    } cases[] = {
        {"mixed", "The body text of the mixed message.", 3},
        {"nested", "plain version", 1},
        // Part 1 is the embedded message: the main text is found after it.
        {"embedded", "Text after the embedded message.", 2},
    };
    for (const Case &c : cases) {
        ClsEmail *e = imap.FetchSingle(uid(c.key), true, nullptr);
        ASSERT_NE(nullptr, e) << c.key << lastError();
        std::string mime = emailMime(e);
        delete e;
        auto f = vlxFields(mime);
        EXPECT_EQ(std::to_string(c.numAttach), field(f, "vlx-imap-numAttach")) << c.key;
        // Each attachment must have its name, size, part number and encoding, which are what a
        // later fetch of it needs. For "mixed" that makes 3 x 4 = 12 fields.
        for (int i = 1; i <= c.numAttach; ++i)
            for (const char *kind : {"nm", "sz", "pt", "enc"})
                EXPECT_NE("<missing>",
                          field(f, std::string("vlx-imap-attach-") + kind + "-" + std::to_string(i)));
        std::string view = pythonView(mime);
        EXPECT_NE(std::string::npos, view.find(c.text)) << c.key << view;
        // The fields announce the attachments, but Python must find no attachment part in the text
        // itself.
        EXPECT_EQ(std::string::npos, view.find("att ")) << c.key << view;
    }
    ClsEmail *mixed = imap.FetchSingle(uid("mixed"), true, nullptr);
    ASSERT_NE(nullptr, mixed);
    EXPECT_EQ("report.pdf", field(vlxFields(emailMime(mixed)), "vlx-imap-attach-nm-1"));
    delete mixed;
    // An unusual structure is fetched whole, and still describes its attachments.
    ClsEmail *e = imap.FetchSingle(uid("related"), true, nullptr);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ("1", field(vlxFields(emailMime(e)), "vlx-imap-numAttach"));
    delete e;
}

// Only the header is fetched, yet the fields describe the whole message: three attachments,
// SMIME.P7S counted as the third, and a total size equal to the length of the complete stored
// message.
TEST_F(FetchDovecot, HeaderOnlyEmailsSkipSignatures) {
    ClsEmail *e = imap.FetchSingleHeader(uid("signed"), true, nullptr);
    ASSERT_NE(nullptr, e) << lastError();
    auto f = vlxFields(emailMime(e));
    delete e;
    EXPECT_EQ("3", field(f, "vlx-imap-numAttach"));
    EXPECT_EQ("a.pdf", field(f, "vlx-imap-attach-nm-1"));
    EXPECT_EQ("b.zip", field(f, "vlx-imap-attach-nm-2"));
    EXPECT_EQ("SMIME.P7S", field(f, "vlx-imap-attach-nm-3"));
    EXPECT_EQ(std::to_string(stored("signed").size()), field(f, "vlx-imap-totalSize"));
    EXPECT_EQ(std::to_string(uid("signed")), field(f, "vlx-imap-uid"));

    // By sequence number the fields still carry the UID.
    e = imap.FetchSingleHeader(1, false, nullptr);
    ASSERT_NE(nullptr, e);
    f = vlxFields(emailMime(e));
    delete e;
    EXPECT_EQ(std::to_string(uid("plain")), field(f, "vlx-imap-uid"));
    EXPECT_EQ("YES", field(f, "vlx-imap-isUid"));

    XString text;
    ASSERT_TRUE(imap.FetchSingleHeaderAsMime(uid("plain"), true, text, nullptr));
    std::string h = text.getUtf8();
    // The text form starts directly with the message's first header line and gets none of the
    // added fields, unlike the e-mail form above.
    EXPECT_EQ(0u, h.find("From: "));
    EXPECT_EQ(std::string::npos, h.find("vlx-imap-"));
    EXPECT_EQ(nullptr, imap.FetchSingleHeader(0, false, nullptr));
}

// Attachment names from the message never add header lines.
TEST_F(FetchDovecot, HeaderTextsOfASetInBlocks) {
    ClsMessageSet set;
    set.put_HasUids(true);
    // The map is walked in key order, so the UIDs are inserted in no numeric order. The checks
    // below therefore depend on the count and on each text, not on positions.
    for (const auto &p : corpus().uid) set.InsertId(p.second);
    ClsEmailBundle *b = imap.FetchHeaders(set, nullptr);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(set.get_Count(), b->get_MessageCount());
    for (int i = 0; i < b->get_MessageCount(); ++i) {
        std::string mime = b->getMimeSbAt(i)->getString();
        // The leading line break matters: the words may appear inside a field's value, but must
        // not begin a header line of their own.
        EXPECT_EQ(std::string::npos, mime.find("\r\nX-Injected:")) << mime;
        auto f = vlxFields(mime);
        EXPECT_NE("<missing>", field(f, "vlx-imap-numAttach")) << mime;
    }
    delete b;

    // The arguments are first number and count: 2 and 3 ask for messages 2, 3 and 4. A first
    // number of 0 gives null.
    ClsEmailBundle *seq = imap.FetchSequenceHeaders(2, 3, nullptr);
    ASSERT_NE(nullptr, seq);
    EXPECT_EQ(3, seq->get_MessageCount());
    delete seq;
    EXPECT_EQ(nullptr, imap.FetchSequenceHeaders(0, 3, nullptr));
}

TEST_F(FetchDovecot, SequencesChunksAndBundles) {
    ClsEmailBundle *b = imap.FetchSequence(1, 3, nullptr);
    ASSERT_NE(nullptr, b) << lastError();
    EXPECT_EQ(3, b->get_MessageCount());
    delete b;
    // Both a first number of 0 and a count of 0 are failures that return null, not empty bundles.
    EXPECT_EQ(nullptr, imap.FetchSequence(0, 5, nullptr));
    EXPECT_EQ(nullptr, imap.FetchSequence(1, 0, nullptr));

    // Every number of the range is fetched or failed; those past the
    // mailbox's last message are failed without being asked for. The sets
    // are replaced.
    const int n = imap.get_NumMessages();
    // The chunk below starts at message 6, which must exist for the call to return a bundle.
    ASSERT_GE(n, 6);
    ClsMessageSet failed, fetched;
    // 77 lies outside the chunk's range, so it can only be missing afterwards if the call emptied
    // the set.
    failed.InsertId(77);
    // Asks for 6 to 10. With 7 messages in the mailbox, 6 and 7 can be fetched and 8, 9 and 10
    // must be in the failed set, which again makes five in all.
    b = imap.FetchChunk(6, 5, failed, fetched, nullptr);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(fetched.get_Count(), b->get_MessageCount());
    EXPECT_EQ(5, fetched.get_Count() + failed.get_Count());
    EXPECT_FALSE(failed.ContainsId(77));
    for (int past = n + 1; past <= 10; ++past) EXPECT_TRUE(failed.ContainsId(past)) << past;
    EXPECT_FALSE(fetched.ContainsId(n + 1));
    delete b;

    ClsStringArray *texts = imap.FetchSequenceAsMime(1, 2, nullptr);
    ASSERT_NE(nullptr, texts);
    ASSERT_EQ(2, texts->get_Count());
    EXPECT_EQ(stored("plain"), std::string(texts->getStringSb(0)->getString()));
    delete texts;

    ClsMessageSet set;
    set.put_HasUids(true);
    set.InsertId(uid("mixed"));
    // A UID that no message has is left out without failing the call: three ids go in and two
    // texts come back.
    set.InsertId(999999);
    set.InsertId(uid("plain"));
    texts = imap.FetchBundleAsMime(set, nullptr);
    ASSERT_NE(nullptr, texts);
    EXPECT_EQ(2, texts->get_Count());
    delete texts;

    // The same set is fetched again with attachments left on the server. The count field must then
    // be present in both e-mails, also in "plain".
    imap.put_AutoDownloadAttachments(false);
    b = imap.FetchBundle(set, nullptr);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(2, b->get_MessageCount());
    for (int i = 0; i < b->get_MessageCount(); ++i) {
        auto f = vlxFields(b->getMimeSbAt(i)->getString());
        EXPECT_EQ("YES", field(f, "vlx-imap-isUid"));
        EXPECT_NE("<missing>", field(f, "vlx-imap-numAttach"));
    }
    delete b;
}

TEST_F(FetchDovecot, AttachmentsOnDemand) {
    // The header fetch supplies what the later calls need: part number, size and encoding are read
    // from its fields and passed on, as a program using the client would do.
    ClsEmail *e = imap.FetchSingleHeader(uid("mixed"), true, nullptr);
    ASSERT_NE(nullptr, e);
    auto f = vlxFields(emailMime(e));
    delete e;
    const std::vector<Attachment> &want = corpus().atts.at("mixed");
    // Has to stop the test on a mismatch: for a field that is absent, std::stoul below would be
    // given "<missing>" and throw.
    ASSERT_EQ(std::to_string(want.size()), field(f, "vlx-imap-numAttach"));
    TestLog log;
    for (size_t i = 0; i < want.size(); ++i) {
        std::string n = std::to_string(i + 1);
        EXPECT_EQ(want[i].name, field(f, "vlx-imap-attach-nm-" + n));
        StringBuffer enc(field(f, "vlx-imap-attach-enc-" + n).c_str());
        DataBuffer bytes;
        ASSERT_TRUE(imap.fetchAttachmentBytes(uid("mixed"), true, field(f, "vlx-imap-attach-pt-" + n).c_str(),
                                              std::stoul(field(f, "vlx-imap-attach-sz-" + n)), enc, bytes,
                                              log, nullptr))
            << log.text();
        // The string is built with an explicit length, so payloads holding zero bytes are compared
        // to their end.
        EXPECT_EQ(want[i].payload,
                  std::string(reinterpret_cast<const char *>(bytes.getData()), bytes.getSize()))
            << want[i].name;
    }
    // The text form converts from the named charset.
    XString cs, text;
    StringBuffer qp("quoted-printable");
    ASSERT_TRUE(imap.fetchAttachmentString(uid("mixed"), true, field(f, "vlx-imap-attach-pt-2").c_str(), 0,
                                           qp, xs(cs, "iso-8859-1"), text, log, nullptr));
    // Shows both conversions: quoted-printable is undone first, then ISO-8859-1 becomes UTF-8,
    // where the single byte E9 turns into C3 A9. The equals sign, written =3D in quoted-printable,
    // must come out as itself.
    EXPECT_EQ(0u, std::string(text.getUtf8()).find("Caf\xc3\xa9 cr\xc3\xa8me = tasty"));
    // An unknown charset name makes the call fail and leaves its reason in the log, rather than
    // returning unconverted text.
    EXPECT_FALSE(imap.fetchAttachmentString(uid("mixed"), true, "2", 0, qp, xs(cs, "no-such-charset"), text,
                                            log, nullptr));
    EXPECT_TRUE(log.has("E: Unrecognized charset."));

    // Into a directory: under the attachment's own name, and never outside.
    std::string dir = testsupport::makeTempDir("fetchatt");
    XString target;
    StringBuffer b64("base64");
    ASSERT_TRUE(imap.fetchAttachmentToFile(uid("mixed"), true, field(f, "vlx-imap-attach-pt-1").c_str(), 0,
                                           "report.pdf", b64, xs(target, dir.c_str()), log, nullptr));
    EXPECT_EQ(want[0].payload, readFile(dir + "/report.pdf"));
    // Only the last component of the name is used, so the file lands directly in the target
    // directory as "escaped.pdf".
    ASSERT_TRUE(imap.fetchAttachmentToFile(uid("mixed"), true, field(f, "vlx-imap-attach-pt-1").c_str(), 0,
                                           "../../escaped.pdf", b64, target, log, nullptr));
    EXPECT_EQ(want[0].payload, readFile(dir + "/escaped.pdf"));
    TestLog refused;
    // Names that cannot serve as a file name are refused: ".." has no usable last component, and
    // the next one contains a line break.
    EXPECT_FALSE(imap.fetchAttachmentToFile(uid("mixed"), true, "2", 0, "..", b64, target, refused, nullptr));
    EXPECT_FALSE(
        imap.fetchAttachmentToFile(uid("mixed"), true, "2", 0, "a\r\nb", b64, target, refused, nullptr));
    XString file;
    // A target that is no directory is the file itself (the text part here).
    ASSERT_TRUE(imap.fetchAttachmentToFile(uid("mixed"), true, "1", 0, "ignored", b64,
                                           xs(file, (dir + "/body.txt").c_str()), log, nullptr));
    EXPECT_EQ("The body text of the mixed message.\n", readFile(dir + "/body.txt"));
}

TEST_F(FetchDovecot, FlagsFetchAndRefresh) {
    XString text;
    ASSERT_TRUE(imap.FetchFlags(uid("mixed"), true, text, nullptr));
    std::string flags = text.getUtf8();
    EXPECT_NE(std::string::npos, flags.find("\\Flagged"));
    EXPECT_NE(std::string::npos, flags.find("\\Answered"));
    EXPECT_FALSE(imap.FetchFlags(0, false, text, nullptr));
    EXPECT_FALSE(imap.FetchFlags(999999, true, text, nullptr));
    // `text` held the flags of "mixed" from the first call, so this shows that a failed fetch does
    // not leave old flags behind.
    EXPECT_TRUE(text.isEmpty());

    ImapFlags set;
    // `set` is filled here and passed again to the failing calls below, so their result has to
    // come from the return value and not from the contents.
    ASSERT_TRUE(imap.fetchFlagsToSet(uid("plain"), true, set, nullptr));
    EXPECT_TRUE(set.hasFlag("\\Seen"));
    EXPECT_TRUE(set.hasFlag("$Forwarded"));
    // A message that is gone is a failed refresh, not an empty flag set.
    EXPECT_FALSE(imap.fetchFlagsToSet(999999, true, set, nullptr));
    EXPECT_FALSE(imap.fetchFlagsToSet(999, false, set, nullptr));
}

TEST_F(FetchDovecot, LargeMessageWithProgress) {
    // Keeps the latest percentage and answers "do not abort" each time. The pointer is tested
    // before it is written to.
    struct Sink : ProgressEvent {
        int32_t last = 0;
        void PercentDone(int32_t percent, bool *abort) override {
            last = percent;
            if (abort) *abort = false;
        }
    } sink;
    // Comes before SelectMailbox, because this call is what puts the message into the second
    // mailbox. SetUp had selected the corpus mailbox, so the selection has to be changed.
    BigMessage &big = bigMessage();
    ASSERT_TRUE(big.why.empty()) << big.why;
    XString box, out;
    ASSERT_TRUE(imap.SelectMailbox(xs(box, kBigMailbox), nullptr)) << lastError();
    ASSERT_TRUE(imap.FetchSingleAsMime(big.uid, true, out, &sink)) << lastError();
    const std::string &want = big.mime;
    // Guards the comparison below, which two empty texts would also pass. For 64 MiB asked for,
    // more than 32 MiB must have been read from the file.
    EXPECT_GT(want.size(), big.size / 2);
    // Compared inside EXPECT_TRUE so that a failure does not print both texts, which are many
    // megabytes long.
    EXPECT_TRUE(want == std::string(out.getAnsi()));
    // The last report must be exactly 100, so progress neither stops short nor runs past the end.
    EXPECT_EQ(100, sink.last);
}
