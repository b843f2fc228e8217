// Inflate, deflate (levels 1, 6, 9: time and size), bzip2 decoding and CRC-32,
// each side by side with zlib or libbz2 on the same data. Before timing, each
// case checks its outputs: decoders must give back the original, compressed
// output from either side must inflate to it, and CRCs must agree. The chunked
// case (16 KiB pieces, each compressed with a full flush and decoded at once,
// as a compressed connection runs) uses the fast strategy on both sides
// (zlib level 1). Compressed sizes are printed as settings lines.
#include <bzlib.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "compress/InflateState.h"
#include "compress/VelbrinBzip2.h"
#include "compress/VelbrinDeflate.h"
#include "compress/ZeeStream.h"
#include "compress/ZipCRC.h"
#include "core/CpuFeatures.h"
#include "core/DataBuffer.h"
#include "runtime/LogNull.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A fixed-seed text of words and header-like lines, like mail.
Bytes makeText(size_t n) {
    // The table has 20 entries, the number used in the remainder below; change both together.
    static const char *words[] = {"the",    "message", "Subject:", "From:", "mailbox", "INBOX", "flags",
                                  "\\Seen", "UID",     "FETCH",    "body",  "of",      "to",    "and",
                                  "a",      "\r\n",    "2026",     "Dec",   "Re:",     "="};
    // The standard fixes the output of mt19937 for a given seed, so the text is the same on each
    // machine.
    std::mt19937 gen(42);
    Bytes b;
    b.reserve(n + 32);
    while (b.size() < n) {
        const char *w = words[gen() % 20];
        b.insert(b.end(), w, w + std::strlen(w));
        b.push_back(' ');
    }
    // The loop stops after a whole word and its space, up to 8 bytes past n, so the tail is cut
    // off here.
    b.resize(n);
    return b;
}

// Bytes of executable code and data: the library images on the machine,
// or a structured synthetic stand-in when none can be read.
Bytes makeBinary(size_t n) {
    Bytes b;
    // Read in this order until n bytes are collected; a file that does not open is skipped. The
    // content depends on the machine, so results for this corpus can differ between systems.
    const char *files[] = {"/usr/lib/x86_64-linux-gnu/libstdc++.so.6", "/usr/lib/x86_64-linux-gnu/libc.so.6",
                           "/usr/bin/cmake", "/usr/bin/python3"};
    for (const char *f : files) {
        FILE *fp = std::fopen(f, "rb");
        if (!fp) continue;
        uint8_t buf[65536];
        size_t k;
        while (b.size() < n && (k = std::fread(buf, 1, sizeof buf, fp)) > 0) b.insert(b.end(), buf, buf + k);
        std::fclose(fp);
        if (b.size() >= n) break;
    }
    // Fills whatever the files did not supply. The position times 13 gives a regular pattern and
    // the generator disturbs only the low four bits, so the bytes are neither constant nor fully
    // random.
    std::mt19937 gen(7);
    while (b.size() < n) b.push_back(static_cast<uint8_t>((b.size() * 13) ^ (gen() & 0x0F)));
    // A read of up to 64 KiB may go past n, so the surplus is dropped.
    b.resize(n);
    return b;
}

// Takes the top byte of each 64-bit number. Such data hardly compresses, which shows how a
// compressor deals with hopeless input; the CRC cases use it too.
Bytes makeRandom(size_t n) {
    std::mt19937_64 gen(99);
    Bytes b(n);
    for (auto &x : b) x = static_cast<uint8_t>(gen() >> 56);
    return b;
}

// 2,097,152 bytes for text and binary; random gets half of that.
const size_t kCorpusSize = 2u << 20;

// All three texts are made on the first call and then kept, so references into the map stay valid
// until exit. A name that is not a key makes at() throw.
const std::map<std::string, Bytes> &corpora() {
    static std::map<std::string, Bytes> c = {{"text", makeText(kCorpusSize)},
                                             {"binary", makeBinary(kCorpusSize)},
                                             {"random", makeRandom(kCorpusSize / 2)}};
    return c;
}

