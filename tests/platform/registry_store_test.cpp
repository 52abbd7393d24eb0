/*
 * Tests a registry kept as a text file in REGEDIT4 form: what it stores, how several processes
 * share it, and what happens to a file it cannot use. A change takes a lock, reads the file, edits
 * the hive in memory and renames a new file into place, while plain reads go on without waiting
 * for that lock. Damaged content is moved aside and reported, and a file that cannot be read or
 * moved is left alone. The fixture gives each test its own folder and collects the logged errors.
 */
#include "platform/registry_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/log_service.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace cv {
namespace {

namespace fs = std::filesystem;

// Relative to the root, which the store puts in front when it saves:
// [HKEY_CURRENT_USER\SOFTWARE\...].
constexpr const char* kSection = "SOFTWARE\\Velmora\\Corvane\\Firewall";

// Sets or, given a null value, unsets a variable for one scope. Nested instances restore correctly
// because they are destroyed in reverse order.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        // Copied before the change below, since setenv may invalidate the pointer from getenv.
        if (old)
            old_ = old;
        had_ = old != nullptr;
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (had_) {
            ::setenv(name_.c_str(), old_.c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }

  private:
    std::string name_, old_;
    // Tells a variable that was unset from one that was empty, so that each is restored as it was.
    bool had_ = false;
};

std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    // The order of directory_iterator is unspecified, and callers rely on fixed positions.
    std::sort(out.begin(), out.end());
    return out;
}

// true once /proc/locks shows pid waiting for a flock.
bool WaitsForAFileLock(pid_t pid) {
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string id, arrow, kind, mode, access;
        pid_t holder = 0;
        // A waiting entry reads like "1: -> FLOCK ADVISORY WRITE 1234", where the pid is that of
        // the waiter. A granted lock has no arrow, so its second field is the lock type and the
        // test fails.
        if (fields >> id >> arrow >> kind >> mode >> access >> holder && arrow == "->" &&
            kind == "FLOCK" && holder == pid)
            return true;
    }
    return false;
}

class RegistryStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The logging service writes beside its library: keep it in the temp folder.
        std::string lib = dir_.File("service/libCv_Utils.so");
        fs::create_directories(dir_.File("service"));
        fs::copy_file(std::string(CV_TEST_DIST_DIR) + "/libCv_Utils.so", lib);
        SetLogServiceLibraryForTest(lib);
    }
    void TearDown() override { SetLogServiceLibraryForTest(""); }

    // Returns a copy, so the caller can look at it without holding the mutex.
    std::vector<std::string> Errors() {
        std::lock_guard lock(mutex_);
        return errors_;
    }

    // Declaration order matters: hive_dir_ is built from dir_, and store_ from hive_dir_.
    test::TempDir dir_;
    std::string hive_dir_ = dir_.File("Velmora");
    RegistryStore store_{kCurrentUserRoot, hive_dir_ + "/Corvane.reg"};
    std::mutex mutex_;
    std::vector<std::string> errors_;
    // Comes after mutex_ and errors_ so that it is destroyed first and cannot call into members
    // already gone.
    ScopedLogObserver observer_{[this](const std::string& kind, const std::string& text) {
        std::lock_guard lock(mutex_);
        if (kind == "LogError")
            errors_.push_back(text);
    }};
};

TEST_F(RegistryStoreTest, KeysExistApartFromValuesAndValuesNeedAKey) {
    EXPECT_FALSE(store_.KeyExists(kSection));
    EXPECT_FALSE(store_.SetValue(kSection, RegistryValue::Dword("firewall", 1)));
    EXPECT_FALSE(fs::exists(store_.path()));  // a refused store writes nothing

    // Creates the parent keys too, as the file contents below show.
    ASSERT_TRUE(store_.CreateKey(kSection));
    EXPECT_TRUE(store_.KeyExists("software\\velmora"));
    EXPECT_FALSE(store_.QueryValue(kSection, "firewall"));
    // The key is found whatever its case and keeps the spelling it was created with, while the
    // value is saved under the name given here, Firewall.
    ASSERT_TRUE(store_.SetValue("software\\VELMORA\\corvane\\firewall",
                                RegistryValue::Dword("Firewall", 7)));
    ASSERT_TRUE(store_.SetValue(kSection, RegistryValue::String("note", "x")));
    EXPECT_EQ(store_.QueryDword(kSection, "FIREWALL"), 7u);
    EXPECT_FALSE(store_.QueryDword(kSection, "note"));  // a string is not a DWORD
    EXPECT_EQ(dir_.Read("Velmora/Corvane.reg"),
              "REGEDIT4\n\n"
              "[HKEY_CURRENT_USER\\SOFTWARE]\n\n"
              "[HKEY_CURRENT_USER\\SOFTWARE\\Velmora]\n\n"
              "[HKEY_CURRENT_USER\\SOFTWARE\\Velmora\\Corvane]\n\n"
              "[HKEY_CURRENT_USER\\SOFTWARE\\Velmora\\Corvane\\Firewall]\n"
              "\"Firewall\"=dword:00000007\n"
              "\"note\"=\"x\"\n\n");

    EXPECT_TRUE(store_.DeleteValue(kSection, "firewall"));
    EXPECT_FALSE(store_.DeleteValue(kSection, "firewall"));
    EXPECT_TRUE(store_.KeyExists(kSection));
    // Only the hive and its lock remain: every rewrite renamed its temporary file.
    EXPECT_EQ(Entries(hive_dir_), (std::vector<std::string>{"Corvane.reg", "Corvane.reg.lock"}));
    EXPECT_TRUE(Errors().empty());
}

