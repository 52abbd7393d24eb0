// What passes between a program and the capture helper on arbitrary bytes:
// the helper's arguments, and the record stream its reader takes apart.
// Parsed arguments come back from HelperArguments as the same request; the
// reader hands over exactly the whole records in the stream, each as
// AppendRecord writes it, however the stream is cut into reads, and stops
// at the first oversized or unfinished one.
//
// Input: byte 0 = the number of arguments (modulo 6), each then ended by a
// NUL; one byte = the number of cuts (modulo 16), one byte per cut (the
// length of a read); then the stream.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "capture/helper_protocol.h"
#include "capture/record_io.h"
#include "platform/unique_fd.h"

namespace {

using namespace cv::capture;

void Check(bool ok) {
    if (!ok)
        std::abort();
}

bool Same(const HelperRequest& a, const HelperRequest& b) {
    return a.mode == b.mode && a.device == b.device && a.local_address == b.local_address &&
           (a.mode == HelperMode::kCounts ||
            (a.snap_length == b.snap_length && a.filter == b.filter));
}

void CheckArguments(const std::vector<std::string>& args) {
    std::string error;
    auto request = ParseHelperArguments(args, &error);
    if (!request) {
        Check(!error.empty());
        return;
    }
    Check(request->device.size() >= 1 && request->device.size() <= 255);
    if (request->mode == HelperMode::kPackets)
        Check(request->snap_length >= 1 && request->snap_length <= 65536 &&
              FilterExpression(request->filter).has_value());
    std::vector<std::string> again = HelperArguments(*request);
    auto back = ParseHelperArguments(again, nullptr);
    Check(back && Same(*request, *back));
}

// The stream as sent, one datagram per read, so each read of the reader
// returns one cut; what does not fit the socket's buffer is left out.
std::string Send(int fd, std::string_view stream, const std::vector<size_t>& cuts) {
    std::string sent;
    size_t at = 0;
    for (size_t i = 0; i <= cuts.size() && at < stream.size(); ++i) {
        size_t n = i < cuts.size() ? std::min(cuts[i], stream.size() - at) : stream.size() - at;
        if (n == 0)
            continue;
        if (::send(fd, stream.data() + at, n, MSG_DONTWAIT) != static_cast<ssize_t>(n))
            break;
        sent.append(stream.substr(at, n));
        at += n;
    }
    return sent;
}

void CheckStream(std::string_view stream, const std::vector<size_t>& cuts) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        std::abort();
    cv::UniqueFd reading(pair[0]), writing(pair[1]);
    const std::string sent = Send(writing.get(), stream, cuts);
    writing.reset();

    RecordReader reader(reading.get());
    std::vector<uint8_t> rebuilt;
    size_t at = 0;
    for (;;) {
        RecordHeader header{};
        std::span<const uint8_t> payload;
        const bool got = reader.Next(header, payload);
        const size_t left = sent.size() - at;
        RecordHeader expected{};
        if (left >= sizeof expected)
            std::memcpy(&expected, sent.data() + at, sizeof expected);
        Check(got == (left >= sizeof expected && expected.length <= kMaxRecordLength &&
                      left - sizeof expected >= expected.length));
        if (!got)
            break;
        Check(header.kind == expected.kind && header.length == expected.length &&
              payload.size() == header.length);
        const std::span<const uint8_t> parts[] = {payload};
        AppendRecord(rebuilt, static_cast<RecordKind>(header.kind), parts);
        at += sizeof header + header.length;
    }
    Check(std::string_view(reinterpret_cast<const char*>(rebuilt.data()), rebuilt.size()) ==
          std::string_view(sent).substr(0, at));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    if (input.empty())
        return 0;
    size_t count = static_cast<uint8_t>(input[0]) % 6;
    input.remove_prefix(1);
    std::vector<std::string> args;
    for (; count > 0; --count) {
        size_t nul = input.find('\0');
        args.emplace_back(input.substr(0, nul));
        input.remove_prefix(nul == std::string_view::npos ? input.size() : nul + 1);
    }
    CheckArguments(args);

    if (input.empty())
        return 0;
    size_t cut_count = static_cast<uint8_t>(input[0]) % 16;
    input.remove_prefix(1);
    std::vector<size_t> cuts;
    for (; cut_count > 0 && !input.empty(); --cut_count) {
        cuts.push_back(static_cast<uint8_t>(input[0]));
        input.remove_prefix(1);
    }
    CheckStream(input, cuts);
    return 0;
}
