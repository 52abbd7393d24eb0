// The check of a filters file that cvctl check prints and cvctl install-rules
// runs before it installs one.
#pragma once

#include <string>

#include "cli/command.h"

namespace cv::cli {

// Prints every fault (and the chain summary) on ctx.out, or the JSON report
// with ctx.json; 0 when the file checks, 1 when it does not or cannot be read.
int CheckFiltersFile(const CommandContext& ctx, const std::string& path);

}  // namespace cv::cli
