// The value bridges: BSTR text through the Unicode and ANSI bridges, and the
// bytes that VARIANTs of every supported shape stand for.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "com/StringBufferCom2.h"
#include "com/VariantBytes.h"
#include "com/XStringCom.h"
#include "core/DataBuffer.h"
#include "platform/CodePages.h"
#include "tests/com/ComTestHost.h"
#include "tests/support/Oracle.h"

using namespace comtest;

namespace {

BSTR bstr(const std::u16string &s) {
    return SysAllocStringLen(s.data(), static_cast<uint32_t>(s.size()));
}

std::u16string units(BSTR b) {
    return std::u16string(b, SysStringLen(b));
}

std::vector<uint8_t> bytesOf(const VARIANT &v) {
    DataBuffer db;
    VariantBytes::appendVariant(db, &v);
    return std::vector<uint8_t>(db.getData(), db.getData() + db.getSize());
}

// An object whose default value is a given VARIANT (or, with `self`, itself).
struct DefaultValueObject : public HostObject<IDispatch> {
    VARIANT value;
    bool self = false;
    int invokes = 0;
    DefaultValueObject() { VariantInit(&value); }
    ~DefaultValueObject() { VariantClear(&value); }
    HRESULT Invoke(DISPID id, REFIID, LCID lcid, uint16_t flags, DISPPARAMS *dp, VARIANT *result, EXCEPINFO *,
                   uint32_t *) override {
        ++invokes;
        EXPECT_EQ(id, DISPID_VALUE);
        EXPECT_EQ(lcid, LOCALE_SYSTEM_DEFAULT);
        EXPECT_EQ(flags, DISPATCH_METHOD | DISPATCH_PROPERTYGET);
        EXPECT_EQ(dp->cArgs, 0u);
        if (self) {
            result->vt = VT_DISPATCH;
            result->pdispVal = this;
            AddRef();
            return S_OK;
        }
        return VariantCopy(result, &value);
    }
};

}  // namespace

TEST(ComBridge, UnicodeBridgeKeepsEveryCodeUnit) {
    const std::u16string cases[] = {
        u"abc",
        u"Gr\u00FC\u00DFe \u65E5\u672C",
        u"\U0001D11E \U0001F600",    // astral characters as surrogate pairs
        std::u16string(u"a\0b", 3),  // embedded NUL
        u"x\xD800y",                 // an unpaired surrogate passes unchecked
    };
    int64_t before = plat::liveBstrCount();
    for (const auto &c : cases) {
        BSTR in = bstr(c);
        XStringCom x;
        x.setFromBstr(in);
        BSTR out = x.toBstr();
        EXPECT_EQ(units(out), c);
        SysFreeString(out);
        SysFreeString(in);
    }
    // Astral text reaches the other forms intact.
    BSTR in = bstr(u"\U0001F600");
    XStringCom x(in);
    EXPECT_STREQ(x.getUtf8(), "\xF0\x9F\x98\x80");
    SysFreeString(in);
    // A null and an empty BSTR are the empty text; the empty text is a BSTR of length 0, never null.
    BSTR empty = SysAllocStringLen(nullptr, 0);
    for (BSTR b : {static_cast<BSTR>(nullptr), empty}) {
        XStringCom e(b);
        EXPECT_TRUE(e.isEmpty());
        BSTR out = e.toBstr();
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(SysStringLen(out), 0u);
        SysFreeString(out);
    }
    SysFreeString(empty);
    EXPECT_EQ(plat::liveBstrCount(), before);
}

TEST(ComBridge, AnsiBridgeFollowsTheCodePage) {
    struct Case {
        uint32_t codePage;
        std::u16string text;
        const char *ansi;     // bytes expected in the code page
        std::u16string back;  // what comes back as a BSTR
    } cases[] = {
        {65001, u"caf\u00E9 \U0001F600", "caf\xC3\xA9 \xF0\x9F\x98\x80", u"caf\u00E9 \U0001F600"},
        {1252, u"caf\u00E9 \u20AC", "caf\xE9 \x80", u"caf\u00E9 \u20AC"},
        // A character the page lacks is left out; the Unicode bridge would keep it.
        {1252, u"a\u65E5b", "ab", u"ab"},
        // An embedded NUL ends the byte string.
        {65001, std::u16string(u"ab\0cd", 5), "ab", u"ab"},
    };
    for (const auto &c : cases) {
        plat::setAnsiCodePage(c.codePage);
        BSTR in = bstr(c.text);
        StringBufferCom2 sb(in);
        EXPECT_STREQ(sb.getString(), c.ansi);
        BSTR out = sb.toBstr();
        EXPECT_EQ(units(out), c.back);
        SysFreeString(out);
        SysFreeString(in);
    }
    plat::setAnsiCodePage(65001);
}

