// A small program for the tests of ways around the supervisor: each command
// tries one and reports on stdout ("ok ..." or "err NAME").
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kMptcp = 262;  // IPPROTO_MPTCP

int Report(int rc, const std::string& what) {
    if (rc < 0) {
        std::printf("err %s\n", errno == EPERM    ? "EPERM"
                                : errno == EACCES ? "EACCES"
                                                  : strerrorname_np(errno));
    } else {
        std::printf("ok %s\n", what.c_str());
    }
    std::fflush(stdout);
    return rc < 0 ? 1 : 0;
}

sockaddr_in Addr(const char* ip, const char* port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(std::atoi(port)));
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

// mptcp IP PORT: a multipath TCP connect.
int Mptcp(char** argv) {
    int fd = socket(AF_INET, SOCK_STREAM, kMptcp);
    if (fd < 0)
        return Report(-1, "");
    sockaddr_in a = Addr(argv[2], argv[3]);
    return Report(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), "connected");
}

uint16_t Checksum(const uint8_t* p, size_t n) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < n; i += 2)
        sum += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

// An IPv4 header and a UDP datagram "ping" from 127.0.0.1 to to.
std::vector<uint8_t> UdpPacket(const sockaddr_in& to, bool header) {
    std::vector<uint8_t> p(header ? 32 : 12, 0);
    uint8_t* udp = p.data() + (header ? 20 : 0);
    if (header) {
        p[0] = 0x45;
        p[2] = 0;
        p[3] = static_cast<uint8_t>(p.size());
        p[8] = 64;
        p[9] = IPPROTO_UDP;
        uint32_t from = htonl(INADDR_LOOPBACK);
        std::memcpy(&p[12], &from, 4);
        std::memcpy(&p[16], &to.sin_addr, 4);
        uint16_t sum = htons(Checksum(p.data(), 20));
        std::memcpy(&p[10], &sum, 2);
    }
    udp[0] = 0x30;  // source port 12345
    udp[1] = 0x39;
    std::memcpy(udp + 2, &to.sin_port, 2);
    udp[5] = 12;  // length; no checksum
    std::memcpy(udp + 8, "ping", 4);
    return p;
}

// raw-udp IP PORT [CALL_IP]: a UDP datagram "ping" from a raw socket; with
// CALL_IP the program writes the IP header (to IP) and the call names CALL_IP.
int RawUdp(int argc, char** argv) {
    bool header = argc > 4;
    int fd = socket(AF_INET, SOCK_RAW, header ? IPPROTO_RAW : IPPROTO_UDP);
    if (fd < 0)
        return Report(-1, "");
    sockaddr_in to = Addr(argv[2], argv[3]);
    std::vector<uint8_t> p = UdpPacket(to, header);
    sockaddr_in call = header ? Addr(argv[4], "0") : to;
    call.sin_port = 0;
    return Report(static_cast<int>(sendto(fd, p.data(), p.size(), 0,
                                          reinterpret_cast<sockaddr*>(&call), sizeof call)),
                  "sent");
}

// packet dgram|raw IP PORT: a UDP datagram "ping" to IP:PORT from a packet
// socket on the loopback interface.
int Packet(char** argv) {
    bool raw = std::strcmp(argv[2], "raw") == 0;
    int fd = socket(AF_PACKET, raw ? SOCK_RAW : SOCK_DGRAM, htons(ETH_P_IP));
    if (fd < 0)
        return Report(-1, "");
    std::vector<uint8_t> p = UdpPacket(Addr(argv[3], argv[4]), true);
    if (raw) {
        uint8_t eth[ETH_HLEN] = {};
        eth[12] = 0x08;  // ETH_P_IP
        p.insert(p.begin(), eth, eth + sizeof eth);
    }
    sockaddr_ll ll{};
    ll.sll_family = AF_PACKET;
    ll.sll_protocol = htons(ETH_P_IP);
    ll.sll_ifindex = static_cast<int>(if_nametoindex("lo"));
    ll.sll_halen = ETH_ALEN;
    return Report(static_cast<int>(sendto(fd, p.data(), p.size(), 0,
                                          reinterpret_cast<sockaddr*>(&ll), sizeof ll)),
                  "sent");
}

int g_word = 42;

// Whether an attempt was refused for its target (EPERM, EACCES) or not.
void Tried(const char* what, bool reached) {
    std::printf("%s %s\n", what, reached ? "reached" : "refused");
}

// reach PID|parent|child: tries to trace PID (its parent; a child of its own
// that waits), to read and write its memory and to take its descriptor 0;
// one line each.
int Reach(char** argv) {
    pid_t child = 0;
    pid_t pid;
    if (std::strcmp(argv[2], "child") == 0) {
        child = fork();
        if (child == 0) {
            for (;;)
                pause();
        }
        pid = child;
    } else if (std::strcmp(argv[2], "parent") == 0) {
        pid = getppid();
    } else {
        pid = static_cast<pid_t>(std::atoi(argv[2]));
    }
    auto refused = [] { return errno == EPERM || errno == EACCES; };
    long rc = ptrace(PTRACE_SEIZE, pid, nullptr, nullptr);
    Tried("trace", rc == 0 || !refused());
    if (rc == 0)
        ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
    int word = 0;
    iovec local{&word, sizeof word}, remote{&g_word, sizeof g_word};
    rc = process_vm_readv(pid, &local, 1, &remote, 1, 0);
    Tried("read", rc >= 0 || !refused());
    rc = process_vm_writev(pid, &local, 1, &remote, 1, 0);
    Tried("write", rc >= 0 || !refused());
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    rc = pidfd < 0 ? -1 : syscall(SYS_pidfd_getfd, pidfd, 0, 0);
    Tried("take", rc >= 0 || !refused());
    std::string mem = "/proc/" + std::to_string(pid) + "/mem";
    rc = open(mem.c_str(), O_RDWR | O_CLOEXEC);
    Tried("mem", rc >= 0 || !refused());
    std::fflush(stdout);
    if (child > 0) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    std::string cmd = argv[1];
    if (cmd == "mptcp" && argc >= 4)
        return Mptcp(argv);
    if (cmd == "raw-udp" && argc >= 4)
        return RawUdp(argc, argv);
    if (cmd == "packet" && argc >= 5)
        return Packet(argv);
    if (cmd == "reach" && argc >= 3)
        return Reach(argv);
    return 2;
}
