// The packet check: every IPv4 packet a hook delivers while a client has the
// control device open is held against what the socket tables know. A packet
// that fits a listening or bound port, or a tracked connection in a state
// that fits its TCP flags, passes silently; one that fits nothing passes and
// is logged (decision 3); one too short to parse is dropped (and, on the
// link-level path, logged with decision 4). No rule is consulted.
//
// Two paths deliver packets: the link-level hook (Ethernet frames in buffer
// chains) and the IP filter hook (IP packets). The host installs whichever
// it has (DriverHost::InstallPacketHook) and feeds it here.
#pragma once

#include <cstdint>
#include <span>

#include "common/flt_records.h"
#include "driver/kernel/ndis_packet.h"

namespace cv::drv {

struct DriverState;

// Filter-hook results.
enum PfForwardAction : uint32_t { PF_FORWARD = 0, PF_DROP = 1 };
// Receiving interface index of an outgoing packet.
inline constexpr uint32_t kOutgoingInterface = 0xFFFFFFFFu;

// IP path. ip_header is the whole IP header, data what follows it. *fits,
// when given, is set when the packet fitted what the tables know.
PfForwardAction FilterHookCheck(DriverState& state, std::span<const uint8_t> ip_header,
                                std::span<const uint8_t> data, uint32_t receive_index,
                                uint32_t send_index, bool* fits = nullptr);
// The same for a whole IP packet (header and data together).
PfForwardAction CheckIpPacket(DriverState& state, std::span<const uint8_t> packet, bool outgoing,
                              bool* fits = nullptr);

// Link-level path: true when the frame goes on, false when it is dropped.
bool CheckFrame(DriverState& state, bool outgoing, kern::NdisPacket& packet);

// The link-level hook's callback: forwards the packet through the handler
// table of its direction, or drops it (returns 0 without forwarding).
int LinkPacketCallback(DriverState& state, int outgoing, void* pass1, kern::NdisPacket* packet,
                       kern::NdisHandlerBlock* handlers, void* pass2);

// The check on a filled packet record (protocol, ends, flags, broadcast):
// true when it fits; otherwise the state found is left in tcp_state.
bool PacketFits(DriverState& state, flt_event& record);

}  // namespace cv::drv
