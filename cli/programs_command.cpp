// cvctl programs: the Application Control list of filters.dat, each program
// with its status, as the program-control window shows it; a program an
// unattended session was asked about is "asked while unattended" until an
// administrator decides.
#include <algorithm>

#include "cli/command.h"
#include "cli/info_listing.h"
#include "cli/session_reload.h"
#include "cli/unattended_list.h"
#include "common/object_names.h"
#include "core/driver_interface/filters_file.h"
#include "pcontrol/app_control.h"
#include "platform/lock_file.h"

namespace cv::cli {

namespace {

constexpr const char* kAskedWhileUnattended = "asked while unattended";

int Programs(const CommandContext& ctx) {
    if (!ctx.args.empty()) {
        std::fprintf(ctx.err, "usage: cvctl programs [--json]\n");
        return 2;
    }
    // Without a session there is no lock file: nobody else edits the file then.
    auto lock = TakeFiltersLock();
    std::vector<std::string> asked = ReadUnattendedList(ctx.install_dir);
    std::vector<std::vector<std::string>> rows;
    for (auto& row : pcontrol::ReadAppControl(ctx.install_dir + "/" + kFiltersFileName)) {
        auto it = std::find(asked.begin(), asked.end(), row.path);
        if (it != asked.end()) {
            asked.erase(it);
            row.status = kAskedWhileUnattended;
        }
        rows.push_back({std::move(row.path), std::move(row.status)});
    }
    for (auto& path : asked)
        rows.push_back({std::move(path), kAskedWhileUnattended});
    PrintListing(ctx, "programs", {{"PATH"}, {"STATUS"}}, rows);
    return 0;
}

}  // namespace

CV_CLI_JSON_COMMAND(programs, "programs [--json]", "the Application Control list: path and status",
                    Programs, nullptr);

}  // namespace cv::cli
