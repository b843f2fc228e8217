// The TLS record layer next to OpenSSL's primitives doing the same work: each
// record of 16 KiB is MACed (HMAC-SHA1), padded and CBC-encrypted, and on the
// way in decrypted, unpadded and MAC-checked. Our side runs the engine's own
// record code between two engines holding matching keys; sealing is compared
// with sealing and opening with opening. Before timing, records from each side
// must open back to the data.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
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

// OpenSSL's primitives doing a TLS 1.0 record's work: HMAC-SHA1 over the 13-byte header and the
// data, then the block cipher over data, MAC and padding; opening decrypts, recomputes the MAC and
// checks it and the padding. Each record here is sealed under the same IV, so the open side can take
// one stored record again and again and still check a real MAC.
struct EvpRecord {
    const SuiteInfo &suite;
    std::vector<uint8_t> key = std::vector<uint8_t>(32, 7), iv = std::vector<uint8_t>(16, 9),
                         mac = std::vector<uint8_t>(20, 11);
    std::vector<uint8_t> header = std::vector<uint8_t>(13, 0), data, plain, sealed, opened;
    EVP_CIPHER_CTX *enc = EVP_CIPHER_CTX_new(), *dec = EVP_CIPHER_CTX_new();
    size_t block;

    explicit EvpRecord(const SuiteInfo &s) : suite(s), data(kRecord, 0x5A) {
        block = (size_t)EVP_CIPHER_block_size(s.cipher());
        const size_t body = kRecord + 20;
        const size_t padded = (body / block + 1) * block;
        plain.resize(padded);
        sealed.resize(padded);
        opened.resize(padded);
        EVP_EncryptInit_ex(enc, s.cipher(), nullptr, key.data(), iv.data());
        EVP_DecryptInit_ex(dec, s.cipher(), nullptr, key.data(), iv.data());
        EVP_CIPHER_CTX_set_padding(enc, 0);
        EVP_CIPHER_CTX_set_padding(dec, 0);
        header[8] = 23, header[9] = 3, header[10] = 1, header[11] = kRecord >> 8, header[12] = kRecord & 0xFF;
    }
    ~EvpRecord() {
        EVP_CIPHER_CTX_free(enc);
        EVP_CIPHER_CTX_free(dec);
    }
    void macOf(const uint8_t *d, uint8_t *out) {
        unsigned int len = 0;
        std::vector<uint8_t> msg(header);
        msg.insert(msg.end(), d, d + kRecord);
        HMAC(EVP_sha1(), mac.data(), 20, msg.data(), msg.size(), out, &len);
    }
    void seal() {
        std::memcpy(plain.data(), data.data(), kRecord);
        macOf(data.data(), plain.data() + kRecord);
        const uint8_t pad = (uint8_t)(plain.size() - kRecord - 20 - 1);
        std::memset(plain.data() + kRecord + 20, pad, plain.size() - kRecord - 20);
        int n = 0;
        EVP_EncryptInit_ex(enc, nullptr, nullptr, nullptr, iv.data());
        EVP_EncryptUpdate(enc, sealed.data(), &n, plain.data(), (int)plain.size());
    }
    bool open() {
        int n = 0;
        EVP_DecryptInit_ex(dec, nullptr, nullptr, nullptr, iv.data());
        EVP_DecryptUpdate(dec, opened.data(), &n, sealed.data(), (int)sealed.size());
        const uint8_t pad = opened.back();
        bool ok = (size_t)pad + 1 + 20 <= opened.size();
        for (size_t i = opened.size() - 1 - pad; ok && i < opened.size(); ++i) ok = opened[i] == pad;
        uint8_t want[20];
        macOf(opened.data(), want);
        return ok && std::memcmp(want, opened.data() + kRecord, 20) == 0;
    }
};

}  // namespace

int main(int argc, char **argv) {
    RatioReporter rr("tls-record", argc, argv);
    rr.setting("TLS 1.0 records of 16 KiB, HMAC-SHA1; AES instructions on both sides where the CPU has them");
    rr.setting("OpenSSL side: EVP cipher plus HMAC() doing the same sealing and opening work");
    for (const SuiteInfo &s : kSuites) {
        // One pair of engines for the sealing case, a fresh one for the opening case (sealing alone
        // moves the writer on past what the reader has seen).
        Pair sealing(s.code), opening(s.code);
        Pair *pp = &sealing;
        EvpRecord theirs(s);
        std::vector<uint8_t> data(kRecord, 0x5A);
        LogNull log;
        DataBuffer rec;
        auto oursSeal = [&] {
            Pair &p = *pp;
            p.writer.sealRecord(data.data(), kRecord, 23, 3, 1, rec, log);
            p.writer.advanceWriteSeq();
        };
        // Opening needs a fresh record each time (the chained IV and the sequence number move on):
        // n records are sealed first, outside the timing, then opened in order.
        std::vector<std::unique_ptr<DataBuffer>> stock;
        TlsRawRecord got;
        auto oursOpen = [&](uint64_t n) {
            Pair &p = *pp;
            while (stock.size() < n) stock.emplace_back(new DataBuffer());
            for (uint64_t i = 0; i < n; ++i) {
                p.writer.sealRecord(data.data(), kRecord, 23, 3, 1, *stock[i], log);
                p.writer.advanceWriteSeq();
            }
            const auto start = std::chrono::steady_clock::now();
            for (uint64_t i = 0; i < n; ++i) {
                uint32_t used = 0;
                RatioReporter::keep(
                    p.reader.takeRecordFromBytes(stock[i]->getData(), stock[i]->getSize(), used, got, log));
            }
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
        auto theirsOpen = [&](uint64_t n) {
            const auto start = std::chrono::steady_clock::now();
            for (uint64_t i = 0; i < n; ++i) RatioReporter::keep(theirs.open());
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
        auto check = [&]() -> std::string {
            Pair &p = *pp;
            for (int i = 0; i < 3; ++i) {
                oursSeal();
                uint32_t used = 0;
                if (!p.reader.takeRecordFromBytes(rec.getData(), rec.getSize(), used, got, log) ||
                    got.body.getSize() != kRecord || std::memcmp(got.body.getData(), data.data(), kRecord) != 0)
                    return "our record did not open to the data";
            }
            theirs.seal();
            if (!theirs.open() || std::memcmp(theirs.opened.data(), data.data(), kRecord) != 0)
                return "the OpenSSL record did not open to the data";
            if (rec.getSize() != 5 + theirs.sealed.size()) return "record sizes differ";
            return "";
        };
        rr.compare(std::string("seal ") + s.name, oursSeal, [&] { theirs.seal(); }, check);
        pp = &opening;
        rr.compareTimed(std::string("open ") + s.name, oursOpen, theirsOpen, check);
    }
    return rr.finish();
}
