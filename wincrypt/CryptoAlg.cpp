#include "wincrypt/CryptoAlg.h"

CryptoAlg::CryptoAlg(uint32_t algId_, uint32_t keyBits_, const char *name_)
    : algId(algId_), keyBits(keyBits_) {
    name.setString(name_);
}

CryptoAlg::~CryptoAlg() {}

bool CryptoAlg::toOid(StringBuffer &out) const {
    if (name.equalsIgnoreCase("des")) return out.append("1.3.14.3.2.7");
    if (name.equalsIgnoreCase("3des") || name.equalsIgnoreCase("3DES TWO KEY"))
        return out.append("1.2.840.113549.3.7");
    if (name.equalsIgnoreCase("rc2")) return out.append("1.2.840.113549.3.2");
    if (name.endsWith("c4") || name.endsWith("C4")) return out.append("1.2.840.113549.3.4");
    if (name.equalsIgnoreCase("GOST 28147-89")) return out.append("1.2.643.2.2.21");
    if (name.equalsIgnoreCase("aes") || name.equalsIgnoreCase("aes 128") ||
        name.equalsIgnoreCase("aes 192") || name.equalsIgnoreCase("aes 256")) {
        // The key length decides, not the number in the name.
        if (keyBits == 128) return out.append("2.16.840.1.101.3.4.1.2");
        if (keyBits == 192) return out.append("2.16.840.1.101.3.4.1.22");
        return out.append("2.16.840.1.101.3.4.1.42");
    }
    out.append("1.2.840.113549.3.2");
    return false;
}
