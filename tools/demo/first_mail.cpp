// The smallest useful program over the library: connect, log in, select a
// mailbox, fetch its first message and print the decoded subject and sender.
// With --tls the connection is TLS from the start (implicit TLS, port 993 as
// a rule), and the server's certificate must be trusted.
//
//   first_mail [--tls] HOST PORT USER PASSWORD [MAILBOX]
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/StringBuffer.h"
#include "core/XString.h"
#include "imap/ClsImap.h"
#include "mime/ClsEmail.h"
#include "mime/Email2.h"
#include "mime/Rfc822Address.h"
#include "runtime/LogBase.h"

// Every member returns false (or null) on failure; the reason is in the
// object's last-error log.
static int fail(ClsImap &imap, const char *what) {
    XString why;
    imap.get_LastErrorText(why);
    std::fprintf(stderr, "%s failed:\n%s\n", what, why.getUtf8());
    return 1;
}

int main(int argc, char **argv) {
    const bool tls = argc > 1 && std::strcmp(argv[1], "--tls") == 0;
    if (tls) {
        argv[1] = argv[0];
        ++argv;
        --argc;
    }
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s [--tls] HOST PORT USER PASSWORD [MAILBOX]\n", argv[0]);
        return 2;
    }
    ClsImap imap;
    XString host, user, password, mailbox;
    host.setFromUtf8(argv[1]);
    user.setFromUtf8(argv[3]);
    password.setFromUtf8(argv[4]);
    mailbox.setFromUtf8(argc > 5 ? argv[5] : "INBOX");
    imap.put_Port(std::atoi(argv[2]));
    imap.put_Ssl(tls);
    imap.put_PeekMode(true);  // reading leaves the message unread

    if (!imap.Connect(host, nullptr)) return fail(imap, "Connect");
    if (!imap.Login(user, password, nullptr)) return fail(imap, "Login");
    if (!imap.SelectMailbox(mailbox, nullptr)) return fail(imap, "SelectMailbox");
    if (imap.get_NumMessages() == 0) {
        std::printf("%s is empty\n", mailbox.getUtf8());
        return 0;
    }

    // Sequence number 1 (false: not a UID). The caller owns the new object.
    ClsEmail *email = imap.FetchSingle(1, false, nullptr);
    if (!email) return fail(imap, "FetchSingle");
    Email2 *mail = email->getEmailTree();
    LogBase log;  // the e-mail model's own notes; not needed here
    StringBuffer subject, from;
    mail->getSubject(subject, log);
    if (mail->getFrom()) mail->getFrom()->formatDecoded(from, log);
    std::printf("From: %s\nSubject: %s\n", from.getString(), subject.getString());
    delete email;

    imap.Logout(nullptr);
    imap.Disconnect(nullptr);
    return 0;
}
