// The IMAP client object without a real server: property defaults and put
// rules, the state checks and their messages, the name and date encodings,
// the AutoFix rules and refused ports, and, against the scripted server, the
// separator retries, response codes, refused searches and raw commands.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "imap/ClsImap.h"
#include "imap/ClsMailboxes.h"
#include "imap/ClsMessageSet.h"
#include "imap/ImapResultSet.h"
#include "runtime/Logger.h"
#include "tests/imap/ClientTestText.h"
#include "tests/imap/ImapTestLog.h"
#include "tests/imap/ScriptedServer.h"
#include "tests/net/NtlmWire.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/Oracle.h"
#include "wincrypt/ClsCsp.h"

namespace {

// Takes a pointer to a const member, so one helper can read any of the string properties that
// share this getter signature. The result is a std::string copy, which stays valid after the local
// XString is gone.
std::string text(void (ClsImap::*get)(XString &) const, const ClsImap &imap) {
    XString x;
    (imap.*get)(x);
    return x.getUtf8();
}

using imaptest::lastError;
using imaptest::xs;

// encodeMailboxName rewrites its buffer in place, so the name is copied into one first. The
// buffer's text is returned whether or not the encoding succeeded; a test of a refused name has to
// pass ok and look at that instead of the text.
std::string encoded(ClsImap &imap, const char *name, bool *ok = nullptr) {
    StringBuffer sb(name);
    TestLog log;
    bool r = imap.encodeMailboxName(sb, log);
    if (ok) *ok = r;
    return sb.getString();
}

// A null set becomes the text "<null>", so a search that failed shows up as a readable mismatch in
// EXPECT_EQ instead of a crash. The set is only read here; deleting it stays with the caller.
std::string compact(ClsMessageSet *set) {
    if (!set) return "<null>";
    XString x;
    set->ToCompactString(x);
    return x.getUtf8();
}

// Gives the count as text, so that it compares directly with literals such as "1". The search
// resumes one character after each hit, so overlapping occurrences would count separately.
std::string countOf(const std::string &hay, const std::string &needle) {
    size_t n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
    return std::to_string(n);
}

// Also serves as a row of the LOGINDISABLED table, as the greeting that announces no capabilities.
const char kGreeting[] = "* OK scripted ready\r\n";

// The scripted server up to a logged-in session; the caller adds the rest.
ScriptedServer &loggedIn(ScriptedServer &srv) {
    // The scripts spell out the client's command tags. The first command after the greeting
    // carries aaab, here the LOGIN, so whatever a caller appends must answer aaac, aaad and so on,
    // in the order the client sends its commands. One extra or missing command shifts every later
    // tag of the script.
    return srv.send(kGreeting).readLine().send("aaab OK LOGIN done\r\n");
}

// Starts the server itself, because the port is known only then; the tests add their whole script
// before calling this. Login is the first command sent, which uses up the aaab answer that
// loggedIn() has scripted. False means that the server got no port, or that Connect or Login
// failed.
bool connectAndLogin(ClsImap &imap, ScriptedServer &srv) {
    int port = srv.start();
    if (!port) return false;
    imap.put_Port(port);
    XString host, user, pw;
    if (!imap.Connect(xs(host, "127.0.0.1"), nullptr)) return false;
    return imap.Login(xs(user, "alice"), xs(pw, "secret1"), nullptr);
}

}  // namespace

// Reads a newly constructed object that has never connected, so the values depend on no server and
// no earlier put. The AutoFix and encoding tests below build on several of them, such as port 143,
// separator "." and AutoFix switched on.
TEST(ClsImapProperties, Defaults) {
    ClsImap imap;
    EXPECT_TRUE(imap.get_AppendSeen());
    EXPECT_EQ(0, imap.get_AppendUid());
    EXPECT_EQ("LOGIN", text(&ClsImap::get_AuthMethod, imap));
    EXPECT_EQ("", text(&ClsImap::get_AuthzId, imap));
    EXPECT_TRUE(imap.get_AutoDownloadAttachments());
    EXPECT_TRUE(imap.get_AutoFix());
    EXPECT_EQ("", text(&ClsImap::get_ClientIpAddress, imap));
    // Both timeouts are in seconds: HttpProxyAnswerWithoutEnd sets a read timeout of 1 and gets an
    // error that speaks of 1000 ms.
    EXPECT_EQ(30, imap.get_ConnectTimeout());
    EXPECT_EQ("", text(&ClsImap::get_ConnectedToHost, imap));
    EXPECT_EQ("", text(&ClsImap::get_Domain, imap));
    EXPECT_EQ(0, imap.get_HeartbeatMs());
    EXPECT_FALSE(imap.get_KeepSessionLog());
    EXPECT_EQ("", text(&ClsImap::get_LastAppendedMime, imap));
    EXPECT_EQ("", text(&ClsImap::get_LastCommand, imap));
    EXPECT_EQ("", text(&ClsImap::get_LastIntermediateResponse, imap));
    EXPECT_EQ("", text(&ClsImap::get_LastResponse, imap));
    EXPECT_EQ("", text(&ClsImap::get_LoggedInUser, imap));
    EXPECT_EQ(0, imap.get_NumMessages());
    EXPECT_FALSE(imap.get_PeekMode());
    EXPECT_EQ(143, imap.get_Port());
    EXPECT_EQ(60, imap.get_ReadTimeout());
    // text() accepts only const getters, while this one is called directly on the object. Reading
    // it also replaces the log, as SearchCharsetAccessClearsTheLog shows.
    XString cs;
    imap.get_SearchCharset(cs);
    EXPECT_STREQ("UTF-8", cs.getUtf8());
    EXPECT_EQ("", text(&ClsImap::get_SelectedMailbox, imap));
    EXPECT_EQ(32767, imap.get_SendBufferSize());
    EXPECT_EQ(".", text(&ClsImap::get_SeparatorChar, imap));
    EXPECT_EQ("", text(&ClsImap::get_SessionLog, imap));
    EXPECT_EQ(0, imap.get_SoRcvBuf());
    EXPECT_EQ(0, imap.get_SoSndBuf());
    EXPECT_FALSE(imap.get_Ssl());
    EXPECT_EQ("DEFAULT", text(&ClsImap::get_SslProtocol, imap));
    EXPECT_FALSE(imap.get_SslServerCertVerified());
    EXPECT_FALSE(imap.get_StartTls());
    EXPECT_EQ(0, imap.get_UidNext());
    EXPECT_EQ(0, imap.get_UidValidity());
    EXPECT_FALSE(imap.IsLoggedIn());
    EXPECT_FALSE(imap.IsConnected());
}

