// A supervised client of the log forwarding test: COUNT times binds a TCP
// socket to 127.0.0.1 on a port the kernel chooses, connects it to
// 127.0.0.1:PORT and closes it, so every connect has a source port of its own
// in its traffic line. Exit 0 when every connect succeeded, 1 otherwise, 2 on
// bad arguments.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    int port = std::atoi(argv[1]);
    long count = std::atol(argv[2]);
    if (port <= 0 || port > 65535 || count <= 0)
        return 2;
    sockaddr_in to{}, from{};
    to.sin_family = from.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (long i = 0; i < count; ++i) {
        int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0)
            return 1;
        int rc = ::bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from);
        if (rc == 0)
            rc = ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to);
        ::close(s);
        if (rc != 0)
            return 1;
    }
    return 0;
}
