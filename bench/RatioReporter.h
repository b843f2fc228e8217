// The harness every benchmark program shares. A case is the same work done by
// our code and by an anchor (OpenSSL, zlib, iconv, Python, a raw socket...).
// Before anything is timed the case's check runs once and compares what both
// sides produced; a case whose outputs differ is reported and not timed. Then
// the two sides run in alternating order (ours first in one round, the anchor
// first in the next) for a number of rounds, each side for a batch long enough
// to time on the wall clock, and the table gives the median of the per-round
// ratios (our time / the anchor's time, below 1 is faster) with the spread of
// the rounds (25th to 75th percentile). Settings that change the result (AES
// or SHA instructions on or off) are stated by the program and printed with
// its table. Temporary files go into a fresh folder that is removed at exit.
//
// Options: --rounds=N (default 11), --min-ms=M (batch length, default 25),
// --filter=TEXT (cases whose name contains TEXT), --case=NAME (that case
// only), --list (print the case names, one a line, and time nothing: the
// C heap's adaptive thresholds are process state that earlier cases move, so
// tools/bench.sh runs each case in a process of its own). With VELBRIN_BENCH_TABLE set
// to a file name, each row is also appended there, tab-separated, for
// tools/bench.sh to gather into one table.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class RatioReporter {
public:
    // Runs `n` repetitions of one side's work and returns the seconds they took.
    using Timed = std::function<double(uint64_t n)>;

    RatioReporter(const char *area, int argc, char **argv) : m_area(area) {
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            if (a.rfind("--rounds=", 0) == 0) m_rounds = std::max(1, std::atoi(a.c_str() + 9));
            if (a.rfind("--min-ms=", 0) == 0) m_minSeconds = std::max(1, std::atoi(a.c_str() + 9)) / 1000.0;
            if (a.rfind("--filter=", 0) == 0) m_filter = a.substr(9);
            if (a.rfind("--case=", 0) == 0) m_case = a.substr(7);
            if (a == "--list") m_listOnly = true;
        }
        if (const char *t = std::getenv("VELBRIN_BENCH_TABLE")) m_tableFile = t;
    }

    ~RatioReporter() {
        if (!m_tempDir.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(m_tempDir, ec);
        }
    }

    RatioReporter(const RatioReporter &) = delete;
    RatioReporter &operator=(const RatioReporter &) = delete;

    // A setting both sides run with, printed with the table.
    void setting(const std::string &text) {
        if (m_listOnly) return;
        m_settings.push_back(text);
        appendToTable("#setting\t" + m_area + "\t" + text);
    }

    // A fresh folder for this run's files, made on first use and removed at exit.
    const std::string &tempDir() {
        if (m_tempDir.empty()) {
            std::string pattern = (std::filesystem::temp_directory_path() / "velbrin-bench-XXXXXX").string();
            std::vector<char> buf(pattern.begin(), pattern.end());
            buf.push_back('\0');
            if (!mkdtemp(buf.data())) {
                std::perror("mkdtemp");
                std::exit(2);
            }
            m_tempDir = buf.data();
        }
        return m_tempDir;
    }

    bool wanted(const std::string &name) const {
        if (!m_case.empty()) return name == m_case;
        return m_filter.empty() || name.find(m_filter) != std::string::npos;
    }

    // Whether a case whose name contains `part` may run, for programs that skip the setup of cases
    // that will not run (a server to start): always when listing or unrestricted.
    bool mayRun(const std::string &part) const {
        if (m_listOnly) return true;
        if (!m_case.empty()) return m_case.find(part) != std::string::npos;
        return m_filter.empty() || part.find(m_filter) != std::string::npos ||
               m_filter.find(part) != std::string::npos;
    }

    // True when the program only lists its cases.
    bool listing() const { return m_listOnly; }

    // Each side as a callable doing one unit of the work.
    void compare(const std::string &name, const std::function<void()> &ours, const std::function<void()> &anchor,
                 const std::function<std::string()> &check) {
        compareTimed(name, repeat(ours), repeat(anchor), check);
    }

    // Each side timing itself (an outside program, a server round trip).
    void compareTimed(const std::string &name, const Timed &ours, const Timed &anchor,
                      const std::function<std::string()> &check) {
        if (!wanted(name)) return;
        if (m_listOnly) {
            std::printf("case\t%s\n", name.c_str());
            std::fflush(stdout);
            return;
        }
        Row row{name};
        const std::string problem = check ? check() : std::string();
        if (!problem.empty()) {
            row.problem = problem;
            ++m_failed;
            std::printf("  %-34s CHECK FAILED: %s\n", name.c_str(), problem.c_str());
            std::fflush(stdout);
            finishRow(row);
            return;
        }
        // One warm-up call each, then a batch size per side that fills the batch time.
        const uint64_t nOurs = batchSize(ours), nAnchor = batchSize(anchor);
        std::vector<double> ratios;
        for (int r = 0; r < m_rounds; ++r) {
            double tOurs, tAnchor;
            if (r % 2 == 0) {
                tOurs = ours(nOurs) / double(nOurs);
                tAnchor = anchor(nAnchor) / double(nAnchor);
            } else {
                tAnchor = anchor(nAnchor) / double(nAnchor);
                tOurs = ours(nOurs) / double(nOurs);
            }
            if (tAnchor > 0) ratios.push_back(tOurs / tAnchor);
            row.oursSeconds.push_back(tOurs);
        }
        std::sort(ratios.begin(), ratios.end());
        std::sort(row.oursSeconds.begin(), row.oursSeconds.end());
        if (ratios.empty()) {
            row.problem = "the anchor took no measurable time";
            ++m_failed;
        } else {
            row.median = quantile(ratios, 0.5);
            row.low = quantile(ratios, 0.25);
            row.high = quantile(ratios, 0.75);
        }
        std::printf("  %-34s %7.3f   [%.3f .. %.3f]  ours %s/op\n", name.c_str(), row.median, row.low, row.high,
                    human(quantile(row.oursSeconds, 0.5)).c_str());
        std::fflush(stdout);
        finishRow(row);
    }

    // The median ratio of a case timed so far; 0 when it was not timed.
    double ratioOf(const std::string &name) const {
        for (const Row &r : m_rows)
            if (r.name == name && r.problem.empty()) return r.median;
        return 0;
    }

    // Prints the table; the exit status is 1 when a check failed.
    int finish() {
        if (m_listOnly) return 0;
        std::printf("\n%s: ratio = our time / anchor's time (median of %d alternating rounds; spread = 25th..75th "
                    "percentile)\n",
                    m_area.c_str(), m_rounds);
        for (const std::string &s : m_settings) std::printf("  setting: %s\n", s.c_str());
        std::printf("  %-12s %-34s %8s  %s\n", "area", "case", "ratio", "spread");
        for (const Row &r : m_rows) {
            if (!r.problem.empty())
                std::printf("  %-12s %-34s %8s  %s\n", m_area.c_str(), r.name.c_str(), "-", r.problem.c_str());
            else
                std::printf("  %-12s %-34s %8.3f  %.3f .. %.3f\n", m_area.c_str(), r.name.c_str(), r.median, r.low,
                            r.high);
        }
        return m_failed ? 1 : 0;
    }

    // The source tree's root from a benchmark's __FILE__ (bench/x.cpp); a relative path is relative
    // to the build folder, where the program lives.
    static std::string sourceRoot(const char *file) {
        std::filesystem::path f = file;
        if (f.is_relative()) f = std::filesystem::read_symlink("/proc/self/exe").parent_path() / f;
        return std::filesystem::weakly_canonical(f).parent_path().parent_path().string();
    }

    // Prevents the compiler from dropping work whose result is not used.
    template <class T>
    static void keep(const T &value) {
        asm volatile("" : : "g"(&value) : "memory");
    }

