// The kernel programs' reports turned into the socket layer's calls (the
// requests and events the driver sees, as for supervised programs), and the
// driver's outcomes into the verdict map and the held handshakes' answers.
//
// The reports of one process are served in order by one of a few workers. A
// report the kernel left undecided (held) is served on a thread of its own,
// so that a prompt holds its socket alone; that socket's later reports wait
// behind it, and its close gives the held request up.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "driver/ebpf/ebpf_loader.h"
#include "driver/ebpf/ebpf_records.h"
#include "driver/seccomp/hold/connect_hold.h"
#include "driver/seccomp/supervisor/socket_policy.h"

namespace cv::ebpf {

class EbpfAdapter {
  public:
    struct Hooks {
        seccomp::ConnectHold* hold = nullptr;  // held connects' handshakes; null: none
        std::function<void(pid_t)> ended;      // a process's driver record may go
    };
    EbpfAdapter(EbpfLoader& loader, seccomp::SocketPolicy& policy, Hooks hooks);
    ~EbpfAdapter();
    EbpfAdapter(const EbpfAdapter&) = delete;
    EbpfAdapter& operator=(const EbpfAdapter&) = delete;

    // Serves the ring buffer; the running processes' paths go to the kernel's
    // table first. False with *why.
    bool Start(std::string* why);
    // Gives up what is held and waits for every report in progress.
    void Stop();

    // What the rules decide may have changed: the kernel's verdicts are void.
    void RulesChanged();
    // The process's sockets are never decided (the daemon's, its session's).
    void Exempt(pid_t pid);

    // The path the kernel gave for pid in its reports.
    std::optional<std::string> ImagePath(pid_t pid) const;
    // pid ended: true when its record's end is told later (through the
    // ended hook), false when it may go now (no report of it came).
    bool EndLater(pid_t pid);
    // Reports lost: the ring buffer's lack of room, and the workers' backlog.
    uint64_t lost() const { return loader_.lost() + dropped_.load(); }
    uint64_t served() const { return served_.load(); }

  private:
    class Watch;
    struct Held {
        std::shared_ptr<Watch> watch;
        std::vector<cv_ebpf_event> later;
    };
    struct Worker {
        std::mutex lock;
        std::condition_variable cv;
        std::deque<cv_ebpf_event> queue;
        std::thread thread;
    };

    static int OnReport(void* context, void* data, size_t size);
    void Take(const cv_ebpf_event& event);
    void RunWorker(Worker& worker);
    void Route(const cv_ebpf_event& event);
    void ServeHeld(cv_ebpf_event event, std::shared_ptr<Watch> watch);
    void Serve(const cv_ebpf_event& event, Watch& watch);
    // The datagram peer of an undecided report is no longer being asked about.
    void Forget(const cv_ebpf_event& event);
    void Remember(const cv_ebpf_event& event, const seccomp::Verdict& verdict, bool asked);
    void EnsureListening(const cv_ebpf_event& event);
    void FillPaths();
    // Tells the ends of processes due (all: every one noted).
    void EndProcesses(bool all);

    EbpfLoader& loader_;
    seccomp::SocketPolicy& policy_;
    Hooks hooks_;
    std::atomic<bool> stop_{false};
    std::thread ring_;
    std::vector<std::unique_ptr<Worker>> workers_;

    std::mutex held_lock_;
    std::condition_variable held_cv_;
    std::unordered_map<uint64_t, Held> held_;  // by socket
    std::set<std::vector<uint8_t>> asking_;    // datagram peers being asked about
    size_t held_threads_ = 0;

    mutable std::mutex paths_lock_;
    std::unordered_map<pid_t, std::string> paths_;

    std::mutex listen_lock_;
    std::map<uint64_t, cv_ebpf_event> bound_;  // TCP sockets bound, by cookie
    std::set<uint64_t> listening_;
    std::atomic<uint64_t> offers_{0};

    std::mutex ended_lock_;
    std::deque<std::pair<std::chrono::steady_clock::time_point, pid_t>> ended_;

    std::atomic<uint64_t> dropped_{0};
    std::atomic<uint64_t> served_{0};
};

}  // namespace cv::ebpf
