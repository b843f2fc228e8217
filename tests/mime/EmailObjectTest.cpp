// The e-mail API object and the bundle, the way the IMAP client uses them:
// set from MIME text, add header fields, get the MIME text back.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/ContentCoding.h"
#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "mime/ClsEmail.h"
#include "mime/ClsEmailBundle.h"
#include "mime/Email2.h"
#include "mime/MimeField.h"
#include "runtime/LogNull.h"

namespace {

// Pure 7-bit text with a complete header, so tests can compare it byte for byte and need not allow
// for conversions.
const char kSimple[] =
    "From: Ann <ann@example.com>\r\n"
    "To: bob@example.com\r\n"
    "Subject: hello\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: text/plain; charset=us-ascii\r\n"
    "Content-Transfer-Encoding: 7bit\r\n"
    "\r\n"
    "Body line.\r\n";

// Copies by size, so a NUL that found its way into the written text shows up in the tests and does
// not hide what follows it.
std::string mimeOf(ClsEmail &e) {
    LogNull log;
    StringBuffer sb;
    e.getMimeSb(sb, log);
    return std::string(sb.getString(), sb.getSize());
}

// ASSERT_TRUE needs a function that returns void, and on failure it leaves only this helper: the
// calling test goes on. The source is not released, and the text is not declared to be UTF-8.
void load(ClsEmail &e, const std::string &mime) {
    LogNull log;
    StringBuffer sb;
    sb.appendN(mime.data(), (uint32_t)mime.size());
    ASSERT_TRUE(e.setFromMimeText(sb, false, nullptr, nullptr, false, log));
}

// Lists names in header order and repeats a name for each field that has it, so comparing two
// lists catches moved, added and doubled fields alike.
std::vector<std::string> fieldNames(Email2 &e) {
    std::vector<std::string> v;
    for (int i = 0; i < e.header().getNumFields(); ++i) v.push_back(e.header().getFieldAt(i)->getName());
    return v;
}

}  // namespace

