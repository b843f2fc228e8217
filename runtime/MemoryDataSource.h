// A DataSource over a block of memory that the caller owns and keeps valid
// and unchanged while the source reads it.
#pragma once

#include <cstdint>

#include "runtime/DataSource.h"

class MemoryDataSource : public DataSource {
public:
    MemoryDataSource();
    virtual ~MemoryDataSource();

    void initializeMemSource(const void *bytes, uint32_t count);

    virtual void closeSource() override;
    virtual bool readSource(unsigned char *buf, uint32_t maxBytes, uint32_t *numRead, bool *endReached,
                            ProgressMonitor *pm, LogBase &log) override;
    virtual bool endOfStream() override;
    // Both seeks clamp to the block and always succeed.
    virtual bool seekAbsolute(int64_t position, LogBase &log) override;
    virtual bool seekRelative(int64_t delta, LogBase &log) override;
    virtual int64_t getPosition() override;
    virtual void rewindSource() override;
    virtual bool scanForSignature(uint32_t sig, LogBase &log) override;
    virtual bool discardBytes(int64_t count, ProgressMonitor *pm, LogBase &log) override;

private:
    const unsigned char *m_data;
    uint64_t m_size;
    uint64_t m_pos;
};
