// Certificates and keys across the component boundary: an openssl-made
// certificate and key moved into a sibling certificate object and back, and
// taken as the client certificate of the control object.
#include <gtest/gtest.h>

#include "com/SiblingObjects.h"
#include "com/XStringCom.h"
#include "core/StringBuffer.h"
#include "pki/ClsCert.h"
#include "tests/com/ComTestHost.h"
#include "tests/support/Oracle.h"

using namespace comtest;

namespace {
struct OpensslPair {
    std::string certB64, keyPem, why;
};

OpensslPair makePair() {
    OpensslPair p;
    if (!testsupport::haveProgram("openssl")) {
        p.why = "openssl is not installed";
        return p;
    }
    std::string dir = testsupport::makeTempDir("com-cert");
    std::string cmd =
        "cd " + dir +
        " && openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -out c.pem -subj /CN=com-test "
        "-days 2 2>/dev/null && openssl rsa -in k.pem -traditional 2>/dev/null";
    testsupport::OracleResult r = testsupport::runOracle(cmd);
    p.keyPem = testsupport::toString(r.out);
    r = testsupport::runOracle("openssl x509 -in " + dir + "/c.pem -outform DER | base64 -w0");
    p.certB64 = testsupport::toString(r.out);
    if (p.certB64.empty() || p.keyPem.find("PRIVATE KEY") == std::string::npos)
        p.why = "openssl made no pair";
    return p;
}
}  // namespace

TEST(ComCert, CertificatesAndKeysCrossTheBoundary) {
    OpensslPair pair = makePair();
    if (!pair.why.empty()) GTEST_SKIP() << pair.why;
    setUpRegistry();
    // Into a sibling object and back again.
    ClsCert internal;
    XStringCom b64;
    b64.setFromUtf8(pair.certB64.c_str());
    ASSERT_TRUE(internal.SetFromEncoded(b64));
    XStringCom pem;
    pem.setFromUtf8(pair.keyPem.c_str());
    ASSERT_TRUE(internal.SetPrivateKeyPem(pem));
    StringBuffer log;
    IVelbrinCert *obj = SiblingObjects::ToIVelbrinCert(internal, false, log);
    ASSERT_NE(obj, nullptr) << log.getString();
    EXPECT_EQ(get(obj, "SubjectCN").asUtf8(), "com-test");
    ClsCert *back = SiblingObjects::ToClsCert(obj);
    ASSERT_NE(back, nullptr);
    XStringCom a, b;
    internal.GetEncoded(a);
    back->GetEncoded(b);
    EXPECT_TRUE(a.equalsX(b));
    XStringCom keyBack;
    EXPECT_TRUE(back->GetPrivateKeyPem(keyBack));
    EXPECT_FALSE(keyBack.isEmpty());
    delete back;

    // The control object takes it as its client certificate; without a key it refuses.
    IDispatch *imap = create("Velbrin.Imap");
    EXPECT_EQ(call(imap, "SetSslClientCert", {Var(static_cast<IDispatch *>(obj))}).asInt(), 1)
        << get(imap, "LastErrorText").asUtf8();
    IDispatch *noKey = nullptr;
    CoCreateInstance(CLSID_VelbrinCert, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                     reinterpret_cast<void **>(&noKey));
    EXPECT_EQ(call(noKey, "SetFromEncoded", {Var(pair.certB64.c_str())}).asInt(), 1);
    EXPECT_EQ(call(imap, "SetSslClientCert", {Var(noKey)}).asInt(), 0);
    // An object that holds no certificate gives no internal certificate at all.
    IDispatch *empty = nullptr;
    CoCreateInstance(CLSID_VelbrinCert, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                     reinterpret_cast<void **>(&empty));
    IVelbrinCert *emptyCert = nullptr;
    empty->QueryInterface(IID_IVelbrinCert, reinterpret_cast<void **>(&emptyCert));
    EXPECT_EQ(SiblingObjects::ToClsCert(emptyCert), nullptr);
    EXPECT_EQ(call(imap, "SetSslClientCert", {Var(empty)}).asInt(), 0);
    emptyCert->Release();
    empty->Release();
    noKey->Release();
    imap->Release();
    obj->Release();
}
