// The crypt object's chunk engine (a stream handed over piece by piece, CBC
// chaining carried from call to call), AES counter mode, and the encryption of a
// data source into an output.
#include <cstring>

#include "cipher/Blowfish2.h"
#include "cipher/BlowfishOld.h"
#include "cipher/ClsCrypt2.h"
#include "cipher/Rijndael.h"
#include "cipher/TwoFish.h"
#include "cipher/VelbrinArc4.h"
#include "cipher/VelbrinDes.h"
#include "cipher/VelbrinRc2.h"
#include "runtime/DataSource.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "runtime/Output.h"

namespace {

// A read-only view of part of a caller's buffer, so that the caller's input is
// never changed.
class BufferView {
public:
    BufferView(const DataBuffer &src, uint32_t offset, uint32_t n) {
        if (n) m_view.borrowData(src.getData() + offset, n);
    }
    const DataBuffer &get() const { return m_view; }

private:
    DataBuffer m_view;
};

const uint32_t kStreamChunk = 64000;

}  // namespace

void ClsCrypt2::keepAesChain(const DataBuffer *result, DataBuffer &chain) {
    if (!result || result->getSize() < 16) return;
    chain.clear();
    chain.append(result->getData() + result->getSize() - 16, 16);
}

// --- The case table ------------------------------------------------------------

DataBuffer *ClsCrypt2::chunkEngine(Direction dir, const DataBuffer &in, LogBase &log, bool verbose,
                                   bool &handled) {
    const bool enc = dir == kEncrypt;
    const bool say = enc && verbose;
    const uint32_t b = chunkBlockSize();
    const bool first = m_firstChunk;
    const bool last = m_lastChunk;
    handled = true;

    // A: a last piece while no stream runs: whole-buffer work over everything
    // pending and the input. The pending bytes are used up by it.
    if (!m_chunkInProgress && !first && last) {
        DataBuffer joined;
        const bool usePending = m_pending.getSize() != 0;
        if (usePending && (!joined.appendDb(m_pending) || !joined.appendDb(in))) return nullptr;
        const DataBuffer &data = usePending ? joined : in;
        DataBuffer *r;
        if (enc) {
            LogContextExitor ctx(log, usePending ? "encryptData2b" : "encryptData2a", verbose);
            r = encryptData2(data, log);
            if (r && verbose) {
                log.logDataBytesAsString("encryptedData", r->getData(),
                                         r->getSize() < 256 ? r->getSize() : 256);
            }
        } else {
            r = decryptData2(data, log);
        }
        if (r) m_pending.secureClear();
        joined.secureClear();
        return r;
    }
    if (b == 0 || (first && last)) {
        handled = false;
        return nullptr;
    }

    // B: the start of a stream. The tail that does not fill a block waits.
    if (first) {
        if (say) log.logInfo("Encrypting 1st chunk...");
        m_cache.clear();
        m_pending.secureClear();
        m_chunkInProgress = false;
        const uint32_t r = in.getSize() % b;
        const uint32_t head = in.getSize() - r;
        if (r && !m_pending.append(in.getData() + head, r)) return nullptr;
        BufferView view(in, 0, head);
        return firstChunk(dir, view.get(), log);
    }

    // E: the end of a running stream: pending bytes and input, padded.
    if (last) {
        if (say) log.logInfo("Encrypting last chunk...");
        DataBuffer joined;
        const bool usePending = m_pending.getSize() != 0;
        if (usePending && (!joined.appendDb(m_pending) || !joined.appendDb(in))) return nullptr;
        DataBuffer *r = lastChunk(dir, usePending ? joined : in, log);
        // The pending bytes went into this last chunk; keeping them would put
        // them in front of the next piece a second time.
        if (r) m_pending.secureClear();
        joined.secureClear();
        return r;
    }

    // C and D: a middle piece, starting the stream (C, when every earlier piece
    // was shorter than a block) or continuing it (D).
    const bool starting = !m_chunkInProgress;
    if (say) log.logInfo(starting ? "Encrypting middle chunk (A)..." : "Encrypting middle chunk...");
    if (starting) m_cache.clear();
    // The data is the input itself unless bytes are pending (the usual case of
    // block-sized records), so a record is not copied on its way.
    DataBuffer joined;
    const bool usePending = m_pending.getSize() != 0;
    if (usePending && (!joined.appendDb(m_pending) || !joined.appendDb(in))) return nullptr;
    const DataBuffer &data = usePending ? joined : in;
    m_pending.secureClear();
    const uint32_t r = data.getSize() % b;
    const uint32_t head = data.getSize() - r;
    if (r && !m_pending.append(data.getData() + head, r)) return nullptr;
    BufferView view(data, 0, head);
    DataBuffer *result = starting ? firstChunk(dir, view.get(), log) : nextChunk(dir, view.get(), log);
    joined.secureClear();
    return result;
}

