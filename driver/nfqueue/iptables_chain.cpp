#include "driver/nfqueue/iptables_chain.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace cv::nfq {

namespace {

const char* IptablesPath() {
    for (const char* p : {"/usr/sbin/iptables", "/sbin/iptables"}) {
        if (::access(p, X_OK) == 0)
            return p;
    }
    return nullptr;
}

}  // namespace

int RunIptables(const std::vector<std::string>& args) {
    const char* path = IptablesPath();
    if (!path)
        return -1;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("iptables"));
    std::string wait = "-w";
    argv.push_back(wait.data());
    for (auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    char env_path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char* envp[] = {env_path, nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = ::posix_spawn(&pid, path, &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool IptablesChain::Add() {
    Remove();
    std::string queue = std::to_string(queue_);
    bool ok =
        RunIptables({"-N", name_}) == 0 &&
        RunIptables({"-A", name_, "-j", "NFQUEUE", "--queue-num", queue, "--queue-bypass"}) == 0 &&
        RunIptables({"-I", "INPUT", "1", "-j", name_}) == 0 &&
        RunIptables({"-I", "OUTPUT", "1", "-j", name_}) == 0;
    if (!ok)
        Remove();
    return ok;
}

void IptablesChain::Remove() {
    for (const char* builtin : {"INPUT", "OUTPUT"}) {
        // Every jump, should one have been added twice.
        for (int i = 0; i < 8 && RunIptables({"-D", builtin, "-j", name_}) == 0; ++i) {
        }
    }
    if (RunIptables({"-F", name_}) == 0)
        RunIptables({"-X", name_});
}

bool IptablesChain::Present() const {
    if (RunIptables({"-S", name_}) == 0)
        return true;
    for (const char* builtin : {"INPUT", "OUTPUT"}) {
        if (RunIptables({"-C", builtin, "-j", name_}) == 0)
            return true;
    }
    return false;
}

}  // namespace cv::nfq
