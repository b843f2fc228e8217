// A small fixed-size collecting buffer for the text coders: bytes are gathered
// on the stack and handed to the real destination (a byte string, a byte buffer
// or an output stream) in pieces, so that a coder appends many short pieces
// without growing its target once per byte.
#pragma once

#include <cstdint>
#include <cstring>

class StringBuffer;
class DataBuffer;
class Output;
class ProgressMonitor;
class LogBase;

class ChunkWriter {
public:
    // Receives one piece; false stops the writer (the destination refused it).
    typedef bool (*FlushFn)(void *ctx, const unsigned char *p, uint32_t n);

    // `limit` is the number of pending bytes at which the piece is handed on
    // (at most kCapacity).
    ChunkWriter(FlushFn fn, void *ctx, uint32_t limit = kCapacity)
        : m_fn(fn), m_ctx(ctx), m_limit(limit == 0 || limit > kCapacity ? kCapacity : limit) {}

    static const uint32_t kCapacity = 2000;

    bool ok() const { return m_ok; }
    uint32_t pending() const { return m_len; }

    void put(unsigned char c) {
        m_buf[m_len++] = c;
        if (m_len >= m_limit) flush();
    }
    void put2(unsigned char a, unsigned char b) {
        put(a);
        put(b);
    }
    void putN(const unsigned char *p, uint32_t n) {
        while (n > 0) {
            uint32_t room = m_limit - m_len;
            uint32_t k = n < room ? n : room;
            std::memcpy(m_buf + m_len, p, k);
            m_len += k;
            p += k;
            n -= k;
            if (m_len >= m_limit) flush();
        }
    }
    void putStr(const char *s) { putN(reinterpret_cast<const unsigned char *>(s), (uint32_t)std::strlen(s)); }

    // Hands on what is pending; returns whether every piece so far was taken.
    bool flush() {
        if (m_len > 0) {
            if (m_ok && !m_fn(m_ctx, m_buf, m_len)) m_ok = false;
            m_len = 0;
        }
        return m_ok;
    }

    // Flush functions for the usual destinations; ctx is the destination
    // (for toOutput an OutputTarget).
    static bool toSb(void *ctx, const unsigned char *p, uint32_t n);
    static bool toDb(void *ctx, const unsigned char *p, uint32_t n);
    struct OutputTarget {
        Output *sink;
        ProgressMonitor *pm;
        LogBase *log;
    };
    static bool toOutput(void *ctx, const unsigned char *p, uint32_t n);

private:
    FlushFn m_fn;
    void *m_ctx;
    uint32_t m_limit;
    uint32_t m_len = 0;
    bool m_ok = true;
    unsigned char m_buf[kCapacity];
};