TEST(EmailObject, SetFromMimeTextAndBack) {
    std::unique_ptr<ClsEmail> e(ClsEmail::createNew());
    ASSERT_TRUE(e);
    load(*e, kSimple);
    std::string out = mimeOf(*e);
    EXPECT_NE(out.find("Subject: hello\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\r\n\r\nBody line.\r\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("VLX-Bounce-Address"), std::string::npos);

    // releaseSource empties the caller's text.
    LogNull log;
    // A copy of kSimple, so emptying it leaves the shared constant as it was.
    StringBuffer src(kSimple);
    ASSERT_TRUE(e->setFromMimeText(src, true, nullptr, nullptr, false, log));
    EXPECT_EQ(src.getSize(), 0u);
}

TEST(EmailObject, ClientHeaderFieldsAppendThenReplaceInPlace) {
    LogNull log;
    std::unique_ptr<ClsEmail> e(ClsEmail::createNew());
    load(*e, kSimple);
    ASSERT_TRUE(e->addHeaderField("vlx-imap-uid", "123", log));
    ASSERT_TRUE(e->addHeaderField("vlx-imap-flags", "\\Seen", log));
    auto names = fieldNames(*e->getEmailTree());
    // Guards the unsigned subtraction below: with fewer than two names, size() - 2 would wrap to a
    // huge index.
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[names.size() - 2], "vlx-imap-uid");
    EXPECT_EQ(names.back(), "vlx-imap-flags");
    ASSERT_TRUE(e->addHeaderField("vlx-imap-uid", "456", log));
    auto again = fieldNames(*e->getEmailTree());
    // Equal lists mean that the second vlx-imap-uid took the place of the first, without moving
    // behind vlx-imap-flags or adding a second field.
    EXPECT_EQ(again, names);
    std::string out = mimeOf(*e);
    EXPECT_NE(out.find("vlx-imap-uid: 456\r\n"), std::string::npos) << out;
    // No other field or text of kSimple contains 123, so not finding it shows that the old value
    // is gone.
    EXPECT_EQ(out.find("123"), std::string::npos);

    // A value with line breaks stays on one header line.
    ASSERT_TRUE(e->addHeaderField("vlx-imap-x", "a\r\nInjected: yes", log));
    out = mimeOf(*e);
    EXPECT_EQ(out.find("\r\nInjected: yes"), std::string::npos) << out;
    // The CR and the LF turn into two spaces, which leaves the rest as part of the value. A break
    // kept in place would have started a header field of its own.
    EXPECT_NE(out.find("vlx-imap-x: a  Injected: yes"), std::string::npos) << out;
}

TEST(EmailObject, TransferEncodingFieldGoesToTextPartsOnly) {
    LogNull log;
    std::unique_ptr<ClsEmail> e(ClsEmail::createNew());
    load(*e,
         "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
         "--b\r\nContent-Type: text/plain\r\n\r\nhello\r\n"
         "--b\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n\r\niVBORw==\r\n--b--\r\n");
    // Set on the message, but applied to the parts: the text part takes base64, the image already
    // has it, and the multipart root stays without the field.
    ASSERT_TRUE(e->addHeaderField("Content-Transfer-Encoding", "base64", log));
    Email2 *t = e->getEmailTree();
    ASSERT_EQ(t->getNumParts(), 2);
    StringBuffer te0, te1, teRoot;
    t->getPart(0)->getTransferEncoding(te0);
    t->getPart(1)->getTransferEncoding(te1);
    t->getTransferEncoding(teRoot);
    EXPECT_STREQ(te0.getString(), "base64");
    EXPECT_STREQ(te1.getString(), "base64");
    EXPECT_EQ(teRoot.getSize(), 0u);
    std::string out = mimeOf(*e);
    // The body follows the new label when it is written. The field alone would leave plain text
    // marked as base64.
    EXPECT_NE(out.find("aGVsbG8=\r\n"), std::string::npos) << out;  // "hello" in base64
}

TEST(EmailObject, NonAsciiValueGivesTheRootASuggestedCharset) {
    LogNull log;
    std::unique_ptr<ClsEmail> e(ClsEmail::createNew());
    // Zero means that no charset is set. A new e-mail starts that way, so the change checked below
    // comes from the Subject alone.
    ASSERT_EQ(e->getEmailTree()->getCodePage(), 0);
    // Six Cyrillic letters in UTF-8, which cannot be written as ASCII.
    ASSERT_TRUE(e->addHeaderField("Subject", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", log));
    int cp = e->getEmailTree()->getCodePage();
    // Only that some charset was chosen is checked, not which one.
    EXPECT_NE(cp, 0);
    StringBuffer ct;
    e->getEmailTree()->getHeaderField("Content-Type", ct, log);
    EXPECT_TRUE(ct.containsSubstring("charset=")) << ct.getString();
}

TEST(EmailObject, NewAndClearedObjectsHoldADefaultEmail) {
    std::unique_ptr<ClsEmail> e(ClsEmail::createNew());
    load(*e, kSimple);
    LogNull log;
    StringBuffer subject;
    e->getEmailTree()->getSubject(subject, log);
    EXPECT_STREQ(subject.getString(), "hello");
    e->clearContents();
    ASSERT_TRUE(e->getEmailTree());
    StringBuffer pr;
    e->getEmailTree()->getHeaderField("X-Priority", pr, log);
    // kSimple has no X-Priority field, so finding it shows that clearing built a fresh default
    // e-mail and did not merely empty the loaded one.
    EXPECT_STREQ(pr.getString(), "3 (Normal)");
}

TEST(EmailObject, GetMimeGivesEightBitTextInUtf8LabelledSo) {
    std::unique_ptr<ClsEmail> e(ClsEmail::createNew());
    // 7-bit MIME comes back unchanged.
    load(*e, kSimple);
    XString x;
    ASSERT_TRUE(e->GetMime(x));
    StringBuffer direct;
    LogNull log;
    e->assembleMime(direct, log);
    // With nothing to convert, GetMime must give exactly what assembleMime writes.
    EXPECT_STREQ(x.getUtf8(), direct.getString());

    // 8-bit iso-8859-1 text comes back in UTF-8 under the label utf-8, as a
    // text carries 8-bit bytes; the bytes of the MIME text keep the charset.
    load(*e,
         "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=iso-8859-1\r\n"
         "Content-Transfer-Encoding: 8bit\r\n\r\ncaf\xE9\r\n");
    XString y;
    ASSERT_TRUE(e->GetMime(y));
    std::string s = y.getUtf8();
    // Label and bytes change together: E9 becomes C3 A9 and iso-8859-1 becomes utf-8. If only the
    // bytes changed, a reader would see two wrong characters in place of one.
    EXPECT_NE(s.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos) << s;
    EXPECT_NE(s.find("\r\n\r\ncaf\xC3\xA9\r\n"), std::string::npos) << s;
    // Taken after GetMime on purpose: the charset it put into its result must not stick to the
    // e-mail itself.
    std::string bytes = mimeOf(*e);
    EXPECT_NE(bytes.find("Content-Type: text/plain; charset=iso-8859-1\r\n"), std::string::npos) << bytes;
    EXPECT_NE(bytes.find("\r\n\r\ncaf\xE9\r\n"), std::string::npos) << bytes;
}

TEST(EmailObject, BundleItems) {
    LogNull log;
    ClsEmailBundle bundle;
    EXPECT_EQ(bundle.get_MessageCount(), 0);
    EXPECT_TRUE(bundle.appendMimeSb(StringBuffer::createNewSBFromStr(kSimple)));
    ClsEmail *e = ClsEmail::createNew();
    e->getEmailTree()->setHeaderField("From", "x@example.com", log);
    EXPECT_TRUE(bundle.appendEmail(e, log));
    // A null e-mail is refused and adds no item, so the count below stays at two.
    EXPECT_FALSE(bundle.appendEmail(nullptr, log));
    EXPECT_EQ(bundle.get_MessageCount(), 2);

    StringBuffer *first = bundle.getMimeSbAt(0);
    ASSERT_TRUE(first);
    // An item given as MIME text comes back as it was, not parsed and written anew.
    EXPECT_STREQ(first->getString(), kSimple);
    // An item made from an e-mail carries no bounce address; the e-mail keeps it.
    StringBuffer *second = bundle.getMimeSbAt(1);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->containsSubstring("VLX-Bounce-Address"));
    EXPECT_TRUE(second->containsSubstring("From: x@example.com"));
    StringBuffer bounce;
    // The test never sets this field itself. It is looked up after the item's text was made, so
    // leaving it out of that text must not take it from the e-mail or move it from the end of the
    // header.
    EXPECT_TRUE(e->getEmailTree()->getHeaderField("VLX-Bounce-Address", bounce, log));
    EXPECT_EQ(fieldNames(*e->getEmailTree()).back(), "VLX-Bounce-Address");
    // Later calls return the same text.
    EXPECT_EQ(bundle.getMimeSbAt(1), second);
    // Valid indexes run from 0 to the count less one. With two items, 2 is already outside and
    // gives null, as a negative index does.
    EXPECT_EQ(bundle.getMimeSbAt(2), nullptr);
    EXPECT_EQ(bundle.getMimeSbAt(-1), nullptr);
    bundle.clearContents();
    EXPECT_EQ(bundle.get_MessageCount(), 0);
}

TEST(EmailObjectThreads, BundleReadFromSeveralThreads) {
    LogNull log;
    ClsEmailBundle bundle;
    for (int i = 0; i < 8; ++i) {
        ClsEmail *e = ClsEmail::createNew();
        // A different subject for each item lets the check at the end tell whether an index
        // returned the text of another item.
        e->getEmailTree()->setHeaderField("Subject", ("n" + std::to_string(i)).c_str(), log);
        bundle.appendEmail(e, log);
    }
    std::vector<std::thread> threads;
    // One slot for each pair of thread and item: thread 2 writes item 3 to slot 2 * 8 + 3 = 19. No
    // two threads touch the same element and the vector never grows, so the writes need no lock.
    std::vector<StringBuffer *> seen(8 * 4, nullptr);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 8; ++i) seen[t * 8 + i] = bundle.getMimeSbAt(i);
        });
    // All threads must have ended before the slots are read, and before the locals they captured
    // by reference go away.
    for (auto &th : threads) th.join();
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(seen[i]);
        // Equal pointers, not just equal text: the threads may ask for an item at the same moment,
        // yet its text must be made once and shared.
        for (int t = 1; t < 4; ++t) EXPECT_EQ(seen[t * 8 + i], seen[i]);
        EXPECT_TRUE(seen[i]->containsSubstring(("Subject: n" + std::to_string(i)).c_str()));
    }
}

