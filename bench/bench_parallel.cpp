// Overhead of gw::parallelFor on a per-row loop over a 6000 x 4000 float plane, beside a
// serial loop, raw tbb::parallel_for, cv::parallel_for_ and (when built with it) OpenMP.
// "cols" is how much of each row the body touches: 6000 is a full memory-bound pass,
// 16 leaves almost nothing but the cost of spreading 4000 rows.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cstdio>
#include <map>
#include <opencv2/core/utility.hpp>
#include <string>
#include <vector>

#include "platform/parallel.h"

namespace {

constexpr size_t kWidth = 6000, kHeight = 4000;
const int kCols[] = {6000, 16};

float* plane() {
    static std::vector<float> p(kWidth * kHeight, 1.0f);
    return p.data();
}

// Stays at 1.0 for ever, so repeated passes keep the same cost.
inline void touchRow(float* row, size_t cols) {
    for (size_t x = 0; x < cols; ++x) row[x] = row[x] * 0.5f + 0.5f;
}

template <class Loop>
void rows(benchmark::State& state, Loop loop) {
    const size_t cols = static_cast<size_t>(state.range(0));
    float* p = plane();
    for (auto _ : state) {
        loop(kHeight, [&](size_t y) { touchRow(p + y * kWidth, cols); });
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kHeight));
}

const auto serialLoop = [](size_t n, auto&& fn) {
    for (size_t y = 0; y < n; ++y) fn(y);
};
const auto gwLoop = [](size_t n, auto&& fn) { gw::parallelFor(n, fn); };
const auto tbbLoop = [](size_t n, auto&& fn) {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t y = r.begin(); y != r.end(); ++y) fn(y);
    });
};
const auto cvLoop = [](size_t n, auto&& fn) {
    cv::parallel_for_(cv::Range(0, static_cast<int>(n)), [&](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y) fn(static_cast<size_t>(y));
    });
};
#ifdef _OPENMP
const auto ompLoop = [](size_t n, auto&& fn) {
#pragma omp parallel for schedule(static)
    for (ptrdiff_t y = 0; y < static_cast<ptrdiff_t>(n); ++y) fn(static_cast<size_t>(y));
};
#endif

// Keeps each benchmark's real time per iteration (the median when repeated) for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    double time(const std::string& name) const {
        if (auto m = medians_.find(name); m != medians_.end()) return m->second;
        auto i = lastRuns_.find(name);
        return i == lastRuns_.end() ? 0 : i->second;
    }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            if (r.run_type == Run::RT_Iteration) lastRuns_[r.run_name.str()] = r.GetAdjustedRealTime();
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                medians_[r.run_name.str()] = r.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

private:
    std::map<std::string, double> lastRuns_, medians_;
};

template <class Loop>
void add(const std::string& name, Loop loop) {
    auto* b = benchmark::RegisterBenchmark(("rows/" + name).c_str(), [loop](benchmark::State& s) { rows(s, loop); });
    for (int cols : kCols) b->Arg(cols);
    b->ArgName("cols")->UseRealTime()->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> peers = {"serial", "tbb::parallel_for", "cv::parallel_for_"};
    add("gw::parallelFor", gwLoop);
    add("serial", serialLoop);
    add("tbb::parallel_for", tbbLoop);
    add("cv::parallel_for_", cvLoop);
#ifdef _OPENMP
    add("omp parallel for", ompLoop);  // last: its spinning threads would disturb the others
    peers.push_back("omp parallel for");
#endif
    benchmark::Initialize(&argc, argv);
    // Fault the plane in and start the worker pool before the first measurement.
    gwLoop(kHeight, [p = plane()](size_t y) { touchRow(p + y * kWidth, kWidth); });
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nparallel width %zu\n", gw::parallelWidth());
    for (int cols : kCols) {
        const std::string suffix = "/cols:" + std::to_string(cols) + "/real_time";
        const double ours = reporter.time("rows/gw::parallelFor" + suffix);
        for (const auto& peer : peers) {
            const double theirs = reporter.time("rows/" + peer + suffix);
            if (ours > 0 && theirs > 0)
                std::printf("cols %5d: gw::parallelFor / %-18s = %.3f  (%.3f ms vs %.3f ms)\n", cols, peer.c_str(),
                            ours / theirs, ours, theirs);
        }
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak resident memory %.0f MB\n", usage.ru_maxrss / 1024.0);
    return 0;
}