// One object goes through all the puts, so each case starts from the value the case before it left
// behind. A put that was silently ignored would therefore show the previous value and fail.
TEST(ClsImapProperties, PutRules) {
    ClsImap imap;
    struct SendCase {
        // The size is clamped in three ways: zero and negative values become 65535, 1 to 299 are
        // raised to 300, and anything above 3000000 is cut to 3000000. Values in between are kept,
        // so 65536 stays 65536. Putting 0 does not bring back the initial 32767.
        int32_t put, get;
    } sends[] = {{0, 65535}, {-5, 65535},        {1, 300},           {299, 300},
                 {300, 300}, {3000000, 3000000}, {3000001, 3000000}, {65536, 65536}};
    for (const SendCase &c : sends) {
        imap.put_SendBufferSize(c.put);
        EXPECT_EQ(c.get, imap.get_SendBufferSize()) << c.put;
    }
    struct TextCase {
        // The charset is stored trimmed and in upper case, with tabs and line ends trimmed like
        // spaces: "\tutf-8\r\n" reads back as "UTF-8".
        const char *put, *get;
    } charsets[] = {{" auto ", "AUTO"},
                    {" iso-8859-1 ", "ISO-8859-1"},
                    {"\tutf-8\r\n", "UTF-8"},
                    {"windows-1252", "WINDOWS-1252"}};
    for (const TextCase &c : charsets) {
        XString x;
        imap.put_SearchCharset(xs(x, c.put));
        imap.get_SearchCharset(x);
        EXPECT_STREQ(c.get, x.getUtf8());
    }
    // Case, surrounding spaces and the space before the version do not matter, so " tls1.2 " reads
    // back as "TLS 1.2". A text that maps to no listed protocol gives DEFAULT: "tls13" comes right
    // after "TLS 1.1" here, and the earlier protocol is not kept.
    TextCase protocols[] = {{"TLS 1.0", "TLS 1.0"}, {" tls1.2 ", "TLS 1.2"}, {"SSL 3.0", "SSL 3.0"},
                            {"ssl20", "SSL 2.0"},   {"Tls 1.1", "TLS 1.1"},  {"tls13", "DEFAULT"},
                            {"", "DEFAULT"}};
    for (const TextCase &c : protocols) {
        XString x;
        imap.put_SslProtocol(xs(x, c.put));
        EXPECT_EQ(c.get, text(&ClsImap::get_SslProtocol, imap)) << c.put;
    }
    XString x;
    imap.put_ClientIpAddress(xs(x, "  http://10.1.2.3/ "));
    EXPECT_EQ("10.1.2.3", text(&ClsImap::get_ClientIpAddress, imap));
    imap.put_ConnectTimeout(7);
    EXPECT_EQ(7, imap.get_ConnectTimeout());
    imap.put_ReadTimeout(9);
    EXPECT_EQ(9, imap.get_ReadTimeout());
    // Unlike the charset, the method name is stored just as given, in its lower case.
    imap.put_AuthMethod(xs(x, "cram-md5"));
    EXPECT_EQ("cram-md5", text(&ClsImap::get_AuthMethod, imap));
    // A separator of two characters is accepted and read back unchanged. MailboxNameEncoding shows
    // the consequence: such a separator is not put in place of the separator placeholder.
    imap.put_SeparatorChar(xs(x, "ab"));
    EXPECT_EQ("ab", text(&ClsImap::get_SeparatorChar, imap));
    imap.put_Port(10143);
    EXPECT_EQ(10143, imap.get_Port());
    imap.put_AppendSeen(false);
    EXPECT_FALSE(imap.get_AppendSeen());
    imap.put_Domain(xs(x, "CORP"));
    EXPECT_EQ("CORP", text(&ClsImap::get_Domain, imap));
}

// The log describes the most recent member call, and even reading SearchCharset counts as one.
// Code that wants the reason for a failure must fetch it before it touches this property.
TEST(ClsImapProperties, SearchCharsetAccessClearsTheLog) {
    ClsImap imap;
    XString mb;
    // Fails for want of a connection, which leaves a known message in the log for the getter to
    // wipe out.
    EXPECT_FALSE(imap.SelectMailbox(xs(mb, "INBOX"), nullptr));
    EXPECT_NE(std::string::npos, lastError(imap).find("Not connected"));
    XString cs;
    imap.get_SearchCharset(cs);
    std::string log = lastError(imap);
    EXPECT_EQ(std::string::npos, log.find("Not connected"));
    EXPECT_NE(std::string::npos, log.find("get_SearchCharset"));
}

// Runs members of both kinds, those that need a login and those that also need a selected mailbox,
// on an object without a connection. The lambdas capture nothing, so they convert to plain
// function pointers and fit in a table. Members that return a set are reduced to whether the
// pointer is null; null is the expected result, so nothing is left to free.
TEST(ClsImapState, MessagesWhenNotConnected) {
    ClsImap imap;
    XString a, b;
    struct Member {
        const char *name;
        bool (*run)(ClsImap &);
        bool selected;
    } members[] = {
        {"SelectMailbox",
         [](ClsImap &i) {
             XString m;
             return i.SelectMailbox(xs(m, "INBOX"), nullptr);
         },
         false},
        {"CreateMailbox",
         [](ClsImap &i) {
             XString m;
             return i.CreateMailbox(xs(m, "X"), nullptr);
         },
         false},
        {"Noop", [](ClsImap &i) { return i.Noop(nullptr); }, false},
        {"AppendMime",
         [](ClsImap &i) {
             XString m, t;
             return i.AppendMime(xs(m, "X"), xs(t, "a"), nullptr);
         },
         false},
        {"Expunge", [](ClsImap &i) { return i.Expunge(nullptr); }, true},
        {"Search",
         [](ClsImap &i) {
             XString c;
             return i.Search(xs(c, "ALL"), false, nullptr) != nullptr;
         },
         true},
        {"GetAllUids", [](ClsImap &i) { return i.GetAllUids(nullptr) != nullptr; }, true},
        {"CheckForNewEmail", [](ClsImap &i) { return i.CheckForNewEmail(nullptr) != nullptr; }, true},
        {"Copy",
         [](ClsImap &i) {
             XString m;
             return i.Copy(1, false, xs(m, "X"), nullptr);
         },
         true},
        {"SetFlag",
         [](ClsImap &i) {
             XString f;
             return i.SetFlag(1, false, xs(f, "Seen"), 1, nullptr);
         },
         true},
    };
    for (const Member &m : members) {
        EXPECT_FALSE(m.run(imap)) << m.name;
        std::string log = lastError(imap);
        EXPECT_NE(std::string::npos, log.find("Not connected to an IMAP server.")) << m.name;
        EXPECT_NE(std::string::npos, log.find("Not in the authenticated state")) << m.name;
        // The state checks stop at the first level that fails. Expunge also needs a selected
        // mailbox, but without a login its log must not mention that second condition.
        EXPECT_EQ(std::string::npos, log.find("Not in the selected state")) << m.name;
        // Each call logs under its own member name, which also shows that the text comes from this
        // call and not from the row before.
        EXPECT_NE(std::string::npos, log.find(m.name)) << m.name;
    }
    // The refusals happen before any command is built, so after the whole table LastCommand is
    // still as empty as on a new object.
    EXPECT_EQ("", text(&ClsImap::get_LastCommand, imap));
}

// Walks one connection up through the states and checks at each step which condition Expunge
// reports as missing: first the login, then the selected mailbox.
TEST(ClsImapState, ConnectedButNotLoggedInThenNotSelected) {
    ScriptedServer srv;
    // The script expects a single command line. Had either refused Expunge been sent, the first
    // would have taken tag aaab and the LOGIN's place in the script, and the login below would not
    // go as planned.
    srv.send(kGreeting).readLine().send("aaab OK LOGIN done\r\n").untilClientCloses();
    int port = srv.start();
    ASSERT_NE(0, port);
    ClsImap imap;
    imap.put_Port(port);
    XString host, m, user, pw;
    ASSERT_TRUE(imap.Connect(xs(host, "127.0.0.1"), nullptr));
    // The greeting counts as a response, so it can be read before any command has been sent. The
    // comparison covers the 19 characters of "* OK scripted ready" and leaves open what follows
    // them.
    EXPECT_EQ("* OK scripted ready", text(&ClsImap::get_LastResponse, imap).substr(0, 19));
    EXPECT_EQ("127.0.0.1", text(&ClsImap::get_ConnectedToHost, imap));
    EXPECT_FALSE(imap.Expunge(nullptr));
    std::string log = lastError(imap);
    EXPECT_NE(std::string::npos, log.find("Connected to an IMAP server, but not logged in."));
    EXPECT_NE(std::string::npos, log.find("Not in the authenticated state"));

    ASSERT_TRUE(imap.Login(xs(user, "alice"), xs(pw, "secret1"), nullptr));
    EXPECT_TRUE(imap.IsLoggedIn());
    EXPECT_EQ("alice", text(&ClsImap::get_LoggedInUser, imap));
    EXPECT_NE(std::string::npos, lastError(imap).find("Success."));
    EXPECT_FALSE(imap.Expunge(nullptr));
    log = lastError(imap);
    EXPECT_EQ(std::string::npos, log.find("not logged in"));
    EXPECT_EQ(std::string::npos, log.find("Not in the authenticated state"));
    EXPECT_NE(std::string::npos, log.find("Not in the selected state"));
    // The missing state must be reported once, not repeated by each inner check that notices it.
    EXPECT_EQ("1", countOf(log, "Not in the selected state"));

    EXPECT_TRUE(imap.Disconnect(nullptr));
    EXPECT_FALSE(imap.IsLoggedIn());
    EXPECT_EQ("", text(&ClsImap::get_ConnectedToHost, imap));
    // Disconnecting an object that is already disconnected succeeds, so cleanup code need not
    // check the state first.
    EXPECT_TRUE(imap.Disconnect(nullptr));
    srv.finish();
}

