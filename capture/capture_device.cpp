/*
 * Turns libpcap's linked device list into CaptureDevice values that outlive it. Both listing calls
 * share one walk and differ only in whether names without a kernel interface index are dropped;
 * the default device comes from the filtered list. Nothing is cached, so each listing asks the
 * library anew.
 */
#include "capture/capture_device.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pcap/pcap.h>

namespace cv::capture {

namespace {

std::optional<std::vector<CaptureDevice>> List(std::string* error, bool interfaces_only) {
    char text[PCAP_ERRBUF_SIZE] = {};
    pcap_if_t* all = nullptr;
    if (pcap_findalldevs(&all, text) != 0) {
        if (error)
            *error = text;
        return std::nullopt;
    }
    std::vector<CaptureDevice> devices;
    for (pcap_if_t* d = all; d; d = d->next) {
        if (interfaces_only && ::if_nametoindex(d->name) == 0)
            continue;  // a pseudo-device of the library, not an interface
        CaptureDevice device{d->name, d->description ? d->description : "",
                             (d->flags & PCAP_IF_LOOPBACK) != 0, ""};
        // A filled address ends the loop, so the first IPv4 one wins; a device with only IPv6 is
        // still listed, its address empty.
        for (pcap_addr_t* a = d->addresses; a && device.address.empty(); a = a->next) {
            if (!a->addr || a->addr->sa_family != AF_INET)
                continue;
            char text[INET_ADDRSTRLEN] = "";
            const auto* in = reinterpret_cast<const sockaddr_in*>(a->addr);
            if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
                device.address = text;
        }
        devices.push_back(std::move(device));
    }
    // Freed only after the walk; the strings in devices are copies.
    pcap_freealldevs(all);
    return devices;
}

}  // namespace

std::optional<std::vector<CaptureDevice>> ListCaptureDevices(std::string* error) {
    return List(error, true);
}

std::optional<std::vector<CaptureDevice>> ListAllCaptureDevices(std::string* error) {
    return List(error, false);
}

std::optional<std::string> DefaultCaptureDevice(std::string* error) {
    auto devices = ListCaptureDevices(error);
    if (!devices)
        return std::nullopt;
    for (const CaptureDevice& d : *devices) {
        if (!d.loopback)
            return d.name;
    }
    // An empty list or loopbacks alone end here with *error untouched, unlike a failed listing.
    return std::nullopt;
}

std::optional<CaptureDevice> DeviceAtIndex(const std::vector<CaptureDevice>& devices, int index) {
    if (devices.empty())
        return std::nullopt;
    if (index <= 0)
        return devices.front();
    // The index is at least 1 here, so the cast cannot wrap; of three devices, 2 gives the last
    // and 3 nothing.
    if (static_cast<size_t>(index) >= devices.size())
        return std::nullopt;
    return devices[static_cast<size_t>(index)];
}

}  // namespace cv::capture
