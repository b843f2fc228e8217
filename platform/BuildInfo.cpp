#include "platform/BuildInfo.h"

#include <cstdio>
#include <string>

namespace plat {

const char *buildDate() {
    // __DATE__ pads a one-digit day with a space ("Dec  7 2026"); drop the pad.
    static const std::string text = [] {
        const char *d = __DATE__;
        char out[16];
        int day = (d[4] == ' ' ? 0 : d[4] - '0') * 10 + (d[5] - '0');
        std::snprintf(out, sizeof out, "%.3s %d %s", d, day, d + 7);
        return std::string(out);
    }();
    return text.c_str();
}

const char *libraryVersion() {
    return "1.0.0";
}

int pointerBits() {
    return static_cast<int>(sizeof(void *) * 8);
}

}  // namespace plat