TEST(ComBridge, VariantBytesByType) {
    Var abc("abc");
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(bytesOf(abc.v), (std::vector<uint8_t>{0x61, 0, 0x62, 0, 0x63, 0}));
    v.vt = VT_BOOL;
    v.boolVal = VARIANT_TRUE;
    EXPECT_EQ(bytesOf(v), std::vector<uint8_t>{0xFF});
    v.boolVal = VARIANT_FALSE;
    EXPECT_EQ(bytesOf(v), std::vector<uint8_t>{0x00});
    v.vt = VT_I4;
    v.lVal = 258;
    EXPECT_EQ(bytesOf(v), (std::vector<uint8_t>{2, 1, 0, 0}));
    v.vt = VT_I2;
    v.iVal = 258;
    EXPECT_EQ(bytesOf(v), (std::vector<uint8_t>{2, 1}));
    v.vt = VT_UI1;
    v.bVal = 0x7F;
    EXPECT_EQ(bytesOf(v), std::vector<uint8_t>{0x7F});
    for (VARTYPE none : {VT_R8, VT_DATE, VT_CY, VT_EMPTY, VT_NULL, VT_I8}) {
        v.vt = none;
        v.dblVal = 1.5;
        EXPECT_TRUE(bytesOf(v).empty()) << none;
    }
    // By reference: the same bytes as the value itself.
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_BYREF | VT_BSTR;
    ref.pbstrVal = &abc.v.bstrVal;
    EXPECT_EQ(bytesOf(ref), bytesOf(abc.v));
    VARIANT refv;
    VariantInit(&refv);
    refv.vt = VT_BYREF | VT_VARIANT;
    refv.pvarVal = &abc.v;
    EXPECT_EQ(bytesOf(refv), bytesOf(abc.v));
    v.vt = VT_BYREF | VT_I4;  // other by-reference values append nothing
    v.plVal = nullptr;
    EXPECT_TRUE(bytesOf(v).empty());
}

TEST(ComBridge, VariantBytesOfArrays) {
    int64_t arraysBefore = plat::liveSafeArrayCount();
    {
        // Byte arrays of 0 and 3 elements.
        for (uint32_t n : {0u, 3u}) {
            SAFEARRAY *sa = SafeArrayCreateVector(VT_UI1, 0, n);
            for (uint32_t i = 0; i < n; ++i)
                static_cast<uint8_t *>(sa->pvData)[i] = static_cast<uint8_t>(10 + i);
            Var a;
            a.v.vt = VT_ARRAY | VT_UI1;
            a.v.parray = sa;
            std::vector<uint8_t> want;
            for (uint32_t i = 0; i < n; ++i) want.push_back(static_cast<uint8_t>(10 + i));
            EXPECT_EQ(bytesOf(a.v), want);
        }
        // VARIANTs holding 1, 2, 3, directly and by reference, whatever the lower bound.
        for (int32_t lower : {0, 5, -2}) {
            SAFEARRAY *sa = SafeArrayCreateVector(VT_VARIANT, lower, 3);
            for (int32_t i = 0; i < 3; ++i) {
                Var e(i + 1);
                e.v.vt = VT_UI1;
                int32_t idx = lower + i;
                SafeArrayPutElement(sa, &idx, &e.v);
            }
            Var a;
            a.v.vt = VT_ARRAY | VT_VARIANT;
            a.v.parray = sa;
            EXPECT_EQ(bytesOf(a.v), (std::vector<uint8_t>{1, 2, 3})) << lower;
            VARIANT r;
            VariantInit(&r);
            r.vt = VT_BYREF | VT_ARRAY | VT_VARIANT;
            r.pparray = &a.v.parray;
            EXPECT_EQ(bytesOf(r), (std::vector<uint8_t>{1, 2, 3})) << lower;
        }
        // 16-bit numbers lie little-endian in memory.
        SAFEARRAY *words = SafeArrayCreateVector(VT_UI2, 0, 2);
        static_cast<uint16_t *>(words->pvData)[0] = 0x0102;
        static_cast<uint16_t *>(words->pvData)[1] = 0x0304;
        Var w;
        w.v.vt = VT_ARRAY | VT_UI2;
        w.v.parray = words;
        EXPECT_EQ(bytesOf(w.v), (std::vector<uint8_t>{2, 1, 4, 3}));
        // Arrays of strings hold pointers: they stand for no bytes (never pointer values).
        SAFEARRAY *strs = SafeArrayCreateVector(VT_BSTR, 0, 1);
        int32_t zero = 0;
        BSTR s = bstr(u"zz");
        SafeArrayPutElement(strs, &zero, s);
        SysFreeString(s);
        Var sv;
        sv.v.vt = VT_ARRAY | VT_BSTR;
        sv.v.parray = strs;
        EXPECT_TRUE(bytesOf(sv.v).empty());
        // A null array appends nothing.
        VARIANT na;
        VariantInit(&na);
        na.vt = VT_ARRAY | VT_UI1;
        EXPECT_TRUE(bytesOf(na).empty());
        // The way out: an empty buffer is a byte array of 0 elements, not VT_EMPTY.
        DataBuffer empty;
        VARIANT out;
        VariantBytes::toVariantBytes(empty, &out);
        EXPECT_EQ(out.vt, VT_ARRAY | VT_UI1);
        ASSERT_NE(out.parray, nullptr);
        EXPECT_EQ(out.parray->rgsabound[0].cElements, 0u);
        VariantClear(&out);
    }
    // Every array made here was destroyed with its VARIANT.
    EXPECT_EQ(plat::liveSafeArrayCount(), arraysBefore);
}

