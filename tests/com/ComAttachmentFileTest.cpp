// FetchAttachment of an attachment already inside the e-mail object: the
// file it writes is named by the message, so it stays inside the caller's
// folder whatever the name says, and a write that fails part way leaves
// nothing behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "com/VelbrinInterfaces.h"
#include "tests/com/ComTestHost.h"
#include "tests/support/Oracle.h"
#include "tests/support/SmallDisk.h"

using namespace comtest;

namespace {

// A message with one attachment whose file name parameter is `nameParam`
// (written as it stands after "filename").
std::string messageWith(const std::string &nameParam, const std::string &data) {
    return "From: a@example.test\r\nSubject: files\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
           "--b\r\nContent-Type: text/plain\r\n\r\nsee attached\r\n"
           "--b\r\nContent-Type: application/octet-stream\r\n"
           "Content-Disposition: attachment; filename" +
           nameParam + "\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + data + "\r\n--b--\r\n";
}

// Every regular file under `base`, as paths relative to it with '/'.
std::set<std::string> filesUnder(const std::string &base) {
    std::set<std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(base, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file()) out.insert(std::filesystem::relative(it->path(), base).generic_string());
    }
    return out;
}

std::string readFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

class ComAttachmentFile : public ::testing::Test {
protected:
    void SetUp() override {
        setUpRegistry();
        imap = create("Velbrin.Imap");
        ASSERT_NE(imap, nullptr);
    }
    void TearDown() override {
        if (imap) imap->Release();
    }
    // FetchAttachment(email, 0, folder) on a fresh e-mail object loaded from `mime`.
    int32_t fetchInto(const std::string &mime, const std::string &folder) {
        IVelbrinEmail2 *email = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_VelbrinEmail2, nullptr, CLSCTX_INPROC_SERVER, IID_IVelbrinEmail2,
                                   reinterpret_cast<void **>(&email)),
                  S_OK);
        if (!email) return -1;
        Var text(mime.c_str());
        LONG ok = 0;
        email->SetFromMimeText(text.v.bstrVal, &ok);
        EXPECT_EQ(ok, 1);
        LONG num = 0;
        email->get_NumAttachments(&num);
        EXPECT_EQ(num, 1);
        int32_t result = call(imap, "FetchAttachment", {Var(email), Var(0), Var(folder.c_str())}).asInt();
        email->Release();
        return result;
    }
    IDispatch *imap = nullptr;
};

}  // namespace

TEST_F(ComAttachmentFile, NamesFromTheMessageStayInTheFolder) {
    struct Case {
        std::string nameParam;
        const char *saved;  // the file made inside the folder; null when the name is refused
    } cases[] = {
        {"=\"data.bin\"", "data.bin"},
        {"=\"../../../x\"", "x"},
        {"=\"../x\"", "x"},
        {"=\"a/../../x\"", "x"},
        {"=\"..\\\\x\"", "x"},
        {"=\"/tmp/velbrin-escape-x\"", "velbrin-escape-x"},
        {"=\"C:\\\\Windows\\\\x\"", "x"},
        {"=\"C:/x\"", "x"},
        {"*=utf-8''a%00%2F..%2F..%2Fx", "a"},  // a NUL ends the name
        {"*=utf-8''..%2F..%2F%2E%2E", nullptr},
        {"=\"..\"", nullptr},
        {"=\"../..\"", nullptr},
        {"*=utf-8''a%01b", nullptr},  // control characters
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.nameParam);
        const std::string base = testsupport::makeTempDir("attachname");
        const std::string folder = base + "/a/b/c";
        ASSERT_TRUE(testsupport::makeDir(base + "/a") && testsupport::makeDir(base + "/a/b") &&
                    testsupport::makeDir(folder));
        int32_t ok = fetchInto(messageWith(c.nameParam, "payload"), folder);
        std::set<std::string> expected;
        if (c.saved) expected.insert(std::string("a/b/c/") + c.saved);
        EXPECT_EQ(ok, c.saved ? 1 : 0);
        EXPECT_EQ(filesUnder(base), expected);
        if (c.saved)
            EXPECT_EQ(readFile(folder + "/" + c.saved), "payload");
        else
            EXPECT_NE(get(imap, "LastErrorText").asUtf8().find("Failed to save the attachment"),
                      std::string::npos);
    }
    EXPECT_FALSE(std::filesystem::exists("/tmp/velbrin-escape-x"));
}

TEST_F(ComAttachmentFile, SaveThatFailsPartWayLeavesNoFile) {
    testsupport::SmallDisk disk(64);
    if (!disk.ok()) GTEST_SKIP() << disk.why();
    EXPECT_EQ(fetchInto(messageWith("=\"big.bin\"", std::string(256 * 1024, 'z')), disk.path()), 0);
    EXPECT_EQ(filesUnder(disk.path()), std::set<std::string>());
    // What fits is saved.
    EXPECT_EQ(fetchInto(messageWith("=\"small.bin\"", "small"), disk.path()), 1);
    EXPECT_EQ(filesUnder(disk.path()), std::set<std::string>{"small.bin"});
}
