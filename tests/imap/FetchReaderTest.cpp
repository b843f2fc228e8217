// The FETCH commands that bring literals and their response readers, driven
// against a scripted peer on 127.0.0.1: whole messages, header with one part,
// single parts, the id and flag rules, literal counts, aborts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "imap/ClsImap.h"
#include "imap/ClsMessageSet.h"
#include "imap/Imap.h"
#include "imap/ImapFetch.h"
#include "imap/ImapFlags.h"
#include "imap/ImapMsgSummary.h"
#include "imap/ImapResultSet.h"
#include "mime/ClsEmailBundle.h"
#include "runtime/ProgressEvent.h"
#include "runtime/ProgressMonitor.h"
#include "tests/imap/ImapTestLog.h"
#include "tests/support/Oracle.h"

namespace {

// One scripted peer: each entry answers one command line. Strings hold
// "{TAG}"; a raw JSON segment may be given by starting the text with '@'.
class CannedPeer {
public:
    explicit CannedPeer(const std::vector<std::vector<std::string>> &script) {
        m_dir = testsupport::makeTempDir("fetchpeer");
        std::ostringstream json;
        json << "[";
        for (size_t i = 0; i < script.size(); ++i) {
            json << (i ? "," : "") << "[";
            for (size_t k = 0; k < script[i].size(); ++k) {
                const std::string &seg = script[i][k];
                json << (k ? "," : "");
                // A raw segment goes in without quotes, so an entry can be an object such as
                // {"bytes": 1000} instead of a string. Very large bodies are scripted this way and
                // need no space in the script file.
                if (!seg.empty() && seg[0] == '@') {
                    json << seg.substr(1);
                    continue;
                }
                json << "\"";
                for (unsigned char c : seg) {
                    if (c == '"' || c == '\\')
                        json << '\\' << c;
                    else if (c < 0x20 || c >= 0x7f) {
                        // Six characters of escape and the terminating NUL fit in eight bytes.
                        char esc[8];
                        std::snprintf(esc, sizeof esc, "\\u%04x", c);
                        json << esc;
                    } else
                        json << c;
                }
                json << "\"";
            }
            json << "]";
        }
        json << "]";
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // the peer process is started and opens the file.
        std::ofstream(m_dir + "/script.json") << json.str();
        std::string cmd = "python3 " + testsupport::sourcePath("tests/imap/data/canned_imap.py") + " " +
                          m_dir + "/script.json " + m_dir + "/received.log";
        m_pipe = popen(cmd.c_str(), "r");
        // Port 0 stands for a peer that did not start. connect() tests for it, so such a failure
        // shows up as a failed connection in the test.
        if (m_pipe && std::fscanf(m_pipe, "%u", &m_port) != 1) m_port = 0;
    }
    ~CannedPeer() {
        // pclose waits for the Python process to end. The tests declare the client after the peer,
        // so the client is destroyed before this wait begins.
        if (m_pipe) pclose(m_pipe);
    }
    uint32_t port() const { return m_port; }
    // The command lines received so far.
    std::vector<std::string> received() const {
        // The log is read from disk again on each call. If it cannot be opened the result is
        // empty, which is why callers check the size before they index into it.
        std::vector<std::string> lines;
        std::ifstream in(m_dir + "/received.log");
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }

private:
    std::string m_dir;
    FILE *m_pipe = nullptr;
    uint32_t m_port = 0;
};

// Fixes the tag so that whole command lines can be compared. The tag moves on before it is used:
// after "aaaa" the first command carries "aaab", the second "aaac".
bool connect(Imap &imap, const CannedPeer &peer, TestLog &log) {
    StringBuffer greeting;
    imap.setTagForTest("aaaa");
    return peer.port() && imap.connectToImapServer("127.0.0.1", peer.port(), greeting, nullptr, nullptr,
                                                   nullptr, log, nullptr);
}

// Gives the flags as one string separated by spaces, such as "\Seen $Label1", and an empty string
// when there are none.
std::string flagsOf(const ImapFlags &f) {
    StringBuffer sb;
    f.getAllFlags(sb);
    return sb.getString();
}

// 37 bytes: 13 and 11 for the two header lines, 2 for the blank line and 11 for the body. Tests
// take the literal count from size(), so the text can be changed freely.
const std::string kMsg = "Subject: hi\r\nFrom: a@b\r\n\r\nbody line\r\n";

// Holds every output of one fetchCompleteA call. Tests use a new object for each fetch, so an
// empty string or a false flag cannot be hidden by what an earlier fetch left behind.
struct Whole {
    ImapFlags flags;
    StringBuffer date, response, mime;
    // Three separate answers: result is what the call returned, ok is its status output, and
    // bodySeen tells whether a body item arrived at all, even one of zero bytes.
    bool ok = false, bodySeen = false, result = false;
    void run(Imap &imap, uint32_t id, bool uid, TestLog &log, ProgressMonitor *pm = nullptr) {
        result = ImapFetch::fetchCompleteA(imap, id, uid, flags, date, response, mime, ok, bodySeen, pm, log);
    }
};

// Progress sink that asks for an abort once the reported percentage reaches the limit. It writes
// the flag on each report, so reports below the limit explicitly say to go on.
class AbortAfter : public ProgressEvent {
public:
    explicit AbortAfter(int32_t percent) : m_percent(percent) {}
    void PercentDone(int32_t percent, bool *abort) override {
        if (abort) *abort = percent >= m_percent;
    }

private:
    int32_t m_percent;
};

}  // namespace

