// The path rules of the server-certificate check beyond time, signature and
// basic constraints, on the certificates of tests/peers/cert-rules.sh: name
// constraints (one constrained CA per rule, a leaf inside and one outside,
// constraints combined over the path, and the shapes of private PKIs: a
// UPN subtree beside DNS ones, an appliance reached by its address, a
// directory name in another string type), unknown critical and repeated
// extensions, a subjectAltName that does not parse, an outer signature
// algorithm that differs from the inner one, IP literals as host names, the
// extended key usage of each CA, version 1 roots and trust anchors that are
// no CA, the extensions and the subject's common name read from their own
// places (decoys nested elsewhere next to genuine names), CA extension
// values read by their grammar, validity times read whole,
// self-issued intermediates of a key rollover and alternate issuers, with
// the bounds that end a hostile path quickly, RSA keys past the bounds of the
// public operation, and the signature checks one search makes. The check is the one the
// channel runs after its handshake; openssl verify judges the same chains
// where it follows the same rule, and a few run over real handshakes
// against openssl s_server.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "net/SocketParams.h"
#include "net/VelbrinSocket.h"
#include "pki/VelbrinX509.h"
#include "platform/CertStores.h"
#include "platform/Clock.h"
#include "platform/CryptoApi.h"
#include "runtime/LogNull.h"
#include "runtime/Logger.h"
#include "runtime/SysTime.h"
#include "tests/support/CertChains.h"
#include "tests/support/Oracle.h"
#include "tests/tls/TlsTestUtil.h"
#include "tls/SChannelVelbrin.h"
#include "tls/TlsHostName.h"
#include "wincrypt/MsCertificate.h"

using namespace testsupport;

