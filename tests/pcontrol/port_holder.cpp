// A supervised program of the window tests: listens on 127.0.0.1, connects
// to itself and keeps both ends open until it is killed. It writes
// "PID LISTEN_PORT CLIENT_PORT" to the file named by its argument once the
// connection stands.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

int Port(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return -1;
    return ntohs(a.sin_port);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    // Ends with cv_run, whose end the test makes sure of.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() == 1)
        return 1;
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener, 4) != 0)
        return 1;
    a.sin_port = htons(static_cast<uint16_t>(Port(listener)));
    int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        return 1;
    int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted < 0)
        return 1;
    std::string tmp = std::string(argv[1]) + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f)
        return 1;
    std::fprintf(f, "%d %d %d\n", static_cast<int>(::getpid()), Port(listener), Port(client));
    std::fclose(f);
    if (std::rename(tmp.c_str(), argv[1]) != 0)
        return 1;
    for (;;)
        ::pause();
}
