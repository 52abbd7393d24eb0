// Profile files on arbitrary content: the input is a file, a NUL, then the
// lines to write into section "sec". After the write the section reads back
// as exactly those lines, and a key written after it reads back as written.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/support/fuzz_dir.h"
#include "platform/atomic_file.h"
#include "platform/profile_file.h"

namespace {

std::string_view Trim(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static cv::fuzz::FuzzDir dir;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    size_t nul = input.find('\0');
    std::string_view content = input.substr(0, nul);
    std::string_view lines_text = nul == std::string_view::npos ? "" : input.substr(nul + 1);
    std::string path = dir.File("f.ini");
    if (!cv::WriteFileAtomically(path, content))
        abort();

    // Reads never fail on any content.
    (void)cv::GetProfileSection(path, "sec", 64);
    (void)cv::GetProfileString(path, "sec", "k", "d", 8);

    std::vector<std::string> lines;
    std::vector<std::string> expected;
    for (size_t start = 0; start <= lines_text.size();) {
        size_t lf = std::min(lines_text.find('\n', start), lines_text.size());
        std::string line(lines_text.substr(start, lf - start));
        if (line.find('\0') == std::string::npos) {
            if (!Trim(line).empty())
                expected.emplace_back(Trim(line));
            lines.push_back(std::move(line));
        }
        start = lf + 1;
    }
    if (!cv::WriteProfileSection(path, "sec", lines))
        return 0;  // a line that would read as a header
    if (cv::GetProfileSection(path, "SEC", SIZE_MAX) != expected)
        abort();
    if (!cv::WriteProfileString(path, "sec", "zz9", "value 1"))
        abort();
    if (cv::GetProfileString(path, "Sec", "ZZ9", "", 100) != "value 1")
        abort();
    return 0;
}
