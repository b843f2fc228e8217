// Shared pieces of the certificate-store and provider tests: a crypto root in
// a fresh temporary directory, files written into it, key containers made
// from openssl keys, and openssl runs.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/DataBuffer.h"
#include "platform/CertStores.h"
#include "platform/CryptoApi.h"
#include "platform/Registry.h"
#include "tests/support/Oracle.h"
#include "tests/support/PkiTestSupport.h"

namespace wctest {

using testsupport::Bytes;

inline void makeDirs(const std::string &path) {
    std::string cur;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            if (!cur.empty()) testsupport::makeDir(cur, 0700);
        }
        if (i < path.size()) cur += path[i];
    }
}

inline void writeFile(const std::string &path, const Bytes &data) {
    makeDirs(path.substr(0, path.rfind('/')));
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline void writeText(const std::string &path, const std::string &text) {
    writeFile(path, testsupport::toBytes(text));
}

inline Bytes readFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Runs a shell command in dir; true on exit code 0.
inline bool sh(const std::string &dir, const std::string &command) {
    return testsupport::runOracle("cd '" + dir + "' && " + command + " 2>/dev/null").exitCode == 0;
}

// An RSA key made by openssl in dir: <name>.key (PKCS#8 PEM) and <name>.der
// (PKCS#1 RSAPrivateKey DER).
inline bool makeKey(const std::string &dir, const std::string &name, int bits, int exponent = 65537) {
    return sh(dir, "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:" + std::to_string(bits) +
                       " -pkeyopt rsa_keygen_pubexp:" + std::to_string(exponent) + " -out " + name +
                       ".key") &&
           sh(dir, "openssl rsa -in " + name + ".key -traditional -outform DER -out " + name + ".der");
}

// A key container <root>/Keys/<User|Machine>/<container>/ holding the key DER.
inline void makeContainer(const std::string &root, const std::string &container, const Bytes &keyDer,
                          bool exportable, bool machine = false, bool exchange = true) {
    std::string dir = root + (machine ? "/Keys/Machine/" : "/Keys/User/") + container;
    writeFile(dir + (exchange ? "/exchange.der" : "/signature.der"), keyDer);
    if (exportable) writeText(dir + "/exportable", "");
}

inline void toDb(const Bytes &b, DataBuffer &db) {
    db.clear();
    db.append(b.data(), static_cast<uint32_t>(b.size()));
}

inline Bytes fromDb(const DataBuffer &db) {
    return Bytes(db.getData(), db.getData() + db.getSize());
}

// A small PKI made with Python's cryptography package in dir, each
// certificate as <name>.der and its key as <name>_key.der (PKCS#1 DER):
//   ca        "Test Root CA" (O "Velbrin Test"), self-signed
//   other_ca  "Other CA", self-signed
//   alice     "Alice, Smith", e-mail alice@example.com, serial 8A1B2C (DER 00 8A 1B 2C), by ca
//   bob       "Bob", serial 1234, by ca;  bob_other: "Bob", serial 1234, by other_ca
//   carol_old "Carol", expired;  carol_new "Carol", valid (both by ca)
//   dave      "Dave", serial 55, by ca, without a subject key identifier
//   eve       "Eve", by bob (which is no CA)
// Names whose X.500 text holds the text of another attribute inside a
// quoted value, each by ca unless said otherwise:
//   mallory   O "x, CN=Carol,", CN "Mallory"
//   zed       OU "z, O=Velbrin Test,", CN "Zed"
//   evil_ca   O "y, CN=Test Root CA,", CN "Evil CA", self-signed
//   bob_evil  "Bob", serial 1234, by evil_ca
// and one with multi-valued and unnamed attributes:
//   multi     RDNs {CN "Multi" + O "Velbrin Test"}, {1.3.6.1.4.1.55555.9 "tag"},
//             {ST "Bavaria"}, {CN "Say \"Hi\""}, serial 302
//   uni       CN "Uni" as a UniversalString, O "Velbrin Test"
//   carol_nul CN "Carol\0.evil"
//   nested    1.3.6.1.4.1.55555.7 whose value is SEQUENCE { 2.5.4.3, "Carol" },
//             CN "Nested" (spliced in after signing: the signature fails)
inline bool makePki(const std::string &dir) {
    static const char *script = R"PY(
import sys, datetime
from cryptography import x509
from cryptography.x509.oid import NameOID
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa
d = sys.argv[1]
now = datetime.datetime.now(datetime.timezone.utc)
day = datetime.timedelta(days=1)
keys = {}
def key(name):
    k = rsa.generate_private_key(public_exponent=65537, key_size=1024)
    keys[name] = k
    open(f"{d}/{name}_key.der", "wb").write(k.private_bytes(serialization.Encoding.DER,
        serialization.PrivateFormat.TraditionalOpenSSL, serialization.NoEncryption()))
    open(f"{d}/{name}_key.pem", "wb").write(k.private_bytes(serialization.Encoding.PEM,
        serialization.PrivateFormat.PKCS8, serialization.NoEncryption()))
    return k
def name(cn, extra=()):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, cn)] + list(extra))
certs = {}
def cert(nm, subject, serial, issuer, ca=False, before=-1, after=365, ski=True):
    k = key(nm)
    isk = keys[issuer] if issuer else k
    iname = certs[issuer].subject if issuer else subject
    b = x509.CertificateBuilder().subject_name(subject).issuer_name(iname).public_key(k.public_key())
    b = b.serial_number(serial).not_valid_before(now + before * day).not_valid_after(now + after * day)
    b = b.add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True)
    if ski:
        b = b.add_extension(x509.SubjectKeyIdentifier.from_public_key(k.public_key()), critical=False)
    c = b.sign(isk, hashes.SHA256())
    certs[nm] = c
    open(f"{d}/{nm}.der", "wb").write(c.public_bytes(serialization.Encoding.DER))
    open(f"{d}/{nm}.pem", "wb").write(c.public_bytes(serialization.Encoding.PEM))
