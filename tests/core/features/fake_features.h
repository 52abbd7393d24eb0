// Stand-ins for the two outside features the switches run, recording the
// calls they get: for the switches' own tests and the main window's.
#pragma once

#include <string>
#include <vector>

#include "core/shell/companion_windows.h"

namespace cv::test {

struct FakeIps : shell::IntrusionProtection {
    std::vector<std::string>* calls;
    explicit FakeIps(std::vector<std::string>* c) : calls(c) {}
    bool StartThread(bool restart) override {
        calls->push_back(restart ? "restart" : "start");
        return true;
    }
    void StartMessenger() override { calls->push_back("messenger"); }
    bool RequestStop() override {
        calls->push_back("stop");
        return true;
    }
    void Finished() override { calls->push_back("finished"); }
};

struct FakePopups : shell::PopUpPrevention {
    std::vector<std::string>* calls;
    explicit FakePopups(std::vector<std::string>* c) : calls(c) {}
    bool StartThread(const std::string& title) override {
        calls->push_back("start " + title);
        return true;
    }
    bool PostStop() override {
        calls->push_back("stop");
        return true;
    }
};

}  // namespace cv::test
