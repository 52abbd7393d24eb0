// Arbitrary frames and IP packets through both packet paths. Every buffer is
// a heap block of its own, so a read past any of them is caught.
//
// Input: byte 0 = flags (bit 0 link-level path, bit 1 outgoing, bits 2-4 the
// number of buffer cuts), then one byte per cut (the lengths of the leading
// buffers; IP path: the first cut is the header length handed over), then
// the packet.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/tcp_states.h"
#include "driver/dispatch/packet_check.h"
#include "driver/state/driver_state.h"
#include "driver/tables/connection_table.h"
#include "driver/tables/listen_table.h"

namespace {

using cv::drv::DriverState;

DriverState& State() {
    static DriverState* state = [] {
        auto* s = new DriverState;
        s->InitializeCore();
        s->tables.listens = cv::drv::TableOwner<cv::drv::ListenTable>(
            new cv::drv::ListenTable, [](cv::drv::ListenTable* t) { delete t; });
        s->tables.connections = cv::drv::TableOwner<cv::drv::ConnectionTable>(
            new cv::drv::ConnectionTable, [](cv::drv::ConnectionTable* t) { delete t; });
        s->tables.listens->Create();
        s->tables.connections->Create();
        // A few known ends, so the check walks its lookups both ways.
        s->tables.listens->Insert(6, 0, 0x5000, 1, nullptr);
        s->tables.listens->Insert(17, 0x0500A8C0, 0x8900, 2, nullptr);
        s->tables.connections->Insert(cv::kTcpEstablishedOut, 0x0200000A, 0x50C3, 0x0900000A,
                                      0xBB01, 3, nullptr);
        return s;
    }();
    return *state;
}

std::unique_ptr<uint8_t[]> Copy(const uint8_t* p, size_t n) {
    auto b = std::make_unique<uint8_t[]>(n == 0 ? 1 : n);
    for (size_t i = 0; i < n; ++i)
        b[i] = p[i];
    return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    DriverState& state = State();
    const uint8_t flags = data[0];
    const bool link = flags & 1;
    const bool outgoing = flags & 2;
    size_t cuts = (flags >> 2) & 7;
    size_t pos = 1;
    std::vector<size_t> lengths;
    for (; cuts > 0 && pos < size; --cuts)
        lengths.push_back(data[pos++]);
    const uint8_t* packet = data + pos;
    size_t left = size - pos;

    if (!link) {
        size_t header = lengths.empty() ? left : std::min(lengths[0], left);
        auto h = Copy(packet, header);
        auto rest = Copy(packet + header, left - header);
        cv::drv::FilterHookCheck(state, {h.get(), header}, {rest.get(), left - header},
                                 outgoing ? cv::drv::kOutgoingInterface : 1, 0);
        auto whole = Copy(packet, left);
        cv::drv::CheckIpPacket(state, {whole.get(), left}, outgoing);
    } else {
        std::vector<std::unique_ptr<uint8_t[]>> blocks;
        std::vector<cv::kern::NdisBuffer> buffers;
        lengths.push_back(left);
        for (size_t len : lengths) {
            len = std::min(len, left);
            blocks.push_back(Copy(packet, len));
            buffers.push_back({blocks.back().get(), static_cast<uint32_t>(len),
                               static_cast<uint32_t>(len * 37 % 4096), nullptr});
            packet += len;
            left -= len;
        }
        for (size_t i = 0; i + 1 < buffers.size(); ++i)
            buffers[i].next = &buffers[i + 1];
        cv::kern::NdisPacket p;
        p.head = buffers.data();
        cv::drv::CheckFrame(state, outgoing, p);
    }
    // Keep the queue from holding on to anything between runs.
    if (state.queue.size() > 512) {
        std::vector<uint8_t> out(65536);
        while (state.queue.DrainEvents(out) != 0) {
        }
    }
    return 0;
}
