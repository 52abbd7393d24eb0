/*
 * These tests run the pruning of a log folder for 2005/03/11 and compare file names, file contents
 * and, in one case, the inode with what must remain. Old dated files are deleted whole, while the
 * security and event logs lose their old lines. The current day and both folders are passed in, so
 * the result does not depend on the clock or on the folder the process runs in.
 */
#include "logs/log_pruning.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "tests/support/temp_dir.h"

namespace cv::logs {
namespace {

namespace fs = std::filesystem;

// Sorted, because the file system may list the entries in another order.
std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Run on 2005/03/11: the cutoff is 2005/03/01.
TEST(PruneLogFolder, KeepsTheLastTenDays) {
    test::TempDir install, session, elsewhere;
    ::mkdir(install.File("log").c_str(), 0755);
    // For dated files the cutoff day is already too old: 20050301.log goes and 20050302.log stays.
    // Names that are not just a date stay whatever they hold, the temp_ copies among them.
    for (const char* name :
         {"20050228.log", "20050301.log", "20050302.log", "20050311.log", "20041231.log",
          "temp_20050311.ab12CD.log", "temp_security.x1Y2z3.log", "error.log", "notes"})
        install.Write(std::string("log/") + name, "x\n");
    // For lines the cutoff day still counts as kept, unlike for dated files. A line whose date
    // can't be read is dropped.
    install.Write("log/security.log",
                  "05/02/28-23:59:59.9 [**]old[**]t[**] 1 [**]TCP[**]a[**]b\r\n"
                  "05/03/01-00:00:00.0 [**]cutoff day[**]t[**] 1 [**]TCP[**]a[**]b\r\n"
                  "no-blank-line\r\n"
                  "05/03/10-10:00:00.0 [**]recent[**]t[**] 1 [**]TCP[**]a[**]b\r\n");
    // "20050305" would be recent enough but has no slashes to split it, so the line goes. The last
    // line has no line end and must come out byte for byte, with none added.
    install.Write("log/event.log",
                  "2005/02/28\t10:00:00\told\n2005/03/01\t10:00:00\tkept\nno tab\n"
                  "20050305\t10:00:00\tno split\n2005/03/11\t09:00:00\ttoday\n2005/03/11\t09:0");
    // A dated file in the current folder is none of the prune's business.
    fs::create_directory(fs::path(elsewhere.path()) / "log");
    elsewhere.Write("log/20000101.log", "x\n");
    // The working folder belongs to the whole process, so it is saved here and put back before the
    // checks and before the temporary folder is removed.
    fs::path cwd = fs::current_path();
    fs::current_path(elsewhere.path());

    EXPECT_TRUE(PruneLogFolder(install.path(), {2005, 3, 11}, session.path()));
    fs::current_path(cwd);

    EXPECT_EQ(Names(install.File("log")),
              (std::vector<std::string>{"20050302.log", "20050311.log", "error.log", "event.log",
                                        "notes", "security.log", "temp_20050311.ab12CD.log",
                                        "temp_security.x1Y2z3.log"}));
    EXPECT_EQ(install.Read("log/security.log"),
              "05/03/01-00:00:00.0 [**]cutoff day[**]t[**] 1 [**]TCP[**]a[**]b\r\n"
              "05/03/10-10:00:00.0 [**]recent[**]t[**] 1 [**]TCP[**]a[**]b\r\n");
    EXPECT_EQ(install.Read("log/event.log"),
              "2005/03/01\t10:00:00\tkept\n2005/03/11\t09:00:00\ttoday\n2005/03/11\t09:0");
    EXPECT_EQ(Names(elsewhere.File("log")), (std::vector<std::string>{"20000101.log"}));
}

TEST(PruneLogFolder, MissingFilesStayMissing) {
    test::TempDir install, session;
    // Having nothing to prune counts as success, both without a log folder and with an empty one,
    // and no empty logs are created.
    EXPECT_TRUE(PruneLogFolder(install.path(), {2005, 3, 11}, session.path()));
    ::mkdir(install.File("log").c_str(), 0755);
    EXPECT_TRUE(PruneLogFolder(install.path(), {2005, 3, 11}, session.path()));
    EXPECT_TRUE(Names(install.File("log")).empty());
}

TEST(PruneLogFolder, AnUnchangedLogIsNotRewritten) {
    test::TempDir install, session;
    ::mkdir(install.File("log").c_str(), 0755);
    install.Write("log/event.log", "2005/03/05\t10:00:00\tkept\n");
    struct stat before, after;
    ::stat(install.File("log/event.log").c_str(), &before);
    EXPECT_TRUE(PruneLogFolder(install.path(), {2005, 3, 11}, session.path()));
    ::stat(install.File("log/event.log").c_str(), &after);
    // A log replaced by a newly written file would show another inode number, so equal numbers
    // mean that the file was left in place.
    EXPECT_EQ(before.st_ino, after.st_ino);
}

}  // namespace
}  // namespace cv::logs
