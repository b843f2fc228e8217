// The buffer frame that the block-cipher objects share around their mode
// loops: an output of the padded (or whole-block) size, one copy of the input
// into it, the mode run in place, and checked unpadding after decryption. The
// run is a callable taking (data, length) over whole blocks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cipher/CipherPadding.h"
#include "core/DataBuffer.h"

namespace block_runs {

// Encryption of `in` into a new buffer. With `pad` the copy is padded by the
// scheme to `padBlock`; without it only the whole blocks of `block` bytes are
// taken. An empty input gives an empty buffer; failures give null (logged).
template <class Run>
DataBuffer *encrypt(const DataBuffer &in, bool pad, uint32_t scheme, uint32_t padBlock, uint32_t block,
                    uint32_t failurePoint, LogBase &log, Run &&run) {
    if (in.getSize() == 0) return DataBuffer::createNewObject();
    const uint64_t size =
        pad ? CipherPadding::paddedSize(in.getSize(), scheme, padBlock) : in.getSize() - in.getSize() % block;
    DataBuffer *out = CipherPadding::newOutput(size, failurePoint, log);
    if (!out) return nullptr;
    const bool ok = pad ? CipherPadding::appendPadded(*out, in.getData(), in.getSize(), scheme, padBlock,
                                                      failurePoint, log)
                        : out->append(in.getData(), static_cast<uint32_t>(size));
    if (!ok) {
        delete out;
        return nullptr;
    }
    run(out->getData(), static_cast<size_t>(out->getSize()));
    return out;
}

// Decryption of the whole blocks of `in` (a trailing partial block is left
// out) into a new buffer, then with `unpad` the scheme's padding removed and
// checked; a padding that does not check wipes the output and gives null.
template <class Run>
DataBuffer *decrypt(const DataBuffer &in, bool unpad, uint32_t scheme, uint32_t padBlock, uint32_t block,
                    uint32_t failurePoint, LogBase &log, Run &&run) {
    const uint32_t len = in.getSize() - in.getSize() % block;
    if (len == 0) return DataBuffer::createNewObject();
    DataBuffer *out = CipherPadding::newOutput(len, failurePoint, log);
    if (!out) return nullptr;
    if (!out->append(in.getData(), len)) {
        delete out;
        return nullptr;
    }
    run(out->getData(), static_cast<size_t>(len));
    if (unpad && !CipherPadding::unpad(*out, scheme, padBlock, log)) {
        out->secureClear();
        delete out;
        return nullptr;
    }
    return out;
}

}  // namespace block_runs