namespace {

using chaintest::ruleFile;
using tlstest::logText;

const char *const kNc = "Server certificate chain has a name outside an issuer's name constraints.";
const char *const kExt =
    "Server certificate chain has an unsupported critical extension or an invalid extension.";
const char *const kSig = "Server certificate signature verification failed.";
const char *const kHost = "Server certificate was not issued for this host.";
const char *const kRoot = "Server certificate root is not trusted.";
const char *const kNotCa =
    "Server certificate chain has an issuer that is not a CA or exceeds its path length.";
const char *const kExpired = "Server certificate is expired.";
const char *const kUsage = "Server certificate chain is not valid for server authentication";
const char *const kTime =
    "Server certificate chain has a validity time that is not in the form YYMMDDHHMMSSZ or YYYYMMDDHHMMSSZ.";
const char *const kKeyExp = "RSA public exponent above 2^33";
const char *const kKeyMod = "RSA modulus above 16384 bits";

// The certificates of one name, each a candidate issuer of every other.
std::vector<std::string> sameNameSet() {
    std::vector<std::string> names;
    for (int n = 0; n < 15; ++n) names.push_back("samek_" + std::to_string(n));
    return names;
}

const std::string &ruleDir() {
    return chaintest::ruleSet().dir;
}

struct Case {
    const char *leaf;
    std::vector<std::string> sent;     // after the leaf, as the server sends them
    std::vector<std::string> caStore;  // in CurrentUser/CA
    const char *root;                  // in CurrentUser/ROOT
    const char *host;
    int64_t days;                 // the clock runs this many days ahead
    const char *error;            // null: verified
    bool opensslAgrees;           // openssl verify gives the same verdict (false: the other one)
    const char *field = nullptr;  // the validity field the error names, at this depth
    int depth = 0;
};

// Every case: a leaf inside each rule next to one outside it.
const std::vector<Case> &cases() {
    static const std::vector<Case> all = {
        // Name constraints of one CA.
        {"dnsok", {"ncdns"}, {}, "root", "www.example.com", 0, nullptr, true},
        {"dnsbad", {"ncdns"}, {}, "root", "www.other.test", 0, kNc, true},
        {"dnsxok", {"ncdnsx"}, {}, "root", "good.example.com", 0, nullptr, true},
        {"dnsxbad", {"ncdnsx"}, {}, "root", "bad.example.com", 0, kNc, true},
        // The wildcard could stand for the excluded name; openssl compares
        // it as text.
        {"dnsxwild", {"ncdnsx"}, {}, "root", "www.example.com", 0, kNc, false},
        {"ipok", {"ncip"}, {}, "root", "127.0.0.1", 0, nullptr, true},
        {"ipbad", {"ncip"}, {}, "root", "10.0.0.1", 0, kNc, true},
        {"ip6ok", {"ncip6"}, {}, "root", "2001:db8::1", 0, nullptr, true},
        {"ip6bad", {"ncip6"}, {}, "root", "2001:db9::1", 0, kNc, true},
        // No subjectAltName: the common name is the host name, so it is
        // constrained like one (by the host-name check, which reads it).
        {"cnok", {"nccn"}, {}, "root", "www.example.com", 0, nullptr, true},
        {"cnbad", {"nccn"}, {}, "root", "www.other.test", 0, kNc, true},
        {"mailok", {"ncmail"}, {}, "root", "localhost", 0, nullptr, true},
        {"mailbad", {"ncmail"}, {}, "root", "localhost", 0, kNc, true},
        {"dirok", {"ncdir"}, {}, "root", "www.example.com", 0, nullptr, true},
        {"dirbad", {"ncdir"}, {}, "root", "www.example.com", 0, kNc, true},
        // A form not judged: passed over when not critical; when critical,
        // it refuses only names of its form, and the leaf has none.
        {"otherok", {"ncothernc"}, {}, "root", "www.example.com", 0, nullptr, true},
        {"otherdns", {"ncother"}, {}, "root", "www.example.com", 0, nullptr, true},
        // Malformed constraints.
        {"wildbad", {"ncwild"}, {}, "root", "www.example.com", 0, kNc, true},
        {"ipbadlen", {"ncipbad"}, {}, "root", "127.0.0.1", 0, kNc, true},
        // 3000 names against 3000 subtrees: past the comparison bound, so
        // refused although every name is inside the last subtree.
        {"manyleaf", {"ncmany"}, {}, "root", "h1.zz.test", 0, kNc, true},
        // Private-PKI shapes. The directory shape (DNS and UPN subtrees)
        // refuses a leaf with a UPN it cannot judge, not one without; a URI
        // is a form it leaves open. A URI subtree refuses a URI name (openssl
        // judges URIs itself).
        {"adok", {"ncad"}, {}, "root", "www.corp.example", 0, nullptr, true},
        {"adupn", {"ncad"}, {}, "root", "www.corp.example", 0, kNc, true},
        {"aduri", {"ncad"}, {}, "root", "www.corp.example", 0, nullptr, true},
        {"adxok", {"ncadx"}, {}, "root", "www.corp.example", 0, nullptr, true},
        {"adxupn", {"ncadx"}, {}, "root", "www.corp.example", 0, kNc, true},
        {"uriok", {"ncuri"}, {}, "root", "www.corp.example", 0, nullptr, true},
        {"uribad", {"ncuri"}, {}, "root", "www.corp.example", 0, kNc, false},
        // An address never reads the common name, so no DNS subtree judges
        // it (openssl judges a common name with a dot whatever the host); a
        // DNS host reads it, and then it must be inside (openssl judges only
        // one with a dot).
        {"appl", {"ncappl"}, {}, "root", "10.1.2.3", 0, nullptr, true},
        {"appldot", {"ncappl"}, {}, "root", "10.1.2.3", 0, nullptr, false},
        {"appl", {"ncappl"}, {}, "root", "appliance01", 0, kNc, false},
        {"appldot", {"ncappl"}, {}, "root", "appliance01.lab.example", 0, kNc, true},
        // A directoryName subtree in UTF8String against PrintableString, other
        // letter case and other spacing; a space inside a word still counts.
        {"dirprint", {"ncdircorp"}, {}, "root", "www.corp.example", 0, nullptr, true},
        {"dirupper", {"ncdircorp"}, {}, "root", "www.corp.example", 0, nullptr, true},
        {"dirspace", {"ncdircorp"}, {}, "root", "www.corp.example", 0, nullptr, true},
        {"dirsplit", {"ncdircorp"}, {}, "root", "www.corp.example", 0, kNc, true},
        // Over the path: a constraint two levels up, a CA's own name, two
        // sets that intersect, two that do not.
        {"innerok", {"inner", "ncdns"}, {}, "root", "www.example.com", 0, nullptr, true},
        {"innerbad", {"inner", "ncdns"}, {}, "root", "www.other.test", 0, kNc, true},
        {"badnameleaf", {"badname", "ncdns"}, {}, "root", "www.example.com", 0, kNc, true},
        {"narrowok", {"narrow", "ncdns"}, {}, "root", "www.example.com", 0, nullptr, true},
        {"narrowbad", {"narrow", "ncdns"}, {}, "root", "x.example.com", 0, kNc, true},
        {"disjointleaf", {"disjoint", "ncdns"}, {}, "root", "www.other.test", 0, kNc, true},
        // Constraints in an end certificate are invalid.
        {"eenc", {}, {}, "root", "localhost", 0, kNc, false},
        // Extensions and form.
        {"critok", {}, {}, "root", "localhost", 0, nullptr, true},
        {"critbad", {}, {}, "root", "localhost", 0, kExt, true},
        {"dupext", {}, {}, "root", "localhost", 0, kExt, true},
        {"sanbad", {}, {}, "root", "localhost", 0, kExt, true},
        {"algmix", {}, {}, "root", "localhost", 0, kSig, true},
        // IP literals match iPAddress entries of their length only.
        {"ip6cn", {}, {}, "root", "2001:db8::1", 0, nullptr, true},
        {"ip6cn", {}, {}, "root", "2001:db8::2", 0, kHost, true},
        {"ip6loop", {}, {}, "root", "::1", 0, nullptr, true},
        {"ip6loop", {}, {}, "root", "[::1]", 0, nullptr, true},
        {"plain", {}, {}, "root", "::1", 0, kHost, true},
        {"plain", {}, {}, "root", "::ffff:127.0.0.1", 0, kHost, true},
        // A self-issued intermediate leads on to the root that signed it and
        // does not count towards its path length.
        {"rollleaf", {"roll"}, {}, "rroot", "localhost", 0, nullptr, true},
        {"rollsubleaf", {"rollsub", "roll"}, {}, "rroot", "localhost", 0, kNotCa, true},
        // Alternate issuers: the first candidate fails, the next is tried.
        {"altleaf", {}, {"altnc", "altok"}, "root", "localhost", 0, nullptr, false},
        {"altleaf", {}, {"altnc"}, "root", "localhost", 0, kNc, true},
        {"midleaf", {"mid1", "short", "mid2"}, {}, "root", "localhost", 31, nullptr, false},
        {"midleaf", {"mid1", "short"}, {}, "root", "localhost", 31, kExpired, true},
        // RSA keys past the bounds are refused before any operation with
        // them (openssl takes an exponent of 2^33+1); from a CA store such a
        // key verifies nothing in the stand-in's chain engine.
        {"bigeleaf", {"bigeca"}, {}, "root", "localhost", 0, kKeyExp, false},
#ifndef _WIN32
        {"bigeleaf", {}, {"bigeca"}, "root", "localhost", 0, kSig, false},
#endif
        {"edgeleaf", {"edgeca"}, {}, "root", "localhost", 0, nullptr, true},
        {"bigekeyleaf", {}, {}, "root", "localhost", 0, kKeyExp, false},
        {"bignleaf", {"bignca"}, {}, "root", "localhost", 0, kKeyMod, true},
        {"n16384leaf", {"n16384ca"}, {}, "root", "localhost", 0, kSig, true},
        {"evenleaf", {"evenca"}, {}, "root", "localhost", 0, kSig, true},
        // Sixteen certificates of one name, none signed by another.
        {"sameleaf", sameNameSet(), {}, "root", "localhost", 0, kSig, true},
        // The extended key usage of each certificate below the anchor limits
        // the usages of what it issues (one without it limits nothing), two
        // levels down too. anyExtendedKeyUsage allows every usage; openssl
        // refuses a CA that lists only it.
        {"ekumailleaf", {"ekumail"}, {}, "root", "www.example.com", 0, kUsage, true},
        {"ekusubleaf", {"ekumailsub", "ekumail"}, {}, "root", "www.example.com", 0, kUsage, true},
        {"ekuclientleaf", {"ekuclient"}, {}, "root", "localhost", 0, kUsage, true},
        {"ekuserverleaf", {"ekuserver"}, {}, "root", "localhost", 0, nullptr, true},
        {"ekuanyleaf", {"ekuany"}, {}, "root", "localhost", 0, nullptr, false},
        // A version 1 root of the ROOT store is a trust anchor; a version 1
        // certificate below it is no CA.
        {"v1leaf", {"v1ca"}, {}, "v1root", "localhost", 0, nullptr, true},
        {"v1midleaf", {"v1mid"}, {}, "v1root", "localhost", 0, kNotCa, true},
        // Sent by the server and not trusted, it is no anchor.
        {"v1leaf", {"v1ca", "v1root"}, {}, "root", "localhost", 0, kNotCa, true},
        // Validity times are read whole, the anchor's too: a GeneralizedTime
        // is one; an offset, a missing seconds field or a fraction is not.
        {"tgen", {}, {}, "root", "localhost", 0, nullptr, true},
        {"toffset", {}, {}, "root", "localhost", 0, kTime, true, "notAfter", 0},
        {"tnosec", {}, {}, "root", "localhost", 0, kTime, true, "notBefore", 0},
        {"tfrac", {}, {}, "root", "localhost", 0, kTime, true, "notAfter", 0},
        {"toffcaleaf", {"toffca"}, {}, "root", "localhost", 0, kTime, true, "notAfter", 1},
        {"toffrootleaf", {}, {}, "toffroot", "localhost", 0, kTime, true, "notAfter", 1},
        // A trust anchor issues only as a CA. A v3 anchor with cA FALSE
        // (pin), or without basicConstraints (pinnobc), and without keyUsage,
        // the shape of a pinned or self-made server certificate, issues
        // nothing: sent by the server or not, one level above the leaf or
        // two. A version 1 anchor, which has no extensions to say it is a
        // CA, still issues, one level or two, sent or not; a version 1
        // certificate that holds an extensions field is no such anchor. A
        // trusted self-signed certificate that is itself the server's needs
        // no CA flag. keyUsage without keyCertSign refuses, as before.
        {"pinleaf", {}, {}, "pin", "localhost", 0, kNotCa, true},
        {"pinleaf", {"pin"}, {}, "pin", "localhost", 0, kNotCa, true},
        {"pinsubleaf", {"pinca"}, {}, "pin", "localhost", 0, kNotCa, true},
        {"pinsubleaf", {"pinca", "pin"}, {}, "pin", "localhost", 0, kNotCa, true},
        {"pinnobcleaf", {}, {}, "pinnobc", "localhost", 0, kNotCa, true},
        {"pinnobcleaf", {"pinnobc"}, {}, "pinnobc", "localhost", 0, kNotCa, true},
        {"pinnobcsubleaf", {"pinnobcca"}, {}, "pinnobc", "localhost", 0, kNotCa, true},
        {"pinnobcsubleaf", {"pinnobcca", "pinnobc"}, {}, "pinnobc", "localhost", 0, kNotCa, true},
        {"pin", {}, {}, "pin", "localhost", 0, nullptr, true},
        {"pinnobc", {}, {}, "pinnobc", "localhost", 0, nullptr, true},
        {"v1rootleaf", {}, {}, "v1root", "localhost", 0, nullptr, true},
        {"v1rootleaf", {"v1root"}, {}, "v1root", "localhost", 0, nullptr, true},
        {"v1leaf", {"v1ca", "v1root"}, {}, "v1root", "localhost", 0, nullptr, true},
        {"v1extleaf", {}, {}, "v1extroot", "localhost", 0, kNotCa, true},
        {"kuleaf", {}, {}, "kuroot", "localhost", 0, kUsage, true},
        // The extensions are the tbsCertificate's own field. A subjectAltName
        // nested in a subject attribute's value is none (the common name x
        // is then the name), below a CA whose constraints would have judged
        // a real one too; an Extension of two OCTET STRINGs, the host name
        // first and a name the constraints permit second, makes the path
        // fail (openssl cannot read it). Written-out critical flags, FALSE
        // or TRUE, are well formed.
        {"extnest", {}, {}, "root", "www.bank.example", 0, kHost, true},
        {"extnestnc", {"ncdns"}, {}, "root", "www.bank.example", 0, kHost, true},
#ifndef _WIN32
        {"extdouble", {}, {}, "root", "www.bank.example", 0, kExt, true},
        {"extdoublenc", {"ncdns"}, {}, "root", "www.bank.example", 0, kExt, true},
#endif
        {"extfalse", {}, {}, "root", "localhost", 0, nullptr, true},
        {"extcrit", {}, {}, "root", "localhost", 0, nullptr, true},
        // The subject's common name is an attribute of its own RDNs. With no
        // CN and no DNS name, SEQUENCE { CN, "www.bank.example" } nested in
        // another attribute's value names no host: a PrintableString, a
        // UTF8String, three levels down, beside a subjectAltName of an
        // address, below a CA whose constraints permit the name. Refused
        // before and still: a real CN beside the decoy, the decoy in the
        // issuer's name, as an unknown extension's value. The CN itself
        // names the host, alone or in a multi-valued RDN, below that CA too.
        {"cndecoy", {}, {}, "root", "www.bank.example", 0, kHost, true},
        {"cndecoyutf8", {}, {}, "root", "www.bank.example", 0, kHost, true},
        {"cndecoydeep", {}, {}, "root", "www.bank.example", 0, kHost, true},
        {"cndecoyip", {}, {}, "root", "www.bank.example", 0, kHost, true},
        {"cndecoync", {"ncbank"}, {}, "root", "www.bank.example", 0, kHost, true},
        {"cndecoyreal", {}, {}, "root", "www.bank.example", 0, kHost, true},
        {"decoyissued", {"decoyca"}, {}, "root", "www.bank.example", 0, kHost, true},
        {"cndecoyext", {}, {}, "root", "www.bank.example", 0, kHost, true},
        {"cnbank", {}, {}, "root", "www.bank.example", 0, nullptr, true},
        {"cnbankmulti", {}, {}, "root", "www.bank.example", 0, nullptr, true},
        {"cnbanknc", {"ncbank"}, {}, "root", "www.bank.example", 0, nullptr, true},
        // A CA's extension values are read by their grammar, not by a
        // search of their items: basicConstraints { FALSE, TRUE }, { [1]
        // TRUE } and { pathLen, TRUE } make no CA; a keyUsage [3] in place of
        // its BIT STRING allows no certificate signing; an extendedKeyUsage
        // { emailProtection, [6] serverAuth } allows nothing (openssl finds
        // each invalid).
        {"bcdoubleleaf", {"bcdouble"}, {}, "root", "localhost", 0, kNotCa, true},
        {"bctaggedleaf", {"bctagged"}, {}, "root", "localhost", 0, kNotCa, true},
        {"bcorderleaf", {"bcorder"}, {}, "root", "localhost", 0, kNotCa, true},
        {"kutaggedleaf", {"kutagged"}, {}, "root", "localhost", 0, kUsage, true},
        {"ekutaggedleaf", {"ekutagged"}, {}, "root", "localhost", 0, kUsage, true},
    };
    return all;
}

std::string describe(const Case &c) {
    std::string s = std::string(c.leaf) + "@" + c.host;
    for (const std::string &n : c.sent) s += " +" + n;
    for (const std::string &n : c.caStore) s += " CA:" + n;
    return s + " ROOT:" + c.root + " days+" + std::to_string(c.days);
}

bool opensslVerifies(const Case &c) {
    std::string cmd = "cd '" + ruleDir() + "' && cat /dev/null";
    for (const std::string &n : c.sent) cmd += " " + n + ".pem";
    for (const std::string &n : c.caStore) cmd += " " + n + ".pem";
    cmd += " > untrusted.pem && openssl verify -no-CApath -no-CAstore -purpose sslserver -CAfile ";
    cmd += std::string(c.root) + ".pem";
    if (!c.sent.empty() || !c.caStore.empty()) cmd += " -untrusted untrusted.pem";
    if (c.days) cmd += " -attime " + std::to_string(chaintest::shiftedClockMs() / 1000);
    const std::string host = c.host[0] == '[' ? std::string(c.host + 1, strlen(c.host) - 2) : c.host;
    cmd += (host.find(':') != std::string::npos || host.find_first_not_of("0123456789.") == std::string::npos
                ? " -verify_ip "
                : " -verify_hostname ") +
           host;
    cmd += std::string(" ") + c.leaf + ".pem >/dev/null 2>&1";
    return runOracle(cmd).exitCode == 0;
}

class PathRules : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveProgram("openssl")) GTEST_SKIP() << "openssl is not installed";
        ASSERT_FALSE(ruleDir().empty()) << chaintest::ruleSet().why;
    }
    void TearDown() override {
        plat::setWallClockForTest(nullptr);
        chaintest::offsetDays() = 0;
        plat::cryptSetRoot("");
    }
    // A fresh crypto root with the case's ROOT and CA stores, and its clock.
    void arrange(const std::string &rootCert, const std::vector<std::string> &caStore, int64_t days) {
        const std::string root = makeTempDir("rules-stores");
        std::string setup = "mkdir -p " + root + "/CurrentUser/ROOT " + root + "/CurrentUser/CA";
        if (!rootCert.empty())
            setup += " && cp " + ruleDir() + "/" + rootCert + ".der " + root + "/CurrentUser/ROOT/";
        for (const std::string &n : caStore)
            setup += " && cp " + ruleDir() + "/" + n + ".der " + root + "/CurrentUser/CA/";
        ASSERT_EQ(runOracle(setup).exitCode, 0);
        plat::cryptSetRoot(root.c_str());
        chaintest::offsetDays() = days;
        plat::setWallClockForTest(days ? &chaintest::shiftedClockMs : nullptr);
    }
    static std::vector<DataBuffer> ders(const std::string &leaf, const std::vector<std::string> &sent) {
        std::vector<std::string> names = {leaf};
        names.insert(names.end(), sent.begin(), sent.end());
        std::vector<DataBuffer> out(names.size());
        for (size_t i = 0; i < names.size(); ++i) {
            Bytes b = ruleFile(names[i] + ".der");
            out[i].append(b.data(), static_cast<uint32_t>(b.size()));
        }
        return out;
    }
    static std::vector<const DataBuffer *> pointers(const std::vector<DataBuffer> &d) {
        std::vector<const DataBuffer *> out;
        for (const DataBuffer &b : d) out.push_back(&b);
        return out;
    }
};

