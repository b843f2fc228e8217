// The e-mail node: default header of a new e-mail, Message-ID, header fields
// with special names, Content-Type assembly, and the attachment and body-part
// classification.
#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "core/StringBuffer.h"
#include "mime/Email2.h"
#include "mime/MimeField.h"
#include "mime/Rfc822Address.h"
#include "runtime/LogNull.h"
#include "runtime/SystemInfo.h"

namespace {

// Email2 nodes are made by their factory functions, changed through the header setters, and then
// compared as stored fields, as attributes such as getFrom and getCodePage, or as written MIME
// text. Many checks ask whether field text and attributes stay in step after a change. fieldsOf
// shows order and position, field shows one value, and countFields tells whether a setter replaced
// a field or added a second. Tests that need a known starting header use createNewEmail with its
// default fields, while those that check exact contents from nothing start at createEmptyNode.
std::string mimeOf(Email2 &e) {
    LogNull log;
    StringBuffer out;
    e.assembleMimeBody(e, out, nullptr, nullptr, log, 0, false);
    return std::string(out.getString(), out.getSize());
}

// The pairs are copies, so a list taken before a change to the header can still be read after it.
std::vector<std::pair<std::string, std::string>> fieldsOf(Email2 &e) {
    std::vector<std::pair<std::string, std::string>> v;
    for (int i = 0; i < e.header().getNumFields(); ++i) {
        MimeField *f = e.header().getFieldAt(i);
        v.emplace_back(f->getName(), f->getValueSb().getString());
    }
    return v;
}

// A missing field and an empty one both read as an empty string here if the lookup adds nothing,
// so tests of presence use countFields.
std::string field(Email2 &e, const char *name) {
    LogNull log;
    StringBuffer sb;
    e.getHeaderField(name, sb, log);
    return sb.getString();
}

int countFields(Email2 &e, const char *name) {
    int n = 0;
    for (auto &f : fieldsOf(e))
        if (strcasecmp(f.first.c_str(), name) == 0) ++n;
    return n;
}

}  // namespace

TEST(EmailTree, NewEmailHeaderIsExactlyTheSixDefaultFields) {
    std::unique_ptr<Email2> e(Email2::createNewEmail());
    ASSERT_TRUE(e);
    auto f = fieldsOf(*e);
    ASSERT_EQ(f.size(), 6u);
    EXPECT_EQ(f[0], std::make_pair(std::string("MIME-Version"), std::string("1.0")));
    EXPECT_EQ(f[1].first, "Date");
    EXPECT_EQ(f[2].first, "Message-ID");
    EXPECT_EQ(f[3], std::make_pair(std::string("Content-Type"), std::string("text/plain")));
    EXPECT_EQ(f[4], std::make_pair(std::string("Content-Transfer-Encoding"), std::string("7bit")));
    EXPECT_EQ(f[5], std::make_pair(std::string("X-Priority"), std::string("3 (Normal)")));

    // Day name, day, month name, year, time and a numeric zone.
    EXPECT_TRUE(std::regex_match(f[1].second, std::regex(R"([A-Z][a-z]{2}, \d{1,2} [A-Z][a-z]{2} \d{4} )"
                                                         R"(\d\d:\d\d:\d\d [+-]\d{4})")))
        << f[1].second;
    // The date attribute holds the same moment as the field text.
    int64_t now = (int64_t)time(nullptr);
    int64_t t = e->getDate().toUnixTime64();
    EXPECT_LE(std::llabs(now - t), 120) << f[1].second;

    std::smatch m;
    // m points into f[2].second, so f has to stay alive and unchanged until m[2] has been read.
    ASSERT_TRUE(std::regex_match(f[2].second, m, std::regex(R"(<([0-9A-F]{40})@([A-Za-z0-9]+)>)")))
        << f[2].second;
    StringBuffer name, host;
    getComputerName(name);
    // The expected host comes from the same function that MessageIdHostWord checks on its own, so
    // this compares just the use of the computer name.
    Email2::messageIdHostWord(name.getString(), host);
    EXPECT_EQ(m[2].str(), host.getString());

    // Written unchanged: six header lines, the blank line and nothing after it.
    std::string mime = mimeOf(*e);
    // Below four bytes, size() - 4 would wrap around to a huge position and substr would throw.
    ASSERT_GE(mime.size(), 4u);
    EXPECT_EQ(mime.substr(mime.size() - 4), "\r\n\r\n");
    EXPECT_EQ(mime.find("\r\n\r\n"), mime.size() - 4);
    // Six fields and the blank line make seven line feeds, so a field folded over two lines would
    // fail here.
    EXPECT_EQ(std::count(mime.begin(), mime.end(), '\n'), 7);
}

