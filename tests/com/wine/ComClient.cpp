// A client of the registered IMAP component, built on the system's own COM
// headers (not the library's): it finds the class by ProgID, drives the object
// only through IDispatch, listens on its event connection point, and runs a
// session against the IMAP server on 127.0.0.1 whose port it is given. Prints
// a final "N passed, M failed" line.
//   velbrin_com_client.exe PORT MAILBOX
#include <ocidl.h>
#include <oleauto.h>
#include <olectl.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

// The early-bound face of the IMAP object, declared from the same member list
// as the server's own declaration.
struct IMailboxes;
// Forward declarations are enough here, since these types are used only through pointers.
struct IMessageSet;
struct IVelbrinEmail2;
struct IVelbrinEmailBundle2;
struct IVlStringArray;
struct IVelbrinCert;
struct IPrivateKey;
struct IVelbrinCSP;
struct IVelbrinSshKey;
// Calls through this struct go by position: IUnknown and IDispatch take the first seven slots, and
// each entry of the included list adds the next one. The order of the list is therefore binding,
// and a different order would call the wrong method without a compile error.
struct IVelbrinImapVtbl : public IDispatch {
// The id is dropped, as a vtable call doesn't use it; it matters only when the same lists are
// expanded into tables below.
#define VL_METHOD(name, id, params) virtual HRESULT STDMETHODCALLTYPE name params = 0;
// Both method forms declare the same kind of slot. They differ only in whether the last parameter
// is a return value, which the tables below record.
#define VL_METHOD0 VL_METHOD
#define VL_PROPGET(name, id, type) virtual HRESULT STDMETHODCALLTYPE get_##name(type *pVal) = 0;
#define VL_PROPGET_AS(name, id, type, param) virtual HRESULT STDMETHODCALLTYPE get_##name(type *param) = 0;
#define VL_PROPPUT(name, id, type) virtual HRESULT STDMETHODCALLTYPE put_##name(type newVal) = 0;
#include "com/IVelbrinImap.def"
#undef VL_METHOD
#undef VL_METHOD0
#undef VL_PROPGET
#undef VL_PROPGET_AS
#undef VL_PROPPUT
};