// The channel's own check of what a server sent, with the case's stores.
TEST_F(PathRules, ChannelCheckOfEveryRule) {
    for (const Case &c : cases()) {
        SCOPED_TRACE(describe(c));
        arrange(c.root, c.caStore, c.days);
        std::vector<DataBuffer> chain = ders(c.leaf, c.sent);
        Logger log;
        const bool ok = SChannelVelbrin::verifyServerChain(pointers(chain), c.host, log);
        EXPECT_EQ(ok, c.error == nullptr) << logText(log);
        if (c.error) EXPECT_NE(logText(log).find(c.error), std::string::npos) << logText(log);
        if (c.field) {
            EXPECT_NE(logText(log).find(std::string("field: ") + c.field), std::string::npos) << logText(log);
            EXPECT_NE(logText(log).find("depth: " + std::to_string(c.depth)), std::string::npos)
                << logText(log);
        }
        EXPECT_EQ(opensslVerifies(c), (c.error == nullptr) == c.opensslAgrees);
        plat::setWallClockForTest(nullptr);
    }
}

// The trust bits behind each refusal, asked of the platform's chain engine
// with the whole path sent: the same bit for the same certificates in both
// builds. With the root in the stand-in's ROOT store nothing else is set.
TEST_F(PathRules, ChainEngineBits) {
    const uint32_t kRuleBits = MsCertificate::kNameConstraintErrors | MsCertificate::kExtensionErrors |
                               plat::kCertTrustIsNotSignatureValid | plat::kCertTrustInvalidBasicConstraints |
                               plat::kCertTrustIsNotValidForUsage;
    const struct {
        const char *leaf;
        std::vector<std::string> sent;
        uint32_t bits;
    } rows[] = {
        {"dnsok", {"ncdns", "root"}, 0},
        {"dnsbad", {"ncdns", "root"}, plat::kCertTrustHasNotPermittedNameConstraint},
        {"dnsxbad", {"ncdnsx", "root"}, plat::kCertTrustHasExcludedNameConstraint},
        {"dnsxwild", {"ncdnsx", "root"}, plat::kCertTrustHasExcludedNameConstraint},
        {"ipbad", {"ncip", "root"}, plat::kCertTrustHasNotPermittedNameConstraint},
        {"ip6ok", {"ncip6", "root"}, 0},
        {"ip6bad", {"ncip6", "root"}, plat::kCertTrustHasNotPermittedNameConstraint},
        // The common name is left to the host-name check, which alone knows
        // whether it stands for the host.
        {"cnbad", {"nccn", "root"}, 0},
        {"mailbad", {"ncmail", "root"}, plat::kCertTrustHasNotPermittedNameConstraint},
        {"dirok", {"ncdir", "root"}, 0},
        {"dirbad", {"ncdir", "root"}, plat::kCertTrustHasNotPermittedNameConstraint},
        {"otherok", {"ncothernc", "root"}, 0},
        {"otherdns", {"ncother", "root"}, 0},
        {"wildbad", {"ncwild", "root"}, plat::kCertTrustInvalidNameConstraints},
        {"ipbadlen", {"ncipbad", "root"}, plat::kCertTrustInvalidNameConstraints},
        {"manyleaf", {"ncmany", "root"}, plat::kCertTrustInvalidNameConstraints},
        {"adok", {"ncad", "root"}, 0},
        {"adupn", {"ncad", "root"}, plat::kCertTrustHasNotSupportedNameConstraint},
        {"adxupn", {"ncadx", "root"}, plat::kCertTrustHasNotSupportedNameConstraint},
        {"uribad", {"ncuri", "root"}, plat::kCertTrustHasNotSupportedNameConstraint},
        {"appldot", {"ncappl", "root"}, 0},
        {"dirprint", {"ncdircorp", "root"}, 0},
        {"dirsplit", {"ncdircorp", "root"}, plat::kCertTrustHasNotPermittedNameConstraint},
        {"innerbad", {"inner", "ncdns", "root"}, plat::kCertTrustHasNotPermittedNameConstraint},
        {"badnameleaf", {"badname", "ncdns", "root"}, plat::kCertTrustHasNotPermittedNameConstraint},
        {"narrowbad", {"narrow", "ncdns", "root"}, plat::kCertTrustHasNotPermittedNameConstraint},
        {"disjointleaf", {"disjoint", "ncdns", "root"}, plat::kCertTrustHasNotPermittedNameConstraint},
        {"eenc", {"root"}, plat::kCertTrustInvalidNameConstraints},
        {"critok", {"root"}, 0},
        {"critbad", {"root"}, plat::kCertTrustHasNotSupportedCriticalExt},
        {"dupext", {"root"}, plat::kCertTrustInvalidExtension},
        {"sanbad", {"root"}, plat::kCertTrustInvalidExtension},
        {"algmix", {"root"}, plat::kCertTrustIsNotSignatureValid},
        {"rollleaf", {"roll", "rroot"}, 0},
        {"rollsubleaf", {"rollsub", "roll", "rroot"}, plat::kCertTrustInvalidBasicConstraints},
        {"ekumailleaf", {"ekumail", "root"}, plat::kCertTrustIsNotValidForUsage},
        {"ekuclientleaf", {"ekuclient", "root"}, plat::kCertTrustIsNotValidForUsage},
        {"ekuanyleaf", {"ekuany", "root"}, 0},
        {"v1leaf", {"v1ca", "v1root"}, 0},
        {"v1midleaf", {"v1mid", "v1root"}, plat::kCertTrustInvalidBasicConstraints},
        {"v1rootleaf", {"v1root"}, 0},
        {"pinleaf", {"pin"}, plat::kCertTrustInvalidBasicConstraints},
        {"pinnobcsubleaf", {"pinnobcca", "pinnobc"}, plat::kCertTrustInvalidBasicConstraints},
        // The nested subjectAltName is no extension, so the engine sees no
        // name to judge; the host-name check refuses the certificate.
        {"extnestnc", {"ncdns", "root"}, 0},
        {"extfalse", {"root"}, 0},
#ifndef _WIN32
        // Shapes the system's decoder refuses outright.
        {"extdouble", {"root"}, plat::kCertTrustInvalidExtension},
        {"bcdoubleleaf", {"bcdouble", "root"}, plat::kCertTrustInvalidBasicConstraints},
        {"bctaggedleaf", {"bctagged", "root"}, plat::kCertTrustInvalidBasicConstraints},
        {"bcorderleaf", {"bcorder", "root"}, plat::kCertTrustInvalidBasicConstraints},
        {"ekutaggedleaf", {"ekutagged", "root"}, plat::kCertTrustIsNotValidForUsage},
#endif
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.leaf);
        arrange(r.sent.back(), {}, 0);
        std::vector<DataBuffer> chain = ders(r.leaf, r.sent);
        Logger log;
        MsCertificate *cert = msCert_createWithPeerChain(pointers(chain), "1.3.6.1.5.5.7.3.1", log);
        ASSERT_NE(cert, nullptr) << logText(log);
        const uint32_t status = cert->chainErrorStatus(log);
        EXPECT_EQ(status & kRuleBits, r.bits) << std::hex << status;
#ifndef _WIN32
        EXPECT_EQ(status, r.bits) << std::hex << status;
#endif
        EXPECT_EQ(cert->hasTrustedRoot(log) && cert->isSignatureVerified(log), status == 0);
        delete cert;
        // A chain built for no usage (certificate objects, S/MIME) judges none.
        cert = msCert_createWithPeerChain(pointers(chain), nullptr, log);
        ASSERT_NE(cert, nullptr) << logText(log);
        EXPECT_EQ(cert->chainErrorStatus(log) & kRuleBits, r.bits & ~plat::kCertTrustIsNotValidForUsage);
        delete cert;
    }
}

