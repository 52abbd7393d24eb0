#include "platform/registry_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <tuple>

#include "platform/atomic_file.h"
#include "platform/full_io.h"
#include "platform/lock_file.h"
#include "platform/log_service.h"
#include "platform/object_dirs.h"
#include "platform/refused_file.h"

namespace cv {

namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    // An unset variable and an empty one look the same to callers, which test only empty().
    return v && *v ? std::string(v) : std::string();
}

std::string HomeDir() {
    std::string home = Env("HOME");
    if (!home.empty())
        return home;
    struct passwd* pw = ::getpwuid(::geteuid());
    return pw && pw->pw_dir ? std::string(pw->pw_dir) : std::string("/");
}

std::string Folder(const std::string& path) {
    size_t slash = path.find_last_of('/');
    // "Corvane.reg" gives ".", "/Corvane.reg" gives "/" and "/a/Corvane.reg" gives "/a".
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Missing and unreadable stay apart because a writer may start from an empty hive only when there
// is no file. Treating an unreadable file as empty would let the next write replace its contents.
enum class FileState { kMissing, kUnreadable, kRead };

FileState ReadHiveFile(const std::string& path, std::string& text) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        return errno == ENOENT ? FileState::kMissing : FileState::kUnreadable;
    }
    std::string why;
    std::optional<std::string> content = ReadRegularFile(path, kConfigFileLimit, &why);
    if (!content) {
        if (errno == EINVAL || errno == EFBIG)
            ReportRefusedFile(why);
        return FileState::kUnreadable;
    }
    text = std::move(*content);
    return FileState::kRead;
}

std::string DamageText(const std::string& path, const RegistryParseError& error) {
    return "Corvane: Registry: The settings file \"" + path + "\" cannot be read (line " +
           std::to_string(error.line) + ": " + error.reason + ")";
}

// A damaged file that cannot be moved aside is reported once per process for
// each state of the file, not at every read.
void ReportUnmovableDamage(const std::string& path, const RegistryParseError& error, int err) {
    static std::mutex mutex;
    // Device, inode, size and modification time to the nanosecond identify one state of the file,
    // so a file that is edited or replaced, yet still damaged, is reported again.
    static std::set<std::tuple<dev_t, ino_t, off_t, time_t, long>> reported;
    // Zeroed so that a failing stat still yields a fixed identity.
    struct stat st {};
    ::stat(path.c_str(), &st);
    {
        std::lock_guard lock(mutex);
        auto id = std::make_tuple(st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec,
                                  st.st_mtim.tv_nsec);
        if (!reported.insert(id).second)
            return;
    }
    LogError(DamageText(path, error) + " and cannot be moved aside (" + std::strerror(err) +
             "); the settings use their defaults and changes are not saved.");
}

// Renames path to "<path>.damaged-YYYYMMDD-HHMMSS" (with "-N" when that name
// is taken); never replaces an existing file.
std::optional<std::string> MoveAside(const std::string& path, int& err) {
    time_t now = ::time(nullptr);
    struct tm tm {};
    ::localtime_r(&now, &tm);
    char stamp[32];
    ::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    std::string base = path + ".damaged-" + stamp;
    // With the first name taken, the second try ends in "-2", and the last in "-999".
    for (int n = 1; n < 1000; ++n) {
        std::string aside = n == 1 ? base : base + "-" + std::to_string(n);
        // RENAME_NOREPLACE makes the test for a free name and the rename one step, so a file
        // created in between is not overwritten.
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            return aside;
        }
        // Only a taken name is worth another try; other errors end the search and reach the caller
        // through err.
        if (errno != EEXIST)
            break;
    }
    err = errno;
    return std::nullopt;
}

}  // namespace

RegistryStore::RegistryStore(std::string root_name, std::string path)
    : root_name_(std::move(root_name)), path_(std::move(path)) {}

RegistryStore RegistryStore::CurrentUser() {
    std::string dir = Env("CV_REGISTRY_DIR");
    if (dir.empty()) {
        std::string config = Env("XDG_CONFIG_HOME");
        // A relative XDG_CONFIG_HOME is ignored, since it would make the hive depend on the
        // working directory. CV_REGISTRY_DIR is used as given, without the "Velmora" level.
        if (config.empty() || config.front() != '/')
            config = JoinPath(HomeDir(), ".config");
        dir = JoinPath(config, "Velmora");
    }
    return RegistryStore(kCurrentUserRoot, JoinPath(dir, kCurrentUserHiveFile));
}

std::optional<RegistryHive> RegistryStore::LoadLocked() const {
    std::string text;
    switch (ReadHiveFile(path_, text)) {
        case FileState::kMissing:
            return RegistryHive(root_name_);
        case FileState::kUnreadable:
            return std::nullopt;
        case FileState::kRead:
            break;
    }
    RegistryParseError error;
    if (std::optional<RegistryHive> hive = RegistryHive::Parse(text, root_name_, &error)) {
        return hive;
    }
    int err = 0;
    std::optional<std::string> aside = MoveAside(path_, err);
    if (!aside) {
        ReportUnmovableDamage(path_, error, err);
        return std::nullopt;
    }
    LogError(DamageText(path_, error) + "; it is kept as \"" + *aside +
             "\" and the settings are back to their defaults.");
    // The damaged file already has its new name here, so a write based on this empty hive cannot
    // destroy it.
    return RegistryHive(root_name_);
}

