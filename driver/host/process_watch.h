// Feeds process creation and exit to the driver. As root the proc connector
// reports every fork and exit of the machine; otherwise (or when the
// connector is unavailable) a pidfd is watched for every process the daemon
// has handed to the driver. Processes are known by pid and start time: when
// a pid is seen again with another start time, its old record is ended
// first, so a reused pid never inherits another program's name or chain.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/process_list.h"
#include "platform/unique_fd.h"

namespace cv::host {

class ProcessWatch {
  public:
    struct Sink {
        std::function<void(uint32_t pid)> created;
        std::function<void(uint32_t pid)> exited;
    };
    enum class Mode { kConnector, kPidfd };

    explicit ProcessWatch(Sink sink) : sink_(std::move(sink)) {}
    ~ProcessWatch();
    ProcessWatch(const ProcessWatch&) = delete;
    ProcessWatch& operator=(const ProcessWatch&) = delete;

    // Starts the watch thread; the connector when use_connector and it can
    // be opened, else pidfds. False when no thread could be started.
    bool Start(bool use_connector);
    void Stop();
    Mode mode() const { return mode_; }

    // Called before a pid is handed to the driver: learns its start time,
    // ends the record of an earlier process of that pid, and watches it.
    // False when the process is gone.
    bool Observe(uint32_t pid);
    size_t known() const;

  private:
    void Run();
    void ReadConnector();
    void Exited(uint32_t pid);
    void Wake();

    Sink sink_;
    Mode mode_ = Mode::kPidfd;
    UniqueFd connector_;
    UniqueFd wake_;
    std::thread thread_;
    bool stopping_ = false;

    struct Known {
        uint64_t start_time;
        UniqueFd pidfd;  // pidfd mode only
    };
    mutable std::mutex mutex_;  // guards known_ and stopping_
    std::map<uint32_t, Known> known_;
};

}  // namespace cv::host
