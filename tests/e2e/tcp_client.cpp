// A supervised client of the end-to-end tests: connects to 127.0.0.1:PORT
// COUNT times (default once), closing each connection. Exit 0 when every
// connect succeeded, 1 when one was refused, 2 on bad arguments.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    int port = std::atoi(argv[1]);
    long count = argc > 2 ? std::atol(argv[2]) : 1;
    if (port <= 0 || port > 65535 || count <= 0)
        return 2;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (long i = 0; i < count; ++i) {
        int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0)
            return 1;
        int rc = ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to);
        ::close(s);
        if (rc != 0)
            return 1;
    }
    return 0;
}