TEST(EmailTree, MessageIdHostWord) {
    // The characters in these rows that are not letters or digits become 0: in mail-host-01 both
    // hyphens do, which turns -01 into 001. An empty or null name gives unknown, so the part after
    // @ in a Message-ID is not left empty.
    struct Case {
        const char *name, *expected;
    } cases[] = {
        {"mail-host-01", "mail0host001"}, {"plain", "plain"}, {"", "unknown"}, {nullptr, "unknown"},
        {"dotted.name", "dotted0name"},
    };
    for (const Case &c : cases) {
        StringBuffer out;
        Email2::messageIdHostWord(c.name, out);
        EXPECT_STREQ(out.getString(), c.expected) << (c.name ? c.name : "(null)");
    }
}

TEST(EmailTree, MessageIdsDifferAndReplaceTheField) {
    LogNull log;
    std::unique_ptr<Email2> e(Email2::createNewEmail());
    std::string first = field(*e, "Message-ID");
    ASSERT_TRUE(e->generateMessageId(log));
    EXPECT_NE(field(*e, "Message-ID"), first);
    EXPECT_EQ(countFields(*e, "Message-ID"), 1);
}

TEST(EmailTree, BareNodeHasNoFields) {
    std::unique_ptr<Email2> e(Email2::createEmptyNode());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->header().getNumFields(), 0);
    EXPECT_EQ(e->contentTypeSb().getSize(), 0u);
}

TEST(EmailTree, SetHeaderFieldRules) {
    LogNull log;
    std::unique_ptr<Email2> e(Email2::createNewEmail());
    // CR and LF are removed from values.
    e->setHeaderField("Subject", "two\r\nlines", log);
    EXPECT_EQ(field(*e, "Subject"), "twolines");
    // An empty ordinary value keeps an empty field; an empty transfer
    // encoding removes the field.
    e->setHeaderField("X-Empty", "", log);
    EXPECT_EQ(countFields(*e, "X-Empty"), 1);
    // A new e-mail starts with 7bit, so there is a field to remove here, and the attribute read
    // below has to go with it.
    e->setHeaderField("Content-Transfer-Encoding", "", log);
    EXPECT_EQ(countFields(*e, "Content-Transfer-Encoding"), 0);
    StringBuffer te;
    e->getTransferEncoding(te);
    EXPECT_EQ(te.getSize(), 0u);
    // A new field goes to the end, or to the top with prepend.
    e->setHeaderField("X-Last", "1", log);
    EXPECT_EQ(fieldsOf(*e).back().first, "X-Last");
    e->setHeaderField("X-First", "1", true, log);
    EXPECT_EQ(fieldsOf(*e).front().first, "X-First");
    // Null and empty names do nothing.
    size_t before = fieldsOf(*e).size();
    e->setHeaderField(nullptr, "x", log);
    e->setHeaderField("", "x", log);
    EXPECT_EQ(fieldsOf(*e).size(), before);
}

