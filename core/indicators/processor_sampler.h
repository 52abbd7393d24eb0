// The processor figures of the CPU meter, from /proc: the load of all
// processors, the share of the system's idle time, and one process's share.
//
// Each sampler keeps its previous counter and time stamp and returns the
// figure over the time since its previous sample; its first sample returns
// 0. Counters are clock ticks: the time stamp is the elapsed time of one
// processor (the sum of /proc/stat's "cpu" line over the processor count),
// so the idle and process shares reach 100 per busy processor, as the
// performance data's do.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace cv::indicators {

// The "cpu" line of /proc/stat: idle ticks (idle and iowait), all ticks
// (guest time is already in user time), and the processor lines' count.
struct CpuTimes {
    uint64_t idle = 0;
    uint64_t total = 0;
    int processors = 0;
};
std::optional<CpuTimes> ParseProcStat(const std::string& text);
// utime + stime of a /proc/PID/stat text.
std::optional<uint64_t> ParseProcessTime(const std::string& text);

// Difference of a counter that may have wrapped at 2^64; a counter that
// went back (iowait can) gives 0.
uint64_t CounterDelta(uint64_t previous, uint64_t current);

class ProcessorSampler {
  public:
    enum class Kind { kTotalLoad, kIdle, kProcess };
    // kProcess: find_process names the process at each sample (nothing when
    // there is none). proc_root: "/proc", or a fixture folder.
    ProcessorSampler(Kind kind, std::string proc_root = "/proc",
                     std::function<std::optional<pid_t>()> find_process = {});
    int Sample();

  private:
    Kind kind_;
    std::string proc_root_;
    std::function<std::optional<pid_t>()> find_process_;
    bool first_ = true;
    uint64_t previous_value_ = 0;
    uint64_t previous_time_ = 0;
    std::optional<pid_t> previous_pid_;
};

}  // namespace cv::indicators
