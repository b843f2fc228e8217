// One private Dovecot for the tests of a process, started on first use by
// tests/peers/dovecot.sh in a throwaway directory and stopped by its pid when
// the process ends. Python's imaplib, run against the same server, is the
// independent check of what the server holds.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "imap/ClsImap.h"

class DovecotPeer {
public:
    static DovecotPeer &get();
    bool ok() const { return m_port != 0; }
    int port() const { return m_port; }
    const std::string &why() const { return m_why; }
    // Runs Python with `m` an imaplib connection logged in as alice; the
    // script's standard output.
    std::string imaplib(const std::string &code) const;
    // The ids of the server's own processes named `name` ("imap" serves a
    // logged-in session, "imap-login" greets new connections), space
    // separated, for stalling them with a stop signal.
    std::string processIds(const std::string &name) const;
    // The master process, which starts the processes that greet.
    std::string masterPid() const;
    // Creates `mailbox` and appends the message file at `path` (its line ends
    // made CR LF); the new message's UID, or 0 when that failed.
    int appendFile(const char *mailbox, const std::string &path) const;
    // A message made by openssl: `body` written as body.txt into a new
    // temporary folder, `script` run there, and the file it made appended to
    // `mailbox`. A non-empty `why` says what was missing or failed.
    struct MadeMessage {
        std::string why, dir;
        int uid = 0;
    };
    static MadeMessage appendMadeMessage(const char *mailbox, const char *tempName, const std::string &body,
                                         const std::string &script, const char *file);
    ~DovecotPeer();

private:
    DovecotPeer();
    std::string m_dir;
    std::string m_why;
    int m_port = 0;
};

// A client object connected to the peer as alice with `mailbox` selected,
// for the tests of one mailbox; `why` non-empty skips the test.
class DovecotMailboxTest : public ::testing::Test {
protected:
    void openMailbox(const std::string &why, const char *mailbox);
    std::string lastError();
    ClsImap imap;
};
