/*
 * Drives automation objects the way a late-binding host does, for the tests. A call by name
 * becomes a DISPID through GetIDsOfNames, the arguments go to Invoke as VARIANTs, and the answer
 * comes back in a Var that owns it. The registry must be set up before an object is created,
 * because creation looks its ProgID up there. The same registry can be walked and turned into text
 * for comparison, and both modules are detached when the whole test program ends.
 */
#include "tests/com/ComTestHost.h"

#include <vector>

#include "com/XStringCom.h"

namespace comtest {

std::u16string u16(const char *utf8) {
    XStringCom s;
    s.setFromUtf8(utf8);
    BSTR b = s.toBstr();
    // The length is taken from the BSTR itself, so text after an embedded zero is kept; the copy
    // has to be made before the free.
    std::u16string out(b, SysStringLen(b));
    SysFreeString(b);
    return out;
}

std::string utf8(const std::u16string &s) {
    XStringCom x;
    x.setFromUtf16N(s.data(), static_cast<uint32_t>(s.size()));
    return x.getUtf8();
}

Var::Var(const char *text) {
    VariantInit(&v);
    v.vt = VT_BSTR;
    std::u16string s = u16(text);
    v.bstrVal = SysAllocStringLen(s.data(), static_cast<uint32_t>(s.size()));
}

// Converts into a separate VARIANT, so v keeps its own type. INT32_MIN reports a failed
// conversion, so a real value of INT32_MIN can't be told from a failure.
int32_t Var::asInt() const {
    VARIANT t;
    VariantInit(&t);
    if (FAILED(VariantChangeType(&t, &v, 0, VT_I4))) return INT32_MIN;
    return t.lVal;
}

std::u16string Var::asU16() const {
    if (v.vt != VT_BSTR || !v.bstrVal) return u"";
    return std::u16string(v.bstrVal, SysStringLen(v.bstrVal));
}

std::string Var::asUtf8() const {
    return utf8(asU16());
}

static DISPID idOf(IDispatch *obj, const char *name, HRESULT *hr) {
    std::u16string n = u16(name);
    OLECHAR *names[1] = {&n[0]};
    DISPID id = DISPID_UNKNOWN;
    HRESULT r = obj->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (hr) *hr = r;
    return SUCCEEDED(r) ? id : DISPID_UNKNOWN;
}

static Var invokeBy(IDispatch *obj, const char *name, uint16_t flags, std::initializer_list<Var> args,
                    HRESULT *hr) {
    Var result;
    HRESULT r;
    DISPID id = idOf(obj, name, &r);
    // A name that isn't found ends here: the caller gets an empty Var and the lookup's HRESULT,
    // and Invoke is not reached.
    if (FAILED(r)) {
        if (hr) *hr = r;
        return result;
    }
    // The last argument first, as Invoke expects them.
    std::vector<VARIANT> rg(args.size());
    // Counting down before each store reverses the order: with two arguments the first lands in
    // rg[1] and the second in rg[0]. The copies are shallow, so rg is never cleared and args keeps
    // ownership.
    size_t i = args.size();
    for (const Var &a : args) rg[--i] = a.v;
    DISPPARAMS dp = {rg.empty() ? nullptr : rg.data(), nullptr, static_cast<uint32_t>(rg.size()), 0};
    r = obj->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &dp, &result.v, nullptr, nullptr);
    if (hr) *hr = r;
    return result;
}

Var call(IDispatch *obj, const char *name, std::initializer_list<Var> args, HRESULT *hr) {
    return invokeBy(obj, name, DISPATCH_METHOD, args, hr);
}

Var get(IDispatch *obj, const char *name, HRESULT *hr) {
    return invokeBy(obj, name, DISPATCH_PROPERTYGET, {}, hr);
}

HRESULT put(IDispatch *obj, const char *name, const Var &value) {
    HRESULT r;
    DISPID id = idOf(obj, name, &r);
    if (FAILED(r)) return r;
    VARIANT arg = value.v;
    // A property put passes its new value as a named argument with this reserved id, hence one
    // argument and one name in the frame.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS dp = {&arg, &named, 1, 1};
    return obj->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &dp, nullptr, nullptr,
                       nullptr);
}

void setUpRegistry(bool withSiblings) {
    plat::registryResetForTest();
    DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
    ASSERT_EQ(DllRegisterServer(), S_OK);
    sibling::DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
    // The sibling module is attached either way but registered only on request, which lets a test
    // run with its classes absent from the registry.
    if (withSiblings) ASSERT_EQ(sibling::DllRegisterServer(), S_OK);
    if (plat::comThreadInitCount() == 0) CoInitialize(nullptr);
}

IDispatch *create(const char *progId, HRESULT *hr) {
    CLSID clsid;
    std::u16string p = u16(progId);
    HRESULT r = CLSIDFromProgID(p.c_str(), &clsid);
    IDispatch *d = nullptr;
    if (SUCCEEDED(r))
        r = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                             reinterpret_cast<void **>(&d));
    if (hr) *hr = r;
    return d;
}

static void dumpKey(plat::RegKey parent, const std::string &path, std::vector<std::string> &lines) {
    plat::RegKey key = 0;
    if (plat::regOpenKeyExA(parent, path.c_str(), 0, plat::kKeyRead, &key) != 0) return;
    lines.push_back(path);
    for (const char *name : {"", "ThreadingModel", "Version"}) {
        uint32_t type = 0, size = 0;
        if (plat::regQueryValueExA(key, name, &type, nullptr, &size) == 0) {
            // The first query only asked for the size; the extra zero byte ends the text even if
            // the stored value has no terminator.
            std::vector<uint8_t> buf(size + 1, 0);
            plat::regQueryValueExA(key, name, &type, buf.data(), &size);
            lines.push_back(path + " [" + name + "] = " + reinterpret_cast<const char *>(buf.data()));
        }
    }
    std::vector<std::string> children;
    std::string child;
    for (uint32_t i = 0; plat::regEnumKeyA(key, i, child) == 0; ++i) children.push_back(child);
    // The handle is closed before the recursion. Each child is opened again from parent by its
    // full path, such as A\B, so deep trees don't pile up open handles.
    plat::regCloseKey(key);
    for (auto &c : children) dumpKey(parent, path.empty() ? c : path + "\\" + c, lines);
}

std::string dumpClassesRoot() {
    std::vector<std::string> lines;
    std::vector<std::string> top;
    std::string child;
    for (uint32_t i = 0; plat::regEnumKeyA(plat::kHkeyClassesRoot, i, child) == 0; ++i) top.push_back(child);
    for (auto &t : top) dumpKey(plat::kHkeyClassesRoot, t, lines);
    std::string out;
    for (auto &l : lines) out += l + "\n";
    return out;
}

}  // namespace comtest

namespace {
// The process "unloads" both modules when the tests end, as a loader would:
// their cached class objects are released.
struct ModulesUnload : public ::testing::Environment {
    void TearDown() override {
        DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
        sibling::DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
    }
};
// Registered during static initialisation, before the tests run; GoogleTest owns the object and
// calls TearDown after the last test.
const ::testing::Environment *const g_unload = ::testing::AddGlobalTestEnvironment(new ModulesUnload);
}  // namespace
