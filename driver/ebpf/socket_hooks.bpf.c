/* The kernel side of the eBPF provider: the cgroup v2 socket hooks of the
 * scope's folder. Each operation of a process in scope is attributed to its
 * thread group, user and executable where it happens, decided from the
 * verdict map the daemon fills, and reported on the ring buffer. What the map
 * does not decide goes on held: a connect's SYN is marked for the held
 * handshake queue, datagrams are dropped until the daemon answers. */
#include "vmlinux.h"

#include <bpf/bpf_core_read.h>
#include <bpf/bpf_endian.h>
#include <bpf/bpf_helpers.h>
#include <bpf/bpf_tracing.h>

#include "ebpf_records.h"

char LICENSE[] SEC("license") = "GPL";

#define AF_INET 2
#define SOCK_STREAM 1
#define SOL_SOCKET 1
#define SO_MARK 36
#define ECONNREFUSED 111
#define IPPROTO_TCP 6
#define IPPROTO_UDP 17
#define TCP_LISTEN 10

/* Socket flags. */
#define F_OWNED 0x01      /* owner taken */
#define F_EXEMPT 0x02     /* the daemon's or its session's: never decided */
#define F_REPORTED 0x04   /* the daemon knows the socket: its close is told */
#define F_CONNECTING 0x08 /* a TCP connect whose report waits for its SYN */
#define F_HELD 0x10       /* its SYN is marked for the held handshake queue */
#define F_CHECK 0x20      /* its datagrams are checked on their way out */
#define F_LISTENER 0x40   /* bound TCP: connections it takes are told */

/* Set by the daemon. */
__u32 generation = 0; /* of the rules: older verdicts are ignored */
__u32 hold_mark = 0;  /* the held handshake queue's mark; 0: no queue */
__u64 lost = 0;       /* reports the ring buffer had no room for */

struct cv_sock {
    __u64 ino;
    __u64 listener; /* a listener's own cookie, cloned to its connections */
    __u32 dev;
    __u32 uid;
    __u32 tgid;
    __u32 flags;
    __u32 verdict; /* the connect's, until it is reported */
    __u32 addr;      /* connected UDP: the peer */
    __u32 path_tgid; /* the process whose path a report of this socket carried */
    __u16 port;
    __u16 pad;
};

struct cv_path {
    char path[CV_EBPF_PATH_SIZE];
};

struct {
    __uint(type, BPF_MAP_TYPE_SK_STORAGE);
    __uint(map_flags, BPF_F_NO_PREALLOC | BPF_F_CLONE);
    __type(key, int);
    __type(value, struct cv_sock);
} socks SEC(".maps");

struct {
    __uint(type, BPF_MAP_TYPE_LRU_HASH);
    __uint(max_entries, 65536);
    __type(key, struct cv_ebpf_key);
    __type(value, __u8);
} verdicts SEC(".maps");

struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(max_entries, 64);
    __type(key, __u32);
    __type(value, __u8);
} exempt SEC(".maps");

/* Live processes only: an entry goes at its process's exit. */
struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(map_flags, BPF_F_NO_PREALLOC);
    __uint(max_entries, 65536);
    __type(key, __u32);
    __type(value, struct cv_path);
} exe_paths SEC(".maps");

/* Room to build a path in. */
struct cv_work {
    char buf[2 * CV_EBPF_PATH_SIZE];
    struct cv_path path;
};

struct {
    __uint(type, BPF_MAP_TYPE_PERCPU_ARRAY);
    __uint(max_entries, 1);
    __type(key, __u32);
    __type(value, struct cv_work);
} scratch SEC(".maps");

struct {
    __uint(type, BPF_MAP_TYPE_RINGBUF);
    __uint(max_entries, 8 << 20);
} events SEC(".maps");

static __always_inline __u32 current_tgid(void) {
    return bpf_get_current_pid_tgid() >> 32;
}

/* The process that uses the socket now owns it. */
static __always_inline void take_owner(struct cv_sock *s) {
    struct task_struct *t = (struct task_struct *)bpf_get_current_task();
    struct file *exe = BPF_CORE_READ(t, mm, exe_file);
    s->tgid = current_tgid();
    s->uid = BPF_CORE_READ(t, cred, euid.val);
    s->ino = BPF_CORE_READ(exe, f_inode, i_ino);
    s->dev = BPF_CORE_READ(exe, f_inode, i_sb, s_dev);
    s->flags |= F_OWNED;
}