DataBuffer *ClsCrypt2::firstChunk(Direction dir, const DataBuffer &in, LogBase &log) {
    return dir == kEncrypt ? encryptFirstChunk(in, m_cache, m_encryptChain, log)
                           : decryptFirstChunk(in, m_cache, m_decryptChain, log);
}

DataBuffer *ClsCrypt2::nextChunk(Direction dir, const DataBuffer &in, LogBase &log) {
    return dir == kEncrypt ? encryptNextChunk(in, m_cache, m_encryptChain, log)
                           : decryptNextChunk(in, m_cache, m_decryptChain, log);
}

DataBuffer *ClsCrypt2::lastChunk(Direction dir, const DataBuffer &in, LogBase &log) {
    return dir == kEncrypt ? encryptLastChunk(in, m_cache, m_encryptChain, log)
                           : decryptLastChunk(in, m_cache, m_decryptChain, log);
}

// --- Chunk operations ----------------------------------------------------------

namespace {

bool refuseChunks(uint32_t id, LogBase &log) {
    switch (id) {
        case 10:
            log.logError("PBES1 not supported with chunks.");
            return true;
        case 11:
            log.logError("PBES2 not supported with chunks.");
            return true;
        case 1:
            log.logError("Cannot do public-key encryption in chunks.");
            return true;
        default:
            return false;
    }
}

}  // namespace

DataBuffer *ClsCrypt2::encryptFirstChunk(const DataBuffer &in, CryptoPtr &cache, DataBuffer &chain,
                                         LogBase &log) {
    LogContextExitor ctx(log, "encryptFirstChunk", log.verbose);
    const uint32_t id = m_algorithmId;
    if (id == 5) {
        if (log.verbose) log.logData("algorithm", "none");
        return ClsCrypt2::copyOf(in);
    }
    if (refuseChunks(id, log)) return nullptr;
    if (id < 2 || id > 9) {
        log.logError("Unrecognized encryption method");
        return nullptr;
    }
    if (in.getSize() == 0) {
        m_chunkInProgress = false;
        return DataBuffer::createNewObject();
    }
    m_chunkInProgress = true;
    if (log.verbose) {
        log.logDataUint32("keyLength", m_keyLength);
        log.logDataSb("algorithm", m_cryptAlgorithm);
    }
    if (id != 2 && id != 7) {
        bool known = false;
        DataBuffer *r = otherChunk(kEncrypt, 0, in, cache, chain, nullptr, known, log);
        if (!r) m_chunkInProgress = false;
        return r;
    }
    if (id == 2) {
        Rijndael *aes = cache.getAes();
        if (!aes) return nullptr;
        configureAes(*aes);
        DataBuffer *r = aes->encryptFirstChunk(in, log);
        chain.clear();
        keepAesChain(r, chain);
        return r;
    }
    VelbrinDes *des = cache.getDes();
    if (!des) return nullptr;
    if (!configureDes(*des, log)) return nullptr;
    return des->encryptFirstChunk(in, chain, log);
}

