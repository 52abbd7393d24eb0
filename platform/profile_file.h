// Profile files: INI-style text files of "[section]" headers and their lines.
// Section names and keys are compared without regard to case (ASCII); the
// first section and the first key of a name win. Lines are read without the
// blanks (space, tab, carriage return) at either end; empty lines are not
// part of any section. Every rewrite is atomic (temporary file and rename);
// the caller holds the file's lock.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace cv {

// The section buffer size of the readers.
inline constexpr size_t kProfileSectionSize = 16384;

// The lines of a section in file order, comment lines (';') included, as many
// whole lines as fit into `size` bytes, each counted with its terminating NUL
// and one NUL for the end of the list; a line that does not fit and every
// later line are not returned. A missing file or section reads as no lines.
std::vector<std::string> GetProfileSection(const std::string& path, std::string_view section,
                                           size_t size = kProfileSectionSize);

// The line of the file (from 1) that holds the index-th line (from 1) a
// section read returns; index 0 gives the header's line. 0 when there is no
// such section or line.
int ProfileFileLine(const std::string& path, std::string_view section, int index);

// Whether the file has a header of that section (it may have no lines).
bool ProfileSectionExists(const std::string& path, std::string_view section);

// The value of the first line of the section whose key (the text before its
// first '=') equals key; the value is the text after that '=', without blanks
// at either end. Comment lines have no key. Returns default_value when the
// file, the section or the key is missing. The result holds at most size - 1
// characters (a buffer of size bytes with its NUL); longer values are cut.
std::string GetProfileString(const std::string& path, std::string_view section,
                             std::string_view key, std::string_view default_value, size_t size);

// Replaces the lines of the section by `lines` (each written followed by a
// line feed; a line feed inside an element separates lines; empty lines are
// not written). The header stays where it is, so do the empty lines that end
// the old section; a missing section is appended at the end of the file, and
// a missing file is created. False when the file cannot be read or rewritten
// or the section name cannot be written as a header, or a line would read
// as a header.
bool WriteProfileSection(const std::string& path, std::string_view section,
                         const std::vector<std::string>& lines);

// Sets key=value in the section: the first line with the key is replaced,
// else the line is added after the section's last non-empty line, else the
// section is appended at the end of the file. False on a failed read or
// rewrite, or when the line would not read back as this key and value (a
// line break in either; a key that is empty, holds '=', has blanks at an end
// or starts with ';' or '[').
bool WriteProfileString(const std::string& path, std::string_view section, std::string_view key,
                        std::string_view value);

}  // namespace cv
