// The Windows side's certificate contexts: each plat::CertContext handed out
// wraps one system context (holding a reference of its own) and carries the
// plat::CertInfo view of it, which points into the system context's memory.
// Only the Win32 sources of the certificate stores and message functions
// include this.
#pragma once

#ifdef _WIN32

#include <windows.h>
#include <wincrypt.h>

#include "platform/CertStores.h"

namespace plat {
namespace win32cert {

// Takes over the reference of `real`; null when real is null (or memory is
// short, and then the reference is released).
PCCertContext wrap(PCCERT_CONTEXT real);
// The system context inside a wrapper (null for null).
PCCERT_CONTEXT unwrap(PCCertContext ctx);
// The thread's last error from the system's.
bool fail();

}  // namespace win32cert
}  // namespace plat

#endif  // _WIN32
