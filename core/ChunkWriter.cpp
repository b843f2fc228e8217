/*
 * Casts the untyped ctx back to its destination, which must match the function chosen, and passes
 * on append's success.
 */
#include "core/ChunkWriter.h"

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"

bool ChunkWriter::toSb(void *ctx, const unsigned char *p, uint32_t n) {
    return static_cast<StringBuffer *>(ctx)->appendN(reinterpret_cast<const char *>(p), n);
}

bool ChunkWriter::toDb(void *ctx, const unsigned char *p, uint32_t n) {
    return static_cast<DataBuffer *>(ctx)->append(p, n);
}
