// The programs an unattended session was asked about: "unattended.dat" in
// the install folder, one image path a line, kept until an administrator
// decides (cvctl allow|block|ask|forget). Read and rewritten under the
// filters lock, which the caller holds.
#pragma once

#include <string>
#include <vector>

namespace cv::cli {

inline constexpr const char* kUnattendedListName = "unattended.dat";

std::vector<std::string> ReadUnattendedList(const std::string& install_dir);
// Adds path once; false when the file cannot be rewritten.
bool AddToUnattendedList(const std::string& install_dir, const std::string& path);
// Removes path; true when it was listed.
bool RemoveFromUnattendedList(const std::string& install_dir, const std::string& path);

}  // namespace cv::cli
