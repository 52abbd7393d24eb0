#include "platform/shared_library.h"

#include <dlfcn.h>
#include <limits.h>

namespace cv {

SharedLibrary SharedLibrary::Load(const std::string& name) {
    SharedLibrary lib;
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
    if (handle_) ::dlclose(handle_);
    handle_ = nullptr;
}

}  // namespace cv
