/*
 * Puts something different under the name log in a fresh folder for each case, then calls
 * OpenForAppend on it. A missing or regular file must open and take a line at its end; links, a
 * FIFO and a folder must be refused with a reason. The loop records the contents before the call
 * and compares them afterwards.
 */
#include "platform/append_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace cv {
namespace {

TEST(AppendFileTest, OnlyARegularFileOfTheFolderIsOpened) {
    const struct {
        const char* name;
        void (*make)(const test::TempDir& d);  // makes d/log and d/target
        const char* reason;                    // empty: opened
    } cases[] = {
        {"a missing file is created", [](const test::TempDir&) {}, ""},
        {"a regular file is appended to",
         [](const test::TempDir& d) { d.Write("log", "before\n"); }, ""},
        {"a link is refused",
         [](const test::TempDir& d) {
             d.Write("target", "root's\n");
             ASSERT_EQ(::symlink(d.File("target").c_str(), d.File("log").c_str()), 0);
         },
         "is a link, refused"},
        {"a dangling link is refused",
         [](const test::TempDir& d) {
             ASSERT_EQ(::symlink(d.File("target").c_str(), d.File("log").c_str()), 0);
         },
         "is a link, refused"},
        {"a FIFO is refused without blocking",
         [](const test::TempDir& d) { ASSERT_EQ(::mkfifo(d.File("log").c_str(), 0666), 0); },
         "is not a regular file, refused"},
        {"a folder is refused",
         [](const test::TempDir& d) { ASSERT_EQ(::mkdir(d.File("log").c_str(), 0755), 0); },
         "Is a directory"},
    };
    for (const auto& c : cases) {
        test::TempDir d;
        c.make(d);
        struct stat st;
        // lstat does not follow links, so a link to a regular file does not count as one. The test
        // also keeps FIFOs away from Read, since opening one for reading can wait for a writer.
        bool regular = ::lstat(d.File("log").c_str(), &st) == 0 && S_ISREG(st.st_mode);
        std::string before = regular ? d.Read("log") : "";
        std::string target = d.Read("target");
        std::string why;
        UniqueFd fd = OpenForAppend(d.File("log"), 0644, &why);
        if (*c.reason == 0) {
            ASSERT_TRUE(fd) << c.name << ": " << why;
            ASSERT_EQ(::write(fd.get(), "line\n", 5), 5);
            EXPECT_EQ(d.Read("log"), before + "line\n") << c.name;
        } else {
            EXPECT_FALSE(fd) << c.name;
            EXPECT_EQ(why, d.File("log") + ": " + c.reason) << c.name;
            // Whatever a refused link leads to must keep its contents.
            EXPECT_EQ(d.Read("target"), target) << c.name;
        }
    }
}

}  // namespace
}  // namespace cv
