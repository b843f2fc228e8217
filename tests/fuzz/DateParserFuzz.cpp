// libFuzzer target over the date reader: any text from a Date header or an
// APPEND date either parses into in-range fields or is refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/StringBuffer.h"
#include "platform/Clock.h"
#include "runtime/DateParser.h"
#include "runtime/LogNull.h"
#include "runtime/SysTime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 4096) return 0;
    const std::string text(reinterpret_cast<const char *>(data), size);
    LogNull log;
    SysTime t;
    if (DateParser::parseRfc822Date(text.c_str(), t, log)) {
        if (t.month < 1 || t.month > 12 || t.hour > 23 || t.minute > 59 || t.second > 59 || t.day < 1 ||
            t.day > plat::daysInMonth(t.year, t.month))
            std::abort();
        StringBuffer out;
        DateParser::generateDateRfc822(t, out);
    }
    return 0;
}
