// A supervised client of the end-to-end tests: connects to 127.0.0.1:PORT
// COUNT times (default once), closing each connection; with "after-input",
// it connects once, then reads a line of its input before the COUNT. Exit 0
// when every connect succeeded, 1 when one was refused, 2 on bad arguments.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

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
    auto connect_once = [&] {
        int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0)
            return false;
        int rc = ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to);
        ::close(s);
        return rc == 0;
    };
    if (argc > 3 && std::strcmp(argv[3], "after-input") == 0) {
        if (!connect_once())
            return 1;
        char c;
        while (::read(STDIN_FILENO, &c, 1) == 1 && c != '\n') {
        }
    }
    for (long i = 0; i < count; ++i) {
        if (!connect_once())
            return 1;
    }
    return 0;
}
