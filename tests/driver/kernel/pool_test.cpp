/*
 * Takes and returns pool blocks and checks the count kept for each tag, the zero fill, injected
 * failures and buffers that own a block. Counts are compared with a value read at the start of
 * each test, so blocks that exist already do no harm. ScopedPoolFailure makes chosen allocations
 * fail until its scope ends.
 */
#include "driver/kernel/pool.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace cv::kern {
namespace {

// A second tag, to show that the counts are kept apart.
constexpr uint32_t kOtherTag = PoolTag("Test");

TEST(Pool, TagReadsAsItsCharactersInMemory) {
    const uint32_t tag = kDriverTag;
    // Compares bytes in memory rather than a number, so the byte order of the tag matters.
    EXPECT_EQ(0, std::memcmp(&tag, "DRV1", 4));
}

TEST(Pool, CountsBlocksByTagAndZeroFills) {
    const size_t driver = PoolBlockCount(kDriverTag);
    const size_t other = PoolBlockCount(kOtherTag);
    auto* a = static_cast<uint8_t*>(AllocatePool(64));
    void* b = AllocatePool(8, kOtherTag);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(a[i], 0) << i;
    EXPECT_EQ(PoolBlockCount(kDriverTag), driver + 1);
    EXPECT_EQ(PoolBlockCount(kOtherTag), other + 1);
    // Only the pointer is passed, yet the count of the right tag must drop, so the pool has to
    // know the tag from the block.
    FreePool(a);
    FreePool(b);
    // Freeing null is allowed and changes no count.
    FreePool(nullptr);
    EXPECT_EQ(PoolBlockCount(kDriverTag), driver);
    EXPECT_EQ(PoolBlockCount(kOtherTag), other);
}

TEST(Pool, CountsStayRightAcrossThreadsThatEnd) {
    // Where each block is taken and given back: the calling thread or one that
    // has ended by the time the count is read.
    struct Case {
        const char* name;
        bool allocate_there;
        bool free_there;
    } cases[] = {{"taken there, freed here", true, false},
                 {"taken here, freed there", false, true},
                 {"taken and freed there", true, true}};
    constexpr int kBlocks = 50;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = PoolBlockCount(kOtherTag);
        std::vector<void*> blocks(kBlocks, nullptr);
        auto take = [&] {
            for (void*& b : blocks)
                b = AllocatePool(16, kOtherTag);
        };
        auto give = [&] {
            for (void* b : blocks)
                FreePool(b);
        };
        // Joining at once means the thread is gone before the count is read. Its 50 blocks must
        // still be counted, and must still cancel out when another thread frees them.
        if (c.allocate_there)
            std::thread(take).join();
        else
            take();
        EXPECT_EQ(PoolBlockCount(kOtherTag), before + kBlocks);
        if (c.free_there)
            std::thread(give).join();
        else
            give();
        EXPECT_EQ(PoolBlockCount(kOtherTag), before);
    }
}

TEST(Pool, FailsTheNthAllocationFromNowOnly) {
    ScopedPoolFailure failure;
    // Allocations of all tags share one countdown: the second uses the other tag and still counts,
    // so the third fails. The failure is used up by then and the fourth succeeds.
    failure.FailNth(3);
    void* first = AllocatePool(4);
    void* second = AllocatePool(4, kOtherTag);
    void* third = AllocatePool(4);
    void* fourth = AllocatePool(4);
    EXPECT_NE(first, nullptr);
    EXPECT_NE(second, nullptr);
    EXPECT_EQ(third, nullptr);
    EXPECT_NE(fourth, nullptr);
    FreePool(first);
    FreePool(second);
    FreePool(fourth);
}

TEST(Pool, FailAllUntilCleared) {
    const size_t before = PoolBlockCount();
    {
        ScopedPoolFailure failure;
        failure.FailAll();
        EXPECT_EQ(AllocatePool(1), nullptr);
        EXPECT_EQ(AllocatePool(1, kOtherTag), nullptr);
        EXPECT_EQ(PoolNew<int>(5), nullptr);
        // A buffer reports failure by being empty.
        EXPECT_TRUE(PoolBuffer::Allocate(10).empty());
    }
    // Failed allocations must not be counted, or the totals would never return to their start.
    EXPECT_EQ(PoolBlockCount(), before);
    int* p = PoolNew<int>(5);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*p, 5);
    PoolDelete(p);
}

TEST(Pool, BufferOwnsItsBlock) {
    const size_t before = PoolBlockCount();
    const uint8_t bytes[] = {1, 2, 3};
    PoolBuffer a = PoolBuffer::Copy(bytes);
    ASSERT_TRUE(a);
    EXPECT_EQ(a.size(), 3u);
    EXPECT_EQ(a.data()[2], 3);
    PoolBuffer b = std::move(a);
    EXPECT_TRUE(a.empty());
    // The move hands the block over, so two buffers still account for one block.
    EXPECT_EQ(PoolBlockCount(), before + 1);
    // Assigning frees the block that b held, and a size of 0 takes no new one, so the count falls
    // from before + 1 to before.
    b = PoolBuffer::Allocate(0);
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(PoolBlockCount(), before);
}

}  // namespace
}  // namespace cv::kern