// A certificate whose validity time is not whole still loads, as a parsed
// certificate and as a platform context, and its getters read the time as
// they always have (the offset of 491231230000+0100 left out); only a path
// through it fails.
TEST_F(PathRules, TimesNotWholeStillLoad) {
    Bytes b = ruleFile("toffset.der");
    DataBuffer der;
    der.append(b.data(), static_cast<uint32_t>(b.size()));
    VelbrinX509 cert;
    LogNull log;
    ASSERT_TRUE(cert.loadAndParseX509Der(der, log));
    SysTime to;
    ASSERT_TRUE(cert.getValidTo(to, log));
    EXPECT_EQ(to.year, 2049);
    EXPECT_EQ(to.hour, 23);
    EXPECT_EQ(to.minute, 0);
#ifndef _WIN32
    // The stand-in's context (on Windows the system decides what it loads).
    plat::PCCertContext ctx =
        plat::certCreateCertificateContext(plat::kMsgEncoding, b.data(), static_cast<uint32_t>(b.size()));
    ASSERT_NE(ctx, nullptr);
    plat::certFreeCertificateContext(ctx);
#endif
}

#ifndef _WIN32
// The stand-in's chain engine reads validity times whole: a certificate
// whose time has an offset is valid at no time, the anchor included.
TEST_F(PathRules, ChainEngineReadsTimesWhole) {
    const struct {
        const char *leaf;
        std::vector<std::string> sent;
        uint32_t status;
    } rows[] = {
        {"tgen", {"root"}, 0},
        {"toffset", {"root"}, plat::kCertTrustIsNotTimeValid},
        {"tnosec", {"root"}, plat::kCertTrustIsNotTimeValid},
        {"toffcaleaf", {"toffca", "root"}, plat::kCertTrustIsNotTimeValid},
        {"toffrootleaf", {"toffroot"}, plat::kCertTrustIsNotTimeValid},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.leaf);
        arrange(r.sent.back(), {}, 0);
        std::vector<DataBuffer> chain = ders(r.leaf, r.sent);
        Logger log;
        MsCertificate *cert = msCert_createWithPeerChain(pointers(chain), nullptr, log);
        ASSERT_NE(cert, nullptr) << logText(log);
        EXPECT_EQ(cert->chainErrorStatus(log), r.status) << std::hex << cert->chainErrorStatus(log);
        delete cert;
    }
}
#endif

