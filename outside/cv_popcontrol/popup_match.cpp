/*
 * Lowers the entries once, in the constructor, and then searches each lowered title for them.
 * Matches relies on the constructor's ordering by length to stop early.
 */
#include "outside/cv_popcontrol/popup_match.h"

#include <algorithm>
#include <cctype>

namespace cv::popcontrol {

namespace {

std::string Lower(std::string_view s) {
    std::string out(s);
    // tolower is undefined for most negative values, which a plain char can hold.
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

PopUpMatcher::PopUpMatcher(const std::vector<std::string>& entries) {
    for (const std::string& e : entries) {
        std::string_view p = e;
        // "Win%%" becomes "Win"; a '%' elsewhere stays literal, and "%" alone leaves nothing and
        // is dropped.
        while (!p.empty() && p.back() == '%')
            p.remove_suffix(1);
        if (!p.empty())
            patterns_.push_back(Lower(p));
    }
    // Shorter patterns first: a hit is found sooner, duplicates go.
    std::sort(patterns_.begin(), patterns_.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    patterns_.erase(std::unique(patterns_.begin(), patterns_.end()), patterns_.end());
}

bool PopUpMatcher::Matches(std::string_view title) const {
    if (title.empty())
        return false;
    const std::string lower = Lower(title);
    for (const std::string& p : patterns_) {
        // Lengths ascend, so every later pattern is too long as well: a 4-byte title stops at the
        // first 5-byte pattern.
        if (p.size() > lower.size())
            return false;
        if (lower.find(p) != std::string::npos)
            return true;
    }
    return false;
}

}  // namespace cv::popcontrol
