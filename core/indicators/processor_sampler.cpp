/*
 * Derives percentages from the change in tick counters between two calls of Sample. Each call
 * parses the stat file for the total and idle ticks, replaces the value with the process's own
 * ticks for kProcess, stores the new base and only then computes the share. Total ticks cover all
 * processors together, which is why the idle and process shares are multiplied by the processor
 * count.
 */
#include "core/indicators/processor_sampler.h"

#include <charconv>
#include <sstream>

#include "platform/full_io.h"

namespace cv::indicators {

namespace {

// Stands for "no process counter" in a stored sample, so a process that appears later is not
// measured against 0.
constexpr uint64_t kMissing = ~uint64_t{0};

}  // namespace

std::optional<CpuTimes> ParseProcStat(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    std::optional<CpuTimes> times;
    int processors = 0;
    while (std::getline(lines, line)) {
        if (line.rfind("cpu", 0) != 0)
            continue;
        // Lines such as "cpu0" only count processors; the figures come from the summary line,
        // where a blank follows "cpu".
        if (line.size() > 3 && line[3] != ' ') {
            ++processors;
            continue;
        }
        // user nice system idle iowait irq softirq steal guest guest_nice
        std::istringstream fields(line.substr(3));
        uint64_t v[8] = {};
        int n = 0;
        while (n < 8 && fields >> v[n])
            ++n;
        // Idle is the fourth field, so fewer than four are useless. Later fields may be absent and
        // then stay 0, adding nothing to idle or total.
        if (n < 4)
            return std::nullopt;
        CpuTimes t;
        t.idle = v[3] + v[4];
        for (int i = 0; i < n; ++i)
            t.total += v[i];
        times = t;
    }
    if (!times)
        return std::nullopt;
    times->processors = processors > 0 ? processors : 1;
    return times;
}

std::optional<uint64_t> ParseProcessTime(const std::string& text) {
    // The command name may hold blanks and parentheses: fields follow the
    // last ')'. utime and stime are fields 14 and 15.
    size_t close = text.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    uint64_t ticks[2] = {};
    // Counting starts at 3 because the pid and the command name are fields 1 and 2, both cut off
    // with the text up to the ')'.
    for (int i = 3; i <= 15; ++i) {
        if (!(fields >> field))
            return std::nullopt;
        if (i >= 14) {
            auto [end, ec] =
                std::from_chars(field.data(), field.data() + field.size(), ticks[i - 14]);
            if (ec != std::errc() || end != field.data() + field.size())
                return std::nullopt;
        }
    }
    return ticks[0] + ticks[1];
}

// A difference above 2^63 is read as a step back: 100 to 90 gives 0, while a wrap from 2^64 - 10
// to 5 gives 15.
uint64_t CounterDelta(uint64_t previous, uint64_t current) {
    uint64_t d = current - previous;
    return d > (uint64_t{1} << 63) ? 0 : d;
}

ProcessorSampler::ProcessorSampler(Kind kind, std::string proc_root,
                                   std::function<std::optional<pid_t>()> find_process)
    : kind_(kind), proc_root_(std::move(proc_root)), find_process_(std::move(find_process)) {}

int ProcessorSampler::Sample() {
    auto stat_text = ReadWholeFile(proc_root_ + "/stat");
    auto cpu = stat_text ? ParseProcStat(*stat_text) : std::nullopt;
    // The stored sample is left untouched here, so the next successful call covers the whole time
    // since the last good one.
    if (!cpu)
        return 0;  // no data: nothing to compare with
    uint64_t time = cpu->total;
    uint64_t value = cpu->idle;
    std::optional<pid_t> pid;
    if (kind_ == Kind::kProcess) {
        pid = find_process_ ? find_process_() : std::nullopt;
        auto text =
            pid ? ReadWholeFile(proc_root_ + "/" + std::to_string(*pid) + "/stat") : std::nullopt;
        auto ticks = text ? ParseProcessTime(*text) : std::nullopt;
        value = ticks ? *ticks : kMissing;
    }
    // The old base is copied out and replaced before any of the returns below, so even a call that
    // reports 0 serves as the base of the next.
    bool first = first_;
    uint64_t previous_value = previous_value_;
    uint64_t previous_time = previous_time_;
    // For the other kinds both pids are empty and compare equal, so this test affects kProcess
    // alone.
    bool same_process = pid == previous_pid_;
    first_ = false;
    previous_value_ = value;
    previous_time_ = time;
    previous_pid_ = pid;
    if (first)
        return 0;
    // A missing process, or another one than last time, has no share yet.
    if (value == kMissing || previous_value == kMissing || !same_process)
        return 0;
    uint64_t t = CounterDelta(previous_time, time);
    // Two calls within one clock tick would otherwise divide by zero.
    if (t == 0)
        return 0;
    double d = static_cast<double>(CounterDelta(previous_value, value));
    double share = d / static_cast<double>(t);
    double result;
    // With 4 processors, 400 total ticks and 300 idle ones, the load is 25 and the idle share 300.
    // Only the load is rounded; the other shares are cut to whole numbers.
    if (kind_ == Kind::kTotalLoad)
        result = (1.0 - share) * 100.0 + 0.5;
    else
        result = share * cpu->processors * 100.0;
    return result < 0 ? 0 : static_cast<int>(result);
}

}  // namespace cv::indicators