TEST(EmailTree, SettingARepeatedFieldKeepsTheFirstInPlace) {
    LogNull log;
    std::unique_ptr<Email2> e(Email2::createEmptyNode());
    e->header().setField("A", "1", false, false, log);
    // A null field has to be ignored: the count of three at the end leaves no room for it, and
    // fieldsOf would dereference it.
    e->header().appendField(nullptr);
    for (const char *v : {"x1", "x2", "x3"}) {
        MimeField *f = MimeField::createNew();
        f->setNameValue("Received", v, log);
        e->header().appendField(f);
    }
    e->header().setField("Z", "9", false, false, log);
    // The name matches without regard to case. A, x1, x2, x3, Z becomes A, new, Z: the first match
    // takes the value and the later two are removed.
    e->setHeaderField("received", "new", log);
    auto f = fieldsOf(*e);
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[0].first, "A");
    EXPECT_EQ(f[1].second, "new");
    EXPECT_EQ(f[2].first, "Z");
}

// A To, Cc or Bcc list typed with ';' between its entries is kept with ','
// there, as it is read; a ';' in a quoted name, a comment or an address in
// angle brackets, and the one that closes a group, stay. Other fields keep
// their ';'.
TEST(EmailTree, RecipientListsTypedWithSemicolonsGetCommas) {
    // In the second row the last ';' has no entry after it and still becomes ','. In the row where
    // a group is followed by another entry, the ';' closes the group and stays. Reply-To-List
    // shows that a name which merely contains To is not treated as a recipient field.
    struct Case {
        const char *name, *value, *stored;
    } cases[] = {
        {"To", "a@example.com; b@example.com", "a@example.com, b@example.com"},
        {"cc", "A <a@example.com>;B <b@example.com>;", "A <a@example.com>,B <b@example.com>,"},
        {"BCC", "a@example.com ; b@example.com", "a@example.com , b@example.com"},
        {"To", "\"Smith; John\" <j@example.com>; k@example.com",
         "\"Smith; John\" <j@example.com>, k@example.com"},
        {"To", "\"a \\\"; b\" <j@example.com>; k@example.com",
         "\"a \\\"; b\" <j@example.com>, k@example.com"},
        {"To", "j@example.com (work; main); k@example.com", "j@example.com (work; main), k@example.com"},
        {"To", "j@example.com (a (b; c) d); k@example.com", "j@example.com (a (b; c) d), k@example.com"},
        {"To", "<\"x;y\"@example.com>; k@example.com", "<\"x;y\"@example.com>, k@example.com"},
        {"To", "team: a@example.com, b@example.com;", "team: a@example.com, b@example.com;"},
        {"To", "undisclosed-recipients:;", "undisclosed-recipients:;"},
        {"To", "team: a@example.com; b@example.com", "team: a@example.com; b@example.com"},
        {"Reply-To-List", "a@example.com; b@example.com", "a@example.com; b@example.com"},
        {"X-Note", "one; two", "one; two"},
    };
    for (const Case &c : cases) {
        LogNull log;
        std::unique_ptr<Email2> e(Email2::createEmptyNode());
        e->setHeaderField(c.name, c.value, log);
        EXPECT_EQ(field(*e, c.name), c.stored) << c.value;
    }
}

TEST(EmailTree, FromAddressIsReencodedAndBounceAddressAddedOnce) {
    LogNull log;
    std::unique_ptr<Email2> e(Email2::createNewEmail());
    e->setHeaderField("From", "John <john@example.com>", log);
    // The name is held as one encoded word; the header keeps values decoded.
    ASSERT_TRUE(e->getFrom());
    EXPECT_STREQ(e->getFrom()->getNameSb().getString(), "=?utf-8?Q?John?=");
    // The stored text has quotes that the given value lacked, so callers cannot expect to read
    // back exactly what they set.
    EXPECT_EQ(field(*e, "From"), "\"John\" <john@example.com>");
    EXPECT_EQ(field(*e, "VLX-Bounce-Address"), "john@example.com");
    e->setHeaderField("From", "Jane <jane@example.com>", log);
    EXPECT_EQ(countFields(*e, "VLX-Bounce-Address"), 1);
    // The bounce address set by the first sender stays when the sender changes, so the field and
    // getFrom now name different addresses.
    EXPECT_EQ(field(*e, "VLX-Bounce-Address"), "john@example.com");
    ASSERT_TRUE(e->getFrom());
    EXPECT_STREQ(e->getFrom()->getAddress(), "jane@example.com");
}

