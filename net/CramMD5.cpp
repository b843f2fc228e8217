#include "net/CramMD5.h"

#include <cstring>

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "digest/Hmac.h"

void CramMD5::computeResponse(const StringBuffer &user, const StringBuffer &password,
                              const DataBuffer &challenge, StringBuffer &out) {
    uint8_t mac[16];
    Hmac h;
    h.md5HmacRaw(reinterpret_cast<const uint8_t *>(password.getString()), (int32_t)password.getSize(),
                 challenge.getData(), challenge.getSize(), mac);
    static const char kHex[] = "0123456789abcdef";
    char hex[33];
    for (int i = 0; i < 16; ++i) {
        hex[2 * i] = kHex[mac[i] >> 4];
        hex[2 * i + 1] = kHex[mac[i] & 0xF];
    }
    hex[32] = 0;
    out.appendSb(user);
    out.appendChar(' ');
    out.append(hex);
    memset(mac, 0, sizeof(mac));
}