// Covers the steps between a UTF-8 name and the bytes inside the quotes of a command: backslash
// escapes for quotes and backslashes, "&-" for an ampersand, and modified UTF-7 for the rest. For
// ü, U+00FC, the 16 bits 0000000011111100 are cut into 000000 001111 110000, which are A, P and w
// in base64, hence "&APw-".
TEST(ClsImapNames, MailboxNameEncoding) {
    struct Case {
        // The text 9SEPARATORCHAR9 inside a name stands for the separator, and is replaced only
        // when SeparatorChar is exactly one character. With "." the name x9SEPARATORCHAR9ä becomes
        // "x.&AOQ-"; with "" or "ab" the placeholder stays in the name as ordinary text.
        const char *separator, *name, *sent;
    } cases[] = {
        {".", "Sent Items", "Sent Items"},
        {".", "A&B", "A&-B"},
        {".", "say \"hi\"", "say \\\"hi\\\""},
        {".", "back\\slash", "back\\\\slash"},
        {".", "Entw\xC3\xBCrfe", "Entw&APw-rfe"},
        {"/", "\xC3\xA4pfel/\xC3\xB6l", "&AOQ-pfel/&APY-l"},
        {".", "\xC3\xA4pfel.\xC3\xB6l", "&AOQ-pfel.&APY-l"},
        {".", "x9SEPARATORCHAR9\xC3\xA4", "x.&AOQ-"},
        {"", "x9SEPARATORCHAR9\xC3\xA4", "x9SEPARATORCHAR9&AOQ-"},
        {"ab", "x9SEPARATORCHAR9\xC3\xA4", "x9SEPARATORCHAR9&AOQ-"},
        {".", "\xE6\x97\xA5\xE6\x9C\xAC", "&ZeVnLA-"},
    };
    for (const Case &c : cases) {
        ClsImap imap;
        XString sep;
        imap.put_SeparatorChar(xs(sep, c.separator));
        EXPECT_EQ(c.sent, encoded(imap, c.name)) << c.name;
    }
    ClsImap imap;
    // A CR or LF would end the command line early, and the server would take the rest of the name
    // as a new command. Such names are refused at the start, middle or end, and the refusal is in
    // the return value, so the returned text is not looked at.
    for (const char *bad : {"a\r\nb DELETE INBOX", "x\n", "\rx"}) {
        bool ok = true;
        encoded(imap, bad, &ok);
        EXPECT_FALSE(ok) << bad;
    }
}

// Blanks, line ends, quotes, slashes and backslashes are stripped from both ends in place, so a
// flag may be given as \Flagged, quoted or bare. The $ of a keyword is part of its name and stays.
// A text made up only of stripped characters ends up empty.
TEST(ClsImapNames, FlagNameCleaning) {
    struct Case {
        const char *in, *out;
    } cases[] = {{" \\Flagged ", "Flagged"},
                 {"\"$Keyword\"", "$Keyword"},
                 {"\\Seen", "Seen"},
                 {"\t/Junk\\/ \r\n", "Junk"},
                 {"", ""},
                 {"  \\ \" ", ""}};
    for (const Case &c : cases) {
        StringBuffer sb(c.in);
        ClsImap::cleanFlagName(sb);
        EXPECT_STREQ(c.out, sb.getString()) << c.in;
    }
}

// Turns the date of a mail header into IMAP's date-time in place. An empty result means the date
// could not be used: one without its weekday, or with an unknown month such as Foo, gives "". The
// day is padded to two places with a space, not a zero, and a long month name is cut to three
// letters, so "3 September" becomes " 3-Sep".
TEST(ClsImapNames, ImapDateForm) {
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"Tue, 1 Jan 2014 10:00:00 +0000", " 1-Jan-2014 10:00:00 +0000"},
        {"Wed, 15 October 2014 08:00:00 -0500", "15-Oct-2014 08:00:00 -0500"},
        {"15 Oct 2014 08:00:00 -0500", ""},
        {"Wed, 15 Foo 2014 08:00:00 -0500", ""},
        {"Mon,   3 September 2001 23:59:59 +0200", " 3-Sep-2001 23:59:59 +0200"},
        // IMAP's date-time takes only a numeric zone.
        {"Sun, 31 May 2020 00:00:00 GMT", "31-May-2020 00:00:00 +0000"},
        {"Sun, 31 May 2020 00:00:00 UT", "31-May-2020 00:00:00 +0000"},
        {"Mon, 1 Jun 2020 07:30:00 EDT", " 1-Jun-2020 07:30:00 -0400"},
        {"", ""},
    };
    for (const Case &c : cases) {
        StringBuffer sb(c.in);
        ClsImap::toImapDate(sb);
        EXPECT_STREQ(c.out, sb.getString()) << c.in;
    }
}

// Lines come out the same whether or not they were added with their own CRLF: one CRLF between
// lines and none after the last. All the cases share one client, so the final empty result set
// also shows that an earlier response is overwritten and does not linger.
TEST(ClsImapNames, LastResponseJoinsLines) {
    ClsImap imap;
    struct Case {
        std::vector<const char *> lines;
        const char *joined;
    } cases[] = {
        {{"* 3 EXISTS", "aaab OK done"}, "* 3 EXISTS\r\naaab OK done"},
        {{"* 3 EXISTS\r\n", "aaab OK done\r\n"}, "* 3 EXISTS\r\naaab OK done"},
        {{"aaab OK"}, "aaab OK"},
        {{}, ""},
    };
    for (const Case &c : cases) {
        ImapResultSet rs;
        for (const char *l : c.lines) rs.addLine(l);
        imap.setLastResponse(rs);
        EXPECT_EQ(c.joined, text(&ClsImap::get_LastResponse, imap));
    }
}