TEST_F(RegistryStoreTest, AnUnchangedStoreDoesNotRewriteTheFile) {
    ASSERT_TRUE(store_.CreateKey(kSection));
    ASSERT_TRUE(store_.SetValue(kSection, RegistryValue::Dword("firewall", 1)));
    struct stat before, after;
    ASSERT_EQ(::stat(store_.path().c_str(), &before), 0);
    // The same name in another case with the same number counts as no change.
    EXPECT_TRUE(store_.SetValue(kSection, RegistryValue::Dword("FIREWALL", 1)));
    EXPECT_TRUE(store_.CreateKey(kSection));
    ASSERT_EQ(::stat(store_.path().c_str(), &after), 0);
    // A rewrite would rename a new file over the hive, and its inode number would differ.
    EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(RegistryStoreTest, TwoProcessesWritingAtOnceLoseNothing) {
    ASSERT_TRUE(store_.CreateKey(kSection));
    constexpr int kEach = 60;
    // Returns a closure that copies prefix, because the parameter is gone by the time the child
    // runs it.
    auto writer = [this](const char* prefix) {
        return [this, prefix] {
            for (int i = 0; i < kEach; ++i) {
                std::string name = prefix + std::to_string(i);
                // Each call rewrites the whole file. If two calls could overlap, the later rename
                // would drop the value that the other had just added.
                if (!store_.SetValue(kSection, RegistryValue::Dword(name, i)))
                    return 1;
            }
            return 0;
        };
    };
    test::ChildProcess a = test::ChildProcess::Fork(writer("a"));
    test::ChildProcess b = test::ChildProcess::Fork(writer("b"));
    EXPECT_EQ(a.Wait(), 0);
    EXPECT_EQ(b.Wait(), 0);
    // The children changed only their own copies of store_, so these 120 values can come only from
    // the file.
    for (int i = 0; i < kEach; ++i) {
        EXPECT_EQ(store_.QueryDword(kSection, "a" + std::to_string(i)), uint32_t(i));
        EXPECT_EQ(store_.QueryDword(kSection, "b" + std::to_string(i)), uint32_t(i));
    }
}

// The interleaving that loses an update where a writer reads before it locks
// or locks a file that a rename has replaced: a holds the lock with the old
// file read, b is blocked on the lock, a then renames its new file in. b must
// read that file, and a reader meanwhile sees the whole old one.
TEST_F(RegistryStoreTest, AWriterWaitingForTheLockReadsTheFileRenamedMeanwhile) {
    ASSERT_TRUE(store_.CreateKey(kSection));
    ASSERT_TRUE(store_.SetValue(kSection, RegistryValue::Dword("old", 1)));
    // held tells the parent that a is inside its update, and go tells a to finish it.
    int held[2], go[2];
    ASSERT_EQ(::pipe(held), 0);
    ASSERT_EQ(::pipe(go), 0);
    test::ChildProcess a = test::ChildProcess::Fork([&] {
        bool ok = store_.Update([&](RegistryHive& hive) {
            char c = 0;
            // Blocking inside the callback keeps the lock taken and the hive as it was read,
            // without a or b.
            if (::write(held[1], &c, 1) != 1 || ::read(go[0], &c, 1) != 1)
                return false;
            return hive.SetValue(*ParseRegistryKeyPath(kSection), RegistryValue::Dword("a", 2));
        });
        return ok ? 0 : 1;
    });
    char c = 0;
    ASSERT_EQ(::read(held[0], &c, 1), 1);  // a holds the lock
    test::ChildProcess b = test::ChildProcess::Fork(
        [&] { return store_.SetValue(kSection, RegistryValue::Dword("b", 3)) ? 0 : 1; });
    // Without this wait b might not start until a had finished, and the test would pass without
    // ever meeting the case.
    ASSERT_TRUE(
        test::WaitUntil([&] { return WaitsForAFileLock(b.pid()); }, std::chrono::seconds(60)))
        << "b never waited for the lock";  // a and b are killed

    // This runs while a still holds the lock, so a Load that waited for it would hang here, as a
    // is released only further down.
    RegistryHive meanwhile = store_.Load();
    const RegistryKeyPath key = *ParseRegistryKeyPath(kSection);
    EXPECT_TRUE(meanwhile.FindValue(key, "old"));
    EXPECT_FALSE(meanwhile.FindValue(key, "a"));
    ASSERT_EQ(::write(go[1], &c, 1), 1);
    EXPECT_EQ(a.Wait(), 0);
    EXPECT_EQ(b.Wait(), 0);
    for (int fd : {held[0], held[1], go[0], go[1]})
        ::close(fd);
    // Had b used the file as it was before the rename, its own write would have removed a's value.
    EXPECT_EQ(store_.QueryDword(kSection, "old"), 1u);
    EXPECT_EQ(store_.QueryDword(kSection, "a"), 2u);
    EXPECT_EQ(store_.QueryDword(kSection, "b"), 3u);
}

TEST_F(RegistryStoreTest, ADamagedFileIsKeptAsideAndReadsGiveDefaults) {
    // The third line is the bad one, and the error must name it.
    const std::string damaged = "REGEDIT4\n[HKEY_CURRENT_USER\\SOFTWARE]\nnot a value\n";
    fs::create_directories(hive_dir_);
    dir_.Write("Velmora/Corvane.reg", damaged);

    // Nothing is salvaged, not even the SOFTWARE key from the line before the bad one. This first
    // read moves the file aside, so the next finds none and logs nothing.
    EXPECT_FALSE(store_.KeyExists("SOFTWARE"));
    EXPECT_FALSE(store_.QueryDword("SOFTWARE", "a"));
    std::vector<std::string> errors = Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("Corvane: Registry: "), std::string::npos);
    EXPECT_NE(errors[0].find(store_.path()), std::string::npos);
    EXPECT_NE(errors[0].find("line 3"), std::string::npos);

    std::vector<std::string> files = Entries(hive_dir_);
    ASSERT_EQ(files.size(), 2u);  // the aside copy and the lock
    // The entries are sorted, and "damaged" comes before "lock", so the copy is first.
    EXPECT_EQ(files[0].rfind("Corvane.reg.damaged-", 0), 0u);
    EXPECT_NE(errors[0].find(files[0]), std::string::npos);
    EXPECT_EQ(dir_.Read("Velmora/" + files[0]), damaged);

    // The key has to be made again, since the store now starts from an empty hive.
    ASSERT_TRUE(store_.CreateKey("SOFTWARE"));
    ASSERT_TRUE(store_.SetValue("SOFTWARE", RegistryValue::Dword("a", 1)));
    EXPECT_EQ(store_.QueryDword("SOFTWARE", "a"), 1u);
    EXPECT_EQ(dir_.Read("Velmora/" + files[0]), damaged);
    EXPECT_EQ(Errors().size(), 1u);
}