/* The socket's storage, owner taken; null for the exempt. */
static __always_inline struct cv_sock *owned(struct bpf_sock *sk) {
    struct cv_sock *s = bpf_sk_storage_get(&socks, sk, 0, BPF_SK_STORAGE_GET_F_CREATE);
    if (!s)
        return 0;
    __u32 tgid = current_tgid();
    if (bpf_map_lookup_elem(&exempt, &tgid))
        s->flags |= F_EXEMPT;
    if (s->flags & F_EXEMPT)
        return 0;
    take_owner(s);
    return s;
}

static __always_inline __u32 lookup(const struct cv_sock *s, __u32 addr, __u16 port,
                                    __u8 protocol, __u8 direction) {
    struct cv_ebpf_key k = {};
    k.ino = s->ino;
    k.dev = s->dev;
    k.uid = s->uid;
    k.addr = addr;
    k.port = port;
    k.protocol = protocol;
    k.direction = direction;
    k.generation = generation;
    __u8 *v = bpf_map_lookup_elem(&verdicts, &k);
    return v ? *v : CV_EBPF_UNKNOWN;
}

static __always_inline int path_of(struct file *file, struct cv_work *w);

/* The current process's path, built now in the scratch room; null unknown. */
static __always_inline struct cv_path *current_path(void) {
    __u32 zero = 0;
    struct cv_work *w = bpf_map_lookup_elem(&scratch, &zero);
    struct task_struct *t = (struct task_struct *)bpf_get_current_task();
    if (!w || !path_of(BPF_CORE_READ(t, mm, exe_file), w))
        return 0;
    return &w->path;
}

static __always_inline struct cv_ebpf_event *report(struct cv_sock *s, __u32 op, __u32 verdict,
                                                    __u32 protocol) {
    struct cv_ebpf_event *e = bpf_ringbuf_reserve(&events, sizeof(*e), 0);
    if (!e) {
        __sync_fetch_and_add(&lost, 1);
        return 0;
    }
    __builtin_memset(e, 0, sizeof(*e));
    e->op = op;
    e->verdict = verdict;
    e->protocol = protocol;
    e->tgid = s->tgid;
    e->uid = s->uid;
    e->ino = s->ino;
    e->dev = s->dev;
    e->generation = generation;
    /* The path once per socket and owner: the daemon keeps it by process. */
    __u32 tgid = s->tgid;
    struct cv_path *p = 0;
    if (s->path_tgid != tgid) {
        p = bpf_map_lookup_elem(&exe_paths, &tgid);
        /* No entry (an update at its exec failed): the owner's own. */
        if (!p && tgid == current_tgid())
            p = current_path();
    }
    if (p) {
        __builtin_memcpy(e->path, p->path, sizeof(e->path));
        s->path_tgid = tgid;
    }
    s->flags |= F_REPORTED;
    return e;
}

SEC("cgroup/sock_create")
int cv_sock_create(struct bpf_sock *ctx) {
    owned(ctx);
    return 1;
}

SEC("cgroup/sock_release")
int cv_sock_release(struct bpf_sock *ctx) {
    struct cv_sock *s = bpf_sk_storage_get(&socks, ctx, 0, 0);
    if (!s || (s->flags & F_EXEMPT) || !(s->flags & F_REPORTED))
        return 1;
    struct cv_ebpf_event *e = report(s, CV_EBPF_CLOSED, CV_EBPF_ALLOW, ctx->protocol);
    if (e) {
        e->cookie = bpf_get_socket_cookie(ctx);
        bpf_ringbuf_submit(e, 0);
    }
    return 1;
}

SEC("cgroup/post_bind4")
int cv_post_bind4(struct bpf_sock *ctx) {
    struct cv_sock *s = owned(ctx);
    if (!s)
        return 1;
    __u64 cookie = bpf_get_socket_cookie(ctx);
    if (ctx->protocol == IPPROTO_TCP) {
        s->listener = cookie;
        s->flags |= F_LISTENER;
    }
    struct cv_ebpf_event *e = report(s, CV_EBPF_BOUND, CV_EBPF_ALLOW, ctx->protocol);
    if (e) {
        e->cookie = cookie;
        e->netns = bpf_get_netns_cookie(ctx);
        e->tid = (__u32)bpf_get_current_pid_tgid();
        e->local_addr = ctx->src_ip4;
        e->local_port = bpf_htons((__u16)ctx->src_port);
        bpf_ringbuf_submit(e, 0);
    }
    return 1;
}

