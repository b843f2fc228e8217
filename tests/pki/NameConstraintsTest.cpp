// The name forms of certificates as the path check reads them: strict
// GeneralNames DER, each judged form against subtree bases, the verdicts of
// a CA's constraints extension, several CAs combined, and the bound on the
// comparisons of one path.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pki/GeneralNames.h"
#include "pki/NameConstraints.h"
#include "tests/support/Oracle.h"
#include "tests/support/PkiTestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;
using pkitest::hex;

Bytes tlv(uint8_t tag, const Bytes &content) {
    Bytes out = {tag};
    const size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
    } else {
        Bytes len;
        for (size_t v = n; v; v >>= 8) len.insert(len.begin(), static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(0x80 | len.size()));
        out.insert(out.end(), len.begin(), len.end());
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes text(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

Bytes cat(const std::vector<Bytes> &parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

GeneralName name(uint8_t form, const Bytes &value) {
    GeneralName n;
    n.form = form;
    n.value = value;
    return n;
}

// A Name of single-attribute RDNs (OID bytes, UTF8String value).
Bytes dn(const std::vector<std::pair<Bytes, std::string>> &rdns) {
    Bytes seq;
    for (const auto &r : rdns) {
        Bytes atv = tlv(0x30, cat({tlv(0x06, r.first), tlv(0x0C, text(r.second))}));
        Bytes set = tlv(0x31, atv);
        seq.insert(seq.end(), set.begin(), set.end());
    }
    return tlv(0x30, seq);
}

const Bytes kO = {0x55, 0x04, 0x0A}, kCn = {0x55, 0x04, 0x03};

// One attribute (type, string tag, value bytes) and a Name of RDNs that
// each hold the attributes given.
Bytes atv(const Bytes &oid, uint8_t tag, const std::string &value) {
    return tlv(0x30, cat({tlv(0x06, oid), tlv(tag, text(value))}));
}
Bytes dnOf(const std::vector<std::vector<Bytes>> &rdns) {
    Bytes seq;
    for (const auto &r : rdns) {
        Bytes set = tlv(0x31, cat(r));
        seq.insert(seq.end(), set.begin(), set.end());
    }
    return tlv(0x30, seq);
}
const uint8_t kUtf8 = 0x0C, kPrintable = 0x13, kIa5 = 0x16;

// A nameConstraints value from permitted and excluded subtree bases (each a
// whole GeneralName item).
Bytes constraints(const std::vector<Bytes> &permitted, const std::vector<Bytes> &excluded) {
    Bytes body;
    auto list = [&](uint8_t tag, const std::vector<Bytes> &bases) {
        if (bases.empty()) return;
        Bytes subtrees;
        for (const Bytes &b : bases) {
            Bytes st = tlv(0x30, b);
            subtrees.insert(subtrees.end(), st.begin(), st.end());
        }
        Bytes l = tlv(tag, subtrees);
        body.insert(body.end(), l.begin(), l.end());
    };
    list(0xA0, permitted);
    list(0xA1, excluded);
    return tlv(0x30, body);
}

Bytes dns(const std::string &s) {
    return tlv(0x82, text(s));
}

// Permitted DNS subtrees n0.example.test .. and zz.test last, and a
// subjectAltName of the names h0.zz.test .., every one inside the last.
Bytes manySubtrees(int count) {
    std::vector<Bytes> bases;
    for (int i = 0; i + 1 < count; ++i) bases.push_back(dns("n" + std::to_string(i) + ".example.test"));
    bases.push_back(dns("zz.test"));
    return constraints(bases, {});
}
Bytes manyNames(int count) {
    Bytes names;
    for (int i = 0; i < count; ++i) {
        Bytes n = dns("h" + std::to_string(i) + ".zz.test");
        names.insert(names.end(), n.begin(), n.end());
    }
    return tlv(0x30, names);
}

TEST(GeneralNamesTest, StrictDer) {
    const struct {
        const char *der;
        size_t count;  // 0: refused
    } rows[] = {
        {"300b82096c6f63616c686f7374", 1},        // DNS:localhost
        {"300e8203612e62870401020304860161", 3},  // DNS, IP, URI
        {"3000", 0},                              // no names
        {"300b82096c6f63616c686f7374ff", 0},      // a byte after the list
        {"300d82096c6f63616c686f7374", 0},        // the list runs past the value
        {"300b820a6c6f63616c686f7374", 0},        // the name runs past the list
        {"3080820161 0000", 0},                   // indefinite length
        {"30050203010203", 0},                    // a universal item, not a name
        {"3003a20100", 0},                        // a DNS name built of items
        {"3003890100", 0},                        // no such form [9]
        {"300482810161", 0},                      // a long-form length below 128
        {"3004a4023100", 0},                      // directoryName holding a SET, not a Name
        {"3006a404300231 00", 1},                 // directoryName with an empty RDN set
        {"0403820161", 0},                        // not a SEQUENCE
    };
    for (const auto &r : rows) {
        Bytes der = hex(r.der);
        std::vector<GeneralName> out;
        EXPECT_EQ(GeneralNames::parse(der.data(), der.size(), out), r.count != 0) << r.der;
        EXPECT_EQ(out.size(), r.count) << r.der;
    }
}

TEST(NameConstraintsTest, NamesWithinBases) {
    const Bytes dnRules = dn({{kO, "Velbrin Rules"}}), dnLeaf = dn({{kO, "Velbrin Rules"}, {kCn, "x"}});
    const Bytes dnOther = dn({{kO, "Velbrin Other"}, {kCn, "x"}});
    const struct {
        GeneralName n, base;
        bool within;
        bool standsFor = false;  // a wildcard name that may stand for the base itself
    } rows[] = {
        {name(2, text("example.com")), name(2, text("example.com")), true},
        {name(2, text("WWW.Example.COM")), name(2, text("example.com")), true},
        {name(2, text("a.b.example.com")), name(2, text("example.com")), true},
        {name(2, text("badexample.com")), name(2, text("example.com")), false},
        {name(2, text("example.com")), name(2, text(".example.com")), false},
        {name(2, text("www.example.com")), name(2, text(".example.com")), true},
        {name(2, text("www.example.com.")), name(2, text("example.com")), true},
        {name(2, text("anything.test")), name(2, text("")), true},
        {name(2, text("*.example.com")), name(2, text("example.com")), true},
        {name(2, text("*.example.com")), name(2, text("www.example.com")), false, true},
        {name(2, text("*.example.com")), name(2, text("bad.example.com")), false, true},
        {name(2, text("*.example.com")), name(2, text("a.bad.example.com")), false},
        {name(2, text("*.example.com")), name(2, text(".bad.example.com")), false},
        {name(2, text("www.example.com")), name(2, text("bad.example.com")), false},
        {name(7, {127, 0, 0, 1}), name(7, {127, 0, 0, 0, 255, 0, 0, 0}), true},
        {name(7, {10, 0, 0, 1}), name(7, {127, 0, 0, 0, 255, 0, 0, 0}), false},
        {name(7, {10, 1, 2, 3}), name(7, {0, 0, 0, 0, 0, 0, 0, 0}), true},
        // An IPv4 address is never inside an IPv6 range, nor the reverse.
        {name(7, {127, 0, 0, 1}), name(7, Bytes(32, 0)), false},
        {name(7, Bytes(16, 0)), name(7, {0, 0, 0, 0, 0, 0, 0, 0}), false},
        {name(7, hex("20010db8000000000000000000000001")),
         name(7, hex("20010db8000000000000000000000000ffffffff000000000000000000000000")), true},
        {name(7, hex("20010db9000000000000000000000001")),
         name(7, hex("20010db8000000000000000000000000ffffffff000000000000000000000000")), false},
        {name(1, text("a@example.com")), name(1, text("example.com")), true},
        {name(1, text("a@mail.example.com")), name(1, text("example.com")), false},
        {name(1, text("a@mail.example.com")), name(1, text(".example.com")), true},
        {name(1, text("a@Example.com")), name(1, text("a@example.com")), true},
        {name(1, text("A@example.com")), name(1, text("a@example.com")), false},
        {name(1, text("example.com")), name(1, text("example.com")), false},
        {name(4, dnLeaf), name(4, dnRules), true},
        {name(4, dnRules), name(4, dnRules), true},
        {name(4, dnOther), name(4, dnRules), false},
        {name(4, dnRules), name(4, dnLeaf), false},
        // PrintableString and UTF8String values compare without letter
        // case, with runs of spaces as one and none at the ends; other
        // string types, and bytes a type cannot hold, only as they are.
        {name(4, dnOf({{atv(kO, kPrintable, "Corp Example")}, {atv(kCn, kUtf8, "x")}})),
         name(4, dnOf({{atv(kO, kUtf8, "Corp Example")}})), true},
        {name(4, dnOf({{atv(kO, kUtf8, "CORP EXAMPLE")}})), name(4, dnOf({{atv(kO, kUtf8, "Corp Example")}})),
         true},
        {name(4, dnOf({{atv(kO, kUtf8, "  corp   example ")}})),
         name(4, dnOf({{atv(kO, kPrintable, "Corp Example")}})), true},
        {name(4, dnOf({{atv(kO, kUtf8, "Corp Ex ample")}})),
         name(4, dnOf({{atv(kO, kUtf8, "Corp Example")}})), false},
        {name(4, dnOf({{atv(kO, kUtf8, "CorpExample")}})), name(4, dnOf({{atv(kO, kUtf8, "Corp Example")}})),
         false},
        {name(4, dnOf({{atv(kO, kUtf8,
                            "\xC3\x89"
                            "COLE \xCE\xA3")}})),
         name(4, dnOf({{atv(kO, kUtf8,
                            "\xC3\xA9"
                            "cole \xCF\x83")}})),
         true},
        {name(4, dnOf({{atv(kO, kUtf8, "\xF0\x9F\x98\x80 Corp")}})),
         name(4, dnOf({{atv(kO, kUtf8, "\xF0\x9F\x98\x80 CORP")}})), true},
        {name(4, dnOf({{atv(kO, kUtf8, "Corp \xFF")}})), name(4, dnOf({{atv(kO, kUtf8, "corp \xFF")}})),
         false},
        {name(4, dnOf({{atv(kO, kUtf8, "Corp \xFF")}})), name(4, dnOf({{atv(kO, kUtf8, "Corp \xFF")}})),
         true},
        {name(4, dnOf({{atv(kO, kPrintable, "Corp \xC3\x89")}})),
         name(4, dnOf({{atv(kO, kUtf8, "Corp \xC3\x89")}})), false},
        {name(4, dnOf({{atv(kO, kIa5, "Corp Example")}})), name(4, dnOf({{atv(kO, kUtf8, "Corp Example")}})),
         false},
        {name(4, dnOf({{atv(kO, kIa5, "corp example")}})), name(4, dnOf({{atv(kO, kIa5, "Corp Example")}})),
         false},
        {name(4, dnOf({{atv(kO, kIa5, "Corp Example")}})), name(4, dnOf({{atv(kO, kIa5, "Corp Example")}})),
         true},
        {name(4, dnOf({{atv(kCn, kUtf8, "Corp Example")}})),
         name(4, dnOf({{atv(kO, kUtf8, "Corp Example")}})), false},
        // An RDN of several attributes matches in any order of them, and
        // only with all of them.
        {name(4, dnOf({{atv(kCn, kUtf8, "x"), atv(kO, kPrintable, "CORP")}})),
         name(4, dnOf({{atv(kO, kUtf8, "corp"), atv(kCn, kUtf8, "X")}})), true},
        {name(4, dnOf({{atv(kO, kUtf8, "corp")}, {atv(kCn, kUtf8, "x")}})),
         name(4, dnOf({{atv(kO, kUtf8, "corp"), atv(kCn, kUtf8, "x")}})), false},
        {name(4, dnOf({{atv(kO, kUtf8, "corp"), atv(kCn, kUtf8, "x")}})),
         name(4, dnOf({{atv(kO, kUtf8, "corp")}})), false},
        {name(2, text("example.com")), name(1, text("example.com")), false},
    };
    // The whole name: a GeneralName item from its form and value.
    auto item = [](const GeneralName &g) {
        const bool constructed = g.form == 4;
        return tlv(static_cast<uint8_t>((constructed ? 0xA0 : 0x80) | g.form), g.value);
    };
    const Bytes noSubject = tlv(0x30, {});
    for (const auto &r : rows) {
        const std::string what(r.n.value.begin(), r.n.value.end());
        // The subtrees a CA's extension adds, looked up by their forms:
        // permitted, the name is inside; excluded, it is refused (as is a
        // wildcard name that may stand for the base). A subtree of another
        // form neither holds nor constrains the name.
        const bool sameForm = r.n.form == r.base.form;
        const Bytes san = tlv(0x30, item(r.n));
        const Bytes permitted = constraints({item(r.base)}, {}), excluded = constraints({}, {item(r.base)});
        NameConstraints inside, outside;
        ASSERT_EQ(inside.addCa(permitted.data(), permitted.size(), true), NameConstraints::kOk) << what;
        ASSERT_EQ(outside.addCa(excluded.data(), excluded.size(), true), NameConstraints::kOk) << what;
        EXPECT_EQ(inside.checkCertificate(san.data(), san.size(), noSubject.data(), noSubject.size()),
                  r.within || !sameForm ? NameConstraints::kOk : NameConstraints::kNotPermitted)
            << what;
        const bool refused = sameForm && (r.within || r.standsFor);
        EXPECT_EQ(outside.checkCertificate(san.data(), san.size(), noSubject.data(), noSubject.size()),
                  refused ? NameConstraints::kExcluded : NameConstraints::kOk)
            << what;
    }
}

TEST(NameConstraintsTest, VerdictsOfOneExtension) {
    const Bytes subject = dn({{kO, "Velbrin Rules"}, {kCn, "leaf"}});
    const Bytes san = tlv(0x30, dns("www.example.com"));
    const Bytes dir = tlv(0xA4, dn({{kO, "Velbrin Rules"}}));
    const struct {
        const char *what;
        Bytes ext;
        bool critical;
        NameConstraints::Verdict added, checked;
    } rows[] = {
        {"permitted DNS", constraints({dns("example.com")}, {}), true, NameConstraints::kOk,
         NameConstraints::kOk},
        {"outside", constraints({dns("other.test")}, {}), true, NameConstraints::kOk,
         NameConstraints::kNotPermitted},
        {"excluded", constraints({}, {dns("www.example.com")}), true, NameConstraints::kOk,
         NameConstraints::kExcluded},
        {"other forms leave DNS alone", constraints({tlv(0x87, Bytes(8, 0))}, {}), true, NameConstraints::kOk,
         NameConstraints::kOk},
        {"directoryName", constraints({dir}, {}), true, NameConstraints::kOk, NameConstraints::kOk},
        // A form not judged refuses only names of its own form
        // (UnjudgedFormsRefuseOnlyTheirNames); this certificate has none.
        {"URI critical", constraints({tlv(0x86, text("x"))}, {}), true, NameConstraints::kOk,
         NameConstraints::kOk},
        {"URI not critical", constraints({tlv(0x86, text("x")), dns("other.test")}, {}), false,
         NameConstraints::kOk, NameConstraints::kNotPermitted},
        {"otherName critical",
         constraints({tlv(0xA0, cat({tlv(0x06, {0x2A}), tlv(0xA0, tlv(0x0C, text("x")))}))}, {}), true,
         NameConstraints::kOk, NameConstraints::kOk},
        {"directoryName whose attribute does not parse", constraints({tlv(0xA4, hex("30053103300100"))}, {}),
         true, NameConstraints::kMalformed, NameConstraints::kOk},
        {"wildcard base", constraints({dns("*.example.com")}, {}), true, NameConstraints::kMalformed,
         NameConstraints::kOk},
        {"IPv4 of 5 bytes", constraints({tlv(0x87, {127, 0, 0, 1, 255})}, {}), true,
         NameConstraints::kMalformed, NameConstraints::kOk},
        {"IPv6 of 16 bytes", constraints({tlv(0x87, Bytes(16, 0))}, {}), true, NameConstraints::kMalformed,
         NameConstraints::kOk},
        {"no subtrees", tlv(0x30, {}), true, NameConstraints::kMalformed, NameConstraints::kOk},
        {"empty permitted list", tlv(0x30, tlv(0xA0, {})), true, NameConstraints::kMalformed,
         NameConstraints::kOk},
        {"minimum 1", tlv(0x30, tlv(0xA0, tlv(0x30, cat({dns("example.com"), tlv(0x80, {1})})))), true,
         NameConstraints::kMalformed, NameConstraints::kOk},
        {"maximum", tlv(0x30, tlv(0xA0, tlv(0x30, cat({dns("example.com"), tlv(0x81, {0})})))), true,
         NameConstraints::kMalformed, NameConstraints::kOk},
        {"excluded before permitted",
         tlv(0x30, cat({tlv(0xA1, tlv(0x30, dns("a.test"))), tlv(0xA0, tlv(0x30, dns("b.test")))})), true,
         NameConstraints::kMalformed, NameConstraints::kOk},
        {"bytes after", cat({constraints({dns("example.com")}, {}), {0}}), true, NameConstraints::kMalformed,
         NameConstraints::kOk},
    };
    for (const auto &r : rows) {
        NameConstraints nc;
        EXPECT_EQ(nc.addCa(r.ext.data(), r.ext.size(), r.critical), r.added) << r.what;
        EXPECT_EQ(nc.checkCertificate(san.data(), san.size(), subject.data(), subject.size()), r.checked)
            << r.what;
    }
}

TEST(NameConstraintsTest, CertificateNamesAndCombinedCas) {
    const Bytes subject = dn({{kO, "Velbrin Rules"}, {kCn, "www.other.test"}});
    const Bytes sanDns = tlv(0x30, dns("www.example.com"));
    const Bytes sanIp = tlv(0x30, tlv(0x87, {127, 0, 0, 1}));
    const Bytes example = constraints({dns("example.com")}, {});
    struct Row {
        const char *what;
        std::vector<Bytes> cas;
        const Bytes *san;
        NameConstraints::Verdict verdict;
    };
    const Row rows[] = {
        // The common name is no name of the certificate here, with or
        // without other names (the host-name check judges it where it reads
        // it: CommonNameWhereItStandsForTheHost).
        {"dNSName inside", {example}, &sanDns, NameConstraints::kOk},
        {"CN outside, no dNSName", {example}, &sanIp, NameConstraints::kOk},
        {"CN outside, no SAN", {example}, nullptr, NameConstraints::kOk},
        // Each CA's permitted set applies: the names must be inside both.
        {"two sets, inside both",
         {example, constraints({dns("www.example.com")}, {})},
         &sanDns,
         NameConstraints::kOk},
        {"two disjoint sets",
         {example, constraints({dns("www.other.test")}, {})},
         &sanDns,
         NameConstraints::kNotPermitted},
        {"excluded by the second",
         {example, constraints({}, {dns(".example.com")})},
         &sanDns,
         NameConstraints::kExcluded},
        {"subject directoryName outside",
         {constraints({tlv(0xA4, dn({{kO, "Velbrin Other"}}))}, {})},
         &sanDns,
         NameConstraints::kNotPermitted},
    };
    for (const Row &r : rows) {
        NameConstraints nc;
        for (const Bytes &ca : r.cas)
            ASSERT_EQ(nc.addCa(ca.data(), ca.size(), true), NameConstraints::kOk) << r.what;
        EXPECT_EQ(nc.checkCertificate(r.san ? r.san->data() : nullptr, r.san ? r.san->size() : 0,
                                      subject.data(), subject.size()),
                  r.verdict)
            << r.what;
    }
    // A subjectAltName that does not parse cannot be judged.
    NameConstraints nc;
    ASSERT_EQ(nc.addCa(example.data(), example.size(), true), NameConstraints::kOk);
    const Bytes broken = hex("30058203612e");
    EXPECT_EQ(nc.checkCertificate(broken.data(), broken.size(), subject.data(), subject.size()),
              NameConstraints::kMalformed);
}

// Subtrees of a form the check cannot compare (otherName such as the UPN,
// URI, x400Address, ediPartyName, registeredID) in a critical extension:
// a path is refused only where a certificate below holds a name of that
// form; the other forms of the same extension are judged as usual.
TEST(NameConstraintsTest, UnjudgedFormsRefuseOnlyTheirNames) {
    const Bytes upnOid = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x14, 0x02, 0x03};
    auto upn = [&](const std::string &v) {
        return tlv(0xA0, cat({tlv(0x06, upnOid), tlv(0xA0, tlv(0x0C, text(v)))}));
    };
    const Bytes uri = tlv(0x86, text("https://www.corp.example/"));
    const Bytes x400 = tlv(0xA3, tlv(0x30, {}));
    const Bytes edi = tlv(0xA5, tlv(0x81, text("x")));
    const Bytes rid = tlv(0x88, {0x2A, 0x03});
    const Bytes corp = dns("corp.example"), www = dns("www.corp.example"), userUpn = upn("www@corp.example");
    const Bytes directoryShape = constraints({corp, upn("@corp.example")}, {});
    const Bytes upnExcluded = constraints({corp}, {upn("@bad.corp.example")});
    const Bytes uriPermitted = constraints({corp, tlv(0x86, text(".corp.example"))}, {});
    const Bytes subject = dn({{kO, "Velbrin Rules"}, {kCn, "leaf"}});
    const struct {
        const char *what;
        const Bytes &ext;
        bool critical;
        std::vector<Bytes> san;
        NameConstraints::Verdict verdict;
    } rows[] = {
        {"directory shape, DNS only", directoryShape, true, {www}, NameConstraints::kOk},
        {"directory shape, a UPN", directoryShape, true, {www, userUpn}, NameConstraints::kUnsupported},
        {"directory shape, a URI (no URI subtree)", directoryShape, true, {www, uri}, NameConstraints::kOk},
        {"directory shape, DNS outside",
         directoryShape,
         true,
         {dns("a.other.test")},
         NameConstraints::kNotPermitted},
        {"excluded UPN, DNS only", upnExcluded, true, {www}, NameConstraints::kOk},
        {"excluded UPN, a UPN", upnExcluded, true, {www, userUpn}, NameConstraints::kUnsupported},
        {"URI subtree, DNS only", uriPermitted, true, {www}, NameConstraints::kOk},
        {"URI subtree, a URI", uriPermitted, true, {www, uri}, NameConstraints::kUnsupported},
        {"not critical, a UPN", directoryShape, false, {www, userUpn}, NameConstraints::kOk},
    };
    for (const auto &r : rows) {
        const Bytes san = tlv(0x30, cat(r.san));
        NameConstraints nc;
        ASSERT_EQ(nc.addCa(r.ext.data(), r.ext.size(), r.critical), NameConstraints::kOk) << r.what;
        EXPECT_EQ(nc.checkCertificate(san.data(), san.size(), subject.data(), subject.size()), r.verdict)
            << r.what;
    }
    // x400Address, ediPartyName and registeredID the same way: each subtree
    // refuses a name of its own form only.
    const struct {
        const char *form;
        Bytes name;
    } others[] = {{"x400Address", x400}, {"ediPartyName", edi}, {"registeredID", rid}};
    for (const auto &constrained : others) {
        NameConstraints nc;
        const Bytes ext = constraints({constrained.name}, {});
        ASSERT_EQ(nc.addCa(ext.data(), ext.size(), true), NameConstraints::kOk) << constrained.form;
        for (const auto &held : others) {
            const Bytes san = tlv(0x30, cat({www, held.name}));
            EXPECT_EQ(nc.checkCertificate(san.data(), san.size(), subject.data(), subject.size()),
                      &held == &constrained ? NameConstraints::kUnsupported : NameConstraints::kOk)
                << constrained.form << " over " << held.form;
        }
    }
    // The form stays constrained for every certificate further down, also
    // below a CA without constraints of its own.
    NameConstraints nc;
    const Bytes ext = constraints({corp, upn("@corp.example")}, {});
    const Bytes caSan = tlv(0x30, dns("ca.corp.example"));
    const Bytes leafSan = tlv(0x30, cat({www, upn("www@corp.example")}));
    ASSERT_EQ(nc.addCa(ext.data(), ext.size(), true), NameConstraints::kOk);
    EXPECT_EQ(nc.checkCertificate(caSan.data(), caSan.size(), subject.data(), subject.size()),
              NameConstraints::kOk);
    EXPECT_EQ(nc.checkCertificate(leafSan.data(), leafSan.size(), subject.data(), subject.size()),
              NameConstraints::kUnsupported);
}

// The end certificate's common name, where the host-name check took it for
// a DNS host, against the dNSName subtrees of the path: only those speak to
// it, and the wildcard rule holds for it as for a dNSName.
TEST(NameConstraintsTest, CommonNameWhereItStandsForTheHost) {
    const Bytes corpAndNet = constraints({dns("corp.example"), tlv(0x87, {10, 0, 0, 0, 255, 0, 0, 0})}, {});
    const Bytes netOnly = constraints({tlv(0x87, {10, 0, 0, 0, 255, 0, 0, 0})}, {});
    const Bytes badExcluded = constraints({}, {dns("bad.corp.example")});
    const Bytes upnOnly =
        constraints({tlv(0xA0, cat({tlv(0x06, {0x2A}), tlv(0xA0, tlv(0x0C, text("@corp.example")))}))}, {});
    const struct {
        const char *cn;
        std::vector<Bytes> cas;
        NameConstraints::Verdict verdict;
    } rows[] = {
        {"appliance01.corp.example", {corpAndNet}, NameConstraints::kOk},
        {"APPLIANCE01.Corp.Example", {corpAndNet}, NameConstraints::kOk},
        {"appliance01", {corpAndNet}, NameConstraints::kNotPermitted},
        {"appliance01.lab.example", {corpAndNet}, NameConstraints::kNotPermitted},
        {"appliance01", {netOnly}, NameConstraints::kOk},
        {"appliance01", {}, NameConstraints::kOk},
        {"appliance01", {upnOnly}, NameConstraints::kOk},
        {"bad.corp.example", {badExcluded}, NameConstraints::kExcluded},
        {"*.corp.example", {badExcluded}, NameConstraints::kExcluded},
        {"*.corp.example", {corpAndNet}, NameConstraints::kOk},
        {"www.corp.example",
         {corpAndNet, constraints({dns("other.test")}, {})},
         NameConstraints::kNotPermitted},
    };
    for (const auto &r : rows) {
        NameConstraints nc;
        for (const Bytes &ca : r.cas) ASSERT_EQ(nc.addCa(ca.data(), ca.size(), true), NameConstraints::kOk);
        EXPECT_EQ(nc.checkCommonName(r.cn), r.verdict) << r.cn;
    }
}

// Names read once, checked against each CA's constraints on its own: the
// comparisons counted are those of a name against every subtree, the work
// done a few lookups a name, and the verdicts those of the CAs gathered.
TEST(NameConstraintsTest, NamesReadOnceAndLookedUp) {
    const Bytes ext = manySubtrees(256), san = manyNames(1001), subject = dn({{kO, "Velbrin Rules"}});
    NameConstraints::Names names;
    ASSERT_EQ(NameConstraints::readNames(san.data(), san.size(), subject.data(), subject.size(), names),
              NameConstraints::kOk);
    EXPECT_EQ(names.size(), 1002u);  // the DNS names and the subject
    NameConstraints ca;
    ASSERT_EQ(ca.addCa(ext.data(), ext.size(), true), NameConstraints::kOk);
    uint64_t counted = 0, work = 0;
    EXPECT_EQ(ca.check(names, counted, work), NameConstraints::kOk);
    EXPECT_EQ(counted, 1001u * 256);
    EXPECT_LE(work, 1001u * 4);
    // Four such CAs gathered count the same as the four checked one by one.
    NameConstraints four;
    for (int i = 0; i < 4; ++i) ASSERT_EQ(four.addCa(ext.data(), ext.size(), true), NameConstraints::kOk);
    EXPECT_EQ(four.checkCertificate(san.data(), san.size(), subject.data(), subject.size()),
              NameConstraints::kOk);
    EXPECT_EQ(four.checksMade(), 4 * (256 + 1001u * 256));
    // A name outside one CA's subtrees is refused by it alone.
    const Bytes other = constraints({dns("other.test")}, {});
    NameConstraints elsewhere;
    ASSERT_EQ(elsewhere.addCa(other.data(), other.size(), true), NameConstraints::kOk);
    counted = work = 0;
    EXPECT_EQ(elsewhere.check(names, counted, work), NameConstraints::kNotPermitted);
    EXPECT_EQ(counted, 1u);
}

// 2000 names against 2000 subtrees, every name inside the last one: the
// comparisons stop at the bound with a refusal instead of an acceptance.
TEST(NameConstraintsTest, ComparisonsAreBounded) {
    const Bytes ext = manySubtrees(2000), san = manyNames(2000);
    const Bytes subject = dn({{kO, "Velbrin Rules"}});
    NameConstraints nc;
    ASSERT_EQ(nc.addCa(ext.data(), ext.size(), true), NameConstraints::kOk);
    EXPECT_EQ(nc.checkCertificate(san.data(), san.size(), subject.data(), subject.size()),
              NameConstraints::kTooMuchWork);
    EXPECT_LE(nc.checksMade(), NameConstraints::kMaxChecks + 2000);
    // A few names against the same subtrees are judged in full.
    const Bytes few = tlv(0x30, cat({dns("a.zz.test"), dns("b.zz.test")}));
    NameConstraints small;
    ASSERT_EQ(small.addCa(ext.data(), ext.size(), true), NameConstraints::kOk);
    EXPECT_EQ(small.checkCertificate(few.data(), few.size(), subject.data(), subject.size()),
              NameConstraints::kOk);
}

}  // namespace

namespace {

std::string lower(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}
bool endsWith(const std::string &s, const std::string &tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}
std::string withoutDot(std::string s) {
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

// What RFC 5280 4.2.1.10 says of a dNSName and an rfc822Name against a base,
// written as plainly as it says it, to hold the lookups to.
bool dnsWithin(const std::string &name, const std::string &base) {
    const std::string n = lower(withoutDot(name)), b = lower(withoutDot(base));
    if (b.empty()) return true;
    if (b[0] == '.') return n.size() > b.size() && endsWith(n, b);
    return n == b || endsWith(n, "." + b);
}
bool mailWithin(const std::string &mailbox, const std::string &base) {
    const size_t at = mailbox.rfind('@');
    if (at == std::string::npos || at == 0) return false;
    const std::string host = lower(mailbox.substr(at + 1));
    const size_t baseAt = base.rfind('@');
    if (baseAt != std::string::npos)
        return mailbox.substr(0, at) == base.substr(0, baseAt) && host == lower(base.substr(baseAt + 1));
    if (!base.empty() && base[0] == '.') return host.size() > base.size() && endsWith(host, lower(base));
    return host == lower(base);
}

// A name of `labels` labels: a first label, then "l2" .. in order.
std::string deep(const std::string &first, int labels) {
    std::string out = first;
    for (int i = 2; i <= labels; ++i) out += ".l" + std::to_string(i);
    return out;
}

using Verdicts = std::vector<std::pair<NameConstraints::Verdict, uint64_t>>;

// The names of a subjectAltName and a subject read into names, and their
// verdicts against the sets checked together; work grows by the lookups.
Verdicts checkedTogether(const Bytes &san, const Bytes &subject,
                         const std::vector<const NameConstraints *> &sets, NameConstraints::Names &names,
                         uint64_t &work) {
    Verdicts out;
    if (NameConstraints::readNames(san.data(), san.size(), subject.data(), subject.size(), names) !=
        NameConstraints::kOk) {
        ADD_FAILURE() << "the names do not read: " << testsupport::toHex(san);
        return out;
    }
    NameConstraints::checkEach(names, sets, out, work);
    EXPECT_EQ(out.size(), sets.size());
    return out;
}

}  // namespace

// Deep names and bases of every length over them, with and without a
// leading dot, a first label changed, letters in upper case, trailing dots
// and empty labels; mailboxes whose hosts are as deep. Each name is looked up
// by the parts of itself that a base may be, never base by base: the verdict
// of every pair is the rule's, for one CA checked alone and for many CAs
// checked together.
TEST(NameConstraintsTest, DeepNamesAgainstEverySuffix) {
    const std::string deepName = deep("www", 45);
    std::vector<std::string> names = {deepName,       "WWW" + deepName.substr(3),
                                      deepName + ".", "x." + deepName,
                                      "." + deepName, "www..l2.l3",
                                      "www.l2.l3.",   "l45",
                                      "a.l45",        "xl45"};
    std::vector<std::string> bases = {"",     ".",    "..",         "l45",    ".l45",
                                      "L45.", "xl45", "www..l2.l3", ".l2.l3", "l3."};
    // Every suffix of the deep name, the same with a leading dot, and with
    // its first label changed.
    for (size_t at = 0; at < deepName.size(); ++at) {
        if (at > 0 && deepName[at - 1] != '.') continue;
        const std::string suffix = deepName.substr(at);
        bases.push_back(suffix);
        bases.push_back("." + suffix);
        bases.push_back(
            "zz" + suffix.substr(suffix.find('.') == std::string::npos ? suffix.size() : suffix.find('.')));
    }
    std::vector<std::string> mailboxes = {"user@" + deepName,
                                          "User.Name@MAIL." + deepName,
                                          "u.v@" + deepName + ".",
                                          "@" + deepName,
                                          "nobody",
                                          "u@l45",
                                          "a@b@l45",
                                          "u@.l45",
                                          "u@.x.l45"};
    std::vector<std::string> mailBases = {"l45",
                                          ".l45",
                                          ".L45",
                                          "user@" + deepName,
                                          "User.Name@mail." + deepName,
                                          "user.name@mail." + deepName,
                                          "b@l45",
                                          "a@b@l45"};
    for (size_t at = 0; at < deepName.size(); ++at)
        if (at == 0 || deepName[at - 1] == '.') {
            mailBases.push_back(deepName.substr(at));
            mailBases.push_back("." + deepName.substr(at));
        }
    // Every base is one CA's excluded subtree; all of them together checked
    // once for each certificate of one name, and one by one.
    std::vector<Bytes> exts;
    std::vector<std::pair<bool, std::string>> what;  // (mail, base)
    for (const std::string &b : bases) {
        exts.push_back(constraints({}, {dns(b)}));
        what.emplace_back(false, b);
    }
    for (const std::string &b : mailBases) {
        exts.push_back(constraints({}, {tlv(0x81, text(b))}));
        what.emplace_back(true, b);
    }
    std::vector<NameConstraints> cas(exts.size());
    std::vector<const NameConstraints *> sets;
    for (size_t i = 0; i < exts.size(); ++i) {
        ASSERT_EQ(cas[i].addCa(exts[i].data(), exts[i].size(), true), NameConstraints::kOk) << what[i].second;
        sets.push_back(&cas[i]);
    }
    const Bytes noSubject = tlv(0x30, {});
    auto judge = [&](bool mail, const std::string &name) {
        const Bytes san = tlv(0x30, tlv(mail ? 0x81 : 0x82, text(name)));
        NameConstraints::Names names;
        uint64_t work = 0;
        const Verdicts together = checkedTogether(san, noSubject, sets, names, work);
        ASSERT_EQ(together.size(), sets.size());
        // One lookup a part for all the CAs: at most a part for each label,
        // and two more for a mailbox.
        EXPECT_LE(work, static_cast<uint64_t>(std::count(name.begin(), name.end(), '.') + 3)) << name;
        for (size_t i = 0; i < sets.size(); ++i) {
            const bool held = what[i].first == mail &&
                              (mail ? mailWithin(name, what[i].second) : dnsWithin(name, what[i].second));
            const NameConstraints::Verdict expected =
                held ? NameConstraints::kExcluded : NameConstraints::kOk;
            uint64_t counted = 0, alone = 0;
            EXPECT_EQ(cas[i].check(names, counted, alone), expected) << name << " under " << what[i].second;
            EXPECT_EQ(together[i].first, expected) << name << " under " << what[i].second << ", together";
            EXPECT_EQ(together[i].second, counted) << name << " under " << what[i].second;
        }
    };
    for (const std::string &n : names) judge(false, n);
    for (const std::string &m : mailboxes) judge(true, m);
    // The same bases permitted: each name is inside exactly the bases the
    // rule says.
    for (const std::string &n : names)
        for (const std::string &b : bases) {
            const Bytes ext = constraints({dns(b)}, {}), san = tlv(0x30, dns(n));
            NameConstraints nc;
            ASSERT_EQ(nc.addCa(ext.data(), ext.size(), true), NameConstraints::kOk);
            EXPECT_EQ(nc.checkCertificate(san.data(), san.size(), noSubject.data(), noSubject.size()),
                      dnsWithin(n, b) ? NameConstraints::kOk : NameConstraints::kNotPermitted)
                << n << " within " << b;
        }
}

// Several CAs' constraints of every form checked together give what each
// gives alone, verdict and count, for certificates whose names fail in
// different ways; and the shape of the cost bench (four CAs excluding 91 DNS
// bases as long as every suffix of 1,700 names of 45 labels) costs a lookup
// for each part of each name, once for the four CAs, where one CA alone costs
// the same.
TEST(NameConstraintsTest, CasCheckedTogetherAsAlone) {
    const Bytes dirCorp = tlv(0xA4, dn({{kO, "Velbrin Rules"}}));
    const Bytes upn = tlv(0xA0, cat({tlv(0x06, {0x2A}), tlv(0xA0, tlv(0x0C, text("@corp.example")))}));
    const std::vector<Bytes> exts = {
        constraints({dns("example.com")}, {}),
        constraints({dns("www.example.com"), tlv(0x81, text(".example.com"))}, {dns("bad.example.com")}),
        constraints({}, {dns(".example.com"), tlv(0x87, {10, 0, 0, 0, 255, 0, 0, 0})}),
        constraints({dirCorp, tlv(0x87, {127, 0, 0, 0, 255, 0, 0, 0})},
                    {tlv(0x81, text("bad@mail.example.com"))}),
        constraints({dns("")}, {dns("x.example.com")}),
        constraints({upn, dns("example.com")}, {}),
    };
    std::vector<NameConstraints> cas(exts.size());
    for (size_t i = 0; i < exts.size(); ++i)
        ASSERT_EQ(cas[i].addCa(exts[i].data(), exts[i].size(), true), NameConstraints::kOk) << i;
    // One set of several CAs too.
    NameConstraints pair;
    ASSERT_EQ(pair.addCa(exts[0].data(), exts[0].size(), true), NameConstraints::kOk);
    ASSERT_EQ(pair.addCa(exts[2].data(), exts[2].size(), true), NameConstraints::kOk);
    std::vector<const NameConstraints *> sets = {&pair};
    for (const NameConstraints &ca : cas) sets.push_back(&ca);
    const std::vector<Bytes> subjects = {tlv(0x30, {}), dn({{kO, "Velbrin Rules"}, {kCn, "x"}}),
                                         dn({{kO, "Velbrin Other"}})};
    const std::vector<std::vector<Bytes>> sans = {
        {dns("www.example.com")},
        {dns("a.example.com"), dns("b.other.test")},
        {dns("*.example.com"), tlv(0x81, text("u@mail.example.com"))},
        {tlv(0x81, text("bad@mail.example.com")), tlv(0x87, {127, 0, 0, 1})},
        {tlv(0x87, {10, 1, 2, 3}), dns("example.com")},
        {dns("x.example.com."), upn},
        {dns("WWW.EXAMPLE.COM"), tlv(0x86, text("https://www.example.com/"))},
    };
    for (const Bytes &subject : subjects)
        for (const std::vector<Bytes> &names : sans) {
            const Bytes san = tlv(0x30, cat(names));
            NameConstraints::Names read;
            uint64_t work = 0;
            const Verdicts together = checkedTogether(san, subject, sets, read, work);
            ASSERT_EQ(together.size(), sets.size());
            for (size_t i = 0; i < sets.size(); ++i) {
                uint64_t counted = 0, alone = 0;
                EXPECT_EQ(together[i].first, sets[i]->check(read, counted, alone))
                    << i << " " << testsupport::toHex(san);
                EXPECT_EQ(together[i].second, counted) << i;
            }
        }

    std::vector<Bytes> bench;
    std::string firstName;
    Bytes names;
    for (int i = 0; i < 1700; ++i) {
        std::string n = deep("h" + std::to_string(1000 + i), 45);
        if (i == 0) firstName = n;
        const Bytes item = dns(n);
        names.insert(names.end(), item.begin(), item.end());
    }
    for (int k = 0; k < 4; ++k) {
        std::vector<Bytes> excluded;
        for (size_t at = 0; at <= firstName.size(); ++at) {
            if (at > 0 && at < firstName.size() && firstName[at - 1] != '.') continue;
            if (at == firstName.size()) continue;
            std::string base = firstName.substr(at);
            const size_t dot = base.find('.');
            base.replace(
                0, dot == std::string::npos ? base.size() : dot,
                std::string(dot == std::string::npos ? base.size() : dot, static_cast<char>('w' + k)));
            excluded.push_back(dns(base));
            excluded.push_back(dns("." + base));
        }
        excluded.push_back(dns("example.com"));
        ASSERT_EQ(excluded.size(), 91u);
        bench.push_back(constraints({}, excluded));
    }
    std::vector<NameConstraints> four(4);
    std::vector<const NameConstraints *> fourSets;
    for (int k = 0; k < 4; ++k) {
        ASSERT_EQ(four[k].addCa(bench[k].data(), bench[k].size(), true), NameConstraints::kOk);
        fourSets.push_back(&four[k]);
    }
    NameConstraints::Names read;
    uint64_t work = 0;
    const Verdicts together = checkedTogether(tlv(0x30, names), tlv(0x30, {}), fourSets, read, work);
    EXPECT_EQ(work, 1700u * 45);
    for (const auto &v : together) {
        EXPECT_EQ(v.first, NameConstraints::kOk);
        EXPECT_EQ(v.second, 1700u * 91);
    }
    uint64_t counted = 0, alone = 0;
    EXPECT_EQ(four[0].check(read, counted, alone), NameConstraints::kOk);
    EXPECT_EQ(alone, 1700u * 45);
}

// A subject of 20,000 RDNs under directory-name subtrees: each run of its
// first RDNs is looked up by a hash made on the way through the name, not
// kept as a text of its own, so the name costs its length once.
TEST(NameConstraintsTest, ManyRdnsCostTheirLength) {
    std::vector<std::pair<Bytes, std::string>> rdns = {{kO, "Velbrin Rules"}};
    for (int i = 0; i < 20000; ++i) rdns.emplace_back(kCn, "n" + std::to_string(i % 10));
    const Bytes subject = dn(rdns);
    const Bytes inside = constraints({tlv(0xA4, dn({{kO, "Velbrin Rules"}}))}, {});
    const Bytes outside = constraints({tlv(0xA4, dn({{kO, "Velbrin Other"}}))}, {});
    const Bytes deepBase = constraints(
        {tlv(0xA4, dn(std::vector<std::pair<Bytes, std::string>>(rdns.begin(), rdns.begin() + 15000)))}, {});
    NameConstraints::Names names;
    ASSERT_EQ(NameConstraints::readNames(nullptr, 0, subject.data(), subject.size(), names),
              NameConstraints::kOk);
    const struct {
        const Bytes &ext;
        NameConstraints::Verdict verdict;
    } rows[] = {{inside, NameConstraints::kOk},
                {outside, NameConstraints::kNotPermitted},
                {deepBase, NameConstraints::kOk}};
    for (const auto &r : rows) {
        NameConstraints nc;
        ASSERT_EQ(nc.addCa(r.ext.data(), r.ext.size(), true), NameConstraints::kOk);
        uint64_t counted = 0, work = 0;
        EXPECT_EQ(nc.check(names, counted, work), r.verdict);
        EXPECT_LE(work, 20001u);
    }
}
