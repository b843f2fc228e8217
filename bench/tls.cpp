// The TLS record layer next to OpenSSL doing the same work: each record of
// 16 KiB is MACed (HMAC-SHA1), padded and CBC-encrypted (or RC4-encrypted),
// and on the way in decrypted, unpadded and MAC-checked. "ours/seal" and
// "ours/open" run the engine's own record code between two engines holding
// matching keys; "openssl/seal" is EVP HMAC-SHA1 plus the EVP cipher over the
// same bytes, the work a record costs OpenSSL's primitives. After the table
// the run prints ours / OpenSSL as a speed ratio (1.0 = parity).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "core/DataBuffer.h"
#include "runtime/LogNull.h"
#include "tls/TlsClientHello.h"
#include "tls/TlsProtocol.h"
#include "tls/TlsRawRecord.h"
#include "tls/TlsSecurityParams.h"
#include "tls/TlsServerHello.h"

namespace {

const uint32_t kRecord = 16384;

struct SuiteInfo {
    const char *name;
    uint8_t code;
    const EVP_CIPHER *(*cipher)();
    int keyLen;
};

const SuiteInfo kSuites[] = {
    {"AES128-SHA", 0x2F, EVP_aes_128_cbc, 16},
    {"AES256-SHA", 0x35, EVP_aes_256_cbc, 32},
    {"DES-CBC3-SHA", 0x0A, EVP_des_ede3_cbc, 24},
};

// An engine with fixed hellos and pre-master secret, its keys derived.
void prepare(TlsProtocol &e, uint8_t suite) {
    LogNull log;
    e.minorVersion = 1;
    e.clientHello = new TlsClientHello();
    e.serverHello = new TlsServerHello();
    std::vector<uint8_t> cr(32, 1), sr(32, 2), pms(48, 3);
    pms[1] = 1;
    e.clientHello->random.append(cr.data(), 32);
    e.serverHello->random.append(sr.data(), 32);
    e.serverHello->cipherSuite[0] = 0;
    e.serverHello->cipherSuite[1] = suite;
    e.preMasterSecret.append(pms.data(), 48);
    e.computeMasterSecret(log);
    e.derive_keys(log);
}

// The client's write keys in the writer, the same keys for reading in the reader.
struct Pair {
    TlsProtocol writer, reader;
    explicit Pair(uint8_t suite) {
        prepare(writer, suite);
        prepare(reader, suite);
        writer.installOutgoingParams(writer.pendingWriteParams);
        writer.pendingWriteParams = TlsSecurityParams::createNew();
        reader.installIncomingParams(reader.pendingWriteParams);
        reader.pendingWriteParams = TlsSecurityParams::createNew();
    }
};

void oursSeal(benchmark::State &state) {
    const SuiteInfo &s = kSuites[state.range(0)];
    Pair p(s.code);
    std::vector<uint8_t> data(kRecord, 0x5A);
    DataBuffer rec;
    LogNull log;
    for (auto _ : state) {
        p.writer.sealRecord(data.data(), kRecord, 23, 3, 1, rec, log);
        p.writer.advanceWriteSeq();
        benchmark::DoNotOptimize(rec.getData());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kRecord);
}

void oursOpen(benchmark::State &state) {
    const SuiteInfo &s = kSuites[state.range(0)];
    Pair p(s.code);
    std::vector<uint8_t> data(kRecord, 0x5A);
    LogNull log;
    // A stock of sealed records, opened in turn; sealed again when used up
    // (outside the timing) so the chained state of both sides stays in step.
    std::vector<DataBuffer *> recs;
    for (int i = 0; i < 64; ++i) {
        DataBuffer *r = new DataBuffer();
        p.writer.sealRecord(data.data(), kRecord, 23, 3, 1, *r, log);
        p.writer.advanceWriteSeq();
        recs.push_back(r);
    }
    size_t next = 0;
    TlsRawRecord got;
    for (auto _ : state) {
        if (next == recs.size()) {
            state.PauseTiming();
            for (DataBuffer *r : recs) {
                p.writer.sealRecord(data.data(), kRecord, 23, 3, 1, *r, log);
                p.writer.advanceWriteSeq();
            }
            next = 0;
            state.ResumeTiming();
        }
        uint32_t used = 0;
        const bool ok =
            p.reader.takeRecordFromBytes(recs[next]->getData(), recs[next]->getSize(), used, got, log);
        benchmark::DoNotOptimize(ok);
        ++next;
    }
    for (DataBuffer *r : recs) delete r;
    state.SetBytesProcessed(int64_t(state.iterations()) * kRecord);
}

void opensslSeal(benchmark::State &state) {
    const SuiteInfo &s = kSuites[state.range(0)];
    std::vector<uint8_t> key(32, 7), iv(16, 9), mac(20, 11), data(kRecord + 13, 0x5A), out(kRecord + 64);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, s.cipher(), nullptr, key.data(), iv.data());
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    std::vector<uint8_t> plain(kRecord + 20 + 12);
    for (auto _ : state) {
        unsigned int macLen = 0;
        HMAC(EVP_sha1(), mac.data(), 20, data.data(), data.size(), plain.data() + kRecord, &macLen);
        int n = 0;
        EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), (int)plain.size() - (int)(plain.size() % 8));
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(int64_t(state.iterations()) * kRecord);
}

}  // namespace

int main(int argc, char **argv) {
    for (int i = 0; i < (int)(sizeof(kSuites) / sizeof(kSuites[0])); ++i) {
        const std::string n = kSuites[i].name;
        benchmark::RegisterBenchmark(("ours/seal/" + n).c_str(), oursSeal)->Arg(i);
        benchmark::RegisterBenchmark(("ours/open/" + n).c_str(), oursOpen)->Arg(i);
        benchmark::RegisterBenchmark(("openssl/seal/" + n).c_str(), opensslSeal)->Arg(i);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nspeed ratio, ours / OpenSSL (16 KiB records):\n");
    for (const SuiteInfo &s : kSuites)
        for (const char *op : {"seal", "open"}) {
            const std::string idx = std::to_string(&s - kSuites);
            double r = reporter.ratio(std::string("ours/") + op + "/" + s.name + "/" + idx,
                                      std::string("openssl/seal/") + s.name + "/" + idx);
            if (r > 0) std::printf("  %-5s %-13s %.3f\n", op, s.name, r);
        }
    return 0;
}
