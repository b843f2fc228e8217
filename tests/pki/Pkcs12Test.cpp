// PFX reading and the PKCS#12 key derivation, against files and key material
// made by openssl.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>

#include "core/DataBuffer.h"
#include "core/ExtPtrArray.h"
#include "core/StringBuffer.h"
#include "pki/Pkcs12.h"
#include "pki/UnshroudedKey.h"
#include "pki/VelbrinX509.h"
#include "tests/pki/Pkcs12TestKeys.h"
#include "tests/support/CpuTime.h"
#include "tests/support/PkiTestSupport.h"

using pkcstest::Bytes;
using pkitest::RecordingLog;

namespace {

// The password as a BMPString with its terminator, in hex.
std::string bmpHex(const std::u16string &pw) {
    std::string hex;
    char buf[8];
    for (char16_t c : pw) {
        snprintf(buf, sizeof buf, "%04x", static_cast<unsigned>(c));
        hex += buf;
    }
    return hex + "0000";
}

// The PFX without its MacData (openssl writes certificate bags in the clear
// whenever it is asked for no MAC, so MAC-less files with encrypted contents
// are made by dropping the MacData of a normal export).
Bytes withoutMac(const Bytes &pfx) {
    const std::string script = pkcstest::derPython() + R"PY(
d = sys.stdin.buffer.read()
_, i, l = tlv(d, 0)
body = d[i:i + l]
_, j, vl = tlv(body, 0)
_, a, al = tlv(body, j + vl)
sys.stdout.buffer.write(enc(0x30, body[:a + al]))
)PY";
    testsupport::OracleResult r = testsupport::runPython(script, pfx);
    return r.exitCode == 0 ? r.out : Bytes();
}

// The bags of a PFX whose contents are all in the clear and which has no MAC
// (what -certpbe NONE -nomac writes), laid out anew: the layout names the
// bags of each data ContentInfo in order, 'C' the next certificate bag, 'K'
// the next shrouded key bag, '|' between ContentInfos ("CC|K" is openssl's
// own layout). The result has no MAC either.
Bytes relaidOut(const Bytes &pfx, const std::string &layout) {
    const std::string script = pkcstest::derPython() + "LAYOUT = '" + layout + "'\n" + R"PY(
def items(b):
    out = []; i = 0
    while i < len(b):
        t, j, l = tlv(b, i); out.append((b[j:j + l], b[i:j + l])); i = j + l
    return out
def inner(b):
    _, j, l = tlv(b, 0)
    return b[j:j + l]
DATA = bytes.fromhex('06092a864886f70d010701')
def data_info(content):
    return enc(0x30, DATA + enc(0xa0, enc(0x04, content)))
pfx = items(inner(sys.stdin.buffer.read()))
auth = inner(inner(items(pfx[1][0])[1][0]))
bags = {'C': [], 'K': []}
for info, _ in items(auth):
    safe = inner(items(info)[1][0])
    for bag, whole in items(inner(safe)):
        kind = inner(items(bag)[0][1])[-1]
        bags.setdefault({3: 'C', 2: 'K'}.get(kind, '?'), []).append(whole)
infos = b''.join(data_info(enc(0x30, b''.join(bags[ch].pop(0) for ch in group)))
                 for group in LAYOUT.split('|'))
sys.stdout.buffer.write(enc(0x30, pfx[0][1] + data_info(enc(0x30, infos))))
)PY";
    testsupport::OracleResult r = testsupport::runPython(script, pfx);
    return r.exitCode == 0 ? r.out : Bytes();
}

}  // namespace