// Middle and last chunks run on the cipher object the first chunk set up.
DataBuffer *ClsCrypt2::continueEncryption(const DataBuffer &in, CryptoPtr &cache, DataBuffer &chain,
                                          bool last, LogBase &log) {
    const uint32_t id = m_algorithmId;
    if (id == 5) return ClsCrypt2::copyOf(in);
    if (in.getSize() == 0) return DataBuffer::createNewObject();
    if (id == 2) {
        Rijndael *aes = cache.getAes();
        if (aes && aes->isReady()) {
            if (last) return aes->encryptLastChunk(in, chain, log);
            DataBuffer *r = aes->encryptNextChunk(in, chain, log);
            keepAesChain(r, chain);
            return r;
        }
    } else if (id == 7) {
        VelbrinDes *des = cache.getDes();
        if (des) return last ? des->encryptLastChunk(in, chain, log) : des->encryptNextChunk(in, chain, log);
    } else if (refuseChunks(id, log)) {
        return nullptr;
    } else {
        bool known = false;
        DataBuffer *r = otherChunk(kEncrypt, last ? 2 : 1, in, cache, chain, nullptr, known, log);
        if (known) return r;
    }
    log.logError("Did not yet encrypt FirstChunk.");
    return nullptr;
}

DataBuffer *ClsCrypt2::encryptNextChunk(const DataBuffer &in, CryptoPtr &cache, DataBuffer &chain,
                                        LogBase &log) {
    return continueEncryption(in, cache, chain, false, log);
}

DataBuffer *ClsCrypt2::encryptLastChunk(const DataBuffer &in, CryptoPtr &cache, DataBuffer &chain,
                                        LogBase &log) {
    return continueEncryption(in, cache, chain, true, log);
}

DataBuffer *ClsCrypt2::decryptFirstChunk(const DataBuffer &in, CryptoPtr &cache, uint8_t *chain16,
                                         LogBase &log) {
    const uint32_t id = m_algorithmId;
    if (id == 5) return ClsCrypt2::copyOf(in);
    if (in.getSize() == 0) {
        m_chunkInProgress = false;
        return DataBuffer::createNewObject();
    }
    if (id == 2) {
        m_chunkInProgress = true;
        Rijndael *aes = cache.getAes();
        if (!aes) return nullptr;
        configureAes(*aes);
        return aes->decryptFirstChunk(in, chain16, log);
    }
    if (id == 7) {
        m_chunkInProgress = true;
        VelbrinDes *des = cache.getDes();
        if (!des || !configureDes(*des, log)) return nullptr;
        return des->decryptFirstChunk(in, chain16, log);
    }
    if (refuseChunks(id, log)) return nullptr;
    bool known = false;
    m_chunkInProgress = true;
    DataBuffer dummy;
    DataBuffer *r = otherChunk(kDecrypt, 0, in, cache, dummy, chain16, known, log);
    if (known) {
        if (!r) m_chunkInProgress = false;
        return r;
    }
    m_chunkInProgress = false;
    log.logError("Unrecognized encryption method");
    return nullptr;
}

DataBuffer *ClsCrypt2::continueDecryption(const DataBuffer &in, CryptoPtr &cache, uint8_t *chain16, bool last,
                                          LogBase &log) {
    const uint32_t id = m_algorithmId;
    if (id == 5) return ClsCrypt2::copyOf(in);
    if (id == 2) {
        Rijndael *aes = cache.getAes();
        if (aes && aes->isReady())
            return last ? aes->decryptLastChunk(in, chain16, log) : aes->decryptNextChunk(in, chain16, log);
    } else if (id == 7) {
        VelbrinDes *des = cache.getDes();
        if (des)
            return last ? des->decryptLastChunk(in, chain16, log) : des->decryptNextChunk(in, chain16, log);
    } else if (refuseChunks(id, log)) {
        return nullptr;
    } else {
        bool known = false;
        DataBuffer dummy;
        DataBuffer *r = otherChunk(kDecrypt, last ? 2 : 1, in, cache, dummy, chain16, known, log);
        if (known) return r;
    }
    log.logError("Did not yet decrypt FirstChunk.");
    return nullptr;
}

DataBuffer *ClsCrypt2::decryptNextChunk(const DataBuffer &in, CryptoPtr &cache, uint8_t *chain16,
                                        LogBase &log) {
    return continueDecryption(in, cache, chain16, false, log);
}

