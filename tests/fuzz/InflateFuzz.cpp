// libFuzzer target over the inflate decoder: any input decodes or fails
// without touching memory it does not own, and feeding it in pieces gives the
// same bytes and the same outcome as one call (stored data, the window and
// the bit buffer all carry state from one piece to the next).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "compress/InflateState.h"

namespace {

bool collect(void *ctx, const uint8_t *data, uint32_t n) {
    auto *v = static_cast<std::vector<uint8_t> *>(ctx);
    if (v->size() + n > (2u << 20)) return false;  // a bomb stops here
    v->insert(v->end(), data, data + n);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 || size > 200000) return 0;
    // The first byte picks the form and the piece length.
    const bool framed = data[0] & 1;
    const bool big = data[0] & 2;
    const uint32_t piece = 1u + (data[0] >> 2) * 97u;
    data++;
    size--;

    auto run = [&](uint32_t step, std::vector<uint8_t> &out, bool &finished) {
        InflateState st;
        st.state = framed ? InflateState::ZlibHeader : InflateState::BlockHeader;
        if (big) st.windowSize = 65536;
        int r = InflateState::Ok;
        for (size_t pos = 0; pos < size && r == InflateState::Ok && !st.finished; pos += step) {
            uint32_t n = static_cast<uint32_t>(size - pos < step ? size - pos : step);
            uint32_t left = 0;
            r = st.decode(data + pos, n, &left, collect, &out);
        }
        finished = st.finished;
        return r;
    };
    std::vector<uint8_t> whole, pieces;
    bool wholeDone = false, piecesDone = false;
    int a = run(static_cast<uint32_t>(size), whole, wholeDone);
    int b = run(piece, pieces, piecesDone);
    // A stopped sink ends the two runs at different points; otherwise they agree.
    if (whole.size() < (2u << 20) - 65536 && pieces.size() < (2u << 20) - 65536) {
        if ((a == InflateState::Ok) != (b == InflateState::Ok)) std::abort();
        if (a == InflateState::Ok && (wholeDone != piecesDone || whole != pieces)) std::abort();
    }
    return 0;
}
