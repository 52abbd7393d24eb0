// The unsupervised client of the eBPF benchmarks. Prints the nanoseconds
// its loop took, then exits 0 (1 when a call failed, 2 on bad arguments).
//
//   tcp N            N times: a connect to a listener of its own on 127.0.0.1,
//                    the accept, both closed
//   udp N PORT       N datagrams to 127.0.0.1:PORT
// Each loop starts after one untimed round: the first connect of a program
// to a new peer (and the first SYN to its new listener) waits for the
// daemon's answer.
//   prompt PORT      prints its monotonic time (ns), then one connect to
//                    127.0.0.1:PORT
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

long long Now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

int Tcp(long n, long long* start) {
    int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    socklen_t len = sizeof a;
    if (bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(l, 128) != 0 ||
        getsockname(l, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return 1;
    for (long i = 0; i <= n; ++i) {
        if (i == 1)
            *start = Now();
        int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            return 1;
        int s = accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
        if (s < 0)
            return 1;
        close(c);
        close(s);
    }
    return 0;
}

int Udp(long n, int port, long long* start) {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to = Loopback(port);
    char byte = 'x';
    for (long i = 0; i <= n; ++i) {
        if (i == 1)
            *start = Now();
        if (sendto(s, &byte, 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) != 1)
            return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    if (std::strcmp(argv[1], "prompt") == 0) {
        std::printf("%lld\n", Now());
        std::fflush(stdout);
        int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = Loopback(std::atoi(argv[2]));
        return connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : 1;
    }
    long n = std::atol(argv[2]);
    long long start = Now();
    int rc = std::strcmp(argv[1], "tcp") == 0               ? Tcp(n, &start)
             : std::strcmp(argv[1], "udp") == 0 && argc > 3 ? Udp(n, std::atoi(argv[3]), &start)
                                                            : 2;
    std::printf("%lld\n", Now() - start);
    return rc;
}
