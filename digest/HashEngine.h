// An incremental digest chosen by hash id, so that HMAC and other composite computations can feed
// their parts one after another instead of joining them into one buffer first. Ids without an engine
// run SHA-1, as hashBytes does.
#pragma once

#include <cstdint>

#include "digest/Md2.h"
#include "digest/Md5.h"
#include "digest/Sha1.h"
#include "digest/Sha2.h"

class HashEngine {
public:
    static const uint32_t kMaxDigest = 64;

    explicit HashEngine(uint32_t hashId);

    // Starts a new message.
    void initialize();
    void update(const void *data, uint32_t len);
    // Writes digestLength() bytes to out.
    void finalRaw(uint8_t *out);
    uint32_t digestLength() const { return m_digestLen; }
    // The digest's input block length: 128 for SHA-384 and SHA-512, 64 for the others.
    uint32_t blockLength() const;

private:
    enum Kind { kMd2, kMd5, kSha1, kSha2 };
    Kind m_kind;
    uint32_t m_digestLen;
    int m_sha2Mode;
    Md2 m_md2;
    Md5 m_md5;
    Sha1 m_sha1;
    Sha2 m_sha2;
};
