/*
 * Loads the kernel programs through their libbpf skeleton, attaches them to one cgroup folder, and
 * gives the rest of the daemon their map descriptors and global variables. Load comes first and
 * yields the object; Attach then fills links_, and Pin gives the cgroup links names in the BPF
 * file system. Detach undoes both and also serves as the cleanup of a failed Attach and of the
 * destructor. The order of links_ matters: the tracers' links come first, then the cgroup ones.
 */
#include "driver/ebpf/ebpf_loader.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/unique_fd.h"
#include "socket_hooks.skel.h"

namespace cv::ebpf {

namespace {

constexpr const char* kBpfFs = "/sys/fs/bpf";

int Quiet(libbpf_print_level level, const char*, va_list) {
    (void)level;
    return 0;
}

// The BPF file system at /sys/fs/bpf, mounted there when it is not.
bool EnsureBpfFs(std::string* why) {
    struct statfs st;
    // The folder can exist with nothing mounted on it, so the file system's magic number is
    // compared too.
    if (::statfs(kBpfFs, &st) == 0 && st.f_type == BPF_FS_MAGIC)
        return true;
    ::mkdir(kBpfFs, 0700);
    if (::mount("bpf", kBpfFs, "bpf", 0, "mode=0700") == 0)
        return true;
    *why =
        std::string("cannot mount the BPF file system at ") + kBpfFs + ": " + std::strerror(errno);
    return false;
}

}  // namespace

// A line such as "cgroup2 /sys/fs/cgroup cgroup2 rw" yields /sys/fs/cgroup; the first match wins.
std::string CgroupV2Root() {
    std::ifstream mounts("/proc/mounts");
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string source, target, type;
        if (fields >> source >> target >> type && type == "cgroup2")
            return target;
    }
    return {};
}

std::unique_ptr<EbpfLoader> EbpfLoader::Load(std::string* why) {
    libbpf_set_print(Quiet);
    if (::access("/sys/kernel/btf/vmlinux", R_OK) != 0) {
        *why = "the kernel has no BTF (/sys/kernel/btf/vmlinux)";
        return nullptr;
    }
    // Kernels before memory cgroup accounting count maps against this limit.
    rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    ::setrlimit(RLIMIT_MEMLOCK, &unlimited);
    socket_hooks* skel = socket_hooks__open();
    if (skel == nullptr) {
        *why = std::string("cannot open the kernel programs: ") + std::strerror(errno);
        return nullptr;
    }
    // Load returns a negative errno, hence -rc, while a failed open returns null and sets errno.
    if (int rc = socket_hooks__load(skel); rc != 0) {
        *why = std::string("the kernel refused the programs: ") + std::strerror(-rc);
        // No EbpfLoader owns the skeleton yet, so it is freed here.
        socket_hooks__destroy(skel);
        return nullptr;
    }
    return std::unique_ptr<EbpfLoader>(new EbpfLoader(skel));
}

EbpfLoader::~EbpfLoader() {
    // The links are kept in links_, not in the skeleton, so destroying the skeleton alone would
    // not release them.
    Detach();
    socket_hooks__destroy(skel_);
}

bool EbpfLoader::Attach(const std::string& dir, std::string* why) {
    UniqueFd cgroup(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!cgroup) {
        *why = "cannot open " + dir + ": " + std::strerror(errno);
        return false;
    }
    bpf_program* on_cgroup[] = {
        skel_->progs.cv_sock_create, skel_->progs.cv_sock_release, skel_->progs.cv_post_bind4,
        skel_->progs.cv_connect4,    skel_->progs.cv_sendmsg4,     skel_->progs.cv_sockops,
        skel_->progs.cv_ingress,     skel_->progs.cv_egress,
    };
    // The message is built before Detach, whose system calls may overwrite errno.
    auto fail = [&](bpf_program* program) {
        *why = std::string("cannot attach ") + bpf_program__name(program) + " to " + dir + ": " +
               std::strerror(errno);
        Detach();
        return false;
    };
    // Tracers first: a socket made once the hooks are on finds its owner's path.
    for (bpf_program* program :
         {skel_->progs.cv_exec, skel_->progs.cv_fork, skel_->progs.cv_exit}) {
        bpf_link* link = bpf_program__attach(program);
        if (link == nullptr)
            return fail(program);
        links_.push_back(link);
    }
    for (bpf_program* program : on_cgroup) {
        bpf_link* link = bpf_program__attach_cgroup(program, cgroup.get());
        if (link == nullptr)
            return fail(program);
        links_.push_back(link);
    }
    // A failure to pin does not fail Attach: the programs run all the same, and pin_error_ keeps
    // the reason.
    Pin(cgroup.get(), on_cgroup);
    return true;
}

