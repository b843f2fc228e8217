#include "net/InetText.h"

#include <cstring>

#include "core/StringBuffer.h"

namespace {

bool parseIpv4(const char *p, const char *end, uint8_t *out) {
    int parts = 0;
    while (p < end) {
        if (parts == 4) return false;
        uint32_t v = 0;
        int digits = 0;
        while (p < end && *p >= '0' && *p <= '9') {
            v = v * 10 + (uint32_t)(*p - '0');
            if (v > 255 || ++digits > 3) return false;
            ++p;
        }
        if (digits == 0) return false;
        out[parts++] = (uint8_t)v;
        if (p < end) {
            if (*p != '.' || parts == 4) return false;
            ++p;
            if (p == end) return false;
        }
    }
    return parts == 4;
}

int hexVal(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool parseIpv6(const char *text, uint8_t *out) {
    uint16_t words[8] = {0};
    int n = 0, gap = -1;
    const char *p = text;
    const char *end = text + strlen(text);
    if (p == end) return false;
    if (*p == ':') {
        if (p + 1 >= end || p[1] != ':') return false;
        gap = 0;
        p += 2;
        if (p == end) {
            memset(out, 0, 16);
            return true;
        }
    }
    while (p < end) {
        // A dotted quad may take the last 32 bits.
        const char *q = p;
        while (q < end && *q != ':' && *q != '.') ++q;
        if (q < end && *q == '.') {
            if (n > 6) return false;
            uint8_t v4[4];
            if (!parseIpv4(p, end, v4)) return false;
            words[n++] = (uint16_t)(v4[0] << 8 | v4[1]);
            words[n++] = (uint16_t)(v4[2] << 8 | v4[3]);
            p = end;
            break;
        }
        int digits = 0;
        uint32_t v = 0;
        while (p < end && hexVal(*p) >= 0) {
            v = v * 16 + (uint32_t)hexVal(*p);
            if (++digits > 4) return false;
            ++p;
        }
        if (digits == 0 || n == 8) return false;
        words[n++] = (uint16_t)v;
        if (p == end) break;
        if (*p != ':') return false;
        ++p;
        if (p < end && *p == ':') {
            if (gap >= 0) return false;
            gap = n;
            ++p;
            if (p == end) break;
        } else if (p == end) {
            return false;
        }
    }
    if (gap >= 0) {
        if (n == 8) return false;
        int move = n - gap;
        uint16_t full[8] = {0};
        for (int i = 0; i < gap; ++i) full[i] = words[i];
        for (int i = 0; i < move; ++i) full[8 - move + i] = words[gap + i];
        memcpy(words, full, sizeof(words));
    } else if (n != 8) {
        return false;
    }
    for (int i = 0; i < 8; ++i) {
        out[2 * i] = (uint8_t)(words[i] >> 8);
        out[2 * i + 1] = (uint8_t)(words[i] & 0xFF);
    }
    return true;
}

void appendQuad(const uint8_t *b, StringBuffer &out) {
    for (int i = 0; i < 4; ++i) {
        if (i) out.appendChar('.');
        out.appendUint(b[i]);
    }
}

}  // namespace

bool inetNtop(uint32_t family, const uint8_t *a, StringBuffer &out) {
    if (!a) return false;
    if (family == 2) {
        appendQuad(a, out);
        return true;
    }
    if (family != 23) return false;
    uint16_t w[8];
    for (int i = 0; i < 8; ++i) w[i] = (uint16_t)(a[2 * i] << 8 | a[2 * i + 1]);
    bool firstFiveZero = w[0] == 0 && w[1] == 0 && w[2] == 0 && w[3] == 0 && w[4] == 0;
    if (firstFiveZero && w[5] == 0xFFFF) {
        out.append("::ffff:");
        appendQuad(a + 12, out);
        return true;
    }
    if (firstFiveZero && w[5] == 0 && !(w[6] == 0 && (w[7] == 0 || w[7] == 1))) {
        out.append("::");
        appendQuad(a + 12, out);
        return true;
    }
    int bestStart = -1, bestLen = 0;
    for (int i = 0; i < 8;) {
        if (w[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && w[j] == 0) ++j;
        if (j - i > bestLen) {
            bestLen = j - i;
            bestStart = i;
        }
        i = j;
    }
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 8; ++i) {
        if (i == bestStart) {
            out.append("::");
            i += bestLen - 1;
            continue;
        }
        if (i > 0 && i != bestStart + bestLen) out.appendChar(':');
        char buf[5];
        int n = 0;
        bool started = false;
        for (int s = 12; s >= 0; s -= 4) {
            int d = (w[i] >> s) & 0xF;
            if (d || started || s == 0) {
                buf[n++] = kHex[d];
                started = true;
            }
        }
        out.appendN(buf, (uint32_t)n);
    }
    return true;
}

bool inetPton(uint32_t family, const char *text, uint8_t *out) {
    if (!text || !out) return false;
    if (family == 2) return parseIpv4(text, text + strlen(text), out);
    if (family == 23) return parseIpv6(text, out);
    return false;
}
