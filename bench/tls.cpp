// The TLS record layer next to OpenSSL's primitives doing the same work: each
// record of 16 KiB is MACed (HMAC-SHA1), padded and CBC-encrypted, and on the
// way in decrypted, unpadded and MAC-checked. Our side runs the engine's own
// record code between two engines holding matching keys; sealing is compared
// with sealing and opening with opening. Before timing, records from each side
// must open back to the data.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "core/DataBuffer.h"
#include "net/SocketParams.h"
#include "runtime/LogNull.h"
#include "tls/SChannelVelbrin.h"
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

// A port nobody listens on now: bound once to port 0 and released.
int freePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

// The body of an HTTP answer: what follows the blank line.
std::string bodyOf(const std::string &answer) {
    const size_t at = answer.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : answer.substr(at + 4);
}

// Bulk download over TLS 1.0 with AES128-SHA from `openssl s_server -WWW`: our client (connect,
// handshake, GET, read to the end) against `openssl s_client` doing the same in its own process.
void downloadCase(RatioReporter &rr) {
    const std::string root = RatioReporter::sourceRoot(__FILE__);
    const std::string script = "bash '" + root + "/tests/peers/tls-server.sh'";
    const std::string dir = rr.tempDir(), pki = dir + "/pki", www = dir + "/www", srv = dir + "/srv";
    const size_t kFile = 64u << 20;
    std::filesystem::create_directories(www);
    {
        std::string data(kFile, '\0');
        uint32_t x = 7;
        for (char &c : data) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
        std::ofstream(www + "/big.bin", std::ios::binary) << data;
        std::ofstream(dir + "/request") << "GET /big.bin HTTP/1.0\r\n\r\n";
    }
    if (std::system((script + " pki '" + pki + "' > '" + dir + "/pki.log' 2>&1").c_str()) != 0) {
        std::ifstream why(dir + "/pki.log");
        std::string first;
        std::getline(why, first);
        std::printf("  TLS download skipped: the test certificates could not be made (%s)\n", first.c_str());
        return;
    }
    const int port = freePort();
    // s_server serves -WWW paths from its working folder.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(www);
    const int started = std::system((script + " start '" + srv + "' " + std::to_string(port) + " -cert '" + pki +
                                     "/srv.pem' -key '" + pki + "/srv.key' -tls1 -cipher 'AES128-SHA:@SECLEVEL=0' "
                                     "-WWW -quiet >/dev/null 2>&1")
                                        .c_str());
    std::filesystem::current_path(before);
    if (started != 0) {
        std::printf("  TLS download skipped: openssl s_server did not start\n");
        return;
    }
    const std::string request = "GET /big.bin HTTP/1.0\r\n\r\n";
    auto oursOnce = [&](std::string *keep) -> size_t {
        SChannelVelbrin ch;
        ch.setRequireServerCertVerify(false);
        LogNull log;
        SocketParams sp;
        bool hostNotFound = false;
        if (!ch.connectImplicitSsl("127.0.0.1", (uint32_t)port, 31, 5000, 5000, sp, log, &hostNotFound, nullptr))
            return 0;
        if (!ch.sendBytes(reinterpret_cast<const uint8_t *>(request.data()), (uint32_t)request.size(), 5000, log, sp))
            return 0;
        size_t total = 0;
        DataBuffer chunk;
        for (bool end = false; !end;) {
            chunk.clear();
            if (!ch.scReceiveBytes(chunk, 5000, sp, log, end) && !end) break;
            total += chunk.getSize();
            if (keep) keep->append(reinterpret_cast<const char *>(chunk.getData()), chunk.getSize());
            if (chunk.getSize() == 0 && !end && !ch.isConnected(log)) break;
        }
        ch.closeConnection(log);
        return total;
    };
    const std::string client = "openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
                               " -tls1 -cipher 'AES128-SHA:@SECLEVEL=0' -quiet < '" + dir + "/request' > '" + dir +
                               "/theirs' 2>/dev/null";
    auto check = [&]() -> std::string {
        std::string mine;
        oursOnce(&mine);
        std::ifstream f(www + "/big.bin", std::ios::binary);
        const std::string file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        if (bodyOf(mine) != file) return "our download differs from the file";
        std::system(client.c_str());
        std::ifstream t(dir + "/theirs", std::ios::binary);
        const std::string theirs((std::istreambuf_iterator<char>(t)), std::istreambuf_iterator<char>());
        if (bodyOf(theirs) != file) return "s_client's download differs from the file";
        return "";
    };
    auto ours = [&](uint64_t n) {
        const auto t0 = std::chrono::steady_clock::now();
        for (uint64_t i = 0; i < n; ++i) oursOnce(nullptr);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    auto theirs = [&](uint64_t n) {
        const auto t0 = std::chrono::steady_clock::now();
        for (uint64_t i = 0; i < n; ++i) std::system(client.c_str());
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    rr.setting("download: 64 MiB over TLS 1.0 AES128-SHA from openssl s_server -WWW; connect, handshake and "
               "read to the end; s_client's time includes starting its process");
    rr.compareTimed("download 64 MiB AES128-SHA vs s_client", ours, theirs, check);
    std::system((script + " stop '" + srv + "' >/dev/null 2>&1").c_str());
}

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
    if (rr.mayRun("download")) downloadCase(rr);
    return rr.finish();
}
