// The loader's entry of velbrinimap.dll, compiled into that file only: the
// loader calls DllMain by this unmangled name with the library's instance
// handle, and the call goes on to the module's DllMain.
#include "com/VelbrinImapModule.h"

extern "C" int DllMain(void *instance, unsigned long reason, void *reserved) {
    return ::DllMain(instance, static_cast<uint32_t>(reason), reserved);
}