namespace {

// What the member lists say of every member: name, DISPID, kind, and the
// parameter list as written there. A filler keeps a slot under a reserved name.
struct Expected {
    // Null for a filler, whose name compareMembers doesn't check.
    const char *name;
    DISPID id;
    INVOKEKIND kind;
    // Kept with its parentheses, which listedParams strips.
    const char *params;
    bool retval;  // the last parameter is the [out, retval] value
};
// The lists are expanded a second time, now into rows. VL_PROPPUT(HasUids, 0x03, LONG), for
// example, becomes {"HasUids", 0x03, INVOKE_PROPERTYPUT, "(LONG newVal)", false}.
#define VL_METHOD(name, id, params) {#name, id, INVOKE_FUNC, #params, true},
#define VL_METHOD0(name, id, params) {#name, id, INVOKE_FUNC, #params, false},
#define VL_PROPGET(name, id, type) {#name, id, INVOKE_PROPERTYGET, "(" #type " *pVal)", true},
#define VL_PROPGET_AS(name, id, type, param) {#name, id, INVOKE_PROPERTYGET, "(" #type " *" #param ")", true},
#define VL_PROPPUT(name, id, type) {#name, id, INVOKE_PROPERTYPUT, "(" #type " newVal)", false},
// Fillers have ids from 0x10000 up, so slot 7 has the id 0x10007. The row must stay in the table,
// or every member after it would be compared with the wrong slot.
#define VL_FILLER(slot) {nullptr, 0x10000 + (slot), INVOKE_FUNC, "()", false},
// The index of a row is its place in the vtable after the IDispatch slots; compareMembers relies
// on that in all these tables.
const Expected kIVelbrinImap[] = {
#include "com/IVelbrinImap.def"
};
const Expected kIMailboxes[] = {
#include "com/IMailboxes.def"
};
const Expected kIMessageSet[] = {
#include "com/IMessageSet.def"
};
const Expected kIVelbrinEmail2[] = {
#include "com/IVelbrinEmail2.def"
};
const Expected kIVelbrinCert[] = {
#include "com/IVelbrinCert.def"
};
const Expected kIPublicKey[] = {
#include "com/IPublicKey.def"
};
const Expected kIPrivateKey[] = {
#include "com/IPrivateKey.def"
};
const Expected kIVlDateTime[] = {
#include "com/IVlDateTime.def"
};
const Expected kIVelbrinCSP[] = {
#include "com/IVelbrinCSP.def"
};
const Expected kIVlStringArray[] = {
#include "com/IVlStringArray.def"
};
const Expected kIVelbrinMime[] = {
#include "com/IVelbrinMime.def"
};
const Expected kIVelbrinEmailBundle2[] = {
#include "com/IVelbrinEmailBundle2.def"
};
const Expected kIVelbrinSshKey[] = {
#include "com/IVelbrinSshKey.def"
};
#undef VL_METHOD
#undef VL_METHOD0
#undef VL_PROPGET
#undef VL_PROPGET_AS
#undef VL_PROPPUT
#undef VL_FILLER

// Shared by all checks. Plain integers are enough although a second thread also counts, because
// main does nothing but wait in join while that thread runs.
int g_pass = 0, g_fail = 0;

void check(bool ok, const char *what, const std::wstring &detail = std::wstring()) {
    (ok ? g_pass : g_fail)++;
    // The detail is printed only for a failure, so callers can pass the error log every time.
    std::printf("%s %s", ok ? "ok  " : "FAIL", what);
    if (!ok && !detail.empty()) std::printf(" [%ls]", detail.c_str());
    std::printf("\n");
}

// The events interface of the IMAP object.
const GUID kEventsIid = {0xDE5E2006, 0xB937, 0x40AA, {0x94, 0x4E, 0x84, 0x78, 0xD3, 0x03, 0x29, 0xDB}};

// These ids are written out because the client doesn't include the server's headers. They must
// change together with the ids in the type library, and the class ids also with the texts in
// resources().
const GUID kLibid = {0xA3D7C74E, 0x3B4D, 0x474C, {0x96, 0xB9, 0x37, 0xDC, 0x6D, 0x15, 0xFE, 0x65}};
const GUID kImapClsid = {0xF89911B7, 0x0613, 0x41A5, {0xA7, 0xD3, 0xBD, 0x8D, 0xD9, 0x83, 0x46, 0x7B}};
const GUID kMessageSetClsid = {0xA1652074, 0x4B31, 0x45A3, {0xA1, 0x05, 0x97, 0xC1, 0x0E, 0x65, 0x0E, 0x3A}};
const GUID kImapIid = {0xA5200320, 0x8A4B, 0x4FA7, {0x93, 0x6B, 0x2E, 0x9C, 0x37, 0x66, 0xAF, 0xEE}};

std::string narrowText(const wchar_t *w) {
    // A null pointer gives empty text, and any character beyond ASCII becomes a question mark, so
    // such a name can't match a listed one by accident.
    std::string s;
    for (; w && *w; ++w) s += static_cast<char>(*w < 128 ? *w : '?');
    return s;
}

std::string lower(std::string s) {
    for (auto &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A parameter type as the member lists write it ("LONG", "BSTR *", "IMessageSet *").
std::string typeText(ITypeInfo *ti, const TYPEDESC &td) {
    // Builds the spelling that listedParams produces, without spaces. A pointer to a BSTR is
    // VT_PTR around VT_BSTR and gives "BSTR*"; each further pointer level adds one star.
    switch (td.vt) {
        case VT_I4:
            return "LONG";
        case VT_BSTR:
            return "BSTR";
        case VT_DATE:
            return "DATE";
        case VT_VARIANT:
            return "VARIANT";
        case VT_PTR:
            return typeText(ti, *td.lptdesc) + "*";
        case VT_USERDEFINED: {
            ITypeInfo *ref = nullptr;
            // Stays as it is when the reference can't be resolved, so that the comparison fails
            // with a visible difference.
            std::string name = "?";
            if (SUCCEEDED(ti->GetRefTypeInfo(td.hreftype, &ref))) {
                BSTR n = nullptr;
                ref->GetDocumentation(MEMBERID_NIL, &n, nullptr, nullptr, nullptr);
                name = narrowText(n);
                SysFreeString(n);
                ref->Release();
            }
            return name;
        }
        default:
            // A type the lists don't use gets a text that no list contains, and so shows up as a
            // parameter type problem.
            return "vt" + std::to_string(td.vt);
    }
}

// The types (spaces dropped) or the names of a parameter list of the member lists.
std::vector<std::string> listedParams(const char *params, bool names) {
    std::vector<std::string> out;
    std::string p(params);
    // Drops the outer parentheses. For "()" nothing remains, the loop doesn't run and the result
    // is an empty vector.
    p = p.substr(1, p.size() - 2);
    size_t start = 0;
    while (start < p.size()) {
        size_t comma = p.find(',', start);
        std::string one = p.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        size_t end = one.find_last_not_of(" ");
        // The name starts after the last space or star. From "(LONG index, LONG *pVal)" the second
        // piece, " LONG *pVal", gives the type "LONG*" and the name "pVal".
        size_t nameStart = one.find_last_of(" *", end) + 1;
        std::string type;
        for (char c : one.substr(0, nameStart))
            if (c != ' ') type += c;
        out.push_back(names ? one.substr(nameStart, end + 1 - nameStart) : type);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

// Every member of an interface's type information against its member list:
// vtable slot, name, DISPID, kind, parameter types and the [out, retval] flag.
void compareMembers(ITypeLib *lib, const GUID &iid, const char *ifaceName, const Expected *list, size_t count) {
    // Reports one check for the whole interface and stops at the first difference, whose text
    // becomes the detail. The list must be in vtable order.
    ITypeInfo *ti = nullptr;
    if (FAILED(lib->GetTypeInfoOfGuid(iid, &ti))) {
        check(false, ifaceName);
        return;
    }
    // A dual interface's own description is the vtable one.
    TYPEATTR *ta = nullptr;
    ti->GetTypeAttr(&ta);
    if (ta->typekind == TKIND_DISPATCH) {
        HREFTYPE h = 0;
        ITypeInfo *vt = nullptr;
        // For a dual interface, index -1 leads from the dispatch description to the matching
        // vtable description.
        if (SUCCEEDED(ti->GetRefTypeOfImplType(-1, &h)) && SUCCEEDED(ti->GetRefTypeInfo(h, &vt))) {
            // The attributes belong to the old description, so they are released through it before
            // ti is replaced and read again.
            ti->ReleaseTypeAttr(ta);
            ti->Release();
            ti = vt;
            ti->GetTypeAttr(&ta);
        }
    }
    std::string problem;
    // The member count is compared before any row is read. A mismatch fills problem, which keeps
    // the loop below from indexing past the end of list.
    if (ta->typekind != TKIND_INTERFACE || ta->cFuncs != count ||
        (ta->wTypeFlags & (TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION)) != (TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION))
        problem = "kind " + std::to_string(ta->typekind) + ", " + std::to_string(ta->cFuncs) + " members";
    for (UINT i = 0; problem.empty() && i < ta->cFuncs; ++i) {
        FUNCDESC *fd = nullptr;
        ti->GetFuncDesc(i, &fd);
        const Expected &e = list[i];
        BSTR name = nullptr;
        ti->GetDocumentation(fd->memid, &name, nullptr, nullptr, nullptr);
        std::string got = narrowText(name);
        SysFreeString(name);
        std::vector<std::string> types;
        for (SHORT k = 0; k < fd->cParams; ++k) types.push_back(typeText(ti, fd->lprgelemdescParam[k].tdesc));
        // Only the last parameter can carry the return value, so its flag alone decides; a member
        // without parameters has none.
        bool retval = fd->cParams > 0 &&
                      (fd->lprgelemdescParam[fd->cParams - 1].paramdesc.wParamFlags & PARAMFLAG_FRETVAL);
        std::string label = std::string(ifaceName) + "." + (e.name ? e.name : "(filler)");
        // oVft is an offset in bytes. The seven inherited slots come first, so with 8-byte
        // pointers member 0 lies at 56 and member 1 at 64.
        if (fd->oVft != static_cast<SHORT>((7 + i) * sizeof(void *)))
            problem = label + ": slot";
        else if (fd->memid != e.id)
            problem = label + ": DISPID " + std::to_string(fd->memid);
        else if (fd->invkind != e.kind)
            problem = label + ": kind";
        else if (e.name && got != e.name)
            problem = label + ": name " + got;
        else if (types != listedParams(e.params, false))
            problem = label + ": parameter types";
        else if (retval != e.retval)
            problem = label + ": retval";
        else if (e.name && fd->invkind != INVOKE_PROPERTYPUT) {
            // Named arguments go by these names, without regard to case (the
            // library keeps one spelling of a name for all its uses). A put
            // accessor shares its DISPID with the get, whose names GetNames reports.
            BSTR names[16] = {};
            UINT got = 0;
            ti->GetNames(fd->memid, names, 16, &got);
            std::vector<std::string> params;
            // GetNames puts the member's own name first, so the parameters begin at index 1, while
            // the loop that frees the strings begins at 0.
            for (UINT k = 1; k < got; ++k) params.push_back(lower(narrowText(names[k])));
            for (UINT k = 0; k < got; ++k) SysFreeString(names[k]);
            std::vector<std::string> listed = listedParams(e.params, true);
            for (auto &n : listed) n = lower(n);
            if (params != listed) problem = label + ": parameter names";
        }
        ti->ReleaseFuncDesc(fd);
    }
    // Released through the description it was read from, which must still be alive at this point.
    ti->ReleaseTypeAttr(ta);
    ti->Release();
    std::wstring detail(problem.begin(), problem.end());
    check(problem.empty(), (std::string("type information of ") + ifaceName + " equals its member list").c_str(),
          detail);
}

// VL_LIST(IMailboxes) gives the name as text, the table kIMailboxes and its number of rows. The
// sizeof division works because the tables are arrays here, not pointers.
#define VL_LIST(I) {#I, k##I, sizeof k##I / sizeof k##I[0]}
struct ListedInterface {
    const char *name;
    const Expected *members;
    size_t count;
};
const ListedInterface kListed[] = {
    VL_LIST(IVelbrinImap),   VL_LIST(IMailboxes),     VL_LIST(IMessageSet),          VL_LIST(IVelbrinEmail2),
    VL_LIST(IVelbrinCert),   VL_LIST(IPublicKey),     VL_LIST(IPrivateKey),          VL_LIST(IVlDateTime),
    VL_LIST(IVelbrinCSP),    VL_LIST(IVlStringArray), VL_LIST(IVelbrinMime),         VL_LIST(IVelbrinEmailBundle2),
    VL_LIST(IVelbrinSshKey),
};
#undef VL_LIST

// The registered library: its attributes, its seventeen type descriptions in
// order, and every interface's members against the member lists.
void typeLibrary() {
    ITypeLib *lib = nullptr;
    // The load goes through the registry, so it fails if the registration is missing even when the
    // file is present. 0x0409 is the locale the library is registered under.
    HRESULT hr = LoadRegTypeLib(kLibid, 1, 0, 0x0409, &lib);
    check(SUCCEEDED(hr) && lib, "LoadRegTypeLib(VELBRINIMAPLib 1.0)");
    if (!lib) return;
    TLIBATTR *la = nullptr;
    lib->GetLibAttr(&la);
    check(la->lcid == 0x0409 && la->syskind == SYS_WIN64 && la->wMajorVerNum == 1 && la->wMinorVerNum == 0,
          "the library is version 1.0 for 64-bit Windows, locale 0x0409");
    lib->ReleaseTLibAttr(la);
    BSTR name = nullptr, doc = nullptr;
    // Index -1 asks for the name and description of the library itself instead of one of its
    // types.
    lib->GetDocumentation(-1, &name, &doc, nullptr, nullptr);
    check(narrowText(name) == "VELBRINIMAPLib" && narrowText(doc) == "Velbrin IMAP",
          "the library's name and documentation");
    SysFreeString(name);
    SysFreeString(doc);
    static const char *const order[] = {
        "_IVelbrinImapEvents", "VelbrinImap",    "IVelbrinImap",   "IMailboxes",      "IMessageSet",
        "IVelbrinEmail2",      "IVelbrinCert",   "IPublicKey",     "IPrivateKey",     "IVlDateTime",
        "IVelbrinCSP",         "IVlStringArray", "IVelbrinMime",   "IVelbrinEmailBundle2", "IVelbrinSshKey",
        "mailboxes",           "messageSet"};
    std::string got;
    // Both sequences are joined with spaces and compared as one text, so a missing, added or moved
    // type shows in a single failure detail.
    for (UINT i = 0; i < lib->GetTypeInfoCount(); ++i) {
        BSTR n = nullptr;
        lib->GetDocumentation(i, &n, nullptr, nullptr, nullptr);
        got += (i ? " " : "") + narrowText(n);
        SysFreeString(n);
    }
    std::string want;
    for (size_t i = 0; i < sizeof order / sizeof order[0]; ++i) want += (i ? " " : "") + std::string(order[i]);
    check(got == want, "the seventeen type descriptions in order", std::wstring(got.begin(), got.end()));
    for (const ListedInterface &li : kListed) {
        ITypeInfo *ti = nullptr;
        std::wstring wide(li.name, li.name + std::strlen(li.name));
        MEMBERID mid = 0;
        // Goes in as the number of matches wanted and comes out as the number found, hence the
        // test for 0 below.
        USHORT found = 1;
        // FindName takes a writable buffer, so it gets the local wide copy and not the string
        // constant from the table.
        LPOLESTR n = const_cast<LPOLESTR>(wide.c_str());
        if (FAILED(lib->FindName(n, 0, &ti, &mid, &found)) || found == 0) {
            check(false, li.name);
            continue;
        }
        TYPEATTR *ta = nullptr;
        ti->GetTypeAttr(&ta);
        // Copied out because ReleaseTypeAttr frees the structure it sits in.
        GUID iid = ta->guid;
        ti->ReleaseTypeAttr(ta);
        ti->Release();
        compareMembers(lib, iid, li.name, li.members, li.count);
    }
    lib->Release();
}

// The object's own answers about its type and class.
void classInformation(IDispatch *imap) {
    // These answers need the registered type library: one description at index 0, and an error for
    // the next index.
    UINT n = 0;
    check(SUCCEEDED(imap->GetTypeInfoCount(&n)) && n == 1, "GetTypeInfoCount is 1");
    ITypeInfo *ti = nullptr;
    check(SUCCEEDED(imap->GetTypeInfo(0, LOCALE_USER_DEFAULT, &ti)) && ti, "GetTypeInfo(0)");
    if (ti) {
        TYPEATTR *ta = nullptr;
        ti->GetTypeAttr(&ta);
        check(ta->guid == kImapIid && (ta->wTypeFlags & TYPEFLAG_FDUAL), "GetTypeInfo describes IVelbrinImap");
        ti->ReleaseTypeAttr(ta);
        ti->Release();
    }
    check(imap->GetTypeInfo(1, 0, &ti) == DISP_E_BADINDEX, "GetTypeInfo(1) is DISP_E_BADINDEX");
    IProvideClassInfo2 *pci = nullptr;
    check(SUCCEEDED(imap->QueryInterface(IID_IProvideClassInfo2, reinterpret_cast<void **>(&pci))) && pci,
          "IProvideClassInfo2");
    if (pci) {
        ITypeInfo *ci = nullptr;
        bool ok = SUCCEEDED(pci->GetClassInfo(&ci)) && ci;
        if (ok) {
            TYPEATTR *ta = nullptr;
            ci->GetTypeAttr(&ta);
            // Both the id and the kind are tested, so a description of the interface in place of
            // the class would fail.
            ok = ta->guid == kImapClsid && ta->typekind == TKIND_COCLASS;
            ci->ReleaseTypeAttr(ta);
            ci->Release();
        }
        check(ok, "GetClassInfo is the coclass VelbrinImap");
        GUID g = {};
        check(SUCCEEDED(pci->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &g)) && g == kEventsIid,
              "GetGUID gives _IVelbrinImapEvents");
        pci->Release();
    }
    ISupportErrorInfo *sei = nullptr;
    // The second question, about IDispatch, makes sure that the object doesn't simply answer S_OK
    // for every id.
    check(SUCCEEDED(imap->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void **>(&sei))) && sei &&
              sei->InterfaceSupportsErrorInfo(kImapIid) == S_OK &&
              sei->InterfaceSupportsErrorInfo(IID_IDispatch) == S_FALSE,
          "ISupportErrorInfo answers for IVelbrinImap only");
    if (sei) sei->Release();

    // The message set's class information has no source interface.
    IUnknown *set = nullptr;
    CoCreateInstance(kMessageSetClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void **>(&set));
    // The pointer was released above; it is cleared so that the test below can't take the old
    // value for an answer when there is no set.
    pci = nullptr;
    if (set) set->QueryInterface(IID_IProvideClassInfo2, reinterpret_cast<void **>(&pci));
    check(pci != nullptr, "the message set answers IProvideClassInfo2");
    if (pci) {
        ITypeInfo *ci = nullptr;
        bool ok = SUCCEEDED(pci->GetClassInfo(&ci)) && ci;
        if (ok) {
            TYPEATTR *ta = nullptr;
            ci->GetTypeAttr(&ta);
            ok = ta->guid == kMessageSetClsid;
            ci->ReleaseTypeAttr(ta);
            ci->Release();
        }
        // Preset to a real id, so that GUID_NULL afterwards shows that the refused call cleared
        // its output.
        GUID g = kEventsIid;
        check(ok && FAILED(pci->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &g)) && g == GUID_NULL,
              "the message set's class is messageSet, without a source interface");
        pci->Release();
    }
    // A script's named argument finds the getter's parameter by its name.
    IDispatch *setDispatch = nullptr;
    if (set) set->QueryInterface(IID_IDispatch, reinterpret_cast<void **>(&setDispatch));
    if (setDispatch) {
        // The member's name comes first and its parameters' names follow. A parameter's id is its
        // position counted from 0, so bVal has to give 0 beside the DISPID 3 of HasUids.
        LPOLESTR names[2] = {const_cast<LPOLESTR>(L"HasUids"), const_cast<LPOLESTR>(L"bVal")};
        DISPID ids[2] = {DISPID_UNKNOWN, DISPID_UNKNOWN};
        HRESULT hr = setDispatch->GetIDsOfNames(IID_NULL, names, 2, LOCALE_USER_DEFAULT, ids);
        check(hr == S_OK && ids[0] == 3 && ids[1] == 0, "HasUids names its parameter bVal");
        setDispatch->Release();
    }
    if (set) set->Release();
}

// The connection points and the connections, enumerated.
void connectionEnumerations(IDispatch *imap, IDispatch *sink) {
    // Leaves the sink without any connection at the end; main checks afterwards that its reference
    // count is back at 1.
    IConnectionPointContainer *cpc = nullptr;
    imap->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void **>(&cpc));
    if (!cpc) return check(false, "IConnectionPointContainer for the enumerations");
    IEnumConnectionPoints *points = nullptr;
    check(SUCCEEDED(cpc->EnumConnectionPoints(&points)) && points, "EnumConnectionPoints");
    std::vector<IID> iids;
    IConnectionPoint *events = nullptr;
    if (points) {
        IConnectionPoint *cp[4] = {};
        ULONG got = 0;
        // Four are requested and two exist, so success here means S_FALSE with a count of 2.
        HRESULT hr = points->Next(4, cp, &got);
        check(hr == S_FALSE && got == 2, "two connection points");
        for (ULONG i = 0; i < got; ++i) {
            IID iid = {};
            cp[i]->GetConnectionInterface(&iid);
            iids.push_back(iid);
            if (iid == kEventsIid && !events) {
                // The events point is needed after this loop, which releases every pointer it was
                // given, so it takes a reference of its own.
                events = cp[i];
                events->AddRef();
            }
            cp[i]->Release();
        }
        check(iids.size() == 2 && iids[0] == IID_IPropertyNotifySink && iids[1] == kEventsIid,
              "IPropertyNotifySink, then _IVelbrinImapEvents");
        points->Reset();
        IEnumConnectionPoints *clone = nullptr;
        // After Skip(1) the clone stands at the second point: its first Next must give the events
        // interface and the following one must reach the end.
        check(SUCCEEDED(points->Skip(1)) && SUCCEEDED(points->Clone(&clone)) && clone, "Skip and Clone");
        if (clone) {
            IConnectionPoint *cp1 = nullptr;
            IID iid = {};
            check(clone->Next(1, &cp1, nullptr) == S_OK && cp1 && SUCCEEDED(cp1->GetConnectionInterface(&iid)) &&
                      iid == kEventsIid && clone->Next(1, &cp1, nullptr) == S_FALSE,
                  "a clone goes on from the position");
            if (cp1) cp1->Release();
            clone->Release();
        }
        points->Release();
    }
    if (events) {
        // The same sink connects three times and gets three cookies. With the middle one removed,
        // the enumeration must list exactly c1 and c3, in that order.
        DWORD c1 = 0, c2 = 0, c3 = 0;
        events->Advise(sink, &c1);
        events->Advise(sink, &c2);
        events->Advise(sink, &c3);
        events->Unadvise(c2);
        IEnumConnections *conns = nullptr;
        check(SUCCEEDED(events->EnumConnections(&conns)) && conns, "EnumConnections");
        if (conns) {
            CONNECTDATA cd[4] = {};
            ULONG got = 0;
            conns->Next(4, cd, &got);
            check(got == 2 && cd[0].dwCookie == c1 && cd[1].dwCookie == c3 && cd[0].pUnk && cd[1].pUnk,
                  "the live connections with their cookies");
            // Each entry came with a reference to the sink, which the receiver has to release.
            for (ULONG i = 0; i < got; ++i) cd[i].pUnk->Release();
            conns->Release();
        }
        // The two remaining connections each hold the sink, and would otherwise still do so after
        // it leaves the caller's scope.
        events->Unadvise(c1);
        events->Unadvise(c3);
        events->Release();
    }
    cpc->Release();
}

// The resources of the library file: type library, both bitmaps, the
// manifest and the version block.
void resources() {
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring dll(exe);
    // Looks for the library beside the program: everything up to and including the last separator
    // is kept and the file name appended.
    dll = dll.substr(0, dll.find_last_of(L"\\/") + 1) + L"velbrinimap.dll";
    // Loaded as data only: the resources can be read, but none of the library's code runs, DllMain
    // included.
    HMODULE m = LoadLibraryExW(dll.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    check(m != nullptr, "the library loads as a data file");
    if (!m) return;
    check(FindResourceW(m, MAKEINTRESOURCEW(1), L"TYPELIB") != nullptr, "resource TYPELIB 1");
    // The registry scripts of the three classes, in object-map order.
    static const wchar_t *const classIds[] = {L"{F89911B7-0613-41A5-A7D3-BD8DD983467B}",
                                              L"{D785F5CA-030C-42DD-BC06-AC8E5283899B}",
                                              L"{A1652074-4B31-45A3-A105-97C10E650E3A}"};
    for (int i = 0; i < 3; ++i) {
        // The ids run from 101 to 103 in step with classIds, so the order of that array matters.
        HRSRC r = FindResourceW(m, MAKEINTRESOURCEW(101 + i), L"REGISTRY");
        std::string script;
        // Resource data has no terminating zero, so its length comes from SizeofResource. A
        // missing resource leaves script empty, and the check below fails.
        if (r) script.assign(static_cast<const char *>(LockResource(LoadResource(m, r))), SizeofResource(m, r));
        std::string clsid = narrowText(classIds[i]);
        // rfind with position 0 can match only at the very start, so this tests that the script
        // begins with HKCR.
        check(script.rfind("HKCR", 0) == 0 && script.find("ForceRemove " + clsid) != std::string::npos &&
                  script.find("InprocServer32 = s '%MODULE%'") != std::string::npos &&
                  script.find("NoRemove CLSID") != std::string::npos,
              (std::string("resource REGISTRY ") + std::to_string(101 + i) + " registers " + clsid).c_str());
    }
    for (int id : {215, 216}) {
        HRSRC r = FindResourceW(m, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(2));
        const BITMAPINFOHEADER *bi = r ? static_cast<const BITMAPINFOHEADER *>(LockResource(LoadResource(m, r))) : nullptr;
        // A bitmap resource begins directly with its info header. At 8 bits per pixel, a colour
        // count of 0 means the full table of 256, so both spellings are accepted.
        check(bi && bi->biWidth == 32 && bi->biHeight == 32 && bi->biBitCount == 8 &&
                  (bi->biClrUsed == 0 || bi->biClrUsed == 256),
              (std::string("bitmap ") + std::to_string(id) + " is 32 by 32 with 256 colours").c_str());
    }
    HRSRC mr = FindResourceW(m, MAKEINTRESOURCEW(2), MAKEINTRESOURCEW(24));
    std::string manifest;
    if (mr) manifest.assign(static_cast<const char *>(LockResource(LoadResource(m, mr))), SizeofResource(m, mr));
    check(manifest.find("requestedExecutionLevel level=\"asInvoker\"") != std::string::npos,
          "the manifest asks for asInvoker");
    FreeLibrary(m);

    // The size is 0 when there is no version block, and ok then becomes false before the empty
    // buffer is used.
    DWORD handle = 0, size = GetFileVersionInfoSizeW(dll.c_str(), &handle);
    std::vector<char> block(size);
    bool ok = size && GetFileVersionInfoW(dll.c_str(), 0, size, block.data());
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT len = 0;
    // Each half holds two 16-bit numbers: 0x00010000 is 1 and 0, and the zero low half is 0 and 0,
    // together 1.0.0.0.
    ok = ok && VerQueryValueW(block.data(), L"\\", reinterpret_cast<void **>(&fixed), &len) && fixed &&
         fixed->dwFileVersionMS == 0x00010000 && fixed->dwFileVersionLS == 0;
    check(ok, "the version block says 1.0.0.0");
    void *value = nullptr;
    // Only the presence of the entry counts; its value isn't read. The test of size keeps the
    // query away from an empty block.
    check(size && VerQueryValueW(block.data(), L"\\StringFileInfo\\040904B0\\OLESelfRegister", &value, &len),
          "the version block marks the library self-registering");
}

// A variant that clears itself.
struct Var {
    VARIANT v;
    Var() { VariantInit(&v); }
    explicit Var(long n) {
        VariantInit(&v);
        v.vt = VT_I4;
        v.lVal = n;
    }
    explicit Var(const wchar_t *s) {
        VariantInit(&v);
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocString(s);
    }
    // Copying is forbidden because two Vars holding the same string or object would both clear it.
    Var(const Var &) = delete;
    Var &operator=(const Var &) = delete;
    ~Var() { VariantClear(&v); }
    // A VT_BOOL that is true is stored as -1 and is returned as 1. Any other type gives -9999,
    // which no check expects, so an empty result can't pass for 0.
    long asLong() const { return v.vt == VT_I4 ? v.lVal : v.vt == VT_BOOL ? (v.boolVal ? 1 : 0) : -9999; }
    std::wstring asText() const {
        return v.vt == VT_BSTR && v.bstrVal ? std::wstring(v.bstrVal) : std::wstring();
    }
    IDispatch *asDispatch() const { return v.vt == VT_DISPATCH ? v.pdispVal : nullptr; }
};

DISPID idOf(IDispatch *d, const wchar_t *name) {
    // The start value is what a caller sees when the lookup fails without writing an id.
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR n = const_cast<LPOLESTR>(name);
    d->GetIDsOfNames(IID_NULL, &n, 1, LOCALE_USER_DEFAULT, &id);
    return id;
}

// Arguments in call order; the frame holds them last first.
HRESULT invoke(IDispatch *d, const wchar_t *name, WORD flags, std::vector<VARIANT> args, Var *result) {
    // For Login(user, pass) the frame holds pass at index 0 and user at index 1. The entries are
    // shallow copies that nobody clears here.
    std::vector<VARIANT> rev(args.rbegin(), args.rend());
    DISPPARAMS dp = {rev.empty() ? nullptr : rev.data(), nullptr, static_cast<UINT>(rev.size()), 0};
    DISPID put = DISPID_PROPERTYPUT;
    // The value of a put must be named with this reserved id. The variable lives until Invoke
    // returns, as dp only points to it.
    if (flags == DISPATCH_PROPERTYPUT) {
        dp.rgdispidNamedArgs = &put;
        dp.cNamedArgs = 1;
    }
    return d->Invoke(idOf(d, name), IID_NULL, LOCALE_USER_DEFAULT, flags, &dp, result ? &result->v : nullptr,
                     nullptr, nullptr);
}

long callLong(IDispatch *d, const wchar_t *name, std::vector<VARIANT> args) {
    Var r;
    HRESULT hr = invoke(d, name, DISPATCH_METHOD, args, &r);
    // A call that fails in Invoke gives -1, which differs from the 0 a method returns for its own
    // failure; checks for 0 thus prove that the method really ran.
    return SUCCEEDED(hr) ? r.asLong() : -1;
}

// The HRESULT is dropped: a failed get and a value that isn't a string both read as empty text.
std::wstring getText(IDispatch *d, const wchar_t *name) {
    Var r;
    invoke(d, name, DISPATCH_PROPERTYGET, {}, &r);
    return r.asText();
}

// The Var must outlive the call that uses the copy, and the copy must not be cleared.
VARIANT arg(const Var &v) {
    return v.v;  // a shallow copy: the Var keeps ownership
}

// The event sink: counts what the object fires and keeps the progress names.
struct Sink : IDispatch {
    // The 1 stands for the owner on the stack. Release never deletes, so a count above 1 after use
    // means that somebody still holds the sink.
    LONG refs = 1;
    int percentDone = 0, abortChecks = 0;
    std::vector<std::wstring> infoNames;
    // Set by any event with an unknown id or unexpected arguments and never reset, so one look at
    // the end covers the whole run.
    bool badFrame = false;

    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override {
        // The events interface is answered with the IDispatch pointer, because a dispinterface is
        // called only through Invoke.
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == kEventsIid) {
            *ppv = static_cast<IDispatch *>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Interlocked, so that counting stays right when references are taken and dropped on different
    // threads.
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&refs); }
    STDMETHODIMP_(ULONG) Release() override { return InterlockedDecrement(&refs); }  // lives on the stack
    STDMETHODIMP GetTypeInfoCount(UINT *n) override {
        *n = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo **) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR *, UINT, LCID, DISPID *) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS *p, VARIANT *, EXCEPINFO *,
                        UINT *) override {
        switch (id) {
            case 1:  // PercentDone(long)
                ++percentDone;
                break;
            case 2:  // AbortCheck(long *abort): a by-reference long, left at "go on"
                ++abortChecks;
                if (p->cArgs != 1 || p->rgvarg[0].vt != (VT_BYREF | VT_I4)) badFrame = true;
                break;
            case 3:  // ProgressInfo(name, value)
                // The arguments arrive last first: the name is at index 1 and the value at index
                // 0. The types are tested before bstrVal is read.
                if (p->cArgs != 2 || p->rgvarg[1].vt != VT_BSTR || p->rgvarg[0].vt != VT_BSTR)
                    badFrame = true;
                else
                    infoNames.push_back(p->rgvarg[1].bstrVal ? p->rgvarg[1].bstrVal : L"");
                break;
            default:
                badFrame = true;
        }
        // Even a malformed event is answered with S_OK; the fault is reported later through
        // badFrame.
        return S_OK;
    }
    bool saw(const wchar_t *name) const {
        for (auto &n : infoNames)
            if (n == name) return true;
        return false;
    }
};

