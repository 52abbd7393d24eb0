#include "core/driver_interface/environment_strings.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace cv {
namespace {

TEST(ExpandEnvironmentStrings, References) {
    ::setenv("CV_ENV_TEST_HOME", "/home/tester", 1);
    ::setenv("CV_ENV_TEST_APP", "app", 1);
    ::unsetenv("CV_ENV_TEST_MISSING");
    const struct {
        const char* text;
        const char* expanded;
    } cases[] = {
        {"/usr/bin/curl", "/usr/bin/curl"},
        {"%CV_ENV_TEST_HOME%/bin/prog", "/home/tester/bin/prog"},
        {"%CV_ENV_TEST_HOME%/%CV_ENV_TEST_APP%", "/home/tester/app"},
        {"%CV_ENV_TEST_MISSING%/x", "%CV_ENV_TEST_MISSING%/x"},
        // The closing '%' of an unknown name may open the next reference.
        {"%CV_ENV_TEST_MISSING%CV_ENV_TEST_APP%", "%CV_ENV_TEST_MISSINGapp"},
        {"100%", "100%"},
        {"%%/x", "%%/x"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExpandEnvironmentStrings(c.text), c.expanded) << c.text;
}

}  // namespace
}  // namespace cv