// Hostile paths end in a refusal after bounded work: ten certificates with
// each name at six levels make a million paths to an issuer that does not
// exist, of which only the first few are followed; 3000 names against 3000
// subtrees stop at the comparison bound (ChannelCheckOfEveryRule).
TEST_F(PathRules, ManyCandidateIssuersEndInARefusal) {
    std::vector<std::string> mesh;
    for (int level = 1; level <= 6; ++level)
        for (int n = 0; n <= 9; ++n) mesh.push_back("mesh" + std::to_string(level) + "_" + std::to_string(n));
    arrange("root", mesh, 0);
    std::vector<DataBuffer> chain = ders("meshleaf", {});
    Logger log;
    EXPECT_FALSE(SChannelVelbrin::verifyServerChain(pointers(chain), "localhost", log));
    EXPECT_NE(logText(log).find(kRoot), std::string::npos) << logText(log);
}

// The same check over real handshakes: s_server on 127.0.0.1 serves the
// certificate and what it sends along; the client's host name is set apart
// from the address it connects to.
TEST_F(PathRules, OverRealHandshakes) {
    const struct {
        const char *cert;
        std::vector<std::string> sent;
        const char *root;
        const char *host;
        const char *error;
        const char *key = "leaf";  // the server's private key
        uint32_t failReason = 105;
    } rows[] = {
        {"ip6cn", {}, "root", "2001:db8::2", kHost},
        {"ip6cn", {}, "root", "2001:db8::1", nullptr},
        {"ip6loop", {}, "root", "::1", nullptr},
        {"dnsok", {"ncdns"}, "root", "www.example.com", nullptr},
        {"dnsbad", {"ncdns"}, "root", "www.other.test", kNc},
        {"critbad", {}, "root", "localhost", kExt},
        {"rollleaf", {"roll"}, "rroot", "localhost", nullptr},
        {"adok", {"ncad"}, "root", "www.corp.example", nullptr},
        {"adupn", {"ncad"}, "root", "www.corp.example", kNc},
        {"appl", {"ncappl"}, "root", "10.1.2.3", nullptr},
        {"appldot", {"ncappl"}, "root", "appliance01.lab.example", kNc},
        {"dirprint", {"ncdircorp"}, "root", "www.corp.example", nullptr},
        {"bigeleaf", {"bigeca"}, "root", "localhost", kKeyExp},
        {"edgeleaf", {"edgeca"}, "root", "localhost", nullptr},
        // The server's own key past the bounds: refused before the key
        // exchange, the first operation with it, so the handshake fails
        // (which sets no reason).
        {"bigekeyleaf", {}, "root", "localhost", kKeyExp, "bige", 0},
        // Each CA's extended key usage; a version 1 root as the anchor.
        {"ekumailleaf", {"ekumail"}, "root", "www.example.com", kUsage},
        {"ekuclientleaf", {"ekuclient"}, "root", "localhost", kUsage},
        {"ekuserverleaf", {"ekuserver"}, "root", "localhost", nullptr},
        {"ekuanyleaf", {"ekuany"}, "root", "localhost", nullptr},
        {"v1leaf", {"v1ca"}, "v1root", "localhost", nullptr},
        {"v1midleaf", {"v1mid"}, "v1root", "localhost", kNotCa},
        {"toffset", {}, "root", "localhost", kTime},
        // Trust anchors that are no CA, and the pinned certificate itself.
        {"pinleaf", {}, "pin", "localhost", kNotCa},
        {"pinsubleaf", {"pinca", "pin"}, "pin", "localhost", kNotCa},
        {"pinnobcleaf", {"pinnobc"}, "pinnobc", "localhost", kNotCa},
        {"pin", {}, "pin", "localhost", nullptr, "ca"},
        {"v1rootleaf", {}, "v1root", "localhost", nullptr},
        // A subjectAltName nested in the subject, the common name nested in
        // another attribute's value, and the genuine common name.
        {"extnest", {}, "root", "www.bank.example", kHost},
        {"extnestnc", {"ncdns"}, "root", "www.bank.example", kHost},
        {"cndecoy", {}, "root", "www.bank.example", kHost},
        {"cndecoyutf8", {}, "root", "www.bank.example", kHost},
        {"cndecoyip", {}, "root", "www.bank.example", kHost},
        {"cndecoync", {"ncbank"}, "root", "www.bank.example", kHost},
        {"cnbank", {}, "root", "www.bank.example", nullptr},
        {"cnbanknc", {"ncbank"}, "root", "www.bank.example", nullptr},
        // CA extension values read by their grammar.
        {"bcdoubleleaf", {"bcdouble"}, "root", "localhost", kNotCa},
        {"ekutaggedleaf", {"ekutagged"}, "root", "localhost", kUsage},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.cert) + "@" + r.host);
        arrange(r.root, {}, 0);
        tlstest::ChainServer srv(ruleDir(), r.cert, r.sent, r.key);
        ASSERT_TRUE(srv.ok()) << srv.why();
        SChannelVelbrin ch;
        Logger log;
        SocketParams sp;
        VelbrinSocket sock;
        bool hostNotFound = false;
        ASSERT_TRUE(sock.connectSocket("127.0.0.1", srv.port(), 5000, sp, log, &hostNotFound))
            << logText(log);
        ch.setServerHostName(r.host);
        const bool ok = ch.convertToTls(31, sock, 5000, sp, log, nullptr);
        EXPECT_EQ(ok, r.error == nullptr) << logText(log);
        EXPECT_EQ(ch.isServerCertVerified(), r.error == nullptr);
        if (r.error) {
            EXPECT_EQ(ch.getConnectFailReason(), r.failReason);
            EXPECT_NE(logText(log).find(r.error), std::string::npos) << logText(log);
        }
        ch.shutdownChannel(true, true, 500, log, nullptr);
    }
}