// Runs two fetches and a NOOP over one connection. A reader that took too many or too few bytes
// after a literal would spoil the next answer, so the later steps also check the earlier ones.
TEST(FetchReader, WholeMessageByUidAndBySequence) {
    // Gives "{37}\r\n". The count covers the message alone, not the closing parenthesis that
    // follows it.
    const std::string lit = "{" + std::to_string(kMsg.size()) + "}\r\n";
    CannedPeer peer({
        {"* 9 FETCH (FLAGS (\\Seen $Label1) INTERNALDATE \"17-Jul-1996 02:44:25 -0700\" UID 42 BODY[] " +
         lit + kMsg + ")\r\n{TAG} OK Fetch completed.\r\n"},
        {"* 3 FETCH (FLAGS () INTERNALDATE \"01-Jan-2020 10:00:00 +0000\" BODY[] " + lit + kMsg +
         ")\r\n{TAG} OK done\r\n"},
        {"{TAG} OK noop\r\n"},
    });
    Imap imap;
    TestLog log;
    ASSERT_TRUE(connect(imap, peer, log)) << log.text();
    Whole a;
    a.run(imap, 42, true, log);
    EXPECT_TRUE(a.result) << log.text();
    EXPECT_TRUE(a.ok);
    EXPECT_TRUE(a.bodySeen);
    // The string is built with getSize(), so a stray byte after the message, such as the closing
    // parenthesis, would make the comparison fail.
    EXPECT_EQ(kMsg, std::string(a.mime.getString(), a.mime.getSize()));
    EXPECT_EQ("\\Seen $Label1", flagsOf(a.flags));
    EXPECT_STREQ("17-Jul-1996 02:44:25 -0700", a.date.getString());
    // The literal's bytes stay out of the response text.
    EXPECT_EQ(std::string::npos, std::string(a.response.getString()).find("body line"));

    // Peek mode changes the item from BODY[] to BODY.PEEK[], which in IMAP leaves the \Seen flag
    // unset on the server. The second command line checked below shows the difference.
    imap.setPeekMode(true);
    Whole b;
    b.run(imap, 3, false, log);
    EXPECT_TRUE(b.result) << log.text();
    EXPECT_EQ(kMsg, std::string(b.mime.getString()));
    EXPECT_EQ("", flagsOf(b.flags));

    ImapResultSet rs;
    // The stream is still in step: the next command gets its own answer.
    EXPECT_TRUE(imap.sendSimpleCommand("NOOP", rs, log, nullptr));
    imap.disconnect(nullptr);
    std::vector<std::string> sent = peer.received();
    ASSERT_GE(sent.size(), 2u);
    // By UID the command is "UID FETCH", by sequence number plain "FETCH". The item list is the
    // same apart from PEEK.
    EXPECT_EQ("aaab UID FETCH 42 (FLAGS INTERNALDATE BODY[])", sent[0]);
    EXPECT_EQ("aaac FETCH 3 (FLAGS INTERNALDATE BODY.PEEK[])", sent[1]);
}

