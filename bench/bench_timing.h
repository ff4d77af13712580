#pragma once
// Console output as usual, and the real time (ms) of every benchmark kept by name, so that a
// program can print ratios against its peers after the table.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace gwbench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ms;
    std::map<std::string, double> cpuMs;  // the process's CPU time when the benchmark measures it
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs)
            if (r.iterations > 0) {
                ms[r.benchmark_name()] = r.GetAdjustedRealTime();
                cpuMs[r.benchmark_name()] = r.GetAdjustedCPUTime();
            }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace gwbench
