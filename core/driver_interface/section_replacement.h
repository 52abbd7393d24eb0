// Section replacement in filters.dat: a section's lines are replaced as a
// whole, the header staying where it was (a missing section is appended).
// Used by the main window's options result, the custom rule list and the
// neighbourhood dialog. The caller holds the filters lock.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cv {

// false, logging "Corvane: RemoveSection: rules file not opened.\n", when the
// file cannot be read or rewritten; the old section is then left in place.
bool ReplaceSection(const std::string& path, std::string_view section,
                    const std::vector<std::string>& lines);

// The options window changed the default traffic answer: the first line of
// [_main_] gets "allowall" for " denyall" (allow) or the reverse; every
// other line of the section stays as it was, however long the section is.
// Takes the filters lock (in session_dir; empty: the session object
// directory). false when nothing could be written.
bool SwapDefaultAnswer(const std::string& filters_path, bool allow,
                       const std::string& session_dir = {});

}  // namespace cv
