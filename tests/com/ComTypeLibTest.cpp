// The type library's source and what the objects tell about their class and
// connections: the IDL is the generator's output for the member lists as they
// are, the registration records the keys the system's type-library
// registration writes, and the connection points and connections enumerate.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "com/CVelbrinImap.h"
#include "tests/com/ComTestHost.h"
#include "tests/support/Oracle.h"

using namespace comtest;

namespace {
// Binary mode keeps the line endings as stored, so the comparison with the generator's output is
// byte for byte. A file that can't be opened reads as empty text.
std::string fileText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
}  // namespace

TEST(ComTypeLib, TheIdlIsTheGeneratorsOutputForTheMemberLists) {
    testsupport::OracleResult r = testsupport::runOracle(
        "perl " + testsupport::sourcePath("tools/gen_com_idl.pl") + " " + testsupport::sourcePath(""));
    ASSERT_EQ(r.exitCode, 0);
    const std::string generated(r.out.begin(), r.out.end());
    EXPECT_EQ(generated, fileText(testsupport::sourcePath("com/VelbrinImap.idl")))
        << "run: perl tools/gen_com_idl.pl > com/VelbrinImap.idl";
    // A few members as the type library declares them, slot order kept.
    for (const char *line : {
             "    [id(0x01)] HRESULT Connect([in] BSTR hostname, [out, retval] long * success);\n",
             "    [propget, id(0x03)] HRESULT HasUids([out, retval] long * bVal);\n",
             "    [propput, id(0x03)] HRESULT HasUids([in] long newVal);\n",
             "    [id(0x03)] HRESULT IsSelectable([in] long index, [out, retval] long * bVal);\n",
             "    [id(0x04)] HRESULT InsertId([in] long msgID);\n",
             "    [id(0x10007), hidden, restricted] HRESULT vlReserved7();\n",
         })
        EXPECT_NE(generated.find(line), std::string::npos) << line;
    EXPECT_LT(generated.find("dispinterface _IVelbrinImapEvents\n"), generated.find("coclass VelbrinImap\n"));
}

TEST(ComTypeLib, RegistrationRecordsTheTypeLibraryKeys) {
    // Only the main module is registered, so the dump holds no keys of the sibling.
    setUpRegistry(false);
    const std::string dump = dumpClassesRoot();
    const std::string lib = plat::guidToRegistryString(LIBID_VELBRINIMAPLib);
    const std::string events = "Interface\\" + plat::guidToRegistryString(DIID__IVelbrinImapEvents);
    const std::string email = "Interface\\" + plat::guidToRegistryString(IID_IVelbrinEmail2);
    const std::string lines[] = {
        "TypeLib\\" + lib + "\\1.0 [] = Velbrin IMAP",
        "TypeLib\\" + lib + "\\1.0\\409\\win64 [] = velbrinimap.dll",
        "TypeLib\\" + lib + "\\1.0\\FLAGS [] = 0",
        events + " [] = _IVelbrinImapEvents",
        events + "\\ProxyStubClsid32 [] = {00020420-0000-0000-C000-000000000046}",
        events + "\\TypeLib [] = " + lib,
        events + "\\TypeLib [Version] = 1.0",
        email + "\\ProxyStubClsid32 [] = {00020424-0000-0000-C000-000000000046}",
        "Interface\\" + plat::guidToRegistryString(IID_IVelbrinMime) + "\\TypeLib [] = " + lib,
    };
    // The added newline ties the match to the end of the line: a value of 1.0 can't be satisfied
    // by 1.01.
    for (auto &l : lines) EXPECT_NE(dump.find(l + "\n"), std::string::npos) << l;
    ASSERT_EQ(DllUnregisterServer(), S_OK);
    // Unregistering removes everything the module wrote below these three parent keys, while the
    // parents themselves stay.
    EXPECT_EQ(dumpClassesRoot(), "CLSID\nInterface\nTypeLib\n");
}

TEST(ComTypeLib, ClassInformationNamesTheSourceInterface) {
    setUpRegistry();
    IDispatch *imap = create("Velbrin.Imap");
    ASSERT_NE(imap, nullptr);
    IProvideClassInfo2 *pci = nullptr;
    ASSERT_EQ(imap->QueryInterface(IID_IProvideClassInfo2, reinterpret_cast<void **>(&pci)), S_OK);
    IProvideClassInfo *pci1 = nullptr;
    ASSERT_EQ(imap->QueryInterface(IID_IProvideClassInfo, reinterpret_cast<void **>(&pci1)), S_OK);
    // Both queries must give the same pointer, as IProvideClassInfo2 extends IProvideClassInfo and
    // one vtable can serve both.
    EXPECT_EQ(static_cast<void *>(pci1), static_cast<void *>(pci));
    pci1->Release();
    GUID g = IID_NULL;
    EXPECT_EQ(pci->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &g), S_OK);
    EXPECT_EQ(g, DIID__IVelbrinImapEvents);
    EXPECT_EQ(pci->GetGUID(7, &g), E_INVALIDARG);
    EXPECT_EQ(pci->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, nullptr), E_POINTER);
    // The stand-in runtime has no type information to give.
    ITypeInfo *ti = reinterpret_cast<ITypeInfo *>(&g);
    EXPECT_TRUE(FAILED(pci->GetClassInfo(&ti)));
    EXPECT_EQ(ti, nullptr);
    // Starts at 9 so that the 0 expected below must have been written by the call.
    uint32_t count = 9;
    EXPECT_EQ(imap->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    pci->Release();
    imap->Release();

    IDispatch *set = create("Velbrin.MessageSet");
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->QueryInterface(IID_IProvideClassInfo2, reinterpret_cast<void **>(&pci)), S_OK);
    // Preset to a real id, so that IID_NULL afterwards shows that the failing call cleared its
    // output.
    g = DIID__IVelbrinImapEvents;
    EXPECT_EQ(pci->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &g), E_FAIL);
    EXPECT_EQ(g, IID_NULL);
    pci->Release();
    set->Release();
    // Every reference taken above has been released, so no live object may hold the module.
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