std::wstring widen(const char *s) {
    // With -1 as the length the count includes the final zero: "INBOX" gives 6, and the string is
    // made 5 long.
    int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
    std::wstring w(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1) MultiByteToWideChar(CP_UTF8, 0, s, -1, &w[0], n);
    return w;
}

void session(IDispatch *imap, long port, const std::wstring &box) {
    // A refused connection is a failure with the reason in the log.
    {
        // Nothing is expected to listen on port 1, so the connection should be refused. The same
        // object is used afterwards for the real session, which shows that a failed Connect
        // doesn't spoil it.
        Var badPort(1L);
        invoke(imap, L"Port", DISPATCH_PROPERTYPUT, {arg(badPort)}, nullptr);
        Var host(L"127.0.0.1");
        check(callLong(imap, L"Connect", {arg(host)}) == 0, "Connect to a closed port fails");
        std::wstring log = getText(imap, L"LastErrorText");
        check(log.find(L"WSAECONNREFUSED") != std::wstring::npos, "the refusal is in LastErrorText", log);
    }
    Var portVar(port);
    invoke(imap, L"Port", DISPATCH_PROPERTYPUT, {arg(portVar)}, nullptr);

    IConnectionPointContainer *cpc = nullptr;
    IConnectionPoint *cp = nullptr;
    // The object holds a pointer to this stack variable from Advise on, so Unadvise has to come
    // before the function ends.
    Sink sink;
    DWORD cookie = 0;
    check(SUCCEEDED(imap->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void **>(&cpc))),
          "IConnectionPointContainer");
    if (cpc) check(SUCCEEDED(cpc->FindConnectionPoint(kEventsIid, &cp)), "FindConnectionPoint(events)");
    if (cp) check(SUCCEEDED(cp->Advise(static_cast<IDispatch *>(&sink), &cookie)) && cookie != 0, "Advise");

    Var host(L"127.0.0.1"), user(L"alice"), pass(L"secret1");
    check(callLong(imap, L"Connect", {arg(host)}) == 1, "Connect", getText(imap, L"LastErrorText"));
    check(callLong(imap, L"Login", {arg(user), arg(pass)}) == 1, "Login", getText(imap, L"LastErrorText"));
    // The sink was connected before Connect and Login, so the commands those sent must have
    // reached it by now.
    check(sink.saw(L"ImapCmdSent") && !sink.badFrame, "events reach the sink with their arguments");

    Var boxVar(box.c_str());
    check(callLong(imap, L"CreateMailbox", {arg(boxVar)}) == 1, "CreateMailbox",
          getText(imap, L"LastErrorText"));
    Var mime(
        L"From: Alice <alice@example.test>\r\nTo: Bob <bob@example.test>\r\n"
        L"Subject: =?utf-8?B?R3LDvMOfZSDigqw=?=\r\nMIME-Version: 1.0\r\n"
        L"Content-Type: text/plain; charset=utf-8\r\n\r\nHello from Wine\r\n");
    check(callLong(imap, L"AppendMime", {arg(boxVar), arg(mime)}) == 1, "AppendMime",
          getText(imap, L"LastErrorText"));
    // The message is appended first and the mailbox selected afterwards, so the selection already
    // contains it for the search and the fetches below.
    check(callLong(imap, L"SelectMailbox", {arg(boxVar)}) == 1, "SelectMailbox",
          getText(imap, L"LastErrorText"));

    Var empty(L""), star(L"*"), list;
    HRESULT hr = invoke(imap, L"ListMailboxes", DISPATCH_METHOD, {arg(empty), arg(star)}, &list);
    bool found = false;
    if (SUCCEEDED(hr) && list.asDispatch()) {
        Var count;
        invoke(list.asDispatch(), L"Count", DISPATCH_PROPERTYGET, {}, &count);
        // If Count can't be read, asLong gives -9999 and the loop doesn't run, so the check after
        // it fails cleanly.
        for (long i = 0; i < count.asLong(); ++i) {
            Var idx(i), name;
            invoke(list.asDispatch(), L"GetName", DISPATCH_METHOD, {arg(idx)}, &name);
            found |= name.asText() == box;
        }
    }
    check(found, "ListMailboxes names the new mailbox");

    Var all(L"ALL"), uid(1L), set;
    hr = invoke(imap, L"Search", DISPATCH_METHOD, {arg(all), arg(uid)}, &set);
    // Stays empty when the search gives no object, and an empty Var reads as -9999, not 1.
    Var setCount;
    if (SUCCEEDED(hr) && set.asDispatch())
        invoke(set.asDispatch(), L"Count", DISPATCH_PROPERTYGET, {}, &setCount);
    // Exactly one match is expected, so the mailbox named on the command line must not have held
    // messages before.
    check(setCount.asLong() == 1, "Search ALL finds the one message");

    Var one(1L), byNumber(0L), email;
    hr = invoke(imap, L"FetchSingle", DISPATCH_METHOD, {arg(one), arg(byNumber)}, &email);
    check(SUCCEEDED(hr) && email.asDispatch(), "FetchSingle gives an e-mail object",
          getText(imap, L"LastErrorText"));
    if (email.asDispatch()) {
        // The header was sent in encoded form; the e-mail object must return it as readable text,
        // including the characters outside ASCII.
        std::wstring subject = getText(email.asDispatch(), L"Subject");
        check(subject == L"Gr\u00fc\u00dfe \u20ac", "the fetched Subject is decoded", subject);
    }
    Var mimeOut;
    hr = invoke(imap, L"FetchSingleAsMime", DISPATCH_METHOD, {arg(one), arg(byNumber)}, &mimeOut);
    check(SUCCEEDED(hr) && mimeOut.asText().find(L"Hello from Wine") != std::wstring::npos,
          "FetchSingleAsMime gives the message");

    if (cp) {
        check(SUCCEEDED(cp->Unadvise(cookie)), "Unadvise");
        // Logout is chosen to follow because it would cause further events; an unchanged count
        // proves that the disconnected sink hears none of them.
        size_t heard = sink.infoNames.size();
        callLong(imap, L"Logout", {});
        check(sink.infoNames.size() == heard, "no events after Unadvise");
        // The cookie was used up by the first call, so it must no longer name a connection.
        check(cp->Unadvise(cookie) == CONNECT_E_NOCONNECTION, "a second Unadvise is refused");
        cp->Release();
    }
    if (cpc) cpc->Release();
    callLong(imap, L"Disconnect", {});
    // Back to the starting count, so the stack object can go out of scope without leaving a
    // pointer to it behind.
    check(sink.refs == 1, "the object keeps no reference to the sink");
}

