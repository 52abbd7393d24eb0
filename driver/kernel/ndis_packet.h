// Link-level packets as the link-level hook hands them over: a descriptor with
// a chain of buffers, and counts (total length, buffers, physical pages) that
// are valid only once someone has computed them.
#pragma once

#include <cstdint>

namespace cv::kern {

inline constexpr uint32_t kPageSize = 4096;

struct NdisBuffer {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    uint32_t page_offset = 0;  // offset of data within its page
    NdisBuffer* next = nullptr;
};

struct NdisPacket {
    NdisBuffer* head = nullptr;
    bool counts_valid = false;
    uint32_t total_length = 0;
    uint32_t buffer_count = 0;
    uint32_t physical_count = 0;
};

// Computes the counts of a packet whose counts are not valid yet: a buffer
// spans (page offset + length + 4095) / 4096 pages, an empty buffer one.
inline void QueryPacketCounts(NdisPacket& packet) {
    if (packet.counts_valid)
        return;
    uint32_t total = 0, buffers = 0, pages = 0;
    for (const NdisBuffer* b = packet.head; b != nullptr; b = b->next) {
        total += b->length;
        ++buffers;
        uint64_t span = (uint64_t{b->page_offset} + b->length + kPageSize - 1) / kPageSize;
        pages += b->length == 0 ? 1 : static_cast<uint32_t>(span);
    }
    packet.total_length = total;
    packet.buffer_count = buffers;
    packet.physical_count = pages;
    packet.counts_valid = true;
}

// The hook driver's side of a packet callback: a handler table per direction
// whose forward routine lets the packet go on.
struct NdisHandlerTable;
using NdisForward = int (*)(int outgoing, void* pass1, NdisPacket* packet, NdisHandlerTable* table,
                            void* pass2);
struct NdisHandlerTable {
    NdisForward forward = nullptr;
};
struct NdisHandlerBlock {
    NdisHandlerTable* outgoing = nullptr;
    NdisHandlerTable* incoming = nullptr;
};

}  // namespace cv::kern
