// One private Mailutils imap4d for the tests of a process, started on first
// use by tests/peers/mailutils.sh in a throwaway directory and stopped by its
// pid when the process ends. It answers some requests as the usual test server
// never does: bare-LF line ends after AUTHENTICATE, mailbox names as literals,
// another message for a UID that does not exist.
#pragma once

#include <string>

class MailutilsPeer {
public:
    static MailutilsPeer &get();
    bool ok() const { return m_port != 0; }
    int port() const { return m_port; }
    const std::string &why() const { return m_why; }
    ~MailutilsPeer();

private:
    MailutilsPeer();
    std::string m_dir;
    std::string m_why;
    int m_port = 0;
};
