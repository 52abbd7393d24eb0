/* The records the kernel programs and the daemon share: the ring buffer's
 * reports, the verdict map's key and value. C, for the BPF target and C++
 * alike; addresses and ports in network order. */
#ifndef CV_EBPF_RECORDS_H
#define CV_EBPF_RECORDS_H

#ifndef __bpf__
#include <linux/types.h>
#endif

#define CV_EBPF_PATH_SIZE 256

/* What a report tells. */
enum cv_ebpf_op {
    CV_EBPF_CONNECT = 1,   /* an outgoing connect (TCP once its SYN is due, else at the call) */
    CV_EBPF_SEND = 2,      /* a datagram sent to remote */
    CV_EBPF_RECEIVE = 3,   /* a datagram from remote reached a socket */
    CV_EBPF_BOUND = 4,     /* bind done: local is the address the kernel gave */
    CV_EBPF_CONNECTED = 5, /* an outgoing TCP connection is established */
    CV_EBPF_INCOMING = 6,  /* a connection came to a listener (child: the new socket) */
    CV_EBPF_OFFER = 7,     /* a SYN reached a listener whose program was not decided */
    CV_EBPF_CLOSED = 8,    /* the program closed the socket */
};

/* The kernel's decision, from the verdict map. */
enum cv_ebpf_verdict {
    CV_EBPF_UNKNOWN = 0, /* none in the map: held until the daemon answers */
    CV_EBPF_ALLOW = 1,
    CV_EBPF_DENY = 2,
};

enum cv_ebpf_direction { CV_EBPF_OUT = 0, CV_EBPF_IN = 1 };

/* A program's decision for one peer: its executable (inode and device), the
 * user, the peer (for incoming: the caller's address and the local port),
 * the protocol and the direction, under the rules' generation. */
struct cv_ebpf_key {
    __u64 ino;
    __u32 dev;
    __u32 uid;
    __u32 addr;
    __u16 port;
    __u8 protocol;
    __u8 direction;
    __u32 generation;
    __u32 pad;
};

struct cv_ebpf_event {
    __u64 cookie; /* the socket's */
    __u64 child;  /* CV_EBPF_INCOMING: the accepted socket's cookie */
    __u64 netns;  /* the socket's network namespace (its cookie) */
    __u64 ino;    /* the program's executable */
    __u32 dev;
    __u32 op;
    __u32 verdict;
    __u32 tgid;
    __u32 tid;
    __u32 uid;
    __u32 protocol;
    __u32 length;
    __u32 generation;
    __u32 local_addr;
    __u32 remote_addr;
    __u16 local_port;
    __u16 remote_port;
    char path[CV_EBPF_PATH_SIZE]; /* the program's path when the call was made; "" unknown */
};

#endif