TEST(EmailTree, FromNameWithApostropheIsQuotedBeforeParsing) {
    LogNull log;
    std::unique_ptr<Email2> e(Email2::createNewEmail());
    e->setHeaderField("From", "Jim O'Brien <jim@example.com>", log);
    ASSERT_TRUE(e->getFrom());
    StringBuffer name;
    // getNameSb may hold an encoded word, as in the test above, so the name is compared in its
    // decoded form.
    e->getFrom()->getNameDecoded(name, log);
    EXPECT_STREQ(name.getString(), "Jim O'Brien");
    EXPECT_STREQ(e->getFrom()->getAddress(), "jim@example.com");
}

TEST(EmailTree, FromEightBitNameAndReplyTo) {
    LogNull log;
    std::unique_ptr<Email2> e(Email2::createNewEmail());
    e->setHeaderField("From", "\"Ren\xC3\xA9, Z\" <r@example.com>", log);
    // The comma is encoded too, so the word stays one display name.
    ASSERT_TRUE(e->getFrom());
    // The two UTF-8 bytes of the accented letter become =C3=A9, the comma =2C and the space an
    // underscore. A bare comma would separate two mailboxes in an address list.
    EXPECT_STREQ(e->getFrom()->getNameSb().getString(), "=?utf-8?Q?Ren=C3=A9=2C_Z?=");
    EXPECT_EQ(field(*e, "From"), "\"Ren\xC3\xA9, Z\" <r@example.com>");
    e->setHeaderField("Reply-To", "Desk <desk@example.com>", log);
    EXPECT_EQ(field(*e, "Reply-To"), "\"Desk\" <desk@example.com>");
    // An address that does not parse leaves Reply-To unchanged.
    e->setHeaderField("Reply-To", "x", log);
    EXPECT_EQ(field(*e, "Reply-To"), "\"Desk\" <desk@example.com>");
}

TEST(EmailTree, FromTextWithoutAtSign) {
    LogNull log;
    std::unique_ptr<Email2> e(Email2::createNewEmail());
    // Unlike Reply-To, From accepts text without an address: the text goes to the field and to
    // fromTextSb, and getFrom stays null.
    e->setHeaderField("From", "Just A Name", log);
    EXPECT_EQ(field(*e, "From"), "Just A Name");
    EXPECT_STREQ(e->fromTextSb().getString(), "Just A Name");
    EXPECT_EQ(e->getFrom(), nullptr);

    // With a parsed sender the text renames it and the address stays.
    std::unique_ptr<Email2> s(Email2::createNewEmail());
    s->setHeaderField("From", "a@example.com", log);
    s->setHeaderField("From", "New Name", log);
    EXPECT_EQ(field(*s, "From"), "\"New Name\" <a@example.com>");
    // The name now lives in the parsed sender, so fromTextSb has to be empty; otherwise two
    // sources for the From text would compete.
    EXPECT_EQ(s->fromTextSb().getSize(), 0u);
}

TEST(EmailTree, RemoveHeaderFieldClearsAttributes) {
    LogNull log;
    std::unique_ptr<Email2> e(Email2::createNewEmail());
    _vlCharset cs;
    cs.setByName("utf-8");
    e->setCharset(cs, log);
    EXPECT_EQ(field(*e, "Content-Type"), "text/plain; charset=\"utf-8\"");
    e->removeHeaderField("content-type");
    // The code page and stored type describe the field just removed, so they have to be cleared
    // with it.
    EXPECT_EQ(e->getCodePage(), 0);
    EXPECT_EQ(e->contentTypeSb().getSize(), 0u);
    EXPECT_EQ(countFields(*e, "Content-Type"), 0);

    e->setHeaderField("From", "a@example.com", log);
    e->removeHeaderField("FROM");
    EXPECT_EQ(e->getFrom(), nullptr);
    EXPECT_EQ(countFields(*e, "From"), 0);

    e->setHeaderField("Bcc", "b@example.com", log);
    e->removeHeaderField("bcc");
    EXPECT_EQ(countFields(*e, "Bcc"), 0);
}

