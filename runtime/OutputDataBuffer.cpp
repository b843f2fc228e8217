#include "runtime/OutputDataBuffer.h"

#include <cstring>

#include "core/DataBuffer.h"
#include "runtime/LogBase.h"

OutputDataBuffer::OutputDataBuffer(DataBuffer *target)
    : m_target(target), m_index(target ? target->getSize() : 0), m_failed(false) {}

OutputDataBuffer::~OutputDataBuffer() {}

bool OutputDataBuffer::writeOutput(const unsigned char *bytes, uint32_t count, ProgressMonitor *,
                                   LogBase &log) {
    if (!bytes || count == 0) return true;
    if (m_failed || !m_target) return false;
    // Sizes in 64 bits: a need beyond what a buffer can hold is refused, never
    // wrapped into a small allocation.
    uint64_t need = static_cast<uint64_t>(m_index) + count + 8;
    uint64_t grow = need + need / 2;
    if (m_target->getAllocSize() < need) {
        bool ok = need <= 0xFFFFFFFFull &&
                  m_target->ensureBuffer(static_cast<uint32_t>(grow <= 0xFFFFFFFFull ? grow : 0xFFFFFFFFull));
        if (!ok) {
            log.logError("Failed to allocate memory for output data buffer.");
            log.logDataInt64("ensureSz0", static_cast<int64_t>(need));
            log.logDataInt64("ensureSz", static_cast<int64_t>(grow));
            log.logDataInt64("m_idx", m_index);
            log.logDataInt64("size", count);
            m_failed = true;
            return false;
        }
    }
    uint32_t size = m_target->getSize();
    if (m_index < size) {
        // Overwrite in place; the tail beyond the old end lies in the capacity
        // that was made sure of above.
        std::memmove(m_target->getData() + m_index, bytes, count);
    } else {
        if (m_index > size && !m_target->appendCharN(0, m_index - size)) {
            m_failed = true;
            return false;
        }
        if (!m_target->append(bytes, count)) {
            m_failed = true;
            return false;
        }
    }
    m_index += count;
    if (m_index > m_target->getSize()) m_target->setDataSize(m_index);
    return true;
}

bool OutputDataBuffer::seekToEnd(LogBase &) {
    if (!m_target) return false;
    m_index = m_target->getSize();
    return true;
}

bool OutputDataBuffer::seekAbsolute(int64_t position, LogBase &) {
    if (m_failed || !m_target || position < 0 || position > 0xFFFFFFFFll) return false;
    m_index = static_cast<uint32_t>(position);
    if (m_index >= m_target->getSize() && m_index < 0xFFFFFFFFu) m_target->ensureBuffer(m_index + 1);
    return true;
}

int64_t OutputDataBuffer::getPosition() {
    return m_target ? m_index : 0;
}

bool OutputDataBuffer::resetOutput(LogBase &) {
    m_index = 0;
    if (m_target) m_target->clear();
    return true;
}
