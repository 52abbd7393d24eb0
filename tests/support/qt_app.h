// One QApplication for a test program, on the offscreen platform unless
// QT_QPA_PLATFORM says otherwise, created before the first test.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <cstdlib>
#include <functional>
#include <memory>

namespace cv::test {

class QtApp : public ::testing::Environment {
  public:
    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "qt_test";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { app_.reset(); }

  private:
    std::unique_ptr<QApplication> app_;
};

inline const auto* const kQtApp = ::testing::AddGlobalTestEnvironment(new QtApp);

// Runs the event loop until done() holds; false when it still does not after
// 30 s (a bound against hanging, not a speed check).
inline bool ProcessEventsUntil(const std::function<bool()>& done) {
    return QTest::qWaitFor(done, 30000);
}

}  // namespace cv::test