RegistryHive RegistryStore::Load() const {
    std::string text;
    if (ReadHiveFile(path_, text) != FileState::kRead)
        return RegistryHive(root_name_);
    RegistryParseError error;
    if (std::optional<RegistryHive> hive = RegistryHive::Parse(text, root_name_, &error)) {
        return std::move(*hive);
    }
    // Damaged: decide again under the lock, where a writer may just have
    // replaced it and only one process moves it aside.
    std::string dir = Folder(path_);
    // The lock is a file of its own ("Corvane.reg.lock") because a rewrite renames a new file over
    // path_, and a lock on the old one would not hold back a process opening the new one.
    std::string lock_name = BaseName(path_) + ".lock";
    std::optional<LockFile> lock;
    if (LockFile::Create(lock_name, dir))
        lock = LockFile::Take(lock_name, dir);
    if (!lock) {
        ReportUnmovableDamage(path_, error, errno ? errno : EACCES);
        return RegistryHive(root_name_);
    }
    // A reader gets defaults where LoadLocked() gives nullopt; Update() stops instead, so that
    // nothing is written over the file.
    return LoadLocked().value_or(RegistryHive(root_name_));
}

bool RegistryStore::Update(const std::function<bool(RegistryHive&)>& edit) const {
    std::string dir = Folder(path_);
    std::string lock_name = BaseName(path_) + ".lock";
    if (!EnsureDirectory(dir, 0700) || !LockFile::Create(lock_name, dir))
        return false;
    std::optional<LockFile> lock = LockFile::Take(lock_name, dir);
    if (!lock)
        return false;
    std::optional<RegistryHive> hive = LoadLocked();
    if (!hive)
        return false;
    // Nothing to save counts as success, and changes made to the hive by an edit that returns
    // false are dropped. Callers that must know what happened carry it out in a captured flag.
    if (!edit(*hive))
        return true;
    // The lock is held until this returns, so the next writer reads the finished file.
    return WriteFileAtomically(path_, hive->Format());
}

bool RegistryStore::KeyExists(std::string_view key) const {
    std::optional<RegistryKeyPath> path = ParseRegistryKeyPath(key);
    return path && Load().HasKey(*path);
}

std::optional<RegistryValue> RegistryStore::QueryValue(std::string_view key,
                                                       std::string_view name) const {
    std::optional<RegistryKeyPath> path = ParseRegistryKeyPath(key);
    if (!path)
        return std::nullopt;
    RegistryHive hive = Load();
    const RegistryValue* v = hive.FindValue(*path, name);
    if (!v)
        return std::nullopt;
    // Copied out, because v points into the local hive.
    return *v;
}

std::optional<uint32_t> RegistryStore::QueryDword(std::string_view key,
                                                  std::string_view name) const {
    std::optional<RegistryValue> v = QueryValue(key, name);
    if (!v || v->type != RegistryValue::Type::kDword)
        return std::nullopt;
    return v->dword;
}

bool RegistryStore::CreateKey(std::string_view key) const {
    std::optional<RegistryKeyPath> path = ParseRegistryKeyPath(key);
    if (!path)
        return false;
    // An existing key is answered without the lock. If another process creates the key after this
    // check, the edit below returns false and Update() still returns true.
    if (Load().HasKey(*path))
        return true;
    return Update([&](RegistryHive& hive) { return hive.CreateKey(*path); });
}

bool RegistryStore::SetValue(std::string_view key, RegistryValue value) const {
    std::optional<RegistryKeyPath> path = ParseRegistryKeyPath(key);
    if (!path)
        return false;
    // Update() also returns true when the edit declines, so this flag tells an unchanged value
    // (true) from a missing key or an unstorable value (false).
    bool stored = false;
    bool ok = Update([&](RegistryHive& hive) {
        const RegistryValue* old = hive.FindValue(*path, value.name);
        // An equal value skips the rewrite. The name is not compared: it matched without regard to
        // case, and the old spelling is kept anyway.
        if (old && old->type == value.type && old->dword == value.dword &&
            old->text == value.text) {
            stored = true;
            return false;
        }
        stored = hive.SetValue(*path, value);
        return stored;
    });
    return ok && stored;
}

bool RegistryStore::DeleteValue(std::string_view key, std::string_view name) const {
    std::optional<RegistryKeyPath> path = ParseRegistryKeyPath(key);
    if (!path)
        return false;
    bool deleted = false;
    // The assignment both records the result and tells Update() whether to write. If the write
    // fails, deleted is true but ok is false, and the caller gets false.
    bool ok = Update([&](RegistryHive& hive) { return deleted = hive.DeleteValue(*path, name); });
    return ok && deleted;
}

}  // namespace cv
