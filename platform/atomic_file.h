// Whole-file rewrites that a crash never leaves half done: a temporary file
// beside the target, flushed, then renamed over it. Callers hold the file's lock.
#pragma once

#include <string>
#include <string_view>

#include "platform/full_io.h"  // ReadWholeFile, the readers' side

namespace cv {

bool WriteFileAtomically(const std::string& path, std::string_view content);

}  // namespace cv