// Each row gives the settings before Connect and those expected after it. The rules can chain:
// port 110 with Ssl first becomes 143, and then the rule for 143 turns Ssl into StartTls. In the
// same way 995 becomes 993, whose own rule then switches Ssl on. With AutoFix off the settings
// stay as they were and the log only remarks on them.
TEST(ClsImapConnect, AutoFixRules) {
    struct Case {
        bool autoFix;
        int32_t port;
        bool ssl, startTls;
        int32_t portAfter;
        bool sslAfter, startTlsAfter;
        // Expected in the log in this order, which is the order in which the rules act.
        std::vector<const char *> messages;
    } cases[] = {
        {true,
         995,
         false,
         false,
         993,
         true,
         false,
         {"AutoFix: Port 995 is for POP3 over SSL/TLS.",
          "AutoFix: IMAP port 993 is traditionally for implicit"}},
        {true, 993, true, false, 993, true, false, {}},
        {true, 993, true, true, 993, true, false, {"AutoFix: IMAP port 993 is traditionally for implicit"}},
        {true, 143, true, true, 143, false, true, {"AutoFix: IMAP port 143 is traditionally NOT"}},
        // Ssl asked on 143 becomes STARTTLS, never a connection without TLS.
        {true, 143, true, false, 143, false, true, {"AutoFix: IMAP port 143 is traditionally NOT"}},
        {true,
         110,
         true,
         false,
         143,
         false,
         true,
         {"AutoFix: Port 110 is for POP3.", "AutoFix: IMAP port 143 is traditionally NOT"}},
        {true, 143, false, false, 143, false, false, {}},
        {true, 143, false, true, 143, false, true, {}},
        {false, 143, true, false, 143, true, false, {}},
        {true,
         110,
         false,
         false,
         143,
         false,
         false,
         {"AutoFix: Port 110 is for POP3.  Using standard IMAP port 143."}},
        {false, 995, false, false, 995, false, false, {"Port 995 is the POP3 SSL/TLS port, not IMAP."}},
        {false, 110, false, false, 110, false, false, {"Port 110 is the POP3 port, not IMAP."}},
        {false, 993, false, false, 993, false, false, {"Warning: Port 993 is normally SSL."}},
        {true, 25, false, false, 25, false, false, {"Port 25 is the SMTP port, not IMAP."}},
        {false, 465, false, false, 465, false, false, {"Port 465 is the SMTP SSL/TLS port, not IMAP."}},
        {true, 587, false, false, 587, false, false, {"Port 587 is the SMTP port, not IMAP."}},
    };
    for (const Case &c : cases) {
        // A new client for each row, because Connect changes the port and TLS properties that the
        // next row would otherwise inherit.
        ClsImap imap;
        imap.put_AutoFix(c.autoFix);
        imap.put_Port(c.port);
        imap.put_Ssl(c.ssl);
        imap.put_StartTls(c.startTls);
        imap.put_ConnectTimeout(2);
        // Nothing listens on these privileged loopback ports in the tests;
        // the connects that are attempted fail at once.
        XString host;
        EXPECT_FALSE(imap.Connect(xs(host, "127.0.0.1"), nullptr));
        EXPECT_EQ(c.portAfter, imap.get_Port()) << c.port;
        EXPECT_EQ(c.sslAfter, imap.get_Ssl()) << c.port;
        EXPECT_EQ(c.startTlsAfter, imap.get_StartTls()) << c.port;
        std::string log = lastError(imap);
        size_t at = 0;
        for (const char *msg : c.messages) {
            // The search starts where the previous message was found, so messages that are present
            // but in the wrong order fail too.
            size_t p = log.find(msg, at);
            EXPECT_NE(std::string::npos, p) << c.port << ": " << msg << "\n" << log;
            if (p != std::string::npos) at = p;
        }
        // What counts is the port after the fixes. 110 and 995 are refused only when AutoFix is
        // off, since otherwise they have already become 143 and 993. 25, 465 and 587 have no IMAP
        // counterpart in the rules and are refused with AutoFix on as well. 993 without Ssl brings
        // a warning but is still tried.
        bool refused = c.portAfter == 25 || c.portAfter == 110 || c.portAfter == 465 || c.portAfter == 587 ||
                       c.portAfter == 995;
        EXPECT_EQ(refused, log.find("An IMAP client must connect to the IMAP service.") != std::string::npos);
        // Tells the two kinds of failure apart: a refused port stops before any connect is made,
        // while a permitted one gets as far as one failed attempt.
        EXPECT_EQ(refused ? "0" : "1", countOf(log, "connect failed.")) << c.port;
        // The hint on how to switch the fixing off belongs with an actual change, so it is looked
        // for only in rows whose first message is an AutoFix one.
        if (c.messages.size() && std::string(c.messages[0]).find("AutoFix") == 0)
            EXPECT_NE(std::string::npos, log.find("To prevent auto-fix, set the AutoFix property = False/0"));
        if (c.messages.empty()) EXPECT_EQ(std::string::npos, log.find("AutoFix")) << c.port << "\n" << log;
    }
}

// The special rules for one provider depend on the host configured in the object, not on a name
// built into the client. The first client has it set and the second does not, and both are asked
// for the same host, in different letter case.
TEST(ClsImapConnect, ProviderRulesOnlyWhenConfigured) {
    ClsImap imap;
    imap.providerHost.setString("imap.provider.test");
    imap.providerDomain.setString("provider.test");
    imap.put_ConnectTimeout(1);
    XString host;
    // The name does not resolve (the test resolver has no such host); the
    // rules act before the connect.
    imap.Connect(xs(host, "IMAP.Provider.TEST"), nullptr);
    // All three settings change although Connect was called with the defaults: the port goes from
    // 143 to 993, Ssl is switched on and the separator goes from "." to "/". The host matched in
    // spite of its capitals.
    EXPECT_EQ(993, imap.get_Port());
    EXPECT_TRUE(imap.get_Ssl());
    EXPECT_EQ("/", text(&ClsImap::get_SeparatorChar, imap));
    EXPECT_NE(std::string::npos, lastError(imap).find("does not allow unencrypted connections"));

    ClsImap plain;
    plain.put_ConnectTimeout(1);
    plain.Connect(xs(host, "imap.provider.test"), nullptr);
    EXPECT_EQ(143, plain.get_Port());
    EXPECT_EQ(".", text(&ClsImap::get_SeparatorChar, plain));
}

