// libFuzzer target over the record reader: the first byte picks the
// protection (none, or one suite in TLS 1.0 or SSL 3.0); the rest is a byte
// stream of records that are split off, decrypted, checked and dispatched,
// handshake records into the message parsers and the queue.
#include <cstddef>
#include <cstdint>

#include "net/SocketParams.h"
#include "runtime/LogNull.h"
#include "tls/TlsClientHello.h"
#include "tls/TlsProtocol.h"
#include "tls/TlsRawRecord.h"
#include "tls/TlsSecurityParams.h"
#include "tls/TlsServerHello.h"

namespace {
const uint8_t kSuites[] = {0, 0x04, 0x05, 0x0A, 0x2F, 0x35};

void installKeys(TlsProtocol &e, uint8_t suite, uint32_t minor, LogNull &log) {
    e.minorVersion = minor;
    e.clientHello = new TlsClientHello();
    e.serverHello = new TlsServerHello();
    uint8_t r[48];
    for (int i = 0; i < 48; ++i) r[i] = (uint8_t)(i * 13 + 1);
    e.clientHello->random.append(r, 32);
    e.serverHello->random.append(r + 8, 32);
    e.serverHello->cipherSuite[1] = suite;
    e.preMasterSecret.append(r, 48);
    if (!e.computeMasterSecret(log) || !e.derive_keys(log)) return;
    e.installIncomingParams(e.pendingReadParams);
    e.pendingReadParams = TlsSecurityParams::createNew();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > 1 << 20) return 0;
    LogNull log;
    log.verbose = (data[0] & 0x80) != 0;
    TlsProtocol e;
    const uint8_t suite = kSuites[(data[0] & 0x0F) % sizeof(kSuites)];
    const uint32_t minor = (data[0] & 0x10) ? 0 : 1;
    if (suite) installKeys(e, suite, minor, log);
    SocketParams sp;
    TlsRawRecord rec;
    DataBuffer sink;
    if (data[0] & 0x20) e.appDataSink = &sink;
    const uint8_t *p = data + 1;
    uint32_t left = (uint32_t)(size - 1);
    while (left) {
        uint32_t used = 0;
        const bool ok = e.takeRecordFromBytes(p, left, used, rec, log);
        if (used == 0) break;
        if (ok && e.processTlsRecord(nullptr, sp, rec, log, &e) < 0) break;
        p += used;
        left -= used;
    }
    while (TlsHandshakeMessage *m = e.dequeueHandshakeMessage(log)) delete m;
    e.appDataSink = nullptr;
    return 0;
}
