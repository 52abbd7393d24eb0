// The CPU and memory meters' readings against `vmstat 1` over the same
// seconds: each second the meter's processor load against vmstat's
// 100 - id - wa, and its memory load against vmstat's used share
// (total - free - buff - cache).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "core/indicators/memory_status.h"
#include "core/indicators/processor_sampler.h"

using namespace cv::indicators;

int main() {
    const int seconds = 6;
    FILE* vm = popen(("vmstat -n 1 " + std::to_string(seconds + 1)).c_str(), "r");
    char line[512];
    // Two header lines and the since-boot line.
    for (int i = 0; i < 3 && fgets(line, sizeof line, vm); ++i) {
    }
    ProcessorSampler load(ProcessorSampler::Kind::kTotalLoad);
    load.Sample();
    double worst_cpu = 0, worst_mem = 0;
    for (int i = 0; i < seconds && fgets(line, sizeof line, vm); ++i) {
        int cpu = load.Sample();
        auto m = ReadMemoryStatus();
        std::istringstream f(line);
        long r, b, swpd, free_kb, buff, cache, si, so, bi, bo, in, cs, us, sy, id, wa, st;
        f >> r >> b >> swpd >> free_kb >> buff >> cache >> si >> so >> bi >> bo >> in >> cs >> us >>
            sy >> id >> wa >> st;
        int vm_cpu = static_cast<int>(100 - id - wa);
        double total_kb = static_cast<double>(m->total_physical >> 10);
        double vm_used =
            100.0 * (total_kb - static_cast<double>(free_kb + buff + cache)) / total_kb;
        std::printf("second %d: cpu meter %d vmstat %d | memory load meter %d vmstat (used) %.1f\n",
                    i + 1, cpu, vm_cpu, m->load, vm_used);
        worst_cpu = std::max(worst_cpu, std::abs(static_cast<double>(cpu - vm_cpu)));
        worst_mem = std::max(worst_mem, std::abs(m->load - vm_used));
    }
    pclose(vm);
    std::printf("worst difference: cpu %.0f points, memory %.1f points\n", worst_cpu, worst_mem);
}