// A FETCH that matched no message ends with the tagged OK alone: the reader
// says so, and the caller can tell it from an empty message.
TEST(FetchReader, NoSuchMessageAndEmptyLiteral) {
    // Three answers that all leave the body empty: no FETCH response, a literal of zero bytes, and
    // a tagged NO. Only the combination of result, ok and bodySeen tells them apart.
    CannedPeer peer({
        {"{TAG} OK Fetch completed (no messages).\r\n"},
        {"* 1 FETCH (FLAGS (\\Seen) BODY[] {0}\r\n)\r\n{TAG} OK done\r\n"},
        {"{TAG} NO [EXPUNGEISSUED] Some messages were expunged\r\n"},
    });
    Imap imap;
    TestLog log;
    ASSERT_TRUE(connect(imap, peer, log));
    Whole none;
    none.run(imap, 77, true, log);
    EXPECT_TRUE(none.result);
    EXPECT_TRUE(none.ok);
    // The call succeeded, so this flag is the only sign that there was no message. The empty
    // message below has the same size of 0 but sets it.
    EXPECT_FALSE(none.bodySeen);
    EXPECT_EQ(0u, none.mime.getSize());

    Whole empty;
    empty.run(imap, 1, false, log);
    EXPECT_TRUE(empty.result) << log.text();
    EXPECT_TRUE(empty.bodySeen);
    EXPECT_EQ(0u, empty.mime.getSize());
    EXPECT_EQ("\\Seen", flagsOf(empty.flags));

    // A tagged NO is a failure of the command itself, so both the result and ok are false, unlike
    // the fetch that matched nothing.
    Whole no;
    no.run(imap, 2, false, log);
    EXPECT_FALSE(no.result);
    EXPECT_FALSE(no.ok);
}

// Only the FETCH response with the body gives flags, date and size: an
// unsolicited FETCH of another message comes first here. Flags sent after the
// literal (the \Seen the fetch has just set) are the message's newer flags.
TEST(FetchReader, FlagsComeFromTheAskedResponse) {
    const std::string lit = "{" + std::to_string(kMsg.size()) + "}\r\n";
    // The request names UID 8 while the wanted response begins with sequence number 2, so the
    // number at the start of the line cannot simply be compared with the id asked for. The body
    // item is what marks the right response.
    CannedPeer peer({
        {"* 5 FETCH (FLAGS (\\Deleted \\Flagged))\r\n* 6 EXISTS\r\n* 2 FETCH (UID 8 INTERNALDATE "
         "\"02-Feb-2021 "
         "01:02:03 +0100\" BODY[] " +
         lit + kMsg + " FLAGS (\\Seen))\r\n{TAG} OK done\r\n"},
    });
    Imap imap;
    TestLog log;
    ASSERT_TRUE(connect(imap, peer, log));
    Whole w;
    w.run(imap, 8, true, log);
    EXPECT_TRUE(w.result) << log.text();
    // Neither \Deleted nor \Flagged of message 5 may appear here, and \Seen is found only if the
    // reader goes on parsing after the literal's last byte.
    EXPECT_EQ("\\Seen", flagsOf(w.flags));
    EXPECT_STREQ("02-Feb-2021 01:02:03 +0100", w.date.getString());
    EXPECT_EQ(kMsg, std::string(w.mime.getString()));
}

// Covers a negative count, one above the 32-bit limit of 4294967295, and one that is no number.
// The scripted answer stops after the count, with no tagged line, so the reader has to refuse on
// the count itself and not wait for more input.
TEST(FetchReader, BadLiteralCountsFailCleanly) {
    struct Case {
        const char *count;
    } cases[] = {{"-5"}, {"99999999999"}, {"x"}};
    for (const Case &c : cases) {
        CannedPeer peer({{std::string("* 1 FETCH (FLAGS () BODY[] {") + c.count + "}\r\n"}});
        Imap imap;
        TestLog log;
        ASSERT_TRUE(connect(imap, peer, log));
        Whole w;
        w.run(imap, 1, false, log);
        EXPECT_FALSE(w.result) << c.count;
        // Two messages are expected: one from reading the response, and one from the fetch that
        // depended on it.
        EXPECT_TRUE(log.has("E: A FETCH response of the answer cannot be read.")) << log.text();
        EXPECT_TRUE(log.has("E: Failed to parse flags and message size.")) << log.text();
        EXPECT_EQ(0u, w.mime.getSize());
    }
}