TEST(EmailObjectThreads, NewEmailsOnSeveralThreadsGetDistinctMessageIds) {
    const int perThread = 50;
    // Sized before the threads start, so each appends only to its own inner vector and the outer
    // one is never reallocated under them.
    std::vector<std::vector<std::string>> ids(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            LogNull log;
            // Bare nodes: a new e-mail's Date field goes through the C
            // library's local-time conversion, which is not the subject here.
            for (int i = 0; i < perThread; ++i) {
                std::unique_ptr<Email2> e(Email2::createEmptyNode());
                // Inside a thread, a failed ASSERT leaves only this lambda. That thread then adds
                // fewer ids, so the count at the end fails as well.
                ASSERT_TRUE(e->generateMessageId(log));
                StringBuffer id;
                e->getHeaderField("Message-ID", id, log);
                ids[t].push_back(id.getString());
            }
        });
    for (auto &th : threads) th.join();
    std::set<std::string> all;
    for (auto &v : ids) all.insert(v.begin(), v.end());
    // A set drops duplicates, so a single id given twice would leave fewer than 4 * 50 = 200.
    EXPECT_EQ(all.size(), 4u * perThread);
}

TEST(EmailObject, TextKnownToBeUtf8IsReadAsUtf8) {
    LogNull log;
    std::unique_ptr<ClsEmail> e(ClsEmail::createNew());
    StringBuffer sb("Subject: Gr\xC3\xBC\xC3\x9F\x65\r\nContent-Type: text/plain\r\n\r\nK\xC3\xB6ln\r\n");
    // The fifth argument declares the text to be UTF-8. Neither the raw Subject nor the
    // Content-Type names a charset, so nothing in the message itself says so.
    ASSERT_TRUE(e->setFromMimeText(sb, false, nullptr, nullptr, true, log));
    StringBuffer subject;
    e->getEmailTree()->getSubject(subject, log);
    EXPECT_STREQ(subject.getString(),
                 "Gr\xC3\xBC\xC3\x9F"
                 "e");
    DataBuffer body;
    e->getEmailTree()->getBodyText(body);
    EXPECT_EQ(std::string((const char *)body.getData(), body.getSize()), "K\xC3\xB6ln\r\n");
}