TEST_F(RegistryStoreTest, AHiveThatIsNoRegularFileGivesDefaultsAndIsToldOnce) {
    // /dev/zero in the hive's place made every read grow without end; a
    // FIFO blocked it.
    fs::create_directories(hive_dir_);
    for (const char* kind : {"zero", "fifo"}) {
        // Deletes the link itself and not the device it points to. In the first round there is
        // nothing to remove.
        fs::remove(store_.path());
        if (std::string(kind) == "zero")
            fs::create_symlink("/dev/zero", store_.path());
        else
            ASSERT_EQ(::mkfifo(store_.path().c_str(), 0600), 0);
        EXPECT_FALSE(store_.QueryDword("SOFTWARE", "a")) << kind;
        EXPECT_FALSE(store_.KeyExists("SOFTWARE")) << kind;
    }
    // Four reads over two kinds of file at one path give a single message.
    EXPECT_EQ(Errors(), std::vector<std::string>{"Corvane: " + store_.path() +
                                                 ": is not a regular file, refused"});
}

TEST_F(RegistryStoreTest, ADamagedFileMetFirstByAWriterIsKeptToo) {
    fs::create_directories(hive_dir_);
    dir_.Write("Velmora/Corvane.reg", "garbage");
    // The callback gets an empty hive in place of the garbage, so it must create the key before it
    // can set a value.
    ASSERT_TRUE(store_.Update([](RegistryHive& hive) {
        hive.CreateKey(*ParseRegistryKeyPath(kSection));
        return hive.SetValue(*ParseRegistryKeyPath(kSection), RegistryValue::Dword("firewall", 0));
    }));
    // Zero is a stored value here: a missing one would give no result and fail the comparison.
    EXPECT_EQ(store_.QueryDword(kSection, "firewall"), 0u);
    EXPECT_EQ(Errors().size(), 1u);
    std::vector<std::string> files = Entries(hive_dir_);
    ASSERT_EQ(files.size(), 3u);
    // The new hive sorts first as the shortest name, which puts the copy at 1 and the lock at 2.
    EXPECT_EQ(files[1].rfind("Corvane.reg.damaged-", 0), 0u);
    EXPECT_EQ(dir_.Read("Velmora/" + files[1]), "garbage");
}

