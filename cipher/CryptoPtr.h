// The cipher cache of the crypt object: holds at most one cipher object, the one
// that the chunks of a stream share. Asking for another class drops the held one.
#pragma once

#include <cstdint>

class Rijndael;
class VelbrinDes;
class BlowfishOld;
class Blowfish2;
class TwoFish;
class VelbrinRc2;
class VelbrinArc4;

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
    BlowfishOld *getBlowfishOld();
    Blowfish2 *getBlowfish2();
    TwoFish *getTwofish();
    VelbrinRc2 *getRc2();
    VelbrinArc4 *getArc4();
    // Deletes the held object.
    void clear();

private:
    // The held object of slot `slot`, made after clear() when it is not held.
    template <class T>
    T *get(T *&slot);

    Rijndael *m_aes;
    VelbrinDes *m_des;
    BlowfishOld *m_blowfishOld;
    Blowfish2 *m_blowfish2;
    TwoFish *m_twofish;
    VelbrinRc2 *m_rc2;
    VelbrinArc4 *m_arc4;
};
