// %NAME% references in the program paths of [_main_], expanded from the
// environment as the chain names are sent to the driver.
#pragma once

#include <string>

namespace cv {

// Unknown names, an empty "%%" and a lone '%' stay as written.
std::string ExpandEnvironmentStrings(const std::string& text);

}  // namespace cv
