/*
 * Turns a program path into an icon and remembers the answer under the full path string, fallback
 * icon included.
 */
#include "pcontrol/program_icons.h"

#include "platform/process_list.h"
#include "skin/skin_ids.h"
#include "skin/skin_resources.h"

namespace cv::pcontrol {

const QIcon& ProgramIcons::For(const std::string& path) {
    auto it = cache_.find(path);
    if (it != cache_.end())
        return it->second;
    QString name = QString::fromStdString(ImageBaseName(path));
    QIcon icon;
    if (!name.isEmpty() && QIcon::hasThemeIcon(name)) {
        icon = QIcon::fromTheme(name);
    } else {
        if (generic_.isNull())
            generic_ = QIcon(SkinPixmap(skin_id::kProgramSmallIcon));
        icon = generic_;
    }
    // Elements of an unordered_map stay in place when it rehashes, so the returned reference
    // outlives later insertions.
    return cache_.emplace(path, icon).first->second;
}

}  // namespace cv::pcontrol
