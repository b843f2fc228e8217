// libFuzzer target over the SSH packet reader: any byte stream, read under a
// cipher, MAC and compression chosen by the first input byte, either yields
// payloads or fails cleanly; every payload is then walked with the readers of
// the SSH data types.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/DataBuffer.h"
#include "core/ExtPtrArray.h"
#include "core/StringBuffer.h"
#include "net/SocketParams.h"
#include "runtime/LogNull.h"
#include "ssh/SshTransport.h"
#include "ssh/SshWireCodec.h"
#include "tests/support/SshMemoryTransport.h"

namespace {

void walkPayload(const DataBuffer &payload) {
    LogNull log;
    uint32_t pos = 0;
    uint8_t type = 0;
    sshParseByte(payload, pos, type);
    for (int i = 0; i < 64 && pos < payload.getSize(); ++i) {
        const uint32_t before = pos;
        switch ((type + i) % 5) {
            case 0: {
                StringBuffer s;
                sshParseString(payload, pos, s);
                break;
            }
            case 1: {
                DataBuffer b;
                sshParseBinaryString(payload, pos, b, log);
                break;
            }
            case 2: {
                DataBuffer m;
                sshParseMpintBytes(payload, pos, m, log);
                break;
            }
            case 3: {
                ExtPtrArray names;
                names.setOwnsObjects(true);
                StringBuffer text;
                sshParseNameList(payload, pos, names, text);
                break;
            }
            default: {
                uint32_t v = 0;
                sshParseUint32(payload, pos, v);
                break;
            }
        }
        if (pos > payload.getSize()) std::abort();
        if (pos == before) ++pos;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 70000) return 0;
    const uint8_t sel = data[0];
    SshMemoryTransport t;
    LogNull log;
    t.newRecvCipher = t.newSendCipher = sel % 11;  // 0 = none, 1..10 the ciphers
    t.newRecvMac = t.newSendMac = (sel / 11) % 3;
    t.newRecvCompression = t.newSendCompression = (sel / 33) % 2;
    // Fixed key material: the fuzzer's bytes play the decrypted stream's part
    // only through the cipher, which is what a hostile server controls.
    const uint8_t key[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                             17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
    t.keyServerToClient.append(key, SshTransport::cipherKeyBytes(t.newRecvCipher));
    t.ivServerToClient.append(key, SshTransport::cipherIvBytes(t.newRecvCipher));
    t.macKeyServerToClient.append(key, SshTransport::macBytes(t.newRecvMac));
    if (t.newRecvCipher != 0 || t.newRecvMac != 0 || t.newRecvCompression != 0) t.activateNewKeys(log);
    t.input.append(data + 1, static_cast<uint32_t>(size - 1));
    for (int i = 0; i < 32; ++i) {
        SocketParams sp;
        DataBuffer payload;
        if (!t.readSshPacket(payload, 1000, sp, log)) break;
        if (payload.getSize() > SshTransport::kMaxInflatedPayload) std::abort();
        walkPayload(payload);
    }
    return 0;
}
