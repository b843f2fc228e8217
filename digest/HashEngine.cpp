/*
 * Runs one of four digest implementations behind a single initialize, update and finalRaw
 * sequence. The constructor turns the hash id into a kind, plus a mode for the SHA-2 family, and
 * each later call switches on that kind, so only the chosen context is ever fed. The constructor
 * already starts the first message; call initialize before each further one.
 */
#include "digest/HashEngine.h"

#include "digest/HashAlgorithm.h"

HashEngine::HashEngine(uint32_t hashId) : m_sha2Mode(Sha2::kSha256) {
    switch (hashId) {
        case kHashMd2:
            m_kind = kMd2;
            break;
        case kHashMd5:
            m_kind = kMd5;
            break;
        case kHashSha256:
            m_kind = kSha2;
            m_sha2Mode = Sha2::kSha256;
            break;
        case kHashSha384:
            m_kind = kSha2;
            m_sha2Mode = Sha2::kSha384;
            break;
        case kHashSha512:
            m_kind = kSha2;
            m_sha2Mode = Sha2::kSha512;
            break;
        default:
            m_kind = kSha1;
            break;
    }
    // Any id that fell to the default case is looked up as SHA-1, so the length matches the digest
    // that really runs: id 13 gives 20.
    m_digestLen = static_cast<uint32_t>(hashDigestLength(m_kind == kSha1 ? kHashSha1 : hashId));
    initialize();
}

void HashEngine::initialize() {
    switch (m_kind) {
        case kMd2:
            m_md2.initialize();
            break;
        case kMd5:
            m_md5.initialize();
            break;
        case kSha1:
            m_sha1.initialize();
            break;
        case kSha2:
            m_sha2.initialize(m_sha2Mode);
            break;
    }
}

void HashEngine::update(const void *data, uint32_t len) {
    const uint8_t *p = static_cast<const uint8_t *>(data);
    switch (m_kind) {
        case kMd2:
            m_md2.update(p, len);
            break;
        case kMd5:
            m_md5.update(p, len);
            break;
        case kSha1:
            m_sha1.update(p, len);
            break;
        case kSha2:
            m_sha2.update(p, len);
            break;
    }
}

// out needs room for digestLength() bytes; kMaxDigest covers the longest, SHA-512 with 64.
void HashEngine::finalRaw(uint8_t *out) {
    switch (m_kind) {
        case kMd2:
            m_md2.finalRaw(out);
            break;
        case kMd5:
            m_md5.final(out);
            break;
        case kSha1:
            m_sha1.finalRaw(out);
            break;
        case kSha2:
            m_sha2.final(out);
            break;
    }
}

uint32_t HashEngine::blockLength() const {
    return m_kind == kSha2 && m_sha2Mode != Sha2::kSha256 ? 128 : 64;
}
