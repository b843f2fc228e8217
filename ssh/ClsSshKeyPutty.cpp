// PuTTY private key files (format version 2).
#include "runtime/LogBase.h"
#include "ssh/ClsSshKey.h"

bool ClsSshKey::loadPuttyPrivateKey(XString &keyText, LogBase &log) {
    log.logError("Invalid Putty Private Key (1)");
    return false;
}

bool ClsSshKey::loadPuttyBlobs(const DataBuffer &publicBlob, const DataBuffer &privateBlob, LogBase &log) {
    return false;
}