TEST_F(RegistryStoreTest, ADamagedFileThatCannotBeMovedIsLeftAndReportedOnce) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into a read-only folder";
    fs::create_directories(hive_dir_);
    dir_.Write("Velmora/Corvane.reg", "garbage");
    // Made beforehand because a read-only folder takes no new files. The lock can then still be
    // opened, and it is the move that fails.
    dir_.Write("Velmora/Corvane.reg.lock", "");
    ::chmod(hive_dir_.c_str(), 0555);
    // These checks use EXPECT and not ASSERT, so a failure still reaches the chmod that makes the
    // folder writable again.
    EXPECT_FALSE(store_.KeyExists("SOFTWARE"));
    EXPECT_FALSE(store_.KeyExists("SOFTWARE"));
    // Refused, because saving would replace the only copy of the damaged text.
    EXPECT_FALSE(store_.CreateKey("SOFTWARE"));
    ::chmod(hive_dir_.c_str(), 0755);
    EXPECT_EQ(dir_.Read("Velmora/Corvane.reg"), "garbage");
    std::vector<std::string> errors = Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("cannot be moved aside"), std::string::npos);
}

TEST_F(RegistryStoreTest, AFileThatCannotBeReadIsNeverReplaced) {
    // A folder where the hive should be cannot be read, by root either.
    fs::create_directories(hive_dir_ + "/Corvane.reg");
    EXPECT_FALSE(store_.KeyExists("SOFTWARE"));
    // A missing hive counts as empty and would let this succeed; an unreadable one must not, or
    // its content would be lost.
    EXPECT_FALSE(store_.CreateKey("SOFTWARE"));
    EXPECT_TRUE(fs::is_directory(store_.path()));
    EXPECT_TRUE(Errors().empty());
}

TEST_F(RegistryStoreTest, WritesFailQuietlyWhereNoFolderCanBeMade) {
    // A plain file stands where a folder is needed, so the path below it cannot be created.
    dir_.Write("plain", "a file");
    RegistryStore store(kCurrentUserRoot, dir_.File("plain/Velmora/Corvane.reg"));
    EXPECT_FALSE(store.CreateKey("SOFTWARE"));
    EXPECT_FALSE(store.KeyExists("SOFTWARE"));
    EXPECT_FALSE(store.SetValue("", RegistryValue::Dword("a", 1)));
    EXPECT_TRUE(Errors().empty());
}

TEST_F(RegistryStoreTest, TheCurrentUsersHiveFollowsTheEnvironment) {
    {
        // This folder is used as it is, whereas the two fallbacks below add Velmora to theirs.
        ScopedEnv reg("CV_REGISTRY_DIR", "/x/reg");
        EXPECT_EQ(RegistryStore::CurrentUser().path(), "/x/reg/Corvane.reg");
        EXPECT_EQ(RegistryStore::CurrentUser().root_name(), "HKEY_CURRENT_USER");
    }
    // Stays unset to the end of the test, since it would otherwise win over the variables tried
    // below.
    ScopedEnv reg("CV_REGISTRY_DIR", nullptr);
    {
        ScopedEnv config("XDG_CONFIG_HOME", "/x/config");
        EXPECT_EQ(RegistryStore::CurrentUser().path(), "/x/config/Velmora/Corvane.reg");
    }
    ScopedEnv home("HOME", "/x/home");
    // Unset, empty and relative values are all passed over in favour of HOME. The cast gives the
    // list one element type, which nullptr beside string literals would not.
    for (const char* config : {(const char*)nullptr, "", "relative"}) {
        ScopedEnv c("XDG_CONFIG_HOME", config);
        EXPECT_EQ(RegistryStore::CurrentUser().path(), "/x/home/.config/Velmora/Corvane.reg");
    }
}

}  // namespace
}  // namespace cv