DataBuffer *ClsCrypt2::decryptLastChunk(const DataBuffer &in, CryptoPtr &cache, uint8_t *chain16,
                                        LogBase &log) {
    return continueDecryption(in, cache, chain16, true, log);
}

// The first chunk (stage 0) sets up the cache's object from the settings; the
// middle (1) and last (2) chunks continue on it. A cache that holds another
// class at a later stage means no first chunk ran: reported by the caller.
DataBuffer *ClsCrypt2::otherChunk(Direction dir, int stage, const DataBuffer &in, CryptoPtr &cache,
                                  DataBuffer &chain, uint8_t *chain16, bool &known, LogBase &log) {
    const bool enc = dir == kEncrypt;
    const bool first = stage == 0;
    const bool last = stage == 2;
    known = true;
    switch (m_algorithmId) {
        case 3: {
            BlowfishOld *bf = cache.getBlowfishOld();
            if (!bf) return nullptr;
            if (first) configureBlowfishOld(*bf);
            if (enc)
                return first  ? bf->encryptFirstChunk(in, log)
                       : last ? bf->encryptLastChunk(in, log)
                              : bf->encryptNextChunk(in, log);
            return first  ? bf->decryptFirstChunk(in, log)
                   : last ? bf->decryptLastChunk(in, log)
                          : bf->decryptNextChunk(in, log);
        }
        case 4: {
            TwoFish *tf = cache.getTwofish();
            if (!tf) return nullptr;
            if (first) configureTwofish(*tf);
            if (enc)
                return first  ? tf->encryptFirstChunk(in, chain, log)
                       : last ? tf->encryptLastChunk(in, chain, log)
                              : tf->encryptNextChunk(in, chain, log);
            return first  ? tf->decryptFirstChunk(in, chain16, log)
                   : last ? tf->decryptLastChunk(in, chain16, log)
                          : tf->decryptNextChunk(in, chain16, log);
        }
        case 6: {
            Blowfish2 *bf = cache.getBlowfish2();
            if (!bf) return nullptr;
            if (first) configureBlowfish2(*bf);
            if (enc)
                return first  ? bf->encryptFirstChunk(in, chain, log)
                       : last ? bf->encryptLastChunk(in, chain, log)
                              : bf->encryptNextChunk(in, chain, log);
            return first  ? bf->decryptFirstChunk(in, chain16, log)
                   : last ? bf->decryptLastChunk(in, chain16, log)
                          : bf->decryptNextChunk(in, chain16, log);
        }
        case 8: {
            VelbrinRc2 *rc2 = cache.getRc2();
            if (!rc2) return nullptr;
            if (first) configureRc2(*rc2);
            if (enc)
                return first  ? rc2->encryptFirstChunk(in, chain, log)
                       : last ? rc2->encryptLastChunk(in, chain, log)
                              : rc2->encryptNextChunk(in, chain, log);
            return first  ? rc2->decryptFirstChunk(in, chain16, log)
                   : last ? rc2->decryptLastChunk(in, chain16, log)
                          : rc2->decryptNextChunk(in, chain16, log);
        }
        case 9: {
            VelbrinArc4 *arc4 = cache.getArc4();
            if (!arc4) return nullptr;
            if (first) configureArc4(*arc4);
            return arc4->cryptBuffer(in);
        }
        default:
            known = false;
            return nullptr;
    }
}

// --- Counter mode --------------------------------------------------------------

