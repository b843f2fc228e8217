/*
 * Checks ClsXml, a handle on one node of an XML tree that several handles can share. Calls such as
 * getSelf, getChild and newChild hand out further handles, which the tests delete; each holds a
 * reference that keeps the document alive. Calls such as firstChild2 and getParent2 move the
 * handle itself instead. Binary content is optionally compressed, then optionally encrypted, and
 * stored as base64 text; reading undoes this in reverse with the same flags and password. Python
 * and openssl decode the stored text independently, so an error made alike in writing and reading
 * still shows.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/DataBuffer.h"
#include "core/ExtPtrArray.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "runtime/ClsXml.h"
#include "runtime/TreeNode.h"
#include "tests/support/Oracle.h"

namespace {

using testsupport::Bytes;

// A handle without a node gives a marker text, so a comparison fails with a readable message.
std::string xmlOf(ClsXml &x) {
    StringBuffer out;
    if (!x.getXml(out)) return "<no node>";
    return out.getString();
}

TEST(ClsXml, NewDocument) {
    ClsXml x;
    EXPECT_EQ(xmlOf(x), "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<unnamed />\r\n");
    // The declaration stays in the document afterwards.
    EXPECT_EQ(xmlOf(x), "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<unnamed />\r\n");
    EXPECT_TRUE(x.tagEquals("unnamed"));
    EXPECT_EQ(x.get_NumChildren(), 0);
    EXPECT_TRUE(x.clear());
    EXPECT_TRUE(x.tagEquals("unnamed"));
}

TEST(ClsXml, BuildingAndNavigating) {
    ClsXml x;
    ASSERT_TRUE(x.setTag("root"));
    ClsXml *a = x.newChild(" a b ", "text");  // trimmed; spaces become '_'
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->tagEquals("a_b"));
    // Null content gives an empty element. This call leaves no handle to delete, as the reference
    // count further down confirms.
    x.newChild2("c", nullptr);
    EXPECT_EQ(x.get_NumChildren(), 2);
    EXPECT_EQ(xmlOf(x),
              "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<root>\r\n    <a_b>text</a_b>\r\n"
              "    <c />\r\n</root>\r\n");
    // A child's getXml is its subtree alone, after a line break.
    EXPECT_EQ(xmlOf(*a), "\r\n<a_b>text</a_b>\r\n");
    // The tag is trimmed before the search. Null matches a child without content, but a missing
    // child is false even when compared with an empty text.
    EXPECT_TRUE(x.childContentEquals(" a_b ", "text"));
    EXPECT_TRUE(x.childContentEquals("c", nullptr));
    EXPECT_FALSE(x.childContentEquals("zz", ""));
    EXPECT_TRUE(x.hasChildWithTag("c"));
    EXPECT_FALSE(x.hasChildWithTag(" c"));  // not trimmed here
    StringBuffer sb;
    EXPECT_TRUE(x.getChildContent("a_b", sb));
    EXPECT_STREQ(sb.getString(), "text");
    // A failed lookup empties sb, so the earlier "text" cannot be taken for its result.
    EXPECT_FALSE(x.getChildContent("zz", sb));
    EXPECT_STREQ(sb.getString(), "");
    EXPECT_STREQ(x.getChildContentPtr("a_b"), "text");
    EXPECT_EQ(x.getChildContentPtr("zz"), nullptr);

    // A second handle on the root: walker can move through the tree while x stays where it is.
    ClsXml *walker = x.getSelf();
    ASSERT_NE(walker, nullptr);
    // Valid indexes are 0 and 1 here. A move that fails leaves the handle on its node, which the
    // next check relies on.
    EXPECT_FALSE(walker->getChild2(2));  // index equal to the count
    EXPECT_TRUE(walker->tagEquals("root"));
    EXPECT_TRUE(walker->firstChild2());
    EXPECT_TRUE(walker->contentEquals("text"));
    EXPECT_TRUE(walker->nextSibling2());
    EXPECT_TRUE(walker->tagEquals("c"));
    // The failed step leaves walker on c, so the first getParent2 reaches the root. The root has
    // no parent, so the second one fails.
    EXPECT_FALSE(walker->nextSibling2());
    EXPECT_TRUE(walker->getParent2());
    EXPECT_FALSE(walker->getParent2());
    EXPECT_TRUE(walker->findChild2(" c "));
    walker->getRoot2();
    EXPECT_TRUE(walker->tagEquals("root"));
    // getChildWithTag and getChild return new handles and leave walker on the root, so both
    // results must be deleted.
    ClsXml *c = walker->getChildWithTag("c");
    ASSERT_NE(c, nullptr);
    ClsXml *first = walker->getChild(0);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->tagEquals("a_b"));
    EXPECT_EQ(walker->getChild(5), nullptr);
    // Every handle holds one reference on the document.
    EXPECT_EQ(x.getValidNode()->getTreeRefCount(), 5);
    // The five references belong to x, a, walker, c and first. Deleting the last four leaves only
    // the one held by x.
    delete first;
    delete c;
    delete walker;
    delete a;
    EXPECT_EQ(x.getValidNode()->getTreeRefCount(), 1);
}

TEST(ClsXml, QueriesOnContentAndAttributes) {
    ClsXml x;
    ASSERT_TRUE(x.loadXml("<r n=\"-42\" e=\"\">17 apples </r>", false, *x.getLog()));
    // Reading stops at the first character that is not part of the number, so "17 apples " gives
    // 17.
    EXPECT_EQ(x.getContentInt(), 17);
    EXPECT_EQ(x.getAttrValueInt(" n "), -42);
    // A missing attribute gives 0, the same as an attribute whose value is "0".
    EXPECT_EQ(x.getAttrValueInt("zz"), 0);
    // Attribute names are trimmed, and an empty or null expected value matches e="". Values must
    // match as a whole: "-4" does not match "-42".
    EXPECT_TRUE(x.hasAttrWithValue(" e", ""));
    EXPECT_TRUE(x.hasAttrWithValue("e", nullptr));
    EXPECT_TRUE(x.hasAttrWithValue("n", "-42"));
    EXPECT_FALSE(x.hasAttrWithValue("n", "-4"));
    // The trailing blank counts: "17 apples " has 10 characters.
    EXPECT_EQ(x.getContentLength(), 10u);

    // Content that is empty and content that is absent behave differently. The child made with ""
    // overwrites sb, while a node with no content leaves sb alone and still reports success.
    StringBuffer sb("old");
    ClsXml *empty = x.newChild("e", "");
    ASSERT_NE(empty, nullptr);
    ClsXml none;  // "unnamed" has no content at all
    EXPECT_TRUE(none.getContentSb(sb));
    EXPECT_STREQ(sb.getString(), "old");  // left as it was
    XString xs;
    xs.appendUtf8("old");
    EXPECT_TRUE(none.getContentX(xs));
    EXPECT_STREQ(xs.getUtf8(), "");  // emptied
    EXPECT_TRUE(empty->getContentSb(sb));
    EXPECT_STREQ(sb.getString(), "");
    delete empty;
}

TEST(ClsXml, SetEncodingCleansTheText) {
    ClsXml x;
    // Surrounding blanks and line ends go, and so do the characters '/', '>' and '<'. Only the
    // bare name reaches the declaration, whose own closing mark stays the only one.
    EXPECT_TRUE(x.setEncoding("  iso-8859-1 />< \r\n"));
    EXPECT_EQ(xmlOf(x), "<?xml version=\"1.0\" encoding=\"iso-8859-1\" ?>\r\n<unnamed />\r\n");
}

TEST(ClsXml, LoadingFromFilesAndFailedLoads) {
    std::string dir = testsupport::makeTempDir("clsxml");
    // The upper-case extension shows that the test for a file name ignores case.
    std::string path = dir + "/Cert.XML";
    {
        // The stream lives in its own block so that it is closed, and the file fully written,
        // before LoadXml reads it.
        std::ofstream f(path, std::ios::binary);
        f << "<cert><cn>from file</cn></cert>";
    }
    ClsXml x;
    ASSERT_TRUE(x.LoadXml(("  " + path + "  ").c_str(), true));  // short, ends in .xml, no '<'
    EXPECT_TRUE(x.tagEquals("cert"));
    // Moves x off the root, so the checks below also show that a failed load does not reset its
    // position.
    EXPECT_TRUE(x.firstChild2());

    // A load that fails keeps the old document and node.
    EXPECT_FALSE(x.loadXml("no markup at all", false, *x.getLog()));
    EXPECT_TRUE(x.tagEquals("cn"));
    EXPECT_FALSE(x.loadXml((dir + "/missing.xml").c_str(), false, *x.getLog()));
    EXPECT_TRUE(x.tagEquals("cn"));

    // A text with '<', or one of 100 bytes or more, is parsed itself.
    std::string longName(100, 'x');
    // The name now has 104 bytes, so it is parsed as text in spite of its ending and fails for
    // lack of markup. "<a.xml/>" is short, but its '<' makes it text too.
    longName += ".xml";
    EXPECT_FALSE(x.loadXml(longName.c_str(), false, *x.getLog()));
    EXPECT_TRUE(x.loadXml("<a.xml/>", false, *x.getLog()));
    EXPECT_TRUE(x.tagEquals("a.xml"));
}

TEST(ClsXml, SharedDocumentLivesUntilTheLastHandle) {
    ClsXml *a = ClsXml::createNewObject();
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(a->loadXml("<r><x><y/></x><z/></r>", true, *a->getLog()));
    // b stands on x, c on y and d on the root r, so the handles left after deleting a sit at three
    // depths of one document.
    ClsXml *b = a->getChild(0);
    ClsXml *c = b->getChild(0);
    ClsXml *d = a->getSelf();
    ASSERT_TRUE(b && c && d);
    delete a;
    EXPECT_TRUE(c->getParent2());
    EXPECT_TRUE(c->tagEquals("x"));
    delete b;
    delete d;
    // Only c is left by now. That it can still climb to r and count both children shows the whole
    // tree was kept, not just the branch c stood on.
    EXPECT_TRUE(c->getParent2());
    EXPECT_TRUE(c->tagEquals("r"));
    EXPECT_EQ(c->get_NumChildren(), 2);
    delete c;  // the last one: LeakSanitizer sees the document go
}

TEST(ClsXml, AddChildTreeMovesSubtreeAndReferences) {
    ClsXml target;
    target.setTag("target");
    ClsXml source;
    ASSERT_TRUE(source.loadXml("<src><keep/><move><inner>v</inner></move></src>", true, *source.getLog()));
    // This handle is on a node that stays behind, so the counts below can show which references
    // travel with the moved subtree and which do not.
    ClsXml *keep = source.getChild(0);
    ClsXml *moved = source.getChildWithTag("move");
    ClsXml *inner = moved->getChild(0);
    ASSERT_TRUE(keep && moved && inner);

    // A tree cannot be added to itself.
    EXPECT_FALSE(target.addChildTree(target));
    EXPECT_TRUE(target.addChildTree(*moved));
    EXPECT_EQ(target.get_NumChildren(), 1);
    EXPECT_EQ(source.get_NumChildren(), 1);
    // The handle moved stayed on its node during the transfer, so its parent is now target and no
    // longer src.
    EXPECT_TRUE(moved->getParent2());
    EXPECT_TRUE(moved->tagEquals("target"));
    EXPECT_EQ(target.getValidNode()->getTreeRefCount(), 3);  // target, moved, inner
    EXPECT_EQ(source.getValidNode()->getTreeRefCount(), 2);  // source, keep
    EXPECT_EQ(xmlOf(target),
              "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<target>\r\n    <move>\r\n"
              "        <inner>v</inner>\r\n    </move>\r\n</target>\r\n");

    // Moving a node under itself or its own descendant is refused.
    ClsXml *innerAgain = target.getChild(0);
    ASSERT_NE(innerAgain, nullptr);
    // innerAgain now stands on inner, two levels below target's root. That sets up both refusals:
    // adding its own ancestor, and adding the very node it stands on.
    ASSERT_TRUE(innerAgain->firstChild2());
    EXPECT_FALSE(innerAgain->addChildTree(target));
    EXPECT_FALSE(innerAgain->addChildTree(*inner));  // same node, another handle
    EXPECT_EQ(target.get_NumChildren(), 1);

    // A whole other document (its root) joins and its record is discarded.
    ClsXml other;
    other.loadXml("<?xml version=\"1.0\"?><o/>", false, *other.getLog());
    // The handle other stays valid and remains on o, which is now the second child of target.
    EXPECT_TRUE(target.addChildTree(other));
    EXPECT_EQ(target.get_NumChildren(), 2);
    EXPECT_EQ(xmlOf(other), "\r\n<o />\r\n");  // no longer a root: no prolog
    delete innerAgain;
    delete inner;
    delete moved;
    delete keep;
}

TEST(ClsXml, DetachingTheLastReferencesOfADocumentDeletesIt) {
    ClsXml target;
    ClsXml *holder = ClsXml::createNewObject();
    ASSERT_TRUE(holder->loadXml("<doc><a><b/></a><c/></doc>", true, *holder->getLog()));
    ClsXml *a = holder->getChild(0);
    delete holder;                         // only a holds the document now
    EXPECT_TRUE(target.addChildTree(*a));  // doc and c are deleted here
    EXPECT_EQ(target.get_NumChildren(), 1);
    // getParent2 may well succeed here, since a's node now hangs under target. What must not
    // happen is that the parent is still doc.
    EXPECT_FALSE(a->getParent2() && a->tagEquals("doc"));
    delete a;
}

// The node must have content, as a std::string cannot be built from a null pointer.
std::string b64Content(ClsXml &x) {
    return x.getContentPtr();
}

TEST(ClsXml, BinaryContentPlain) {
    ClsXml x;
    DataBuffer data;
    data.append("hello binary world", 18);
    // The two flags select compression and encryption, in that order. With both off no password is
    // needed, so null is accepted.
    ASSERT_TRUE(x.SetBinaryContent(data, false, false, nullptr));
    // 18 bytes make 24 base64 symbols without padding. Even a single short line ends in CRLF.
    EXPECT_EQ(b64Content(x), "aGVsbG8gYmluYXJ5IHdvcmxk\r\n");
    DataBuffer out;
    XString pw;
    ASSERT_TRUE(x.GetBinaryContent(false, false, pw, out));
    EXPECT_TRUE(out.equals(data));

    // A node without content leaves out alone and succeeds.
    ClsXml empty;
    out.clear();
    out.append("keep", 4);
    EXPECT_TRUE(empty.GetBinaryContent(true, true, pw, out));
    EXPECT_EQ(out.getSize(), 4u);

    // Long data is broken into 76-symbol lines.
    Bytes big = testsupport::randomBytes(9, 1000);
    DataBuffer bigDb;
    bigDb.append(big.data(), static_cast<uint32_t>(big.size()));
    ASSERT_TRUE(x.SetBinaryContent(bigDb, false, false, ""));
    std::string text = b64Content(x);
    // 1000 bytes make 1336 symbols, so the text has to wrap, and the first break comes right after
    // symbol 76.
    EXPECT_EQ(text.find("\r\n"), 76u);
    out.clear();
    ASSERT_TRUE(x.GetBinaryContent(false, false, pw, out));
    EXPECT_TRUE(out.equals(bigDb));
}

// Decodes the stored text with Python, so the bytes are checked without the code under test.
// Python's decoder skips the CRLF line breaks by default.
Bytes decodedContent(ClsXml &x) {
    auto r = testsupport::runPython(
        "import sys,base64; sys.stdout.buffer.write(base64.b64decode(sys.stdin.read()))",
        testsupport::toBytes(x.getContentPtr()));
    return r.out;
}

TEST(ClsXml, BinaryContentCompressedIsRawDeflate) {
    if (!testsupport::haveProgram("python3")) GTEST_SKIP() << "python3 missing";
    // The 3004 bytes are nearly all the same letter, so the compressed form stays far below 200
    // symbols even after base64.
    Bytes plain = testsupport::toBytes(std::string(3000, 'a') + "tail");
    DataBuffer data;
    data.append(plain.data(), static_cast<uint32_t>(plain.size()));
    ClsXml x;
    ASSERT_TRUE(x.SetBinaryContent(data, true, false, nullptr));
    EXPECT_LT(x.getContentLength(), 200u);
    // A window size of -15 makes zlib expect raw deflate data, with no header and no checksum. A
    // stream in zlib or gzip wrapping would fail here.
    auto r = testsupport::runPython(
        "import sys,zlib; sys.stdout.buffer.write(zlib.decompress(sys.stdin.buffer.read(), -15))",
        decodedContent(x));
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, plain);
    XString pw;
    DataBuffer out;
    ASSERT_TRUE(x.GetBinaryContent(true, false, pw, out));
    EXPECT_TRUE(out.equals(data));

    // A stream cut short does not pass as success.
    Bytes raw = decodedContent(x);
    // Raw deflate carries no checksum, so the missing end of the stream is the only sign of the
    // cut. The shortened bytes are encoded again and put straight into the node, bypassing
    // SetBinaryContent.
    raw.resize(raw.size() / 2);
    auto enc = testsupport::runPython(
        "import sys,base64; sys.stdout.write(base64.b64encode(sys.stdin.buffer.read()).decode())", raw);
    ASSERT_TRUE(x.getValidNode() != nullptr);
    x.getValidNode()->setContent(testsupport::toString(enc.out).c_str());
    out.clear();
    EXPECT_FALSE(x.GetBinaryContent(true, false, pw, out));
}

TEST(ClsXml, BinaryContentEncryptedMatchesOpenssl) {
    if (!testsupport::haveProgram("openssl")) GTEST_SKIP() << "openssl missing";
    // 77 is not a multiple of the 16-byte AES block, so the last block must be padded. openssl
    // strips the padding and has to arrive at the same 77 bytes.
    Bytes plain = testsupport::randomBytes(3, 77);
    DataBuffer data;
    data.append(plain.data(), static_cast<uint32_t>(plain.size()));
    ClsXml x;
    const char *password = "s3cret pw";
    ASSERT_TRUE(x.SetBinaryContent(data, false, true, password));
    // The key is the MD5 digest of the password, used as 16 bytes. printf adds no newline to the
    // password, but cut ends its line with one: 33 characters, reduced to the 32 hex digits that
    // -K takes.
    auto md5 = testsupport::runOracle("printf '%s' 's3cret pw' | openssl md5 -r | cut -c1-32");
    std::string key = testsupport::toString(md5.out);
    ASSERT_EQ(key.size(), 33u);
    key.resize(32);
    auto dec = testsupport::runOracle(
        "openssl enc -d -aes-128-cbc -K " + key + " -iv 00000000000000000000000000000000", decodedContent(x));
    ASSERT_EQ(dec.exitCode, 0);
    EXPECT_EQ(dec.out, plain);

    XString pw;
    pw.appendUtf8(password);
    DataBuffer out;
    ASSERT_TRUE(x.GetBinaryContent(false, true, pw, out));
    EXPECT_TRUE(out.equals(data));

    // Compressed, then encrypted: both undone in reverse order.
    ASSERT_TRUE(x.SetBinaryContent(data, true, true, password));
    out.clear();
    ASSERT_TRUE(x.GetBinaryContent(true, true, pw, out));
    EXPECT_TRUE(out.equals(data));

    // A wrong password fails instead of handing out garbage.
    XString wrong;
    wrong.appendUtf8("not it");
    out.clear();
    EXPECT_FALSE(x.GetBinaryContent(true, true, wrong, out));
}

TEST(ClsXml, EncryptingWithAnEmptyPasswordIsRefused) {
    ClsXml x;
    x.getValidNode()->setContent("before");
    DataBuffer data;
    data.append("secret", 6);
    EXPECT_FALSE(x.SetBinaryContent(data, false, true, ""));
    // A null password counts as an empty one, with or without compression.
    EXPECT_FALSE(x.SetBinaryContent(data, true, true, nullptr));
    EXPECT_STREQ(x.getContentPtr(), "before");  // nothing half-written
    XString err;
    x.get_LastErrorText(err);
    EXPECT_NE(std::string(err.getUtf8()).find("non-empty password"), std::string::npos);
}

TEST(ClsXml, AccumulateBase64Contents) {
    ClsXml x;
    // Elements are visited in document order, nested ones included. QUJD decodes to ABC and
    // REVGR0hJSks= to DEFGHIJK. For b, marked src="ext", the content 0 is an index into ext, and
    // that entry's bytes are added as they are.
    ASSERT_TRUE(
        x.loadXml("<r><a>QUJD</a><b src=\"ext\">0</b><c><d>REVGR0hJSks=</d></c></r>", true, *x.getLog()));
    ExtPtrArray ext;
    // The array frees its entries, so e must not be deleted here.
    ext.setOwnsObjects(true);
    DataBuffer *e = DataBuffer::createNewObject();
    e->append("[ext]", 5);
    ext.appendPtr(e);
    DataBuffer out;
    x.accumulateBase64Contents(out, &ext);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(out.getData()), out.getSize()), "ABC[ext]DEFGHIJK");
}

}  // namespace
