// Type libraries of the system's automation library: registering the type
// library embedded in a module file (resource TYPELIB 1) and removing its
// registration, loading the type information of an interface or a class from
// the registered library, and the late-bound calls made through it (names to
// DISPIDs, and an invocation that calls the object's vtable slot with the
// arguments coerced to the declared types). On Windows these are the system's
// own calls; the stand-in runtime elsewhere has no type libraries, and
// answers TYPE_E_LIBNOTREGISTERED, so that its servers keep their own
// dispatch tables and record the registration keys themselves.
#pragma once

#include <string>

#include "platform/ComBase.h"

// Only IUnknown's slots of the system's type information are used here: it is
// handed out to hosts and to the system's calls below, never read directly.
struct ITypeInfo : public IUnknown {};

const HRESULT DISP_E_BADINDEX = static_cast<HRESULT>(0x8002000Bu);
const HRESULT TYPE_E_CANTLOADLIBRARY = static_cast<HRESULT>(0x80029C4Au);

namespace plat {

// True where the system provides type libraries (Windows).
bool systemTypeLibraries();
// Registers the type library embedded in the module file: the library's keys
// and those of every interface it declares, with the system's marshaller as
// their proxy and stub.
HRESULT registerTypeLibOfModule(const std::string &modulePath);
HRESULT unregisterTypeLib(const GUID &libid, uint16_t major, uint16_t minor, LCID lcid);
// The type information of an interface or coclass of a registered library
// (one reference for the caller).
HRESULT loadRegTypeInfo(const GUID &libid, uint16_t major, uint16_t minor, LCID lcid, const GUID &guid,
                        ITypeInfo **out);
HRESULT dispGetIDsOfNames(ITypeInfo *ti, OLECHAR **names, uint32_t count, DISPID *ids);
HRESULT dispInvoke(void *self, ITypeInfo *ti, DISPID id, uint16_t flags, DISPPARAMS *params, VARIANT *result,
                   EXCEPINFO *excepInfo, uint32_t *argErr);

}  // namespace plat