org = x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Velbrin Test")
cert("ca", name("Test Root CA", [org]), 1, None, ca=True, before=-10, after=3650)
cert("other_ca", name("Other CA"), 2, None, ca=True, before=-10, after=3650)
cert("alice", name("Alice, Smith", [org, x509.NameAttribute(NameOID.EMAIL_ADDRESS, "alice@example.com")]),
     0x8A1B2C, "ca")
cert("bob", name("Bob"), 0x1234, "ca")
cert("bob_other", name("Bob"), 0x1234, "other_ca")
cert("carol_old", name("Carol"), 0x71, "ca", before=-30, after=-2)
cert("carol_new", name("Carol"), 0x72, "ca")
cert("dave", name("Dave"), 0x55, "ca", ski=False)
cert("eve", name("Eve"), 0x99, "bob")
A = x509.NameAttribute
RDN = x509.RelativeDistinguishedName
cert("mallory", x509.Name([A(NameOID.ORGANIZATION_NAME, "x, CN=Carol,"), A(NameOID.COMMON_NAME, "Mallory")]),
     0x300, "ca")
cert("zed", x509.Name([A(NameOID.ORGANIZATIONAL_UNIT_NAME, "z, O=Velbrin Test,"), A(NameOID.COMMON_NAME, "Zed")]),
     0x301, "ca")
cert("evil_ca", x509.Name([A(NameOID.ORGANIZATION_NAME, "y, CN=Test Root CA,"), A(NameOID.COMMON_NAME, "Evil CA")]),
     3, None, ca=True, before=-10, after=3650)
cert("bob_evil", name("Bob"), 0x1234, "evil_ca")
cert("multi", x509.Name([RDN([A(NameOID.COMMON_NAME, "Multi"), A(NameOID.ORGANIZATION_NAME, "Velbrin Test")]),
                         RDN([A(x509.ObjectIdentifier("1.3.6.1.4.1.55555.9"), "tag")]),
                         RDN([A(NameOID.STATE_OR_PROVINCE_NAME, "Bavaria")]),
                         RDN([A(NameOID.COMMON_NAME, 'Say "Hi"')])]), 0x302, "ca")
