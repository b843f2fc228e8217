// Password-keyed AES for one call of the XML object's binary content: AES-128 in
// CBC with a zero IV and PKCS#7 padding, keyed with the first 16 bytes of the
// password key (the MD5 of the password).
#pragma once

#include <cstdint>

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"

class AesCrypt {
public:
    AesCrypt();
    virtual ~AesCrypt();
    AesCrypt(const AesCrypt &) = delete;
    AesCrypt &operator=(const AesCrypt &) = delete;

    // Stores the password (null counts as empty) and derives the key from it.
    void setPassword(const char *password);
    // key := the 32-byte password key when the password is not empty.
    void deriveKey();

    // output := the ciphertext of the padded input. Refused (false, output left
    // alone) while the password is empty: that would encrypt under a fixed key.
    // An empty input leaves the output alone and succeeds.
    bool encrypt(const DataBuffer &input, DataBuffer &output);
    // output := the plaintext with its padding removed. False, output left alone,
    // when the padding does not check (wrong password, damaged data).
    bool decrypt(const DataBuffer &input, DataBuffer &output);

private:
    StringBuffer m_password;
    DataBuffer m_key;
    DataBuffer m_iv;
    uint32_t m_keyLength;
    uint32_t m_paddingScheme;
    uint32_t m_mode;

    void setUp(class Rijndael &aes) const;
};