namespace {
// A sink that counts its references.
struct CountedSink : HostObject<IDispatch> {
    // Advise has to find the events interface on the sink, so the sink answers for its id as well.
    CountedSink() { alsoAnswers = &DIID__IVelbrinImapEvents; }
};
}  // namespace

TEST(ComTypeLib, ConnectionPointsAndConnectionsEnumerate) {
    setUpRegistry();
    IDispatch *imap = create("Velbrin.Imap");
    ASSERT_NE(imap, nullptr);
    IConnectionPointContainer *cpc = nullptr;
    ASSERT_EQ(imap->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void **>(&cpc)), S_OK);
    IEnumConnectionPoints *points = nullptr;
    ASSERT_EQ(cpc->EnumConnectionPoints(&points), S_OK);
    IConnectionPoint *cp[3] = {};
    uint32_t got = 0;
    // Three are asked for and two exist, so the answer is S_FALSE with a count of 2.
    EXPECT_EQ(points->Next(3, cp, &got), S_FALSE);
    ASSERT_EQ(got, 2u);
    IID first = IID_NULL, second = IID_NULL;
    cp[0]->GetConnectionInterface(&first);
    cp[1]->GetConnectionInterface(&second);
    EXPECT_EQ(first, IID_IPropertyNotifySink);
    EXPECT_EQ(second, DIID__IVelbrinImapEvents);
    // Next with more than one item needs the count out; Skip past the end is S_FALSE.
    EXPECT_EQ(points->Next(2, cp + 2, nullptr), E_POINTER);
    EXPECT_EQ(points->Reset(), S_OK);
    // Skipping 5 of 2 stops at the end, which is why the Next that follows finds nothing.
    EXPECT_EQ(points->Skip(5), S_FALSE);
    EXPECT_EQ(points->Next(1, cp + 2, nullptr), S_FALSE);
    points->Reset();
    // The clone copies the position after one skipped item, so its first Next gives the second
    // point, even though the original enumerator is already released.
    points->Skip(1);
    IEnumConnectionPoints *clone = nullptr;
    ASSERT_EQ(points->Clone(&clone), S_OK);
    points->Release();
    ASSERT_EQ(clone->Next(1, cp + 2, nullptr), S_OK);
    EXPECT_EQ(cp[2], cp[1]);
    clone->Release();
    // cp[1] is kept for the connections below. cp[2] is the same pointer but carries its own
    // reference, so it is released separately.
    cp[0]->Release();
    cp[2]->Release();

    // The connections: the live ones in list order, with the cookies Advise gave.
    CountedSink a, b, c;
    uint32_t ca = 0, cb = 0, cc = 0;
    ASSERT_EQ(cp[1]->Advise(&a, &ca), S_OK);
    ASSERT_EQ(cp[1]->Advise(&b, &cb), S_OK);
    ASSERT_EQ(cp[1]->Advise(&c, &cc), S_OK);
    // Removing the middle connection checks that the enumeration passes over the gap and that the
    // others keep their cookies.
    ASSERT_EQ(cp[1]->Unadvise(cb), S_OK);
    IEnumConnections *conns = nullptr;
    ASSERT_EQ(cp[1]->EnumConnections(&conns), S_OK);
    // Three references: the 1 it starts with, one held by the connection list and one by the
    // enumerator.
    EXPECT_EQ(a.refs, 3u);  // the list's and the snapshot's
    CONNECTDATA cd[3] = {};
    EXPECT_EQ(conns->Next(3, cd, &got), S_FALSE);
    ASSERT_EQ(got, 2u);
    EXPECT_EQ(cd[0].pUnk, static_cast<IUnknown *>(&a));
    EXPECT_EQ(cd[0].dwCookie, ca);
    EXPECT_EQ(cd[1].pUnk, static_cast<IUnknown *>(&c));
    EXPECT_EQ(cd[1].dwCookie, cc);
    // Next hands out a further reference with each entry, which makes 4 until the caller releases
    // it.
    EXPECT_EQ(a.refs, 4u);
    cd[0].pUnk->Release();
    cd[1].pUnk->Release();
    // The enumerator holds the object: it outlives the host's references.
    cp[1]->Release();
    cpc->Release();
    imap->Release();
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    // Releasing the enumerator frees the object too, and with it the connection list, so both
    // sinks return to their starting count of 1.
    conns->Release();
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
    EXPECT_EQ(a.refs, 1u);
    EXPECT_EQ(c.refs, 1u);
}