SEC("cgroup/connect4")
int cv_connect4(struct bpf_sock_addr *ctx) {
    struct bpf_sock *sk = ctx->sk;
    if (!sk)
        return 1;
    struct cv_sock *s = owned(sk);
    if (!s)
        return 1;
    int tcp = ctx->type == SOCK_STREAM && ctx->protocol == IPPROTO_TCP;
    __u8 protocol = ctx->type == SOCK_STREAM ? IPPROTO_TCP : IPPROTO_UDP;
    __u32 verdict = lookup(s, ctx->user_ip4, (__u16)ctx->user_port, protocol, CV_EBPF_OUT);
    if (tcp && verdict != CV_EBPF_DENY) {
        /* Told at its SYN, with both ends; an unknown one's SYN waits. */
        s->verdict = verdict;
        s->flags |= F_CONNECTING;
        int mark = 0;
        if (verdict == CV_EBPF_UNKNOWN && hold_mark &&
            bpf_getsockopt(ctx, SOL_SOCKET, SO_MARK, &mark, sizeof(mark)) == 0 && mark == 0) {
            mark = hold_mark;
            if (bpf_setsockopt(ctx, SOL_SOCKET, SO_MARK, &mark, sizeof(mark)) == 0)
                s->flags |= F_HELD;
        }
        return 1;
    }
    if (!tcp && verdict != CV_EBPF_ALLOW) {
        s->addr = ctx->user_ip4;
        s->port = (__u16)ctx->user_port;
        s->flags |= F_CHECK;
    }
    struct cv_ebpf_event *e = report(s, CV_EBPF_CONNECT, verdict, protocol);
    if (e) {
        e->cookie = bpf_get_socket_cookie(ctx);
        e->netns = bpf_get_netns_cookie(ctx);
        e->tid = (__u32)bpf_get_current_pid_tgid();
        e->remote_addr = ctx->user_ip4;
        e->remote_port = (__u16)ctx->user_port;
        bpf_ringbuf_submit(e, 0);
    }
    if (verdict == CV_EBPF_DENY) {
        bpf_set_retval(-ECONNREFUSED);
        return 0;
    }
    return 1;
}

SEC("cgroup/sendmsg4")
int cv_sendmsg4(struct bpf_sock_addr *ctx) {
    struct bpf_sock *sk = ctx->sk;
    if (!sk)
        return 1;
    struct cv_sock *s = owned(sk);
    if (!s)
        return 1;
    __u32 verdict = lookup(s, ctx->user_ip4, (__u16)ctx->user_port, IPPROTO_UDP, CV_EBPF_OUT);
    struct cv_ebpf_event *e = report(s, CV_EBPF_SEND, verdict, IPPROTO_UDP);
    if (e) {
        e->cookie = bpf_get_socket_cookie(ctx);
        e->netns = bpf_get_netns_cookie(ctx);
        e->tid = (__u32)bpf_get_current_pid_tgid();
        e->local_addr = ctx->msg_src_ip4;
        e->remote_addr = ctx->user_ip4;
        e->remote_port = (__u16)ctx->user_port;
        bpf_ringbuf_submit(e, 0);
    }
    if (verdict == CV_EBPF_DENY)
        return 0;
    if (verdict == CV_EBPF_UNKNOWN)
        s->flags |= F_CHECK; /* dropped on its way out until the answer */
    return 1;
}