// An HTTP proxy whose CONNECT answer never ends, by its size or by its pace:
// Connect fails within its timeouts with an error saying which bound ended
// it, and no IMAP byte is sent.
TEST(ClsImapConnect, HttpProxyAnswerWithoutEnd) {
    struct Case {
        int everyMs;  // between header lines (0: as fast as they go)
        const char *error;
    } cases[] = {
        {0, "The HTTP proxy's response head is longer than 65536 bytes"},
        {200, "The HTTP proxy's response head did not come complete within the read timeout (1000 ms)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.error);
        // Ends the proxy's handler, which runs at the same time as the client. The flag, the mutex
        // and the request are declared before the proxy, so they are destroyed after it and the
        // handler's references to them hold for as long as it exists.
        std::atomic<bool> done{false};
        std::mutex lock;
        std::string request;
        nettest::LoopbackPeer proxy([&](plat::SocketHandle s) {
            const std::string head = nettest::recvHead(s);
            {
                std::lock_guard<std::mutex> g(lock);
                request = head;
            }
            bool open = nettest::sendStr(s, "HTTP/1.1 200 OK\r\n");
            // Each line is 110 bytes: 8 for "X-More: ", 100 for the filler and 2 for the line end.
            // At full speed about 596 lines pass the 65536 byte bound. At one line every 200 ms
            // only about five arrive within a second, far below that bound, yet no single wait
            // comes near the timeout. So the limit has to cover the whole head and not each read.
            // The count of 100000 keeps the loop finite if neither bound worked.
            for (int i = 0; open && !done && i < 100000; ++i) {
                open = nettest::sendStr(s, "X-More: " + std::string(100, 'm') + "\r\n");
                if (c.everyMs) std::this_thread::sleep_for(std::chrono::milliseconds(c.everyMs));
            }
            while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        });
        ClsImap imap;
        XString text, host;
        imap.put_HttpProxyHostname(xs(text, "127.0.0.1"));
        imap.put_HttpProxyPort(proxy.port());
        // One second each, to keep the test short; the read timeout is also the 1000 ms quoted in
        // the expected message.
        imap.put_ConnectTimeout(1);
        imap.put_ReadTimeout(1);
        imap.put_Port(143);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(imap.Connect(xs(host, "imap.example.test"), nullptr));
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        // Set as soon as Connect has returned. Until then the handler holds the socket open, so
        // what ends the call is the client's own bound and not the proxy hanging up.
        done = true;
        const std::string log = lastError(imap);
        EXPECT_NE(std::string::npos, log.find(c.error)) << log;
        EXPECT_NE(std::string::npos, log.find("connect failed.")) << log;
        // Leaves room above the two timeouts of one second for a slow machine, and still catches a
        // client that goes on reading for as long as lines keep coming.
        EXPECT_LT(ms, 3000) << log;
        imap.Disconnect(nullptr);
        // The handler writes the request on another thread, so it is read under the same mutex.
        std::lock_guard<std::mutex> g(lock);
        // The CONNECT line must be the very first thing the proxy receives. It carries the host
        // name as given, so the client does not need to resolve it.
        EXPECT_EQ(0u, request.find("CONNECT imap.example.test:143 HTTP/1.1\r\n")) << request;
    }
}

TEST(ClsImapLogin, NotConnected) {
    // The spellings vary in case on purpose. Whatever the method, a login without a connection
    // must fail cleanly and leave no user name behind in LoggedInUser.
    for (const char *method : {"LOGIN", "plain", "Cram-Md5", "NTLM", "XOAUTH2"}) {
        ClsImap imap;
        XString m, u, p;
        imap.put_AuthMethod(xs(m, method));
        EXPECT_FALSE(imap.Login(xs(u, "alice"), xs(p, "pw"), nullptr)) << method;
        EXPECT_FALSE(imap.IsLoggedIn());
        EXPECT_EQ("", text(&ClsImap::get_LoggedInUser, imap));
        std::string log = lastError(imap);
        EXPECT_NE(std::string::npos, log.find("Failed.")) << method;
        EXPECT_EQ(std::string::npos, log.find("pw\"")) << method;
    }
}

// The bytes on the wire for LOGIN: name and password both escaped; the
// password never in the log.
TEST(ClsImapLogin, LoginEscapesNameAndPassword) {
    ScriptedServer srv;
    srv.send(kGreeting).readLine().send("aaab OK LOGIN done\r\n").untilClientCloses();
    ClsImap imap;
    imap.put_Port(srv.start());
    XString host, u, p;
    ASSERT_TRUE(imap.Connect(xs(host, "127.0.0.1"), nullptr));
    // Verbose logging is switched on just before Login, so the check that the password stays out
    // applies to the most detailed log of that call.
    imap.put_VerboseLogging(true);
    ASSERT_TRUE(imap.Login(xs(u, "al\"ice"), xs(p, "p\\w\"d"), nullptr));
    std::string log = lastError(imap);
    EXPECT_EQ(std::string::npos, log.find("p\\w"));
    imap.Disconnect(nullptr);
    // The script's last step waits for the client to close, so Disconnect has to come before
    // finish(), which hands back what the server received.
    std::string got = srv.finish();
    // Within a quoted string both the quote and the backslash need a backslash in front. The
    // password p\w"d therefore travels as p\\w\"d, and the name al"ice as al\"ice.
    EXPECT_NE(std::string::npos, got.find("aaab LOGIN \"al\\\"ice\" \"p\\\\w\\\"d\"\r\n")) << got;
}

// LOGINDISABLED announced on a connection without TLS, in the greeting's
// CAPABILITY code or in a CAPABILITY answer: Login fails saying why and
// sends nothing. The neighbours that announce no such capability (the word
// outside a CAPABILITY list, longer names holding it, a later complete list
// without it) still get their LOGIN.
TEST(ClsImapLogin, LoginDisabledSendsNoLogin) {
    struct Case {
        const char *greeting;
        const char *capabilityAnswer;  // to a CAPABILITY command first, or null
        bool refused;
    } cases[] = {
        {"* OK [CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED] ready\r\n", nullptr, true},
        {"* ok [capability imap4rev1 logindisabled] ready\r\n", nullptr, true},
        {"* PREAUTH [CAPABILITY IMAP4rev1 LOGINDISABLED] ready\r\n", nullptr, true},
        {kGreeting, "* CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED\r\n", true},
        {"* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready\r\n", "* OK [CAPABILITY IMAP4rev1 LOGINDISABLED] x\r\n",
         true},
        {"* OK LOGINDISABLED is no capability here\r\n", nullptr, false},
        {"* OK [ALERT] LOGINDISABLED\r\n", nullptr, false},
        {"* OK [CAPABILITY IMAP4rev1 XLOGINDISABLED LOGINDISABLEDX] ready\r\n", nullptr, false},
        {"* OK [CAPABILITY IMAP4rev1 LOGINDISABLED] ready\r\n", "* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\n", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.greeting) + (c.capabilityAnswer ? c.capabilityAnswer : ""));
        ScriptedServer srv;
        srv.send(c.greeting);
        // LOGIN is the client's first command and carries aaab, unless the row sends a CAPABILITY
        // command first. That one then takes aaab and moves the LOGIN to aaac.
        std::string loginTag = "aaab";
        if (c.capabilityAnswer) {
            srv.readLine().send(std::string(c.capabilityAnswer) + "aaab OK CAPABILITY done\r\n");
            loginTag = "aaac";
        }
        // When a refusal is expected, no answer is scripted for a LOGIN. The last step still takes
        // in whatever the client sends, so an unwanted LOGIN would show up in the comparison at
        // the end.
        if (!c.refused) srv.readLine().send(loginTag + " OK LOGIN done\r\n");
        srv.untilClientCloses();
        ClsImap imap;
        imap.put_Port(srv.start());
        XString host, cmd, resp, u, p;
        ASSERT_TRUE(imap.Connect(xs(host, "127.0.0.1"), nullptr)) << lastError(imap);
        if (c.capabilityAnswer)
            ASSERT_TRUE(imap.SendRawCommand(xs(cmd, "CAPABILITY"), resp, nullptr)) << lastError(imap);
        EXPECT_EQ(!c.refused, imap.Login(xs(u, "alice"), xs(p, "secretpw"), nullptr)) << lastError(imap);
        const std::string log = lastError(imap);
        EXPECT_EQ(c.refused, log.find("The server announced LOGINDISABLED") != std::string::npos) << log;
        if (c.refused) {
            // The message also has to name the ways out, STARTTLS or Ssl = true, since the login
            // can succeed once the connection is encrypted and the server lifts the ban.
            EXPECT_NE(std::string::npos, log.find("STARTTLS")) << log;
            EXPECT_NE(std::string::npos, log.find("Ssl = true")) << log;
            EXPECT_FALSE(imap.IsLoggedIn());
        }
        imap.Disconnect(nullptr);
        const std::string got = srv.finish();
        const std::string before = c.capabilityAnswer ? "aaab CAPABILITY\r\n" : "";
        // Compares everything the server received, not just a part of it. In a refused row that is
        // the CAPABILITY line or nothing at all, so neither the name nor the password has left the
        // client.
        EXPECT_EQ(c.refused ? before : before + loginTag + " LOGIN \"alice\" \"secretpw\"\r\n", got);
    }
}

// AUTHENTICATE NTLM against a server whose challenge asks for neither
// extended session security nor 0x400: the LM field that arrives is a copy
// of the NT response, never the LM-hash response of the password. With
// extended session security it is the client challenge and zeros.
TEST(ClsImapLogin, NtlmSendsNoLmHashResponse) {
    // Of the four flag sets only 0x00088205 contains 0x80000, the bit for extended session
    // security. 0x00000605 contains 0x400 and must still bring the copy of the NT response.
    for (uint32_t flags : {0x00000205u, 0x00008207u, 0x00000605u, 0x00088205u}) {
        SCOPED_TRACE(flags);
        ScriptedServer srv;
        // The exchange takes three client lines but a single tag: AUTHENTICATE carries aaab, while
        // the two messages after it answer the server's "+" lines and have no tag of their own.
        // The server's challenge goes out in the second "+" line.
        srv.send(kGreeting)
            .readLine()
            .send("+\r\n")
            .readLine()
            .send("+ " + nettest::exampleType2B64(flags) + "\r\n")
            .readLine()
            .send("aaab OK NTLM done\r\n")
            .untilClientCloses();
        ClsImap imap;
        imap.put_Port(srv.start());
        XString host, m, u, p;
        ASSERT_TRUE(imap.Connect(xs(host, "127.0.0.1"), nullptr)) << lastError(imap);
        imap.put_AuthMethod(xs(m, "NTLM"));
        EXPECT_TRUE(imap.Login(xs(u, "User"), xs(p, "Password"), nullptr)) << lastError(imap);
        imap.Disconnect(nullptr);
        const std::string got = srv.finish();
        ASSERT_EQ(0u, got.find("aaab AUTHENTICATE NTLM\r\n")) << got;
        // The line "aaab AUTHENTICATE NTLM" with its CRLF is 24 bytes long, so the first NTLM
        // message starts at offset 24. The one with the responses starts two bytes after that
        // message's line end.
        const size_t type1End = got.find("\r\n", 24);
        ASSERT_NE(std::string::npos, type1End) << got;
        std::string lm, nt;
        ASSERT_TRUE(nettest::type3Responses(got.substr(type1End + 2), lm, nt)) << got;
        EXPECT_NE(nettest::kExampleLmHashResponse, lm);
        if (flags & 0x80000) {
            // The field is compared as hex digits. The first 16 are the 8 bytes of the client
            // challenge, and the 32 after them must be zeros.
            EXPECT_EQ(std::string(32, '0'), lm.substr(16));
        } else {
            // Without extended session security the NT response depends only on the password and
            // the server's fixed challenge, so it can be compared with a known value. The LM field
            // must then repeat it.
            EXPECT_EQ(nettest::kExampleNtResponse, nt);
            EXPECT_EQ(nt, lm);
        }
    }
}