// Our compressor driven like the whole-source compressor: 32 KB input pieces.
size_t oursDeflateRaw(const Bytes &in, int level, Bytes &out) {
    // A new stream for each call, so its setup is part of the timed work, as deflateInit2 is on
    // the zlib side.
    ZeeStream zs;
    zs.initDeflate(level, false);
    size_t pos = 0, outPos = 0;
    bool finished = false;
    // Feeds the input in pieces, 64 of them for 2 MiB. The body runs once even for empty input,
    // with a piece of zero bytes.
    do {
        uint32_t n = static_cast<uint32_t>(std::min<size_t>(32768, in.size() - pos));
        zs.nextIn = in.data() + pos;
        zs.availIn = n;
        pos += n;
        // One call may fill its output window before it has used up the piece, so it is repeated
        // with a new window until no input is left. The buffer does not grow here: the caller must
        // size it for the whole compressed stream.
        while (zs.availIn > 0) {
            zs.nextOut = out.data() + outPos;
            zs.availOut = static_cast<uint32_t>(std::min<size_t>(32768, out.size() - outPos));
            zs.deflate(false, finished);
            // The stream moves nextOut forward, so the write position is its distance from the
            // start of the buffer.
            outPos = static_cast<size_t>(zs.nextOut - out.data());
        }
    } while (pos < in.size());
    // With all input taken, the remaining calls only ask the stream to finish. They repeat until
    // it sets finished, since the rest may need more than one 32 KiB window.
    zs.nextIn = nullptr;
    zs.availIn = 0;
    while (!finished) {
        zs.nextOut = out.data() + outPos;
        zs.availOut = static_cast<uint32_t>(std::min<size_t>(32768, out.size() - outPos));
        // A failed call leaves the loop, which would otherwise wait for finished without end. The
        // output is then incomplete, and the check that inflates it reports this.
        if (!zs.deflate(true, finished)) break;
        outPos = static_cast<size_t>(zs.nextOut - out.data());
    }
    return outPos;
}

// The write position for copySink. It moves on with each block, so its distance from the start of
// the buffer is the decoded length.
struct Sink {
    uint8_t *p;
};

// Receives the decoded data piece by piece and places the pieces one after another. It does not
// know the buffer's size; the callers of oursInflate provide the original's size plus 64 bytes.
bool copySink(void *ctx, const uint8_t *d, uint32_t n) {
    Sink *s = static_cast<Sink *>(ctx);
    std::memcpy(s->p, d, n);
    s->p += n;
    return true;
}

size_t oursInflate(const Bytes &comp, Bytes &out) {
    InflateState st;
    // The input is raw deflate without a zlib header, so decoding starts directly at the first
    // block header.
    st.state = InflateState::BlockHeader;
    Sink sink = {out.data()};
    uint32_t left;
    st.decode(comp.data(), static_cast<uint32_t>(comp.size()), &left, copySink, &sink);
    return static_cast<size_t>(sink.p - out.data());
}

