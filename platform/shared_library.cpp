#include "platform/shared_library.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace cv {

namespace {

// The folder of the library this code is in.
std::string OwnFolder() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&OwnFolder), &info) == 0 || info.dli_fname == nullptr)
        return {};
    std::string path = info.dli_fname;
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

SharedLibrary SharedLibrary::Load(const std::string& name) {
    SharedLibrary lib;
    // A bare name is looked for beside this library first, as its run path
    // ($ORIGIN) has the loader do. Said explicitly, it holds when a wrapper
    // around dlopen (a sanitizer's) is the caller the loader sees.
    if (name.find('/') == std::string::npos) {
        std::string beside = OwnFolder() + "/" + name;
        if (::access(beside.c_str(), F_OK) == 0)
            lib.handle_ = ::dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (!lib.handle_)
        lib.handle_ = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    return lib;
}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& o) noexcept {
    if (this != &o) {
        Unload();
        handle_ = o.handle_;
        o.handle_ = nullptr;
    }
    return *this;
}

std::string SharedLibrary::folder() const {
    // Copied by the loader itself: its records are its own to read.
    char origin[PATH_MAX];
    if (!handle_ || ::dlinfo(handle_, RTLD_DI_ORIGIN, origin) != 0)
        return {};
    return origin;
}

void* SharedLibrary::Symbol(const char* name) const {
    return handle_ ? ::dlsym(handle_, name) : nullptr;
}

void SharedLibrary::Unload() {
    if (handle_)
        ::dlclose(handle_);
    handle_ = nullptr;
}

}  // namespace cv