TEST(ComBridge, VariantBytesOfAnObjectsDefaultValue) {
    DefaultValueObject obj;
    obj.value.vt = VT_BSTR;
    obj.value.bstrVal = bstr(u"ab");
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_DISPATCH;
    v.pdispVal = &obj;
    EXPECT_EQ(bytesOf(v), (std::vector<uint8_t>{0x61, 0, 0x62, 0}));
    IDispatch *p = &obj;
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_BYREF | VT_DISPATCH;
    r.ppdispVal = &p;
    EXPECT_EQ(bytesOf(r), (std::vector<uint8_t>{0x61, 0, 0x62, 0}));
    EXPECT_EQ(obj.refs, 1u);
    // An object whose default value is itself: the walk stops instead of recursing without end.
    DefaultValueObject loop;
    loop.self = true;
    v.pdispVal = &loop;
    EXPECT_TRUE(bytesOf(v).empty());
    EXPECT_LE(loop.invokes, VariantBytes::kMaxDepth + 1);
    EXPECT_EQ(loop.refs, 1u);
}

// The ANSI bridge against Python's codecs: what each code page keeps of a
// text, characters it lacks left out.
TEST(ComBridge, AnsiBridgeAgainstPythonCodecs) {
    const char *texts[] = {"plain ascii", "caf\xC3\xA9 \xE2\x82\xAC \xE2\x80\x9Cquoted\xE2\x80\x9D",
                           "\xC3\x85ngstr\xC3\xB6m \xC5\x93 \xC5\xB8", "mixed \xE6\x97\xA5\xE6\x9C\xAC text",
                           "astral \xF0\x9F\x98\x80 end"};
    for (uint32_t cp : {1252u, 65001u}) {
        plat::setAnsiCodePage(cp);
        for (const char *t : texts) {
            std::string script =
                "import sys\nt = bytes.fromhex('" + testsupport::toHex(testsupport::toBytes(t)) +
                "').decode('utf-8')\nsys.stdout.write(t.encode('" +
                (cp == 1252 ? std::string("cp1252") : std::string("utf-8")) + "', 'ignore').hex())\n";
            testsupport::OracleResult r = testsupport::runPython(script);
            ASSERT_EQ(r.exitCode, 0);
            std::u16string units = u16(t);
            BSTR in = bstr(units);
            StringBufferCom2 sb(in);
            SysFreeString(in);
            EXPECT_EQ(testsupport::toHex(reinterpret_cast<const uint8_t *>(sb.getString()), sb.getSize()),
                      testsupport::toString(r.out))
                << cp << " " << t;
        }
    }
    plat::setAnsiCodePage(65001);
}
