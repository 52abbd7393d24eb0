// What a supervised program may reach of other processes: it may trace,
// read or write the memory of, or take descriptors from only the processes
// of its own supervision (itself and what it started), never a process
// outside it (cv_run, the user's other programs), which could make its
// connections for it. The kernel enforces it: every supervised process is
// in one Landlock domain, and Landlock lets a process in a domain reach by
// ptrace (and process_vm_*, pidfd_getfd, /proc/PID/mem) only processes in
// that domain or one nested in it.
#pragma once

namespace cv::seccomp {

// Puts the calling thread (and everything it starts) in a domain of its
// own that restricts nothing else; false with errno set when the kernel
// has no Landlock.
bool ConfineTracing();

}  // namespace cv::seccomp
