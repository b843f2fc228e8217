/*
 * Supplies the common part of pulling bytes from a source: an empty default source, skipping by
 * reading, and a read wrapper that keeps the books. Derived sources override the virtual reads,
 * and readSourceEofPM passes each block on to the counter, the checksum, the tee and the abort
 * check. Callers who need those totals must read through the wrapper, because readSource and
 * discardBytes bypass them.
 */
#include "runtime/DataSource.h"

#include <cstdlib>

#include "runtime/LogBase.h"
#include "runtime/Output.h"
#include "runtime/ProgressMonitor.h"

DataSource::DataSource() : computeCrc(false), byteCount(0), tee(nullptr) {
    crc.beginStream();
}

DataSource::~DataSource() {}

void DataSource::closeSource() {}

bool DataSource::readSource(unsigned char *, uint32_t, uint32_t *numRead, bool *endReached, ProgressMonitor *,
                            LogBase &) {
    // Reports success with zero bytes and the end reached, so a reading loop over the base class
    // stops at once.
    if (numRead) *numRead = 0;
    if (endReached) *endReached = true;
    return true;
}

bool DataSource::endOfStream() {
    return true;
}
bool DataSource::seekAbsolute(int64_t, LogBase &) {
    return false;
}
bool DataSource::seekRelative(int64_t, LogBase &) {
    return false;
}
int64_t DataSource::getPosition() {
    return 0;
}
void DataSource::rewindSource() {}
bool DataSource::scanForSignature(uint32_t, LogBase &) {
    return false;
}

bool DataSource::discardBytes(int64_t count, ProgressMonitor *pm, LogBase &log) {
    unsigned char *buf = static_cast<unsigned char *>(std::malloc(20008));
    if (!buf) return false;
    bool ok = true;
    while (count > 0) {
        if (endOfStream()) break;
        // Works in blocks of at most 20000 bytes: a count of 45000 is read as 20000, 20000 and
        // 5000. A count of zero or less reads nothing and succeeds.
        uint32_t want = count > 20000 ? 20000u : static_cast<uint32_t>(count);
        uint32_t got = 0;
        bool end = false;
        if (!readSource(buf, want, &got, &end, pm, log)) {
            ok = false;
            break;
        }
        if (got < want) {
            // A short block is fine only at the end of the stream; otherwise the skip has failed.
            ok = endOfStream();
            break;
        }
        count -= got;
    }
    std::free(buf);
    return ok;
}

bool DataSource::readSourceEofPM(unsigned char *buf, uint32_t maxBytes, uint32_t *numRead, bool *endReached,
                                 ProgressMonitor *pm, LogBase &log) {
    uint32_t localCount = 0;
    bool localEnd = false;
    // Null output pointers are redirected to locals, so the code below can use both without
    // testing.
    if (!numRead) numRead = &localCount;
    if (!endReached) endReached = &localEnd;
    *numRead = 0;
    *endReached = false;
    if (!readSource(buf, maxBytes, numRead, endReached, pm, log)) return false;
    // A source never reports more than it was asked for.
    if (*numRead > maxBytes) *numRead = maxBytes;
    // Nothing delivered is not an error, and the monitor is not asked in this case.
    if (*numRead == 0) return true;
    byteCount += *numRead;
    if (computeCrc) crc.moreData(buf, *numRead);
    // The count and the checksum already include this block when the tee write or the abort check
    // makes the call fail.
    if (tee && !tee->writeBytesPM(buf, *numRead, nullptr, log)) return false;
    if (pm && pm->abortCheck()) {
        log.logError("Source read aborted by application callback.");
        return false;
    }
    return true;
}

bool DataSource::readSourcePM(unsigned char *buf, uint32_t maxBytes, uint32_t *numRead, ProgressMonitor *pm,
                              LogBase &log) {
    bool end = false;
    return readSourceEofPM(buf, maxBytes, numRead, &end, pm, log);
}
