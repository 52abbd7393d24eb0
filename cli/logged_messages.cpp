/*
 * Collects what is logged during the object's lifetime, through an observer callback that fills a
 * list which Take empties.
 */
#include "cli/logged_messages.h"

namespace cv::cli {

// observer_ is the last member, so the mutex and the list exist before the first callback and
// outlive the observer.
LoggedMessages::LoggedMessages()
    : observer_([this](const std::string& export_name, const std::string& message) {
          std::string text = message;
          while (!text.empty() && text.back() == '\n')
              text.pop_back();
          std::lock_guard lock(mutex_);
          entries_.push_back({export_name, std::move(text)});
      }) {}

std::vector<std::string> LoggedMessages::Take(bool bare) {
    std::vector<Entry> taken;
    {
        std::lock_guard lock(mutex_);
        taken.swap(entries_);
    }
    std::vector<std::string> out;
    for (auto& e : taken)
        out.push_back(bare ? e.text : e.export_name + ": " + e.text);
    return out;
}

}  // namespace cv::cli