// The fetch asks for the top header, the part's MIME header and the part's body, then builds a
// small multipart message from them with the boundary named in the top header. Each answer varies
// the order or form of these three items.
TEST(FetchReader, HeaderAndOnePart) {
    const std::string header = "Subject: parts\r\nContent-Type: multipart/mixed; boundary=\"BB\"\r\n\r\n";
    const std::string partMime = "Content-Type: text/plain; charset=us-ascii\r\n\r\n";
    const std::string body = "the text\r\n";
    // Writes the count from the string's real size, so the scripted literals stay correct when the
    // texts are edited.
    auto lit = [](const std::string &s) { return "{" + std::to_string(s.size()) + "}\r\n"; };
    CannedPeer peer({
        // Literals in the order a server commonly sends them.
        {"* 4 FETCH (UID 11 FLAGS (\\Answered) INTERNALDATE \"03-Mar-2022 00:00:00 +0000\" BODY[HEADER] " +
         lit(header) + header + " BODY[1.MIME] " + lit(partMime) + partMime + " BODY[1] " + lit(body) + body +
         ")\r\n{TAG} OK done\r\n"},
        // Body NIL, MIME header an empty literal: nothing more to wait for.
        {"* 4 FETCH (FLAGS () BODY[HEADER] " + lit(header) + header +
         " BODY[1] NIL BODY[1.MIME] {0}\r\n)\r\n{TAG} "
         "OK done\r\n"},
        // A quoted body on the closing line.
        {"* 4 FETCH (FLAGS () BODY[HEADER] " + lit(header) + header + " BODY[1.MIME] " + lit(partMime) +
         partMime + " BODY[1] \"short\")\r\n{TAG} OK done\r\n"},
        // No boundary: read to the end, then refused.
        {"* 4 FETCH (FLAGS () BODY[HEADER] {28}\r\nContent-Type: text/plain\r\n\r\n BODY[1.MIME] {0}\r\n "
         "BODY[1] "
         "{2}\r\nab)\r\n{TAG} OK done\r\n"},
        // No such message.
        {"{TAG} OK done\r\n"},
        {"{TAG} OK noop\r\n"},
    });
    Imap imap;
    TestLog log;
    ASSERT_TRUE(connect(imap, peer, log));
    ImapFlags flags;
    StringBuffer date, response, mime;
    bool ok = false;
    ImapMsgSummary summary;
    // Only the UID is filled in. With no structure in the summary, the part requested is "1", as
    // the command line checked at the end shows.
    summary.uid = 11;
    ASSERT_TRUE(ImapFetch::fetchCompleteWithoutAttachments(imap, 11, true, summary, flags, date, response,
                                                           mime, ok, nullptr, log))
        << log.text();
    // The body already ends in CRLF, so the closing boundary follows directly and no blank line is
    // added.
    EXPECT_EQ(header + "--BB\r\n" + partMime + body + "--BB--\r\n", std::string(mime.getString()));
    EXPECT_EQ("\\Answered", flagsOf(flags));
    EXPECT_STREQ("03-Mar-2022 00:00:00 +0000", date.getString());

    ASSERT_TRUE(ImapFetch::fetchCompleteWithoutAttachments(imap, 4, false, summary, flags, date, response,
                                                           mime, ok, nullptr, log))
        << log.text();
    // With both the MIME header and the body empty, nothing stands between the two boundary lines.
    // The output string is reused from the previous call, so the exact match also shows that old
    // content is replaced and not appended to.
    EXPECT_EQ(header + "--BB\r\n--BB--\r\n", std::string(mime.getString()));

    ASSERT_TRUE(ImapFetch::fetchCompleteWithoutAttachments(imap, 4, false, summary, flags, date, response,
                                                           mime, ok, nullptr, log))
        << log.text();
    // "short" has no line end of its own, so a CRLF is added: the closing boundary must start on a
    // new line.
    EXPECT_EQ(header + "--BB\r\n" + partMime + "short\r\n--BB--\r\n", std::string(mime.getString()));

    // The server's answer is complete and well formed, so ok stays true. The call still returns
    // false because a header without a boundary gives nothing to join the parts with.
    EXPECT_FALSE(ImapFetch::fetchCompleteWithoutAttachments(imap, 4, false, summary, flags, date, response,
                                                            mime, ok, nullptr, log));
    EXPECT_TRUE(ok);
    EXPECT_TRUE(log.has("E: Failed to get boundary subfield.")) << log.text();

    // Unlike fetchCompleteA, this call fails when no message matched, since it cannot build
    // anything without a top header.
    EXPECT_FALSE(ImapFetch::fetchCompleteWithoutAttachments(imap, 5, false, summary, flags, date, response,
                                                            mime, ok, nullptr, log));
    EXPECT_TRUE(log.has("E: Failed to parse flags and top header size.")) << log.text();
    ImapResultSet rs;
    // Neither of the two failures above left input behind: both answers were read up to their
    // tagged line, so the connection can still be used.
    EXPECT_TRUE(imap.sendSimpleCommand("NOOP", rs, log, nullptr));
    imap.disconnect(nullptr);
    std::vector<std::string> sent = peer.received();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ("aaab UID FETCH 11 (FLAGS INTERNALDATE BODY[HEADER] BODY[1.MIME] BODY[1])", sent[0]);
}

