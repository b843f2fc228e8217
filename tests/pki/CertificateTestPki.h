// A small PKI made by openssl once per test program: a root CA, an end
// certificate it signed (every subject attribute, a serial with its top bit
// set, key identifiers), a self-signed version-1 certificate without
// extensions, a .p7b holding the end certificate and the CA, and the end
// certificate's key in the forms the tests compare with. Also a crypto root
// with system stores and key containers built from these files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "pki/Certificate.h"
#include "platform/CertStores.h"
#include "platform/CryptoApi.h"
#include "runtime/ClsBase.h"
#include "runtime/LogNull.h"
#include "tests/support/Oracle.h"

namespace certtest {

using testsupport::Bytes;

// Writes the file, making its folders first.
inline void writeFile(const std::string &path, const Bytes &b) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

inline std::string sh(const std::string &cmd, const Bytes &input = {}) {
    testsupport::OracleResult r = testsupport::runOracle(cmd, input);
    std::string s = testsupport::toString(r.out);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return r.exitCode == 0 ? s : "<exit " + std::to_string(r.exitCode) + ">";
}

inline std::string utf8(XString &x) {
    return x.getUtf8();
}

inline Bytes bytesOf(const DataBuffer &db) {
    return Bytes(db.getData(), db.getData() + db.getSize());
}

// The subject of the end certificate, attribute by attribute.
struct SubjectAttr {
    const char *part;
    const char *value;
};
inline const std::vector<SubjectAttr> &endSubject() {
    static const std::vector<SubjectAttr> v = {{"C", "US"},
                                               {"ST", "Ohio"},
                                               {"L", "Columbus"},
                                               {"O", "Velbrin Test"},
                                               {"OU", "Mail Servers"},
                                               {"CN", "mail.example.test"},
                                               {"E", "postmaster@example.test"}};
    return v;
}

class Pki {
public:
    static const Pki &get() {
        static Pki pki;
        return pki;
    }

    bool ok = false;
    Bytes caDer, caPem, endDer, expiredDer, dupValidDer, futureDer, endPem, v1Der, p7bDer, p7bPem,
        endKeyRsaDer, endKeyRsaPem, endKeyEncPem, endKeyPkcs8Pem, v1KeyRsaDer;

    // `openssl x509 -noout ARGS` on a DER certificate.
    static std::string x509(const std::string &args, const Bytes &der) {
        return sh("openssl x509 -inform DER -noout " + args, der);
    }

private:
    // The files are made in a folder of the oracle's own and come back as
    // "name base64" lines, so the test needs no folder shared with the
    // oracle (the Windows build reaches its oracles through a bridge).
    Pki() {
        static const char *kScript = R"SH(set -e
d=$(mktemp -d); cd "$d"
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 3650 \
  -subj '/CN=Velbrin Test Root CA/O=Velbrin Test' -addext 'basicConstraints=critical,CA:TRUE' \
  -addext 'keyUsage=critical,keyCertSign,cRLSign' 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout end.key -out end.csr 2>/dev/null \
  -subj '/C=US/ST=Ohio/L=Columbus/O=Velbrin Test/OU=Mail Servers/CN=mail.example.test/emailAddress=postmaster@example.test'
printf 'subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\nbasicConstraints=CA:FALSE\n' > end.ext
openssl x509 -req -in end.csr -CA ca.pem -CAkey ca.key -set_serial 0x8a0102030405 -days 825 \
  -extfile end.ext -out end.pem 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout v1.key -out v1.csr -subj '/CN=Version One' 2>/dev/null
openssl x509 -req -in v1.csr -signkey v1.key -days 30 -out v1.pem 2>/dev/null
for c in ca end v1; do openssl x509 -in $c.pem -outform DER -out $c.der; done
openssl crl2pkcs7 -nocrl -certfile end.pem -certfile ca.pem -outform DER -out chain.p7b
openssl crl2pkcs7 -nocrl -certfile end.pem -certfile ca.pem -out chain.p7b.pem
openssl rsa -in end.key -traditional -outform DER -out end_rsa.der 2>/dev/null
openssl rsa -in end.key -traditional -out end_rsa.pem 2>/dev/null
openssl rsa -in v1.key -traditional -outform DER -out v1_rsa.der 2>/dev/null
openssl rsa -in end.key -traditional -aes128 -passout pass:pw -out end_rsa_enc.pem 2>/dev/null
# Dates openssl cannot set: long expired, not yet valid, and a valid one that
# shares the expired one's CN; all signed by the CA.
python3 - "$d" <<'PY'
import sys, datetime
from cryptography import x509
from cryptography.x509.oid import NameOID
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa
d = sys.argv[1]
ca_key = serialization.load_pem_private_key(open(d + "/ca.key", "rb").read(), None)
ca = x509.load_pem_x509_certificate(open(d + "/ca.pem", "rb").read())
key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
def make(name, cn, nb, na, serial):
    b = (x509.CertificateBuilder().subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, cn)]))
         .issuer_name(ca.subject).public_key(key.public_key()).serial_number(serial)
         .not_valid_before(nb).not_valid_after(na))
    open(d + "/" + name, "wb").write(b.sign(ca_key, hashes.SHA256()).public_bytes(serialization.Encoding.DER))