// A client in the multithreaded apartment gets the apartment-model object
// through the system's marshalling by the registered type library: IDispatch
// calls, vtable calls of the dual interface, the failure log, and events
// coming back from the object's apartment into this one.
void fromTheMultithreadedApartment(const CLSID &clsid) {
    // Must run on a thread of its own, as the main thread has already joined a single-threaded
    // apartment and can't change it.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    IDispatch *imap = nullptr;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                  reinterpret_cast<void **>(&imap));
    check(SUCCEEDED(hr) && imap, "CoCreateInstance from the multithreaded apartment", std::to_wstring(hr));
    if (imap) {
        Var badPort(1L), host(L"127.0.0.1"), got;
        invoke(imap, L"Port", DISPATCH_PROPERTYPUT, {arg(badPort)}, nullptr);
        invoke(imap, L"Port", DISPATCH_PROPERTYGET, {}, &got);
        check(got.asLong() == 1, "a property across apartments");

        // The library is registered under its locale 0x0409 only. Wine 8's
        // marshaller asks for the language-neutral registration and finds
        // none, so there the interfaces it would marshal from the library
        // (the dual interface, and the events on the sink's side) cannot
        // cross; the system's own marshaller is what these checks are for.
        BSTR neutralPath = nullptr;
        const bool marshallerFinds = SUCCEEDED(QueryPathOfRegTypeLib(kLibid, 1, 0, 0, &neutralPath));
        // SysFreeString accepts null, so this holds when the query failed as well.
        SysFreeString(neutralPath);
        // Counts the result only where the marshaller can find the library. Elsewhere a skip line
        // is printed and neither counter moves, so the totals differ between systems.
        auto crossing = [&](bool ok, const char *what, const std::wstring &detail = std::wstring()) {
            if (marshallerFinds)
                check(ok, what, detail);
            else
                std::printf("skip %s (no language-neutral registration for the marshaller)\n", what);
        };
        IVelbrinImapVtbl *early = nullptr;
        hr = imap->QueryInterface(kImapIid, reinterpret_cast<void **>(&early));
        crossing(SUCCEEDED(hr) && early, "IVelbrinImap across apartments", std::to_wstring(hr));
        if (early) {
            LONG timeout = 0;
            // The value goes through one vtable slot and comes back through another, so a shifted
            // slot on either side would show.
            check(SUCCEEDED(early->put_ConnectTimeout(2345)) && SUCCEEDED(early->get_ConnectTimeout(&timeout)) &&
                      timeout == 2345,
                  "vtable calls across apartments");
            early->Release();
        }

        Sink sink;
        IConnectionPointContainer *cpc = nullptr;
        IConnectionPoint *cp = nullptr;
        DWORD cookie = 0;
        imap->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void **>(&cpc));
        if (cpc) cpc->FindConnectionPoint(kEventsIid, &cp);
        // Without a connection point the result is an error of its own, so the check below reports
        // a failure and no null pointer is used.
        hr = cp ? cp->Advise(static_cast<IDispatch *>(&sink), &cookie) : E_NOINTERFACE;
        crossing(SUCCEEDED(hr), "Advise across apartments", std::to_wstring(hr));
        // This one is counted everywhere, unlike the crossing checks, because it goes through
        // IDispatch alone and doesn't depend on the registered library.
        check(callLong(imap, L"Connect", {arg(host)}) == 0 &&
                  getText(imap, L"LastErrorText").find(L"WSAECONNREFUSED") != std::wstring::npos,
              "a method and its failure log across apartments");
        crossing(sink.saw(L"SocketConnect") && !sink.badFrame, "events reach a sink in the multithreaded apartment");
        if (cp) {
            // Ends the connection before the sink, which lives in this block, is destroyed.
            cp->Unadvise(cookie);
            cp->Release();
        }
        if (cpc) cpc->Release();
        // All interface pointers have to be released before CoUninitialize closes this thread's
        // use of COM.
        imap->Release();
    }
    CoUninitialize();
}

}  // namespace

