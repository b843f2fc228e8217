#include "runtime/Output.h"

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "runtime/LogBase.h"
#include "runtime/ProgressMonitor.h"
#include "runtime/SystemInfo.h"

uint32_t adler32Update(uint32_t adler, const unsigned char *bytes, uint32_t count) {
    if (!bytes || count == 0) return adler;
    const uint32_t kMod = 65521;
    // 5552 is the longest run whose sums cannot overflow 32 bits before the
    // modulo. Inside a run, 16 bytes at a time: b gains 16 a plus the bytes
    // weighted 16..1, a gains their sum, which is what the byte-by-byte
    // definition gives at the end of those 16 bytes.
    uint32_t a = adler & 0xFFFF, b = adler >> 16;
    while (count > 0) {
        uint32_t run = count < 5552 ? count : 5552;
        count -= run;
        while (run >= 16) {
            uint32_t s1 = 0, s2 = 0;
            for (int i = 0; i < 16; ++i) {
                s1 += bytes[i];
                s2 += static_cast<uint32_t>(16 - i) * bytes[i];
            }
            b += 16 * a + s2;
            a += s1;
            bytes += 16;
            run -= 16;
        }
        while (run--) {
            a += *bytes++;
            b += a;
        }
        a %= kMod;
        b %= kMod;
    }
    return (b << 16) | a;
}

Output::Output() : computeAdler(false), adler(1), byteCount(0), filter(nullptr), chunkStartTick(0) {}

Output::~Output() {}

bool Output::writeOutput(const unsigned char *, uint32_t, ProgressMonitor *, LogBase &) {
    return true;
}
bool Output::seekToEnd(LogBase &) {
    return true;
}
bool Output::seekAbsolute(int64_t, LogBase &) {
    return true;
}
int64_t Output::getPosition() {
    return 0;
}
bool Output::resetOutput(LogBase &) {
    return true;
}

bool Output::writeBytesPM(const unsigned char *bytes, uint32_t count, ProgressMonitor *pm, LogBase &log) {
    if (!bytes || count == 0) return true;
    if (computeAdler) adler = adler32Update(adler, bytes, count);
    if (filter) {
        for (uint32_t off = 0; off < count;) {
            uint32_t n = count - off < 2048 ? count - off : 2048;
            if (!filter->filterBytes(bytes + off, n, *this, pm, log)) return false;
            off += n;
        }
    } else if (!writeOutput(bytes, count, pm, log)) {
        return false;
    }
    byteCount += count;
    if (pm && pm->abortCheck()) {
        log.logError("Output aborted by application callback.");
        return false;
    }
    return true;
}

bool Output::writeSbPM(const StringBuffer &sb, ProgressMonitor *pm, LogBase &log) {
    if (sb.getSize() == 0) return true;
    return writeBytesPM(reinterpret_cast<const unsigned char *>(sb.getString()), sb.getSize(), pm, log);
}

bool Output::writeDbPM(const DataBuffer &db, ProgressMonitor *pm, LogBase &log) {
    if (db.getSize() == 0) return true;
    return writeBytesPM(db.getData(), db.getSize(), pm, log);
}

void Output::beginPerformanceChunk(ProgressMonitor *, LogBase &) {
    chunkStartTick = getTickCount();
}

void Output::endPerformanceChunk(ProgressMonitor *, LogBase &) {}
