// On Windows the client certificate comes from the system's own stores: a
// certificate added to the user's MY store, its key imported into a system
// key container that refuses export, is found by common name and used
// against openssl s_server -Verify 1, the provider signing the
// CertificateVerify. (The Linux stand-in's stores have their own test:
// TlsPeerTest.ClientCertificateCheckedByServer.)
#ifdef _WIN32

#include <gtest/gtest.h>
#include <windows.h>
#include <wincrypt.h>

#include <string>

#include "core/XString.h"
#include "net/SocketParams.h"
#include "pki/ClsCert.h"
#include "runtime/Logger.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/Oracle.h"
#include "tests/tls/TlsTestUtil.h"
#include "tls/SChannelVelbrin.h"
#include "tls/SslClientCerts.h"

using namespace testsupport;

namespace {

const wchar_t kContainer[] = L"velbrin-tls-client";

// The client certificate in the user's MY store and its key in a container
// of the AES provider, imported without CRYPT_EXPORTABLE.
class SystemClientCert {
public:
    explicit SystemClientCert(const std::string &pki) {
        OracleResult key = runOracle("openssl rsa -in " + pki + "/cli.key -outform MSBLOB 2>/dev/null");
        OracleResult der = runOracle("cat " + pki + "/cli.der");
        if (key.exitCode != 0 || key.out.empty() || der.out.empty()) {
            m_why = "the key blob or certificate could not be read";
            return;
        }
        CryptAcquireContextW(&m_prov, kContainer, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_DELETEKEYSET);
        m_prov = 0;
        if (!CryptAcquireContextW(&m_prov, kContainer, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_NEWKEYSET)) {
            m_why = "CryptAcquireContext CRYPT_NEWKEYSET: " + std::to_string(GetLastError());
            return;
        }
        HCRYPTKEY k = 0;
        if (!CryptImportKey(m_prov, key.out.data(), static_cast<DWORD>(key.out.size()), 0, 0, &k)) {
            m_why = "CryptImportKey: " + std::to_string(GetLastError());
            return;
        }
        CryptDestroyKey(k);
        m_my = CertOpenSystemStoreW(0, L"MY");
        PCCERT_CONTEXT added = nullptr;
        if (!m_my || !CertAddEncodedCertificateToStore(m_my, X509_ASN_ENCODING, der.out.data(),
                                                       static_cast<DWORD>(der.out.size()),
                                                       CERT_STORE_ADD_REPLACE_EXISTING, &added)) {
            m_why = "CertAddEncodedCertificateToStore: " + std::to_string(GetLastError());
            return;
        }
        CRYPT_KEY_PROV_INFO info = {};
        info.pwszContainerName = const_cast<wchar_t *>(kContainer);
        info.pwszProvName = const_cast<wchar_t *>(MS_ENH_RSA_AES_PROV_W);
        info.dwProvType = PROV_RSA_AES;
        info.dwKeySpec = AT_KEYEXCHANGE;
        bool ok = CertSetCertificateContextProperty(added, CERT_KEY_PROV_INFO_PROP_ID, 0, &info) != FALSE;
        if (!ok) m_why = "CertSetCertificateContextProperty: " + std::to_string(GetLastError());
        m_added = CertDuplicateCertificateContext(added);
        CertFreeCertificateContext(added);
        // Committed, the addition is in the registry for every other handle
        // of the store (Wine 8.0 does not write it on close alone).
        if (!CertControlStore(m_my, 0, CERT_STORE_CTRL_COMMIT, nullptr))
            m_why = "CertControlStore COMMIT: " + std::to_string(GetLastError());
        CertCloseStore(m_my, 0);
        m_my = nullptr;
    }
    ~SystemClientCert() {
        if (m_added) {
            HCERTSTORE my = CertOpenSystemStoreW(0, L"MY");
            PCCERT_CONTEXT c = my ? CertFindCertificateInStore(my, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING,
                                                               m_added, nullptr)
                                  : nullptr;
            if (c) CertDeleteCertificateFromStore(c);
            if (my) {
                CertControlStore(my, 0, CERT_STORE_CTRL_COMMIT, nullptr);
                CertCloseStore(my, 0);
            }
            CertFreeCertificateContext(m_added);
        }
        if (m_my) CertCloseStore(m_my, 0);
        if (m_prov) CryptReleaseContext(m_prov, 0);
        HCRYPTPROV gone = 0;
        CryptAcquireContextW(&gone, kContainer, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_DELETEKEYSET);
    }
    const std::string &why() const { return m_why; }

private:
    HCRYPTPROV m_prov = 0;
    HCERTSTORE m_my = nullptr;
    PCCERT_CONTEXT m_added = nullptr;
    std::string m_why;
};

}  // namespace

TEST(TlsSystemStore, ClientCertificateFromTheUsersMyStore) {
    if (!haveProgram("openssl")) GTEST_SKIP() << "openssl is not installed";
    const std::string pki = tlstest::pkiDir();
    if (pki.empty()) GTEST_SKIP() << "test certificates could not be made";
    SystemClientCert installed(pki);
    ASSERT_EQ(installed.why(), "");

    const std::string dir = makeTempDir("tls-srv");
    const uint16_t port = nettest::unusedPort();
    OracleResult srv = runOracle(tlstest::peerScript() + " start " + dir + " " + std::to_string(port) + " -cert " +
                                 pki + "/srv.pem -key " + pki + "/srv.key -CAfile " + pki +
                                 "/ca.pem -tls1 -cipher 'AES128-SHA:@SECLEVEL=0' -rev -Verify 1 "
                                 "-verify_return_error 2>&1");
    ASSERT_EQ(srv.exitCode, 0) << toString(srv.out);
    struct Stop {
        std::string dir;
        ~Stop() { runOracle(tlstest::peerScript() + " stop " + dir); }
    } stop{dir};

    Logger log;
    ClsCert cert;
    XString cn;
    cn.setFromUtf8("Test Client");
    if (!cert.LoadByCommonName(cn)) {
        XString err;
        cert.get_LastErrorText(err);
        FAIL() << "not found in the system's stores\n" << err.getUtf8();
    }
    SslClientCerts certs;
    ASSERT_TRUE(certs.setSslClientCert(&cert, log)) << tlstest::logText(log);
    EXPECT_NE(tlstest::logText(log).find("The private key is not marked as exportable."), std::string::npos);

    SChannelVelbrin ch;
    ch.setRequireServerCertVerify(false);
    SocketParams sp;
    bool hostNotFound = false;
    ASSERT_TRUE(ch.connectImplicitSsl("127.0.0.1", port, 31, 5000, 5000, sp, log, &hostNotFound, &certs))
        << tlstest::logText(log);
    EXPECT_GE(ch.tls.numClientCertsSent, 1u);
    std::string line = "certified\n", got;
    ASSERT_TRUE(ch.sendBytes(reinterpret_cast<const uint8_t *>(line.data()), static_cast<uint32_t>(line.size()),
                             5000, log, sp));
    for (int i = 0; i < 50 && got.find("deifitrec") == std::string::npos; ++i) {
        DataBuffer chunk;
        bool eos = false;
        if (!ch.scReceiveBytes(chunk, 5000, sp, log, eos)) break;
        got.append(reinterpret_cast<const char *>(chunk.getData()), chunk.getSize());
    }
    EXPECT_NE(got.find("deifitrec"), std::string::npos) << tlstest::logText(log);
    ch.shutdownChannel(true, true, 1000, log, nullptr);
}

#endif  // _WIN32
