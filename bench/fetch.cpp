// Fetching from a real local Dovecot: 1,000 messages of about 4 KiB, one UID
// FETCH each, and one 64 MiB message, by this library's IMAP client, by a raw
// socket that sends the same FETCH and only finds the end of the answer, by
// Python's imaplib and by curl, all against a server warmed by one untimed
// pass. Wall-clock throughput ratios and the client CPU per MB are printed
// after the table, then the client against the raw socket and imaplib in
// alternating back-to-back pairs, which the machine's drifting load moves far
// less. Needs root (Dovecot runs under its
// own users), dovecot, python3 and curl; without them it says so and exits.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "core/XString.h"
#include "imap/ClsImap.h"
#include "platform/Sockets.h"

namespace {

struct Setup {
    std::string root, dir;
    int port = 0;
    uint64_t bytes1000 = 0, bytesBig = 0;
} g;

std::string run(const std::string &cmd) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

bool startServer() {
    // The sources sit one folder above this file (the build passes its full path).
    g.root = __FILE__;
    g.root = g.root.substr(0, g.root.rfind('/'));
    g.root = g.root.substr(0, g.root.rfind('/'));
    char tmpl[] = "/tmp/velbrin-benchfetch-XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    std::system(("chmod 755 " + std::string(tmpl)).c_str());
    g.dir = std::string(tmpl) + "/d";
    if (std::system(("bash " + g.root + "/tests/peers/dovecot.sh start " + g.dir + " >/dev/null").c_str()) !=
        0)
        return false;
    std::ifstream(g.dir + "/port") >> g.port;
    std::string sizes = run("python3 " + g.root + "/bench/fetch_data.py " + std::to_string(g.port) + " " +
                            std::to_string(64u * 1024u * 1024u));
    return std::sscanf(sizes.c_str(), "sizes %lu %lu", &g.bytes1000, &g.bytesBig) == 2;
}

void stopServer() {
    if (g.dir.empty()) return;
    std::system(("bash " + g.root + "/tests/peers/dovecot.sh stop " + g.dir + " >/dev/null 2>&1").c_str());
    std::system(("rm -rf " + g.dir.substr(0, g.dir.size() - 2)).c_str());
}

const char *mailboxOf(bool big) {
    return big ? "BenchBig" : "Bench1000";
}

void cpuCounter(benchmark::State &st, double cpuSeconds, uint64_t bytes) {
    st.counters["cpu_ms_per_MB"] = cpuSeconds * 1000.0 / (static_cast<double>(bytes) / 1048576.0);
}

bool velbrinOpen(ClsImap &imap, bool big) {
    XString host, user, pw, box;
    host.setFromUtf8("127.0.0.1");
    user.setFromUtf8("alice");
    pw.setFromUtf8("secret1");
    box.setFromUtf8(mailboxOf(big));
    imap.put_Port(g.port);
    return imap.Connect(host, nullptr) && imap.Login(user, pw, nullptr) && imap.ExamineMailbox(box, nullptr);
}

// Fetches UIDs 1..last as MIME text; false when one fails.
bool velbrinPass(ClsImap &imap, int last, uint64_t &bytes) {
    for (int uid = 1; uid <= last; ++uid) {
        XString mime;
        if (!imap.FetchSingleAsMime(uid, true, mime, nullptr)) return false;
        bytes += static_cast<uint64_t>(mime.getSizeAnsi());
    }
    return true;
}

void velbrin(benchmark::State &st, bool big) {
    ClsImap imap;
    if (!velbrinOpen(imap, big)) {
        st.SkipWithError("login failed");
        return;
    }
    const int last = big ? 1 : 1000;
    uint64_t bytes = 0;
    std::clock_t c0 = std::clock();
    for (auto _ : st) {
        if (!velbrinPass(imap, last, bytes)) {
            st.SkipWithError("fetch failed");
            return;
        }
    }
    cpuCounter(st, static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC, bytes);
    st.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// The floor: the same FETCH commands on a plain socket (the items the client
// asks for, which cost the server more than BODY.PEEK[] alone), reading until
// the tagged line and nothing else.
struct Raw {
    plat::SocketHandle s = plat::kInvalidSocket;
    std::string buf;
    bool command(const std::string &tag, const std::string &line) {
        std::string out = tag + " " + line + "\r\n";
        if (plat::socketSend(s, out.data(), static_cast<uint32_t>(out.size())) !=
            static_cast<int64_t>(out.size()))
            return false;
        buf.clear();
        const std::string end = "\r\n" + tag + " ";
        size_t scanned = 0;
        char chunk[262144];
        for (;;) {
            int64_t n = plat::socketRecv(s, chunk, sizeof chunk, 0);
            if (n <= 0) return false;
            buf.append(chunk, static_cast<size_t>(n));
            size_t from = scanned > end.size() ? scanned - end.size() : 0;
            // The tagged line may also be the very first one.
            size_t at =
                buf.compare(0, tag.size() + 1, end, 2, std::string::npos) == 0 ? 0 : buf.find(end, from);
            if (at != std::string::npos && buf.find("\r\n", at + 2) != std::string::npos) return true;
            scanned = buf.size();
        }
    }
};

// Connects, logs in and examines the mailbox; false when any step fails.
bool rawOpen(Raw &r, bool big) {
    r.s = plat::socketCreate(plat::kAfInet, plat::kSockStream, plat::kIpprotoTcp);
    plat::SockAddr a;
    a.family = plat::kAfInet;
    a.addr[0] = 127;
    a.addr[3] = 1;
    a.port = static_cast<uint16_t>(g.port);
    char greeting[512];
    return plat::socketConnect(r.s, a) == 0 && plat::socketRecv(r.s, greeting, sizeof greeting, 0) > 0 &&
           r.command("L1", "LOGIN alice secret1") &&
           r.command("L2", std::string("EXAMINE ") + mailboxOf(big));
}

bool rawFetch(Raw &r, int uid) {
    return r.command("F1", "UID FETCH " + std::to_string(uid) + " (FLAGS INTERNALDATE BODY.PEEK[])");
}

// One untimed pass over every message before any client is measured: the
// first FETCH of a message on a fresh server also builds the server's caches
// (and reads the mail files into memory), which would otherwise be charged to
// whichever client happens to run first.
bool warmServer() {
    for (bool big : {false, true}) {
        Raw r;
        bool ok = rawOpen(r, big);
        for (int uid = 1; ok && uid <= (big ? 1 : 1000); ++uid) ok = rawFetch(r, uid);
        if (r.s != plat::kInvalidSocket) plat::socketClose(r.s);
        if (!ok) return false;
    }
    return true;
}

bool rawPass(Raw &r, int last, uint64_t &bytes) {
    for (int uid = 1; uid <= last; ++uid) {
        if (!rawFetch(r, uid)) return false;
        bytes += r.buf.size();
    }
    return true;
}

void raw(benchmark::State &st, bool big) {
    Raw r;
    if (!rawOpen(r, big)) {
        st.SkipWithError("raw login failed");
        return;
    }
    const int last = big ? 1 : 1000;
    uint64_t bytes = 0;
    std::clock_t c0 = std::clock();
    for (auto _ : st) {
        if (!rawPass(r, last, bytes)) {
            st.SkipWithError("raw fetch failed");
            return;
        }
    }
    cpuCounter(st, static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC, bytes);
    st.SetBytesProcessed(static_cast<int64_t>(bytes));
    plat::socketClose(r.s);
}

// imaplib and curl run as their own processes; the script reports the wall
// time and CPU of the fetching itself.
// One pass of imaplib or curl in its own process: the wall time and CPU of
// the fetching as the script measures them, and the bytes fetched. False when
// the script failed.
struct PeerPass {
    double wall = 0, cpu = 0;
    unsigned long bytes = 0;
};

bool peerPass(const char *kind, bool big, PeerPass &p) {
    std::string out = run("python3 " + g.root + "/bench/fetch_peers.py " + kind + " " +
                          std::to_string(g.port) + " " + mailboxOf(big) + " 1 " + (big ? "1" : "1000"));
    return std::sscanf(out.c_str(), "%lf %lf %lu", &p.wall, &p.cpu, &p.bytes) == 3;
}

void peer(benchmark::State &st, const char *kind, bool big) {
    uint64_t bytes = 0;
    double cpu = 0;
    for (auto _ : st) {
        PeerPass p;
        if (!peerPass(kind, big, p)) {
            st.SkipWithError("peer client failed");
            return;
        }
        st.SetIterationTime(p.wall);
        cpu += p.cpu;
        bytes += p.bytes;
    }
    cpuCounter(st, cpu, bytes);
    st.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// The client against another one ("raw" or "imaplib") in back-to-back pairs
// of passes, the order alternating: on a shared machine the load drifts
// between two separately timed runs by more than the difference measured,
// but hardly within one pair. Prints the median and the spread of the pairs'
// time ratios.
void pairedRounds(bool big, const char *other, int rounds) {
    const bool withRaw = std::string(other) == "raw";
    ClsImap imap;
    Raw r;
    if (!velbrinOpen(imap, big) || (withRaw && !rawOpen(r, big))) {
        std::printf("  paired rounds skipped: login failed\n");
        return;
    }
    const int last = big ? 1 : 1000;
    std::vector<double> ratios;
    bool ok = true;
    for (int i = 0; i < rounds && ok; ++i) {
        double t[2] = {0, 0};
        for (int k = 0; k < 2 && ok; ++k) {
            const bool ours = (k == 0) == (i % 2 == 0);
            uint64_t bytes = 0;
            auto t0 = std::chrono::steady_clock::now();
            if (ours || withRaw) {
                ok = ours ? velbrinPass(imap, last, bytes) : rawPass(r, last, bytes);
                t[ours ? 0 : 1] =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            } else {
                PeerPass p;
                ok = peerPass(other, big, p) && p.wall > 0;
                t[1] = p.wall;
            }
        }
        if (ok) ratios.push_back(t[0] / t[1]);
    }
    if (withRaw) plat::socketClose(r.s);
    if (!ok || ratios.empty()) {
        std::printf("  paired rounds stopped: a fetch failed\n");
        return;
    }
    std::sort(ratios.begin(), ratios.end());
    const size_t n = ratios.size();
    std::printf("  %-10s vs %-8s %zu paired rounds: time %.2fx (median; quartiles %.2f-%.2f)\n",
                big ? "fetch64MiB" : "fetch1000", other, n, ratios[n / 2], ratios[n / 4],
                ratios[(3 * n) / 4]);
}

// The throughput of the run whose name begins with `prefix` (run names carry
// the iteration and timing suffixes); a tiny value when there is none.
double rate(const RatioReporter &r, const std::string &prefix) {
    for (const auto &p : r.rates)
        if (p.first.compare(0, prefix.size(), prefix) == 0 && p.second > 0) return p.second;
    return 1e-300;
}

}  // namespace

int main(int argc, char **argv) {
    if (!startServer()) {
        std::printf(
            "fetch benchmark skipped: no local Dovecot could be started (needs root, dovecot, python3)\n");
        stopServer();
        return 0;
    }
    if (!warmServer()) {
        std::printf("fetch benchmark skipped: the warm-up pass over the test mailboxes failed\n");
        stopServer();
        return 0;
    }
    for (bool big : {false, true}) {
        std::string name = big ? "fetch64MiB/" : "fetch1000/";
        int iters = big ? 5 : 3;
        benchmark::RegisterBenchmark((name + "velbrin").c_str(), velbrin, big)
            ->UseRealTime()
            ->Iterations(iters)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((name + "raw").c_str(), raw, big)
            ->UseRealTime()
            ->Iterations(iters)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((name + "imaplib").c_str(), peer, "imaplib", big)
            ->UseManualTime()
            ->Iterations(iters)
            ->Unit(benchmark::kMillisecond);
        if (std::system("command -v curl >/dev/null") == 0)
            benchmark::RegisterBenchmark((name + "curl").c_str(), peer, "curl", big)
                ->UseManualTime()
                ->Iterations(iters)
                ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nwall-clock throughput, velbrin / other (above 1: velbrin faster):\n");
    for (const char *set : {"fetch1000", "fetch64MiB"})
        for (const char *other : {"imaplib", "curl", "raw"}) {
            double r = rate(reporter, std::string(set) + "/velbrin/") /
                       rate(reporter, std::string(set) + "/" + other + "/");
            if (r > 1e-100 && r < 1e100)
                std::printf("  %-10s vs %-8s %.2f  (time %.2fx)\n", set, other, r, 1 / r);
        }
    std::printf("\nthe same in alternating back-to-back pairs (below 1: velbrin faster):\n");
    pairedRounds(false, "raw", 21);
    pairedRounds(false, "imaplib", 9);
    pairedRounds(true, "raw", 9);
    pairedRounds(true, "imaplib", 9);
    stopServer();
    return 0;
}
