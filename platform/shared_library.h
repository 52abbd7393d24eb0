// A shared library loaded by name: beside the platform library first (its
// run path, $ORIGIN), then by the loader's own search.
#pragma once

#include <string>

namespace cv {

class SharedLibrary {
  public:
    static SharedLibrary Load(const std::string& name);

    SharedLibrary() = default;
    SharedLibrary(SharedLibrary&& o) noexcept : handle_(o.handle_) { o.handle_ = nullptr; }
    SharedLibrary& operator=(SharedLibrary&& o) noexcept;
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;
    ~SharedLibrary() { Unload(); }

    bool loaded() const { return handle_ != nullptr; }
    // The folder the loader found the library in; empty when nothing is
    // loaded.
    std::string folder() const;
    void* Symbol(const char* name) const;
    template <typename Fn>
    Fn* Function(const char* name) const {
        return reinterpret_cast<Fn*>(Symbol(name));
    }
    void Unload();

  private:
    void* handle_ = nullptr;
};

}  // namespace cv
