// The kernel programs of the eBPF provider: loaded from the skeleton built
// with them, attached to one cgroup v2 folder (the scope) through links that
// coexist with the programs others attach there. Every link is this object's:
// its end detaches them, and nothing it did not attach is ever touched.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct socket_hooks;
struct bpf_link;
struct bpf_program;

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
    // tracers machine-wide; false with *why, nothing left attached. The
    // folder's links are pinned in the BPF file system (mounted when it is
    // not), replacing those a daemon that died left there.
    bool Attach(const std::string& dir, std::string* why);
    // Detaches and unpins everything attached.
    void Detach();
    bool attached() const { return !links_.empty(); }
    // Links of a daemon before that Attach replaced.
    size_t taken_over() const { return taken_over_; }
    // Why the links are not pinned ("" when they are).
    const std::string& pin_error() const { return pin_error_; }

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
    void Pin(int cgroup, std::span<bpf_program* const> programs);

    socket_hooks* skel_;
    std::vector<bpf_link*> links_;
    std::string pins_;  // the folder of the pinned links
    size_t taken_over_ = 0;
    std::string pin_error_;
};

// The mount point of the cgroup v2 hierarchy, from /proc/mounts; empty when
// none is mounted.
std::string CgroupV2Root();

}  // namespace cv::ebpf
