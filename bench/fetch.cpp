// Fetching from a real local Dovecot: 1,000 messages of about 4 KiB, one UID
// FETCH each, and one 64 MiB message, by this library's IMAP client against a
// raw socket and against Python's imaplib, all asking for the same items of a
// server warmed by one untimed pass. The raw socket is the floor: it sends the
// same FETCH, reads the message literal straight into a buffer sized from its
// announced length and then only the rest of the answer. imaplib reports the
// wall time of its fetching (login and selection not counted, as for ours).
// Before timing, the first message from each side must be the same bytes.
// Needs root (Dovecot runs under its own users), dovecot and python3; without
// them it says so and exits.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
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
    long pid = 0;  // the server's, kept in case its folder is gone when it is stopped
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

bool startServer(RatioReporter &rr) {
    g.root = RatioReporter::sourceRoot(__FILE__);
    const std::string tmp = rr.tempDir();
    std::system(("chmod 755 '" + tmp + "'").c_str());
    g.dir = tmp + "/d";
    if (std::system(("bash " + g.root + "/tests/peers/dovecot.sh start " + g.dir + " >/dev/null").c_str()) !=
        0)
        return false;
    std::ifstream(g.dir + "/port") >> g.port;
    std::ifstream(g.dir + "/pid") >> g.pid;
    std::string sizes = run("python3 " + g.root + "/bench/fetch_data.py " + std::to_string(g.port) + " " +
                            std::to_string(64u * 1024u * 1024u));
    return std::sscanf(sizes.c_str(), "sizes %lu %lu", &g.bytes1000, &g.bytesBig) == 2;
}

void stopServer() {
    if (g.dir.empty()) return;
    std::system(("bash " + g.root + "/tests/peers/dovecot.sh stop " + g.dir + " >/dev/null 2>&1").c_str());
    if (g.pid > 0 && kill(static_cast<pid_t>(g.pid), 0) == 0) {
        kill(static_cast<pid_t>(g.pid), SIGTERM);
        for (int i = 0; i < 100 && kill(static_cast<pid_t>(g.pid), 0) == 0; ++i) usleep(100000);
        kill(static_cast<pid_t>(g.pid), SIGKILL);
    }
}