size_t zlibInflate(const Bytes &comp, Bytes &out) {
    z_stream zs;
    // Zeroed allocator fields make zlib use its default allocation functions.
    std::memset(&zs, 0, sizeof zs);
    // Negative window bits select raw deflate, here with a 32 KiB window; this must match the -15
    // in zlibDeflateInto.
    inflateInit2(&zs, -15);
    zs.next_in = const_cast<Bytes::value_type *>(comp.data());
    zs.avail_in = static_cast<uInt>(comp.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    // Z_FINISH does the whole job in one call, which works because all input is present and out
    // has room for the full result.
    inflate(&zs, Z_FINISH);
    const size_t n = zs.total_out;
    inflateEnd(&zs);
    return n;
}

size_t zlibDeflateInto(const Bytes &in, int level, Bytes &out) {
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    // Raw output, to match what oursDeflateRaw writes and what both inflate functions read.
    deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    zs.next_in = const_cast<Bytes::value_type *>(in.data());
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    // One call has to complete the stream, so out must hold the worst case. Callers add an eighth
    // of the input plus 4096 bytes: 2,363,392 bytes for a 2 MiB text.
    deflate(&zs, Z_FINISH);
    const size_t n = zs.total_out;
    deflateEnd(&zs);
    return n;
}

// zlib decodes the output of both compressors, so ours is not judged by our own decoder. Only the
// first n bytes of the oversized buffer are passed on. The 64 spare bytes let a result that is too
// long show up as a wrong size.
bool inflatesTo(const Bytes &comp, size_t n, const Bytes &plain) {
    Bytes c(comp.begin(), comp.begin() + n), back(plain.size() + 64);
    return zlibInflate(c, back) == plain.size() && std::memcmp(back.data(), plain.data(), plain.size()) == 0;
}

Bytes bz2Of(const Bytes &plain, int level) {
    // libbz2 asks for 1% plus 600 bytes above the input size; this gives 2% plus 1024. For 2 MiB
    // that makes 2,140,119 bytes.
    Bytes out(plain.size() + plain.size() / 50 + 1024);
    // Holds the capacity on entry and the compressed length on return, to which out is then cut.
    unsigned int len = static_cast<unsigned int>(out.size());
    BZ2_bzBuffToBuffCompress(reinterpret_cast<char *>(out.data()), &len,
                             const_cast<char *>(reinterpret_cast<const char *>(plain.data())),
                             static_cast<unsigned int>(plain.size()), level, 0, 0);
    out.resize(len);
    return out;
}

std::string sameAsPlain(const Bytes &out, size_t n, const Bytes &plain, const char *side) {
    // The length is compared first, so memcmp reads no further than the original. An empty string
    // means success.
    if (n != plain.size() || std::memcmp(out.data(), plain.data(), n) != 0)
        return std::string(side) + " did not give back the original";
    return "";
}

// Connection-style use: 16 KiB chunks, each compressed with a full flush and decoded at once.
const size_t kChunkSize = 16384;
// 64 chunks of 16 KiB with no remainder, so the loops need no case for a short last chunk. The
// text passed in must be at least this long.
const size_t kChunkedBytes = 1u << 20;

Bytes chunkedOurs(const Bytes &plain) {
    LogNull log;
    // Both objects live across all chunks, as on a connection, but are new for each call. Setup is
    // therefore timed here, as it is in chunkedZlib.
    VelbrinDeflate tx, rx;
    DataBuffer header;
    Bytes back;
    tx.beginCompress(header, log);
    bool first = true;
    for (size_t pos = 0; pos < kChunkedBytes; pos += kChunkSize) {
        DataBuffer in, out, dec;
        in.append(plain.data() + pos, static_cast<uint32_t>(kChunkSize));
        // The stream header belongs before the first compressed bytes, so beginDecompress gets
        // header and first chunk together. Later chunks go to moreDecompress.
        if (first) out.append(header.getData(), header.getSize());
        tx.moreCompress(in, out, log, nullptr);
        if (first)
            rx.beginDecompress(true, out, dec, log, nullptr);
        else
            rx.moreDecompress(out, dec, log, nullptr);
        first = false;
        back.insert(back.end(), dec.getData(), dec.getData() + dec.getSize());
    }
    return back;
}

Bytes chunkedZlib(const Bytes &plain) {
    // Twice the chunk size plus 1024 leaves free space after each flush, which tells zlib's caller
    // that the flush is complete. One deflate call per chunk is then enough.
    Bytes out(kChunkSize * 2 + 1024), dec(kChunkSize + 1024), back;
    z_stream tx, rx;
    std::memset(&tx, 0, sizeof tx);
    std::memset(&rx, 0, sizeof rx);
    deflateInit(&tx, 1);
    inflateInit(&rx);
    for (size_t pos = 0; pos < kChunkedBytes; pos += kChunkSize) {
        tx.next_in = const_cast<Bytes::value_type *>(plain.data() + pos);
        tx.avail_in = static_cast<uInt>(kChunkSize);
        tx.next_out = out.data();
        tx.avail_out = static_cast<uInt>(out.size());
        // A full flush ends the output on a byte boundary, so the receiver can decode the whole
        // chunk now. It also clears the match history, so later chunks do not refer back to
        // earlier ones.
        deflate(&tx, Z_FULL_FLUSH);
        rx.next_in = out.data();
        rx.avail_in = static_cast<uInt>(out.size() - tx.avail_out);
        rx.next_out = dec.data();
        rx.avail_out = static_cast<uInt>(dec.size());
        inflate(&rx, Z_SYNC_FLUSH);
        // avail_out is the unused part of dec, so the difference is the number of bytes decoded
        // from this chunk.
        back.insert(back.end(), dec.data(), dec.data() + (dec.size() - rx.avail_out));
    }
    // The stream was never finished with Z_FINISH, so it has no trailer; this call only releases
    // the state.
    deflateEnd(&tx);
    inflateEnd(&rx);
    return back;
}

// Each name must be a key in corpora().
const char *kNames[] = {"text", "binary", "random"};
const int kLevels[] = {1, 6, 9};

}  // namespace

