// cvctl allow|block|ask|forget PATH: the program-control window's edits of a
// remembered program (its status, or its removal), then a reload of the
// running session so the driver follows at once. allow, block and ask add
// the entry of a program that has none; every edit takes the program off the
// list of those asked while unattended.
#include <algorithm>

#include "cli/command.h"
#include "cli/session_reload.h"
#include "cli/unattended_list.h"
#include "common/object_names.h"
#include "core/driver_interface/filters_file.h"
#include "core/driver_interface/program_entries.h"
#include "pcontrol/app_control.h"
#include "platform/lock_file.h"

namespace cv::cli {

namespace {

int Edit(const CommandContext& ctx, const char* name, const char* word) {
    if (ctx.args.size() != 1 || ctx.args[0].empty()) {
        std::fprintf(ctx.err, "usage: cvctl %s PATH\n", name);
        return 2;
    }
    const std::string& path = ctx.args[0];
    const std::string filters = ctx.install_dir + "/" + kFiltersFileName;
    const std::string lock_dir = RunningSessionDir();
    std::optional<std::string> status;
    bool was_unattended = false;
    {
        auto lock = LockFile::Take(kFiltersLockName, lock_dir);
        auto rows = pcontrol::ReadAppControl(filters);
        auto it = std::find_if(rows.begin(), rows.end(),
                               [&](const pcontrol::AppControlRow& r) { return r.path == path; });
        if (it != rows.end())
            status = it->status;
        was_unattended = RemoveFromUnattendedList(ctx.install_dir, path);
    }
    if (!status && !word) {
        if (was_unattended) {
            std::fprintf(ctx.out, "%s is no longer listed as asked while unattended\n",
                         path.c_str());
            return 0;
        }
        std::fprintf(ctx.err, "cvctl: %s is not in the Application Control list\n", path.c_str());
        return 1;
    }
    if (!status) {
        // A program never asked about: its entry is added.
        auto line = pcontrol::StatusLine(word, path);
        if (path[0] != '/' || path.find_first_of("\n=") != std::string::npos || !line ||
            !ReplaceRule(filters, path, *line, lock_dir)) {
            std::fprintf(ctx.err, "cvctl: cannot add %s to %s\n", path.c_str(), filters.c_str());
            return 1;
        }
        std::fprintf(ctx.out, "%s: %s (added)\n", path.c_str(), word);
        TellReload(ctx.out, ReloadRunningSession());
        return 0;
    }
    // Without a session there is no lock file, and nobody else to wait for.
    const pcontrol::EditOptions options{lock_dir, false};
    pcontrol::EditResult result =
        word ? pcontrol::ChangeStatus(filters, path, *status, word, options)
             : pcontrol::RemoveProgram(filters, path, options);
    switch (result) {
        case pcontrol::EditResult::kChanged:
            break;
        case pcontrol::EditResult::kUnchanged:
            std::fprintf(ctx.out, "%s is %s already\n", path.c_str(), status->c_str());
            return 0;
        case pcontrol::EditResult::kNotFound:
            std::fprintf(ctx.err, "cvctl: %s is not in the Application Control list\n",
                         path.c_str());
            return 1;
        case pcontrol::EditResult::kNoLock:
        case pcontrol::EditResult::kFailed:
            std::fprintf(ctx.err, "cvctl: cannot rewrite %s\n", filters.c_str());
            return 1;
    }
    if (word)
        std::fprintf(ctx.out, "%s: %s\n", path.c_str(), word);
    else
        std::fprintf(ctx.out, "%s is removed from Program Control\n", path.c_str());
    TellReload(ctx.out, ReloadRunningSession());
    return 0;
}

int Allow(const CommandContext& ctx) {
    return Edit(ctx, "allow", "Allow");
}
int Block(const CommandContext& ctx) {
    return Edit(ctx, "block", "Block");
}
int Ask(const CommandContext& ctx) {
    return Edit(ctx, "ask", "Ask");
}
int Forget(const CommandContext& ctx) {
    return Edit(ctx, "forget", nullptr);
}

}  // namespace

CV_CLI_COMMAND(allow, "allow PATH", "a program may use the network (its entry added if none)",
               Allow);
CV_CLI_COMMAND(block, "block PATH", "a program may not use the network (its entry added if none)",
               Block);
CV_CLI_COMMAND(ask, "ask PATH", "a program is asked about again (its entry added if none)", Ask);
CV_CLI_COMMAND(forget, "forget PATH", "a remembered program is removed from Program Control",
               Forget);

}  // namespace cv::cli
