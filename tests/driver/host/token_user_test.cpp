/*
 * Turns uids into token-user blobs and reads the SID back out of them, then looks up the effective
 * uid of threads, both on the live system and in a made-up proc directory. ThreadTokenUser joins
 * the two halves, so its SID must equal the one built straight from geteuid().
 */
#include "driver/host/token_user.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "common/sid.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace cv::host {
namespace {

TEST(TokenUser, BlobOfAUid) {
    struct Case {
        uid_t uid;
        // Uid 0 becomes the SYSTEM SID; another uid n becomes S-1-22-1-n, so 1000 ends in 1000.
        const char* sid;
    } cases[] = {{0, "S-1-5-18"}, {1000, "S-1-22-1-1000"}, {65534, "S-1-22-1-65534"}};
    for (const auto& c : cases) {
        std::vector<uint8_t> blob = TokenUserForUid(c.uid);
        auto sid = TokenUserSid(blob);
        ASSERT_TRUE(sid) << c.uid;
        EXPECT_EQ(sid->ToString(), c.sid);
        EXPECT_EQ(blob.size(), kTokenUserHeader + sid->size());
    }
}

TEST(TokenUser, TheEffectiveUidOfAThread) {
    // Thread id 0 is accepted and answers for the process.
    EXPECT_EQ(ThreadEffectiveUid(::getpid(), 0), ::geteuid());
    pid_t tid = 0;
    std::thread t([&] { tid = ::gettid(); });
    t.join();
    // The kernel lets the task go just after the join returns.
    EXPECT_TRUE(test::WaitUntil([&] { return !ThreadEffectiveUid(::getpid(), tid); }))
        << "a finished thread has no status";
    EXPECT_EQ(ThreadEffectiveUid(::getpid(), ::gettid()), ::geteuid());
    EXPECT_EQ(TokenUserSid(ThreadTokenUser(::getpid(), ::gettid())),
              TokenUserSid(TokenUserForUid(::geteuid())));
}

TEST(TokenUser, ReadsTheEffectiveNotTheRealUid) {
    test::TempDir proc;
    ::mkdir(proc.File("42").c_str(), 0700);
    // The columns are real, effective, saved and filesystem uid, so reading the wrong first column
    // would give 1000 instead of 0.
    proc.Write("42/status", "Name:\tx\nUid:\t1000\t0\t0\t0\nGid:\t1000\t1000\t1000\t1000\n");
    EXPECT_EQ(ThreadEffectiveUid(42, 0, proc.path().c_str()), 0u);
    // An unreadable Uid line must give no value: a fallback to 0 would pass for root.
    proc.Write("42/status", "Name:\tx\nUid:\tgarbage\n");
    EXPECT_FALSE(ThreadEffectiveUid(42, 0, proc.path().c_str()));
}

}  // namespace
}  // namespace cv::host
