// What a receive filter costs each datagram: loopback datagrams sent and read
// back on one thread, the receiving socket without a filter and with the
// filter of chains of growing length (each rule tested in full before the
// last one allows).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "driver/seccomp/datagram/datagram_filter.h"
#include "platform/unique_fd.h"

namespace {

using cv::UniqueFd;
using cv::seccomp::CompileReceiveFilter;
using cv::seccomp::ReceiveRules;

UniqueFd Bound(sockaddr_in* name) {
    UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    *name = {};
    name->sin_family = AF_INET;
    name->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof *name;
    bind(fd.get(), reinterpret_cast<sockaddr*>(name), sizeof *name);
    getsockname(fd.get(), reinterpret_cast<sockaddr*>(name), &len);
    return fd;
}

// rules - 1 rules that never fit (a sender range elsewhere, tested to its
// last comparison), then one that allows everything.
ReceiveRules Chain(int rules) {
    ReceiveRules r{true, {}, 0};
    for (int i = 0; i + 1 < rules; ++i) {
        cv::flt_rule miss{};
        miss.action = cv::kActionDeny;
        miss.protocol = cv::kProtoUdp;
        miss.direction = cv::kDirIn;
        miss.from_addr = htonl(INADDR_LOOPBACK);
        miss.from_mask = htonl(0xFFFFFF00);
        miss.from_port_lo = htons(1);
        miss.from_port_hi = htons(2);
        std::memset(miss.users, 0xFF, sizeof miss.users);
        r.rules.push_back(miss);
    }
    cv::flt_rule all{};
    all.action = cv::kActionAllow;
    all.protocol = cv::kProtoAny;
    all.direction = cv::kDirAny;
    std::memset(all.users, 0xFF, sizeof all.users);
    r.rules.push_back(all);
    return r;
}

// range(0): rules in the chain; 0: no filter at all.
void BM_DatagramRoundTrip(benchmark::State& state) {
    sockaddr_in to{}, from{};
    UniqueFd receiver = Bound(&to), sender = Bound(&from);
    if (state.range(0) > 0) {
        std::vector<sock_filter> code =
            CompileReceiveFilter(Chain(static_cast<int>(state.range(0))));
        sock_fprog prog{static_cast<unsigned short>(code.size()), code.data()};
        if (setsockopt(receiver.get(), SOL_SOCKET, SO_ATTACH_FILTER, &prog, sizeof prog) != 0) {
            state.SkipWithError("the filter was refused");
            return;
        }
        state.counters["instructions"] = static_cast<double>(code.size());
    }
    char buf[64] = "0123456789abcdef0123456789abcdef";
    for (auto _ : state) {
        sendto(sender.get(), buf, 32, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        if (recv(receiver.get(), buf, sizeof buf, 0) != 32) {
            state.SkipWithError("a datagram was lost");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DatagramRoundTrip)->Arg(0)->Arg(1)->Arg(10)->Arg(100)->Arg(400);

}  // namespace

BENCHMARK_MAIN();
