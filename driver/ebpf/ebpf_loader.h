// The kernel programs of the eBPF provider: loaded from the skeleton built
// with them, attached to one cgroup v2 folder (the scope) through links that
// coexist with the programs others attach there. Every link is this object's:
// its end detaches them, and nothing it did not attach is ever touched.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct socket_hooks;
struct bpf_link;

namespace cv::ebpf {

class EbpfLoader {
  public:
    ~EbpfLoader();
    EbpfLoader(const EbpfLoader&) = delete;
    EbpfLoader& operator=(const EbpfLoader&) = delete;

    // The programs loaded into the kernel; null with the reason in *why when
    // the kernel refuses them (no BTF, no BPF, not root).
    static std::unique_ptr<EbpfLoader> Load(std::string* why);

    // Attaches every program to the cgroup v2 folder dir, and the process
    // tracers machine-wide; false with *why, nothing left attached.
    bool Attach(const std::string& dir, std::string* why);
    void Detach();
    bool attached() const { return !links_.empty(); }

    int events_fd() const;
    int verdicts_fd() const;
    int exempt_fd() const;
    int paths_fd() const;

    // The rules' generation the programs decide under.
    uint32_t generation() const;
    void SetGeneration(uint32_t generation);
    // The held handshake queue's mark; 0: connects are not held.
    void SetHoldMark(uint32_t mark);
    // Reports the ring buffer had no room for.
    uint64_t lost() const;

  private:
    explicit EbpfLoader(socket_hooks* skel) : skel_(skel) {}

    socket_hooks* skel_;
    std::vector<bpf_link*> links_;
};

// The mount point of the cgroup v2 hierarchy, from /proc/mounts; empty when
// none is mounted.
std::string CgroupV2Root();

}  // namespace cv::ebpf