#ifndef _WIN32
// The RSA public operations one search of the stand-in's chain engine makes,
// counted: each (certificate, candidate issuer) signature is checked once
// however many paths the pair is on, and a key past the bounds costs none.
TEST_F(PathRules, SignatureOperationsOfASearch) {
    const struct {
        const char *leaf;
        std::vector<std::string> sent;
        uint64_t operations;
        uint32_t status;
    } rows[] = {
        // leaf by CA, CA by root, root by itself.
        {"edgeleaf", {"edgeca", "root"}, 3, 0},
        {"bigeleaf", {"bigeca", "root"}, 2, plat::kCertTrustIsNotSignatureValid},
        {"bignleaf", {"bignca", "root"}, 2, plat::kCertTrustIsNotSignatureValid},
        // A 16384-bit modulus is within the bounds; an even one is no key.
        {"n16384leaf", {"n16384ca", "root"}, 3, plat::kCertTrustIsNotSignatureValid},
        {"evenleaf", {"evenca", "root"}, 2, plat::kCertTrustIsNotSignatureValid},
        // Of the 15 + 15 * 15 pairs (the leaf against each candidate, each
        // candidate against itself and the 14 others) the bounded search
        // reaches 141, and checks each once (checked again on every path it
        // is on, they cost 230).
        {"sameleaf", sameNameSet(), 141, plat::kCertTrustIsNotSignatureValid},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.leaf);
        arrange("root", {}, 0);
        std::vector<DataBuffer> chain = ders(r.leaf, r.sent);
        plat::HCertStore store =
            plat::certOpenStore(plat::kCertStoreProvMemory, plat::kMsgEncoding, 0, 0, nullptr);
        ASSERT_NE(store, 0u);
        for (const DataBuffer &d : chain)
            ASSERT_TRUE(plat::certAddEncodedCertificateToStore(store, plat::kX509AsnEncoding, d.getData(),
                                                               d.getSize()));
        plat::PCCertContext leaf = plat::certEnumCertificatesInStore(store, nullptr);
        ASSERT_NE(leaf, nullptr);
        const uint64_t before = plat::certChainSignatureOperationsForTest();
        plat::PCCertChainContext built = nullptr;
        ASSERT_TRUE(plat::certGetCertificateChain(0, leaf, nullptr, store, nullptr, 0, nullptr, &built));
        EXPECT_EQ(plat::certChainSignatureOperationsForTest() - before, r.operations);
        EXPECT_EQ(built->TrustStatus.dwErrorStatus & r.status, r.status)
            << std::hex << built->TrustStatus.dwErrorStatus;
        if (!r.status) EXPECT_EQ(built->TrustStatus.dwErrorStatus, 0u);
        plat::certFreeCertificateChain(built);
        plat::certFreeCertificateContext(leaf);
        plat::certCloseStore(store, 0);
    }
}
#endif

