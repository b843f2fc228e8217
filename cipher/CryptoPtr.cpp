/*
 * Creates cipher objects on demand and keeps at most one alive, in seven slots of which no more
 * than one is set. The typed getters all go through get(), which returns the object in its slot or
 * empties every slot and fills that one. Ownership stays here, so a pointer from one getter
 * dangles once a getter for another class, clear() or the destructor has run.
 */
#include "cipher/CryptoPtr.h"

#include <new>

#include "cipher/Blowfish2.h"
#include "cipher/BlowfishOld.h"
#include "cipher/Rijndael.h"
#include "cipher/TwoFish.h"
#include "cipher/VelbrinArc4.h"
#include "cipher/VelbrinDes.h"
#include "cipher/VelbrinRc2.h"

CryptoPtr::CryptoPtr()
    : m_aes(nullptr),
      m_des(nullptr),
      m_blowfishOld(nullptr),
      m_blowfish2(nullptr),
      m_twofish(nullptr),
      m_rc2(nullptr),
      m_arc4(nullptr) {}

// The delegated constructor must null the slots first, because the getter called here runs
// clear(), which deletes whatever they hold.
CryptoPtr::CryptoPtr(uint32_t algorithmId) : CryptoPtr() {
    switch (algorithmId) {
        case 2:
            getAes();
            break;
        case 3:
            getBlowfishOld();
            break;
        case 4:
            getTwofish();
            break;
        case 6:
            getBlowfish2();
            break;
        case 7:
            getDes();
            break;
        case 8:
            getRc2();
            break;
        case 9:
            getArc4();
            break;
        default:
            break;
    }
}

CryptoPtr::~CryptoPtr() {
    clear();
}

void CryptoPtr::clear() {
    delete m_aes;
    m_aes = nullptr;
    delete m_des;
    m_des = nullptr;
    delete m_blowfishOld;
    m_blowfishOld = nullptr;
    delete m_blowfish2;
    m_blowfish2 = nullptr;
    delete m_twofish;
    m_twofish = nullptr;
    delete m_rc2;
    m_rc2 = nullptr;
    delete m_arc4;
    m_arc4 = nullptr;
}

template <class T>
T *CryptoPtr::get(T *&slot) {
    // With m_aes held, getDes() finds m_des null, deletes the Rijndael and only then allocates, so
    // a failed allocation leaves nothing held.
    if (!slot) {
        clear();
        slot = new (std::nothrow) T();
    }
    return slot;
}

Rijndael *CryptoPtr::getAes() {
    return get(m_aes);
}
VelbrinDes *CryptoPtr::getDes() {
    return get(m_des);
}
BlowfishOld *CryptoPtr::getBlowfishOld() {
    return get(m_blowfishOld);
}
Blowfish2 *CryptoPtr::getBlowfish2() {
    return get(m_blowfish2);
}
TwoFish *CryptoPtr::getTwofish() {
    return get(m_twofish);
}
VelbrinRc2 *CryptoPtr::getRc2() {
    return get(m_rc2);
}
VelbrinArc4 *CryptoPtr::getArc4() {
    return get(m_arc4);
}
