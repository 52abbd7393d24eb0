// For a test program whose tests need a network of their own: as root, the
// whole program moves into a network namespace of its own (loopback up)
// before the first test and before any thread, so every thread and child
// lives there. Tests that need it skip when PrivateNetwork::entered is
// false as root.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/private_network.h"

namespace cv::test {

class PrivateNetwork : public ::testing::Environment {
  public:
    void SetUp() override {
        if (::geteuid() == 0)
            entered = EnterPrivateNetwork();
    }
    static inline bool entered = false;
};

inline const auto* const kPrivateNetwork = ::testing::AddGlobalTestEnvironment(new PrivateNetwork);

}  // namespace cv::test
