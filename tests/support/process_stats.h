// What /proc tells of other processes: the children of one by name, and the
// processor time a process has used.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace cv::test {

// The processes whose parent is `parent` and whose command name is `name`.
std::vector<pid_t> ChildrenNamed(pid_t parent, const std::string& name);

// The processor time of a process's running threads, in seconds; 0 when it
// cannot be read.
double ProcessCpuSeconds(pid_t pid);

}  // namespace cv::test
