#include "driver/iptables/iptables_chain.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace cv::nfq {

namespace {

const char* ProgramPath(const char* name) {
    static const char* const kDirs[] = {"/usr/sbin/", "/sbin/"};
    static thread_local std::string path;
    for (const char* dir : kDirs) {
        path = std::string(dir) + name;
        if (::access(path.c_str(), X_OK) == 0)
            return path.c_str();
    }
    return nullptr;
}

// Runs program with args and, when given, input on its standard input.
int Run(const char* program, const std::vector<std::string>& args, const std::string* input) {
    const char* path = ProgramPath(program);
    if (!path)
        return -1;
    std::string wait = "-w";
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program));
    argv.push_back(wait.data());
    for (auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    char env_path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char* envp[] = {env_path, nullptr};

    int in[2] = {-1, -1};
    if (input && ::pipe2(in, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input) {
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = ::posix_spawn(&pid, path, &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    if (input) {
        ::close(in[0]);
        if (rc == 0) {
            const char* p = input->data();
            size_t left = input->size();
            while (left > 0) {
                ssize_t w = ::write(in[1], p, left);
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0)
                    break;
                p += w;
                left -= static_cast<size_t>(w);
            }
        }
        ::close(in[1]);
    }
    if (rc != 0)
        return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int RunIptables(const std::vector<std::string>& args) {
    return Run("iptables", args, nullptr);
}

uint32_t IptablesChain::HookId(uint16_t first_queue, uint16_t held_queue) {
    return static_cast<uint32_t>(held_queue) << 16 | first_queue;
}

std::string IptablesChain::HookName(uint16_t first_queue) {
    return "CV_FLTDVR_" + std::to_string(first_queue);
}

IptablesChain IptablesChain::OfHookId(uint32_t id) {
    const auto first = static_cast<uint16_t>(id & 0xFFFF);
    const auto held = static_cast<uint16_t>(id >> 16);
    IptablesChain chain(HookName(first), first);
    if (held != 0)
        chain.SetMarkedQueue(kHeldSynMark, held);
    return chain;
}

namespace {

std::string SeenFlowRule(const std::string& name) {
    char seen[32];
    std::snprintf(seen, sizeof seen, "0x%08x/0x%08x", kSeenFlowMark, kSeenFlowMark);
    return "-A " + name + " -m connmark --mark " + seen +
           " -m conntrack --ctstate ESTABLISHED -j ACCEPT\n";
}

}  // namespace

bool IptablesChain::Close() {
    // Held handshakes still wait in their queue (for the next daemon).
    const std::string head = "*filter\n-F " + name_ + "\n" + MarkedRule() + "-A " + name_ +
                             " -d 127.0.0.1/32 -j ACCEPT\n";
    const std::string drop = "-A " + name_ + " -j DROP\nCOMMIT\n";
    const std::string with_fast = head + SeenFlowRule(name_) + drop;
    if (Run("iptables-restore", {"--noflush"}, &with_fast) == 0)
        return true;
    const std::string plain = head + drop;
    return Run("iptables-restore", {"--noflush"}, &plain) == 0;
}

std::string IptablesChain::MarkedRule() const {
    if (marked_mark_ == 0)
        return {};
    char mark[16];
    std::snprintf(mark, sizeof mark, "0x%08x", marked_mark_);
    return "-A " + name_ + " -m mark --mark " + mark + " -j NFQUEUE --queue-num " +
           std::to_string(marked_queue_) + "\n";
}

bool IptablesChain::Add() {
    if (Present())
        Remove();
    const std::string target = count_ > 1
                                   ? "--queue-balance " + std::to_string(first_) + ":" +
                                         std::to_string(first_ + count_ - 1) + " --queue-cpu-fanout"
                                   : "--queue-num " + std::to_string(first_);
    const std::string marked = MarkedRule();
    char seen[32];
    std::snprintf(seen, sizeof seen, "0x%08x/0x%08x", kSeenFlowMark, kSeenFlowMark);
    const std::string jumps = "-I INPUT 1 -j " + name_ + "\n-I OUTPUT 1 -j " + name_ + "\n";
    // Held handshakes first; then the check passes packets to 127.0.0.1
    // without looking at them, and so does the chain.
    const std::string loopback = marked + "-A " + name_ + " -d 127.0.0.1/32 -j ACCEPT\n";
    const std::string queue = "-A " + name_ + " -j NFQUEUE " + target + " --queue-bypass\n";
    const std::string fast = SeenFlowRule(name_);
    const std::string save = "*security\n:" + name_ + " - [0:0]\n-A " + name_ + " -m mark --mark " +
                             seen + " -j CONNMARK --set-xmark " + seen + "\n" + jumps + "COMMIT\n";
    // One transaction: the chains, their rules and the jumps, or nothing.
    const std::string with_fast =
        "*filter\n:" + name_ + " - [0:0]\n" + loopback + fast + queue + jumps + "COMMIT\n" + save;
    if (Run("iptables-restore", {"--noflush"}, &with_fast) == 0)
        return true;
    const std::string plain =
        "*filter\n:" + name_ + " - [0:0]\n" + loopback + queue + jumps + "COMMIT\n";
    return Run("iptables-restore", {"--noflush"}, &plain) == 0;
}

void IptablesChain::Remove() {
    for (const char* table : {"security", "filter"}) {
        const std::string script = std::string("*") + table + "\n-D INPUT -j " + name_ +
                                   "\n-D OUTPUT -j " + name_ + "\n-F " + name_ + "\n-X " + name_ +
                                   "\nCOMMIT\n";
        if (Run("iptables-restore", {"--noflush"}, &script) == 0)
            continue;
        // Something is missing or doubled: take away what there is, one by one.
        for (const char* builtin : {"INPUT", "OUTPUT"}) {
            for (int i = 0; i < 8 && RunIptables({"-t", table, "-D", builtin, "-j", name_}) == 0;
                 ++i) {
            }
        }
        if (RunIptables({"-t", table, "-F", name_}) == 0)
            RunIptables({"-t", table, "-X", name_});
    }
}

bool IptablesChain::Present() const {
    for (const char* table : {"filter", "security"}) {
        if (RunIptables({"-t", table, "-S", name_}) == 0)
            return true;
        for (const char* builtin : {"INPUT", "OUTPUT"}) {
            if (RunIptables({"-t", table, "-C", builtin, "-j", name_}) == 0)
                return true;
        }
    }
    return false;
}

}  // namespace cv::nfq
