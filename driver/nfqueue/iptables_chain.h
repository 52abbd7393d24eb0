// The packet hook's own iptables chain: jumped to from INPUT and OUTPUT, it
// sends every packet to one NFQUEUE queue with --queue-bypass (with nobody
// bound to the queue, packets pass). iptables runs as a program with a fixed
// argument vector, never through a shell.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cv::nfq {

// Runs iptables with args (without the program name); its exit status, or
// -1 when it cannot be run.
int RunIptables(const std::vector<std::string>& args);

class IptablesChain {
  public:
    IptablesChain(std::string name, uint16_t queue) : name_(std::move(name)), queue_(queue) {}

    // Replaces a leftover chain of this name; on failure removes what was added.
    bool Add();
    void Remove();
    // Whether the chain exists, or a jump to it from INPUT or OUTPUT is left.
    bool Present() const;

    const std::string& name() const { return name_; }

  private:
    std::string name_;
    uint16_t queue_;
};

}  // namespace cv::nfq