// A refused SELECT is tried again in two steps: first with the other separator in force, then with
// the separators in the path itself swapped. The first retry sends the same bytes here because the
// name is plain ASCII, so only the third command, with "INBOX.Archive", can get a different
// answer.
TEST(ClsImapMailboxes, SeparatorLadderForSelect) {
    ScriptedServer srv;
    loggedIn(srv)
        .readLine()
        .send("aaac NO no such mailbox\r\n")  // INBOX/Archive with "."
        .readLine()
        .send("aaad NO no such mailbox\r\n")  // the same text with "/"
        .readLine()
        .send(
            "* 2 EXISTS\r\n* OK [UIDVALIDITY 77] ok\r\n* OK [UIDNEXT 4392] next\r\naaae OK [READ-WRITE] "
            "done\r\n")
        .untilClientCloses();
    ClsImap imap;
    ASSERT_TRUE(connectAndLogin(imap, srv));
    XString mb;
    EXPECT_TRUE(imap.SelectMailbox(xs(mb, "INBOX/Archive"), nullptr));
    // The retries leave no trace in the properties. SelectedMailbox keeps the name the caller
    // gave, not the swapped one that worked, and SeparatorChar is back at ".".
    EXPECT_EQ("INBOX/Archive", text(&ClsImap::get_SelectedMailbox, imap));
    EXPECT_EQ(".", text(&ClsImap::get_SeparatorChar, imap));
    EXPECT_EQ(4392, imap.get_UidNext());
    EXPECT_EQ(77, imap.get_UidValidity());
    EXPECT_EQ(2, imap.get_NumMessages());
    std::string log = lastError(imap);
    EXPECT_NE(std::string::npos, log.find("Retry using / for the separator char..."));
    EXPECT_NE(std::string::npos, log.find("Retry using . instead of / in the mailbox path..."));
    imap.Disconnect(nullptr);
    std::string got = srv.finish();
    EXPECT_NE(std::string::npos, got.find("aaac SELECT \"INBOX/Archive\"\r\n"));
    EXPECT_NE(std::string::npos, got.find("aaad SELECT \"INBOX/Archive\"\r\n"));
    EXPECT_NE(std::string::npos, got.find("aaae SELECT \"INBOX.Archive\"\r\n"));
}

TEST(ClsImapMailboxes, NoRetriesWithoutAnAnswerOrForPlainNames) {
    {
        // The server closes the connection in place of an answer. The name holds both separators
        // and could be varied, but retries are for a mailbox the server has refused, not for a
        // lost connection.
        ScriptedServer srv;
        loggedIn(srv).readLine().close();
        ClsImap imap;
        ASSERT_TRUE(connectAndLogin(imap, srv));
        XString mb;
        EXPECT_FALSE(imap.SelectMailbox(xs(mb, "a/b.c"), nullptr));
        EXPECT_EQ(std::string::npos, lastError(imap).find("Retry"));
        srv.finish();
    }
    {
        // Here the server does answer NO, but "Plain" holds neither '/' nor '.', so there is no
        // other spelling to try. The UIDNEXT code without a number in that answer must leave the
        // property at 0.
        ScriptedServer srv;
        loggedIn(srv).readLine().send("aaac NO [UIDNEXT] nope\r\n").untilClientCloses();
        ClsImap imap;
        ASSERT_TRUE(connectAndLogin(imap, srv));
        XString mb;
        EXPECT_FALSE(imap.SelectMailbox(xs(mb, "Plain"), nullptr));
        std::string log = lastError(imap);
        EXPECT_EQ(std::string::npos, log.find("Retry"));
        EXPECT_NE(std::string::npos, log.find("Failed to select/examine mailbox"));
        EXPECT_EQ("1", countOf(log, "imapSelectResponse"));
        EXPECT_EQ(0, imap.get_UidNext());
        imap.Disconnect(nullptr);
        srv.finish();
    }
}

// DELETE, RENAME and COPY never send a name with '/' and '.' swapped: that
// name could be another, existing mailbox.
TEST(ClsImapMailboxes, DestructiveCommandsKeepTheName) {
    ScriptedServer srv;
    loggedIn(srv)
        .readLine()
        .send("aaac NO no\r\n")  // DELETE, SeparatorChar "."
        .readLine()
        .send("aaad NO no\r\n")  // DELETE retried with "/" (same bytes)
        .readLine()
        .send("aaae NO no\r\n")  // RENAME
        .readLine()
        .send("aaaf NO no\r\n")  // RENAME with "/"
        .untilClientCloses();
    ClsImap imap;
    ASSERT_TRUE(connectAndLogin(imap, srv));
    XString a, b;
    // Sent twice with the same bytes, once for each separator setting, and then given up, where
    // SelectMailbox would go on to swap the separators in the path.
    EXPECT_FALSE(imap.DeleteMailbox(xs(a, "Archive/2019"), nullptr));
    EXPECT_EQ(".", text(&ClsImap::get_SeparatorChar, imap));
    EXPECT_FALSE(imap.RenameMailbox(xs(a, "x/y"), xs(b, "z"), nullptr));
    imap.Disconnect(nullptr);
    std::string got = srv.finish();
    // The server keeps recording until the client closes, so a third attempt with the swapped name
    // would be found here even though the script has no answer for it.
    EXPECT_EQ(std::string::npos, got.find("Archive.2019")) << got;
    EXPECT_EQ(std::string::npos, got.find("\"x.y\"")) << got;
    EXPECT_EQ("2", countOf(got, "DELETE \"Archive/2019\""));
}