// Fetches a single part four times over one connection: with data, empty, refused by the server,
// and with a count that cannot be read. The last one comes at the end because later answers could
// no longer be trusted to line up.
TEST(FetchReader, OnePartAndItsErrors) {
    CannedPeer peer({
        {"* 2 FETCH (UID 5 BODY[2] {8}\r\naGVsbG8=)\r\n{TAG} OK done\r\n"},
        {"* 2 FETCH (BODY[3] {0}\r\n)\r\n{TAG} OK done\r\n"},
        {"{TAG} NO no such part\r\n"},
        {"* 2 FETCH (BODY[2] {-1}\r\n"},
    });
    Imap imap;
    TestLog log;
    ASSERT_TRUE(connect(imap, peer, log));
    StringBuffer response;
    DataBuffer bytes;
    bool ok = false;
    EXPECT_TRUE(ImapFetch::fetchAttachment(imap, 5, true, "2", response, bytes, ok, nullptr, log))
        << log.text();
    // The part is handed over as the server sent it, still in base64. The count of 8 covers
    // exactly "aGVsbG8=", and the parenthesis right after it is not part of the data.
    EXPECT_EQ("aGVsbG8=", std::string(reinterpret_cast<const char *>(bytes.getData()), bytes.getSize()));
    EXPECT_TRUE(ImapFetch::fetchAttachment(imap, 2, false, "3", response, bytes, ok, nullptr, log));
    // The buffer still held the 8 bytes of the first part, so an empty literal has to clear it.
    EXPECT_EQ(0u, bytes.getSize());
    EXPECT_FALSE(ImapFetch::fetchAttachment(imap, 2, false, "9", response, bytes, ok, nullptr, log));
    EXPECT_TRUE(log.has("fetchCommand: "));
    EXPECT_FALSE(ImapFetch::fetchAttachment(imap, 2, false, "2", response, bytes, ok, nullptr, log));
    EXPECT_TRUE(log.has("E: A FETCH response of the answer cannot be read.")) << log.text();

    // A part specifier that is not a section number never reaches the line.
    TestLog bad;
    // The CRLF inside this specifier would end the FETCH line and start a second command. A
    // separate log makes sure that the expected message comes from this call.
    EXPECT_FALSE(ImapFetch::fetchAttachment(imap, 2, false, "1]\r\nx DELETE INBOX", response, bytes, ok,
                                            nullptr, bad));
    EXPECT_TRUE(bad.has("E: Invalid IMAP part specifier."));
    imap.disconnect(nullptr);
    std::vector<std::string> sent = peer.received();
    ASSERT_GE(sent.size(), 1u);
    EXPECT_EQ("aaab UID FETCH 5 (BODY[2])", sent[0]);
    for (const std::string &s : sent) EXPECT_EQ(std::string::npos, s.find("DELETE"));
}

