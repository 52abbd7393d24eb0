/*
 * Runs a forward and a backward line reader over the same files and expects the same lines from
 * both. Two helpers collect a reader's output in file order, so one expected list serves both
 * directions. A line counts only once its line feed is there, and overlong lines are skipped
 * without disturbing their neighbours.
 */
#include "logs/log_files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace cv::logs {
namespace {

std::vector<std::string> Forward(const std::string& path) {
    std::vector<std::string> out;
    LineReader reader;
    if (!reader.Open(path))
        return out;
    std::string_view line;
    // Each line is copied into a string, since a view need not stay valid after the next call.
    while (reader.Next(line))
        out.emplace_back(line);
    return out;
}

std::vector<std::string> Backward(const std::string& path) {
    std::vector<std::string> out;
    ReverseLineReader reader;
    std::atomic<bool> stop{false};
    if (!reader.Open(path, "", "", stop))
        return out;
    std::string_view line;
    while (reader.Next(line))
        out.emplace(out.begin(), line);
    return out;
}

TEST(LineReaders, BothWaysGiveTheSameLinesAndSkipOverlongOnes) {
    // With its line feed this line is exactly kLongestLine characters long and must still be
    // given; the other is over the limit even without one.
    const std::string longest(LineReader::kLongestLine - 1, 'l');
    const std::string overlong(LineReader::kLongestLine + 1, 'o');
    // Lines across the read blocks (256 KiB).
    std::string blocks;
    std::vector<std::string> block_lines;
    // The twelve lines make 720078 bytes, so block edges fall inside lines whichever end reading
    // starts from. Each line has its own letter and length, which would reveal a wrong join.
    for (int i = 0; i < 12; ++i) {
        block_lines.push_back(std::string(60000 + i, static_cast<char>('a' + i)) + "\n");
        blocks += block_lines.back();
    }
    const struct {
        const char* name;
        std::string content;
        std::vector<std::string> lines;
    } cases[] = {
        {"empty", "", {}},
        {"no line feed", "text", {}},
        {"trailing text", "a\nb\ntext", {"a\n", "b\n"}},
        {"empty lines", "\n\na\n", {"\n", "\n", "a\n"}},
        {"the longest line", "a\n" + longest + "\nb\n", {"a\n", longest + "\n", "b\n"}},
        {"overlong in the middle", "a\n" + overlong + "\nb\n", {"a\n", "b\n"}},
        {"overlong first", overlong + "\nb\n", {"b\n"}},
        {"overlong last", "a\n" + overlong + "\n", {"a\n"}},
        {"overlong without line feed", "a\n" + overlong, {"a\n"}},
        {"only overlong", overlong + "\n" + overlong + "\n", {}},
        {"across blocks", blocks, block_lines},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        std::string path = dir.Write("log", c.content);
        EXPECT_EQ(Forward(path), c.lines) << c.name;
        EXPECT_EQ(Backward(path), c.lines) << c.name;
    }
}

TEST(LineReaders, TheReverseReaderStopsAtTheEndItOpenedWith) {
    test::TempDir dir;
    std::string path = dir.Write("log", "a\nb\n");
    ReverseLineReader reader;
    std::atomic<bool> stop{false};
    ASSERT_TRUE(reader.Open(path, "", "", stop));
    // The reader fixed its end at four bytes when it opened, so "c" is not given and reading
    // starts with "b".
    dir.Write("log", "a\nb\nc\n");  // rewritten in place: appended
    std::string_view line;
    ASSERT_TRUE(reader.Next(line));
    EXPECT_EQ(line, "b\n");
    ASSERT_TRUE(reader.Next(line));
    EXPECT_EQ(line, "a\n");
    EXPECT_FALSE(reader.Next(line));
    EXPECT_FALSE(reader.Open(dir.path(), "", "", stop)) << "a folder is no log";
}

}  // namespace
}  // namespace cv::logs
