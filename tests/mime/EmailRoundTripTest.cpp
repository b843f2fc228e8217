// MIME text -> e-mail tree -> MIME text over a corpus, checked by Python's
// email package: bodies, file names and header fields must survive, with
// only the normalisations the oracle script lists.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/ContentCoding.h"
#include "core/StringBuffer.h"
#include "mime/Email2.h"
#include "runtime/LogNull.h"
#include "tests/support/Oracle.h"

using namespace testsupport;

namespace {

// Stored and generated messages go through roundTrip, which parses MIME text into a tree and
// writes it back, and two tests judge the result. The first sends original and rewritten text to a
// Python script as base64 cases and counts the lines that end in OK. The second damages messages
// and asks that the output be non-empty and parse again. An empty string from roundTrip stands for
// a failed parse or an empty output. File lists are sorted because readdir gives no fixed order
// and the second test picks files by index.
std::vector<std::string> emlFiles(const std::string &dir) {
    std::vector<std::string> out;
    DIR *d = opendir(dir.c_str());
    if (!d) return out;
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() > 4 && n.substr(n.size() - 4) == ".eml") out.push_back(dir + "/" + n);
    }
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

std::string readFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::string b64(const std::string &s) {
    StringBuffer out;
    // Line breaks inside the base64 would upset the oracle input, where original and rewritten
    // text take one line apiece.
    ContentCoding::encodeBase64NoCrlf(s.data(), (uint32_t)s.size(), out);
    return out.getString();
}

std::string roundTrip(const std::string &mime) {
    LogNull log;
    StringBuffer text;
    // The length is passed because a damaged message can hold a zero byte, which would end a C
    // string early.
    text.appendN(mime.data(), (uint32_t)mime.size());
    std::unique_ptr<Email2> e(Email2::createFromMimeText(text, true, true, nullptr, nullptr, log, false));
    if (!e) return "";
    StringBuffer out;
    e->assembleMimeBody(*e, out, nullptr, nullptr, log, 0, false);
    return std::string(out.getString(), out.getSize());
}

}  // namespace

TEST(EmailRoundTrip, CorpusKeepsBodiesFileNamesAndHeaders) {
    if (!haveProgram("python3")) GTEST_SKIP() << "python3 not found";
    std::vector<std::string> files = emlFiles(sourcePath("tests/mime/data/email"));
    std::vector<std::string> hard = emlFiles(sourcePath("tests/mime/data/hard"));
    files.insert(files.end(), hard.begin(), hard.end());
    std::string gen = makeTempDir("email-corpus");
    OracleResult g = runOracle("python3 " + sourcePath("tests/mime/data/gen_corpus.py") + " " + gen + " 60");
    if (g.exitCode == 0) {
        std::vector<std::string> generated = emlFiles(gen);
        files.insert(files.end(), generated.begin(), generated.end());
    }
    // Without this floor, empty data folders would let the last check pass with 0 OK lines for 0
    // files.
    ASSERT_GE(files.size(), 7u);

    std::string input;
    for (const std::string &f : files) {
        std::string mime = readFile(f);
        std::string out = roundTrip(mime);
        ASSERT_FALSE(out.empty()) << f;
        input += "CASE " + f.substr(f.find_last_of('/') + 1) + "\n" + b64(mime) + "\n" + b64(out) + "\nEND\n";
    }
    OracleResult r = runOracle("python3 " + sourcePath("tests/mime/data/email/roundtrip_oracle.py"),
                               Bytes(input.begin(), input.end()));
    ASSERT_EQ(r.exitCode, 0);
    std::string report = toString(r.out);
    size_t ok = 0;
    std::istringstream lines(report);
    std::string line;
    while (std::getline(lines, line))
        if (line.size() > 3 && line.substr(line.size() - 3) == " OK") ++ok;
    EXPECT_EQ(ok, files.size()) << report;
}

TEST(EmailRoundTrip, DamagedMessagesConvertWithoutFault) {
    // Corpus messages cut short, with bytes overwritten and with trigger
    // texts spliced in: both directions must finish and the output must be
    // readable again.
    std::vector<std::string> files = emlFiles(sourcePath("tests/mime/data/email"));
    std::vector<std::string> hard = emlFiles(sourcePath("tests/mime/data/hard"));
    files.insert(files.end(), hard.begin(), hard.end());
    ASSERT_FALSE(files.empty());
    // The fifth text is built with its length, 2, since a plain literal would end at the zero byte
    // and give one character.
    const std::string splices[] = {
        "\r\nbegin 644 x.zip\r\nM86)C\r\nend\r\n",
        "\r\nContent-Type: message/rfc822\r\n\r\n",
        "\r\n--",
        "\r\nContent-Type: multipart/appledouble; boundary=q\r\n\r\n--q\r\n",
        std::string("<\0", 2),
        "\r\nX-MS-Has-Attach: yes\r\nContent-Disposition: attachment; filename=a\r\n"};
    int rounds = getenv("VELBRIN_SANITIZED") ? 40 : 200;
    uint64_t seed = 1;
    for (int r = 0; r < rounds; ++r) {
        std::string mime = readFile(files[r % files.size()]);
        Bytes rnd = randomBytes(seed++, 16);
        // Two random bytes form a position below the size: 0x34 and 0x12 give 0x1234, or 4660,
        // which in a message of 1000 bytes becomes 660. An empty message gets 0, as a remainder by
        // zero is undefined.
        size_t cut = mime.empty() ? 0 : (rnd[0] | rnd[1] << 8) % mime.size();
        // Remainders 2 and 3 both reach default, so half the rounds splice.
        switch (r % 4) {
            case 0:
                mime.resize(cut);
                break;
            case 1:
                // Eight bytes change; rnd[i + 1] is the new value here and sets the position in
                // the next pass, so the highest index used is 10 of 16.
                for (int i = 2; i < 10 && !mime.empty(); ++i)
                    mime[(cut + rnd[i] * 31) % mime.size()] = (char)rnd[i + 1];
                break;
            default: {
                mime.insert(cut, splices[rnd[2] % (sizeof splices / sizeof *splices)]);
                break;
            }
        }
        std::string out = roundTrip(mime);
        ASSERT_FALSE(out.empty()) << "round " << r;
        EXPECT_FALSE(roundTrip(out).empty()) << "round " << r;
    }
}
