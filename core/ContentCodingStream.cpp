// The streaming forms of the base64 and quoted-printable encoders: the same
// text as the string forms, written to an output in pieces.
#include "core/ChunkWriter.h"
#include "core/ContentCoding.h"
#include "runtime/LogBase.h"
#include "runtime/Output.h"

bool ChunkWriter::toOutput(void *ctx, const unsigned char *p, uint32_t n) {
    OutputTarget *t = static_cast<OutputTarget *>(ctx);
    return t->sink->writeBytesPM(p, n, t->pm, *t->log);
}

bool ContentCoding::encodeBase64ToOutput(const void *data, uint32_t n, Output &sink, ProgressMonitor *pm,
                                         LogBase &log) {
    if (!data || n == 0) return true;
    ChunkWriter::OutputTarget target{&sink, pm, &log};
    ChunkWriter w(ChunkWriter::toOutput, &target, 256);
    return base64Encode(static_cast<const unsigned char *>(data), n, false, lineLength, w);
}

bool ContentCoding::encodeQuotedPrintableToOutput(const void *data, uint32_t n, Output &sink,
                                                  ProgressMonitor *pm, LogBase &log) {
    if (!data || n == 0) return true;
    ChunkWriter::OutputTarget target{&sink, pm, &log};
    ChunkWriter w(ChunkWriter::toOutput, &target);
    return qpEncode(static_cast<const unsigned char *>(data), n, w);
}
