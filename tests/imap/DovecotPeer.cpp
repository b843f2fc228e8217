/*
 * Gives the tests a live mail server and two ways to reach it: Python's imaplib, which stores and
 * reads mail independently, and the ClsImap client. The first call of get() starts the server; its
 * port, folder and failure reason are kept for later calls, so ok() is checked before a message is
 * made. Messages enter through appendFile, and openMailbox then connects the client to the same
 * server.
 */
#include "tests/imap/DovecotPeer.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/imap/PeerScript.h"
#include "tests/support/Oracle.h"

DovecotPeer &DovecotPeer::get() {
    static DovecotPeer peer;
    return peer;
}

DovecotPeer::DovecotPeer() {
    m_port = peerscript::start("dovecot.sh", "dovecot", m_dir, m_why);
}

DovecotPeer::~DovecotPeer() {
    peerscript::stop("dovecot.sh", m_dir);
}

std::string DovecotPeer::imaplib(const std::string &code) const {
    std::ostringstream s;
    s << "import imaplib, sys\n"
      << "m = imaplib.IMAP4('127.0.0.1', " << m_port << ")\n"
      << "m.login('alice', 'secret1')\n"
      << code << "\n"
      << "m.logout()\n";
    testsupport::OracleResult r = testsupport::runPython(s.str());
    return testsupport::toString(r.out);
}

int DovecotPeer::appendFile(const char *mailbox, const std::string &path) const {
    const std::string box = mailbox;
    // CR LF is first reduced to LF and then every LF expanded, so a file that already has CR LF
    // does not end up with CR CR LF. The UID is the last one a search of the whole mailbox lists:
    // for "1 2 3" the script prints 3. A script that stops before printing leaves empty output,
    // which atoi turns into 0.
    std::string out = imaplib("m.create('" + box +
                              "')\n"
                              "data = open('" +
                              path +
                              "', 'rb').read().replace(b'\\r\\n', b'\\n').replace(b'\\n', b'\\r\\n')\n"
                              "m.append('" +
                              box +
                              "', None, None, data)\n"
                              "m.select('" +
                              box +
                              "')\n"
                              "typ, d = m.uid('SEARCH', None, 'ALL')\n"
                              "print(d[0].split()[-1].decode())\n");
    return std::atoi(out.c_str());
}

DovecotPeer::MadeMessage DovecotPeer::appendMadeMessage(const char *mailbox, const char *tempName,
                                                        const std::string &body, const std::string &script,
                                                        const char *file) {
    MadeMessage m;
    DovecotPeer &peer = get();
    if (!peer.ok()) {
        m.why = peer.why();
        return m;
    }
    if (!testsupport::haveProgram("openssl")) {
        m.why = "openssl is not installed";
        return m;
    }
    m.dir = testsupport::makeTempDir(tempName);
    // The temporary stream closes at the end of this statement, so the body is on disk before the
    // script reads it.
    std::ofstream(m.dir + "/body.txt", std::ios::binary) << body;
    if (testsupport::runOracle("cd '" + m.dir + "' && " + script).exitCode != 0) {
        m.why = "openssl could not make the message";
        return m;
    }
    m.uid = peer.appendFile(mailbox, m.dir + "/" + file);
    if (m.uid <= 0) m.why = "imaplib could not append the message";
    return m;
}

void DovecotMailboxTest::openMailbox(const std::string &why, const char *mailbox) {
    // The skip returns from this function only. Called from SetUp, it also keeps the test body
    // from running.
    if (!why.empty()) GTEST_SKIP() << why;
    XString host, user, pw, box;
    host.setFromUtf8("127.0.0.1");
    user.setFromUtf8("alice");
    pw.setFromUtf8("secret1");
    box.setFromUtf8(mailbox);
    imap.put_Port(DovecotPeer::get().port());
    ASSERT_TRUE(imap.Connect(host, nullptr));
    ASSERT_TRUE(imap.Login(user, pw, nullptr));
    ASSERT_TRUE(imap.SelectMailbox(box, nullptr));
}

std::string DovecotMailboxTest::lastError() {
    XString t;
    imap.get_LastErrorText(t);
    return t.getUtf8();
}

std::string DovecotPeer::processIds(const std::string &name) const {
    // Without a folder the path would become "/pid", outside the server's own directory.
    if (m_dir.empty()) return "";
    return testsupport::childProcessIds(m_dir + "/pid", name);
}

std::string DovecotPeer::masterPid() const {
    if (m_dir.empty()) return "";
    std::ifstream in(m_dir + "/pid");
    std::string pid;
    in >> pid;
    return pid;
}
