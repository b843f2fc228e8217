/*
 * Ties a password to a derived key and runs each encryption or decryption through a Rijndael
 * object configured on the spot. setPassword must come before encrypt, which refuses to run
 * without a password.
 */
#include "cipher/AesCrypt.h"

#include "cipher/AesPassword.h"
#include "cipher/Rijndael.h"
#include "runtime/LogNull.h"

AesCrypt::AesCrypt() : m_keyLength(128), m_paddingScheme(0), m_mode(0) {
    m_key.appendCharN(0, 16);
    m_iv.appendCharN(0, 16);
}

AesCrypt::~AesCrypt() {
    // Both the password and the key derived from it are secrets, so both are wiped.
    m_password.secureClear();
    m_key.secureClear();
}

void AesCrypt::setPassword(const char *password) {
    m_password.secureClear();
    m_password.append(password ? password : "");
    deriveKey();
}

void AesCrypt::deriveKey() {
    if (m_password.getSize() == 0) return;
    aesKeyFromPassword(m_password.getString(), m_key);
}

// Shared by both directions, so their settings cannot drift apart. A new cipher object per call
// also makes every message start from m_iv instead of continuing the previous chain.
void AesCrypt::setUp(Rijndael &aes) const {
    aes.setKeyLength(static_cast<int>(m_keyLength));
    aes.m_mode = m_mode;
    aes.m_paddingScheme = m_paddingScheme;
    aes.setKey(m_key);
    aes.setIV(m_iv);
}

bool AesCrypt::encrypt(const DataBuffer &input, DataBuffer &output) {
    if (m_password.getSize() == 0) return false;
    Rijndael aes;
    setUp(aes);
    LogNull quiet;
    return aes.encryptInto(input, output, quiet);
}

bool AesCrypt::decrypt(const DataBuffer &input, DataBuffer &output) {
    Rijndael aes;
    setUp(aes);
    LogNull quiet;
    return aes.decryptInto(input, output, quiet);
}