namespace {

// "Hi é 中" in a UTF-16 or UTF-32 form.
std::string wideText(int unit, bool bigEndian) {
    // All code points lie below 0x10000, so one 16-bit unit holds each and no surrogate pairs are
    // needed.
    const uint32_t chars[] = {'H', 'i', ' ', 0xE9, ' ', 0x4E2D};
    std::string out;
    for (uint32_t c : chars)
        for (int k = 0; k < unit; ++k) {
            // Picks the byte to write at position k. For 0x4E2D with unit 2, big-endian shifts by
            // 8 and then 0, giving 4E 2D, and little-endian gives 2D 4E. With unit 4, big-endian
            // gives 00 00 4E 2D. No byte order mark is written.
            int shift = bigEndian ? (unit - 1 - k) * 8 : k * 8;
            out.push_back((char)((c >> shift) & 0xFF));
        }
    return out;
}

}  // namespace

// A body in UTF-16 or UTF-32 (declared by Content-Type or by an HTML meta
// tag) never turns the written header into that form: every field stays
// whole and NUL-free, the client's own fields added after the fetch survive
// GetMime, and so does the body.
TEST(EmailObject, WideCharsetsNeverReachTheHeader) {
    // The rows cross charset, byte order and transfer encoding. With 8bit and binary the NULs of
    // the wide text stand in the message itself; with base64 they appear only after decoding.
    struct Case {
        const char *contentType;
        std::string body;
        const char *transferEncoding;
    } cases[] = {
        {"text/plain; charset=utf-16", wideText(2, false), "8bit"},
        {"text/plain; charset=utf-16be", wideText(2, true), "binary"},
        {"text/plain; charset=utf-32be", wideText(4, true), "8bit"},
        {"text/plain; charset=utf-32be", wideText(4, true), "binary"},
        {"text/plain; charset=utf-32", wideText(4, false), "base64"},
        {"text/html; charset=utf-32", wideText(4, false), "base64"},
        // A meta tag readable as ASCII: the body cannot be UTF-32 and is kept.
        {"text/html",
         "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-32\">"
         "</head><body>Hi</body></html>",
         "7bit"},
        {"text/html", "<html><head><meta charset=\"UTF-32BE\"></head><body>Hi</body></html>", "7bit"},
    };
    for (const Case &c : cases) {
        std::string body = c.body;
        // Only base64 rows are encoded here. From then on body holds the text as it is sent, which
        // is what the written message is compared with.
        if (std::string(c.transferEncoding) == "base64") {
            ContentCoding cc;
            StringBuffer b64;
            cc.encodeBase64(body.data(), (uint32_t)body.size(), b64);
            body.assign(b64.getString(), b64.getSize());
        }
        std::string mime =
            std::string("From: Ann <ann@example.com>\r\nSubject: =?utf-8?Q?Report_R=C3=A9sum=C3=A9?=\r\n") +
            "MIME-Version: 1.0\r\nContent-Type: " + c.contentType +
            "\r\nContent-Transfer-Encoding: " + c.transferEncoding + "\r\n\r\n" + body;
        std::unique_ptr<ClsEmail> e(ClsEmail::createNew());
        LogNull log;
        StringBuffer sb;
        // Added by length, since the raw UTF-16 and UTF-32 bodies contain NULs.
        sb.appendN(mime.data(), (uint32_t)mime.size());
        ASSERT_TRUE(e->setFromMimeText(sb, false, nullptr, nullptr, false, log)) << c.contentType;
        // What a fetch adds.
        ASSERT_TRUE(e->addHeaderField("vlx-imap-uid", "5", log));
        ASSERT_TRUE(e->addHeaderField("vlx-imap-flagged", "No", log));

        std::string out = mimeOf(*e);
        size_t end = out.find("\r\n\r\n");
        // A header written in a wide form would have NULs between CR and LF, so this search would
        // find no header end at all.
        ASSERT_NE(end, std::string::npos) << c.contentType;
        // Keeps the CRLF of the last field, so every field can be searched for together with its
        // line end.
        std::string header = out.substr(0, end + 2);
        SCOPED_TRACE(std::string(c.contentType) + " / " + c.transferEncoding + "\n" + header);
        EXPECT_EQ(header.find('\0'), std::string::npos);
        EXPECT_NE(header.find("From: Ann <ann@example.com>\r\n"), std::string::npos);
        EXPECT_NE(header.find("Subject: =?"), std::string::npos);
        // Nine characters are the whole of text/html and the start text/plai of text/plain, so one
        // length serves both types and leaves the charset out of the comparison.
        EXPECT_NE(header.find("Content-Type: " + std::string(c.contentType).substr(0, 9)), std::string::npos);
        EXPECT_NE(header.find("vlx-imap-uid: 5\r\n"), std::string::npos);
        EXPECT_NE(header.find("vlx-imap-flagged: No\r\n"), std::string::npos);
        StringBuffer subject;
        e->getEmailTree()->getSubject(subject, log);
        EXPECT_STREQ(subject.getString(), "Report R\xC3\xA9sum\xC3\xA9");
        // The body comes back as it was sent (an HTML body with its meta tag
        // rewritten for the charset it is read in).
        bool html = std::string(c.contentType) == "text/html";
        // True only for the rows without a charset parameter, where the meta tag may be rewritten
        // and just the rest can be compared. The text/html row that declares utf-32 has no meta
        // tag and takes the exact comparison.
        if (html)
            EXPECT_NE(out.find("</head><body>Hi</body></html>", end), std::string::npos);
        else
            EXPECT_EQ(out.substr(end + 4), body);

        XString text;
        ASSERT_TRUE(e->GetMime(text));
        std::string got(text.getUtf8Sb().getString(), text.getUtf8Sb().getSize());
        // GetMime gives UTF-8 text, but neither the header nor the body may change for it here. A
        // wide body is not relabelled the way 8-bit iso-8859-1 text is.
        EXPECT_EQ(got.substr(0, header.size()), header);
        // substr throws when the start lies past the end. The min turns a result that is too short
        // into a failed comparison and not an exception.
        EXPECT_EQ(got.substr(std::min(got.size(), end + 4)), out.substr(end + 4));
    }
}
