// The install folder: the folder of the running executable. Only program
// entries ask for it; every component takes the folder as a parameter.
#pragma once

#include <string>
#include <string_view>

namespace cv {

// The executable's path cut at its last '/' ("/opt/cv/cvctl" -> "/opt/cv").
std::string InstallDirOf(std::string_view exe_path);

// The install folder of this process, from /proc/self/exe; empty when the
// link cannot be read.
std::string CurrentInstallDir();

}  // namespace cv
