// The capture devices libpcap offers, in its own order: the list the
// options window shows and the adapter setting indexes.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace cv::capture {

struct CaptureDevice {
    std::string name;
    std::string description;
    bool loopback = false;
};

// Every device pcap_findalldevs lists; nothing when the call fails (the
// library's text in *error).
std::optional<std::vector<CaptureDevice>> ListCaptureDevices(std::string* error = nullptr);

// The library's default device: the first listed device that is not a
// loopback; nothing when there is none.
std::optional<std::string> DefaultCaptureDevice(std::string* error = nullptr);

// The device at a configured index: index 0 or below is the first device;
// nothing when the index lies beyond the list.
std::optional<CaptureDevice> DeviceAtIndex(const std::vector<CaptureDevice>& devices, int index);

}  // namespace cv::capture
