#include "platform/object_dirs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace cv {

namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    // A variable set to an empty text counts as unset.
    return v && *v ? std::string(v) : std::string();
}

std::string UserDir(const char* leaf, const char* tmp_prefix) {
    std::string runtime = Env("XDG_RUNTIME_DIR");
    if (!runtime.empty())
        return JoinPath(runtime, leaf);
    return std::string("/tmp/") + tmp_prefix + std::to_string(geteuid());
}

constexpr const char* kRootDriverDir = "/run/cv_fltdvr";

}  // namespace

std::string JoinPath(const std::string& dir, const std::string& name) {
    if (dir.empty())
        return name;
    if (dir.back() == '/')
        return dir + name;
    return dir + "/" + name;
}

std::string DaemonObjectDir() {
    std::string dir = Env("CV_DRIVER_DIR");
    if (!dir.empty())
        return dir;
    if (geteuid() == 0)
        return kRootDriverDir;
    return UserDir("cv_fltdvr", "cv_fltdvr-");
}

std::string DriverObjectDir() {
    std::string dir = Env("CV_DRIVER_DIR");
    if (!dir.empty())
        return dir;
    struct stat st;
    std::string root_socket = JoinPath(kRootDriverDir, "cv_flt_dvc");
    if (::stat(root_socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
        return kRootDriverDir;
    // A root daemon serves there, but not this user: the open then says so.
    if (errno == EACCES)
        return kRootDriverDir;
    if (geteuid() == 0)
        return kRootDriverDir;
    return UserDir("cv_fltdvr", "cv_fltdvr-");
}

std::string SessionObjectDir() {
    std::string dir = Env("CV_SESSION_DIR");
    if (!dir.empty())
        return dir;
    return UserDir("corvane", "corvane-");
}

bool EnsureDirectory(const std::string& dir, unsigned mode) {
    if (dir.empty())
        return false;
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    size_t slash = dir.find_last_of('/');
    if (slash != std::string::npos && slash > 0)
        EnsureDirectory(dir.substr(0, slash), mode);
    if (::mkdir(dir.c_str(), mode) == 0 || errno == EEXIST) {
        return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    return false;
}

std::string EnsurePrivateDirectory(const std::string& dir) {
    size_t slash = dir.find_last_of('/');
    if (slash != std::string::npos && slash > 0)
        EnsureDirectory(dir.substr(0, slash), 0700);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return "cannot create " + dir + ": " + std::strerror(errno);
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0)
        return "cannot read " + dir + ": " + std::strerror(errno);
    if (!S_ISDIR(st.st_mode))
        return dir + " is not a folder";
    if (st.st_uid != ::geteuid())
        return dir + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    if ((st.st_mode & 022) != 0)
        return dir + " may be written by other users";
    return {};
}

}  // namespace cv
