#include "cipher/CryptoPtr.h"

#include <new>

#include "cipher/Rijndael.h"
#include "cipher/VelbrinDes.h"

CryptoPtr::CryptoPtr() : m_aes(nullptr), m_des(nullptr) {}

CryptoPtr::CryptoPtr(uint32_t algorithmId) : CryptoPtr() {
    if (algorithmId == 2) getAes();
    if (algorithmId == 7) getDes();
}

CryptoPtr::~CryptoPtr() { clear(); }

void CryptoPtr::clear() {
    delete m_aes;
    m_aes = nullptr;
    delete m_des;
    m_des = nullptr;
}

Rijndael *CryptoPtr::getAes() {
    if (!m_aes) {
        clear();
        m_aes = new (std::nothrow) Rijndael();
    }
    return m_aes;
}

VelbrinDes *CryptoPtr::getDes() {
    if (!m_des) {
        clear();
        m_des = new (std::nothrow) VelbrinDes();
    }
    return m_des;
}
