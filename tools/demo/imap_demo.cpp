// A small mail reader over the library's IMAP client: connects, logs in,
// lists the mailboxes, and for each of the given ones prints every message as
// a person reads it (decoded subject and sender, date, flags and the names
// and sizes of its attachments). Peek mode is on, so reading leaves the
// messages unread. Messages over 1 MB are fetched with a progress line driven
// by the client's own progress events.
//
//   imap_demo HOST PORT USER PASSWORD [MAILBOX...]
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/StringBuffer.h"
#include "core/XString.h"
#include "imap/ClsImap.h"
#include "imap/ClsMailboxes.h"
#include "imap/ClsMessageSet.h"
#include "mime/ClsEmail.h"
#include "mime/Email2.h"
#include "mime/Rfc822Address.h"
#include "runtime/LogBase.h"
#include "runtime/ProgressEvent.h"

namespace {

XString &xs(XString &x, const std::string &s) {
    x.setFromUtf8(s.c_str());
    return x;
}

[[noreturn]] void fail(ClsImap &imap, const char *what) {
    XString err;
    imap.get_LastErrorText(err);
    std::fprintf(stderr, "%s failed:\n%s\n", what, err.getUtf8());
    std::exit(1);
}

// Draws one line that the client's PercentDone events move forward, and
// counts the commands it reports sending (ProgressInfo "ImapCmdSent").
class ProgressLine : public ProgressEvent {
public:
    void PercentDone(int32_t percent, bool *abort) override {
        if (abort) *abort = false;
        // On a terminal the line is redrawn; into a file or pipe it grows by
        // a mark every 4 percent instead.
        if (isatty(fileno(stdout))) {
            std::printf("\r  receiving: %3d%% [%-25s]", percent, std::string(percent / 4, '#').c_str());
        } else {
            if (!m_drawn) std::printf("  receiving: ");
            for (; m_marks < percent / 4; ++m_marks) std::putchar('#');
            if (percent == 100) std::printf(" 100%%");
        }
        std::fflush(stdout);
        m_drawn = true;
    }
    void ProgressInfo(const char *name, const char *value) override {
        if (std::string(name) == "ImapCmdSent") ++m_commands;
    }
    void finish() {
        if (m_drawn) std::printf("  (%d command%s)\n", m_commands, m_commands == 1 ? "" : "s");
    }

private:
    bool m_drawn = false;
    int m_marks = 0;
    int m_commands = 0;
};

// The attachment parts of a message, in order, as the e-mail model sees them.
void collectAttachments(Email2 *node, std::vector<Email2 *> &out) {
    if (!node) return;
    if (node->isAttachmentPart()) out.push_back(node);
    for (int i = 0; i < node->getNumParts(); ++i) collectAttachments(node->getPart(i), out);
}

void printMessage(ClsImap &imap, int32_t uid, ClsEmail &email) {
    Email2 *mail = email.getEmailTree();
    LogBase log;  // the model's own notes, not shown
    StringBuffer subject, from, date;
    mail->getSubject(subject, log);
    if (mail->getFrom()) mail->getFrom()->formatDecoded(from, log);
    mail->getHeaderField("Date", date, log);
    XString flags;
    if (!imap.FetchFlags(uid, true, flags, nullptr)) fail(imap, "FetchFlags");
    std::printf("\n[UID %d] %s\n  From:  %s\n  Date:  %s\n  Flags: %s\n", uid, subject.getString(),
                from.getString(), date.getString(), flags.isEmpty() ? "(none)" : flags.getUtf8());
    std::vector<Email2 *> parts;
    collectAttachments(mail, parts);
    for (size_t k = 0; k < parts.size(); ++k) {
        StringBuffer name;
        parts[k]->getAttachmentFilename(name, log);
        std::printf("  Attachment %zu: %s (%u bytes)\n", k + 1, name.getString(), parts[k]->bodyDb().getSize());
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s HOST PORT USER PASSWORD [MAILBOX...]\n", argv[0]);
        return 2;
    }
    std::vector<std::string> boxes;
    for (int i = 5; i < argc; ++i) boxes.push_back(argv[i]);
    if (boxes.empty()) boxes.push_back("INBOX");

    ClsImap imap;
    XString host, user, password, a, b;
    imap.put_Port(std::atoi(argv[2]));
    imap.put_PeekMode(true);
    if (!imap.Connect(xs(host, argv[1]), nullptr)) fail(imap, "Connect");
    if (!imap.Login(xs(user, argv[3]), xs(password, argv[4]), nullptr)) fail(imap, "Login");
    std::printf("Logged in to %s:%s as %s\n", argv[1], argv[2], argv[3]);

    ClsMailboxes list;
    if (!imap.ListMailboxes(xs(a, ""), xs(b, "*"), list, nullptr)) fail(imap, "ListMailboxes");
    std::printf("\nMailboxes (%d):\n", list.get_Count());
    for (int32_t i = 0; i < list.get_Count(); ++i) {
        XString name;
        list.GetName(i, name);
        std::printf("  %s\n", name.getUtf8());
    }

    for (const std::string &box : boxes) {
        XString mailbox, criteria;
        if (!imap.SelectMailbox(xs(mailbox, box), nullptr)) fail(imap, "SelectMailbox");
        ClsMessageSet *uids = imap.Search(xs(criteria, "ALL"), true, nullptr);
        if (!uids) fail(imap, "Search");
        // The large ones get a progress line while they arrive.
        ClsMessageSet *large = imap.Search(xs(criteria, "LARGER 1000000"), true, nullptr);
        if (!large) fail(imap, "Search");
        std::set<int32_t> big;
        for (int32_t i = 0; i < large->get_Count(); ++i) big.insert(large->GetId(i));
        delete large;

        std::printf("\n== %s: %d message(s) ==\n", box.c_str(), uids->get_Count());
        for (int32_t i = 0; i < uids->get_Count(); ++i) {
            int32_t uid = uids->GetId(i);
            ProgressLine progress;
            if (big.count(uid)) std::printf("\n[UID %d] is over 1 MB:\n", uid);
            ClsEmail *email = imap.FetchSingle(uid, true, big.count(uid) ? &progress : nullptr);
            progress.finish();
            if (!email) fail(imap, "FetchSingle");
            printMessage(imap, uid, *email);
            delete email;
        }
        delete uids;
    }
    imap.Logout(nullptr);
    imap.Disconnect(nullptr);
    std::printf("\nLogged out.\n");
    return 0;
}
