// The counts before a second of capture time, as frames come in.
#include "capture/frame_counts.h"

#include <gtest/gtest.h>

#include <vector>

namespace cv::capture {
namespace {

TEST(SecondCountsTest, TheCountsBeforeASecondHoldOnlyEarlierFrames) {
    struct Step {
        int64_t frame_second;
        bool sent;
        std::vector<std::pair<int64_t, CountValues>> before;  // second, counts
    } steps[] = {
        {100, true, {{100, {0, 0, 0}}, {101, {1, 1, 0}}}},
        {100, false, {{101, {2, 1, 1}}}},
        {101, false, {{101, {2, 1, 1}}, {102, {3, 1, 2}}}},
        // Nothing in 102: the counts before 103 are those before 102.
        {103, true, {{102, {3, 1, 2}}, {103, {3, 1, 2}}, {104, {4, 2, 2}}}},
        // A frame stamped late counts from then on.
        {102, false, {{103, {3, 1, 2}}, {104, {5, 2, 3}}}},
    };
    SecondCounts counts;
    for (const Step& s : steps) {
        counts.Count(s.frame_second, s.sent);
        for (const auto& [second, expected] : s.before)
            EXPECT_EQ(counts.Before(second), expected) << s.frame_second << " before " << second;
    }
    EXPECT_EQ(counts.Live(), (CountValues{5, 2, 3}));
    EXPECT_EQ(counts.second(), 103);
}

TEST(SecondCountsTest, CountsSetAtOnceAnswerTheSame) {
    SecondCounts counts;
    counts.Set({9, 4, 5}, 200, {6, 3, 3});
    EXPECT_EQ(counts.Before(200), (CountValues{6, 3, 3}));
    EXPECT_EQ(counts.Before(201), (CountValues{9, 4, 5}));
    EXPECT_EQ(counts.live().sent.load(), 4u);
}

}  // namespace
}  // namespace cv::capture