from cryptography.x509.name import _ASN1Type
cert("uni", x509.Name([A(NameOID.COMMON_NAME, "Uni", _type=_ASN1Type.UniversalString), org]), 0x303, "ca")
cert("carol_nul", name("Carol\x00.evil"), 0x305, "ca")
cert("nested", x509.Name([A(x509.ObjectIdentifier("1.3.6.1.4.1.55555.7"), "PLACEHOLDER!"),
                          A(NameOID.COMMON_NAME, "Nested")]), 0x304, "ca")
der = open(f"{d}/nested.der", "rb").read()
inner = bytes.fromhex("300c0603550403") + bytes([0x13, 5]) + b"Carol"
assert der.count(b"\x0c\x0cPLACEHOLDER!") == 1 and len(inner) == 14
open(f"{d}/nested.der", "wb").write(der.replace(b"\x0c\x0cPLACEHOLDER!", inner))
)PY";
    writeText(dir + "/makepki.py", script);
    return sh(dir, "python3 makepki.py .") &&
           sh(dir,
              "openssl pkcs12 -export -legacy -in alice.pem -inkey alice_key.pem -certfile ca.pem "
              "-out alice.pfx -passout pass:secret");
}

// The base64 of the subject key identifier of <dir>/<name>.der, read by Python.
inline std::string subjectKeyIdBase64(const std::string &dir, const std::string &name) {
    testsupport::OracleResult r = testsupport::runPython(
        "import base64\nfrom cryptography import x509\n"
        "c = x509.load_der_x509_certificate(open('" +
        dir + "/" + name +
        ".der', 'rb').read())\n"
        "ski = c.extensions.get_extension_for_class(x509.SubjectKeyIdentifier).value.digest\n"
        "print(base64.b64encode(ski).decode(), end='')\n");
    return testsupport::toString(r.out);
}

// Puts a certificate DER into the AddressBook registry store of a hive, as
// the store stand-in reads it (subkey of "Certificates", binary value "Blob").
inline bool addAddressBookCert(plat::RegKey hive, const std::string &name, const Bytes &der) {
    plat::RegKey key = 0;
    std::string path = "Software\\Microsoft\\SystemCertificates\\AddressBook\\Certificates\\" + name;
    if (plat::regCreateKeyExA(hive, path.c_str(), plat::kKeyAllAccess, &key) != 0) return false;
    bool ok = plat::regSetValueExA(key, "Blob", plat::kRegBinary, der.data(),
                                   static_cast<uint32_t>(der.size())) == 0;
    plat::regCloseKey(key);
    return ok;
}

// A test over the PKI of makePki (made once per test program) with a fresh,
// empty crypto root and registry for each test; the ROOT stores leave the
// system's roots out, so they hold what the test puts there only.
class PkiStoreTest : public ::testing::Test {
protected:
    static const std::string &pki() { return pkiState().dir; }
    static bool havePki() { return pkiState().ok; }
    // A fixture file of the PKI ("alice.der", "alice_key.der", ...).
    static Bytes fixture(const std::string &file) { return readFile(pki() + "/" + file); }
    static std::string fixtureHex(const std::string &file) { return testsupport::toHex(fixture(file)); }

    void SetUp() override {
        if (!havePki()) GTEST_SKIP() << "python3 cryptography or openssl not available";
        systemRoots = plat::certSystemRoots();
        freshRoot();
    }
    void TearDown() override {
        plat::cryptResetForTest();
        plat::registryResetForTest();
        plat::certSetSystemRoots(systemRoots);
    }
    void freshRoot() {
        plat::cryptResetForTest();
        plat::registryResetForTest();
        plat::certSetSystemRoots(false);
        root = testsupport::makeTempDir("cryptroot");
        plat::cryptSetRoot(root.c_str());
    }
    // Puts certificate <cert>.der into a store folder ("CurrentUser/MY") as fileName.
    void place(const std::string &store, const std::string &fileName, const std::string &cert) {
        writeFile(root + "/" + store + "/" + fileName, fixture(cert + ".der"));
    }

    std::string root;
    bool systemRoots = true;  // the setting before the test
    pkitest::RecordingLog log;

private:
    struct State {
        std::string dir;
        bool ok = false;
        State() : dir(testsupport::makeTempDir("pki")) { ok = makePki(dir); }
    };
    static State &pkiState() {
        static State state;
        return state;
    }
};

}  // namespace wctest