int main(int argc, char **argv) {
    RatioReporter rr("compress", argc, argv);
    const bool clmul = CpuFeatures::has(CpuFeatures::kPclmul);
    rr.setting(std::string("CRC-32: ours with carry-less multiply ") + (clmul ? "on" : "absent") +
               " (the 'portable' rows turn it off); zlib " + zlibVersion() + " as built by the system");
    rr.setting("corpora of 2 MiB (text, binary) and 1 MiB (random); deflate output is raw, window 15, memLevel 8");

    for (size_t size : {size_t(16384), size_t(1) << 20}) {
        const Bytes data = makeRandom(size);
        for (bool portable : {false, true}) {
            auto ours = [&] {
                // The switch is made inside the timed function and undone after it, so the other
                // rows keep the fast path.
                if (portable) CpuFeatures::setAllowed(CpuFeatures::kPclmul, false);
                RatioReporter::keep(ZipCRC::getCRC(data.data(), static_cast<uint32_t>(data.size()), nullptr));
                if (portable) CpuFeatures::setAllowed(CpuFeatures::kPclmul, true);
            };
            auto zl = [&] { RatioReporter::keep(crc32(0, data.data(), static_cast<uInt>(data.size()))); };
            auto check = [&]() -> std::string {
                if (portable) CpuFeatures::setAllowed(CpuFeatures::kPclmul, false);
                const uint32_t a = ZipCRC::getCRC(data.data(), static_cast<uint32_t>(data.size()), nullptr);
                // Restored before the comparison, so a differing CRC does not leave the
                // instruction turned off.
                CpuFeatures::setAllowed(CpuFeatures::kPclmul, true);
                return a == crc32(0, data.data(), static_cast<uInt>(data.size())) ? "" : "CRCs differ";
            };
            rr.compare("crc32 " + std::to_string(size / 1024) + " KiB" + (portable ? " portable" : ""), ours, zl,
                       check);
        }
    }

    for (const char *n : kNames) {
        const Bytes &plain = corpora().at(n);
        Bytes comp(plain.size() + plain.size() / 8 + 4096);
        // Both decoders read this one zlib stream, so the timing does not depend on our
        // compressor. The buffer is cut to the real length because the decoders take comp.size()
        // as their input length.
        comp.resize(zlibDeflateInto(plain, 6, comp));
        Bytes a(plain.size() + 64), b(plain.size() + 64);
        auto check = [&]() -> std::string {
            // The decoder fills a before sameAsPlain reads it through the reference. zlib is tried
            // only if our side passed.
            std::string r = sameAsPlain(a, oursInflate(comp, a), plain, "ours");
            return r.empty() ? sameAsPlain(b, zlibInflate(comp, b), plain, "zlib") : r;
        };
        rr.compare(std::string("inflate ") + n, [&] { oursInflate(comp, a); }, [&] { zlibInflate(comp, b); },
                   check);
    }
    for (const char *n : kNames)
        for (int lv : kLevels) {
            const Bytes &plain = corpora().at(n);
            Bytes a(plain.size() + plain.size() / 8 + 4096), b(a.size());
            const std::string name = std::string("deflate ") + n + " level " + std::to_string(lv);
            auto check = [&]() -> std::string {
                // The buffers filled here are used again by the timed runs.
                const size_t na = oursDeflateRaw(plain, lv, a), nb = zlibDeflateInto(plain, lv, b);
                if (!inflatesTo(a, na, plain)) return "our output does not inflate to the original";
                if (!inflatesTo(b, nb, plain)) return "zlib's output does not inflate to the original";
                char line[160];
                // The ratio is our size over zlib's, so below 1 means ours is smaller: 490,000
                // against 500,000 bytes prints 0.9800. It is reported only after both outputs have
                // proved correct.
                std::snprintf(line, sizeof line, "%s: size %.4f of zlib's (%zu / %zu bytes)", name.c_str(),
                              double(na) / double(nb), na, nb);
                rr.setting(line);
                return "";
            };
            rr.compare(name, [&] { oursDeflateRaw(plain, lv, a); }, [&] { zlibDeflateInto(plain, lv, b); }, check);
        }
    for (const char *n : {"text", "binary"})
        for (int lv : {1, 9}) {
            const Bytes &plain = corpora().at(n);
            const Bytes comp = bz2Of(plain, lv);
            Bytes a(plain.size() + 16), b(plain.size() + 16);
            auto ours = [&]() -> size_t {
                // Capacity on entry and decoded length on return, so it must be set again for each
                // run.
                uint32_t len = static_cast<uint32_t>(a.size());
                VelbrinBzip2::bufToBufDecompress(a.data(), &len, comp.data(), static_cast<uint32_t>(comp.size()));
                return len;
            };
            auto lib = [&]() -> size_t {
                unsigned int len = static_cast<unsigned int>(b.size());
                // The first 0 selects the normal decoder rather than the slower one that saves
                // memory; the second turns messages off.
                BZ2_bzBuffToBuffDecompress(reinterpret_cast<char *>(b.data()), &len,
                                           const_cast<char *>(reinterpret_cast<const char *>(comp.data())),
                                           static_cast<unsigned int>(comp.size()), 0, 0);
                return len;
            };
            auto check = [&]() -> std::string {
                std::string r = sameAsPlain(a, ours(), plain, "ours");
                return r.empty() ? sameAsPlain(b, lib(), plain, "libbz2") : r;
            };
            rr.compare(std::string("bunzip2 ") + n + " -" + std::to_string(lv), [&] { ours(); }, [&] { lib(); },
                       check);
        }
    {
        const Bytes &plain = corpora().at("text");
        // Only the first 1 MiB of the 2 MiB text goes through the chunked functions, so the
        // comparison uses that part.
        const Bytes first(plain.begin(), plain.begin() + kChunkedBytes);
        auto check = [&]() -> std::string {
            if (chunkedOurs(plain) != first) return "our chunks do not decode to the original";
            if (chunkedZlib(plain) != first) return "zlib's chunks do not decode to the original";
            return "";
        };
        rr.compare("16 KiB full-flush chunks, fast", [&] { RatioReporter::keep(chunkedOurs(plain).size()); },
                   [&] { RatioReporter::keep(chunkedZlib(plain).size()); }, check);
    }
    return rr.finish();
}