const char *mailboxOf(bool big) {
    return big ? "BenchBig" : "Bench1000";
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

// Fetches UIDs 1..last as MIME text; false when one fails. `first` gets UID 1's text when given.
bool velbrinPass(ClsImap &imap, int last, uint64_t &bytes, std::string *first = nullptr) {
    for (int uid = 1; uid <= last; ++uid) {
        XString mime;
        if (!imap.FetchSingleAsMime(uid, true, mime, nullptr)) return false;
        bytes += static_cast<uint64_t>(mime.getSizeAnsi());
        if (first && uid == 1) *first = mime.getAnsi();
    }
    return true;
}

// The floor: the same FETCH commands on a plain socket (the items the client
// asks for, which cost the server more than BODY.PEEK[] alone), reading until
// the tagged line and nothing else.
struct Raw {
    plat::SocketHandle s = plat::kInvalidSocket;
    std::string buf;      // everything but the literal
    // The message, read straight into place: a block kept between commands (not zero-filled).
    std::unique_ptr<char[]> literalBlock;
    size_t literalRoom = 0, literalSize = 0;
    std::string literalText() const { return std::string(literalBlock.get(), literalSize); }
    char chunk[262144];
    size_t have = 0, at = 0;  // chunk[at, have) is read but not yet used

    bool fill() {
        int64_t n = plat::socketRecv(s, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        at = 0;
        have = static_cast<size_t>(n);
        return true;
    }
    // Reads one line (through CRLF) onto buf.
    bool line() {
        for (;;) {
            if (at == have && !fill()) return false;
            const char *p = static_cast<const char *>(std::memchr(chunk + at, '\n', have - at));
            const size_t end = p ? static_cast<size_t>(p - chunk) + 1 : have;
            buf.append(chunk + at, end - at);
            at = end;
            if (p) return true;
        }
    }
    // Sends the command and reads lines until the tagged one; a line ending in {N} is followed by N
    // bytes of literal, which go straight into `literal`.
    bool command(const std::string &tag, const std::string &cmd) {
        std::string out = tag + " " + cmd + "\r\n";
        if (plat::socketSend(s, out.data(), static_cast<uint32_t>(out.size())) !=
            static_cast<int64_t>(out.size()))
            return false;
        buf.clear();
        literalSize = 0;
        for (;;) {
            const size_t start = buf.size();
            if (!line()) return false;
            if (buf.compare(start, tag.size() + 1, tag + " ") == 0) return true;
            const size_t close = buf.size() >= 3 ? buf.size() - 3 : 0;
            if (buf.size() >= 3 && buf[close] == '}') {
                const size_t open = buf.rfind('{', close);
                if (open == std::string::npos || open < start) continue;
                size_t n = std::strtoul(buf.c_str() + open + 1, nullptr, 10);
                if (n > literalRoom) {
                    literalBlock.reset(new char[n]);
                    literalRoom = n;
                }
                literalSize = n;
                char *literal = literalBlock.get();
                size_t got = 0;
                while (got < n) {
                    if (at == have) {
                        // Large remainders go straight into place, bypassing the chunk.
                        if (n - got >= sizeof chunk) {
                            int64_t k = plat::socketRecv(s, &literal[got], static_cast<uint32_t>(
                                                                               std::min<size_t>(n - got, 1u << 30)), 0);
                            if (k <= 0) return false;
                            got += static_cast<size_t>(k);
                            continue;
                        }
                        if (!fill()) return false;
                    }
                    const size_t take = std::min(n - got, have - at);
                    std::memcpy(&literal[got], chunk + at, take);
                    got += take;
                    at += take;
                }
            }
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
    if (plat::socketConnect(r.s, a) != 0) {
        std::fprintf(stderr, "fetch: cannot connect to 127.0.0.1:%d\n", g.port);
        return false;
    }
    // The greeting is the first line.
    if (!r.line()) return false;
    return r.command("L1", "LOGIN alice secret1") && r.command("L2", std::string("EXAMINE ") + mailboxOf(big));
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
        if (!ok) {
            std::fprintf(stderr, "warm-up: %s mailbox, last answer: %.200s\n", mailboxOf(big), r.buf.c_str());
            return false;
        }
    }
    return true;
}

bool rawPass(Raw &r, int last, uint64_t &bytes, std::string *first = nullptr) {
    for (int uid = 1; uid <= last; ++uid) {
        if (!rawFetch(r, uid)) return false;
        bytes += r.literalSize;
        if (first && uid == 1) *first = r.literalText();
    }
    return true;
}

// One pass of imaplib in its own process: the wall time and CPU of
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

double seconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char **argv) {
    RatioReporter rr("fetch", argc, argv);
    if (!startServer(rr)) {
        std::printf("fetch benchmark skipped: no local Dovecot could be started (needs root, dovecot, python3)\n");
        stopServer();
        return 0;
    }
    if (!warmServer()) {
        std::printf("fetch benchmark skipped: the warm-up pass over the test mailboxes failed\n");
        stopServer();
        return 0;
    }
    rr.setting("local Dovecot, plain IMAP on 127.0.0.1; each side asks UID FETCH n (FLAGS INTERNALDATE "
               "BODY.PEEK[]); wall time of the fetching, login not counted");
    int status = 0;
    for (bool big : {false, true}) {
        ClsImap imap;
        Raw r;
        if (!velbrinOpen(imap, big) || !rawOpen(r, big)) {
            std::printf("fetch benchmark: login failed\n");
            status = 1;
            break;
        }
        const int last = big ? 1 : 1000;
        const std::string what = big ? "one 64 MiB message" : "1000 messages of 4 KiB";
        bool failed = false;
        auto ours = [&](uint64_t n) {
            uint64_t bytes = 0;
            const auto t0 = std::chrono::steady_clock::now();
            for (uint64_t i = 0; i < n; ++i) failed |= !velbrinPass(imap, last, bytes);
            return seconds(t0);
        };
        auto floor = [&](uint64_t n) {
            uint64_t bytes = 0;
            const auto t0 = std::chrono::steady_clock::now();
            for (uint64_t i = 0; i < n; ++i) failed |= !rawPass(r, last, bytes);
            return seconds(t0);
        };
        auto imaplib = [&](uint64_t n) {
            double total = 0;
            for (uint64_t i = 0; i < n; ++i) {
                PeerPass p;
                failed |= !peerPass("imaplib", big, p);
                total += p.wall;
            }
            return total;
        };
        auto check = [&]() -> std::string {
            std::string a, b;
            uint64_t na = 0, nb = 0;
            if (!velbrinPass(imap, last, na, &a) || !rawPass(r, last, nb, &b)) return "a fetch failed";
            if (a != b) return "the first message differs between the client and the raw socket";
            if (na != nb) return "the byte counts differ";
            PeerPass p;
            if (!peerPass("imaplib", big, p)) return "imaplib failed";
            if (p.bytes != nb) return "imaplib fetched another number of bytes";
            return "";
        };
        rr.compareTimed(what + " vs raw socket", ours, floor, check);
        rr.compareTimed(what + " vs imaplib", ours, imaplib, check);
        if (failed) {
            std::printf("fetch benchmark: a fetch failed while timing\n");
            status = 1;
        }
        plat::socketClose(r.s);
    }
    stopServer();
    const int rc = rr.finish();
    return status ? status : rc;
}
