// The options every executable answers: --help (-h) and --version (-V).
#pragma once

#include <cstdio>
#include <cstring>
#include <optional>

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

// Answers --help (print_usage(stdout)) or --version of the program called
// name: the exit status; none when arg is neither.
template <typename PrintUsage>
std::optional<int> AnswerStandardOption(const char* arg, const char* name, PrintUsage print_usage) {
    switch (StandardOptionOf(arg)) {
        case StandardOption::kHelp:
            print_usage(stdout);
            return 0;
        case StandardOption::kVersion:
            PrintVersion(name);
            return 0;
        case StandardOption::kNone:
            break;
    }
    return std::nullopt;
}

inline std::optional<int> AnswerStandardOption(const char* arg, const char* name,
                                               const char* usage) {
    return AnswerStandardOption(arg, name, [usage](std::FILE* f) { std::fputs(usage, f); });
}

}  // namespace cv
