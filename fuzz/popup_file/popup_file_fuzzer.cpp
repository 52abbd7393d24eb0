// PopUps.dat on arbitrary content, read as the editor and the blocker read
// it, then the blocker's matching of window titles. The entries are the
// file's lines without their trailing blanks, write back and read again
// unchanged, and a title matches exactly when it contains one of them (its
// trailing '%' dropped), case ignored.
//
// Input: the file, a NUL, then window titles separated by line feeds.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/object_names.h"
#include "fuzz/support/fuzz_dir.h"
#include "outside/cv_popcontrol/popup_match.h"
#include "platform/atomic_file.h"
#include "platform/lock_file.h"
#include "popups/popup_file.h"

namespace {

using cv::popups::PopUpFileResult;

void Check(bool ok) {
    if (!ok)
        std::abort();
}

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The matcher's rule, written the slow way.
bool Banned(const std::vector<std::string>& entries, std::string_view title) {
    const std::string lower = Lower(title);
    for (std::string_view e : entries) {
        while (!e.empty() && e.back() == '%')
            e.remove_suffix(1);
        if (!e.empty() && lower.find(Lower(e)) != std::string::npos)
            return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static cv::fuzz::FuzzDir dir;
    static const bool locked = cv::LockFile::Create(cv::kPopupsLockName, dir.path());
    Check(locked);
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t nul = input.find('\0');
    const std::string_view content = input.substr(0, nul);
    const std::string_view titles = nul == std::string_view::npos ? "" : input.substr(nul + 1);
    const std::string path = cv::popups::PopUpFilePath(dir.path());
    Check(cv::WriteFileAtomically(path, content));

    std::vector<std::string> entries;
    Check(cv::popups::ReadPopUpFile(path, dir.path(), entries) == PopUpFileResult::kDone);
    size_t lines = 0;
    for (char c : content)
        lines += c == '\n';
    Check(entries.size() == lines);
    for (const std::string& e : entries)
        Check(e.find('\n') == std::string::npos &&
              (e.empty() || !std::isspace(static_cast<unsigned char>(e.back()))));

    std::vector<std::string> again;
    Check(cv::popups::WritePopUpFile(path, dir.path(), entries) == PopUpFileResult::kDone);
    Check(cv::popups::ReadPopUpFile(path, dir.path(), again) == PopUpFileResult::kDone);
    Check(again == entries);

    const cv::popcontrol::PopUpMatcher matcher(entries);
    Check(matcher.size() <= entries.size());
    for (size_t start = 0; start <= titles.size();) {
        const size_t lf = std::min(titles.find('\n', start), titles.size());
        const std::string_view title = titles.substr(start, lf - start);
        Check(matcher.Matches(title) == Banned(entries, title));
        start = lf + 1;
    }
    return 0;
}
