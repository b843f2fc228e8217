// The caller-facing deflate compressor: the caller points it at an input and
// an output area, calls it, takes what was written and calls again. It writes
// raw RFC 1951 data only; the zlib header and trailer are the front end's job,
// helped by the running Adler-32 kept here.
#pragma once

#include <cstdint>

class ZeeDeflateState;
class LogBase;

class ZeeStream {
public:
    static constexpr uint32_t kActive = 113;
    static constexpr uint32_t kFinished = 666;

    // Outcomes of fullFlush(), the unlogged core of deflateFullFlush().
    enum FullFlushResult { FlushOk = 0, FlushMisuse = 1, FlushPendingOutput = 2, FlushStreamFinished = 3 };

    ZeeStream();
    virtual ~ZeeStream();

    bool initDeflate(int level, bool computeAdler);
    // One no-flush (finish false) or finishing call; `finished` is set once the
    // final block has been completely written to the output area.
    bool deflate(bool finish, bool &finished);
    // Compresses all available input and ends the output with an empty stored
    // block after a full flush, so the output of this call decodes by itself.
    bool deflateFullFlush(LogBase &log);
    int fullFlush();
    // Continues a full flush whose output did not fit the previous output area:
    // hands out what is pending and, once it is out, compresses the rest and
    // closes the flush. fullFlushOpen tells whether more calls are needed.
    int resumeFullFlush();
    bool fullFlushOpen = false;
    // The closing empty block is written and only waits in the pending buffer.
    bool closingEmitted = false;

    void flushPending();
    uint32_t readInput(uint8_t *dest, uint32_t size);
    static uint32_t adler32(uint32_t value, const uint8_t *data, uint32_t length);
    uint32_t getAvailIn() const { return availIn; }

    uint32_t status = kActive;
    ZeeDeflateState *state = nullptr;
    bool computeAdler = false;
    uint32_t adler = 1;
    const uint8_t *nextIn = nullptr;
    uint32_t availIn = 0;
    uint8_t *nextOut = nullptr;
    uint32_t availOut = 0;

private:
    ZeeStream(const ZeeStream &) = delete;
    ZeeStream &operator=(const ZeeStream &) = delete;
    void closeFullFlush();
};
