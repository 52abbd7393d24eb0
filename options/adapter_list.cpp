#include "options/adapter_list.h"

#include <pcap/pcap.h>

namespace cv {

std::optional<std::vector<std::string>> CaptureDeviceNames() {
    char error[PCAP_ERRBUF_SIZE];
    pcap_if_t* devices = nullptr;
    if (pcap_findalldevs(&devices, error) != 0)
        return std::nullopt;
    std::vector<std::string> names;
    for (pcap_if_t* d = devices; d; d = d->next)
        names.emplace_back(d->description && *d->description ? d->description : d->name);
    pcap_freealldevs(devices);
    return names;
}

}  // namespace cv
