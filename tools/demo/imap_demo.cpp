// A small mail reader over the library's IMAP client: connects, logs in,
// lists the mailboxes, selects each of the given ones, searches it and prints
// every message with its attachments, which stay on the server until they
// are fetched one by one.
//
//   imap_demo HOST PORT USER PASSWORD [MAILBOX...]
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "imap/ClsImap.h"
#include "imap/ClsMailboxes.h"
#include "imap/ClsMessageSet.h"
#include "mime/ClsEmail.h"
#include "runtime/LogBase.h"

namespace {

XString &xs(XString &x, const std::string &s) {
    x.setFromUtf8(s.c_str());
    return x;
}

// The header fields of a MIME text, unfolded, in order.
std::vector<std::pair<std::string, std::string>> headerFields(const std::string &mime) {
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream in(mime);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) break;
        if ((line[0] == ' ' || line[0] == '\t') && !out.empty()) {
            out.back().second += line;
            continue;
        }
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        size_t v = line.find_first_not_of(' ', colon + 1);
        out.emplace_back(line.substr(0, colon), v == std::string::npos ? "" : line.substr(v));
    }
    return out;
}

std::string field(const std::vector<std::pair<std::string, std::string>> &f, const std::string &name) {
    for (const auto &p : f)
        if (p.first == name) return p.second;
    return "";
}

void fail(ClsImap &imap, const char *what) {
    XString err;
    imap.get_LastErrorText(err);
    std::fprintf(stderr, "%s failed:\n%s\n", what, err.getUtf8());
    std::exit(1);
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

    // Messages come without their attachments; each is fetched on demand.
    imap.put_AutoDownloadAttachments(false);
    for (const std::string &box : boxes) {
        XString mailbox;
        if (!imap.SelectMailbox(xs(mailbox, box), nullptr)) fail(imap, "SelectMailbox");
        XString criteria;
        ClsMessageSet *uids = imap.Search(xs(criteria, "ALL"), true, nullptr);
        if (!uids) fail(imap, "Search");
        std::printf("\n== %s: %d message(s) ==\n", box.c_str(), uids->get_Count());
        for (int32_t i = 0; i < uids->get_Count(); ++i) {
            int32_t uid = uids->GetId(i);
            ClsEmail *email = imap.FetchSingle(uid, true, nullptr);
            if (!email) fail(imap, "FetchSingle");
            XString mime;
            email->GetMime(mime);
            delete email;
            auto f = headerFields(mime.getUtf8());
            std::printf("\n[UID %d] %s\n  From: %s\n  Date: %s\n  Flags: %s\n", uid,
                        field(f, "Subject").c_str(), field(f, "From").c_str(), field(f, "Date").c_str(),
                        field(f, "vlx-imap-flags").c_str());
            int n = std::atoi(field(f, "vlx-imap-numAttach").c_str());
            for (int k = 1; k <= n; ++k) {
                std::string id = std::to_string(k);
                std::string part = field(f, "vlx-imap-attach-pt-" + id);
                StringBuffer encoding(field(f, "vlx-imap-attach-enc-" + id).c_str());
                DataBuffer bytes;
                LogBase log;
                bool ok = imap.fetchAttachmentBytes(
                    uid, true, part.c_str(),
                    std::strtoul(field(f, "vlx-imap-attach-sz-" + id).c_str(), nullptr, 10), encoding, bytes,
                    log, nullptr);
                std::printf("  Attachment %d: %s (part %s, %s): %s %u bytes\n", k,
                            field(f, "vlx-imap-attach-nm-" + id).c_str(), part.c_str(), encoding.getString(),
                            ok ? "fetched" : "NOT fetched", bytes.getSize());
            }
        }
        delete uids;
    }
    imap.Logout(nullptr);
    imap.Disconnect(nullptr);
    std::printf("\nLogged out.\n");
    return 0;
}
