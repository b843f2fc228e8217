// A console reporter that also keeps each run's throughput by benchmark name,
// so that a benchmark program can print ours / anchor ratios after the table.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            auto it = r.counters.find("bytes_per_second");
            if (it != r.counters.end()) rates[r.benchmark_name()] = it->second.value;
        }
    }
    // Throughput of a over that of b; 0 when either is missing.
    double ratio(const std::string &a, const std::string &b) const {
        auto ia = rates.find(a), ib = rates.find(b);
        if (ia == rates.end() || ib == rates.end() || ib->second <= 0) return 0;
        return ia->second / ib->second;
    }
    std::map<std::string, double> rates;
};
