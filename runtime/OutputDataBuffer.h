// An Output that writes into a DataBuffer the caller owns, at a write position
// that starts at the buffer's end and may be moved.
#pragma once

#include <cstdint>

#include "runtime/Output.h"

class DataBuffer;

class OutputDataBuffer : public Output {
public:
    explicit OutputDataBuffer(DataBuffer *target);
    virtual ~OutputDataBuffer();

    virtual bool writeOutput(const unsigned char *bytes, uint32_t count, ProgressMonitor *pm,
                             LogBase &log) override;
    virtual bool seekToEnd(LogBase &log) override;
    virtual bool seekAbsolute(int64_t position, LogBase &log) override;
    virtual int64_t getPosition() override;
    virtual bool resetOutput(LogBase &log) override;

    bool hasFailed() const { return m_failed; }

private:
    DataBuffer *m_target;
    uint32_t m_index;
    bool m_failed;
};