DataBuffer *ClsCrypt2::ctrModeCrypt(const DataBuffer &in, LogBase &log) {
    const uint32_t id = m_algorithmId;
    if (id != 2 && id != 5) {
        log.logError("Invalid algorithm for CTR mode.");
        return nullptr;
    }
    if (m_firstChunk && id == 2) {
        // The counter starts at the IV; without one there is no defined counter.
        if (!m_ivSet) {
            log.logError("No IV has been set: counter mode needs the initial counter block.");
            return nullptr;
        }
        std::memcpy(m_counter, m_iv.getData(), 16);
        std::memset(m_keystream, 0, sizeof(m_keystream));
        m_keystreamPos = 0;
        m_counterStarted = false;
        m_cache.clear();
        Rijndael *aes = m_cache.getAes();
        if (!aes) return nullptr;
        configureAes(*aes);
        if (!aes->prepareCounterMode(3, log)) {
            log.logError("Failed to prepare AES for counter mode.");
            return nullptr;
        }
        m_counterStarted = true;
    }
    if (id == 5) return ClsCrypt2::copyOf(in);
    // The output, exactly the input's size, is written in one pass from the input.
    DataBuffer *out = DataBuffer::createNewObject();
    if (!out || !out->ensureBuffer(in.getSize())) {
        delete out;
        return nullptr;
    }
    out->setDataSize(in.getSize());
    Rijndael *aes = m_counterStarted ? m_cache.getAes() : nullptr;
    if (!aes || !aes->counterModeCrypt(in.getData(), out->getData(), in.getSize(), m_counter, 16, m_keystream,
                                       &m_keystreamPos)) {
        log.logError("Counter mode was not started: the first call needs FirstChunk set.");
        out->secureClear();
        delete out;
        return nullptr;
    }
    return out;
}

// --- Streaming -----------------------------------------------------------------

namespace {

// Fills `buf` with up to kStreamChunk bytes, reading until it is full or the
// source ends, so that every chunk but the last is a whole number of blocks
// whatever the source's read sizes.
bool fillChunk(DataSource &source, DataBuffer &buf, ProgressMonitor *pm, LogBase &log) {
    buf.clear();
    while (buf.getSize() < kStreamChunk && !source.endOfStreamNv()) {
        uint32_t got = 0;
        const uint32_t room = kStreamChunk - buf.getSize();
        if (!source.readSourcePM(buf.getData() + buf.getSize(), room, &got, pm, log)) return false;
        if (got > room) return false;
        buf.setDataSize(buf.getSize() + got);
        if (got == 0) break;
    }
    return true;
}

}  // namespace

bool ClsCrypt2::encryptSourceToOutput(DataSource &source, Output &output, ProgressMonitor *pm, LogBase &log) {
    LogContextExitor ctx(log, "encryptSourceToOutput");
    CryptoPtr cache(m_algorithmId);
    DataBuffer chain;
    DataBuffer cur, next;
    if (!cur.ensureBuffer(kStreamChunk + 64) || !next.ensureBuffer(kStreamChunk + 64)) {
        log.logMemoryAllocFailed(0, kStreamChunk + 64);
        return false;
    }
    if (!fillChunk(source, cur, pm, log)) {
        log.logError("Failed to read next chunk from data source");
        return false;
    }
    if (cur.getSize() == 0) return true;
    bool first = true;
    for (;;) {
        // Read one chunk ahead, so that the chunk known to be the last one is
        // the one that gets padded, also when the source reports its end only
        // after a read that delivers nothing.
        bool isLast = source.endOfStreamNv();
        if (!isLast) {
            if (!fillChunk(source, next, pm, log)) {
                log.logError("Failed to read next chunk from data source");
                return false;
            }
            isLast = next.getSize() == 0;
        }
        DataBuffer *result;
        if (first && isLast) {
            result = cryptInner(kEncrypt, cur, log, m_verboseLogging);
        } else if (first) {
            result = encryptFirstChunk(cur, cache, chain, log);
        } else if (isLast) {
            result = encryptLastChunk(cur, cache, chain, log);
        } else {
            result = encryptNextChunk(cur, cache, chain, log);
        }
        if (!result) {
            log.logError("Failed to encrypt data source to output...");
            return false;
        }
        const bool written = result->getSize() == 0 || output.writeDbPM(*result, pm, log);
        delete result;
        if (!written) return false;
        if (isLast) return true;
        first = false;
        cur.clear();
        cur.moveFrom(next);
        if (!next.ensureBuffer(kStreamChunk + 64)) {
            log.logMemoryAllocFailed(0, kStreamChunk + 64);
            return false;
        }
    }
}