// One session takes the tags from aaac to aaah: SELECT, two searches, a raw command, LOGOUT and a
// raw AUTHENTICATE. LOGOUT uses up aaag although the server answers it with just a BYE, which is
// why the last answer carries aaah.
TEST(ClsImapMessages, RefusedSearchIsAFailureAndRawCommands) {
    ScriptedServer srv;
    loggedIn(srv)
        .readLine()
        .send("* 1 EXISTS\r\naaac OK [READ-WRITE] selected\r\n")
        .readLine()
        .send("aaad BAD Error in IMAP command SEARCH\r\n")
        .readLine()
        .send("* SEARCH 4 9\r\naaae OK done\r\n")
        .readLine()
        .send("aaaf BAD what\r\n")
        .readLine()
        .send("* BYE logging out\r\n")
        .readLine()
        .send("aaah OK authenticated\r\n")
        .untilClientCloses();
    ClsImap imap;
    ASSERT_TRUE(connectAndLogin(imap, srv));
    XString mb, c, resp;
    ASSERT_TRUE(imap.SelectMailbox(xs(mb, "INBOX"), nullptr));
    // A search the server rejects gives null, which keeps it apart from a search that ran and
    // matched nothing.
    EXPECT_EQ(nullptr, imap.Search(xs(c, "BOGUS"), false, nullptr));
    EXPECT_NE(std::string::npos, lastError(imap).find("Failed."));
    ClsMessageSet *set = imap.Search(xs(c, "ALL"), false, nullptr);
    ASSERT_NE(nullptr, set);
    // The second argument of Search asks for UIDs. With false the numbers are message sequence
    // numbers, and the set says so.
    EXPECT_FALSE(set->get_HasUids());
    XString t;
    set->ToCompactString(t);
    EXPECT_STREQ("4,9", t.getUtf8());
    // The caller owns the set that Search returns.
    delete set;
    // A raw command answered BAD is a success carrying the answer.
    EXPECT_TRUE(imap.SendRawCommand(xs(c, "XYZZY"), resp, nullptr));
    EXPECT_STREQ("aaaf BAD what", resp.getUtf8());
    // A raw AUTH... command answered OK counts as a login; the log of the
    // member before is kept.
    imap.Logout(nullptr);
    // Logout clears the login state without closing the connection in this exchange, which lets
    // the raw AUTHENTICATE below go out over the same socket.
    EXPECT_FALSE(imap.IsLoggedIn());
    EXPECT_TRUE(imap.SendRawCommand(xs(c, "AUTHENTICATE X"), resp, nullptr));
    EXPECT_TRUE(imap.IsLoggedIn());
    std::string log = lastError(imap);
    EXPECT_NE(std::string::npos, log.find("Looks like authentication was successful.."));
    EXPECT_NE(std::string::npos, log.find("SendRawCommand"));
    EXPECT_NE(std::string::npos, log.find("Logout"));
    imap.Disconnect(nullptr);
    srv.finish();
}

// The new mail of a check is the mail whose UIDs are at least the UIDNEXT
// before it. A range n:* always names the mailbox's last message (RFC 3501
// 6.4.8), so when the mail that came meanwhile is expunged again the server
// names an old message, which is left out. Without a UIDNEXT before, the
// RECENT messages are the answer as the server gives them.
TEST(ClsImapMessages, NewMailIsMailAtOrAboveThePreviousUidNext) {
    struct Case {
        const char *name;
        const char *uidNext;   // the UIDNEXT of the first SELECT, "" for none
        const char *search;    // the untagged part of the search's answer
        const char *criteria;  // the search sent
        const char *found;     // the set returned, compact
    } cases[] = {
        {"only an old message", "31", "* SEARCH 30\r\n", "UID SEARCH UID 31:*", ""},
        {"one new message", "31", "* SEARCH 31\r\n", "UID SEARCH UID 31:*", "31"},
        {"several, an old one among them", "31", "* SEARCH 30 31 33\r\n", "UID SEARCH UID 31:*", "31,33"},
        {"several new ones", "31", "* SEARCH 31 32 34\r\n", "UID SEARCH UID 31:*", "31:32,34"},
        {"none", "31", "* SEARCH\r\n", "UID SEARCH UID 31:*", ""},
        {"no UIDNEXT before: the recent messages", "", "* SEARCH 5 7\r\n", "UID SEARCH RECENT", "5,7"},
    };
    for (const Case &c : cases) {
        // A row without a UIDNEXT leaves the whole response code out of the first SELECT's answer,
        // so the client has no earlier value to search from.
        const std::string first =
            std::string("* 3 EXISTS\r\n") +
            (*c.uidNext ? std::string("* OK [UIDNEXT ") + c.uidNext + "] next\r\n" : "");
        ScriptedServer srv;
        // The check selects the mailbox again and then searches, so its answers carry aaad and
        // aaae. The second SELECT reports UIDNEXT 35, but the search must start from the 31 seen
        // before it. A client that used the fresh value would send UID 35:* and miss the new mail.
        loggedIn(srv)
            .readLine()
            .send(first + "aaac OK [READ-WRITE] selected\r\n")
            .readLine()
            .send("* 3 EXISTS\r\n* OK [UIDNEXT 35] next\r\naaad OK [READ-WRITE] selected\r\n")
            .readLine()
            .send(std::string(c.search) + "aaae OK done\r\n")
            .untilClientCloses();
        ClsImap imap;
        ASSERT_TRUE(connectAndLogin(imap, srv)) << c.name;
        XString mb;
        ASSERT_TRUE(imap.SelectMailbox(xs(mb, "INBOX"), nullptr)) << c.name;
        std::unique_ptr<ClsMessageSet> set(imap.CheckForNewEmail(nullptr));
        // Finding no new mail is still a success, so even the rows that expect nothing require a
        // set; null is kept for failure.
        ASSERT_NE(nullptr, set) << c.name << lastError(imap);
        EXPECT_TRUE(set->get_HasUids()) << c.name;
        // An empty set is checked by its count instead of its compact text. In that text
        // neighbouring UIDs are joined into ranges: 31, 32 and 34 give "31:32,34".
        EXPECT_EQ(c.found, set->get_Count() ? compact(set.get()) : "") << c.name;
        imap.Disconnect(nullptr);
        const std::string sent = srv.finish();
        EXPECT_NE(std::string::npos, sent.find(std::string("aaae ") + c.criteria + "\r\n")) << c.name << sent;
    }
}

// The charset chosen for non-ASCII search terms and the bytes sent in the
// literal, as the server receives them.
TEST(ClsImapMessages, SearchCharsetChoice) {
    struct Case {
        // The term is always written in UTF-8, and bytes is the same term in the charset chosen.
        // Some literals are split before an "e" because a hex escape takes every hex digit that
        // follows it, and e is one.
        const char *setting, *term, *charset, *bytes;
    } cases[] = {
        {"UTF-8",
         "Gr\xC3\xBC\xC3\x9F"
         "e",
         "UTF-8",
         "Gr\xC3\xBC\xC3\x9F"
         "e"},
        {"AUTO", "\xCE\xB1\xCE\xB2", "ISO-8859-7", "\xE1\xE2"},
        {"AUTO", "K\xC3\xB6ln", "ISO-8859-1", "K\xF6ln"},
        {"AUTO", "\xC3\xB3\xC5\x82", "ISO-8859-2", "\xF3\xB3"},
        {"AUTO", "\xE2\x82\xAC", "UTF-8", "\xE2\x82\xAC"},
        {"windows-1252", "\xE2\x82\xAC", "WINDOWS-1252", "\x80"},
    };
    for (const Case &c : cases) {
        std::string bytes = c.bytes;
        // The number in braces counts the bytes after conversion: "Köln" is 4 bytes in ISO-8859-1
        // but 5 in UTF-8. A wrong count would make the server cut the literal short or wait for
        // more.
        std::string head = std::string("aaad SEARCH CHARSET ") + c.charset + " SUBJECT {" +
                           std::to_string(bytes.size()) + "}\r\n";
        ScriptedServer srv;
        loggedIn(srv)
            .readLine()
            .send("* 2 EXISTS\r\naaac OK [READ-WRITE] selected\r\n")
            .readLine()
            .send("+ go on\r\n")
            .readLine()
            .send("* SEARCH 2\r\naaad OK done\r\n")
            .untilClientCloses();
        ClsImap imap;
        ASSERT_TRUE(connectAndLogin(imap, srv));
        XString mb, cs, crit;
        ASSERT_TRUE(imap.SelectMailbox(xs(mb, "INBOX"), nullptr));
        imap.put_SearchCharset(xs(cs, c.setting));
        std::string criteria = std::string("SUBJECT ") + c.term;
        ClsMessageSet *set = imap.Search(xs(crit, criteria.c_str()), false, nullptr);
        EXPECT_EQ("2", compact(set)) << c.charset;
        delete set;
        imap.Disconnect(nullptr);
        std::string got = srv.finish();
        // Head, literal and line end must follow each other without a gap in what the client sent.
        // The server's "+ go on" between them is not part of the received text.
        EXPECT_NE(std::string::npos, got.find(head + bytes + "\r\n")) << c.charset << "\n" << got;
    }
}

