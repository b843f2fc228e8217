/*
 * Ties the server's run to the lifetime of one function-local static.
 */
#include "tests/imap/MailutilsPeer.h"

#include "tests/imap/PeerScript.h"

MailutilsPeer &MailutilsPeer::get() {
    static MailutilsPeer peer;
    return peer;
}

MailutilsPeer::MailutilsPeer() {
    m_port = peerscript::start("mailutils.sh", "imap4d", m_dir, m_why);
}

MailutilsPeer::~MailutilsPeer() {
    // Does nothing if start failed before setting m_dir.
    peerscript::stop("mailutils.sh", m_dir);
}
