// The options every executable answers: --help (-h) and --version (-V).
#pragma once

#include <cstdio>
#include <cstring>

#include "common/version.h"

namespace cv {

enum class StandardOption { kNone, kHelp, kVersion };

inline StandardOption StandardOptionOf(const char* arg) {
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0)
        return StandardOption::kHelp;
    if (std::strcmp(arg, "--version") == 0 || std::strcmp(arg, "-V") == 0)
        return StandardOption::kVersion;
    return StandardOption::kNone;
}

// "NAME (Corvane) VERSION" on standard output.
inline void PrintVersion(const char* name) {
    std::printf("%s (Corvane) %s\n", name, kProjectVersion);
}

}  // namespace cv
