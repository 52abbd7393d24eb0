// A driver session on a recording device: an install folder with filters.dat
// and a log folder, a session folder with the lock files, a fake /proc, and a
// fake driver that queues event records and permission requests.
#pragma once

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/flt_records.h"
#include "common/ioctl_codes.h"
#include "common/object_names.h"
#include "common/sid.h"
#include "core/driver_interface/driver_interface.h"
#include "platform/lock_file.h"
#include "platform/main_window_message.h"
#include "tests/core/driver_interface/rules_fixture.h"
#include "tests/support/recording_device.h"
#include "tests/support/temp_dir.h"

namespace cv::test {

inline uint32_t Ip(const char* dotted) {
    in_addr a{};
    ::inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

inline uint32_t U32(const std::vector<uint8_t>& b, size_t at = 0) {
    uint32_t v = 0;
    if (b.size() >= at + 4)
        std::memcpy(&v, b.data() + at, 4);
    return v;
}

// One recorded call as a line: "CLEAR 3", "NAME 1 /usr/bin/curl", "RULE 0 web:2",
// "PROC 7 /opt/a", "ACTIVATE 0", "USERS <entries>", "ANSWER <id> <answer>".
inline std::string Describe(const RecordedCall& c) {
    auto text = [&](size_t at) {
        if (c.input.size() <= at)
            return std::string();
        const char* p = reinterpret_cast<const char*>(c.input.data() + at);
        return std::string(p, strnlen(p, c.input.size() - at));
    };
    switch (c.code) {
        case IOCTL_CMD_CLEAR_CHAIN:
            return "CLEAR " + std::to_string(U32(c.input));
        case IOCTL_CMD_ACTIVATE_CHAIN:
            return "ACTIVATE " + std::to_string(U32(c.input));
        case IOCTL_CMD_SET_CHAIN_NAME:
            return "NAME " + std::to_string(U32(c.input)) + " " + text(4);
        case IOCTL_CMD_SET_PROCESS_NAME:
            return "PROC " + std::to_string(U32(c.input)) + " " + text(4);
        case IOCTL_CMD_APPEND_RULE: {
            flt_rule r{};
            std::memcpy(&r, c.input.data(), std::min(c.input.size(), sizeof r));
            return "RULE " + std::to_string(r.chain) + " " +
                   std::string(r.name, strnlen(r.name, sizeof r.name));
        }
        case IOCTL_CMD_SET_USERS: {
            auto parsed = ParseUserList(c.input, 1000);
            return "USERS " + std::to_string(parsed.entries.size());
        }
        case IOCTL_CMD_SET_ANSWER:
            return "ANSWER " + std::to_string(U32(c.input)) + " " + std::to_string(U32(c.input, 4));
        default:
            return "CODE " + std::to_string(c.code);
    }
}

// The driver side: queued event records for GET_EVENTS, held requests for
// GET_REQUEST (the oldest until it is answered), answers received.
class FakeDriver {
  public:
    explicit FakeDriver(RecordingConnector& connector)
        : connector_(connector), answered_(*LocalEvent::Create(false, false)) {
        connector.SetHandler([this](const RecordedCall& c) { return Handle(c); });
    }

    void QueueEvent(const std::vector<uint8_t>& record) {
        {
            std::lock_guard lock(mutex_);
            events_.push_back(record);
        }
        connector_.dispatcher_event().Set();
    }
    void HoldRequest(const flt_request& request) {
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        connector_.requester_event().Set();
    }
    std::map<uint32_t, uint32_t> Answers() const {
        std::lock_guard lock(mutex_);
        return answers_;
    }
    // Set at every answer.
    LocalEvent& answered() { return answered_; }

  private:
    std::optional<std::vector<uint8_t>> Handle(const RecordedCall& c) {
        std::lock_guard lock(mutex_);
        if (c.code == IOCTL_CMD_GET_EVENTS) {
            std::vector<uint8_t> out;
            while (!events_.empty() && out.size() + events_.front().size() <= c.out_capacity) {
                out.insert(out.end(), events_.front().begin(), events_.front().end());
                events_.pop_front();
            }
            return out;
        }
        if (c.code == IOCTL_CMD_GET_REQUEST) {
            if (requests_.empty())
                return std::vector<uint8_t>{};
            const auto* p = reinterpret_cast<const uint8_t*>(&requests_.front());
            return std::vector<uint8_t>(p, p + sizeof(flt_request));
        }
        if (c.code == IOCTL_CMD_SET_ANSWER) {
            flt_answer a{};
            std::memcpy(&a, c.input.data(), std::min(c.input.size(), sizeof a));
            answers_[a.id] = a.answer;
            if (!requests_.empty() && requests_.front().id == a.id)
                requests_.pop_front();
            answered_.Set();
            return std::vector<uint8_t>{};
        }
        return std::vector<uint8_t>{};
    }

    RecordingConnector& connector_;
    mutable std::mutex mutex_;
    std::deque<std::vector<uint8_t>> events_;
    std::deque<flt_request> requests_;
    std::map<uint32_t, uint32_t> answers_;
    LocalEvent answered_;
};

// Error reports posted to the main window, without the missing log service's.
class PostedReports {
  public:
    PostedReports() {
        SetMainWindowReceiver([this](unsigned msg, uintptr_t, intptr_t code) {
            if (msg != kWmErrorReport || code == kErrorLogServiceMissing)
                return;
            std::lock_guard lock(mutex_);
            codes_.push_back(static_cast<int>(code));
        });
    }
    ~PostedReports() { SetMainWindowReceiver({}); }
    std::vector<int> Take() {
        std::lock_guard lock(mutex_);
        return std::exchange(codes_, {});
    }

  private:
    std::mutex mutex_;
    std::vector<int> codes_;
};

class SessionFixture {
  public:
    SessionFixture() {
        ::mkdir(install_.File("log").c_str(), 0755);
        HostsFile(install_.path(), [] { return std::string("192.168.1.5"); }).Generate();
        for (const char* name : {kFiltersLockName, kTrafficLockName}) {
            LockFile::Create(name, session_.path());
        }
    }

    // A fake process pid whose image is path.
    void AddProcess(int pid, const std::string& path) {
        std::string dir = proc_.File(std::to_string(pid));
        ::mkdir(dir.c_str(), 0755);
        if (::symlink(path.c_str(), (dir + "/exe").c_str()) != 0)
            ::perror("symlink");
    }
    void RemoveProcess(int pid) {
        std::string dir = proc_.File(std::to_string(pid));
        ::unlink((dir + "/exe").c_str());
        ::rmdir(dir.c_str());
    }

    void WriteFilters(const std::string& content) { install_.Write(kFiltersFileName, content); }
    // The filters.dat that the install folder ships.
    static std::string ReadShippedFilters() {
        std::ifstream in(std::string(CV_TEST_SOURCE_DIR) + "/dist/filters.dat", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::string Filters() const { return install_.Read(kFiltersFileName); }

    DriverInterfaceOptions Options(ConnectionPrompt* prompt = nullptr) {
        DriverInterfaceOptions o;
        o.install_folder = install_.path();
        o.session_dir = session_.path();
        o.proc_root = proc_.path();
        o.clock = [] {
            std::tm tm{};
            tm.tm_year = 2026 - 1900;
            tm.tm_mon = 2;
            tm.tm_mday = 7;
            tm.tm_hour = 14;
            tm.tm_min = 2;
            tm.tm_sec = 9;
            return tm;
        };
        o.route_address = [](uint32_t) { return Ip("192.168.1.5"); };
        o.local_address = [] { return std::string("192.168.1.5"); };
        o.prompt = prompt;
        o.own_image_path = "/opt/corvane/cvctl";
        o.request_interval_ms = 0;
        return o;
    }

    std::string TrafficFile() const { return install_.Read("log/20260307.log"); }
    const TempDir& install() const { return install_; }
    const TempDir& session() const { return session_; }
    LogCapture& log() { return log_; }
    PostedReports& reports() { return reports_; }

    // The calls of the loading and resetting thread, without the workers' polls.
    std::vector<std::string> SessionCalls() const {
        std::vector<std::string> out;
        for (const auto& c : connector.Calls()) {
            if (c.code == IOCTL_CMD_GET_EVENTS || c.code == IOCTL_CMD_GET_REQUEST)
                continue;
            out.push_back(Describe(c));
        }
        return out;
    }

    RecordingConnector connector;
    FakeDriver driver{connector};

  private:
    TempDir install_;
    TempDir session_;
    TempDir proc_;
    LogCapture log_;
    PostedReports reports_;
};

}  // namespace cv::test