TEST(Pkcs12DeriveKey, MatchesOpensslKdf) {
    if (!testsupport::haveProgram("openssl")) GTEST_SKIP() << "openssl is not available";
    struct Case {
        const char *utf8;
        std::u16string utf16;
        int id;
        uint32_t iterations;
        uint32_t n;
        const char *saltHex;
    };
    const std::string longPw(70, 'x');
    const Case cases[] = {
        {"pw", u"pw", 3, 2048, 20, "0102030405060708"},
        {"pw", u"pw", 1, 2048, 24, "0102030405060708"},
        {"pw", u"pw", 2, 1, 8, "0102030405060708"},
        {"secret", u"secret", 1, 1000, 64,
         "a1b2c3d4e5f60718293a4b5c6d7e8f90"},       // several blocks, 16-byte salt
        {"", u"", 3, 100, 20, "0102030405060708"},  // just the terminator
        {"p\xc3\xa4sswo\xe2\x82\xac", u"p\u00e4sswo\u20ac", 1, 10, 40, "ffeeddccbbaa9988"},  // non-ASCII
        {longPw.c_str(), std::u16string(70, u'x'), 3, 5, 20, "00"},  // longer than one block
    };
    // The NULL form: no password bytes at all.
    {
        testsupport::OracleResult r = testsupport::runOracle(
            "openssl kdf -keylen 24 -kdfopt digest:SHA1 -kdfopt hexpass: -kdfopt hexsalt:0a0b0c0d0e0f1011 "
            "-kdfopt iter:3 -kdfopt id:1 PKCS12KDF | tr -d ':\\n'");
        ASSERT_EQ(r.exitCode, 0);
        DataBuffer salt, out;
        pkcstest::toDb(pkitest::hex("0a0b0c0d0e0f1011"), salt);
        RecordingLog log;
        ASSERT_TRUE(deriveKey("", true, salt, 1, 3, "sha1", 24, out, log));
        EXPECT_EQ(pkitest::toHexUpper(out), testsupport::toString(r.out));
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.utf8);
        std::string cmd = "openssl kdf -keylen " + std::to_string(c.n) +
                          " -kdfopt digest:SHA1 -kdfopt hexpass:" + bmpHex(c.utf16) +
                          " -kdfopt hexsalt:" + c.saltHex + " -kdfopt iter:" + std::to_string(c.iterations) +
                          " -kdfopt id:" + std::to_string(c.id) + " PKCS12KDF";
        testsupport::OracleResult r = testsupport::runOracle(cmd);
        ASSERT_EQ(r.exitCode, 0);
        std::string expected = testsupport::toString(r.out);
        expected.erase(std::remove(expected.begin(), expected.end(), ':'), expected.end());
        while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r')) expected.pop_back();
        for (char &ch : expected) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));

        DataBuffer salt, out;
        pkcstest::toDb(pkitest::hex(c.saltHex), salt);
        RecordingLog log;
        ASSERT_TRUE(
            deriveKey(c.utf8, false, salt, static_cast<uint8_t>(c.id), c.iterations, "sha1", c.n, out, log));
        EXPECT_EQ(pkitest::toHexUpper(out), expected);
    }
}

TEST(Pkcs12DeriveKey, NullFormDiffersFromEmptyPassword) {
    DataBuffer salt, empty, nullForm, nullPtr;
    pkcstest::toDb(pkitest::hex("0102030405060708"), salt);
    RecordingLog log;
    ASSERT_TRUE(deriveKey("", false, salt, 3, 10, "sha1", 20, empty, log));
    ASSERT_TRUE(deriveKey("", true, salt, 3, 10, "sha1", 20, nullForm, log));
    ASSERT_TRUE(deriveKey(nullptr, true, salt, 3, 10, "sha1", 20, nullPtr, log));
    EXPECT_FALSE(empty.equals(nullForm));
    EXPECT_TRUE(nullForm.equals(nullPtr));
    // The NULL form only matters for an empty password.
    DataBuffer a, b;
    ASSERT_TRUE(deriveKey("pw", true, salt, 1, 10, "sha1", 24, a, log));
    ASSERT_TRUE(deriveKey("pw", false, salt, 1, 10, "sha1", 24, b, log));
    EXPECT_TRUE(a.equals(b));
}

class Pkcs12Files : public ::testing::Test {
protected:
    void SetUp() override { PKCS_REQUIRE_OPENSSL(); }

    // Exports key.pem + cert.pem (and ca.pem) with the given options.
    static bool exportPfx(const std::string &out, const std::string &options,
                          const std::string &pass = "secret") {
        return pkcstest::openssl("pkcs12 -export -in cert.pem -inkey key.pem -certfile ca.pem -out " + out +
                                 " -passout pass:" + pass + " " + options);
    }

    static bool load(Pkcs12 &p12, const std::string &file, const char *password, RecordingLog &log) {
        DataBuffer der;
        pkcstest::toDb(pkcstest::readFile(file), der);
        return p12.pkcs12_loadAndParseDer(der, password, log);
    }

    // Certificates (by DER) and the key (as PKCS#1 DER) against openssl's.
    static void expectContents(Pkcs12 &p12) {
        ASSERT_EQ(p12.getNumCerts(), 2);
        Bytes certs[2];
        for (int i = 0; i < 2; ++i) {
            DataBuffer der;
            p12.getCert(i)->getDer(der);
            certs[i] = pkcstest::fromDb(der);
        }
        Bytes mine = pkcstest::readFile("cert.der"), ca = pkcstest::readFile("ca.der");
        EXPECT_TRUE((certs[0] == mine && certs[1] == ca) || (certs[0] == ca && certs[1] == mine));
        ASSERT_EQ(p12.getNumPrivateKeys(), 1);
        std::unique_ptr<UnshroudedKey> key(p12.getPrivateKey(0));
        ASSERT_TRUE(key);
        RecordingLog log;
        DataBuffer rsa;
        ASSERT_TRUE(key->getRsaDer(rsa, log)) << log.errors;
        EXPECT_EQ(pkcstest::fromDb(rsa), pkcstest::readFile("key.der"));
        StringBuffer modulus;
        EXPECT_TRUE(key->getModulus(modulus, log));
        EXPECT_GT(modulus.getSize(), 100u);
    }
};

