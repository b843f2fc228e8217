// Shared set-up for the TLS engine tests: an engine with fixed hellos, a
// pre-master secret and a chosen suite.
#pragma once

#include <cstdint>
#include <vector>

#include "tls/TlsClientHello.h"
#include "tls/TlsProtocol.h"
#include "tls/TlsServerHello.h"

namespace tlstest {

inline std::vector<uint8_t> pattern(uint8_t start, size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = (uint8_t)(start + i * 7);
    return v;
}

// Gives the engine a ClientHello and a ServerHello with deterministic
// randoms, the chosen suite and a 48-byte pre-master secret.
inline void prepare(TlsProtocol &e, uint32_t minor, uint8_t suite) {
    e.minorVersion = minor;
    delete e.clientHello;
    delete e.serverHello;
    e.clientHello = new TlsClientHello();
    e.serverHello = new TlsServerHello();
    std::vector<uint8_t> cr = pattern(1, 32), sr = pattern(100, 32), pms = pattern(200, 48);
    pms[0] = 3;
    pms[1] = (uint8_t)minor;
    e.clientHello->random.append(cr.data(), 32);
    e.serverHello->random.append(sr.data(), 32);
    e.serverHello->cipherSuite[0] = 0;
    e.serverHello->cipherSuite[1] = suite;
    e.preMasterSecret.clear();
    e.preMasterSecret.append(pms.data(), 48);
}

}  // namespace tlstest
