// Shared pieces of the digest tests: every engine behind one "hash these pieces" call, hex helpers,
// random messages with random cut points, and batch runs of the oracle programs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "digest/Md2.h"
#include "digest/Md4.h"
#include "digest/Md5.h"
#include "digest/Sha1.h"
#include "digest/Sha2.h"
#include "tests/support/Oracle.h"

// The byte-level MD4 operations are private (the class offers only the password hash).
struct Md4TestAccess {
    static void start(Md4 &m) { m.initialize(); }
    static void update(Md4 &m, const uint8_t *p, uint32_t n) { m.update(p, n); }
    static void finish(Md4 &m, uint8_t out[16]) { m.final(out); }
};

namespace digesttest {

using testsupport::Bytes;

inline Bytes fromHex(const std::string &hex) {
    Bytes b;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        b.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return b;
}

inline std::string hexOf(const uint8_t *p, size_t n) {
    return testsupport::toHex(p, n);
}

// A message and the lengths of the pieces it is fed in (they add up to its size; zero-length pieces
// are allowed).
struct Pieces {
    Bytes data;
    std::vector<uint32_t> parts;
};

inline std::vector<uint32_t> wholeMessage(const Bytes &b) {
    return {uint32_t(b.size())};
}

// Random cut points, including empty pieces and pieces that end on block boundaries.
inline std::vector<uint32_t> randomParts(std::mt19937 &gen, uint32_t total) {
    std::vector<uint32_t> parts;
    uint32_t left = total;
    while (left > 0) {
        uint32_t kind = gen() % 8;
        uint32_t n;
        if (kind == 0)
            n = 0;
        else if (kind == 1)
            n = 64;
        else if (kind == 2)
            n = 128 + gen() % 200;
        else
            n = gen() % 70;
        if (n > left) n = left;
        parts.push_back(n);
        left -= n;
    }
    parts.push_back(0);
    return parts;
}

struct Engine {
    const char *name;       // hashlib / openssl name
    uint32_t digestLength;  // bytes
    std::function<std::string(const Pieces &)> run;
};

template <class Start, class Update, class Finish>
std::string feed(const Pieces &m, uint32_t len, Start start, Update update, Finish finish) {
    start();
    size_t off = 0;
    for (uint32_t n : m.parts) {
        // A piece of zero bytes is fed with a real pointer, to check it does nothing.
        update(m.data.data() + off, n);
        off += n;
    }
    uint8_t out[64];
    finish(out);
    return hexOf(out, len);
}

inline std::string runSha2(Sha2 *ctx, const Pieces &m) {
    uint32_t len = ctx->digestLength();
    std::string r = feed(
        m, len, [] {}, [&](const uint8_t *p, uint32_t n) { ctx->update(p, n); },
        [&](uint8_t *o) { ctx->final(o); });
    delete ctx;
    return r;
}

inline std::vector<Engine> engines() {
    return {
        {"md5", 16,
         [](const Pieces &m) {
             Md5 c;
             return feed(
                 m, 16, [&] { c.initialize(); }, [&](const uint8_t *p, uint32_t n) { c.update(p, n); },
                 [&](uint8_t *o) { c.final(o); });
         }},
        {"sha1", 20,
         [](const Pieces &m) {
             Sha1 c;
             return feed(
                 m, 20, [&] { c.initialize(); }, [&](const uint8_t *p, uint32_t n) { c.update(p, n); },
                 [&](uint8_t *o) { c.finalRaw(o); });
         }},
        {"sha256", 32, [](const Pieces &m) { return runSha2(Sha2::createSha256(), m); }},
        {"sha384", 48, [](const Pieces &m) { return runSha2(Sha2::createSha384(), m); }},
        {"sha512", 64, [](const Pieces &m) { return runSha2(Sha2::createSha512(), m); }},
        {"md2", 16,
         [](const Pieces &m) {
             Md2 c;
             return feed(
                 m, 16, [&] { c.initialize(); }, [&](const uint8_t *p, uint32_t n) { c.update(p, n); },
                 [&](uint8_t *o) { c.finalRaw(o); });
         }},
        {"md4", 16,
         [](const Pieces &m) {
             Md4 c;
             return feed(
                 m, 16, [&] { Md4TestAccess::start(c); },
                 [&](const uint8_t *p, uint32_t n) { Md4TestAccess::update(c, p, n); },
                 [&](uint8_t *o) { Md4TestAccess::finish(c, o); });
         }},
    };
}

inline Engine engineNamed(const std::string &name) {
    for (const Engine &e : engines())
        if (name == e.name) return e;
    return {"", 0, nullptr};
}

// Messages framed as a 4-byte big-endian length and the bytes, for the batch oracles.
inline Bytes frame(const std::vector<Bytes> &messages) {
    Bytes in;
    for (const Bytes &m : messages) {
        uint32_t n = uint32_t(m.size());
        for (int s = 24; s >= 0; s -= 8) in.push_back(uint8_t(n >> s));
        in.insert(in.end(), m.begin(), m.end());
    }
    return in;
}

inline std::vector<std::string> lines(const Bytes &out) {
    std::vector<std::string> r;
    std::istringstream is(testsupport::toString(out));
    std::string line;
    while (std::getline(is, line)) r.push_back(line);
    return r;
}

// One hex digest per message from Python's hashlib.
inline std::vector<std::string> pythonDigests(const std::string &algo, const std::vector<Bytes> &messages) {
    std::string script =
        "import hashlib, sys\n"
        "d = sys.stdin.buffer.read()\n"
        "i = 0\n"
        "while i < len(d):\n"
        "    n = int.from_bytes(d[i:i+4], 'big'); i += 4\n"
        "    print(hashlib.new('" +
        algo + "', d[i:i+n]).hexdigest()); i += n\n";
    return lines(testsupport::runPython(script, frame(messages)).out);
}

// Checks against hashlib collected during a test and run in one Python call at its end: each entry
// is an algorithm, a message and the hex digest the library gave for it.
class HashlibChecks {
public:
    void expect(const std::string &algo, const Bytes &data, const std::string &ours,
                const std::string &label) {
        m_entries.push_back({algo, data, ours, label});
    }
    void run() {
        Bytes in;
        for (const Entry &e : m_entries) {
            in.push_back(uint8_t(e.algo.size()));
            in.insert(in.end(), e.algo.begin(), e.algo.end());
            uint32_t n = uint32_t(e.data.size());
            for (int s = 24; s >= 0; s -= 8) in.push_back(uint8_t(n >> s));
            in.insert(in.end(), e.data.begin(), e.data.end());
        }
        const char *script =
            "import hashlib, sys\n"
            "d = sys.stdin.buffer.read()\n"
            "i = 0\n"
            "while i < len(d):\n"
            "    a = d[i+1:i+1+d[i]].decode(); i += 1 + d[i]\n"
            "    n = int.from_bytes(d[i:i+4], 'big'); i += 4\n"
            "    print(hashlib.new(a, d[i:i+n]).hexdigest()); i += n\n";
        std::vector<std::string> expected = lines(testsupport::runPython(script, in).out);
        ASSERT_EQ(expected.size(), m_entries.size()) << "hashlib did not answer";
        for (size_t k = 0; k < m_entries.size(); k++)
            EXPECT_EQ(m_entries[k].ours, expected[k]) << m_entries[k].algo << ": " << m_entries[k].label;
        m_entries.clear();
    }

private:
    struct Entry {
        std::string algo;
        Bytes data;
        std::string ours;
        std::string label;
    };
    std::vector<Entry> m_entries;
};

// One hex digest per message from Perl's Digest::MD2.
inline std::vector<std::string> perlMd2Digests(const std::vector<Bytes> &messages) {
    std::string cmd =
        "perl -MDigest::MD2=md2_hex -e 'binmode STDIN; local $/; my $d = <STDIN>; my $i = 0; "
        "while ($i < length $d) { my $n = unpack(\"N\", substr($d, $i, 4)); $i += 4; "
        "print md2_hex(substr($d, $i, $n)), \"\\n\"; $i += $n; }'";
    return lines(testsupport::runOracle(cmd, frame(messages)).out);
}

inline bool perlHasMd2() {
    return testsupport::runOracle("perl -MDigest::MD2 -e 1 2>/dev/null").exitCode == 0;
}

// One hex digest per message from `openssl dgst`, all messages in one run (one file each).
inline std::vector<std::string> opensslDigests(const std::string &options,
                                               const std::vector<Bytes> &messages) {
    std::string dir = testsupport::makeTempDir("dgst");
    std::string files;
    for (size_t k = 0; k < messages.size(); k++) {
        std::string path = dir + "/m" + std::to_string(k);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(messages[k].data()), std::streamsize(messages[k].size()));
        files += " '" + path + "'";
    }
    std::vector<std::string> r;
    for (const std::string &line :
         lines(testsupport::runOracle("openssl dgst " + options + " -r" + files).out))
        r.push_back(line.substr(0, line.find(' ')));
    for (size_t k = 0; k < messages.size(); k++) std::remove((dir + "/m" + std::to_string(k)).c_str());
    std::remove(dir.c_str());
    return r;
}

}  // namespace digesttest
