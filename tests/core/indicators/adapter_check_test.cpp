// The adapter check's codes and messages.
#include "core/indicators/adapter_check.h"

#include <gtest/gtest.h>

#include "platform/log_service.h"

namespace cv::indicators {
namespace {

// Pins the code for each outcome. A missing default device gives 11, a listing that is empty or
// fails gives 10, and an index equal to the device count gives 70. Index -1, with nothing
// selected, still counts as usable.
TEST(AdapterCheckTest, Codes) {
    using capture::CaptureDevice;
    const std::vector<CaptureDevice> two{{"eth0", "", false, ""}, {"lo", "", true, ""}};
    struct Case {
        const char* name;
        std::optional<std::string> default_device;
        std::optional<std::vector<CaptureDevice>> list;
        int index;
        int code;
        // Null means that no error line may be logged. The out-of-range index is such a case: it
        // returns 70 silently.
        const char* logged;
    } cases[] = {
        {"usable", "eth0", two, 1, 1, nullptr},
        {"first device", "eth0", two, 0, 1, nullptr},
        {"nothing selected", "eth0", two, -1, 1, nullptr},
        {"no default device", std::nullopt, two, 0, 11,
         "ZedivirAduzi: WinPCap is not Available. \n"},
        {"no device listed", "eth0", std::vector<CaptureDevice>{}, 0, 10,
         "ZedivirAduzi: Network Interface is not available. \n"},
        {"listing fails", "eth0", std::nullopt, 0, 10,
         "ZedivirAduzi: Network Interface is not available. \n"},
        {"index = number of devices", "eth0", two, 2, 70, nullptr},
    };
    for (const Case& c : cases) {
        std::vector<std::string> errors;
        // Lives for one case only, so errors cannot carry over to the next. Kinds other than
        // LogError are ignored.
        ScopedLogObserver observer([&](const std::string& kind, const std::string& text) {
            if (kind == "LogError")
                errors.push_back(text);
        });
        CaptureDeviceSource source{[&] { return c.default_device; }, [&] { return c.list; }};
        EXPECT_EQ(CheckAdapter(c.index, source), c.code) << c.name;
        // Compares the whole list, so a line logged twice fails as well as a missing one.
        EXPECT_EQ(errors,
                  c.logged ? std::vector<std::string>{c.logged} : std::vector<std::string>{})
            << c.name;
    }
}

TEST(AdapterCheckTest, LibpcapsOwnList) {
    auto devices = capture::ListCaptureDevices();
    ASSERT_TRUE(devices);
    // Without a default device the check answers 11, as in the table above, and the index checks
    // below could not hold.
    if (!capture::DefaultCaptureDevice())
        GTEST_SKIP() << "libpcap names no default device here";
    EXPECT_EQ(CheckAdapter(0, SystemCaptureDevices()), kAdapterUsable);
    // Valid indexes end at size - 1: the size itself gives 70, the last device 1.
    EXPECT_EQ(CheckAdapter(static_cast<int>(devices->size()), SystemCaptureDevices()), 70);
    EXPECT_EQ(CheckAdapter(static_cast<int>(devices->size()) - 1, SystemCaptureDevices()), 1);
}

}  // namespace
}  // namespace cv::indicators
