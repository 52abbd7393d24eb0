// The banned titles as the blocker matches them: an entry's trailing '%'
// stands for anything after it, and a title matches when it contains an
// entry; case is ignored. Entries that leave nothing to match are dropped
// (they would match every window).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cv::popcontrol {

class PopUpMatcher {
  public:
    explicit PopUpMatcher(const std::vector<std::string>& entries);
    bool Matches(std::string_view title) const;
    size_t size() const { return patterns_.size(); }

  private:
    std::vector<std::string> patterns_;  // lower case, without the '%'
};

}  // namespace cv::popcontrol