// AutoDownloadAttachments off: the structure decides between the header with
// the main text part and the whole message.
TEST(FetchReader, StructureChoosesTheFetch) {
    // Both structures use the same two parts, a plain text and a PDF attachment, and differ only
    // in the subtype that follows. For MIXED the header and the text part are fetched; for RELATED
    // the whole message is.
    const std::string mixed =
        "(\"TEXT\" \"PLAIN\" (\"CHARSET\" \"utf-8\") NIL NIL \"7BIT\" 10 1 NIL NIL NIL NIL)(\"APPLICATION\" "
        "\"PDF\" "
        "(\"NAME\" \"a.pdf\") NIL NIL \"BASE64\" 100 NIL (\"ATTACHMENT\" (\"FILENAME\" \"a.pdf\")) NIL NIL) ";
    const std::string header = "Content-Type: multipart/mixed; boundary=\"B\"\r\n\r\n";
    CannedPeer peer({
        {"* 1 FETCH (UID 21 BODYSTRUCTURE (" + mixed +
         "\"MIXED\" (\"BOUNDARY\" \"B\") NIL NIL NIL))\r\n{TAG} OK "
         "done\r\n"},
        {"* 1 FETCH (FLAGS () BODY[HEADER] {" + std::to_string(header.size()) + "}\r\n" + header +
         " BODY[1.MIME] {0}\r\n BODY[1] {10}\r\n0123456789)\r\n{TAG} OK done\r\n"},
        {"* 1 FETCH (UID 22 BODYSTRUCTURE (" + mixed +
         "\"RELATED\" (\"BOUNDARY\" \"B\") NIL NIL NIL))\r\n{TAG} OK "
         "done\r\n"},
        {"* 1 FETCH (FLAGS () BODY[] {4}\r\nabcd)\r\n{TAG} OK done\r\n"},
    });
    Imap imap;
    // With this switched off, fetchComplete sends a BODYSTRUCTURE request first, so each call
    // below takes two answers from the script.
    imap.autoDownloadAttachments = false;
    TestLog log;
    ASSERT_TRUE(connect(imap, peer, log));
    ImapFlags flags;
    StringBuffer date, response, mime;
    bool ok = false, bodySeen = false;
    // The caller may pass null for the summary when it has no use for it; the structure is still
    // requested and followed.
    ASSERT_TRUE(ImapFetch::fetchComplete(imap, 1, false, nullptr, flags, date, response, mime, ok, bodySeen,
                                         nullptr, log))
        << log.text();
    EXPECT_TRUE(bodySeen);
    // The PDF is missing from the result, while the original header with its boundary is kept. The
    // text had no line end, so one is added before the closing boundary.
    EXPECT_EQ(header + "--B\r\n0123456789\r\n--B--\r\n", std::string(mime.getString()));

    ImapMsgSummary summary;  // filled by the call, kept by the caller
    ASSERT_TRUE(ImapFetch::fetchComplete(imap, 1, false, &summary, flags, date, response, mime, ok, bodySeen,
                                         nullptr, log))
        << log.text();
    // The call was made by sequence number 1, so the UID 22 can only have come from the structure
    // answer.
    EXPECT_EQ(22u, summary.uid);
    EXPECT_EQ("abcd", std::string(mime.getString()));
    EXPECT_TRUE(log.has("structured in an unusual way"));
    imap.disconnect(nullptr);
    std::vector<std::string> sent = peer.received();
    // Two calls with two commands each. The fourth therefore carries the tag "aaae".
    ASSERT_EQ(4u, sent.size());
    EXPECT_EQ("aaab FETCH 1 (UID BODYSTRUCTURE)", sent[0]);
    EXPECT_EQ("aaac FETCH 1 (FLAGS INTERNALDATE BODY[HEADER] BODY[1.MIME] BODY[1])", sent[1]);
    EXPECT_EQ("aaae FETCH 1 (FLAGS INTERNALDATE BODY[])", sent[3]);
}

// An abort while a large literal arrives closes the connection; the next
// command then fails when it is sent.
TEST(FetchReader, AbortDuringLargeLiteral) {
    const uint32_t size = 64u * 1024u * 1024u;
    CannedPeer peer({
        {"* 1 FETCH (FLAGS () BODY[] {" + std::to_string(size) + "}\r\n",
         "@{\"bytes\": " + std::to_string(size) + "}", ")\r\n{TAG} OK done\r\n"},
    });
    Imap imap;
    TestLog log;
    ASSERT_TRUE(connect(imap, peer, log));
    AbortAfter sink(10);
    // The monitor gets the literal's size as its total, so the limit of 10 percent is met after
    // about 6.7 million of the 67108864 bytes, well before the end.
    ProgressMonitor pm(&sink, 0, size);
    Whole w;
    w.run(imap, 1, false, log, &pm);
    EXPECT_FALSE(w.result);
    EXPECT_TRUE(pm.get_Aborted());
    // The part that did arrive is not handed out, so a caller cannot take it for a whole message.
    EXPECT_EQ(0u, w.mime.getSize());
    EXPECT_TRUE(log.has("E: Aborted when getting response lines from IMAP server.")) << log.text();
    // The rest of the literal is still on its way. On an open connection it would be read as the
    // answer to the next command.
    EXPECT_FALSE(imap.isConnected(log));
    Whole next;
    TestLog nextLog;
    next.run(imap, 2, false, nextLog);
    EXPECT_FALSE(next.result);
    EXPECT_TRUE(nextLog.has("E: Failed to send FETCH command")) << nextLog.text();
}

