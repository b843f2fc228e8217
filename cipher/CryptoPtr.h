// The cipher cache of the crypt object: holds at most one cipher object, the one
// that the chunks of a stream share. Asking for another class drops the held one.
#pragma once

#include <cstdint>

class Rijndael;
class VelbrinDes;

class CryptoPtr {
public:
    CryptoPtr();
    // Creates the cipher object of the crypt object's algorithm id at once (ids
    // without a cipher object here create none).
    explicit CryptoPtr(uint32_t algorithmId);
    virtual ~CryptoPtr();
    CryptoPtr(const CryptoPtr &) = delete;
    CryptoPtr &operator=(const CryptoPtr &) = delete;

    // The held object of that class, else (after clear) a new one with its
    // constructor's defaults; null only when memory runs out.
    Rijndael *getAes();
    VelbrinDes *getDes();
    // Deletes the held object.
    void clear();

private:
    Rijndael *m_aes;
    VelbrinDes *m_des;
};
