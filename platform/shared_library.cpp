#include "platform/shared_library.h"

#include <dlfcn.h>
#include <link.h>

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

std::string SharedLibrary::path() const {
    link_map* map = nullptr;
    if (!handle_ || ::dlinfo(handle_, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name)
        return {};
    return map->l_name;
}

void* SharedLibrary::Symbol(const char* name) const {
    return handle_ ? ::dlsym(handle_, name) : nullptr;
}

void SharedLibrary::Unload() {
    if (handle_) ::dlclose(handle_);
    handle_ = nullptr;
}

}  // namespace cv