TEST(EmailTree, ContentTypeAssembly) {
    LogNull log;
    _vlCharset utf8, none;
    utf8.setByName("utf-8");
    // A null cs means that no charset is passed. The rows show which types take the label:
    // text/plain and message/rfc822 write it, application/pdf and multipart/signed drop it. In
    // multipart/related, type comes before boundary.
    struct Case {
        const char *ct, *name, *boundary, *type;
        const _vlCharset *cs;
        bool flowed;
        const char *expected;
    } cases[] = {
        {"text/plain", nullptr, nullptr, nullptr, nullptr, false, "text/plain"},
        {"text/plain", nullptr, nullptr, nullptr, &utf8, false, "text/plain; charset=\"utf-8\""},
        {"text/plain", nullptr, nullptr, nullptr, nullptr, true, "text/plain; format=flowed"},
        {"text/plain", nullptr, nullptr, nullptr, &utf8, true,
         "text/plain; charset=\"utf-8\"; format=flowed"},
        {"multipart/mixed", nullptr, "B1", nullptr, nullptr, false, "multipart/mixed; boundary=\"B1\""},
        {"application/pdf", "a.pdf", nullptr, nullptr, &utf8, false, "application/pdf; name=\"a.pdf\""},
        {"multipart/related", nullptr, "B2", "text/html", nullptr, false,
         "multipart/related; type=\"text/html\"; boundary=\"B2\""},
        {"multipart/signed", nullptr, nullptr, nullptr, &utf8, false, "multipart/signed"},
        {"message/rfc822", nullptr, nullptr, nullptr, &utf8, false, "message/rfc822; charset=\"utf-8\""},
    };
    for (const Case &c : cases) {
        std::unique_ptr<Email2> e(Email2::createEmptyNode());
        // The flag is set first because setContentType builds the field text and has no argument
        // for it.
        e->setFlowed(c.flowed);
        e->setContentType(c.ct, c.name, nullptr, nullptr, c.cs, c.boundary, nullptr, c.type, log);
        EXPECT_EQ(field(*e, "Content-Type"), c.expected) << c.ct;
    }
    // multipart/signed stores the charset it does not write.
    std::unique_ptr<Email2> s(Email2::createEmptyNode());
    s->setContentType("multipart/signed", nullptr, nullptr, nullptr, &utf8, nullptr, nullptr, nullptr, log);
    EXPECT_EQ(s->getCodePage(), 65001);
    // A type that cannot carry a charset keeps the old one.
    std::unique_ptr<Email2> p(Email2::createEmptyNode());
    p->setContentType("text/plain", nullptr, nullptr, nullptr, &utf8, nullptr, nullptr, nullptr, log);
    // none was given no name, and passing it must not reset the code page that text/plain stored.
    p->setContentType("image/png", nullptr, nullptr, nullptr, &none, nullptr, nullptr, nullptr, log);
    EXPECT_EQ(p->getCodePage(), 65001);
    EXPECT_EQ(field(*p, "Content-Type"), "image/png");
}

TEST(EmailTree, DeepTreeIsDeletedWithoutRecursion) {
    Email2 *root = Email2::createEmptyNode();
    Email2 *cur = root;
    // A destructor that called itself for each child would need a stack frame per level, and 50000
    // levels can exhaust the stack.
    int depth = 50000;
    if (getenv("VELBRIN_SANITIZED")) depth = 5000;
    for (int i = 0; i < depth; ++i) {
        Email2 *c = Email2::createEmptyNode();
        // addPart hands the child to its parent, so the single delete of root has to free the
        // whole chain.
        ASSERT_TRUE(cur->addPart(c));
        cur = c;
    }
    delete root;
}
