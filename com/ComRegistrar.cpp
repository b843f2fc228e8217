#include "com/ComRegistrar.h"

#include "platform/ComRegistryKeys.h"

#include <cstdio>

namespace {
HRESULT fromWin32(int32_t err) {
    return err == 0 ? S_OK : static_cast<HRESULT>(0x80070000u | (static_cast<uint32_t>(err) & 0xFFFF));
}
}  // namespace

int32_t ComRegistrar::setString(const std::string &path, const char *name, const char *value) {
    return plat::comRegSetString(path, name, value);
}

int32_t ComRegistrar::deleteTree(const std::string &path) {
    return plat::comRegDeleteTree(path);
}

HRESULT ComRegistrar::registerClass(const ClassScript &s, const std::string &modulePath, const GUID &libid) {
    const std::string clsid = plat::guidToRegistryString(*s.clsid);
    int32_t err = 0;
    auto put = [&](const std::string &path, const char *name, const char *value) {
        if (err == 0) err = setString(path, name, value);
    };
    for (int i = 0; i < 4; ++i) {
        const std::string p = s.progIds[i];
        bool versioned = (i % 2) == 0;
        put(p, nullptr, s.description);
        put(p + "\\CLSID", nullptr, clsid.c_str());
        if (versioned && s.insertable) put(p + "\\Insertable", nullptr, "");
        if (!versioned) put(p + "\\CurVer", nullptr, s.progIds[i - 1]);
    }
    const std::string key = "CLSID\\" + clsid;
    if (err == 0) err = deleteTree(key);
    put(key, nullptr, s.description);
    put(key + "\\ProgID", nullptr, s.progIds[0]);
    put(key + "\\VersionIndependentProgID", nullptr, s.progIds[1]);
    put(key + "\\Programmable", nullptr, nullptr);
    put(key + "\\InprocServer32", nullptr, modulePath.c_str());
    put(key + "\\InprocServer32", "ThreadingModel", "Apartment");
    put(key + "\\TypeLib", nullptr, plat::guidToRegistryString(libid).c_str());
    if (s.control) {
        put(key + "\\Control", nullptr, nullptr);
        put(key + "\\Insertable", nullptr, nullptr);
        std::string bitmap = modulePath + ", " + std::to_string(s.toolboxBitmap);
        put(key + "\\ToolboxBitmap32", nullptr, bitmap.c_str());
        put(key + "\\MiscStatus", nullptr, "0");
        put(key + "\\MiscStatus\\1", nullptr, "132497");
        put(key + "\\Version", nullptr, "1.0");
    }
    return fromWin32(err);
}

HRESULT ComRegistrar::unregisterClass(const ClassScript &s) {
    int32_t err = 0;
    for (int i = 0; i < 4 && err == 0; ++i) err = deleteTree(s.progIds[i]);
    if (err == 0) err = deleteTree("CLSID\\" + plat::guidToRegistryString(*s.clsid));
    return fromWin32(err);
}

HRESULT ComRegistrar::registerTypeLib(const GUID &libid, const char *doc, LCID lcid, const std::string &modulePath,
                                      const std::vector<InterfaceEntry> &interfaces) {
    const std::string lib = plat::guidToRegistryString(libid);
    const std::string key = "TypeLib\\" + lib + "\\1.0";
    char locale[16];
    std::snprintf(locale, sizeof locale, "%x", static_cast<unsigned>(lcid));
    const size_t slash = modulePath.find_last_of("\\/");
    const std::string folder = slash == std::string::npos ? std::string() : modulePath.substr(0, slash);
    int32_t err = setString(key, nullptr, doc);
    if (err == 0) err = setString(key + "\\" + locale + "\\win64", nullptr, modulePath.c_str());
    if (err == 0) err = setString(key + "\\FLAGS", nullptr, "0");
    if (err == 0) err = setString(key + "\\HELPDIR", nullptr, folder.c_str());
    for (auto &i : interfaces) {
        if (err != 0) break;
        const std::string ik = "Interface\\" + plat::guidToRegistryString(*i.iid);
        // The automation marshaller: PSDispatch for dispinterfaces, PSOAInterface for dual ones.
        const char *proxy = i.dispinterface ? "{00020420-0000-0000-C000-000000000046}"
                                            : "{00020424-0000-0000-C000-000000000046}";
        err = setString(ik, nullptr, i.name);
        if (err == 0) err = setString(ik + "\\ProxyStubClsid", nullptr, proxy);
        if (err == 0) err = setString(ik + "\\ProxyStubClsid32", nullptr, proxy);
        if (err == 0) err = setString(ik + "\\TypeLib", nullptr, lib.c_str());
        if (err == 0) err = setString(ik + "\\TypeLib", "Version", "1.0");
    }
    return fromWin32(err);
}

HRESULT ComRegistrar::unregisterTypeLib(const GUID &libid, const std::vector<InterfaceEntry> &interfaces) {
    int32_t err = deleteTree("TypeLib\\" + plat::guidToRegistryString(libid));
    for (auto &i : interfaces)
        if (err == 0) err = deleteTree("Interface\\" + plat::guidToRegistryString(*i.iid));
    return fromWin32(err);
}

bool ComRegistrar::isTypeLibRegistered(const GUID &libid) {
    return plat::comRegKeyExists("TypeLib\\" + plat::guidToRegistryString(libid) + "\\1.0");
}
