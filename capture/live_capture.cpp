/*
 * Owns one libpcap handle from opening to close. Open prepares the new handle in a local variable
 * and stores it in handle_ only when every step has succeeded, so the other methods see either an
 * activated handle or null. A failed Open leaves its reason in error_.
 */
#include "capture/live_capture.h"

namespace cv::capture {

LiveCapture::~LiveCapture() {
    Close();
}

OpenResult LiveCapture::Open(const CaptureParameters& p) {
    Close();
    char text[PCAP_ERRBUF_SIZE] = {};
    pcap_t* h = pcap_create(p.device.c_str(), text);
    if (!h) {
        error_ = text;
        return OpenResult::kFailed;
    }
    // libpcap accepts these settings only before pcap_activate.
    pcap_set_snaplen(h, p.snap_length);
    pcap_set_promisc(h, p.promiscuous ? 1 : 0);
    pcap_set_timeout(h, p.timeout_ms);
    // Room for a few hundred milliseconds of small frames at a high rate.
    pcap_set_buffer_size(h, 16 << 20);
    int status = pcap_activate(h);
    // Positive values are warnings on an active handle, so only negative ones fail.
    if (status < 0) {
        error_ = status == PCAP_ERROR ? pcap_geterr(h) : pcap_statustostr(status);
        pcap_close(h);
        return status == PCAP_ERROR_PERM_DENIED ? OpenResult::kPermissionDenied
                                                : OpenResult::kFailed;
    }
    if (!p.filter.empty()) {
        bpf_program program{};
        if (pcap_compile(h, &program, p.filter.c_str(), 1, PCAP_NETMASK_UNKNOWN) != 0 ||
            pcap_setfilter(h, &program) != 0) {
            // Copied before pcap_close, which frees the text pcap_geterr points to.
            error_ = pcap_geterr(h);
            pcap_freecode(&program);
            pcap_close(h);
            return OpenResult::kFailed;
        }
        pcap_freecode(&program);
    }
    if (p.nonblocking && pcap_setnonblock(h, 1, text) != 0) {
        error_ = text;
        pcap_close(h);
        return OpenResult::kFailed;
    }
    handle_ = h;
    error_.clear();
    return OpenResult::kOk;
}

int LiveCapture::Datalink() const {
    return handle_ ? pcap_datalink(handle_) : -1;
}

int LiveCapture::SelectableFd() const {
    return handle_ ? pcap_get_selectable_fd(handle_) : -1;
}

void LiveCapture::Break() {
    if (handle_)
        pcap_breakloop(handle_);
}

uint32_t LiveCapture::Dropped() const {
    pcap_stat s{};
    // Zero also stands for no open handle or a failed query.
    if (!handle_ || pcap_stats(handle_, &s) != 0)
        return 0;
    return s.ps_drop;
}

void LiveCapture::Close() {
    if (handle_)
        pcap_close(handle_);
    handle_ = nullptr;
}

}  // namespace cv::capture