// The host name as an address: IPv4 and IPv6 literals (IPv6 also in
// brackets) become their bytes; other text with ':' is no host at all.
TEST(TlsHostNameTest, IpLiterals) {
    const struct {
        const char *host;
        int len;
        const char *hex;
    } rows[] = {
        {"127.0.0.1", 4, "7f000001"},
        {"::1", 16, "00000000000000000000000000000001"},
        {"[::1]", 16, "00000000000000000000000000000001"},
        {"::", 16, "00000000000000000000000000000000"},
        {"2001:db8::1", 16, "20010db8000000000000000000000001"},
        {"2001:DB8:0:0:0:0:0:2", 16, "20010db8000000000000000000000002"},
        {"1::", 16, "00010000000000000000000000000000"},
        {"1:2:3:4:5:6::8", 16, "00010002000300040005000600000008"},
        {"::ffff:10.0.0.1", 16, "00000000000000000000ffff0a000001"},
        {"1:2:3:4:5:6:1.2.3.4", 16, "00010002000300040005000601020304"},
        {"www.example.com", 0, ""},
        {"10.0.0", 0, ""},
        {"1:2:3:4:5:6:7:8:9", -1, ""},
        {"1:2:3:4:5:6:7::8", -1, ""},
        {":::1", -1, ""},
        {"1:::2", -1, ""},
        {"1::2::3", -1, ""},
        {"12345::1", -1, ""},
        {"1:", -1, ""},
        {":1", -1, ""},
        {"fe80::1%eth0", -1, ""},
        {"::1.2.3", -1, ""},
        {"[www.example.com]", -1, ""},
    };
    for (const auto &r : rows) {
        uint8_t out[16];
        const int len = TlsHostName::parseIpLiteral(r.host, out);
        EXPECT_EQ(len, r.len) << r.host;
        if (len > 0 && len == r.len) {
            StringBuffer hex;
            DataBuffer::encodeBytes("hex", out, static_cast<uint32_t>(len), hex);
            hex.toLowerCase();
            EXPECT_EQ(std::string(hex.getString()), r.hex) << r.host;
        }
    }
}

