// Helpers of the info-device listings: the failure report and flat rows.
#pragma once

#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/logged_messages.h"
#include "cli/text_table.h"

namespace cv::cli {

// Prints what was logged and the failure; the exit code of a failed listing.
inline int Fail(const CommandContext& ctx, LoggedMessages& logged, const char* what) {
    for (const auto& m : logged.Take())
        std::fprintf(ctx.err, "%s\n", m.c_str());
    std::fprintf(ctx.err, "cvctl: %s\n", what);
    return 1;
}

// Prints a flat list of texts as rows of the header's width.
inline int PrintRows(const CommandContext& ctx, const std::vector<std::string>& header,
                     const std::vector<std::string>& flat) {
    std::vector<std::vector<std::string>> rows;
    for (size_t i = 0; i + header.size() <= flat.size(); i += header.size()) {
        rows.emplace_back(flat.begin() + static_cast<long>(i),
                          flat.begin() + static_cast<long>(i + header.size()));
    }
    PrintTable(ctx.out, header, rows);
    return 0;
}

}  // namespace cv::cli
