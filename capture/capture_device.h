// The capture devices libpcap offers that are network interfaces of the
// kernel, in its own order: the list the options window shows and the
// adapter setting indexes. Its pseudo-devices ("any", nflog, nfqueue, the
// bus and Bluetooth monitors) are left out: no user means them.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace cv::capture {

struct CaptureDevice {
    std::string name;
    std::string description;
    bool loopback = false;
    std::string address;  // its first IPv4 address, dotted; empty: none
};

// Every network interface pcap_findalldevs lists; nothing when the call
// fails (the library's text in *error).
std::optional<std::vector<CaptureDevice>> ListCaptureDevices(std::string* error = nullptr);
// The same with the library's pseudo-devices ("any" among them), for a
// capture that names its device.
std::optional<std::vector<CaptureDevice>> ListAllCaptureDevices(std::string* error = nullptr);

// The library's default device: the first listed device that is not a
// loopback; nothing when there is none.
std::optional<std::string> DefaultCaptureDevice(std::string* error = nullptr);

// The device at a configured index: index 0 or below is the first device;
// nothing when the index lies beyond the list.
std::optional<CaptureDevice> DeviceAtIndex(const std::vector<CaptureDevice>& devices, int index);

}  // namespace cv::capture
