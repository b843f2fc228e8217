#include "runtime/MemoryDataSource.h"

#include <cstring>

MemoryDataSource::MemoryDataSource() : m_data(nullptr), m_size(0), m_pos(0) {}

MemoryDataSource::~MemoryDataSource() {
    closeSource();
}

void MemoryDataSource::initializeMemSource(const void *bytes, uint32_t count) {
    m_data = static_cast<const unsigned char *>(bytes);
    m_size = bytes ? count : 0;
    m_pos = 0;
}

void MemoryDataSource::closeSource() {
    m_data = nullptr;
    m_size = 0;
    m_pos = 0;
}

bool MemoryDataSource::readSource(unsigned char *buf, uint32_t maxBytes, uint32_t *numRead, bool *endReached,
                                  ProgressMonitor *, LogBase &) {
    uint32_t localRead;
    bool localEnd;
    if (!numRead) numRead = &localRead;
    if (!endReached) endReached = &localEnd;
    *numRead = 0;
    *endReached = false;
    if (!buf || maxBytes == 0) return false;
    if (!m_data || m_size == 0) {
        *endReached = true;
        return true;
    }
    // Reading the whole block into itself: nothing to copy.
    if (buf == m_data && maxBytes == m_size) {
        if (m_pos != 0) return false;
        *numRead = static_cast<uint32_t>(m_size);
        m_pos = m_size;
        return true;
    }
    uint64_t left = m_pos < m_size ? m_size - m_pos : 0;
    uint32_t n = left < maxBytes ? static_cast<uint32_t>(left) : maxBytes;
    *numRead = n;
    if (n > 0) {
        std::memmove(buf, m_data + m_pos, n);
        m_pos += n;
        if (m_pos >= m_size) *endReached = true;
    } else {
        *endReached = true;
    }
    return true;
}

bool MemoryDataSource::endOfStream() {
    return m_pos >= m_size;
}

bool MemoryDataSource::seekAbsolute(int64_t position, LogBase &) {
    m_pos = position < 0
                ? 0
                : (static_cast<uint64_t>(position) > m_size ? m_size : static_cast<uint64_t>(position));
    return true;
}

bool MemoryDataSource::seekRelative(int64_t delta, LogBase &log) {
    if (delta < 0) {
        uint64_t back = delta == INT64_MIN ? UINT64_MAX : static_cast<uint64_t>(-delta);
        m_pos = back >= m_pos ? 0 : m_pos - back;
    } else {
        uint64_t fwd = static_cast<uint64_t>(delta);
        m_pos = fwd >= m_size - (m_pos < m_size ? m_pos : m_size) ? m_size : m_pos + fwd;
    }
    return true;
}

int64_t MemoryDataSource::getPosition() {
    return static_cast<int64_t>(m_pos);
}

void MemoryDataSource::rewindSource() {
    m_pos = 0;
}

bool MemoryDataSource::discardBytes(int64_t count, ProgressMonitor *, LogBase &log) {
    return seekRelative(count, log);
}

bool MemoryDataSource::scanForSignature(uint32_t sig, LogBase &) {
    if (!m_data) return false;
    for (uint64_t p = m_pos; m_size >= 4 && p <= m_size - 4; ++p) {
        uint32_t v = static_cast<uint32_t>(m_data[p]) | (static_cast<uint32_t>(m_data[p + 1]) << 8) |
                     (static_cast<uint32_t>(m_data[p + 2]) << 16) |
                     (static_cast<uint32_t>(m_data[p + 3]) << 24);
        if (v == sig) {
            m_pos = p + 4;
            return true;
        }
    }
    m_pos = m_size;
    return false;
}
