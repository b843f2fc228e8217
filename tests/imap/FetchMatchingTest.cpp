// Every fetch member against a scripted server that answers the way IMAP
// allows: items in any order, the UID before or after a literal, flag
// updates and EXISTS between answers, a message's items over two responses
// and a flag update after them, answers in another order than asked,
// segments cut anywhere. Each message asked for comes with its own data or
// fails; none is lost, doubled or taken from another message, and the
// session stays in step.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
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
#include "tests/imap/ClientTestText.h"
#include "tests/imap/ImapTestLog.h"
#include "tests/imap/ScriptedServer.h"

namespace {

using imaptest::lastError;
using imaptest::xs;

// The tag of the n-th command of a session (0: LOGIN, "aaab").
std::string tagAt(int n) {
    std::string t(4, 'a');
    for (int v = n + 1, i = 3; i >= 0; --i, v /= 26) t[i] = static_cast<char>('a' + v % 26);
    return t;
}

bool has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

size_t count(const std::string &hay, const std::string &needle) {
    size_t n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
    return n;
}

// A session's script: greeting, LOGIN, SELECT of `exists` messages, then
// one answer per command, each ended by its tagged OK.
class Session {
public:
    explicit Session(int exists) {
        m_srv.send("* OK IMAP4rev1 scripted\r\n")
            .readLine()
            .send(tagAt(0) + " OK LOGIN done\r\n")
            .readLine()
            .send("* " + std::to_string(exists) + " EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n" + tagAt(1) +
                  " OK [READ-WRITE] SELECT done\r\n");
    }
    // The answer to the next command: the untagged part, then its tagged OK;
    // `cuts` are offsets where the bytes are sent as separate segments.
    Session &answer(const std::string &untagged, const std::vector<size_t> &cuts = {}) {
        const std::string all = untagged + tagAt(m_next++) + " OK done\r\n";
        m_srv.readLine();
        size_t from = 0;
        for (size_t cut : cuts) {
            if (cut <= from || cut >= all.size()) continue;
            m_srv.send(all.substr(from, cut - from)).wait(15);
            from = cut;
        }
        m_srv.send(all.substr(from));
        return *this;
    }
    // The untagged part of the next command's answer, then a close before
    // its tagged line.
    Session &answerThenClose(const std::string &untagged) {
        m_srv.readLine();
        if (!untagged.empty()) m_srv.send(untagged).wait(15);
        m_srv.close();
        return *this;
    }
    bool open(ClsImap &imap) {
        m_srv.untilClientCloses();
        const int port = m_srv.start();
        if (!port) return false;
        imap.put_Port(port);
        imap.put_ReadTimeout(5);
        XString host, user, pw, box;
        return imap.Connect(xs(host, "127.0.0.1"), nullptr) &&
               imap.Login(xs(user, "alice"), xs(pw, "pw"), nullptr) &&
               imap.SelectMailbox(xs(box, "INBOX"), nullptr);
    }
    // Every byte the client sent, once it has closed the connection.
    std::string sent(ClsImap &imap) {
        imap.Disconnect(nullptr);
        return m_srv.finish();
    }

private:
    ScriptedServer m_srv;
    int m_next = 2;
};

// ---- the mailbox: three messages, the third with a PDF attachment ----

struct Message {
    int seq, uid;
    std::string flags, date, header, mime, structure, part1Mime, part1, part2;
};

const std::vector<Message> &mailbox() {
    static const std::vector<Message> box = [] {
        std::vector<Message> m(3);
        const char *plain = "(\"text\" \"plain\" (\"charset\" \"us-ascii\") NIL NIL \"7bit\" ";
        m[0].header = "From: a@example.test\r\nSubject: one\r\n\r\n";
        m[0].mime = m[0].header + "first body\r\n";
        m[0].structure = std::string(plain) + "12 1 NIL NIL NIL NIL)";
        m[0].flags = "\\Seen";
        m[1].header = "From: b@example.test\r\nSubject: two (UID 12) BODY[] {9}\r\n\r\n";
        m[1].mime = m[1].header + "* 3 FETCH (UID 12 FLAGS ())\r\nsecond\r\n";
        m[1].structure = std::string(plain) + "36 2 NIL NIL NIL NIL)";
        m[1].flags = "\\Answered $Label1";
        m[2].header =
            "From: c@example.test\r\nSubject: three\r\nMIME-Version: 1.0\r\n"
            "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n";
        m[2].part1Mime = "Content-Type: text/plain; charset=us-ascii\r\n\r\n";
        m[2].part1 = "three\r\n";
        m[2].part2 = "JVBERi0xLjQK";
        m[2].mime = m[2].header + "--b\r\n" + m[2].part1Mime + m[2].part1 +
                    "--b\r\nContent-Type: application/pdf; name=\"a.pdf\"\r\n"
                    "Content-Disposition: attachment; filename=\"a.pdf\"\r\n"
                    "Content-Transfer-Encoding: base64\r\n\r\n" +
                    m[2].part2 + "\r\n--b--\r\n";
        m[2].structure =
            std::string("(") + plain +
            "7 1 NIL NIL NIL NIL)(\"application\" \"pdf\" (\"name\" \"a.pdf\") NIL NIL \"base64\" 12 NIL "
            "(\"attachment\" (\"filename\" \"a.pdf\")) NIL NIL) \"mixed\" (\"boundary\" \"b\") NIL NIL NIL)";
        m[2].flags = "";
        for (int i = 0; i < 3; ++i) {
            m[i].seq = i + 1;
            m[i].uid = 10 + i;
            m[i].date = "0" + std::to_string(i + 1) + "-Dec-2026 10:00:00 +0000";
        }
        return m;
    }();
    return box;
}

// ---- answers, and the ways of saying the same thing ----

struct Item {
    std::string name, value;
    bool literal;
};

struct Way {
    const char *name;
    bool itemsLate;              // every item that is no literal after the literals, in reverse order
    bool uidLast;                // the UID item last, after the literals
    bool unsolicited;            // a flag update (same flags) and an EXISTS (same count) before each response
    bool reversed;               // the responses of a multi-message answer in reverse order
    bool split;                  // the answer sent in segments cut inside counts, line ends and literals
    bool itemsReversed = false;  // every item of a response in reverse order
    bool quoted = false;         // body sections as quoted strings of the same bytes, empty ones as ""
    bool emptyNil = false;       // empty body sections as NIL
    bool expunge = false;        // in a UID command, an EXPUNGE of message 1 before the first response
                                 // of a later message, whose numbers then go down by one
    int halves = 0;              // 1: each message's items split over two responses, the first half
                                 // first (in a UID command each names the UID); 2: the second half first
    bool lateFlags = false;      // a message's answer carries other flags, and a flag update with its
                                 // own flags follows it
};

const Way kPlain = {"plain", false, false, false, false, false};

// A body section's bytes as a quoted string: quotes and backslashes escaped.
std::string quotedString(const std::string &bytes) {
    std::string out = "\"";
    for (char c : bytes) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// The items in the order the way sends them.
std::vector<Item> arranged(std::vector<Item> items, const Way &way) {
    if (way.itemsLate) {
        std::vector<Item> lits, rest;
        for (const Item &i : items) (i.literal ? lits : rest).push_back(i);
        std::reverse(rest.begin(), rest.end());
        items = lits;
        items.insert(items.end(), rest.begin(), rest.end());
    }
    if (way.uidLast) {
        auto uid = std::find_if(items.begin(), items.end(), [](const Item &i) { return i.name == "UID"; });
        if (uid != items.end()) {
            Item moved = *uid;
            items.erase(uid);
            items.push_back(moved);
        }
    }
    if (way.itemsReversed) std::reverse(items.begin(), items.end());
    return items;
}

std::string renderItems(int seq, const std::vector<Item> &items, const Way &way) {
    std::string out = "* " + std::to_string(seq) + " FETCH (";
    for (size_t k = 0; k < items.size(); ++k) {
        if (k) out += " ";
        out += items[k].name + " ";
        const std::string &v = items[k].value;
        if (!items[k].literal)
            out += v;
        else if (v.empty() && way.emptyNil)
            out += "NIL";
        else if (way.quoted)
            out += quotedString(v);
        else
            out += "{" + std::to_string(v.size()) + "}\r\n" + v;
    }
    return out + ")\r\n";
}

// One message's response, or two when the way splits its items; in a UID
// command every response names the message's UID.
std::string render(int seq, const std::vector<Item> &given, const Way &way, bool uidCommand = false) {
    const std::vector<Item> items = arranged(given, way);
    if (!way.halves || items.size() < 2) return renderItems(seq, items, way);
    const auto cut = items.begin() + static_cast<std::ptrdiff_t>(items.size() / 2);
    std::vector<Item> first(items.begin(), cut), second(cut, items.end());
    const auto uid = std::find_if(items.begin(), items.end(), [](const Item &i) { return i.name == "UID"; });
    if (uidCommand && uid != items.end()) {
        std::vector<Item> &lacking = uid < cut ? second : first;
        lacking.insert(lacking.begin(), *uid);
    }
    if (way.halves == 2) std::swap(first, second);
    return renderItems(seq, first, way) + renderItems(seq, second, way);
}

enum class Kind { Whole, Headers, Structures, Flags, HeaderAndPart, Part, EmptyPart };

// One command's answer: the responses of the messages (indexes into the
// mailbox) for the kind of fetch, `uid` when it is a UID fetch.
struct Step {
    Kind kind;
    std::vector<int> msgs;
    bool uid;
};

std::vector<Item> itemsOf(const Message &m, Kind kind, bool uid) {
    std::vector<Item> items;
    const bool withUid = uid || kind == Kind::Headers || kind == Kind::Structures;
    if (withUid) items.push_back({"UID", std::to_string(m.uid), false});
    switch (kind) {
        case Kind::Whole:
            items.push_back({"FLAGS", "(" + m.flags + ")", false});
            items.push_back({"INTERNALDATE", "\"" + m.date + "\"", false});
            items.push_back({"BODY[]", m.mime, true});
            break;
        case Kind::Headers:
            items.push_back({"FLAGS", "(" + m.flags + ")", false});
            items.push_back({"RFC822.SIZE", std::to_string(m.mime.size()), false});
            items.push_back({"BODYSTRUCTURE", m.structure, false});
            items.push_back({"BODY[HEADER]", m.header, true});
            break;
        case Kind::Structures:
            items.push_back({"BODYSTRUCTURE", m.structure, false});
            break;
        case Kind::Flags:
            items.push_back({"FLAGS", "(" + m.flags + ")", false});
            break;
        case Kind::HeaderAndPart:
            items.push_back({"FLAGS", "(" + m.flags + ")", false});
            items.push_back({"INTERNALDATE", "\"" + m.date + "\"", false});
            items.push_back({"BODY[HEADER]", m.header, true});
            items.push_back({"BODY[1.MIME]", m.part1Mime, true});
            items.push_back({"BODY[1]", m.part1, true});
            break;
        case Kind::Part:
            items.push_back({"BODY[2]", m.part2, true});
            break;
        case Kind::EmptyPart:
            items.push_back({"BODY[3]", "", true});
            break;
    }
    return items;
}

// The answer of one command, response by response (what comes with each
// response before it included, and what comes after the last one in a piece
// of its own).
std::vector<std::string> responsesOf(const Step &step, const Way &way) {
    std::vector<int> order = step.msgs;
    if (way.reversed) std::reverse(order.begin(), order.end());
    std::vector<std::string> out;
    bool expunged = false;
    for (int i : order) {
        const Message &m = mailbox()[static_cast<size_t>(i)];
        std::string piece;
        if (way.expunge && step.uid && !expunged && m.seq > 1) {
            piece += "* 1 EXPUNGE\r\n";
            expunged = true;
        }
        const int seq = expunged ? m.seq - 1 : m.seq;
        // The same flags the message has, and the mailbox's own size.
        if (way.unsolicited)
            piece += "* 3 EXISTS\r\n* " + std::to_string(seq) + " FETCH (UID " + std::to_string(m.uid) +
                     " FLAGS (" + m.flags + "))\r\n";
        std::vector<Item> items = itemsOf(m, step.kind, step.uid);
        if (way.lateFlags)
            for (Item &item : items)
                if (item.name == "FLAGS") item.value = "(\\Deleted $Stale)";
        piece += render(seq, items, way, step.uid);
        if (way.lateFlags)
            piece += "* " + std::to_string(seq) + " FETCH (" +
                     (step.uid ? "UID " + std::to_string(m.uid) + " " : "") + "FLAGS (" + m.flags + "))\r\n";
        out.push_back(piece);
    }
    if (way.unsolicited) out.push_back("* 3 EXISTS\r\n");
    return out;
}

std::string untaggedOf(const Step &step, const Way &way) {
    std::string out;
    for (const std::string &r : responsesOf(step, way)) out += r;
    return out;
}

// Cuts inside the first literal count, between a CR and its LF, inside the
// first literal, and in the middle.
std::vector<size_t> cutsOf(const std::string &bytes) {
    std::vector<size_t> cuts;
    const size_t brace = bytes.find('{');
    if (brace != std::string::npos) cuts.push_back(brace + 2);
    const size_t cr = bytes.find('\r');
    if (cr != std::string::npos) cuts.push_back(cr + 1);
    const size_t lit = bytes.find("}\r\n");
    if (lit != std::string::npos) cuts.push_back(lit + 8);
    cuts.push_back(bytes.size() / 2);
    std::sort(cuts.begin(), cuts.end());
    return cuts;
}

// ---- what a member gives, as text to compare ----

std::string emailText(ClsEmail *e) {
    if (!e) return "<null>";
    XString x;
    e->GetMime(x);
    delete e;
    return x.getUtf8();
}

std::string bundleText(ClsEmailBundle *b) {
    if (!b) return "<null>";
    std::string out = std::to_string(b->get_MessageCount()) + " e-mails\n";
    for (int i = 0; i < b->get_MessageCount(); ++i) {
        const StringBuffer *sb = b->getMimeSbAt(i);
        out += "--\n" + std::string(sb ? sb->getString() : "<none>");
    }
    delete b;
    return out;
}

std::string textsText(ClsStringArray *a) {
    if (!a) return "<null>";
    std::string out = std::to_string(a->get_Count()) + " texts\n";
    for (int i = 0; i < a->get_Count(); ++i) {
        XString x;
        a->GetString(i, x);
        out += "--\n" + std::string(x.getUtf8());
    }
    delete a;
    return out;
}

ClsMessageSet &uidSet(ClsMessageSet &set) {
    set.put_HasUids(true);
    for (int id : {10, 11, 12}) set.InsertId(id);
    return set;
}

std::string setText(const ClsMessageSet &set) {
    XString x;
    set.ToCompactString(x);
    return x.getUtf8();
}

// FetchChunk of the three messages, with its two sets.
std::string chunkOfThree(ClsImap &i) {
    ClsMessageSet failed, fetched;
    std::string b = bundleText(i.FetchChunk(1, 3, failed, fetched, nullptr));
    return b + "fetched " + setText(fetched) + " failed " + setText(failed);
}

// Attachments left on the server: the three structures in one answer, then
// each message on its own, whole but for the third, whose attachment part is
// left out (its header and first part only).
std::vector<Step> structuresThenEach(bool uid) {
    return {{Kind::Structures, {0, 1, 2}, uid},
            {Kind::Whole, {0}, uid},
            {Kind::Whole, {1}, uid},
            {Kind::HeaderAndPart, {2}, uid}};
}

struct Member {
    const char *name;
    bool autoDownload;
    std::vector<Step> steps;
    std::function<std::string(ClsImap &)> run;
    // A lost connection leaves the messages that came before it (FetchChunk);
    // every other member fails.
    bool keepsWhatCame = false;
};

const std::vector<Member> &members() {
    using K = Kind;
    static const std::vector<Member> list = {
        {"FetchSingle by UID",
         true,
         {{K::Whole, {1}, true}},
         [](ClsImap &i) { return emailText(i.FetchSingle(11, true, nullptr)); }},
        {"FetchSingle by number",
         true,
         {{K::Whole, {1}, false}},
         [](ClsImap &i) { return emailText(i.FetchSingle(2, false, nullptr)); }},
        {"FetchSingleAsMime",
         true,
         {{K::Whole, {2}, true}},
         [](ClsImap &i) {
             XString x;
             bool ok = i.FetchSingleAsMime(12, true, x, nullptr);
             return std::to_string(ok) + x.getUtf8();
         }},
        {"FetchSingle without attachments",
         false,
         {{K::Structures, {2}, true}, {K::HeaderAndPart, {2}, true}},
         [](ClsImap &i) { return emailText(i.FetchSingle(12, true, nullptr)); }},
        {"FetchSingleHeader",
         true,
         {{K::Headers, {2}, true}},
         [](ClsImap &i) { return emailText(i.FetchSingleHeader(12, true, nullptr)); }},
        {"FetchSingleHeaderAsMime",
         true,
         {{K::Headers, {1}, false}},
         [](ClsImap &i) {
             XString x;
             bool ok = i.FetchSingleHeaderAsMime(2, false, x, nullptr);
             return std::to_string(ok) + x.getUtf8();
         }},
        {"FetchHeaders",
         true,
         {{K::Headers, {0, 1, 2}, true}},
         [](ClsImap &i) {
             ClsMessageSet set;
             return bundleText(i.FetchHeaders(uidSet(set), nullptr));
         }},
        {"FetchSequenceHeaders",
         true,
         {{K::Headers, {0, 1, 2}, false}},
         [](ClsImap &i) { return bundleText(i.FetchSequenceHeaders(1, 3, nullptr)); }},
        {"FetchBundle",
         true,
         {{K::Whole, {0}, true}, {K::Whole, {1}, true}, {K::Whole, {2}, true}},
         [](ClsImap &i) {
             ClsMessageSet set;
             return bundleText(i.FetchBundle(uidSet(set), nullptr));
         }},
        {"FetchBundle without attachments", false, structuresThenEach(true),
         [](ClsImap &i) {
             ClsMessageSet set;
             return bundleText(i.FetchBundle(uidSet(set), nullptr));
         }},
        {"FetchBundleAsMime without attachments", false, structuresThenEach(true),
         [](ClsImap &i) {
             ClsMessageSet set;
             return textsText(i.FetchBundleAsMime(uidSet(set), nullptr));
         }},
        {"FetchSequence",
         true,
         {{K::Whole, {0}, false}, {K::Whole, {1}, false}, {K::Whole, {2}, false}},
         [](ClsImap &i) { return bundleText(i.FetchSequence(1, 3, nullptr)); }},
        {"FetchSequence without attachments", false, structuresThenEach(false),
         [](ClsImap &i) { return bundleText(i.FetchSequence(1, 3, nullptr)); }},
        {"FetchChunk without attachments", false, structuresThenEach(false), chunkOfThree, true},
        {"FetchChunk",
         true,
         {{K::Whole, {0}, false}, {K::Whole, {1}, false}, {K::Whole, {2}, false}},
         chunkOfThree,
         true},
        {"FetchSequenceAsMime",
         true,
         {{K::Whole, {0}, false}, {K::Whole, {1}, false}, {K::Whole, {2}, false}},
         [](ClsImap &i) { return textsText(i.FetchSequenceAsMime(1, 3, nullptr)); }},
        {"FetchBundleAsMime",
         true,
         {{K::Whole, {0}, true}, {K::Whole, {1}, true}, {K::Whole, {2}, true}},
         [](ClsImap &i) {
             ClsMessageSet set;
             return textsText(i.FetchBundleAsMime(uidSet(set), nullptr));
         }},
        {"GetAllUids",
         true,
         {{K::Flags, {0, 1, 2}, true}},
         [](ClsImap &i) {
             ClsMessageSet *set = i.GetAllUids(nullptr);
             const std::string out = set ? setText(*set) : "<null>";
             delete set;
             return out;
         }},
        {"FetchSequenceAsMime without attachments", false, structuresThenEach(false),
         [](ClsImap &i) { return textsText(i.FetchSequenceAsMime(1, 3, nullptr)); }},
        {"FetchFlags by UID and by number",
         true,
         {{K::Flags, {1}, true}, {K::Flags, {1}, false}},
         [](ClsImap &i) {
             XString x;
             bool ok = i.FetchFlags(11, true, x, nullptr);
             ImapFlags f;
             bool ok2 = i.fetchFlagsToSet(2, false, f, nullptr);
             StringBuffer all;
             f.getAllFlags(all);
             return std::to_string(ok) + x.getUtf8() + "|" + std::to_string(ok2) + all.getString();
         }},
        {"attachment bytes, text and an empty attachment",
         true,
         {{K::Part, {2}, true}, {K::Part, {2}, true}, {K::EmptyPart, {2}, true}},
         [](ClsImap &i) {
             TestLog log;
             DataBuffer bytes;
             StringBuffer enc("base64");
             bool ok = i.fetchAttachmentBytes(12, true, "2", 12, enc, bytes, log, nullptr);
             XString cs, text;
             StringBuffer none("7bit");
             bool ok2 =
                 i.fetchAttachmentString(12, true, "2", 12, none, xs(cs, "us-ascii"), text, log, nullptr);
             DataBuffer empty;
             bool ok3 = i.fetchAttachmentBytes(12, true, "3", 0, none, empty, log, nullptr);
             return std::to_string(ok) +
                    std::string(reinterpret_cast<const char *>(bytes.getData()), bytes.getSize()) + "|" +
                    std::to_string(ok2) + text.getUtf8() + "|" + std::to_string(ok3) +
                    std::to_string(empty.getSize());
         }},
    };
    return list;
}

// Runs one member against the answers said in `way`; its result, the
// session's state after it (a NOOP must find it in step), and what was sent.
// With `lostAfter` at 0 or more, the server closes the connection after that
// many responses (counted over all the member's commands), before the
// tagged line of the command under way.
std::string runMember(const Member &m, const Way &way, std::string *sent = nullptr, int lostAfter = -1) {
    Session session(3);
    int responses = 0;
    bool closed = false;
    for (const Step &step : m.steps) {
        const std::vector<std::string> pieces = responsesOf(step, way);
        if (lostAfter >= 0 && responses + static_cast<int>(pieces.size()) > lostAfter) {
            std::string part;
            for (int k = 0; responses + k < lostAfter; ++k) part += pieces[static_cast<size_t>(k)];
            session.answerThenClose(part);
            closed = true;
            break;
        }
        responses += static_cast<int>(pieces.size());
        const std::string untagged = untaggedOf(step, way);
        session.answer(untagged, way.split ? cutsOf(untagged) : std::vector<size_t>{});
    }
    if (!closed) session.answer("");  // the NOOP
    ClsImap imap;
    if (!session.open(imap)) return "<no session>" + lastError(imap);
    imap.put_AutoDownloadAttachments(m.autoDownload);
    std::string result = m.run(imap);
    // A member that gave nothing says why, which a failed comparison shows.
    if (result.find("<null>") != std::string::npos) result += "\n" + lastError(imap);
    const bool inStep = imap.Noop(nullptr);
    result += inStep ? "\n[noop ok]" : "\n[noop failed] " + lastError(imap);
    std::string bytes = session.sent(imap);
    if (sent) *sent = bytes;
    return result;
}

}  // namespace

TEST(FetchMatching, EveryMemberReadsEveryWayOfSayingTheSame) {
    const Way ways[] = {
        {"items after the literal", true, false, false, false, false},
        {"UID after the literal", false, true, false, false, false},
        {"flag updates and EXISTS between answers", false, false, true, false, false},
        {"answers in reverse order", false, false, false, true, false},
        {"segments cut anywhere", false, false, false, false, true},
        {"items reversed", false, false, false, false, false, true},
        {"body sections as quoted strings", false, false, false, false, false, false, true},
        {"empty body sections as NIL", false, false, false, false, false, false, false, true},
        {"an EXPUNGE inside a UID command", false, false, false, false, false, false, false, false, true},
        {"each message in two responses", false, false, false, false, false, false, false, false, false, 1},
        {"each message in two responses, the second half first", false, false, false, false, false, false,
         false, false, false, 2},
        {"each message in two responses, then a flag update", false, false, false, false, false, false, false,
         false, false, 1, true},
        {"a flag update after each answer", false, false, false, false, false, false, false, false, false, 0,
         true},
        {"all at once", true, true, true, true, true, true, true, true, false},
        {"all at once, each message in two responses and a flag update after it", true, true, true, true,
         true, true, true, true, false, 2, true},
    };
    for (const Member &m : members()) {
        std::string sent;
        const std::string plain = runMember(m, kPlain, &sent);
        // The plain answer gives every message asked for.
        EXPECT_EQ(std::string::npos, plain.find("<null>")) << m.name << "\n" << plain;
        EXPECT_NE(std::string::npos, plain.find("[noop ok]")) << m.name << "\n" << plain;
        for (const Way &way : ways) EXPECT_EQ(plain, runMember(m, way)) << m.name << ": " << way.name;
    }
}

// The connection lost after each response of a member's answers, before the
// tagged line: the member fails (FetchChunk keeps the messages that came and
// lists every later one as failed), and never says "Success." over a part.
TEST(FetchMatching, EveryMemberFailsWhenTheConnectionIsLostAfterAnyResponse) {
    for (const Member &m : members()) {
        int total = 0;
        for (const Step &step : m.steps) total += static_cast<int>(responsesOf(step, kPlain).size());
        for (int after = 0; after < total; ++after) {
            const std::string got = runMember(m, kPlain, nullptr, after);
            const std::string where = std::string(m.name) + ", lost after response " + std::to_string(after);
            EXPECT_TRUE(has(got, "[noop failed]")) << where << "\n" << got;
            if (m.keepsWhatCame && !has(got, "<null>")) {
                // The numbers not fetched are all in the failed set.
                const size_t f = got.find(" failed ");
                ASSERT_NE(std::string::npos, f) << where << "\n" << got;
                EXPECT_NE(std::string::npos, got.find_first_of("0123456789", f)) << where << "\n" << got;
                EXPECT_FALSE(has(got, "3 e-mails")) << where << "\n" << got;
                continue;
            }
            // The call under way when the connection went (the last of a
            // member that makes several) failed.
            const size_t bar = got.rfind('|');
            const std::string last = bar == std::string::npos ? got : got.substr(bar + 1);
            EXPECT_TRUE(last.rfind("<null>", 0) == 0 || last.rfind("0", 0) == 0) << where << "\n" << got;
            EXPECT_FALSE(has(got, "Success.")) << where << "\n" << got;
        }
    }
}

// ---- the faults one by one, with the answers that showed them ----

namespace {

// The whole-message answer of one message; `uid` 0 leaves the UID out.
std::string wholeAnswer(int seq, int uid, const std::string &flags, const std::string &mime) {
    std::string head = "* " + std::to_string(seq) + " FETCH (";
    if (uid) head += "UID " + std::to_string(uid) + " ";
    return head + "FLAGS (" + flags + ") BODY[] {" + std::to_string(mime.size()) + "}\r\n" + mime + ")\r\n";
}

std::string mimeOfMessage(int n) {
    return "From: a@example.test\r\nSubject: message " + std::to_string(n) + "\r\n\r\nbody " +
           std::to_string(n) + "\r\n";
}

// A flag list past the bound flag lists are held to.
std::string hugeFlags() {
    std::string list = "\\Seen";
    for (int i = 0; list.size() <= ImapFlags::kMaxFlagListBytes; ++i) list += " $Keyword" + std::to_string(i);
    return list;
}

}  // namespace

// The UID of a header summary is the response's own UID item, wherever it
// stands, and never a "UID" inside the header literal.
TEST(FetchFaults, HeaderSummaryUidIsTheResponsesOwnItem) {
    const std::string bs =
        "(\"text\" \"plain\" (\"charset\" \"us-ascii\") NIL NIL \"7bit\" 3 1 NIL NIL NIL NIL)";
    const std::string h1 = "From: a@example.test\r\nSubject: crash report (UID 77) attached\r\n\r\n";
    const std::string h2 = "From: a@example.test\r\nSubject: Re: UID 99 renumbered\r\n\r\n";
    const std::string before = "* 1 FETCH (FLAGS (\\Seen) UID 10 RFC822.SIZE 70 BODYSTRUCTURE " + bs +
                               " BODY[HEADER] {65}\r\n" + h1 + ")\r\n";
    const std::string after = "* 1 FETCH (FLAGS (\\Seen) RFC822.SIZE 60 BODYSTRUCTURE " + bs +
                              " BODY[HEADER] {56}\r\n" + h2 + " UID 10)\r\n";
    Session session(1);
    session.answer(before).answer(after).answer(after).answer("");
    ClsImap imap;
    ASSERT_TRUE(session.open(imap)) << lastError(imap);
    ClsMessageSet set;
    set.put_HasUids(true);
    set.InsertId(10);
    for (const char *subject :
         {"Subject: crash report (UID 77) attached", "Subject: Re: UID 99 renumbered"}) {
        const std::string got = bundleText(imap.FetchHeaders(set, nullptr));
        EXPECT_TRUE(has(got, "1 e-mails\n")) << subject << "\n" << got << lastError(imap);
        EXPECT_TRUE(has(got, subject)) << got;
        EXPECT_TRUE(has(got, "vlx-imap-uid: 10\r\n")) << got;
        EXPECT_TRUE(has(got, "vlx-imap-seen: YES\r\n")) << got;
    }
    // The one-message header fetch reads the same answer the same way.
    const std::string single = emailText(imap.FetchSingleHeader(10, true, nullptr));
    EXPECT_TRUE(has(single, "Subject: Re: UID 99 renumbered")) << single << lastError(imap);
    EXPECT_TRUE(has(single, "vlx-imap-uid: 10\r\n")) << single;
    EXPECT_TRUE(imap.Noop(nullptr)) << lastError(imap);
    session.sent(imap);
}

// EXISTS and EXPUNGE read inside fetch answers move the count the range
// members stop at; NumMessages stays the count of the SELECT.
TEST(FetchFaults, LiveCountFollowsExistsAndExpungeInsideFetchAnswers) {
    {
        Session session(3);
        session.answer("* 7 EXISTS\r\n" + wholeAnswer(1, 10, "", mimeOfMessage(1)));
        for (int seq = 1; seq <= 7; ++seq) session.answer(wholeAnswer(seq, 0, "", mimeOfMessage(seq)));
        session.answer("");
        ClsImap imap;
        ASSERT_TRUE(session.open(imap)) << lastError(imap);
        EXPECT_NE("<null>", emailText(imap.FetchSingle(10, true, nullptr))) << lastError(imap);
        const std::string got = bundleText(imap.FetchSequence(1, 7, nullptr));
        EXPECT_TRUE(has(got, "7 e-mails\n")) << got << lastError(imap);
        EXPECT_TRUE(has(got, "Subject: message 7")) << got;
        EXPECT_EQ(3, imap.get_NumMessages());
        EXPECT_TRUE(imap.Noop(nullptr)) << lastError(imap);
        EXPECT_TRUE(has(session.sent(imap), " FETCH 7 ("));
    }
    // An EXPUNGE after the FETCH response of another command, and one inside
    // the answer to the first fetch of a chunk: no command for a number that
    // is gone, which is listed as failed.
    struct Case {
        const char *name;
        bool before;  // the EXPUNGE comes with a fetch before the chunk
        const char *fetched, *failed;
    } cases[] = {{"before the chunk", true, "1:2", "3"}, {"inside the chunk", false, "1:2", "3"}};
    for (const Case &c : cases) {
        Session session(3);
        if (c.before) session.answer(wholeAnswer(1, 10, "", mimeOfMessage(1)) + "* 3 EXPUNGE\r\n");
        session.answer(wholeAnswer(1, 0, "", mimeOfMessage(1)) + (c.before ? "" : "* 2 EXPUNGE\r\n"));
        session.answer(wholeAnswer(2, 0, "", mimeOfMessage(2)));
        session.answer("");
        ClsImap imap;
        ASSERT_TRUE(session.open(imap)) << lastError(imap);
        if (c.before) EXPECT_NE("<null>", emailText(imap.FetchSingle(10, true, nullptr))) << lastError(imap);
        ClsMessageSet failed, fetched;
        const std::string got = bundleText(imap.FetchChunk(1, 3, failed, fetched, nullptr));
        EXPECT_TRUE(has(got, "2 e-mails\n")) << c.name << "\n" << got << lastError(imap);
        EXPECT_EQ(c.fetched, setText(fetched)) << c.name;
        EXPECT_EQ(c.failed, setText(failed)) << c.name;
        EXPECT_EQ(3, imap.get_NumMessages()) << c.name;
        EXPECT_TRUE(imap.Noop(nullptr)) << c.name << lastError(imap);
        EXPECT_FALSE(has(session.sent(imap), " FETCH 3 (")) << c.name;
    }
    // Structures fetched ahead by number no longer hold after an EXPUNGE:
    // message 3, now number 2, is fetched with its own structure.
    const std::vector<Message> &box = mailbox();
    std::string structures;
    for (int i = 0; i < 3; ++i)
        structures += render(box[i].seq, itemsOf(box[i], Kind::Structures, false), kPlain);
    Message moved = box[2];
    moved.seq = 2;
    Session session(3);
    session.answer(structures)
        .answer(render(1, itemsOf(box[0], Kind::Whole, false), kPlain) + "* 2 EXPUNGE\r\n")
        .answer(render(2, itemsOf(moved, Kind::Structures, false), kPlain))
        .answer(render(2, itemsOf(moved, Kind::HeaderAndPart, false), kPlain))
        .answer("");
    ClsImap imap;
    ASSERT_TRUE(session.open(imap)) << lastError(imap);
    imap.put_AutoDownloadAttachments(false);
    ClsMessageSet failed, fetched;
    const std::string got = bundleText(imap.FetchChunk(1, 3, failed, fetched, nullptr));
    EXPECT_TRUE(has(got, "2 e-mails\n")) << got << lastError(imap);
    EXPECT_TRUE(has(got, "Subject: three") && has(got, "vlx-imap-attach-nm-1: a.pdf")) << got;
    EXPECT_EQ("1:2", setText(fetched));
    EXPECT_EQ("3", setText(failed));
    EXPECT_TRUE(imap.Noop(nullptr)) << lastError(imap);
    const std::string sent = session.sent(imap);
    EXPECT_TRUE(has(sent, " FETCH 2 (UID BODYSTRUCTURE)")) << sent;
    EXPECT_FALSE(has(sent, " FETCH 3 (")) << sent;
}

// Structures fetched ahead are paired with their message by number: an
// answer that starts with message 3 neither loses message 1 nor gives
// message 3 the structure of another.
TEST(FetchFaults, StructuresArePairedByNumberNotPosition) {
    const std::vector<Message> &box = mailbox();
    std::string structures;
    for (int i : {2, 0, 1})
        structures += render(box[i].seq, itemsOf(box[i], Kind::Structures, false), kPlain);
    Session session(3);
    session.answer(structures)
        .answer(render(1, itemsOf(box[0], Kind::Whole, false), kPlain))
        .answer(render(2, itemsOf(box[1], Kind::Whole, false), kPlain))
        .answer(render(3, itemsOf(box[2], Kind::HeaderAndPart, false), kPlain))
        .answer("");
    ClsImap imap;
    ASSERT_TRUE(session.open(imap)) << lastError(imap);
    imap.put_AutoDownloadAttachments(false);
    const std::string got = bundleText(imap.FetchSequence(1, 3, nullptr));
    EXPECT_TRUE(has(got, "3 e-mails\n")) << got << lastError(imap);
    EXPECT_TRUE(has(got, "Subject: one")) << got;
    EXPECT_TRUE(has(got, "vlx-imap-numAttach: 1\r\nvlx-imap-attach-nm-1: a.pdf")) << got;
    EXPECT_TRUE(imap.Noop(nullptr)) << lastError(imap);
    EXPECT_TRUE(has(session.sent(imap), " FETCH 3 (FLAGS INTERNALDATE BODY[HEADER] BODY[1.MIME] BODY[1])"));
}

// A flag update of another client during a bulk fetch adds no e-mail and
// makes no message be fetched twice.
TEST(FetchFaults, FlagUpdatesDuringBulkFetchesAddNothing) {
    const std::vector<Message> &box = mailbox();
    const std::string update = "* 2 FETCH (UID 11 FLAGS (\\Seen \\Deleted))\r\n";
    auto withUpdate = [&](Kind kind) {
        std::string out;
        for (int i = 0; i < 3; ++i) {
            out += render(box[i].seq, itemsOf(box[i], kind, true), kPlain);
            if (i == 0) out += update;
        }
        return out;
    };
    Session session(3);
    session.answer(withUpdate(Kind::Headers))
        .answer(withUpdate(Kind::Structures))
        .answer(render(1, itemsOf(box[0], Kind::Whole, true), kPlain))
        .answer(render(2, itemsOf(box[1], Kind::Whole, true), kPlain))
        .answer(render(3, itemsOf(box[2], Kind::HeaderAndPart, true), kPlain))
        .answer("");
    ClsImap imap;
    ASSERT_TRUE(session.open(imap)) << lastError(imap);
    ClsMessageSet set;
    const std::string headers = bundleText(imap.FetchHeaders(uidSet(set), nullptr));
    EXPECT_TRUE(has(headers, "3 e-mails\n")) << headers << lastError(imap);
    imap.put_AutoDownloadAttachments(false);
    const std::string bundle = bundleText(imap.FetchBundle(set, nullptr));
    EXPECT_TRUE(has(bundle, "3 e-mails\n")) << bundle << lastError(imap);
    EXPECT_TRUE(imap.Noop(nullptr)) << lastError(imap);
    EXPECT_EQ(1u, count(session.sent(imap), " UID FETCH 11 ("));
}

// A response taken for the answer by its head, whose UID after the literal
// is another message's, is not the asked message's data.
TEST(FetchFaults, UidAfterTheLiteralIsChecked) {
    const std::string other =
        "From: b@example.test\r\nSubject: the other message, UID 11\r\n\r\n"
        "* 1 FETCH (FLAGS (\\Seen) BODY[] {3}\r\nnot mine UID 10)\r\n";
    const std::string mine = "From: a@example.test\r\nSubject: the asked message\r\n\r\nhello\r\n";
    Session session(3);
    session.answer("* 2 FETCH (FLAGS () BODY[] {" + std::to_string(other.size()) + "}\r\n" + other +
                   " UID 11)\r\n* 1 FETCH (FLAGS (\\Seen) BODY[] {" + std::to_string(mine.size()) + "}\r\n" +
                   mine + " UID 10)\r\n");
    // A part fetch.
    session.answer("* 2 FETCH (BODY[2] {5}\r\nOTHER UID 11)\r\n* 1 FETCH (BODY[2] {4}\r\nMINE UID 10)\r\n");
    // The header and text part of a message whose attachments stay on the
    // server, after the same items of another message.
    const Message &m = mailbox()[2];
    session.answer(render(3, itemsOf(m, Kind::Structures, true), kPlain));
    Message stranger = m;
    stranger.header = "From: x@example.test\r\nSubject: a stranger\r\n\r\n";
    stranger.part1 = "not this one\r\n";
    std::vector<Item> items = itemsOf(stranger, Kind::HeaderAndPart, false);
    items.push_back({"UID", "11", false});
    const Way uidLast = {"UID last", false, true, false, false, false};
    session.answer(render(2, items, kPlain) + render(3, itemsOf(m, Kind::HeaderAndPart, true), uidLast));
    session.answer("");
    ClsImap imap;
    ASSERT_TRUE(session.open(imap)) << lastError(imap);
    const std::string got = emailText(imap.FetchSingle(10, true, nullptr));
    EXPECT_TRUE(has(got, "Subject: the asked message")) << got << lastError(imap);
    EXPECT_TRUE(has(got, "vlx-imap-seen: YES")) << got;
    EXPECT_FALSE(has(got, "other message")) << got;
    TestLog log;
    DataBuffer bytes;
    StringBuffer enc("7bit");
    EXPECT_TRUE(imap.fetchAttachmentBytes(10, true, "2", 4, enc, bytes, log, nullptr)) << log.text();
    EXPECT_EQ("MINE", std::string(reinterpret_cast<const char *>(bytes.getData()), bytes.getSize()));
    imap.put_AutoDownloadAttachments(false);
    const std::string partial = emailText(imap.FetchSingle(12, true, nullptr));
    EXPECT_TRUE(has(partial, "Subject: three") && has(partial, "three\r\n--b--"))
        << partial << lastError(imap);
    EXPECT_FALSE(has(partial, "stranger") || has(partial, "not this one")) << partial;
    EXPECT_TRUE(imap.Noop(nullptr)) << lastError(imap);
    session.sent(imap);
}

// A flag list past the bound fails that message only: the session stays in
// step and the other messages of a bulk fetch still come.
TEST(FetchFaults, FlagListPastTheBoundFailsThatMessageOnly) {
    const std::string huge = hugeFlags();
    const std::vector<Message> &box = mailbox();
    std::string headers;
    for (int i = 0; i < 3; ++i) {
        std::vector<Item> items = itemsOf(box[i], Kind::Headers, true);
        if (i == 1) items[1].value = "(" + huge + ")";
        headers += render(box[i].seq, items, kPlain);
    }
    Session session(3);
    session
        .answer(wholeAnswer(1, 10, huge, mimeOfMessage(1)))  // FetchSingle
        .answer("* 1 FETCH (UID 10 BODY[] {" + std::to_string(mimeOfMessage(1).size()) + "}\r\n" +
                mimeOfMessage(1) + " FLAGS (" + huge + "))\r\n")  // FetchSingle
        .answer(headers);                                         // FetchHeaders
    for (int round = 0; round < 2; ++round)                       // FetchSequence, FetchChunk
        for (int seq = 1; seq <= 3; ++seq)
            session.answer(wholeAnswer(seq, 0, seq == 2 ? huge : "\\Seen", mimeOfMessage(seq)));
    session.answer("* 1 FETCH (UID 10 FLAGS (" + huge + "))\r\n");  // FetchFlags
    std::vector<Item> partItems = itemsOf(box[2], Kind::HeaderAndPart, true);
    partItems[1].value = "(" + huge + ")";
    session
        .answer(render(3, itemsOf(box[2], Kind::Structures, true), kPlain))  // FetchSingle, parts
        .answer(render(3, partItems, kPlain));
    session.answer("");
    ClsImap imap;
    ASSERT_TRUE(session.open(imap)) << lastError(imap);
    for (const char *where : {"before the literal", "after the literal"}) {
        EXPECT_EQ("<null>", emailText(imap.FetchSingle(10, true, nullptr))) << where;
        EXPECT_TRUE(has(lastError(imap), ImapFlags::tooLongText())) << where;
        EXPECT_TRUE(imap.IsConnected()) << where;
    }
    ClsMessageSet set;
    const std::string got = bundleText(imap.FetchHeaders(uidSet(set), nullptr));
    EXPECT_TRUE(has(got, "2 e-mails\n")) << got << lastError(imap);
    EXPECT_TRUE(has(got, "Subject: one") && has(got, "Subject: three")) << got;
    EXPECT_TRUE(has(lastError(imap), ImapFlags::tooLongText()));
    const std::string seq = bundleText(imap.FetchSequence(1, 3, nullptr));
    EXPECT_TRUE(has(seq, "2 e-mails\n")) << seq << lastError(imap);
    EXPECT_TRUE(has(seq, "Subject: message 1") && has(seq, "Subject: message 3")) << seq;
    ClsMessageSet failed, fetched;
    EXPECT_TRUE(has(bundleText(imap.FetchChunk(1, 3, failed, fetched, nullptr)), "2 e-mails\n"));
    EXPECT_EQ("1,3", setText(fetched));
    EXPECT_EQ("2", setText(failed));
    XString flags;
    EXPECT_FALSE(imap.FetchFlags(10, true, flags, nullptr));
    EXPECT_TRUE(has(lastError(imap), ImapFlags::tooLongText())) << lastError(imap);
    imap.put_AutoDownloadAttachments(false);
    EXPECT_EQ("<null>", emailText(imap.FetchSingle(12, true, nullptr)));
    EXPECT_TRUE(has(lastError(imap), ImapFlags::tooLongText())) << lastError(imap);
    EXPECT_TRUE(imap.Noop(nullptr)) << lastError(imap);
    session.sent(imap);
}

namespace {

// A header of exactly 105 bytes, for the multipart message UID 12.
std::string multipartHeader() {
    std::string h =
        "From: m@example.test\r\nSubject: multi\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"zz\"\r\n\r\n";
    h.insert(h.find("\r\nMIME"), std::string(105 - h.size(), 'x'));
    return h;
}

const char kMultiStructure[] =
    "((\"text\" \"plain\" (\"charset\" \"us-ascii\") NIL NIL \"7bit\" 18 1 NIL NIL NIL NIL)"
    "(\"application\" \"pdf\" (\"name\" \"a.pdf\") NIL NIL \"base64\" 12 NIL "
    "(\"attachment\" (\"filename\" \"a.pdf\")) NIL NIL) \"mixed\" (\"boundary\" \"zz\") NIL NIL NIL)";

// The header-and-part answer of UID 12, its items in the reverse of the
// order they were asked in.
std::string reversedHeaderAndPart(const std::string &header) {
    return "* 3 FETCH (BODY[1] {18}\r\nhello from multi\r\n BODY[1.MIME] {46}\r\n"
           "Content-Type: text/plain; charset=us-ascii\r\n\r\n BODY[HEADER] {105}\r\n" +
           header + " INTERNALDATE \"07-Jan-2025 10:00:00 +0000\" FLAGS () UID 12)\r\n";
}

std::string summaryResponse(int seq, int uid, const std::string &headerItem) {
    return "* " + std::to_string(seq) + " FETCH (UID " + std::to_string(uid) +
           " FLAGS (\\Seen) RFC822.SIZE 40 BODYSTRUCTURE (\"text\" \"plain\" NIL NIL NIL \"7bit\" 4 1 NIL "
           "NIL NIL "
           "NIL) BODY[HEADER] " +
           headerItem + ")\r\n";
}

std::string literalOf(const std::string &bytes) {
    return "{" + std::to_string(bytes.size()) + "}\r\n" + bytes;
}

}  // namespace

// The header and text part of a message whose attachments stay on the
// server, answered with its items in reverse order: FetchSingle and
// FetchBundle read them by name, and the session stays in step.
TEST(FetchFaults, HeaderAndPartItemsInAnyOrder) {
    const std::string header = multipartHeader();
    ASSERT_EQ(105u, header.size());
    const std::string structures =
        "* 3 FETCH (UID 12 BODYSTRUCTURE " + std::string(kMultiStructure) + ")\r\n";
    Session session(3);
    session.answer(structures).answer(reversedHeaderAndPart(header));
    session
        .answer(
            "* 2 FETCH (UID 11 BODYSTRUCTURE (\"text\" \"plain\" NIL NIL NIL \"7bit\" 6 1 NIL NIL NIL "
            "NIL))\r\n" +
            structures)
        .answer(wholeAnswer(2, 11, "", mimeOfMessage(2)))
        .answer(reversedHeaderAndPart(header))
        .answer("");
    ClsImap imap;
    ASSERT_TRUE(session.open(imap)) << lastError(imap);
    imap.put_AutoDownloadAttachments(false);
    const std::string single = emailText(imap.FetchSingle(12, true, nullptr));
    EXPECT_TRUE(has(single, "Subject: multi")) << single << lastError(imap);
    EXPECT_TRUE(has(single, "hello from multi")) << single;
    EXPECT_TRUE(has(single, "vlx-imap-internaldate: 07-Jan-2025 10:00:00 +0000")) << single;
    EXPECT_TRUE(has(single, "vlx-imap-attach-nm-1: a.pdf")) << single;
    ClsMessageSet set;
    set.put_HasUids(true);
    set.InsertId(11);
    set.InsertId(12);
    const std::string bundle = bundleText(imap.FetchBundle(set, nullptr));
    EXPECT_TRUE(has(bundle, "2 e-mails\n")) << bundle << lastError(imap);
    EXPECT_TRUE(has(bundle, "Subject: message 2") && has(bundle, "hello from multi")) << bundle;
    EXPECT_TRUE(imap.Noop(nullptr)) << lastError(imap);
    session.sent(imap);
}

// Body sections sent as NIL or as quoted strings (escapes undone) read as
// the literal of the same bytes; the flags are the asked message's own.
TEST(FetchFaults, BodySectionsAsNilOrQuotedStrings) {
    const std::string date = "INTERNALDATE \"07-Jan-2025 10:00:00 +0000\"";
    const std::string quotedHeader = "\"From: q@example.test\r\nSubject: say \\\"hi\\\" \\\\ bye\r\n\r\n\"";
    Session session(3);
    session
        .answer("* 1 FETCH (UID 10 FLAGS (\\Seen) " + date +
                " BODY[] NIL)\r\n* 2 FETCH (UID 11 FLAGS (\\Deleted))\r\n")
        .answer("* 1 FETCH (UID 10 FLAGS (\\Seen) " + date + " BODY[] \"Subject: quoted body\")\r\n");
    for (int i = 0; i < 2; ++i)
        session.answer(summaryResponse(1, 10, "NIL") + summaryResponse(2, 11, quotedHeader));
    session.answer("");
    ClsImap imap;
    ASSERT_TRUE(session.open(imap)) << lastError(imap);
    const std::string nil = emailText(imap.FetchSingle(10, true, nullptr));
    EXPECT_NE("<null>", nil) << lastError(imap);
    EXPECT_TRUE(has(nil, "vlx-imap-uid: 10\r\n") && has(nil, "vlx-imap-seen: YES\r\n")) << nil;
    EXPECT_TRUE(has(nil, "vlx-imap-deleted: NO\r\n")) << nil;
    const std::string quoted = emailText(imap.FetchSingle(10, true, nullptr));
    EXPECT_TRUE(has(quoted, "Subject: quoted body")) << quoted << lastError(imap);
    ClsMessageSet set;
    set.put_HasUids(true);
    set.InsertId(10);
    set.InsertId(11);
    for (const std::string &got : {bundleText(imap.FetchHeaders(set, nullptr)),
                                   bundleText(imap.FetchSequenceHeaders(1, 2, nullptr))}) {
        EXPECT_TRUE(has(got, "2 e-mails\n")) << got << lastError(imap);
        EXPECT_TRUE(has(got, "vlx-imap-uid: 10\r\n") && has(got, "vlx-imap-uid: 11\r\n")) << got;
        EXPECT_TRUE(has(got, "Subject: say \"hi\" \\ bye\r\n")) << got;
    }
    EXPECT_TRUE(imap.Noop(nullptr)) << lastError(imap);
    session.sent(imap);
}

// An EXPUNGE inside the answer of a UID fetch: the numbers after it go down
// by one, and the summaries, kept by UID, lose no message.
TEST(FetchFaults, ExpungeInsideAUidFetchLosesNoMessage) {
    const std::string h = "Subject: s\r\n\r\n";
    Session session(3);
    session.answer(summaryResponse(1, 10, literalOf(h)) + "* 1 EXPUNGE\r\n" +
                   summaryResponse(1, 11, literalOf(h)) + summaryResponse(2, 12, literalOf(h)));
    session.answer("");
    ClsImap imap;
    ASSERT_TRUE(session.open(imap)) << lastError(imap);
    ClsMessageSet set;
    uidSet(set);
    const std::string got = bundleText(imap.FetchHeaders(set, nullptr));
    EXPECT_TRUE(has(got, "3 e-mails\n")) << got << lastError(imap);
    for (const char *uid : {"vlx-imap-uid: 10\r\n", "vlx-imap-uid: 11\r\n", "vlx-imap-uid: 12\r\n"})
        EXPECT_TRUE(has(got, uid)) << uid << "\n" << got;
    EXPECT_TRUE(imap.Noop(nullptr)) << lastError(imap);
    session.sent(imap);
}

// GetAllUids takes each response's UID item wherever it stands, never a
// "UID" inside a flag, and a message answered twice once.
TEST(FetchFaults, GetAllUidsReadsTheUidItem) {
    Session session(2);
    session.answer(
        "* 1 FETCH (FLAGS (\\Seen $ReplyUID NonJunk) UID 10)\r\n* 2 FETCH (UID 11 FLAGS ())\r\n"
        "* 2 FETCH (FLAGS (\\Seen) UID 11)\r\n");
    session.answer("");
    ClsImap imap;
    ASSERT_TRUE(session.open(imap)) << lastError(imap);
    ClsMessageSet *set = imap.GetAllUids(nullptr);
    ASSERT_NE(nullptr, set) << lastError(imap);
    EXPECT_EQ("10:11", setText(*set));
    EXPECT_EQ(2, set->get_Count());
    delete set;
    EXPECT_TRUE(imap.Noop(nullptr)) << lastError(imap);
    session.sent(imap);
}

// An answer that ends before its tagged line (a BYE, then the close) is a
// failure that says how many messages had come, not an empty or partial
// success; FetchChunk keeps what came and lists the rest as failed.
TEST(FetchFaults, AnAnswerCutOffBeforeItsTaggedLineFails) {
    const std::string h = "Subject: s\r\n\r\n";
    {
        Session session(3);
        session.answerThenClose(summaryResponse(1, 10, literalOf(h)) + "* BYE server shutting down\r\n");
        ClsImap imap;
        ASSERT_TRUE(session.open(imap)) << lastError(imap);
        ClsMessageSet set;
        uidSet(set);
        EXPECT_EQ("<null>", bundleText(imap.FetchHeaders(set, nullptr)));
        EXPECT_TRUE(has(lastError(imap), "numMessagesReceived: 1")) << lastError(imap);
        EXPECT_FALSE(has(lastError(imap), "Success.")) << lastError(imap);
        EXPECT_FALSE(imap.IsConnected());
        session.sent(imap);
    }
    {
        Session session(3);
        session.answer(wholeAnswer(1, 0, "", mimeOfMessage(1)))
            .answerThenClose("* BYE server shutting down\r\n");
        ClsImap imap;
        ASSERT_TRUE(session.open(imap)) << lastError(imap);
        ClsMessageSet failed, fetched;
        const std::string got = bundleText(imap.FetchChunk(1, 3, failed, fetched, nullptr));
        EXPECT_TRUE(has(got, "1 e-mails\n")) << got << lastError(imap);
        EXPECT_EQ("1", setText(fetched));
        EXPECT_EQ("2:3", setText(failed));
        EXPECT_TRUE(has(lastError(imap), "numMessagesReceived: 1")) << lastError(imap);
        session.sent(imap);
    }
}

// A quoted body whose closing quote never comes: the reading stops at the
// tagged line, which is never taken for the string's text, so only that
// fetch fails and the session goes on in step.
TEST(FetchFaults, AnUnclosedQuotedBodyFailsOnlyThatFetch) {
    Session session(3);
    session.answer("* 1 FETCH (UID 10 FLAGS () BODY[] \"Subject: no end\r\n")
        .answer(
            "* 1 FETCH (UID 10 FLAGS () RFC822.SIZE 9 BODYSTRUCTURE (\"text\" \"plain\" NIL NIL NIL \"7bit\" "
            "1 "
            "1 NIL NIL NIL NIL) BODY[HEADER] \"Subject: no end\r\n")
        .answer("");
    ClsImap imap;
    ASSERT_TRUE(session.open(imap)) << lastError(imap);
    EXPECT_EQ("<null>", emailText(imap.FetchSingle(10, true, nullptr)));
    ClsMessageSet set;
    set.put_HasUids(true);
    set.InsertId(10);
    const std::string got = bundleText(imap.FetchHeaders(set, nullptr));
    EXPECT_FALSE(has(got, "no end")) << got;
    EXPECT_TRUE(imap.Noop(nullptr)) << lastError(imap);
    session.sent(imap);
}

namespace {

// A header of exactly 96 bytes, and the structure and size of its message.
std::string splitHeader() {
    std::string h = "From: a@example.test\r\nTo: b@example.test\r\nSubject: items in two responses\r\n\r\n";
    h.insert(h.find("\r\n\r\n"), std::string(96 - h.size(), '.'));
    return h;
}

const char kSplitStructure[] =
    "(\"text\" \"plain\" (\"charset\" \"us-ascii\") NIL NIL \"7bit\" 20 1 NIL NIL NIL NIL)";

// The content part of message UID 11 at number `seq`: size, structure and
// header, after the items `lead` ("UID 11 ", say).
std::string contentPart(int seq, const std::string &lead, const std::string &header = splitHeader()) {
    return "* " + std::to_string(seq) + " FETCH (" + lead + "RFC822.SIZE 116 BODYSTRUCTURE " +
           kSplitStructure + " BODY[HEADER] " + literalOf(header) + ")\r\n";
}

}  // namespace

// One message's items over several FETCH responses (RFC 3501 7.4.2): every
// header reader takes them together, by UID in a UID command and by number
// otherwise, numbers followed through an EXPUNGE; a later FLAGS or body
// section replaces the earlier one. Responses of another message, at the
// same number before or after an EXPUNGE or with another UID, are not
// merged in.
TEST(FetchFaults, OneMessagesItemsOverSeveralResponses) {
    const std::string flagged = "* 2 FETCH (UID 11 FLAGS (\\Flagged))\r\n";
    auto headers = [](ClsImap &i) {
        ClsMessageSet set;
        set.put_HasUids(true);
        set.InsertId(11);
        return bundleText(i.FetchHeaders(set, nullptr));
    };
    auto single = [](ClsImap &i) { return emailText(i.FetchSingleHeader(11, true, nullptr)); };
    auto singleBySeq = [](ClsImap &i) { return emailText(i.FetchSingleHeader(2, false, nullptr)); };
    auto sequence = [](ClsImap &i) { return bundleText(i.FetchSequenceHeaders(2, 1, nullptr)); };
    auto whole = [](ClsImap &i) { return emailText(i.FetchSingle(11, true, nullptr)); };
    const std::string flaggedYes = "vlx-imap-flagged: YES\r\n", flaggedNo = "vlx-imap-flagged: NO\r\n";
    const std::string uid11 = "vlx-imap-uid: 11\r\n", subject = "Subject: items in two responses";
    struct Case {
        const char *name;
        std::string answer;
        std::function<std::string(ClsImap &)> run;
        std::vector<std::string> has, lacks;
    } cases[] = {
        {"FetchHeaders, the flags first",
         flagged + contentPart(2, "UID 11 "),
         headers,
         {"1 e-mails\n", flaggedYes, uid11, subject, "vlx-imap-totalSize: 116\r\n"},
         {}},
        {"FetchHeaders, the flags last",
         contentPart(2, "UID 11 ") + flagged,
         headers,
         {"1 e-mails\n", flaggedYes, uid11, subject},
         {}},
        {"FetchSingleHeader, the flags first",
         flagged + contentPart(2, "UID 11 "),
         single,
         {flaggedYes, uid11, subject, "vlx-imap-totalSize: 116\r\n"},
         {}},
        {"FetchSingleHeader, the flags last",
         contentPart(2, "UID 11 ") + flagged,
         single,
         {flaggedYes, uid11, subject},
         {}},
        {"FetchSingleHeader by number, the part without the UID first",
         contentPart(2, "") + "* 2 FETCH (UID 11 FLAGS (\\Flagged))\r\n",
         singleBySeq,
         {flaggedYes, uid11, subject},
         {}},
        {"FetchSequenceHeaders, the part without the UID first",
         contentPart(2, "") + flagged,
         sequence,
         {"1 e-mails\n", flaggedYes, uid11, subject},
         {"vlx-imap-uid: 0\r\n"}},
        {"FetchSequenceHeaders, flags without the UID first",
         "* 2 FETCH (FLAGS (\\Flagged))\r\n" + contentPart(2, "UID 11 "),
         sequence,
         {"1 e-mails\n", flaggedYes, uid11, subject},
         {}},
        // A flag update after the message's answer is its newest state.
        {"a later flag update replaces the flags",
         contentPart(2, "UID 11 FLAGS (\\Seen) ") + flagged,
         headers,
         {flaggedYes, "vlx-imap-seen: NO\r\n", subject},
         {}},
        // A body section sent again is the message's newer copy.
        {"a later header replaces the header",
         contentPart(2, "UID 11 FLAGS () ", "Subject: stale\r\n\r\n") + "* 2 FETCH (UID 11 BODY[HEADER] " +
             literalOf(splitHeader()) + ")\r\n",
         single,
         {subject, uid11},
         {"stale"}},
        // The readers of a whole message merge the same way.
        {"FetchSingle takes the later body",
         "* 2 FETCH (UID 11 FLAGS (\\Seen) BODY[] " + literalOf("Subject: stale\r\n\r\n") +
             ")\r\n* 2 FETCH (UID 11 BODY[] " + literalOf(splitHeader() + "body\r\n") + ")\r\n" + flagged,
         whole,
         {subject, flaggedYes, "vlx-imap-seen: NO\r\n"},
         {"stale"}},
        // In a UID command the UID joins the parts across an EXPUNGE.
        {"an EXPUNGE between the parts",
         "* 3 FETCH (UID 11 FLAGS (\\Flagged))\r\n* 1 EXPUNGE\r\n" + contentPart(2, "UID 11 "),
         headers,
         {"1 e-mails\n", flaggedYes, uid11, subject},
         {}},
        // After an EXPUNGE below it, number 2 is the next message: its flag
        // update is not this message's.
        {"a flag update at the number the message had before an EXPUNGE",
         contentPart(2, "UID 11 FLAGS () ") + "* 1 EXPUNGE\r\n* 2 FETCH (FLAGS (\\Flagged))\r\n",
         headers,
         {"1 e-mails\n", flaggedNo, uid11},
         {}},
        // A response at the same number naming another UID is another
        // message's.
        {"another UID at the same number",
         contentPart(2, "UID 11 FLAGS () ") + "* 2 FETCH (UID 12 FLAGS (\\Flagged))\r\n",
         sequence,
         {"1 e-mails\n", flaggedNo, uid11},
         {}},
    };
    for (const Case &c : cases) {
        Session session(3);
        session.answer(c.answer).answer("");
        ClsImap imap;
        ASSERT_TRUE(session.open(imap)) << c.name << lastError(imap);
        const std::string got = c.run(imap);
        for (const std::string &h : c.has)
            EXPECT_TRUE(has(got, h)) << c.name << ": " << h << "\n" << got << lastError(imap);
        for (const std::string &l : c.lacks) EXPECT_FALSE(has(got, l)) << c.name << ": " << l << "\n" << got;
        EXPECT_TRUE(imap.Noop(nullptr)) << c.name << lastError(imap);
        session.sent(imap);
    }
}

// The progress total of a message set is the sum of its messages' sizes,
// each message counted once: by its UID in a UID command, where an EXPUNGE
// amid the size answer renumbers the messages after it, and by its number,
// followed through the EXPUNGE, otherwise.
TEST(FetchFaults, TheSizeTotalCountsEachMessageOnce) {
    const std::string answer =
        "* 1 FETCH (UID 10 RFC822.SIZE 1000)\r\n* 1 EXPUNGE\r\n* 1 FETCH (UID 11 RFC822.SIZE 2000)\r\n"
        "* 2 FETCH (UID 12 RFC822.SIZE 4000)\r\n";
    struct Case {
        bool uid;
        const char *command;
    } cases[] = {{true, " UID FETCH 10:12 RFC822.SIZE\r\n"}, {false, " FETCH 1:3 RFC822.SIZE\r\n"}};
    for (const Case &c : cases) {
        Session session(3);
        session.answer(answer).answer("");
        ClsImap imap;
        ASSERT_TRUE(session.open(imap)) << lastError(imap);
        ClsMessageSet set;
        set.put_HasUids(c.uid);
        for (int id : c.uid ? std::vector<int>{10, 11, 12} : std::vector<int>{1, 2, 3}) set.InsertId(id);
        TestLog log;
        uint32_t size = 0;
        EXPECT_TRUE(imap.getMessageSetSize(set, size, nullptr, log)) << log.text();
        EXPECT_EQ(7000u, size) << c.command;
        EXPECT_TRUE(imap.Noop(nullptr)) << lastError(imap);
        EXPECT_TRUE(has(session.sent(imap), c.command)) << c.command;
    }
}
