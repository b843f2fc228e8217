// Crypt objects on different threads share only the constant tables: each
// thread's results equal those of a single-threaded run.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "cipher/ClsCrypt2.h"
#include "tests/cipher/CipherTestUtil.h"
#include "tests/support/Oracle.h"

using namespace ciphertest;

namespace {

// Each call builds its own object and takes key and IV from the same bytes, seeded by the key
// size, so equal arguments must give equal hex in whichever thread they run.
std::string encryptWith(const char *alg, uint32_t keyBytes, uint32_t mode, const std::vector<uint8_t> &data) {
    ClsCrypt2 c;
    c.put_CryptAlgorithm(alg);
    auto key = testsupport::randomBytes(keyBytes, keyBytes);
    c.SetSecretKeyBytes(key.data(), keyBytes);
    c.put_KeyLength(keyBytes * 8);
    c.put_CipherMode(mode);
    c.SetIVBytes(key.data(), keyBytes);
    DataBuffer in, out;
    fill(in, data);
    RecordingLog log;
    if (!c.encryptBytes(in, out, log, false)) return "failed";
    return hex(out);
}

TEST(CipherThreads, IndependentObjectsInParallel) {
    const auto data = testsupport::randomBytes(5, 4000);
    const struct {
        const char *alg;
        uint32_t keyBytes, mode;
    } jobs[] = {{"aes", 16, 0}, {"aes", 32, 1},  {"aes", 24, 3},
                {"des", 8, 0},  {"3des", 24, 2}, {"3des", 16, 1}};
    std::vector<std::string> expect;
    // The reference results are finished before the first thread starts.
    for (auto &j : jobs) expect.push_back(encryptWith(j.alg, j.keyBytes, j.mode, data));
    // Four threads for each of the six jobs. The full size is set up front, so each thread writes
    // its own element without a lock or a reallocation.
    std::vector<std::string> got(6 * 4);
    std::vector<std::thread> threads;
    // The index is captured by value because the loop goes on changing it; threads 1, 7, 13 and 19
    // all run job 1.
    for (size_t t = 0; t < got.size(); ++t)
        threads.emplace_back([&, t] {
            const auto &j = jobs[t % 6];
            got[t] = encryptWith(j.alg, j.keyBytes, j.mode, data);
        });
    // Joining comes first: it makes the threads' writes visible to the comparison, which runs on
    // the main thread.
    for (auto &th : threads) th.join();
    for (size_t t = 0; t < got.size(); ++t) EXPECT_EQ(got[t], expect[t % 6]) << t;
}

}  // namespace