TEST_F(Pkcs12Files, ReadsCertificatesAndKeysOfEachScheme) {
    struct Case {
        const char *file;
        const char *options;
    };
    const Case cases[] = {
        {"legacy.pfx", "-legacy"},  // certificates in RC2-40, key in 3DES
        {"tdes.pfx", "-certpbe PBE-SHA1-3DES -keypbe PBE-SHA1-3DES -macalg sha1"},
        {"rc2.pfx", "-legacy -certpbe PBE-SHA1-RC2-128 -keypbe PBE-SHA1-RC2-40 -macalg sha1"},
        {"rc4.pfx", "-legacy -certpbe PBE-SHA1-RC4-128 -keypbe PBE-SHA1-2DES -macalg sha1"},
        {"plaincerts.pfx", "-legacy -certpbe NONE"},
        // MACs over the hash their MacData names.
        {"mac256.pfx", "-certpbe PBE-SHA1-3DES -keypbe PBE-SHA1-3DES -macalg sha256"},
        {"mac512.pfx", "-certpbe PBE-SHA1-3DES -keypbe PBE-SHA1-3DES -macalg sha512"},
        // What openssl writes by default: certificates in a PBES2 (PBKDF2,
        // AES-256-CBC) EncryptedData, the key in a PBES2 shrouded key bag.
        {"pbes2.pfx", ""},
        {"pbes2_mixed.pfx", "-certpbe AES-128-CBC -keypbe AES-192-CBC -macalg sha1"},
        {"pbes2_3des.pfx", "-certpbe DES-EDE3-CBC -keypbe AES-256-CBC"},
        {"pbes2_keyonly.pfx", "-certpbe NONE"},
        {"pbes2_legacycerts.pfx", "-certpbe PBE-SHA1-3DES"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(exportPfx(c.file, c.options));
        Pkcs12 p12;
        RecordingLog log;
        ASSERT_TRUE(load(p12, c.file, "secret", log)) << log.errors;
        EXPECT_TRUE(log.hasInfo("Password and HMAC verified."));
        expectContents(p12);
        ExtPtrArray keys;
        keys.setOwnsObjects(true);
        p12.getPrivateKeys(keys);
        EXPECT_EQ(keys.getSize(), 1);
    }
}

// A shrouded key in a scheme or a PBES2 cipher the library lacks is a failed
// bag; in what openssl writes it is the last bag, so the file does not load
// (instead of giving its certificates without the key), and the log names
// what is lacking. A wrong password still fails at the MAC.
TEST_F(Pkcs12Files, KeyInUnsupportedSchemeFailsTheReading) {
    const struct {
        const char *file;
        const char *options;
        const char *oid;  // of the scheme or cipher
    } cases[] = {
        {"camellia.pfx", "-keypbe CAMELLIA-128-CBC", "1.2.392.200011.61.1.1.1.2"},
        {"camellia_clearcerts.pfx", "-certpbe NONE -keypbe CAMELLIA-256-CBC", "1.2.392.200011.61.1.1.1.4"},
        {"aria.pfx", "-keypbe ARIA-256-CBC", "1.2.410.200046.1.1.12"},
        // PBES1, which PFX bags do not use.
        {"pbes1key.pfx", "-legacy -keypbe PBE-MD5-DES", "1.2.840.113549.1.5.3"},
        // Certificates in such a cipher: their ContentInfo fails to load.
        {"camellia_certs.pfx", "-certpbe CAMELLIA-128-CBC", "1.2.392.200011.61.1.1.1.2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(exportPfx(c.file, c.options));
        {
            Pkcs12 p12;
            RecordingLog log;
            EXPECT_FALSE(load(p12, c.file, "secret", log));
            EXPECT_TRUE(log.hasInfo("Password and HMAC verified."));
            EXPECT_TRUE(log.hasError("Cannot password decrypt using this algorithm")) << log.errors;
            EXPECT_TRUE(log.hasData(std::string("oid=") + c.oid)) << log.data;
            EXPECT_EQ(p12.getNumPrivateKeys(), 0);
        }
        Pkcs12 p12;
        RecordingLog log;
        EXPECT_FALSE(load(p12, c.file, "wrong", log));
        EXPECT_TRUE(log.hasError("PFX/PKCS12 integrity verification failed."));
    }
}

TEST_F(Pkcs12Files, PasswordForms) {
    ASSERT_TRUE(exportPfx("empty.pfx", "-legacy", ""));
    ASSERT_TRUE(exportPfx("nomac.pfx", "-legacy -nomac"));
    {
        // An empty password verifies in its two-zero-byte form.
        Pkcs12 p12;
        RecordingLog log;
        ASSERT_TRUE(load(p12, "empty.pfx", "", log)) << log.errors;
        expectContents(p12);
    }
    {
        // Without MacData any password passes the check; the right one decrypts.
        Pkcs12 p12;
        RecordingLog log;
        ASSERT_TRUE(load(p12, "nomac.pfx", "secret", log)) << log.errors;
        EXPECT_TRUE(log.hasInfo("PFX does not have MacData for integrity verification."));
        expectContents(p12);
    }
    {
        // No MacData and the wrong password: the encrypted bags do not open.
        Pkcs12 p12;
        RecordingLog log;
        EXPECT_FALSE(load(p12, "nomac.pfx", "wrong", log));
    }
}

// Appends MacData (HMAC-SHA1 under the given key, salt 0102030405060708,
// 2048 iterations) to a PFX made without one; runs after derPython().
const char *kAddMac = R"PY(
import hmac, hashlib
key = bytes.fromhex(KEY)
d = sys.stdin.buffer.read()
_, i, l = tlv(d, 0)
body = d[i:i + l]
_, j, vl = tlv(body, 0); version = body[:j + vl]
auth = body[j + vl:]
# authSafe ContentInfo: oid, [0] { OCTET STRING }
_, a, al = tlv(auth, 0); ci = auth[a:a + al]
_, o, ol = tlv(ci, 0); _, e, el = tlv(ci, o + ol); _, s, sl = tlv(ci, e)
data = ci[s:s + sl]
mac = hmac.new(key, data, hashlib.sha1).digest()
alg = enc(0x30, enc(0x06, bytes.fromhex('2b0e03021a')) + b'\x05\x00')
macdata = enc(0x30, enc(0x30, alg + enc(0x04, mac)) + enc(0x04, bytes.fromhex('0102030405060708')) + enc(0x02, (2048).to_bytes(2, 'big')))
sys.stdout.buffer.write(enc(0x30, version + auth[:a + al] + macdata))
)PY";

TEST_F(Pkcs12Files, NullPasswordFormIsRetried) {
    // Contents in the clear, the key in a plain keyBag (logged, not taken),
    // and a MAC keyed with the NULL password form.
    ASSERT_TRUE(exportPfx("clear.pfx", "-certpbe NONE -keypbe NONE -nomac", ""));
    testsupport::OracleResult k = testsupport::runOracle(
        "openssl kdf -keylen 20 -kdfopt digest:SHA1 -kdfopt hexpass: -kdfopt hexsalt:0102030405060708 "
        "-kdfopt iter:2048 -kdfopt id:3 PKCS12KDF | tr -d ':\\n'");
    ASSERT_EQ(k.exitCode, 0);
    std::string script = pkcstest::derPython() + "KEY = '" + testsupport::toString(k.out) + "'\n" + kAddMac;
    testsupport::OracleResult r = testsupport::runPython(script, pkcstest::readFile("clear.pfx"));
    ASSERT_EQ(r.exitCode, 0);
    DataBuffer der;
    pkcstest::toDb(r.out, der);
    for (const char *pw : {"", static_cast<const char *>(nullptr)}) {
        Pkcs12 p12;
        RecordingLog log;
        ASSERT_TRUE(p12.pkcs12_loadAndParseDer(der, pw, log)) << log.errors;
        // Only a given (empty) password checks the MAC and needs the retry.
        EXPECT_EQ(log.hasInfo("Retry with NULL password instead of zero-length password."), pw != nullptr);
        EXPECT_EQ(log.hasInfo("Password and HMAC verified."), pw != nullptr);
        EXPECT_TRUE(log.hasInfo("KeyBag"));
        EXPECT_EQ(p12.getNumCerts(), 2);
        EXPECT_EQ(p12.getNumPrivateKeys(), 0);
    }
    // A wrong MAC is still refused after the retry.
    Pkcs12 p12;
    RecordingLog log;
    EXPECT_FALSE(p12.pkcs12_loadAndParseDer(der, "x", log));
}

TEST_F(Pkcs12Files, FailuresAreReported) {
    ASSERT_TRUE(exportPfx("fail.pfx", "-legacy"));
    ASSERT_TRUE(exportPfx("modern.pfx", ""));  // SHA-256 MAC, PBES2 AES-256
    Bytes good = pkcstest::readFile("fail.pfx");
    {
        Pkcs12 p12;
        RecordingLog log;
        EXPECT_FALSE(load(p12, "fail.pfx", "wrong", log));
        EXPECT_TRUE(log.hasInfo("Failed to verify PFX HMAC with password."));
        EXPECT_TRUE(log.hasError("PFX/PKCS12 integrity verification failed."));
    }
    {
        // A wrong password for a file of current defaults fails at the MAC.
        Pkcs12 p12b;
        RecordingLog log2;
        EXPECT_FALSE(load(p12b, "modern.pfx", "wrong", log2));
        EXPECT_TRUE(log2.hasError("PFX/PKCS12 integrity verification failed."));
    }
    {
        // One byte of the stored MAC changed.
        Bytes bad = good;
        bad[bad.size() - 30] ^= 0x01;
        DataBuffer der;
        pkcstest::toDb(bad, der);
        Pkcs12 p12;
        RecordingLog log;
        EXPECT_FALSE(p12.pkcs12_loadAndParseDer(der, "secret", log));
        EXPECT_TRUE(log.hasError("PFX/PKCS12 integrity verification failed."));
    }
    for (size_t cut : {size_t(0), size_t(1), size_t(40), good.size() / 2, good.size() - 1}) {
        SCOPED_TRACE(cut);
        Bytes part(good.begin(), good.begin() + static_cast<long>(cut));
        DataBuffer der;
        pkcstest::toDb(part, der);
        for (const char *pw : {"secret", static_cast<const char *>(nullptr)}) {
            Pkcs12 p12;
            RecordingLog log;
            EXPECT_FALSE(p12.pkcs12_loadAndParseDer(der, pw, log));
        }
    }
}

TEST_F(Pkcs12Files, DsaKeyIsCollectedButNotPaired) {
    ASSERT_TRUE(pkcstest::openssl(
        "genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 -out p12dsa.param"));
    ASSERT_TRUE(pkcstest::openssl("genpkey -paramfile p12dsa.param -out p12dsa.key"));
    ASSERT_TRUE(pkcstest::openssl("req -x509 -new -key p12dsa.key -out p12dsa.pem -days 30 -subj /CN=Dsa"));
    ASSERT_TRUE(pkcstest::openssl(
        "pkcs12 -export -legacy -in p12dsa.pem -inkey p12dsa.key -out dsa.pfx -passout pass:secret"));
    Pkcs12 p12;
    RecordingLog log;
    ASSERT_TRUE(load(p12, "dsa.pfx", "secret", log)) << log.errors;
    EXPECT_EQ(p12.getNumCerts(), 1);
    ASSERT_EQ(p12.getNumPrivateKeys(), 1);
    std::unique_ptr<UnshroudedKey> key(p12.getPrivateKey(0));
    ASSERT_TRUE(key);
    EXPECT_GT(key->getPkcs8Der().getSize(), 0u);
    StringBuffer modulus;
    DataBuffer rsa;
    EXPECT_FALSE(key->getModulus(modulus, log));
    EXPECT_FALSE(key->getRsaDer(rsa, log));
    EXPECT_EQ(p12.getPrivateKey(1), nullptr);
    EXPECT_EQ(p12.getCert(1), nullptr);
}

TEST_F(Pkcs12Files, DamagedFilesNeverCrash) {
    // Without a password the MAC is skipped, so damage reaches the walk of
    // the contents and the bags.
    ASSERT_TRUE(exportPfx("walk.pfx", "-certpbe NONE -keypbe NONE -nomac", ""));
    ASSERT_TRUE(exportPfx("walk2.pfx", "-legacy"));
    for (const char *file : {"walk.pfx", "walk2.pfx"}) {
        SCOPED_TRACE(file);
        const Bytes good = pkcstest::readFile(file);
        for (size_t n = 0; n < good.size(); n += 13) {
            DataBuffer der;
            pkcstest::toDb(Bytes(good.begin(), good.begin() + static_cast<long>(n)), der);
            Pkcs12 p12;
            RecordingLog log;
            EXPECT_FALSE(p12.pkcs12_loadAndParseDer(der, nullptr, log));
        }
        for (size_t i = 0; i < good.size(); i += 7) {
            Bytes bad = good;
            bad[i] ^= 0xa5;
            DataBuffer der;
            pkcstest::toDb(bad, der);
            Pkcs12 p12;
            RecordingLog log;
            p12.pkcs12_loadAndParseDer(der, nullptr, log);
            Pkcs12 checked;
            checked.pkcs12_loadAndParseDer(der, "secret", log);
        }
    }
}

TEST_F(Pkcs12Files, FailingCertBagThenGoodOne) {
    ASSERT_TRUE(exportPfx("bags.pfx", "-certpbe NONE -keypbe NONE -nomac", ""));
    Bytes pfx = pkcstest::readFile("bags.pfx");
    const Bytes cert = pkcstest::readFile("cert.der"), ca = pkcstest::readFile("ca.der");
    auto at = std::search(pfx.begin(), pfx.end(), cert.begin(), cert.end());
    auto caAt = std::search(pfx.begin(), pfx.end(), ca.begin(), ca.end());
    ASSERT_NE(at, pfx.end());
    ASSERT_NE(caAt, pfx.end());
    // Break whichever certificate comes first: its outer SEQUENCE becomes a SET.
    auto first = at < caAt ? at : caAt;
    *first = 0x31;
    DataBuffer der;
    pkcstest::toDb(pfx, der);
    Pkcs12 p12;
    RecordingLog log;
    EXPECT_TRUE(p12.pkcs12_loadAndParseDer(der, nullptr, log)) << log.errors;
    EXPECT_TRUE(log.hasError("Failed to parse X509 certificate."));
    ASSERT_EQ(p12.getNumCerts(), 1);
    DataBuffer got;
    p12.getCert(0)->getDer(got);
    EXPECT_EQ(pkcstest::fromDb(got), at < caAt ? ca : cert);
}

// A key bag that does not decrypt (a cipher the library lacks, or a wrong
// password where no MAC refuses it first) is a failed bag: the last key,
// certificate or unrecognised bag of SafeContents decides its outcome, and
// the first ContentInfo whose outcome is false ends the reading.
TEST_F(Pkcs12Files, FailedKeyBagCountsWhereItStands) {
    ASSERT_TRUE(exportPfx("order_camellia.pfx", "-certpbe NONE -nomac -keypbe CAMELLIA-128-CBC"));
    ASSERT_TRUE(exportPfx("order_aes.pfx", "-certpbe NONE -nomac"));
    const struct {
        const char *file;
        const char *layout;
        const char *password;
        bool loads;
        int certs;
        int keys;
    } cases[] = {
        {"order_camellia.pfx", "CC|K", "secret", false, 2, 0},
        {"order_camellia.pfx", "K|CC", "secret", false, 0, 0},  // the first ContentInfo ends it
        {"order_camellia.pfx", "CCK", "secret", false, 2, 0},
        {"order_camellia.pfx", "KCC", "secret", true, 2, 0},  // a later certificate bag decides
        {"order_camellia.pfx", "CKC", "secret", true, 2, 0},
        {"order_aes.pfx", "CC|K", "secret", true, 2, 1},
        {"order_aes.pfx", "KCC", "secret", true, 2, 1},
        {"order_aes.pfx", "CC|K", "wrong", false, 2, 0},
        {"order_aes.pfx", "K|CC", "wrong", false, 0, 0},
        {"order_aes.pfx", "CCK", "wrong", false, 2, 0},
        {"order_aes.pfx", "KCC", "wrong", true, 2, 0},
        {"order_aes.pfx", "CKC", "wrong", true, 2, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.layout + " " + c.password);
        DataBuffer der;
        pkcstest::toDb(relaidOut(pkcstest::readFile(c.file), c.layout), der);
        ASSERT_GT(der.getSize(), 100u);
        Pkcs12 p12;
        RecordingLog log;
        EXPECT_EQ(p12.pkcs12_loadAndParseDer(der, c.password, log), c.loads) << log.errors;
        EXPECT_EQ(p12.getNumCerts(), c.certs);
        EXPECT_EQ(p12.getNumPrivateKeys(), c.keys);
        if (c.keys == 0) EXPECT_NE(log.errors, "");
    }
}

// A PBES2 file of openssl's defaults without its MacData: only the
// decryption tells a wrong password.
TEST_F(Pkcs12Files, Pbes2WithoutMacRightAndWrongPassword) {
    ASSERT_TRUE(exportPfx("pbes2_full.pfx", ""));
    pkcstest::writeFile("pbes2_nomac.pfx", withoutMac(pkcstest::readFile("pbes2_full.pfx")));
    {
        Pkcs12 p12;
        RecordingLog log;
        ASSERT_TRUE(load(p12, "pbes2_nomac.pfx", "secret", log)) << log.errors;
        EXPECT_TRUE(log.hasInfo("PFX does not have MacData for integrity verification."));
        expectContents(p12);
    }
    for (const char *wrong : {"wrong", "", "Secret"}) {
        Pkcs12 p12;
        RecordingLog log;
        EXPECT_FALSE(load(p12, "pbes2_nomac.pfx", wrong, log)) << wrong;
        EXPECT_EQ(p12.getNumPrivateKeys(), 0) << wrong;
    }
    // PBES2 takes the password's UTF-8 bytes (the MAC its BMPString).
    const char *utf8 = "p\xc3\xa4ssw\xc3\xb6rd\xe2\x82\xac";
    ASSERT_TRUE(exportPfx("pbes2_utf8.pfx", "", std::string("'") + utf8 + "'"));
    Pkcs12 p12;
    RecordingLog log;
    ASSERT_TRUE(load(p12, "pbes2_utf8.pfx", utf8, log)) << log.errors;
    EXPECT_TRUE(log.hasInfo("Password and HMAC verified."));
    expectContents(p12);
}

// Without MacData a wrong password is found only by the decrypted contents:
// garbage that happens to end in valid padding must never pass for bags.
TEST_F(Pkcs12Files, WrongPasswordWithoutMacNeverSucceeds) {
    // Certificates in the clear and the key in a 3DES or a PBES2 shrouded bag
    // (what -nomac writes), and certificates in an AES EncryptedData too.
    ASSERT_TRUE(exportPfx("wp_legacy.pfx", "-legacy -nomac -iter 1"));
    ASSERT_TRUE(exportPfx("wp_pbes2.pfx", "-nomac -iter 1"));
    ASSERT_TRUE(exportPfx("wp_pbes2_certs.pfx", "-iter 1 -certpbe AES-256-CBC"));
    // The 3DES file gets the most tries: before bags were checked, about one
    // wrong password in 256 opened it.
    const struct {
        const char *file;
        int tries;
    } files[] = {{"wp_legacy.pfx", 1500}, {"wp_pbes2.pfx", 500}, {"wp_pbes2_certs.pfx", 500}};
    std::mt19937 rng(19);
    for (const auto &f : files) {
        const char *file = f.file;
        SCOPED_TRACE(file);
        DataBuffer der;
        pkcstest::toDb(withoutMac(pkcstest::readFile(file)), der);
        ASSERT_GT(der.getSize(), 0u);
        {
            Pkcs12 p12;
            RecordingLog log;
            ASSERT_TRUE(p12.pkcs12_loadAndParseDer(der, "secret", log)) << log.errors;
            EXPECT_EQ(p12.getNumCerts(), 2);
        }
        int accepted = 0;
        for (int i = 0; i < f.tries; ++i) {
            std::string pw = "pw" + std::to_string(rng());
            Pkcs12 p12;
            RecordingLog log;
            if (p12.pkcs12_loadAndParseDer(der, pw.c_str(), log)) ++accepted;
        }
        EXPECT_EQ(accepted, 0);
    }
}

// Iteration counts of the MAC and of the bags above the limit are refused at
// once, and a count too wide for 32 bits is not cut to its low bits.
TEST_F(Pkcs12Files, IterationCountsAreBounded) {
    ASSERT_TRUE(exportPfx("it_legacy.pfx", "-legacy"));
    ASSERT_TRUE(exportPfx("it_pbes2.pfx", ""));
    const Bytes legacy = pkcstest::readFile("it_legacy.pfx"), pbes2 = pkcstest::readFile("it_pbes2.pfx");
    struct Case {
        const char *name;
        Bytes pfx;  // every count of 2048 replaced
        const char *error;
    };
    // The first case would cost old code seconds, not minutes: it goes first.
    const Case cases[] = {
        {"MAC just above the limit", pkcstest::replaceIntegers(legacy, 2048, "989681"),
         "Iteration count is above the limit."},
        {"MAC 0x7fffffff", pkcstest::replaceIntegers(legacy, 2048, "7FFFFFFF"),
         "Iteration count is above the limit."},
        {"MAC wider than 32 bits", pkcstest::replaceIntegers(legacy, 2048, "0100000800"),
         "Unreadable PFX MAC iteration count."},
        {"legacy bags, no MAC", withoutMac(pkcstest::replaceIntegers(legacy, 2048, "FFFFFFFF")),
         "Iteration count is above the limit."},
        {"legacy bags wider than 32 bits", withoutMac(pkcstest::replaceIntegers(legacy, 2048, "0100000800")),
         "Iteration count does not fit 32 bits."},
        {"PBES2 bags, no MAC", withoutMac(pkcstest::replaceIntegers(pbes2, 2048, "2A864886")),
         "Iteration count is above the limit."},
        {"PBES2 bags wider than 32 bits", withoutMac(pkcstest::replaceIntegers(pbes2, 2048, "0100000800")),
         "PBES2 decryption failed."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(c.pfx.size(), 100u);
        DataBuffer der;
        pkcstest::toDb(c.pfx, der);
        Pkcs12 p12;
        RecordingLog log;
        bool ok = true;
        const double seconds = testsupport::cpuSecondsOf([&] { ok = p12.pkcs12_loadAndParseDer(der, "secret", log); });
        ASSERT_FALSE(ok);
        ASSERT_TRUE(log.hasError(c.error)) << log.errors;
        EXPECT_LT(seconds, 2.0);
    }
    // The rewrite itself keeps a file readable when the count stays.
    DataBuffer same;
    pkcstest::toDb(pkcstest::replaceIntegers(legacy, 2048, "0800"), same);
    Pkcs12 p12;
    RecordingLog log;
    EXPECT_TRUE(p12.pkcs12_loadAndParseDer(same, "secret", log)) << log.errors;
}

// Each field of a PFX is read from its place in the grammar: the
// AuthenticatedSafe is the authSafe ContentInfo after the version, the one
// the MAC covers; a bag's type is its first element and its value the [0]
// after it; a certificate bag's certificate is its certValue [0]; a shrouded
// key bag's [0] holds one EncryptedPrivateKeyInfo. In each file below an
// extra element that a search for the first element of its kind would find
// before the real field carries a decoy certificate or key: the decoy is
// never read, and where the file's own field can no longer be told apart
// the file is refused. The file they are made from loads in full.
TEST_F(Pkcs12Files, DecoysBeforeTheRealFieldsAreNotRead) {
    ASSERT_TRUE(pkcstest::openssl("genrsa -out decoy.key 1024"));
    ASSERT_TRUE(pkcstest::openssl("req -x509 -new -key decoy.key -out decoy.pem -days 30 -subj /CN=Decoy"));
    ASSERT_TRUE(pkcstest::openssl("x509 -in decoy.pem -outform DER -out decoy.der"));
    ASSERT_TRUE(pkcstest::openssl(
        "pkcs8 -topk8 -in decoy.key -v2 aes-256-cbc -passout pass:secret -outform DER -out decoy.p8"));
    ASSERT_TRUE(pkcstest::openssl("rsa -in decoy.key -traditional -outform DER -out decoy_rsa.der"));
    // Certificates in the clear, the key in a shrouded key bag, a SHA-256 MAC.
    ASSERT_TRUE(exportPfx("decoybase.pfx", "-certpbe NONE"));
    const Bytes genuine = pkcstest::readFile("decoybase.pfx"), decoyCert = pkcstest::readFile("decoy.der");
    const Bytes decoyKey = pkcstest::readFile("decoy_rsa.der");
    {
        Pkcs12 p12;
        RecordingLog log;
        ASSERT_TRUE(load(p12, "decoybase.pfx", "secret", log)) << log.errors;
        expectContents(p12);
        DataBuffer der;
        pkcstest::toDb(withoutMac(genuine), der);
        Pkcs12 bare;
        ASSERT_TRUE(bare.pkcs12_loadAndParseDer(der, "secret", log)) << log.errors;
        expectContents(bare);
    }
    const std::string script = "DECOY = bytes.fromhex('" + testsupport::toHex(decoyCert) +
                               "')\nDECOY_KEY = bytes.fromhex('" +
                               testsupport::toHex(pkcstest::readFile("decoy.p8")) + R"PY(')
oid = lambda dotted: bytes.fromhex(dotted)
DATA = oid('2a864886f70d010701')
CERT_BAG = oid('2a864886f70d010c0a0103')
X509 = oid('2a864886f70d01091601')
def data_info(items):
    return [0x30, [[0x06, DATA], [0xa0, [[0x04, build(items)]]]]]
def cert_value(der):
    return [0x30, [[0x06, X509], [0xa0, [[0x04, der]]]]]
decoy_info = data_info([[0x30, [data_info([[0x30, [[0x30, [[0x06, CERT_BAG], [0xa0, [cert_value(DECOY)]]]]]]])]]])
pfx = parse(sys.stdin.buffer.read())[0]
version, info, mac = pfx[1]
safe = parse(info[1][1][1][0][1])[0]
def contents(i):
    return parse(safe[1][i][1][1][1][0][1])[0]
def set_contents(i, sc):
    safe[1][i][1][1][1][0][1] = build([sc])
certs, keys = contents(0), contents(1)
bag, keybag = certs[1][0], keys[1][0]
whole = True
if MUT == 'decoy for the version':
    pfx[1] = [decoy_info, info, mac]
elif MUT == 'decoy before the authSafe':
    pfx[1] = [version, decoy_info, info, mac]
elif MUT == 'authSafe type after another':
    info[1].insert(0, [0x06, oid('2a864886f70d010702')])
elif MUT == 'bag value after a decoy [1]':
    bag[1].insert(1, [0xa1, [cert_value(DECOY)]])
elif MUT == 'certValue after a decoy [1]':
    bag[1][1][1][0][1].insert(1, [0xa1, [[0x04, DECOY]]])
elif MUT == 'bag type after a NULL':
    bag[1] = [[0x05, b''], [0x06, CERT_BAG], [0xa0, [cert_value(DECOY)]]]
elif MUT == 'decoy key before the key':
    keybag[1][1][1].insert(0, parse(DECOY_KEY)[0])
set_contents(0, certs)
set_contents(1, keys)
info[1][-1][1][0][1] = build([safe])
# The MAC covers the AuthenticatedSafe that was changed: files whose
# contents changed lose it, as a file made without one.
if MUT not in ('decoy for the version', 'decoy before the authSafe'):
    pfx[1] = [x for x in pfx[1] if x is not mac]
sys.stdout.buffer.write(build([pfx]))
)PY";
    const struct {
        const char *mutation;
        bool refused;  // the whole file; else only the bag with the decoy
    } rows[] = {
        // The MAC covers one AuthenticatedSafe, the reading took another.
        {"decoy for the version", true},
        {"decoy before the authSafe", true},
        {"authSafe type after another", true},
        // The bag is refused; the other certificate bag still reads.
        {"bag value after a decoy [1]", false},
        {"certValue after a decoy [1]", false},
        {"bag type after a NULL", false},
        // Two EncryptedPrivateKeyInfos in one bag: the key bag fails.
        {"decoy key before the key", true},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.mutation);
        const Bytes pfx = pkcstest::rewritten(script, genuine, r.mutation);
        ASSERT_FALSE(pfx.empty());
        DataBuffer der;
        pkcstest::toDb(pfx, der);
        Pkcs12 p12;
        RecordingLog log;
        const bool loaded = p12.pkcs12_loadAndParseDer(der, "secret", log);
        if (r.refused) EXPECT_FALSE(loaded);
        for (int i = 0; i < p12.getNumCerts(); ++i) {
            DataBuffer cert;
            p12.getCert(i)->getDer(cert);
            EXPECT_FALSE(pkcstest::fromDb(cert) == decoyCert) << "the decoy certificate was read";
        }
        if (!r.refused) EXPECT_EQ(p12.getNumCerts(), 1) << "the other certificate bag is read";
        for (int i = 0; i < p12.getNumPrivateKeys(); ++i) {
            std::unique_ptr<UnshroudedKey> key(p12.getPrivateKey(i));
            DataBuffer rsa;
            if (key && key->getRsaDer(rsa, log))
                EXPECT_FALSE(pkcstest::fromDb(rsa) == decoyKey) << "the decoy key was read";
        }
    }
}
