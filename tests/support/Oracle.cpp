#include "tests/support/Oracle.h"

#ifdef _WIN32
#include <direct.h>
#include <process.h>

#include "platform/Sockets.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <sstream>
#include <vector>

namespace testsupport {

namespace {

// Where the tests' temporary files and folders go: VELBRIN_TMP when set (the
// test scripts give each run a folder of its own), else /tmp.
std::string tempBase() {
    const char *base = std::getenv("VELBRIN_TMP");
    return base && *base ? std::string(base) : std::string("/tmp");
}

}  // namespace

#ifndef _WIN32
namespace {

long currentPid() {
    return static_cast<long>(getpid());
}

// The temporary directories this test program made, removed with all they
// hold when it exits: a suite makes hundreds of them (some hold hundreds of
// megabytes), and left behind they fill the disk over a few runs. Only the
// process that made them removes them.
struct TempDirs {
    std::mutex lock;
    std::vector<std::string> paths;
    long owner = 0;
};

TempDirs &tempDirs() {
    // Never destroyed, so the exit hook finds it whatever the order in which
    // statics go away.
    static TempDirs *dirs = new TempDirs;
    return *dirs;
}

// The processes whose command line names a file under one of the folders:
// the servers a test started there (Dovecot with its configuration, openssl
// with its certificates, sshd, the Python peers).
// The whole of a /proc file, or what could be read before its process went
// away (a read then fails with ESRCH; streams would throw from the exit hook).
std::string readProcFile(const std::string &path) {
    std::string out;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

std::vector<pid_t> processesUnder(const std::vector<std::string> &dirs) {
    std::vector<pid_t> found;
    std::error_code ec;
    std::filesystem::directory_iterator it("/proc", ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != std::string::npos) continue;
        pid_t pid = static_cast<pid_t>(std::atol(name.c_str()));
        if (pid == getpid()) continue;
        std::string cmdline = readProcFile("/proc/" + name + "/cmdline");
        for (char &c : cmdline)
            if (c == 0) c = ' ';
        for (const std::string &d : dirs)
            if (cmdline.find(d + "/") != std::string::npos) {
                found.push_back(pid);
                break;
            }
    }
    return found;
}

bool exited(pid_t pid) {
    if (kill(pid, 0) != 0) return true;
    // A zombie has ended; only its parent's wait is missing.
    std::string stat = readProcFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return close == std::string::npos || (close + 2 < stat.size() && stat[close + 2] == 'Z');
}

// Stops the servers started under the folders before the folders go: asked
// first, killed after three seconds.
void stopProcessesUnder(const std::vector<std::string> &dirs) {
    std::vector<pid_t> pids = processesUnder(dirs);
    for (pid_t p : pids) kill(p, SIGTERM);
    for (int i = 0; i < 60; ++i) {
        bool all = true;
        for (pid_t p : pids) all = all && exited(p);
        if (all) return;
        usleep(50 * 1000);
    }
    for (pid_t p : pids)
        if (!exited(p)) kill(p, SIGKILL);
}

std::string reaperList() {
    return tempBase() + "/velbrin-reap-" + std::to_string(currentPid()) + ".list";
}

// A program that is killed (a test timeout, a crash) runs no exit hook: a
// watcher in a session of its own waits for it to end and then stops what it
// started and removes its folders, which it reads from the list file. After a
// normal exit the list is gone and the watcher has nothing to do.
void startReaper() {
    const std::string list = reaperList();
    const std::string script = "while kill -0 " + std::to_string(currentPid()) +
                               " 2>/dev/null; do sleep 1; done\n"
                               "[ -f '" + list + "' ] || exit 0\n"
                               "while read -r d; do pkill -TERM -f -- \"$d/\"; done < '" + list + "'\n"
                               "sleep 2\n"
                               "while read -r d; do pkill -KILL -f -- \"$d/\"; rm -rf -- \"$d\"; done < '" +
                               list + "'\nrm -f '" + list + "'\n";
    posix_spawn_file_actions_t files;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    char sh[] = "/bin/sh", dashC[] = "-c";
    std::vector<char> body(script.begin(), script.end());
    body.push_back(0);
    char *argv[] = {sh, dashC, body.data(), nullptr};
    pid_t pid;
    posix_spawn(&pid, "/bin/sh", &files, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
}

void removeTempDirs() {
    TempDirs &t = tempDirs();
    std::lock_guard<std::mutex> hold(t.lock);
    if (t.owner != currentPid()) return;
    // An exception must not leave an exit hook: it would abort a test that passed.
    try {
        stopProcessesUnder(t.paths);
    } catch (...) {
    }
    for (const std::string &p : t.paths) {
        std::error_code ec;
        std::filesystem::remove_all(p, ec);
    }
    t.paths.clear();
    std::remove(reaperList().c_str());
}

std::string removedAtExit(const std::string &path) {
    if (path.empty()) return path;
    TempDirs &t = tempDirs();
    std::lock_guard<std::mutex> hold(t.lock);
    if (t.owner == 0) {
        t.owner = currentPid();
        std::atexit(removeTempDirs);
        startReaper();
    }
    t.paths.push_back(path);
    std::ofstream(reaperList(), std::ios::app) << path << "\n";
    return path;
}

}  // namespace
#endif

#ifdef _WIN32
// The Windows build runs under Wine, which cannot start the Linux oracles
// (Python, openssl, the peers' scripts): each command goes to the oracle bridge
// that the test script started (tools/wine/oracle-bridge.py), which runs it
// and answers with its exit code and output. Without a bridge every oracle
// run fails and every program is missing.
namespace {

bool sendAll(plat::SocketHandle s, const char *p, size_t n) {
    while (n > 0) {
        int64_t k = plat::socketSend(s, p, n > 65536 ? 65536u : static_cast<uint32_t>(n));
        if (k <= 0) return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

bool bridgeRun(const std::string &command, const Bytes &input, OracleResult &r) {
    const char *port = std::getenv("VELBRIN_ORACLE_PORT");
    const char *token = std::getenv("VELBRIN_ORACLE_TOKEN");
    if (!port || !token) return false;
    static bool started = plat::wsaStartup(0x0202, nullptr) == 0;
    if (!started) return false;
    plat::SocketHandle s = plat::socketCreate(plat::kAfInet, plat::kSockStream, plat::kIpprotoTcp);
    if (s == plat::kInvalidSocket) return false;
    plat::SockAddr a;
    a.family = plat::kAfInet;
    a.addr[0] = 127;
    a.addr[3] = 1;
    a.port = static_cast<uint16_t>(std::atoi(port));
    std::string head =
        std::string(token) + " " + std::to_string(command.size()) + " " + std::to_string(input.size()) + "\n";
    bool ok = plat::socketConnect(s, a) == 0 && sendAll(s, head.data(), head.size()) &&
              sendAll(s, command.data(), command.size()) &&
              sendAll(s, reinterpret_cast<const char *>(input.data()), input.size());
    std::string answer;
    char buf[65536];
    for (int64_t k; ok && (k = plat::socketRecv(s, buf, sizeof buf, 0)) > 0;) answer.append(buf, k);
    plat::socketClose(s);
    size_t nl = answer.find('\n');
    if (!ok || nl == std::string::npos) return false;
    r.exitCode = std::atoi(answer.c_str());
    r.out.assign(answer.begin() + nl + 1, answer.end());
    return true;
}

// A name for a file both sides see: "/tmp" is Z:\tmp to the Windows side.
std::string uniqueTempName(const std::string &tag, const char *suffix) {
    static std::mt19937_64 gen(std::random_device{}());
    static int counter = 0;
    return tempBase() + "/velbrin-" + tag + "-" + std::to_string(_getpid()) + "-" + std::to_string(++counter) + "-" +
           std::to_string(gen() % 1000000000) + suffix;
}

}  // namespace

OracleResult runOracle(const std::string &command, const Bytes &input) {
    OracleResult r;
    if (!bridgeRun(command, input, r)) r = OracleResult();
    return r;
}

OracleResult runPython(const std::string &script, const Bytes &input) {
    std::string path = uniqueTempName("oracle", ".py");
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return OracleResult();
    std::fwrite(script.data(), 1, script.size(), f);
    std::fclose(f);
    OracleResult r = runOracle("python3 '" + path + "'", input);
    std::remove(path.c_str());
    return r;
}

bool haveProgram(const std::string &name) {
    return runOracle("command -v '" + name + "' >/dev/null 2>&1").exitCode == 0;
}

std::string makeTempDir(const std::string &tag) {
    for (int i = 0; i < 100; ++i) {
        std::string d = uniqueTempName(tag, "");
        // Removed by the script that runs the Windows programs, from the
        // Linux side.
        if (_mkdir(d.c_str()) == 0) return d;
    }
    return std::string();
}
#else
namespace {

std::string writeTemp(const Bytes &data, const char *suffix) {
    std::string tmpl = tempBase() + "/velbrin-oracle-XXXXXX";
    std::vector<char> path(tmpl.begin(), tmpl.end());
    path.push_back(0);
    int fd = mkstemp(path.data());
    if (fd < 0) return {};
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    std::string p = path.data();
    if (suffix && *suffix) {
        std::string q = p + suffix;
        std::rename(p.c_str(), q.c_str());
        p = q;
    }
    return p;
}

}  // namespace

OracleResult runOracle(const std::string &command, const Bytes &input) {
    OracleResult r;
    std::string inPath = writeTemp(input, "");
    std::string full = "(" + command + ") < '" + inPath + "'";
    FILE *p = popen(full.c_str(), "r");
    if (!p) {
        std::remove(inPath.c_str());
        return r;
    }
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.insert(r.out.end(), buf, buf + n);
    int status = pclose(p);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::remove(inPath.c_str());
    return r;
}

OracleResult runPython(const std::string &script, const Bytes &input) {
    std::string scriptPath = writeTemp(Bytes(script.begin(), script.end()), ".py");
    OracleResult r = runOracle("python3 '" + scriptPath + "'", input);
    std::remove(scriptPath.c_str());
    return r;
}

bool haveProgram(const std::string &name) {
    std::string cmd = "command -v '" + name + "' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

std::string makeTempDir(const std::string &tag) {
    std::string tmpl = tempBase() + "/velbrin-" + tag + "-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    const char *d = mkdtemp(buf.data());
    return d ? removedAtExit(d) : std::string();
}
#endif

void setEnv(const char *name, const char *value) {
#ifdef _WIN32
    _putenv_s(name, value);
#else
    ::setenv(name, value, 1);
#endif
}

void unsetEnv(const char *name) {
#ifdef _WIN32
    _putenv_s(name, "");
#else
    ::unsetenv(name);
#endif
}

bool makeDir(const std::string &path, int mode) {
#ifdef _WIN32
    (void)mode;
    return _mkdir(path.c_str()) == 0;
#else
    return ::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0;
#endif
}

std::string sourcePath(const std::string &relative) {
    return std::string(VELBRIN_SOURCE_DIR) + "/" + relative;
}

std::string vectorsPath(const std::string &relative) {
    const char *root = std::getenv("VELBRIN_VECTORS");
    std::string base = root && *root ? std::string(root) : sourcePath("../shared/vectors");
    return base + "/" + relative;
}

bool underCi() {
    const char *ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

Bytes toBytes(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

std::string toString(const Bytes &b) {
    return std::string(b.begin(), b.end());
}

std::string toHex(const uint8_t *p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        s.push_back(digits[p[i] >> 4]);
        s.push_back(digits[p[i] & 15]);
    }
    return s;
}

Bytes randomBytes(uint64_t seed, size_t n) {
    std::mt19937_64 gen(seed);
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(gen() >> 56);
    return b;
}

std::string childProcessIds(const std::string &pidFile, const std::string &name) {
    OracleResult r = runOracle("ps -o pid=,comm= --ppid \"$(cat " + pidFile + ")\"");
    std::istringstream in(toString(r.out));
    std::string ids, pid, comm;
    while (in >> pid >> comm)
        if (comm == name) ids += (ids.empty() ? "" : " ") + pid;
    return ids;
}

}  // namespace testsupport
