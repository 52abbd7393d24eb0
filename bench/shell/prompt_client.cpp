// A supervised client of the prompt benchmark: one connect to 127.0.0.1:PORT,
// then one line "BEFORE AFTER" into FILE, the monotonic clock in nanoseconds
// right before connect() and right after it returned. Exit 0 when it connected.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

long long Now() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
    int port = argc > 2 ? std::atoi(argv[1]) : 0;
    if (port <= 0 || port > 65535)
        return 2;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return 1;
    long long before = Now();
    int rc = ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to);
    long long after = Now();
    ::close(s);
    FILE* out = std::fopen(argv[2], "w");
    if (!out)
        return 2;
    std::fprintf(out, "%lld %lld\n", before, after);
    bool written = std::fclose(out) == 0;
    return rc != 0 ? 1 : written ? 0 : 2;
}