// A 64 MiB message arrives whole, byte for byte.
TEST(FetchReader, LargeLiteralArrivesWhole) {
    // The environment variable reduces the size to 8 MiB. Both sizes are multiples of 16, the
    // length of the repeated pattern.
    const uint32_t size = (std::getenv("VELBRIN_SANITIZED") ? 8u : 64u) * 1024u * 1024u;
    CannedPeer peer({
        {"* 1 FETCH (FLAGS (\\Seen) BODY[] {" + std::to_string(size) + "}\r\n",
         "@{\"bytes\": " + std::to_string(size) + ", \"pattern\": \"0123456789abcdef\"}",
         ")\r\n{TAG} OK done\r\n"},
    });
    Imap imap;
    TestLog log;
    ASSERT_TRUE(connect(imap, peer, log));
    // No sink is attached: the monitor is used only to count the bytes.
    ProgressMonitor pm(nullptr, 0, size);
    Whole w;
    w.run(imap, 1, false, log, &pm);
    ASSERT_TRUE(w.result) << log.text();
    ASSERT_EQ(size, w.mime.getSize());
    const char *p = w.mime.getString();
    bool same = true;
    // Checks about one byte in 4093 to keep the loop short. The step is odd, so the samples pass
    // through all 16 positions of the pattern (0, 13, 10, 7 and so on), and bytes lost or doubled
    // on the way would show as a mismatch.
    for (uint32_t i = 0; i < size && same; i += 4093) same = p[i] == "0123456789abcdef"[i % 16];
    EXPECT_TRUE(same);
    // Only the literal's bytes count as progress. The lines around it would push the total above
    // the announced size.
    EXPECT_EQ(static_cast<int64_t>(size), pm.getDone());
}

// Header fetches of a large set go out in blocks of 1000 ids; argument errors
// send nothing.
TEST(FetchReader, HeadersInBlocksAndRefusedArguments) {
    // Twelve identical answers are more than the three fetches need, which leaves some for login
    // and other commands. As none contains a FETCH response, the fetches succeed with no messages.
    std::vector<std::vector<std::string>> script(12, std::vector<std::string>{"{TAG} OK done\r\n"});
    CannedPeer peer(script);
    ClsImap imap;
    XString host, user, pw;
    host.setFromUtf8("127.0.0.1");
    user.setFromUtf8("alice");
    pw.setFromUtf8("secret1");
    imap.put_Port(static_cast<int32_t>(peer.port()));
    ASSERT_TRUE(imap.Connect(host, nullptr));
    ASSERT_TRUE(imap.Login(user, pw, nullptr));
    // A zero in either argument, or as a message id, is refused before anything is sent. The
    // search for "FETCH 0" below confirms it from the peer's side.
    EXPECT_EQ(nullptr, imap.FetchSequence(0, 5, nullptr));
    EXPECT_EQ(nullptr, imap.FetchSequence(1, 0, nullptr));
    EXPECT_EQ(nullptr, imap.FetchSingle(0, false, nullptr));
    XString flags;
    EXPECT_FALSE(imap.FetchFlags(0, false, flags, nullptr));

    ClsMessageSet set;
    set.put_HasUids(true);
    // Even ids only, 2 to 5000, so no two are adjacent and the set has to be written as a comma
    // list. The blocks end at 2000, 4000 and 5000, the last holding 500 ids.
    for (int32_t i = 1; i <= 2500; ++i) set.InsertId(i * 2);
    ClsEmailBundle *b = imap.FetchHeaders(set, nullptr);
    ASSERT_NE(nullptr, b);
    // A fetch that finds nothing gives an empty bundle, not null. The caller owns the bundle and
    // deletes it.
    EXPECT_EQ(0, b->get_MessageCount());
    delete b;
    ClsMessageSet empty;
    // An empty set also gives a bundle, but no command goes out for it: the number of fetches
    // checked below stays at three.
    b = imap.FetchHeaders(empty, nullptr);
    ASSERT_NE(nullptr, b);
    delete b;
    imap.Disconnect(nullptr);

    std::vector<std::string> sent = peer.received();
    std::vector<std::string> fetches;
    for (const std::string &s : sent) {
        if (s.find(" FETCH ") != std::string::npos) fetches.push_back(s);
        EXPECT_EQ(std::string::npos, s.find("FETCH 0")) << s;
    }
    ASSERT_EQ(3u, fetches.size());
    for (const std::string &f : fetches) {
        EXPECT_NE(std::string::npos, f.find(" UID FETCH ")) << f;
        EXPECT_NE(std::string::npos, f.find("(UID FLAGS RFC822.SIZE BODYSTRUCTURE BODY.PEEK[HEADER])")) << f;
    }
    EXPECT_NE(std::string::npos, fetches[0].find(" 2,4,6,")) << fetches[0];
    EXPECT_NE(std::string::npos, fetches[2].find(",5000 (")) << fetches[2];
}

