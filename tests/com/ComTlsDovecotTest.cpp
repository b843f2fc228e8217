// The server certificate of a TLS connection handed to the host as a sibling
// certificate object, against a private Dovecot with implicit TLS (started by
// the shared TLS peer scripts when they are present).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "platform/CryptoApi.h"
#include "tests/com/ComTestHost.h"
#include "tests/support/Oracle.h"

using namespace comtest;
using testsupport::runOracle;
using testsupport::sourcePath;

namespace {

// One server serves the whole program: the first get() starts it and the destructor of the static
// stops it. A non-empty why means there is no usable peer, and a test must look at it before using
// pki or tlsPort.
class TlsPeer {
public:
    static TlsPeer &get() {
        static TlsPeer peer;
        return peer;
    }
    ~TlsPeer() {
        // m_dir stays empty unless the start succeeded, so the stop script runs only for a server
        // that came up.
        if (!m_dir.empty()) runOracle("bash " + sourcePath("tests/peers/dovecot-tls.sh") + " stop " + m_dir);
    }
    std::string why, pki;
    int tlsPort = 0;

private:
    TlsPeer() {
        if (!std::ifstream(sourcePath("tests/peers/dovecot-tls.sh")) ||
            !testsupport::haveProgram("dovecot") || !testsupport::haveProgram("openssl")) {
            why = "no TLS Dovecot peer here";
            return;
        }
        std::string base = testsupport::makeTempDir("com-tls");
        if (base.empty()) {
            why = "no temporary directory";
            return;
        }
        // Mode 755 lets accounts other than the owner enter the directory and read what lies below
        // it.
        runOracle("chmod 755 " + base);
        pki = base + "/pki";
        testsupport::OracleResult r =
            runOracle("bash " + sourcePath("tests/peers/tls-server.sh") + " pki " + pki);
        if (r.exitCode != 0) {
            why = "test certificates: " + testsupport::toString(r.out);
            return;
        }
        m_dir = base + "/d";
        // Standard error is folded into the output so that a failed start can explain itself in
        // why.
        r = runOracle("bash " + sourcePath("tests/peers/dovecot-tls.sh") + " start " + m_dir + " " + pki +
                      "/srv.pem " + pki + "/srv.key 2>&1");
        if (r.exitCode != 0) {
            why = "dovecot did not start: " + testsupport::toString(r.out);
            // Cleared so that the destructor doesn't try to stop a server that never started.
            m_dir.clear();
            return;
        }
        // The port is read back from a file in the server's directory; atoi gives 0 if there is no
        // number in it.
        tlsPort = std::atoi(testsupport::toString(runOracle("cat " + m_dir + "/tlsport").out).c_str());
    }
    std::string m_dir;
};

}  // namespace

TEST(ComTlsDovecot, ServerCertificateAsASiblingObject) {
    TlsPeer &peer = TlsPeer::get();
    if (!peer.why.empty()) GTEST_SKIP() << peer.why;
    // The test CA is trusted through the certificate stores of the platform.
    std::string root = testsupport::makeTempDir("com-tls-stores");
    runOracle("mkdir -p " + root + "/CurrentUser/ROOT && cp " + peer.pki + "/ca.der " + root +
              "/CurrentUser/ROOT/");
    // Set before the first Connect, so that verification can find the CA copied above. The skip
    // and the normal end both set it back to null.
    plat::cryptSetRoot(root.c_str());
    // The server certificate's DER, from openssl.
    std::string der64 = testsupport::toString(
        runOracle("openssl x509 -in " + peer.pki + "/srv.pem -outform DER | base64 -w0").out);
    ASSERT_FALSE(der64.empty());
    // The same session runs twice, first with the sibling classes registered, then without them,
    // where the certificate object can't be created.
    for (bool siblings : {true, false}) {
        setUpRegistry(siblings);
        IDispatch *imap = create("Velbrin.Imap");
        put(imap, "Port", Var(peer.tlsPort));
        put(imap, "Ssl", Var(1));
        ASSERT_EQ(call(imap, "Connect", {Var("127.0.0.1")}).asInt(), 1)
            << get(imap, "LastErrorText").asUtf8();
        EXPECT_EQ(get(imap, "SslServerCertVerified").asInt(), 1);
        Var cert = call(imap, "GetSslServerCert");
        std::string why = get(imap, "LastErrorText").asUtf8();
        // GTEST_SKIP leaves the test at once, so the object and the store root are given back by
        // hand first.
        if (cert.isNullObject() && why.find("not built into this library") != std::string::npos) {
            imap->Release();
            plat::cryptSetRoot(nullptr);
            GTEST_SKIP() << "the client hands out no server certificate yet";
        }
        if (siblings) {
            ASSERT_NE(cert.asDispatch(), nullptr) << get(imap, "LastErrorText").asUtf8();
            // The encoded form is base64 in lines; its bytes are the server's DER.
            std::string encoded = call(cert.asDispatch(), "GetEncoded").asUtf8();
            // openssl's base64 was written on one line with -w0, so the line breaks must go before
            // the two texts can be equal.
            encoded.erase(std::remove_if(encoded.begin(), encoded.end(),
                                         [](char ch) { return ch == '\r' || ch == '\n'; }),
                          encoded.end());
            EXPECT_EQ(encoded, der64);
        } else {
            // Without the sibling the call still returns, with a null object, and the log must
            // name both the method and the failed creation.
            EXPECT_TRUE(cert.isNullObject());
            std::string log = get(imap, "LastErrorText").asUtf8();
            EXPECT_NE(log.find("GetSslServerCert"), std::string::npos);
            EXPECT_NE(log.find("CoCreateInstance (VelbrinCert) 2nd try failed."), std::string::npos) << log;
        }
        call(imap, "Disconnect");
        imap->Release();
    }
    plat::cryptSetRoot(nullptr);
}
