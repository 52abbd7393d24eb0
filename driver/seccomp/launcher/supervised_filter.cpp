#include "driver/seccomp/launcher/supervised_filter.h"

#include <linux/seccomp.h>
#include <netinet/in.h>
#include <seccomp.h>
#include <sys/socket.h>

#include <cerrno>

namespace cv::seccomp {
namespace {

class FilterContext {
  public:
    FilterContext() : ctx_(seccomp_init(SCMP_ACT_ALLOW)) {}
    ~FilterContext() {
        if (ctx_ != nullptr)
            seccomp_release(ctx_);
    }
    FilterContext(const FilterContext&) = delete;
    FilterContext& operator=(const FilterContext&) = delete;
    scmp_filter_ctx get() const { return ctx_; }

  private:
    scmp_filter_ctx ctx_;
};

// The smallest address an AF_INET call accepts; shorter ones fail in the
// kernel (or are AF_UNSPEC disconnects) and need no decision.
constexpr scmp_datum_t kMinInetAddress = sizeof(sockaddr_in);
// socket()'s type without SOCK_NONBLOCK and SOCK_CLOEXEC.
constexpr scmp_datum_t kSocketTypeMask = 0xF;

// One argument comparison, every field given (libseccomp's SCMP_A* macros
// leave the second datum to zero initialisation).
scmp_arg_cmp Arg(unsigned arg, scmp_compare op, scmp_datum_t a, scmp_datum_t b = 0) {
    return scmp_arg_cmp{arg, op, a, b};
}

bool AddRules(scmp_filter_ctx ctx) {
    int rc = 0;
    auto add = [&](uint32_t action, int nr, unsigned count, auto... args) {
        if (rc == 0)
            rc = seccomp_rule_add(ctx, action, nr, count, args...);
    };
    // Calls that take the socket past the driver.
    add(SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(io_uring_setup), 0);
    add(SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(io_uring_enter), 0);
    add(SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(io_uring_register), 0);
    add(SCMP_ACT_ERRNO(EBUSY), SCMP_SYS(seccomp), 2, Arg(0, SCMP_CMP_EQ, SECCOMP_SET_MODE_FILTER),
        Arg(1, SCMP_CMP_MASKED_EQ, SECCOMP_FILTER_FLAG_NEW_LISTENER,
            SECCOMP_FILTER_FLAG_NEW_LISTENER));
    // Trapped: calls that name an address, start or take connections, or
    // carry datagrams whose endpoints are decided. Sends and receives without
    // an address on plain read/write paths stay in the kernel. An IPv6
    // socket is refused by the supervisor (the driver refuses every endpoint
    // that is not IPv4, and programs fall back), which notes the program.
    const uint32_t notify = SCMP_ACT_NOTIFY;
    add(notify, SCMP_SYS(socket), 1, Arg(0, SCMP_CMP_EQ, AF_INET6));
    // Packet sockets (and the old AF_INET SOCK_PACKET ones) are decided as
    // the raw transport when they are made.
    add(notify, SCMP_SYS(socket), 1, Arg(0, SCMP_CMP_EQ, AF_PACKET));
    add(notify, SCMP_SYS(socket), 2, Arg(0, SCMP_CMP_EQ, AF_INET),
        Arg(1, SCMP_CMP_MASKED_EQ, kSocketTypeMask, SOCK_PACKET));
    // UDP sockets are made by the supervisor, with their receive filters.
    for (int protocol : {0, static_cast<int>(IPPROTO_UDP)}) {
        add(notify, SCMP_SYS(socket), 3, Arg(0, SCMP_CMP_EQ, AF_INET),
            Arg(1, SCMP_CMP_MASKED_EQ, kSocketTypeMask, SOCK_DGRAM),
            Arg(2, SCMP_CMP_EQ, static_cast<scmp_datum_t>(protocol)));
    }
    add(notify, SCMP_SYS(connect), 1, Arg(2, SCMP_CMP_GE, kMinInetAddress));
    add(notify, SCMP_SYS(bind), 1, Arg(2, SCMP_CMP_GE, kMinInetAddress));
    add(notify, SCMP_SYS(listen), 0);
    add(notify, SCMP_SYS(accept), 0);
    add(notify, SCMP_SYS(accept4), 0);
    add(notify, SCMP_SYS(sendto), 1, Arg(4, SCMP_CMP_NE, 0));
    add(notify, SCMP_SYS(sendmsg), 0);
    add(notify, SCMP_SYS(sendmmsg), 0);
    add(notify, SCMP_SYS(recvfrom), 1, Arg(4, SCMP_CMP_NE, 0));
    add(notify, SCMP_SYS(recvmsg), 0);
    add(notify, SCMP_SYS(recvmmsg), 0);
    // The receive filters of UDP sockets are the supervisor's alone.
    for (int option : {SO_ATTACH_FILTER, SO_DETACH_FILTER, SO_ATTACH_BPF, SO_LOCK_FILTER}) {
        add(notify, SCMP_SYS(setsockopt), 2, Arg(1, SCMP_CMP_EQ, SOL_SOCKET),
            Arg(2, SCMP_CMP_EQ, static_cast<scmp_datum_t>(option)));
    }
    // A raw send is decided by its packet, read with the socket's header
    // option, which must not change meanwhile (IPPROTO_RAW always has it).
    add(notify, SCMP_SYS(setsockopt), 2, Arg(1, SCMP_CMP_EQ, IPPROTO_IP),
        Arg(2, SCMP_CMP_EQ, IP_HDRINCL));
    return rc == 0;
}

}  // namespace

UniqueFd InstallSupervisedFilter() {
    FilterContext filter;
    if (filter.get() == nullptr) {
        errno = ENOMEM;
        return {};
    }
    // A call of any other architecture fails: i386's socketcall hides its
    // arguments in memory, and x32 numbers are not in this filter.
    if (seccomp_attr_set(filter.get(), SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_ERRNO(ENOSYS)) != 0 ||
        seccomp_attr_set(filter.get(), SCMP_FLTATR_CTL_NNP, 1) != 0 || !AddRules(filter.get())) {
        errno = EINVAL;
        return {};
    }
    int rc = seccomp_load(filter.get());
    if (rc != 0) {
        errno = -rc;
        return {};
    }
    int fd = seccomp_notify_fd(filter.get());
    if (fd < 0) {
        errno = -fd;
        return {};
    }
    return UniqueFd(fd);
}

}  // namespace cv::seccomp
