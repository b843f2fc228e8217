#include "tests/imap/MailutilsPeer.h"

#include <fstream>

#include "tests/support/Oracle.h"

MailutilsPeer &MailutilsPeer::get() {
    static MailutilsPeer peer;
    return peer;
}

MailutilsPeer::MailutilsPeer() {
    if (!testsupport::haveProgram("imap4d")) {
        m_why = "imap4d is not installed";
        return;
    }
    // Under /tmp: every parent of the directory must be traversable by the
    // mail user the sessions run as.
    std::string base = testsupport::makeTempDir("imap4d");
    if (base.empty()) {
        m_why = "no temporary directory";
        return;
    }
    testsupport::runOracle("chmod 755 " + base);
    m_dir = base + "/d";
    testsupport::OracleResult r =
        testsupport::runOracle(testsupport::sourcePath("tests/peers/mailutils.sh") + " start " + m_dir + " 2>&1");
    if (r.exitCode != 0) {
        m_why = "imap4d did not start: " + testsupport::toString(r.out);
        return;
    }
    std::ifstream in(m_dir + "/port");
    in >> m_port;
}

MailutilsPeer::~MailutilsPeer() {
    if (m_dir.empty()) return;
    testsupport::runOracle(testsupport::sourcePath("tests/peers/mailutils.sh") + " stop " + m_dir);
    testsupport::runOracle("rm -rf " + m_dir.substr(0, m_dir.size() - 2));
}
