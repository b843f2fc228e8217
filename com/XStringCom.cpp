#include "com/XStringCom.h"

#include "core/DataBuffer.h"

void XStringCom::setFromBstr(BSTR s) {
    clearAndFree();
    uint32_t n = SysStringLen(s);
    if (!s || n == 0) return;
    // OLECHAR is a 16-bit unit on every platform, whatever its C++ type.
    setFromUtf16N(reinterpret_cast<const char16_t *>(s), n);
}

uint32_t XStringCom::utf16Length() {
    DataBuffer &units = getUtf16Db();
    uint32_t n = units.getSize() / 2;
    // The form ends with one NUL unit; embedded ones before it belong to the text.
    return n ? n - 1 : 0;
}

BSTR XStringCom::toBstr() {
    uint32_t n = utf16Length();
    if (n == 0) return SysAllocStringLen(nullptr, 0);
    return SysAllocStringLen(reinterpret_cast<const OLECHAR *>(getUtf16Db().getData()), n);
}
