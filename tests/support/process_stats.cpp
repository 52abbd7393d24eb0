#include "tests/support/process_stats.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/full_io.h"

namespace cv::test {
namespace {

// The command name and the fields after it of /proc/PID/stat; false for a
// process that is gone (one of the machine's may end meanwhile).
bool ReadStat(const std::string& pid, std::string& name, std::vector<std::string>& fields) {
    std::string text = ReadWholeFile("/proc/" + pid + "/stat").value_or("");
    size_t open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 > text.size())
        return false;
    name = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 2));
    fields.clear();
    for (std::string f; rest >> f;)
        fields.push_back(f);
    return true;
}

}  // namespace

std::vector<pid_t> ChildrenNamed(pid_t parent, const std::string& name) {
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        std::string pid = e.path().filename().string();
        std::string comm;
        std::vector<std::string> fields;
        if (pid.find_first_not_of("0123456789") != std::string::npos ||
            !ReadStat(pid, comm, fields))
            continue;
        if (fields.size() > 1 && comm == name && std::stol(fields[1]) == parent)
            out.push_back(static_cast<pid_t>(std::stol(pid)));
    }
    return out;
}

double ProcessCpuSeconds(pid_t pid) {
    // The scheduler's own nanoseconds on a processor, per thread: finer than
    // the clock ticks of /proc/PID/stat.
    double seconds = 0;
    std::error_code ec;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "schedstat");
        unsigned long long ns = 0;
        if (in >> ns)
            seconds += static_cast<double>(ns) / 1e9;
    }
    return seconds;
}

}  // namespace cv::test