// The host-name check alone: a subjectAltName that does not parse names no
// host, not even the common name it would hand over to; an address never
// matches a common name or a dNSName. The common name is reported only when
// it is what matched (the name constraints then judge it).
TEST_F(PathRules, HostNamesOfCertificates) {
    const struct {
        const char *cert;
        const char *host;
        bool match;
        const char *commonName;
    } rows[] = {
        {"sanbad", "localhost", false, ""},
        {"plain", "localhost", true, ""},
        {"plain", "127.0.0.1", true, ""},
        {"ip6cn", "2001:db8::2", false, ""},
        {"ip6cn", "2001:db8::1", true, ""},
        {"ip6loop", "::1", true, ""},
        {"ip6loop", "localhost", true, ""},
        {"cnok", "www.example.com", true, "www.example.com"},
        {"cnok", "WWW.example.com", true, "www.example.com"},
        {"plain", "::1", false, ""},
        {"appl", "10.1.2.3", true, ""},
        {"appl", "appliance01", true, "appliance01"},
        {"appldot", "10.1.2.3", true, ""},
        // The subjectAltName and the common name from their own places.
        {"extnest", "www.bank.example", false, ""},
        {"extnest", "x", true, "x"},
        {"extdouble", "www.bank.example", false, ""},
        {"extdouble", "www.example.com", false, ""},
        {"extfalse", "localhost", true, ""},
        {"cndecoy", "www.bank.example", false, ""},
        {"cndecoyutf8", "www.bank.example", false, ""},
        {"cndecoydeep", "www.bank.example", false, ""},
        {"cndecoyip", "www.bank.example", false, ""},
        {"cndecoyip", "127.0.0.1", true, ""},
        {"cndecoyreal", "www.bank.example", false, ""},
        {"cndecoyext", "www.bank.example", false, ""},
        {"cnbank", "www.bank.example", true, "www.bank.example"},
        {"cnbankmulti", "www.bank.example", true, "www.bank.example"},
    };
    for (const auto &r : rows) {
        Bytes b = ruleFile(std::string(r.cert) + ".der");
        DataBuffer der;
        der.append(b.data(), static_cast<uint32_t>(b.size()));
        VelbrinX509 cert;
        LogNull log;
        ASSERT_TRUE(cert.loadAndParseX509Der(der, log)) << r.cert;
        std::string commonName = "left over";
        EXPECT_EQ(TlsHostName::certMatchesHost(cert, r.host, log, &commonName), r.match)
            << r.cert << " " << r.host;
        EXPECT_EQ(commonName, r.commonName) << r.cert << " " << r.host;
    }
}

// The common name the host check matched, against the constraints of the
// CAs above it: read from each CA's own extensions field, and refused when
// a CA's extensions are not well formed (which hold no constraints to read,
// which is not the same as none).
TEST_F(PathRules, CommonNameAgainstTheConstraintsAbove) {
    const struct {
        std::vector<std::string> path;  // the end certificate first
        bool within;
    } rows[] = {
        {{"cnbanknc", "ncbank", "root"}, true},
        {{"cnbank", "ncdns", "root"}, false},
        {{"cnbank", "root"}, true},
        {{"cnbank", "extdouble", "root"}, false},
        {{"cnbank", "extnest", "root"}, true},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.path[1]);
        std::vector<std::vector<uint8_t>> path;
        for (const std::string &n : r.path) path.push_back(ruleFile(n + ".der"));
        LogNull log;
        EXPECT_EQ(TlsHostName::commonNameWithinConstraints(path, "www.bank.example", log), r.within);
    }
}

}  // namespace
