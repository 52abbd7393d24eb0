// Transport address as the transports carry it: u16 address length, u16
// address type, then the address bytes. For IPv4 (type 2) the address part is
// a 14-byte {u16 port, u32 address, 8 zero bytes}, both in network order, so a
// whole IPv4 address is 18 bytes long. An empty address (length 0) is one the
// transport has not reported yet.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>

#include "common/flt_records.h"

namespace cv::kern {

inline constexpr uint16_t kTdiAddressTypeIp = 2;
inline constexpr size_t kTdiAddressIpLength = 14;  // the address part of an IPv4 address
inline constexpr size_t kMaxTransportAddress = 75;

class TransportAddress {
  public:
    TransportAddress() = default;

    // An IPv4 address; port and address in network order.
    static TransportAddress Ipv4(uint32_t addr_net, uint16_t port_net) {
        TransportAddress a;
        a.length_ = 4 + kTdiAddressIpLength;
        Put16(a.bytes_.data(), kTdiAddressIpLength);
        Put16(a.bytes_.data() + 2, kTdiAddressTypeIp);
        std::memcpy(a.bytes_.data() + 4, &port_net, 2);
        std::memcpy(a.bytes_.data() + 6, &addr_net, 4);
        return a;
    }
    // Any address given as its bytes; false when it is longer than kMaxTransportAddress.
    static bool FromBytes(std::span<const uint8_t> bytes, TransportAddress& out) {
        if (bytes.size() > kMaxTransportAddress)
            return false;
        out = TransportAddress();
        std::copy(bytes.begin(), bytes.end(), out.bytes_.begin());
        out.length_ = static_cast<uint32_t>(bytes.size());
        return true;
    }

    uint32_t length() const { return length_; }
    bool empty() const { return length_ == 0; }
    std::span<const uint8_t> bytes() const { return {bytes_.data(), length_}; }

    // Family (the address type), 0 when the address is too short to carry one.
    uint16_t family() const { return length_ >= 4 ? Get16(bytes_.data() + 2) : 0; }
    bool is_ipv4() const {
        return length_ >= 4 + kTdiAddressIpLength && family() == kTdiAddressTypeIp &&
               Get16(bytes_.data()) >= kTdiAddressIpLength;
    }
    uint16_t port_net() const {
        uint16_t p = 0;
        if (length_ >= 6)
            std::memcpy(&p, bytes_.data() + 4, 2);
        return p;
    }
    uint32_t addr_net() const {
        uint32_t a = 0;
        if (length_ >= 10)
            std::memcpy(&a, bytes_.data() + 6, 4);
        return a;
    }

    // The endpoint of an event record: family, port, address and the 8 bytes
    // after them, copied from the address; zero where the address is shorter.
    flt_addr ToEndpoint() const {
        flt_addr e{};
        uint8_t raw[16] = {};
        if (length_ > 2)
            std::memcpy(raw, bytes_.data() + 2, std::min<size_t>(16, length_ - 2));
        std::memcpy(&e, raw, 16);
        return e;
    }

    friend bool operator==(const TransportAddress& a, const TransportAddress& b) {
        return a.length_ == b.length_ &&
               std::equal(a.bytes_.begin(), a.bytes_.begin() + a.length_, b.bytes_.begin());
    }

  private:
    static void Put16(uint8_t* p, size_t v) {
        uint16_t x = static_cast<uint16_t>(v);
        std::memcpy(p, &x, 2);
    }
    static uint16_t Get16(const uint8_t* p) {
        uint16_t x;
        std::memcpy(&x, p, 2);
        return x;
    }

    uint32_t length_ = 0;
    std::array<uint8_t, kMaxTransportAddress> bytes_{};
};

}  // namespace cv::kern
