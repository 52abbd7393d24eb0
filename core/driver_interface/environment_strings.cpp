/*
 * Scans from left to right, replacing each %NAME% whose variable is set; an inserted value is not
 * scanned again, so expansion does not recurse.
 */
#include "core/driver_interface/environment_strings.h"

#include <cstdlib>

namespace cv {

std::string ExpandEnvironmentStrings(const std::string& text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        size_t open = text.find('%', i);
        if (open == std::string::npos)
            break;
        size_t close = text.find('%', open + 1);
        if (close == std::string::npos)
            break;
        out.append(text, i, open - i);
        std::string name = text.substr(open + 1, close - open - 1);
        const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
        if (value) {
            out += value;
            i = close + 1;
        } else {
            out.append(text, open, close - open);
            // With X unset and HOME=/h, "%X%HOME%" first gives "%X", then the second '%' opens
            // %HOME%, for "%X/h".
            i = close;  // the closing '%' may open the next reference
        }
    }
    out.append(text, i, std::string::npos);
    return out;
}

}  // namespace cv