int main(int argc, char **argv) {
    // Both arguments are needed. The exit code is 2 for wrong usage, 1 if any check failed and 0
    // otherwise.
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PORT MAILBOX\n", argv[0]);
        return 2;
    }
    long port = std::strtol(argv[1], nullptr, 10);
    std::wstring box = widen(argv[2]);
    // Puts the main thread in a single-threaded apartment, where the checks up to the last one use
    // the object directly.
    CoInitialize(nullptr);

    CLSID clsid = {}, viaCurVer = {};
    check(SUCCEEDED(CLSIDFromProgID(L"Velbrin.Imap", &clsid)), "CLSIDFromProgID(Velbrin.Imap)");
    check(SUCCEEDED(CLSIDFromProgID(L"VelbrinImap.VelbrinImap", &viaCurVer)) && viaCurVer == clsid,
          "the version-independent ProgID names the same class");
    IDispatch *imap = nullptr;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                  reinterpret_cast<void **>(&imap));
    check(SUCCEEDED(hr) && imap, "CoCreateInstance(IDispatch)");
    if (imap) {
        // The third comparison is needed because two failed lookups would also be equal, both
        // being DISPID_UNKNOWN.
        check(idOf(imap, L"port") == idOf(imap, L"PORT") && idOf(imap, L"Port") != DISPID_UNKNOWN,
              "names are found without regard to case");
        // Starts at 0, so the DISPID_UNKNOWN expected below must have been written by the object.
        DISPID id = 0;
        LPOLESTR bad = const_cast<LPOLESTR>(L"NoSuchMember");
        check(imap->GetIDsOfNames(IID_NULL, &bad, 1, 0, &id) == DISP_E_UNKNOWNNAME && id == DISPID_UNKNOWN,
              "an unknown name is DISP_E_UNKNOWNNAME");
        DISPPARAMS none = {nullptr, nullptr, 0, 0};
        check(imap->Invoke(0x7FFF0000, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr) ==
                  DISP_E_MEMBERNOTFOUND,
              "an unknown id is DISP_E_MEMBERNOTFOUND");

        Var n(4321L), got;
        invoke(imap, L"ConnectTimeout", DISPATCH_PROPERTYPUT, {arg(n)}, nullptr);
        invoke(imap, L"ConnectTimeout", DISPATCH_PROPERTYGET, {}, &got);
        check(got.asLong() == 4321, "a long property round trip");
        // Besides accented letters the text has a character outside the basic plane, which takes
        // two UTF-16 units and would show a broken conversion.
        const wchar_t *text = L"gr\u00fc\u00df dich \u20ac \U0001F600";
        Var t(text);
        invoke(imap, L"Domain", DISPATCH_PROPERTYPUT, {arg(t)}, nullptr);
        check(getText(imap, L"Domain") == text, "a string property round trip keeps non-ASCII text",
              getText(imap, L"Domain"));

        classInformation(imap);
        {
            // The sink has a block of its own, so its count is checked before it is destroyed and
            // before the session starts.
            Sink counted;
            connectionEnumerations(imap, &counted);
            check(counted.refs == 1, "the enumerations keep no reference to the sink");
        }
        session(imap, port, box);
        // A live object keeps the server loaded; once the last one is gone the
        // runtime may unload it, and a later creation loads it again.
        CoFreeUnusedLibrariesEx(0, 0);
        check(GetModuleHandleW(L"velbrinimap.dll") != nullptr, "a live object keeps the server loaded");
        // A result of 0 also shows that the helpers above gave back every reference they took on
        // the object.
        check(imap->Release() == 0, "the last Release frees the object");
        // A delay of 0 asks for the unload at once, so that the next check doesn't have to wait.
        CoFreeUnusedLibrariesEx(0, 0);
        check(GetModuleHandleW(L"velbrinimap.dll") == nullptr, "the server is unloaded when nothing is left");
        IDispatch *again = nullptr;
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                              reinterpret_cast<void **>(&again));
        check(SUCCEEDED(hr) && again, "a reloaded server creates objects again");
        if (again) {
            Var p;
            invoke(again, L"Port", DISPATCH_PROPERTYGET, {}, &p);
            // The first object had its port changed twice, so reading 143 here shows that settings
            // belong to the object and don't survive it.
            check(p.asLong() == 143, "a new object starts from the defaults");
            again->Release();
        }
    }
    // From here on no object of the main thread is needed; these checks read the registered
    // library and the file itself.
    typeLibrary();
    resources();
    std::thread mta(fromTheMultithreadedApartment, clsid);
    // Waiting here keeps the counters free of concurrent use and makes the totals below final.
    mta.join();
    CoUninitialize();
    std::printf("%d passed, %d failed\n", g_pass, g_fail);
    return g_fail != 0;
}
