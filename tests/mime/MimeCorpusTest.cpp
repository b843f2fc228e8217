// Differential test of the MIME parser against Python's email package: every
// message of a generated corpus and of the hand-made hard cases is parsed
// here and described (tree shape, content types, charsets, file names,
// decoded body bytes, decoded header values and addresses); the Python side
// describes the same bytes and reports each case whose descriptions differ.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/ContentCoding.h"
#include "core/DataBuffer.h"
#include "core/ExtPtrArray.h"
#include "digest/Sha1.h"
#include "mime/MimeMessage2.h"
#include "mime/Rfc822Address.h"
#include "runtime/LogBase.h"
#include "tests/support/Oracle.h"

using namespace testsupport;

namespace {

std::string sha1Line(const DataBuffer &body) {
    std::string b(reinterpret_cast<const char *>(body.getData()), body.getSize());
    std::string n;
    n.reserve(b.size());
    for (size_t i = 0; i < b.size(); ++i) {
        if (b[i] == '\r' && i + 1 < b.size() && b[i + 1] == '\n') continue;
        n += b[i];
    }
    DataBuffer d;
    Sha1::digestBytes(reinterpret_cast<const uint8_t *>(n.data()), (uint32_t)n.size(), d);
    return std::to_string(n.size()) + " " + toHex(d.getData(), d.getSize());
}

void describe(MimeMessage2 &m, const std::string &path, std::vector<std::string> &out, LogBase &log) {
    std::string ct = m.getContentType();
    if (ct.find('/') == std::string::npos) ct = "text/plain";
    out.push_back(path + " ct " + ct);
    StringBuffer cs;
    m.getCharsetName(cs);
    if (ct.compare(0, 5, "text/") == 0 && cs.getSize() && !m.isAttachment())
        out.push_back(path + " charset " + cs.getString());
    StringBuffer fn;
    m.getFilename(fn);
    if (!fn.getSize()) m.getName(fn);
    if (fn.getSize()) out.push_back(path + " filename " + fn.getString());
    if (m.getNumParts() > 0) {
        for (int i = 0; i < m.getNumParts(); ++i)
            describe(*m.getPart(i), path + "." + std::to_string(i), out, log);
        return;
    }
    if (ct == "message/rfc822") {
        // The embedded message is parsed the way the e-mail layer does it:
        // one level deeper in the same nesting budget.
        MimeMessage2 inner;
        inner.setNestingDepth(m.getNestingDepth() + 1);
        StringBuffer clue;
        inner.loadMimeComplete(m.getBodyDb().getData(), m.getBodyDb().getSize(), true, clue, log, false);
        describe(inner, path + ".0", out, log);
        return;
    }
    out.push_back(path + " body " + sha1Line(m.getBodyDb()));
}

// viaDb: the byte entry point (no line-end repair beyond its own fallbacks)
// instead of the text one.
std::vector<std::string> describeMessage(const Bytes &data, bool viaDb) {
    LogBase log;
    MimeMessage2 m;
    if (viaDb) {
        DataBuffer db;
        db.append(data.data(), (uint32_t)data.size());
        m.loadMimeDb(db, log);
    } else {
        StringBuffer sb;
        sb.appendN(data.data(), (uint32_t)data.size());
        m.loadMimeSb(sb, log, false);
    }
    std::vector<std::string> out;
    for (const char *name : {"Subject", "X-Note"}) {
        StringBuffer v;
        if (m.getHeaderFieldDecoded(name, v, log))
            out.push_back(std::string("hdr ") + name + " " + v.getString());
    }
    for (const char *name : {"From", "To", "Cc"}) {
        ExtPtrArray addrs;
        addrs.setOwnsObjects(true);
        m.getHeaderAddresses(name, addrs, log);
        for (int i = 0; i < addrs.getSize(); ++i) {
            Rfc822Address *a = static_cast<Rfc822Address *>(addrs.elementAt(i));
            StringBuffer dn;
            a->getNameDecoded(dn, log);
            out.push_back(std::string("addr ") + name + " " + dn.getString() + "\t" + a->getAddress());
        }
    }
    describe(m, "0", out, log);
    return out;
}

Bytes readFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::vector<std::string> listEml(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".eml") == 0) names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Runs the oracle over all cases of a directory; returns the failure report
// (empty when every case matched) and the number of cases compared.
std::string compareDirectory(const std::string &dir, int &cases, bool viaDb = false) {
    std::string input;
    cases = 0;
    for (const std::string &name : listEml(dir)) {
        // Line ends mixed inside one message are repaired only by the text
        // entry point; the byte entry point takes bytes as they are.
        if (viaDb && name.compare(0, 6, "mixed_") == 0) continue;
        Bytes data = readFile(dir + "/" + name);
        StringBuffer b64;
        ContentCoding::encodeBase64NoCrlf(data.data(), (uint32_t)data.size(), b64);
        input += "CASE " + name + "\n" + b64.getString() + "\n";
        for (const std::string &line : describeMessage(data, viaDb)) input += line + "\n";
        input += "END\n";
        ++cases;
    }
    OracleResult r = runOracle("python3 " + sourcePath("tests/mime/data/mime_oracle.py"), toBytes(input));
    EXPECT_EQ(r.exitCode, 0);
    std::istringstream lines(toString(r.out));
    std::string line, report;
    int ok = 0;
    bool inFail = false;
    while (std::getline(lines, line)) {
        if (line.size() > 3 && line.compare(line.size() - 3, 3, " OK") == 0) {
            ++ok;
            inFail = false;
        } else if (line.size() > 5 && line.compare(line.size() - 5, 5, " FAIL") == 0) {
            inFail = true;
            report += line + "\n";
        } else if (inFail) {
            report += line + "\n";
        }
    }
    if (report.empty() && ok != cases)
        report = "oracle answered " + std::to_string(ok) + " of " + std::to_string(cases);
    return report;
}

bool havePython() {
    return haveProgram("python3");
}

}  // namespace

TEST(MimeCorpus, HandMadeHardCasesMatchPython) {
    if (!havePython()) GTEST_SKIP() << "python3 not found";
    int cases = 0;
    std::string report = compareDirectory(sourcePath("tests/mime/data/hard"), cases);
    EXPECT_GE(cases, 15);
    EXPECT_EQ(report, "");
    int dbCases = 0;
    report = compareDirectory(sourcePath("tests/mime/data/hard"), dbCases, true);
    EXPECT_EQ(dbCases, cases - 1);
    EXPECT_EQ(report, "") << "loadMimeDb";
}

TEST(MimeCorpus, GeneratedMessagesMatchPython) {
    if (!havePython()) GTEST_SKIP() << "python3 not found";
    const std::string dir = makeTempDir("mime-corpus");
    const char *count = getenv("VELBRIN_SANITIZED") ? "40" : "200";
    OracleResult g =
        runOracle("python3 " + sourcePath("tests/mime/data/gen_corpus.py") + " " + dir + " " + count);
    ASSERT_EQ(g.exitCode, 0);
    for (int viaDb = 0; viaDb < 2; ++viaDb) {
        int cases = 0;
        std::string report = compareDirectory(dir, cases, viaDb != 0);
        EXPECT_EQ(cases, atoi(count));
        EXPECT_EQ(report, "") << (viaDb ? "loadMimeDb" : "loadMimeSb");
    }
}
