// Helpers of the host benchmarks: percentiles of timed calls.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace cv::bench {

// Median and 99th percentile of the samples (microseconds) as counters.
inline void ReportLatency(benchmark::State& state, std::vector<double>& us) {
    if (us.empty())
        return;
    std::sort(us.begin(), us.end());
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

}  // namespace cv::bench
