// CPortsInfo: the driver's listener and connection tables as text rows, with
// the owning processes named. The info device is opened for each call.
#pragma once

#include <string>
#include <vector>

#include "core/driver_interface/control_device.h"
#include "platform/process_list.h"

namespace cv {

class CPortsInfo {
  public:
    explicit CPortsInfo(DriverConnector& connector, std::string proc_root = kProcRoot)
        : connector_(connector), proc_root_(std::move(proc_root)) {}

    // Five texts per connection: process path, process id, local port, remote
    // port, remote address. Connections of processes without a path are left
    // out. false (and no rows) on failure.
    bool GetConected();
    // Four texts per listener: process path (may be empty), process id, port,
    // protocol ("TCP", "UDP", "IP", "?").
    bool GetListening();

    const std::vector<std::string>& result() const { return result_; }

  private:
    bool LinkPsapi();
    // The rows of one enumeration of the info device: rows(record, path_of)
    // for each record, path_of(pid) the process's path. call names the
    // caller in the log lines.
    template <typename Record, typename Rows>
    bool List(const char* call, uint32_t ioctl, const char* ioctl_name, size_t size,
              int failure_report, Rows rows);
    std::string ProcessPath(int32_t pid) const;

    DriverConnector& connector_;
    std::string proc_root_;
    bool linked_ = false;
    std::vector<std::string> result_;
};

}  // namespace cv
