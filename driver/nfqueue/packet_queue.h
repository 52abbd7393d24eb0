// One NFQUEUE queue on a netfilter socket of its own: bound with the set-up
// asked for, read for its packet messages, answered with verdicts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

struct mnl_socket;
struct nlmsghdr;

namespace cv::nfq {

// A packet message of the queue.
struct QueuedPacket {
    uint32_t id = 0;
    bool outgoing = false;  // from LOCAL_OUT or POST_ROUTING
    std::span<const uint8_t> data;
    uint32_t mark = 0;
};

// The packet messages in what one read of the queue's socket brought.
class QueuedPackets {
  public:
    QueuedPackets(const char* buf, size_t size);
    // The next packet message; false when none is left.
    bool Next(QueuedPacket* packet);

  private:
    const nlmsghdr* nlh_;
    int left_;
};

class PacketQueue {
  public:
    struct Setup {
        int copy_range = 128;  // bytes of each packet copied
        // The hook's: a full queue accepts, large segments come whole, at
        // most max_len packets wait, and the socket takes bursts.
        bool for_hook = false;
        uint32_t max_len = 4096;
    };
    enum class Bound { kYes, kTaken, kNoSocket };

    PacketQueue();
    ~PacketQueue();
    PacketQueue(PacketQueue&&) noexcept;
    PacketQueue& operator=(PacketQueue&&) noexcept;

    // Binds queue number on a new socket, non-blocking.
    Bound Open(uint16_t number, const Setup& setup);
    int fd() const;
    uint16_t number() const { return number_; }

    // The room a verdict message needs at most.
    static size_t VerdictRoom();
    // Writes the verdict on packet id of queue number at out (mark: the mark
    // it leaves with, none when null); the bytes taken, aligned.
    static size_t PutVerdict(char* out, uint16_t number, uint32_t id, bool accept,
                             const uint32_t* mark);
    // Sends verdict messages written by PutVerdict.
    void Send(const char* messages, size_t size) const;
    // One verdict at once.
    void SendVerdict(uint32_t id, bool accept, const uint32_t* mark) const;

  private:
    struct Closer {
        void operator()(mnl_socket* s) const;
    };
    std::unique_ptr<mnl_socket, Closer> nl_;
    uint16_t number_ = 0;
};

}  // namespace cv::nfq
