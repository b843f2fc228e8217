#include "com/StringBufferCom2.h"

#include "charset/EncodingConvert.h"
#include "core/DataBuffer.h"
#include "runtime/LogNull.h"

StringBufferCom2::StringBufferCom2(BSTR s) {
    // The byte string ends at the first NUL unit (the converter would drop it
    // and join the text around it).
    uint32_t n = 0, len = SysStringLen(s);
    while (n < len && s[n] != 0) ++n;
    uint32_t bytes = n * 2;
    if (!s || bytes == 0) return;
    DataBuffer ansi;
    LogNull log;
    EncodingConvert conv;
    conv.convertToAnsi(1200, reinterpret_cast<const uint8_t *>(s), bytes, ansi, log);
    ansi.appendChar(0);
    setString(reinterpret_cast<const char *>(ansi.getData()));
}

BSTR StringBufferCom2::toBstr() const {
    if (getSize() == 0) return SysAllocStringLen(nullptr, 0);
    DataBuffer utf16;
    LogNull log;
    EncodingConvert conv;
    conv.convertFromAnsi(1200, reinterpret_cast<const uint8_t *>(getString()), getSize(), utf16, log);
    return SysAllocStringLen(reinterpret_cast<const OLECHAR *>(utf16.getData()), utf16.getSize() / 2);
}

void StringBufferCom2::appendBstr(BSTR s) {
    if (!s) return;
    StringBufferCom2 tmp(s);
    append(tmp.getString());
}

BSTR StringBufferCom2::ansiToBstr(const char *ansi) {
    StringBufferCom2 tmp;
    if (ansi) tmp.append(ansi);
    return tmp.toBstr();
}
