// The folder of a file fuzzer's files: a temporary folder, on /dev/shm when
// it exists (so the files cost no disk flush), removed with everything in it
// when the object goes. Aborts when it cannot be made.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace cv::fuzz {

class FuzzDir {
  public:
    FuzzDir() {
        std::string base = std::filesystem::exists("/dev/shm")
                               ? std::string("/dev/shm")
                               : std::filesystem::temp_directory_path().string();
        std::string tmpl = base + "/cvfuzz.XXXXXX";
        if (!mkdtemp(tmpl.data()))
            abort();
        path_ = tmpl;
    }
    ~FuzzDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    FuzzDir(const FuzzDir&) = delete;
    FuzzDir& operator=(const FuzzDir&) = delete;

    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

}  // namespace cv::fuzz