// One object used from several threads: every member call holds the lock.
TEST(ClsImapThreads, MembersSerialised) {
    ClsImap imap;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value, because the loop changes t while the threads are
        // already running.
        threads.emplace_back([&imap, t] {
            for (int i = 0; i < 100; ++i) {
                XString x;
                imap.put_SearchCharset(xs(x, t % 2 ? "auto" : "utf-8"));
                imap.get_SearchCharset(x);
                imap.SelectMailbox(xs(x, "INBOX"), nullptr);
                imap.IsLoggedIn();
                imap.IsConnected();
            }
        });
    }
    for (std::thread &th : threads) th.join();
    XString cs;
    imap.get_SearchCharset(cs);
    EXPECT_TRUE(std::string(cs.getUtf8()) == "AUTO" || std::string(cs.getUtf8()) == "UTF-8");
}

// The security members given nothing they can use: each fails (or, for the
// ones the table says, succeeds) in its frame, no secret reaches the log, and
// nothing else changes.
TEST(ClsImapSecurity, MembersWithoutUsableInput) {
    ClsImap imap;
    XString a, b, empty;
    struct Member {
        const char *name;
        bool (*run)(ClsImap &);
        bool result;
        const char *message;
    } members[] = {
        {"SshTunnel",
         [](ClsImap &i) {
             XString h;
             // Nothing listens on the port, so the tunnel fails at its connect. The next row then
             // tries to authenticate without a tunnel.
             return i.SshTunnel(xs(h, "127.0.0.1"), nettest::unusedPort(), nullptr);
         },
         false, "Failed."},
        {"SshAuthenticatePw",
         [](ClsImap &i) {
             XString u, p;
             return i.SshAuthenticatePw(xs(u, "u"), xs(p, "sshsecret"), nullptr);
         },
         false, "Failed."},
        {"SetSslClientCertPem",
         [](ClsImap &i) {
             XString p, w;
             return i.SetSslClientCertPem(xs(p, "x.pem"), xs(w, "pemsecret"));
         },
         false, "Failed."},
        {"SetSslClientCertPfx",
         [](ClsImap &i) {
             XString p, w;
             return i.SetSslClientCertPfx(xs(p, "x.pfx"), xs(w, "pfxsecret"));
         },
         false, "Failed."},
        {"SetSslClientCert", [](ClsImap &i) { return i.SetSslClientCert(nullptr); }, true, "Success."},
        {"SetDecryptCert2", [](ClsImap &i) { return i.SetDecryptCert2(nullptr, nullptr); }, false,
         "No internal cert object."},
        {"AddPfxSourceData",
         [](ClsImap &i) {
             // The buffer holds no bytes, so the failure comes from the PFX data itself and not
             // from a wrong password.
             DataBuffer d;
             XString w;
             return i.AddPfxSourceData(d, xs(w, "pfxsecret"));
         },
         false, "Failed."},
        {"AddPfxSourceFile",
         [](ClsImap &i) {
             XString p, w;
             return i.AddPfxSourceFile(xs(p, "/nonexistent/x.pfx"), xs(w, "pfxsecret"));
         },
         false, "Failed."},
        {"SetCSP",
         [](ClsImap &i) {
             XString s;
             return i.SetCSP(xs(s, ""));
         },
         true, "serializedCSP"},
    };
    for (const Member &m : members) {
        EXPECT_EQ(m.result, m.run(imap)) << m.name;
        std::string log = lastError(imap);
        EXPECT_NE(std::string::npos, log.find(m.name)) << m.name;
        EXPECT_NE(std::string::npos, log.find(m.message)) << m.name << "\n" << log;
        EXPECT_EQ(std::string::npos, log.find("secret")) << m.name;
    }
    // No TLS connection has been made, so there is no certificate to hand out; the reason is in
    // the log and the result is null.
    EXPECT_EQ(nullptr, imap.GetSslServerCert());
    EXPECT_NE(std::string::npos, lastError(imap).find("No SSL server certificate."));
    EXPECT_FALSE(imap.get_SslServerCertVerified());
    // A text that does not load leaves the settings of a default provider.
    ClsCsp fresh;
    CryptoSettings2 defaults;
    Logger quiet;
    fresh.cspSettings(defaults, quiet);
    EXPECT_STREQ(imap.cryptoSettings().cspProviderName.getString(), defaults.cspProviderName.getString());
}

// openssl-made PFX files whose key is in a scheme or cipher the library lacks
// (the key bag is the last bag) load through none of the PFX members: each
// fails in its frame, with the scheme or cipher named in the log, instead of
// giving certificates without their key. The same file with its key in AES
// loads through each.
TEST(ClsImapSecurity, PfxWhoseKeyCannotBeDecryptedFails) {
    // The files are made by the openssl program at run time, so without it the test is skipped
    // instead of reported as a failure.
    if (!testsupport::haveProgram("openssl")) GTEST_SKIP() << "openssl is not available";
    const std::string dir = testsupport::makeTempDir("imappfx");
    // One key and certificate serve all four PFX files, so the files differ only in how their
    // contents are encrypted.
    ASSERT_EQ(0, testsupport::runOracle("cd '" + dir +
                                        "' && openssl req -x509 -newkey rsa:1024 -nodes -keyout key.pem "
                                        "-out cert.pem -subj /CN=Client -days 2 >/dev/null 2>&1")
                     .exitCode);
    const struct {
        const char *file;
        const char *options;
        // This field decides what a row expects: with an OID each member must fail and name it in
        // the log, while null means that each must succeed.
        const char *oid;  // of what is lacking; null when the key decrypts
    } files[] = {
        {"camellia.pfx", "-keypbe CAMELLIA-128-CBC", "1.2.392.200011.61.1.1.1.2"},
        {"aria.pfx", "-keypbe ARIA-128-CBC", "1.2.410.200046.1.1.2"},
        {"pbes1.pfx", "-legacy -keypbe PBE-SHA1-DES", "1.2.840.113549.1.5.10"},
        {"aes.pfx", "-keypbe AES-256-CBC", nullptr},
    };
    for (const auto &f : files) {
        SCOPED_TRACE(f.file);
        const std::string path = dir + "/" + f.file;
        ASSERT_EQ(0, testsupport::runOracle("cd '" + dir +
                                            "' && openssl pkcs12 -export -in cert.pem -inkey "
                                            "key.pem -passout pass:pfxsecret -out " +
                                            f.file + " " + f.options)
                         .exitCode);
        DataBuffer bytes;
        ASSERT_TRUE(bytes.loadFileUtf8(path.c_str(), nullptr));
        // A new client for each file, so that a source added from one file cannot influence the
        // next.
        ClsImap imap;
        // The member call is an argument, so it has finished by the time the body reads the log.
        // That log covers just the latest call, which is why each member goes through its own
        // expect().
        auto expect = [&](const char *member, bool ok) {
            EXPECT_EQ(f.oid == nullptr, ok) << member;
            const std::string log = lastError(imap);
            EXPECT_NE(std::string::npos, log.find(member)) << log;
            if (f.oid != nullptr) {
                EXPECT_NE(std::string::npos, log.find("Cannot password decrypt using this algorithm")) << log;
                EXPECT_NE(std::string::npos, log.find(f.oid)) << log;
            }
            EXPECT_EQ(std::string::npos, log.find("pfxsecret")) << member;
        };
        XString p, w;
        expect("SetSslClientCertPfx", imap.SetSslClientCertPfx(xs(p, path.c_str()), xs(w, "pfxsecret")));
        expect("AddPfxSourceFile", imap.AddPfxSourceFile(xs(p, path.c_str()), xs(w, "pfxsecret")));
        expect("AddPfxSourceData", imap.AddPfxSourceData(bytes, xs(w, "pfxsecret")));
    }
}