// Each reader given a literal count it refuses, or an item it cannot read:
// the rest of the answer is unread, so the connection is closed and the next
// command fails without being sent.
TEST(FetchReader, UnreadableAnswersCloseTheConnection) {
    // Several counts are chosen for what their low bits would give. 2^32 cut to 32 bits is 0, 2^64
    // cut to 64 bits is 0, and 4294967308 cut to 32 bits is 12, so a reader that dropped the high
    // bits would accept a plausible but wrong length.
    struct Case {
        const char *name;
        std::string answer;
        int reader;  // 0 whole message, 1 header and part, 2 one part
    } cases[] = {
        {"whole, 2^32", "* 1 FETCH (FLAGS () BODY[] {4294967296}\r\nabc)\r\n{TAG} OK done\r\n", 0},
        {"whole, 2^64", "* 1 FETCH (FLAGS () BODY[] {18446744073709551616}\r\nabc)\r\n{TAG} OK done\r\n", 0},
        {"header, -1", "* 1 FETCH (FLAGS () BODY[HEADER] {-1}\r\nabc)\r\n{TAG} OK done\r\n", 1},
        {"part of header and part, 2^32 + 12",
         "* 1 FETCH (FLAGS () BODY[HEADER] {3}\r\nabc BODY[1.MIME] NIL BODY[1] {4294967308}\r\nxyz)\r\n{TAG} "
         "OK "
         "done\r\n",
         1},
        {"part, 2^32", "* 1 FETCH (BODY[2] {4294967296}\r\nabc)\r\n{TAG} OK done\r\n", 2},
    };
    for (const Case &c : cases) {
        // Each case needs its own peer because the connection does not survive it. The NOOP answer
        // is scripted but must stay unused.
        CannedPeer peer({{c.answer}, {"{TAG} OK noop\r\n"}});
        Imap imap;
        TestLog log;
        ASSERT_TRUE(connect(imap, peer, log)) << c.name;
        ImapFlags flags;
        StringBuffer date, response, mime;
        DataBuffer bytes;
        bool ok = false, bodySeen = false;
        ImapMsgSummary summary;
        summary.uid = 1;
        bool result =
            c.reader == 0 ? ImapFetch::fetchCompleteA(imap, 1, false, flags, date, response, mime, ok,
                                                      bodySeen, nullptr, log)
            : c.reader == 1
                ? ImapFetch::fetchCompleteWithoutAttachments(imap, 1, false, summary, flags, date, response,
                                                             mime, ok, nullptr, log)
                : ImapFetch::fetchAttachment(imap, 1, false, "2", response, bytes, ok, nullptr, log);
        EXPECT_FALSE(result) << c.name;
        EXPECT_FALSE(imap.isConnected(log)) << c.name << "\n" << log.text();
        ImapResultSet rs;
        EXPECT_FALSE(imap.sendSimpleCommand("NOOP", rs, log, nullptr)) << c.name;
        imap.disconnect(nullptr);
        // One line, the FETCH: the NOOP failed on the client's side and never reached the peer.
        EXPECT_EQ(1u, peer.received().size()) << c.name;
    }
    // A part sent as NIL is an empty part, as a literal of no bytes is; the
    // answer is read to its end and the session goes on.
    CannedPeer peer({{"* 1 FETCH (BODY[2] NIL)\r\n{TAG} OK done\r\n"}, {"{TAG} OK noop\r\n"}});
    Imap imap;
    TestLog log;
    ASSERT_TRUE(connect(imap, peer, log));
    StringBuffer response;
    DataBuffer bytes;
    bool ok = false;
    EXPECT_TRUE(ImapFetch::fetchAttachment(imap, 1, false, "2", response, bytes, ok, nullptr, log));
    EXPECT_TRUE(ok);
    EXPECT_EQ(0u, bytes.getSize());
    ImapResultSet rs;
    EXPECT_TRUE(imap.sendSimpleCommand("NOOP", rs, log, nullptr));
    EXPECT_TRUE(rs.isOK(log)) << log.text();
    // Exactly one line, the NOOP's own tagged answer. Anything left over from the FETCH would have
    // been collected here as well.
    ASSERT_EQ(1, rs.getNumLines());
    imap.disconnect(nullptr);
}
