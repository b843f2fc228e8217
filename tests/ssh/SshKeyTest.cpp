// The SSH key object on keys made by ssh-keygen, openssl and puttygen: every
// form of one key loads to the same private key, the public-key blob is the
// one ssh-keygen writes, damaged or wrongly protected files are refused with
// their reasons, and no key text or password reaches the log.
#include <gtest/gtest.h>

#include <string>

#include "core/ContentCoding.h"
#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "pubkey/RsaKey.h"
#include "runtime/Logger.h"
#include "ssh/ClsSshKey.h"
#include "tests/ssh/SshTestUtil.h"
#include "tests/support/Oracle.h"

namespace {

using sshtest::logText;
using sshtest::readFile;

// Key files made once: an RSA and a DSA key in traditional PEM, their public
// lines, PuTTY version 2 files (plain and encrypted) and an encrypted PEM.
class KeyFiles {
public:
    // The files are generated on the first call, inside the constructor of a function-local
    // static, and both tests share the result. A KeyFiles object per test would run the whole
    // command chain again.
    static KeyFiles &get() {
        static KeyFiles k;
        return k;
    }
    // One of the two is set once the constructor returns: dir after the whole command chain
    // succeeded, why on each early return. The tests check dir.empty() and skip with why as the
    // reason.
    std::string dir, why;

private:
    KeyFiles() {
        if (!testsupport::haveProgram("ssh-keygen") || !testsupport::haveProgram("puttygen")) {
            why = "ssh-keygen or puttygen missing";
            return;
        }
        const std::string d = testsupport::makeTempDir("sshkeys");
        // The steps are joined with &&, so the first failing one stops the chain; an ssh-keygen
        // without DSA support makes both tests skip. Order matters: rsa and dsa must exist before
        // they are converted, pwf before puttygen reads the new passphrase from it, and rsa_enc
        // starts as a copy because ssh-keygen -p rewrites its file in place.
        const std::string cmd =
            "cd " + d +
            " && ssh-keygen -q -t rsa -b 2048 -m PEM -N '' -f rsa"
            " && ssh-keygen -q -t dsa -m PEM -N '' -f dsa"
            " && printf 'pp w0rd' > pwf"
            " && puttygen rsa -O private --ppk-param version=2 -o rsa.ppk"
            " && puttygen dsa -O private --ppk-param version=2 -o dsa.ppk"
            " && puttygen rsa -O private --ppk-param version=2 --new-passphrase pwf -o rsa_enc.ppk"
            " && cp rsa rsa_enc && ssh-keygen -q -p -m PEM -P '' -N 'pp w0rd' -f rsa_enc"
            " && puttygen rsa.ppk -O private-openssh -o rsa_again.pem"
            " && openssl pkcs8 -topk8 -in rsa -v2 aes-256-cbc -v2prf hmacWithSHA1 -passout 'pass:pp w0rd' "
            "-out rsa_p8.pem"
            " && openssl pkcs8 -topk8 -in rsa -v1 PBE-SHA1-3DES -passout 'pass:pp w0rd' -out rsa_p8v1.pem"
            " && openssl pkcs8 -topk8 -in rsa -nocrypt -out rsa_plain_p8.pem 2>&1";
        testsupport::OracleResult r = testsupport::runOracle(cmd);
        if (r.exitCode != 0) {
            why = "key generation failed: " + testsupport::toString(r.out);
            return;
        }
        dir = d;
    }
};

// What one load produced. xml and blob64 stay empty when the load or that export failed, while log
// is filled in either case.
struct Loaded {
    bool ok = false;
    std::string xml;
    std::string blob64;
    std::string log;
};

// Loads one key text into a fresh object and exports it in two ways for comparison. A null
// password means put_Password is not called at all, and putty picks which of the two loaders gets
// the text.
Loaded load(const std::string &text, const char *password, bool putty) {
    ClsSshKey key;
    Logger log;
    log.verbose = true;
    if (password) {
        XString pw;
        pw.setFromUtf8(password);
        key.put_Password(pw);
    }
    XString t;
    t.setFromUtf8(text.c_str());
    Loaded out;
    out.ok = putty ? key.loadPuttyPrivateKey(t, log) : key.loadOpenSshPrivateKey(t, log);
    StringBuffer xml;
    if (out.ok && key.toXml(xml, log)) out.xml = xml.getString();
    DataBuffer blob;
    if (out.ok && key.getPublicKeyBlob(blob, log)) {
        StringBuffer b64;
        ContentCoding::encodeBase64NoCrlf(blob.getData(), blob.getSize(), b64);
        out.blob64 = b64.getString();
    }
    // Taken after both exports, so the leak checks in the caller also cover what toXml and
    // getPublicKeyBlob logged.
    out.log = logText(log);
    return out;
}

// The base64 blob of an OpenSSH public key line.
std::string pubBlob(const std::string &pubFile) {
    // A public key line holds type, blob and comment with single spaces between. For a line
    // starting with ssh-rsa, a is 7, so the blob starts at 8 and ends before the second space.
    std::string line = readFile(pubFile);
    size_t a = line.find(' ');
    size_t b = line.find(' ', a + 1);
    return line.substr(a + 1, b - a - 1);
}

TEST(SshKey, EveryFormOfAKeyLoadsTheSameKey) {
    KeyFiles &k = KeyFiles::get();
    if (k.dir.empty()) GTEST_SKIP() << k.why;
    // sameAs names the unprotected PEM file whose key the form must equal; its .pub file gives the
    // expected blob. One rsa.ppk row has putty false, so the OpenSSH loader must accept PuTTY text
    // too.
    struct Form {
        const char *file;
        const char *password;
        bool putty;
        const char *sameAs;
    } forms[] = {
        {"rsa", nullptr, false, "rsa"},          {"rsa.ppk", nullptr, true, "rsa"},
        {"rsa.ppk", nullptr, false, "rsa"},      {"rsa_enc.ppk", "pp w0rd", true, "rsa"},
        {"rsa_enc", "pp w0rd", false, "rsa"},    {"rsa_again.pem", nullptr, false, "rsa"},
        {"rsa_p8.pem", "pp w0rd", false, "rsa"}, {"rsa_p8v1.pem", "pp w0rd", false, "rsa"},
        {"dsa", nullptr, false, "dsa"},          {"dsa.ppk", nullptr, true, "dsa"},
    };
    for (const Form &f : forms) {
        Loaded ref = load(readFile(k.dir + "/" + f.sameAs), nullptr, false);
        // Stops here if the reference did not load: its xml would be empty, and a form that also
        // failed would compare equal.
        ASSERT_TRUE(ref.ok) << ref.log;
        Loaded got = load(readFile(k.dir + "/" + f.file), f.password, f.putty);
        EXPECT_TRUE(got.ok) << f.file << "\n" << got.log;
        EXPECT_EQ(got.xml, ref.xml) << f.file;
        EXPECT_EQ(got.blob64, pubBlob(k.dir + "/" + f.sameAs + ".pub")) << f.file;
        // The PEM and PuTTY section markers serve as signs of leaked key text: a log that quoted a
        // whole key file would contain one of them.
        EXPECT_EQ(got.log.find("PRIVATE KEY"), std::string::npos) << f.file;
        EXPECT_EQ(got.log.find("Private-Lines:"), std::string::npos) << f.file;
        EXPECT_EQ(got.log.find("pp w0rd"), std::string::npos) << f.file;
    }
    // A text without key markers names a file.
    Loaded byName = load(k.dir + "/rsa.ppk", nullptr, true);
    EXPECT_TRUE(byName.ok) << byName.log;
    Loaded pemByName = load(k.dir + "/dsa", nullptr, false);
    EXPECT_TRUE(pemByName.ok) << pemByName.log;
}

// Works on its own copy of s. If from does not occur, the text comes back unchanged, and a row
// built with it would then load and miss its expected refusal.
std::string replaceFirst(std::string s, const std::string &from, const std::string &to) {
    size_t at = s.find(from);
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

TEST(SshKey, DamagedOrProtectedFilesAreRefused) {
    KeyFiles &k = KeyFiles::get();
    if (k.dir.empty()) GTEST_SKIP() << k.why;
    const std::string ppk = readFile(k.dir + "/rsa.ppk");
    const std::string enc = readFile(k.dir + "/rsa_enc.ppk");
    std::string crlf;
    for (char c : ppk) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    // The marker with its colon and space is 13 characters long, so macAt is the index of the
    // first hex digit of the MAC.
    const size_t macAt = ppk.find("Private-MAC: ") + 13;
    std::string badMac = ppk;
    // A 0 becomes 1 and anything else becomes 0, so the digit always changes and stays valid hex.
    // Only the MAC's value is wrong then, not its format.
    badMac[macAt] = badMac[macAt] == '0' ? '1' : '0';

    struct Case {
        std::string text;
        const char *password;
        bool putty;
        bool ok;
        const char *error;
    } cases[] = {
        {crlf, nullptr, true, true, ""},
        {badMac, nullptr, true, false, "Need to specify a password for this encrypted private key file."},
        {enc, nullptr, true, false, "Calculated MAC does not match Private-MAC"},
        {enc, "wrong", true, false, "Invalid password"},
        {replaceFirst(ppk, "\nEncryption", "\n\nEncryption"), nullptr, true, false,
         "Expecting Encryption on 2nd line"},
        {replaceFirst(ppk, "PuTTY-User-Key-File-2", "PuTTY-User-Key-File-1"), nullptr, true, false,
         "Expecting PuTTY-User-Key-File-2"},
        {ppk.substr(0, ppk.find("Private-MAC")), nullptr, true, false, "Invalid Putty Private Key (8)"},
        {readFile(k.dir + "/rsa.pub") + "-----BEGIN PUBLIC KEY-----", nullptr, false, false,
         "This is actually a public key and not a private key."},
        {readFile(k.dir + "/rsa_enc"), nullptr, false, false, "Warning: No Password has been set!!!"},
        {k.dir + "/no-such-file", nullptr, false, false, "Failed to load file."},
        {readFile(k.dir + "/rsa_p8.pem"), "wrong", false, false, "PKCS8 decrypt failed"},
        // An unencrypted PKCS#8 item is taken as DSA.
        {readFile(k.dir + "/rsa_plain_p8.pem"), nullptr, false, false, "Invalid key."},
    };
    for (const Case &c : cases) {
        Loaded got = load(c.text, c.password, c.putty);
        // Result and message are both checked, so a file refused for a different reason also fails
        // the test.
        EXPECT_EQ(got.ok, c.ok) << c.error << "\n" << got.log;
        EXPECT_NE(got.log.find(c.error), std::string::npos) << c.error << "\n" << got.log;
    }
    // A key object that never loaded a key cannot sign.
    ClsSshKey empty;
    RsaKey rk;
    Logger log;
    EXPECT_FALSE(empty.getRsaKey(rk, log));
    EXPECT_NE(logText(log).find("Requires a private key..."), std::string::npos);
}

}  // namespace
