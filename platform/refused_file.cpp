#include "platform/refused_file.h"

#include <mutex>
#include <set>

#include "platform/log_service.h"

namespace cv {

void ReportRefusedFile(const std::string& why) {
    static std::mutex mutex;
    static std::set<std::string> told;
    {
        std::lock_guard lock(mutex);
        if (!told.insert(why).second)
            return;
    }
    LogError("Corvane: " + why);
}

}  // namespace cv