dt = datetime.datetime
make("expired.der", "dup.example.test", dt(2001, 1, 1), dt(2002, 1, 1), 0x1001)
make("dup_valid.der", "dup.example.test", dt(2020, 1, 1), dt(2090, 1, 1), 0x1002)
make("future.der", "future.example.test", dt(2090, 1, 1), dt(2091, 1, 1), 0x1003)
PY
for f in ca.der ca.pem end.der end.pem v1.der chain.p7b chain.p7b.pem end_rsa.der end_rsa.pem \
         end_rsa_enc.pem end.key v1_rsa.der expired.der dup_valid.der future.der; do
  printf '%s ' "$f"; base64 -w0 "$f"; echo
done
cd /; rm -rf "$d")SH";
        testsupport::OracleResult r = testsupport::runOracle(kScript);
        if (r.exitCode != 0) return;
        std::istringstream lines(testsupport::toString(r.out));
        std::string name, b64;
        while (lines >> name >> b64) {
            DataBuffer db;
            db.appendEncoded(b64.c_str(), "base64");
            Bytes *slot = name == "ca.der"            ? &caDer
                          : name == "ca.pem"          ? &caPem
                          : name == "end.der"         ? &endDer
                          : name == "end.pem"         ? &endPem
                          : name == "v1.der"          ? &v1Der
                          : name == "chain.p7b"       ? &p7bDer
                          : name == "chain.p7b.pem"   ? &p7bPem
                          : name == "end_rsa.der"     ? &endKeyRsaDer
                          : name == "end_rsa.pem"     ? &endKeyRsaPem
                          : name == "end_rsa_enc.pem" ? &endKeyEncPem
                          : name == "end.key"         ? &endKeyPkcs8Pem
                          : name == "v1_rsa.der"      ? &v1KeyRsaDer
                          : name == "expired.der"     ? &expiredDer
                          : name == "dup_valid.der"   ? &dupValidDer
                          : name == "future.der"      ? &futureDer
                                                      : nullptr;
            if (slot) *slot = bytesOf(db);
        }
        ok = true;
        for (const Bytes *b :
             {&caDer, &caPem, &endDer, &endPem, &v1Der, &p7bDer, &p7bPem, &endKeyRsaDer, &endKeyRsaPem,
              &endKeyEncPem, &endKeyPkcs8Pem, &v1KeyRsaDer, &expiredDer, &dupValidDer, &futureDer})
            ok = ok && !b->empty();
    }
};

// A fresh crypto root: `stores` lists "CurrentUser/ROOT/ca.der"-style paths
// with the certificate bytes to put there; `containers` lists key containers
// ("User/name") holding a key (the end certificate's unless given) as the
// exchange key, exportable or not.
struct ContainerSpec {
    std::string where;
    bool exportable;
    Bytes key = {};
};
inline std::string makeCryptRoot(const std::vector<std::pair<std::string, Bytes>> &stores,
                                 const std::vector<ContainerSpec> &containers) {
    std::string root = testsupport::makeTempDir("cryptroot");
    for (const char *s : {"CurrentUser/MY", "CurrentUser/CA", "CurrentUser/ROOT", "LocalMachine/MY",
                          "LocalMachine/CA", "LocalMachine/ROOT"})
        std::filesystem::create_directories(root + "/" + s);
    for (const auto &f : stores) writeFile(root + "/" + f.first, f.second);
    for (const auto &c : containers) {
        std::string dir = root + "/Keys/" + c.where;
        writeFile(dir + "/exchange.der", c.key.empty() ? Pki::get().endKeyRsaDer : c.key);
        if (c.exportable) writeFile(dir + "/exportable", {});
    }
    return root;
}

// Points the platform at a crypto root for one test, with the system's roots
// left out of the ROOT stores (they hold the test's certificates only), and
// restores the default (none) and the roots setting when the test ends.
class CryptRootScope {
public:
    explicit CryptRootScope(const std::string &root = "") : m_systemRoots(plat::certSystemRoots()) {
        plat::certSetSystemRoots(false);
        plat::cryptSetRoot(root.c_str());
    }
    virtual ~CryptRootScope() {
        plat::cryptSetRoot("");
        plat::certSetSystemRoots(m_systemRoots);
    }
    CryptRootScope(const CryptRootScope &) = delete;
    CryptRootScope &operator=(const CryptRootScope &) = delete;

private:
    bool m_systemRoots;
};

// The base of the test fixtures that use the PKI.
class PkiTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Pki::get().ok) << "openssl could not make the test PKI"; }
    const Pki &pki = Pki::get();
};

// Helpers of the API-object tests.
inline std::string lastError(ClsBase &obj) {
    XString t;
    obj.get_LastErrorText(t);
    return t.getUtf8();
}

inline void setText(XString &x, const Bytes &b) {
    x.clear();
    x.appendUtf8N(reinterpret_cast<const char *>(b.data()), static_cast<uint32_t>(b.size()));
}

inline Bytes derOf(Certificate &c) {
    DataBuffer db;
    LogNull quiet;
    c.getDer(db, quiet);
    return bytesOf(db);
}

// The bytes as text with CR LF line ends.
inline std::string crlf(const Bytes &b) {
    StringBuffer sb;
    sb.appendN(b.data(), static_cast<uint32_t>(b.size()));
    sb.toCRLF();
    return sb.getString();
}

}  // namespace certtest