private:
    struct Row {
        std::string name;
        std::string problem;
        double median = 0, low = 0, high = 0;
        std::vector<double> oursSeconds;
    };

    static Timed repeat(const std::function<void()> &f) {
        return [f](uint64_t n) {
            const auto start = std::chrono::steady_clock::now();
            for (uint64_t i = 0; i < n; ++i) f();
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
    }

    uint64_t batchSize(const Timed &side) const {
        double t = side(1);
        uint64_t n = 1;
        while (t < m_minSeconds / 4 && n < (uint64_t(1) << 40)) {
            n *= 4;
            t = side(n);
        }
        if (t <= 0) return n;
        const double scaled = double(n) * m_minSeconds / t;
        return scaled < 1 ? 1 : uint64_t(scaled);
    }

    static double quantile(const std::vector<double> &sorted, double q) {
        if (sorted.empty()) return 0;
        const double pos = q * double(sorted.size() - 1);
        const size_t lo = size_t(pos);
        const size_t hi = std::min(lo + 1, sorted.size() - 1);
        return sorted[lo] + (sorted[hi] - sorted[lo]) * (pos - double(lo));
    }

    static std::string human(double seconds) {
        char buf[32];
        if (seconds < 1e-6)
            std::snprintf(buf, sizeof buf, "%.1f ns", seconds * 1e9);
        else if (seconds < 1e-3)
            std::snprintf(buf, sizeof buf, "%.2f us", seconds * 1e6);
        else
            std::snprintf(buf, sizeof buf, "%.2f ms", seconds * 1e3);
        return buf;
    }

    void finishRow(const Row &row) {
        m_rows.push_back(row);
        char line[512];
        if (!row.problem.empty())
            std::snprintf(line, sizeof line, "%s\t%s\t-\tCHECK FAILED: %s", m_area.c_str(), row.name.c_str(),
                          row.problem.c_str());
        else
            std::snprintf(line, sizeof line, "%s\t%s\t%.3f\t%.3f .. %.3f", m_area.c_str(), row.name.c_str(),
                          row.median, row.low, row.high);
        appendToTable(line);
    }

    void appendToTable(const std::string &line) const {
        if (m_tableFile.empty()) return;
        if (FILE *f = std::fopen(m_tableFile.c_str(), "a")) {
            std::fprintf(f, "%s\n", line.c_str());
            std::fclose(f);
        }
    }

    std::string m_area;
    int m_rounds = 11;
    double m_minSeconds = 0.025;
    std::string m_filter;
    std::string m_case;
    bool m_listOnly = false;
    std::string m_tableFile;
    std::string m_tempDir;
    std::vector<std::string> m_settings;
    std::vector<Row> m_rows;
    int m_failed = 0;
};