void EbpfLoader::Pin(int cgroup, std::span<bpf_program* const> programs) {
    // Pinned, a daemon's programs outlive it (a kill): the scope stays
    // decided by their verdicts until the next daemon, attached beside them,
    // unpins them (then they go).
    struct stat st;
    if (!EnsureBpfFs(&pin_error_) || ::fstat(cgroup, &st) != 0)
        return;
    // Named by the folder's inode, so a later daemon on the same folder finds the same pins: inode
    // 4242 gives cv_fltdvr_4242.
    pins_ = std::string(kBpfFs) + "/cv_fltdvr_" + std::to_string(st.st_ino);
    ::mkdir(pins_.c_str(), 0700);
    // The programs' links are the last ones made, in their order.
    const size_t first = links_.size() - programs.size();
    // With 3 tracers and 8 cgroup programs, links_ holds 11 and first is 3, so programs[0] pairs
    // with links_[3].
    for (size_t i = 0; i < programs.size(); ++i) {
        std::string path = pins_ + "/" + bpf_program__name(programs[i]);
        // Pinning fails on a path that exists, so the old pin goes first. The new link is already
        // attached by then, which leaves no gap in between.
        if (::unlink(path.c_str()) == 0)
            ++taken_over_;
        if (bpf_link__pin(links_[first + i], path.c_str()) != 0)
            pin_error_ = "cannot pin " + path + ": " + std::strerror(errno);
    }
}

void EbpfLoader::Detach() {
    for (bpf_link* link : links_) {
        // A pin holds its own reference to the link, so destroying an unpinned handle is not
        // enough. Tracers have no pin path.
        if (bpf_link__pin_path(link) != nullptr)
            bpf_link__unpin(link);
        bpf_link__destroy(link);
    }
    links_.clear();
    if (!pins_.empty())
        ::rmdir(pins_.c_str());
    // Emptied with links_, so that a second Detach does nothing.
    pins_.clear();
}

// The descriptors stay the skeleton's: callers must not close them or use them after this object
// ends.
int EbpfLoader::events_fd() const {
    return bpf_map__fd(skel_->maps.events);
}
int EbpfLoader::verdicts_fd() const {
    return bpf_map__fd(skel_->maps.verdicts);
}
int EbpfLoader::exempt_fd() const {
    return bpf_map__fd(skel_->maps.exempt);
}
int EbpfLoader::paths_fd() const {
    return bpf_map__fd(skel_->maps.exe_paths);
}

uint32_t EbpfLoader::generation() const {
    // The skeleton maps the programs' globals into this process, so a plain atomic access reaches
    // the kernel's copy without a system call.
    return __atomic_load_n(&skel_->bss->generation, __ATOMIC_ACQUIRE);
}
// The generation is part of each verdict's key, so after a change the lookups miss the entries
// stored under the old one.
void EbpfLoader::SetGeneration(uint32_t generation) {
    __atomic_store_n(&skel_->bss->generation, generation, __ATOMIC_RELEASE);
}
void EbpfLoader::SetHoldMark(uint32_t mark) {
    __atomic_store_n(&skel_->bss->hold_mark, mark, __ATOMIC_RELEASE);
}
uint64_t EbpfLoader::lost() const {
    // A counter that orders no other data, so relaxed is enough.
    return __atomic_load_n(&skel_->bss->lost, __ATOMIC_RELAXED);
}

}  // namespace cv::ebpf
