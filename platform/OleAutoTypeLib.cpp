/*
 * Forwards type-library work to plat::comsys on Windows and answers with fixed failure codes
 * elsewhere, so callers compile against one set of functions. systemTypeLibraries tells the two
 * builds apart without provoking a failure.
 */
#include "platform/OleAutoTypeLib.h"

#ifdef _WIN32
#include "platform/ComSystem.h"
#endif

namespace plat {

#ifdef _WIN32

bool systemTypeLibraries() {
    return true;
}
HRESULT registerTypeLibOfModule(const std::string &modulePath) {
    return comsys::registerTypeLibOfModule(modulePath);
}
HRESULT unregisterTypeLib(const GUID &libid, uint16_t major, uint16_t minor, LCID lcid) {
    return comsys::unregisterTypeLib(&libid, major, minor, lcid);
}
HRESULT loadRegTypeInfo(const GUID &libid, uint16_t major, uint16_t minor, LCID lcid, const GUID &guid,
                        ITypeInfo **out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    return comsys::loadRegTypeInfo(&libid, major, minor, lcid, &guid, reinterpret_cast<void **>(out));
}
HRESULT dispGetIDsOfNames(ITypeInfo *ti, OLECHAR **names, uint32_t count, DISPID *ids) {
    return comsys::dispGetIDsOfNames(ti, names, count, ids);
}
HRESULT dispInvoke(void *self, ITypeInfo *ti, DISPID id, uint16_t flags, DISPPARAMS *params, VARIANT *result,
                   EXCEPINFO *excepInfo, uint32_t *argErr) {
    return comsys::dispInvoke(self, ti, id, flags, params, result, excepInfo, argErr);
}

#else

bool systemTypeLibraries() {
    return false;
}
// Loading from a module file has its own failure code here; the other calls report an unregistered
// library.
HRESULT registerTypeLibOfModule(const std::string &) {
    return TYPE_E_CANTLOADLIBRARY;
}
HRESULT unregisterTypeLib(const GUID &, uint16_t, uint16_t, LCID) {
    return TYPE_E_LIBNOTREGISTERED;
}
HRESULT loadRegTypeInfo(const GUID &, uint16_t, uint16_t, LCID, const GUID &, ITypeInfo **out) {
    // The out pointer is checked and cleared as in the Windows build, so a caller that ignores the
    // result still holds null.
    if (!out) return E_POINTER;
    *out = nullptr;
    return TYPE_E_LIBNOTREGISTERED;
}
HRESULT dispGetIDsOfNames(ITypeInfo *, OLECHAR **, uint32_t, DISPID *) {
    return TYPE_E_LIBNOTREGISTERED;
}
// Fails before touching result, excepInfo or argErr, so they keep whatever the caller put there.
HRESULT dispInvoke(void *, ITypeInfo *, DISPID, uint16_t, DISPPARAMS *, VARIANT *, EXCEPINFO *, uint32_t *) {
    return TYPE_E_LIBNOTREGISTERED;
}

#endif

}  // namespace plat
