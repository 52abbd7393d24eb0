// The tests' side of the protection components built from ips_component.cpp:
// where they are, the record of their steps (CV_TEST_IPS_RECORD), a
// messenger script that notes each start, and datagram sockets that catch
// the "exit" request and the messages broadcast to the session's windows.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "core/features/intrusion_protection.h"
#include "platform/unique_fd.h"
#include "tests/support/temp_dir.h"

namespace cv::test {

inline const std::string kWithDisable =
    std::string(CV_TEST_BIN_DIR) + "/libtest_ips_with_disable.so";
inline const std::string kWithoutDisable =
    std::string(CV_TEST_BIN_DIR) + "/libtest_ips_without_disable.so";

// How often line occurs as a whole line of text.
inline int CountLines(const std::string& text, const std::string& line) {
    std::istringstream in(text);
    int n = 0;
    for (std::string l; std::getline(in, l);)
        n += l == line;
    return n;
}

// The components' record, and the messenger in the install folder.
class ComponentRecord {
  public:
    explicit ComponentRecord(const TempDir& install) {
        ::setenv("CV_TEST_IPS_RECORD", path_.c_str(), 1);
        std::string messenger =
            install.Write(shell::kMessengerName,
                          "#!/bin/sh\necho started >> \"$CV_TEST_IPS_RECORD.messenger\"\n");
        ::chmod(messenger.c_str(), 0755);
    }
    ~ComponentRecord() { ::unsetenv("CV_TEST_IPS_RECORD"); }

    std::string Text() const { return dir_.Read("record"); }
    int Count(const std::string& line) const { return CountLines(Text(), line); }
    int Messengers() const { return CountLines(dir_.Read("record.messenger"), "started"); }

  private:
    TempDir dir_;
    std::string path_ = dir_.File("record");
};

// A datagram socket: "exit" on a UDP port of 127.0.0.1, or a registered
// message in the windows/ folder of a session folder.
class Catcher {
  public:
    static Catcher Udp() {
        Catcher c(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(c.fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(c.fd_.get(), reinterpret_cast<sockaddr*>(&a), &len) == 0)
            c.port_ = ntohs(a.sin_port);
        return c;
    }
    static Catcher InWindowsFolder(const std::string& session_dir) {
        Catcher c(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        std::string dir = session_dir + "/windows";
        ::mkdir(dir.c_str(), 0700);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::string path = dir + "/test";
        std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
        EXPECT_EQ(::bind(c.fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        return c;
    }
    uint16_t port() const { return port_; }
    // Every datagram that came, with the sender's address for UDP.
    std::vector<std::string> Take() {
        std::vector<std::string> out;
        char data[64];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        for (ssize_t n; (n = ::recvfrom(fd_.get(), data, sizeof data, 0,
                                        reinterpret_cast<sockaddr*>(&from), &len)) >= 0;
             len = sizeof from) {
            std::string text(data, static_cast<size_t>(n));
            if (port_ != 0) {
                char ip[INET_ADDRSTRLEN] = "";
                ::inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
                text += std::string(" from ") + ip;
            }
            out.push_back(text);
        }
        return out;
    }

  private:
    explicit Catcher(int fd) : fd_(fd) {}
    UniqueFd fd_;
    uint16_t port_ = 0;
};

}  // namespace cv::test