SEC("sockops")
int cv_sockops(struct bpf_sock_ops *skops) {
    struct bpf_sock *sk = skops->sk;
    if (!sk || skops->family != AF_INET)
        return 1;
    struct cv_sock *s = bpf_sk_storage_get(&socks, sk, 0, 0);
    if (!s || (s->flags & F_EXEMPT))
        return 1;
    __u32 op = skops->op;
    struct cv_ebpf_event *e = 0;
    if (op == BPF_SOCK_OPS_TCP_CONNECT_CB && (s->flags & F_CONNECTING)) {
        s->flags &= ~F_CONNECTING;
        e = report(s, CV_EBPF_CONNECT, s->verdict, IPPROTO_TCP);
        if (e)
            e->cookie = bpf_get_socket_cookie(skops);
    } else if (op == BPF_SOCK_OPS_ACTIVE_ESTABLISHED_CB && (s->flags & F_REPORTED)) {
        if (s->flags & F_HELD) {
            int none = 0;
            bpf_setsockopt(skops, SOL_SOCKET, SO_MARK, &none, sizeof(none));
            s->flags &= ~F_HELD;
        }
        e = report(s, CV_EBPF_CONNECTED, CV_EBPF_ALLOW, IPPROTO_TCP);
        if (e)
            e->cookie = bpf_get_socket_cookie(skops);
    } else if (op == BPF_SOCK_OPS_PASSIVE_ESTABLISHED_CB && (s->flags & F_LISTENER)) {
        /* A connection of a listener: its storage is the listener's clone. */
        __u64 listener = s->listener;
        s->flags &= ~F_LISTENER;
        s->listener = 0;
        e = report(s, CV_EBPF_INCOMING, CV_EBPF_ALLOW, IPPROTO_TCP);
        if (e) {
            e->cookie = listener;
            e->child = bpf_get_socket_cookie(skops);
        }
    }
    if (e) {
        e->netns = bpf_get_netns_cookie(skops);
        e->local_addr = skops->local_ip4;
        e->local_port = bpf_htons((__u16)skops->local_port);
        e->remote_addr = skops->remote_ip4;
        e->remote_port = bpf_htons((__u16)bpf_ntohl(skops->remote_port));
        bpf_ringbuf_submit(e, 0);
    }
    return 1;
}

struct ports {
    __u16 source;
    __u16 dest;
};

/* A datagram's or a SYN's addresses: false when it is neither UDP nor TCP. */
static __always_inline int headers(struct __sk_buff *skb, struct iphdr *ip, struct ports *p,
                                   __u8 *tcp_flags) {
    if (bpf_skb_load_bytes(skb, 0, ip, sizeof(*ip)))
        return 0;
    __u32 ihl = (ip->ihl & 0xF) * 4;
    if (ihl < sizeof(*ip) || bpf_skb_load_bytes(skb, ihl, p, sizeof(*p)))
        return 0;
    *tcp_flags = 0;
    if (ip->protocol == IPPROTO_TCP && bpf_skb_load_bytes(skb, ihl + 13, tcp_flags, 1))
        return 0;
    return ip->protocol == IPPROTO_TCP || ip->protocol == IPPROTO_UDP;
}

static __always_inline struct cv_sock *skb_owner(struct __sk_buff *skb, struct bpf_sock **out) {
    struct bpf_sock *sk = skb->sk;
    if (!sk)
        return 0;
    sk = bpf_sk_fullsock(sk);
    if (!sk || sk->family != AF_INET)
        return 0;
    struct cv_sock *s = bpf_sk_storage_get(&socks, sk, 0, 0);
    if (!s || (s->flags & F_EXEMPT) || !(s->flags & F_OWNED))
        return 0;
    *out = sk;
    return s;
}

SEC("cgroup_skb/ingress")
int cv_ingress(struct __sk_buff *skb) {
    struct bpf_sock *sk = 0;
    struct cv_sock *s = skb_owner(skb, &sk);
    if (!s)
        return 1;
    struct iphdr ip;
    struct ports p;
    __u8 flags;
    if (!headers(skb, &ip, &p, &flags))
        return 1;
    __u32 op;
    __u16 port;
    if (sk->protocol == IPPROTO_UDP && ip.protocol == IPPROTO_UDP) {
        op = CV_EBPF_RECEIVE;
        port = p.source;
    } else if (sk->protocol == IPPROTO_TCP && sk->state == TCP_LISTEN &&
               ip.protocol == IPPROTO_TCP && (flags & 0x12) == 0x02) {
        op = CV_EBPF_OFFER; /* a SYN: incoming is keyed by the local port */
        port = p.dest;
    } else {
        return 1;
    }
    __u32 verdict = lookup(s, ip.saddr, port, ip.protocol, CV_EBPF_IN);
    if (op == CV_EBPF_OFFER && verdict == CV_EBPF_ALLOW)
        return 1;
    struct cv_ebpf_event *e = report(s, op, verdict, ip.protocol);
    if (e) {
        e->cookie = bpf_get_socket_cookie(skb);
        e->netns = bpf_get_netns_cookie(skb);
        e->local_addr = ip.daddr;
        e->local_port = p.dest;
        e->remote_addr = ip.saddr;
        e->remote_port = p.source;
        e->length = skb->len > ip.ihl * 4 + 8 ? skb->len - ip.ihl * 4 - 8 : 0;
        bpf_ringbuf_submit(e, 0);
    }
    return verdict == CV_EBPF_ALLOW;
}

SEC("cgroup_skb/egress")
int cv_egress(struct __sk_buff *skb) {
    struct bpf_sock *sk = 0;
    struct cv_sock *s = skb_owner(skb, &sk);
    if (!s || !(s->flags & F_CHECK) || sk->protocol != IPPROTO_UDP)
        return 1;
    struct iphdr ip;
    struct ports p;
    __u8 flags;
    if (!headers(skb, &ip, &p, &flags) || ip.protocol != IPPROTO_UDP)
        return 1;
    __u32 verdict = lookup(s, ip.daddr, p.dest, IPPROTO_UDP, CV_EBPF_OUT);
    if (verdict == CV_EBPF_ALLOW)
        return 1;
    /* Unknown: dropped, told to the sender as congestion (no error). */
    return verdict == CV_EBPF_DENY ? 0 : 2;
}

/* An executable's path from its dentries and mounts, built from its end. */
static __always_inline int path_of(struct file *file, struct cv_work *w) {
    struct dentry *d = BPF_CORE_READ(file, f_path.dentry);
    struct mount *m = container_of(BPF_CORE_READ(file, f_path.mnt), struct mount, mnt);
    __u32 pos = CV_EBPF_PATH_SIZE - 1;
    w->buf[pos] = 0;
    for (int i = 0; i < 32; i++) {
        struct dentry *parent = BPF_CORE_READ(d, d_parent);
        if (d == BPF_CORE_READ(m, mnt.mnt_root) || d == parent) {
            struct mount *up = BPF_CORE_READ(m, mnt_parent);
            if (up == m || !up)
                break; /* the root */
            d = BPF_CORE_READ(m, mnt_mountpoint);
            m = up;
            continue;
        }
        __u32 len = BPF_CORE_READ(d, d_name.len) & 0x7F;
        if (len + 1 > pos)
            return 0; /* too long: unknown */
        pos -= len;
        bpf_probe_read_kernel(w->buf + (pos & 0xFF), len, BPF_CORE_READ(d, d_name.name));
        pos -= 1;
        w->buf[pos & 0xFF] = '/';
        d = parent;
    }
    if (pos == CV_EBPF_PATH_SIZE - 1)
        return 0;
    return bpf_probe_read_kernel_str(w->path.path, sizeof(w->path.path), w->buf + (pos & 0xFF)) > 0;
}

SEC("tp_btf/sched_process_exec")
int BPF_PROG(cv_exec, struct task_struct *task, pid_t old_pid, struct linux_binprm *bprm) {
    __u32 zero = 0;
    struct cv_work *w = bpf_map_lookup_elem(&scratch, &zero);
    if (!w)
        return 0;
    __u32 tgid = current_tgid();
    /* Never the parent's path left behind: a failed update removes it. */
    if (!path_of(BPF_CORE_READ(bprm, file), w) ||
        bpf_map_update_elem(&exe_paths, &tgid, &w->path, BPF_ANY) != 0)
        bpf_map_delete_elem(&exe_paths, &tgid);
    return 0;
}

SEC("tp_btf/sched_process_fork")
int BPF_PROG(cv_fork, struct task_struct *parent, struct task_struct *child) {
    __u32 ptgid = parent->tgid, ctgid = child->tgid;
    if (ptgid == ctgid)
        return 0;
    struct cv_path *p = bpf_map_lookup_elem(&exe_paths, &ptgid);
    if (!p || bpf_map_update_elem(&exe_paths, &ctgid, p, BPF_ANY) != 0)
        bpf_map_delete_elem(&exe_paths, &ctgid);
    return 0;
}

SEC("tp_btf/sched_process_exit")
int BPF_PROG(cv_exit, struct task_struct *task) {
    __u32 tgid = task->tgid;
    if (task->pid == tgid)
        bpf_map_delete_elem(&exe_paths, &tgid);
    return 0;
}
